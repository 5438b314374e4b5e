// Client version names and the update check's answer, shared by every window that shows whether
// a newer client exists.
#pragma once
#include <string>

#include "platform/base/cstring.h"

// Compares two dot-separated version names field by field as numbers (a field's leading digits;
// none reads 0; a missing field is 0): negative when a is older than b, 0 when equal, positive when
// newer. "3.10.1" is newer than "3.9.10"; "3.1" equals "3.1.0".
int CompareVersionNumbers(const std::wstring& a, const std::wstring& b);
// Whether candidate names a newer version than current by that comparison.
inline bool IsNewerVersion(const std::wstring& candidate, const std::wstring& current) {
  return CompareVersionNumbers(candidate, current) > 0;
}

// The update check's answer: {"version_check_get_response": {"version", "guideType", "message"}}.
struct VersionCheckResponse {
  int guideType = 0;
  CString version;
  CString message;
};

// False for a null text or one that is no JSON; otherwise true with the members read as far as
// they exist with their types (the outer value must be an object for anything to be read).
bool ParseVersionCheckResponse(const wchar_t* text, VersionCheckResponse& out);

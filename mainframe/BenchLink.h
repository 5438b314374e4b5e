// "bench://" links: the text "bench://" followed by a JSON object whose string members "action"
// and "param" name a workbench operation and its JSON argument; and the JSON reader that turns a
// JSON object into a map of strings. GUI thread; no state of their own.
#pragma once
#include <map>
#include <string>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

using JsonStringMap = std::map<std::wstring, std::wstring>;

// Null text or text that is no JSON: false, the map untouched. JSON that is no object: true, the
// map untouched. An object: the map holds each member, a member that is no string as "".
bool ParseJsonStringMap(const wchar_t* text, JsonStringMap& map);

// Whether the link begins with "bench://".
bool IsBenchLink(const CString& link);
// A bench link becomes the workbench service's call with the clicked element's source id (no
// check on the action: an empty one is passed on). False, and nothing called, for another link.
bool RunBenchLink(const CString& link, const wchar_t* sourceId);

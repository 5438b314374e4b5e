// Version names compared by their numeric fields, and the update check's answer.
#include <gtest/gtest.h>

#include "core/VersionCheck.h"
#include "platform/base/codepage.h"

namespace {

// Fields are compared from left to right as numbers: 3.10.1 against 3.9.10 is decided at the
// second field, where 10 exceeds 9. Digits after a non-digit do not count, so "2beta" equals 2.
TEST(CompareVersionNumbers, FieldsAreNumbersAndMissingOnesZero) {
  struct Case {
    const wchar_t* a;
    const wchar_t* b;
    int sign;
  };
  const Case cases[] = {
      {L"3.10.1", L"3.9.10", 1},  // a text rule would offer 3.9.10 over 3.10.1
      {L"3.9.10", L"3.10.1", -1},
      {L"3.9.2", L"3.9.1", 1},
      {L"3.8.9", L"3.9.1", -1},
      {L"3.9.1", L"3.9.1", 0},
      {L"3.1", L"3.1.0", 0},
      {L"3.1.0.1", L"3.1", 1},
      {L"9.10.0", L"1.0.0", 1},
      {L"", L"0", 0},
      {L"", L"1.0", -1},
      {L"03.1", L"3.1", 0},
      {L"3.x", L"3.0", 0},  // a field without digits reads 0
      {L"3.2beta", L"3.2", 0},
      {L"99999999999999999999999.1", L"1.1", 1},  // saturates, no overflow
  };
  for (const Case& c : cases) {
    const int r = CompareVersionNumbers(c.a, c.b);
    // Only the sign of the result is compared, so the function may return any positive or negative
    // number.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << qx::WideToUtf8Std(c.a) << " vs " << qx::WideToUtf8Std(c.b);
    // Equal versions are not newer, so an update is not offered for the version already installed.
    EXPECT_EQ(IsNewerVersion(c.a, c.b), c.sign > 0);
  }
}

// The return value tells whether the text was JSON at all, not whether it held an answer. A
// missing or wrongly typed member keeps its default: version 3 as a number reads as empty, and
// guideType "2" as a string reads as 0.
TEST(ParseVersionCheckResponse, MembersAsFarAsTheyExist) {
  struct Case {
    const char* what;
    const wchar_t* text;
    bool ok;
    int guideType;
    const wchar_t* version;
    const wchar_t* message;
  };
  const Case cases[] = {
      {"full", LR"({"version_check_get_response": {"version": "3.10.1", "guideType": 2, "message": "m"}})", true, 2,
       L"3.10.1", L"m"},
      {"no response object", LR"({"other": 1})", true, 0, L"", L""},
      {"response not an object", LR"({"version_check_get_response": "3.1"})", true, 0, L"", L""},
      {"members of other types", LR"({"version_check_get_response": {"version": 3, "guideType": "2"}})", true, 0, L"",
       L""},
      {"only a version", LR"({"version_check_get_response": {"version": "9.10.0"}})", true, 0, L"9.10.0", L""},
      {"outer array", LR"([1, 2])", true, 0, L"", L""},
      {"no JSON", L"version 3", false, 0, L"", L""},
      {"empty", L"", false, 0, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh record for each row makes the defaults visible where the text supplies nothing.
    VersionCheckResponse r;
    EXPECT_EQ(ParseVersionCheckResponse(c.text, r), c.ok);
    EXPECT_EQ(r.guideType, c.guideType);
    EXPECT_EQ(std::wstring(r.version), c.version);
    EXPECT_EQ(std::wstring(r.message), c.message);
  }
  VersionCheckResponse r;
  EXPECT_FALSE(ParseVersionCheckResponse(nullptr, r));
}

}  // namespace

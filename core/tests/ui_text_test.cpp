/*
 * Checks how keyed interface texts are looked up, filled with numbered arguments and reported as
 * failed. The tests steer the lookup through free functions of the service and core layers: a text
 * override, a replaced provider source and a switch for core availability. These settings outlive
 * a single test object, so the fixture puts them back after each test. Raised errors are turned
 * into HRESULT values by a small helper, so one comparison covers both the exception's type and
 * its code.
 */
#include "core/UiText.h"

#include <gtest/gtest.h>

#include "platform/services/uitext.h"
#include "platform/zqcore/zqcore.h"

namespace {

class UiTextTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so a test may leave its overrides, a failing provider
  // source or a disabled core behind.
  void TearDown() override {
    qx::services::ClearUiTextOverrides();
    qx::services::InstallUiTextProvider();
    qx::zqcore::SetCoreAvailableForTesting(true);
  }
  static void Text(const wchar_t* key, const wchar_t* text) { qx::services::SetUiTextOverride(L"", key, std::wstring(text)); }
};

// Takes a plain function pointer, so the lambdas passed in cannot capture. S_OK means nothing was
// thrown and E_UNEXPECTED means an exception of another type, so neither can pass for the code a
// test expects.
HRESULT ThrownBy(void (*f)()) {
  try {
    f();
  } catch (const zq::ComErrEx& e) {
    return e.Error();
  } catch (...) {
    return E_UNEXPECTED;
  }
  return S_OK;
}

TEST_F(UiTextTest, KnownKeysComeFromTheInstalledTableAndMissingOnesAreEmpty) {
  IUiTextTablePtr table = GetUiTextService(L"");
  ASSERT_TRUE(table);
  CString title = LoadUiText(table, L"vz.shorttitle");
  EXPECT_FALSE(title.IsEmpty());
  EXPECT_EQ(LoadUiText(L"vz.shorttitle"), title);
  EXPECT_EQ(CString(static_cast<const wchar_t*>(LoadUiTextBstr(L"vz.shorttitle"))), title);
  EXPECT_EQ(LoadUiTextString("vz.shorttitle"), title);

  EXPECT_TRUE(LoadUiText(table, L"no.such.key").IsEmpty());
  EXPECT_TRUE(LoadUiTextString("no.such.key").IsEmpty());
  EXPECT_EQ(LoadUiTextBstr(L"no.such.key").length(), 0u);
  EXPECT_TRUE(LoadUiTextWithArgs(L"no.such.key", 1, "x").IsEmpty());
}

TEST_F(UiTextTest, NumberedArgumentsAreReplacedInTurn) {
  struct Case {
    const wchar_t* text;
    int count;
    const char* a1;
    const char* a2;
    const char* a3;
    const wchar_t* expected;
  } cases[] = {
      {L"Hello $1, meet $2.", 2, "Ann", "Bob", nullptr, L"Hello Ann, meet Bob."},
      {L"only $2 here", 2, "x", "y", nullptr, L"only $2 here"},  // no "$1": nothing replaced
      {L"$1 then $3", 3, "a", "b", "c", L"a then $3"},          // stops at the missing "$2"
      {L"$1 and $1", 1, "z", nullptr, nullptr, L"z and $1"},
      {L"$1 / $2", 2, "$2", "B", nullptr, L"$2 / B"},  // a replacement is not searched again
      {L"$2 before $1", 2, "one", "two", nullptr, L"$2 before one"},  // "$2" only after "$1"
      {L"keep $1", 0, "x", nullptr, nullptr, L"keep $1"},
      {L"$1 only", 3, "a", "b", "c", L"a only"},
      {L"[$1]", 1, nullptr, nullptr, nullptr, L"[]"},
      {L"\u4f60\u597d $1", 1, "\xD5\xC5\xC8\xFD", nullptr, nullptr, L"\u4f60\u597d \u5f20\u4e09"},  // GBK argument
      // Characters that code page 936 lacks stay as they are, before and after a replacement.
      {L"\u00e4$1\u00f6", 1, "x", nullptr, nullptr, L"\u00e4x\u00f6"},
      {L"\u20ac $1 \U0001F600 $2", 2, "\xD5\xC5", "b", nullptr, L"\u20ac \u5f20 \U0001F600 b"},
  };
  for (const Case& c : cases) {
    // Every row overrides the same key, so the call below reads this row's text.
    Text(L"test.args", c.text);
    EXPECT_EQ(LoadUiTextWithArgs(L"test.args", c.count, c.a1, c.a2, c.a3), CString(c.expected))
        << static_cast<int>(&c - cases);
  }
}

TEST_F(UiTextTest, FailuresOfTheTextServiceAreRaised) {
  // Success together with a null provider must still surface as E_POINTER.
  qx::zqcore::SetUiTextProviderSource([](IUiTextProvider** p) {
    *p = nullptr;
    return S_OK;
  });
  EXPECT_EQ(ThrownBy([] { GetUiTextService(L""); }), E_POINTER);
  EXPECT_EQ(ThrownBy([] { LoadUiText(L"vz.shorttitle"); }), E_POINTER);
  EXPECT_EQ(LoadUiTextOrEmpty(L"vz.shorttitle"), L"") << "the quiet form raises nothing";
  qx::zqcore::SetUiTextProviderSource([](IUiTextProvider** p) {
    *p = nullptr;
    return E_OUTOFMEMORY;
  });
  // A failure code from the source reaches the caller unchanged.
  EXPECT_EQ(ThrownBy([] { LoadUiTextString("vz.shorttitle"); }), E_OUTOFMEMORY);
  EXPECT_EQ(LoadUiTextOrEmpty(L"vz.shorttitle"), L"");
  qx::services::InstallUiTextProvider();
  EXPECT_EQ(LoadUiTextOrEmpty(L"vz.shorttitle"), LoadUiText(L"vz.shorttitle"));
  // Rules out that the two calls above agree merely because both texts are empty.
  EXPECT_NE(LoadUiTextOrEmpty(L"vz.shorttitle"), L"");

  EXPECT_EQ(ThrownBy([] { GetUiTextService(L"no_such_table"); }), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ThrownBy([] { LoadUiText(IUiTextTablePtr(), L"vz.shorttitle"); }), E_POINTER);
  // The provider is installed again by now, so this error comes from the disabled core.
  qx::zqcore::SetCoreAvailableForTesting(false);
  EXPECT_EQ(ThrownBy([] { LoadUiText(L"vz.shorttitle"); }), E_POINTER);
}

}  // namespace

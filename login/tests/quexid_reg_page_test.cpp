// The account-id registration page: its address, the navigation when its window is made, and the
// two ways it closes (the page's notification and the login command from outside).
#include <gtest/gtest.h>

#include "core/Options.h"
#include "login/QuexIDRegPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/codepage.h"
#include "platform/ui/uidefs.h"
#include "platform/services/sim/loginservice.h"

namespace {

// Checks the address builder on its own and then the page as the core hands it out: made by class
// id, navigated from the configured bindquexid address, closed by a notification or a bus command.
// The address needs both the configuration and a signed-in user, so SetUp provides them before a
// test calls Open(). A close has two marks, the window gone and the object gone from the core. The
// second matters because a page left there would answer the next request.
TEST(QuexIDRegUrl, PlaceholdersAndEncoding) {
  struct Case {
    const wchar_t* address;
    const wchar_t* account;
    const wchar_t* name;
    const wchar_t* url;
  };
  // The account replaces XXX in the path as well as in the query: "a b" becomes a%20b in both
  // places. The name goes at the very end, so a configured address has to finish with the name's
  // parameter. An empty name leaves "n=" bare, and an empty address leaves just the name.
  const Case cases[] = {
      {L"https://id.example/bind?uid=XXX&name=", L"dodaveroalice", L"Alice", L"https://id.example/bind?uid=dodaveroalice&name=Alice"},
      // Without a placeholder the name is still appended.
      {L"https://id.example/bind?name=", L"dodaveroalice", L"Alice", L"https://id.example/bind?name=Alice"},
      {L"https://id.example/XXX/bind?u=XXX&n=", L"a b", L"", L"https://id.example/a%20b/bind?u=a%20b&n="},
      // Code page 936 bytes, lower-case hex; URL-special bytes escaped, "+" kept.
      {L"u=XXX&n=", L"dodavero\x5F20\x4E09", L"A+B:C/D", L"u=dodavero%d5%c5%c8%fd&n=A+B%3aC%2fD"},
      {L"", L"x", L"y", L"y"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::wstring(MakeQuexIDRegUrl(c.address, c.account, c.name)), c.url) << qx::WideToUtf8Std(c.address);
  }
}

class QuexIDRegPageTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    qx::services::SetUrlConfigFile(WriteFile("urlconfig.ini", "[default]\nbindquexid=https://id.example/b?u=XXX&n=\n"));
    // Site and account together make the id dodaveroalice, which the address carries in place of
    // XXX.
    SignIn(L"dodavero", L"alice", L"Alice");
  }

  // The page as an outside component opens it: the default instance, registered.
  IUIAdapterPtr Open() {
    IUIAdapterPtr page;
    // EXPECT and not ASSERT, since ASSERT needs a function that returns void; the null check below
    // takes its place.
    EXPECT_EQ(ZqGetInstance(GetCorePtr(), kQuexIDRegPageClassId, _bstr_t(L""), __uuidof(IUIAdapter), &page), S_OK);
    if (page) {
      EXPECT_EQ(page->RegisterAdapter(nullptr), S_OK);
    }
    qx::gui::RunUntilIdle();
    return page;
  }

  std::wstring ViewUrl() const {
    return std::wstring(GetChildPropertyText(driver_.FindWindow(L"ID_REGUSER"), L"ID_VIEW", L"URL", L"<none>"));
  }

  static bool InCore() {
    VARIANT_BOOL exists = VARIANT_FALSE;
    // The call's result is not looked at: exists starts as false, so a failed lookup counts as
    // absent.
    HasCoreObject(kQuexIDRegPageClassId, _bstr_t(L""), &exists);
    return exists != VARIANT_FALSE;
  }

  LRESULT Notify(UINT code) {
    // The header may live on the stack because SendMessageW returns only after the window has
    // handled it. Just the code is filled in.
    NMHDR header{nullptr, 0, code};
    HWND hwnd = GetUIComponentHwnd(driver_.FindWindow(L"ID_REGUSER"));
    LRESULT r = SendMessageW(hwnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&header));
    qx::gui::RunUntilIdle();
    return r;
  }

  // As a member it is in place before SetUp runs, so Open() gets the page from this factory.
  qx::zqcore::ScopedClassOverride cls_{kQuexIDRegPageClassId, [](REFIID iid, void** ppv) {
                                         return CreateQuexIDRegPage(nullptr, iid, ppv);
                                       }};
};

TEST_F(QuexIDRegPageTest, NavigatesToTheAccountsAddressAndClosesOnCodeTen) {
  IUIAdapterPtr page = Open();
  ASSERT_TRUE(driver_.FindWindow(L"ID_REGUSER"));
  EXPECT_EQ(ViewUrl(), L"https://id.example/b?u=dodaveroalice&n=Alice");
  EXPECT_TRUE(InCore());
  // 9 and 11 sit on either side of the closing code 10, so a range check in the page would show up
  // here.
  for (UINT code : {0u, 9u, 11u}) {
    EXPECT_EQ(Notify(code), 0) << code;
    EXPECT_TRUE(driver_.FindWindow(L"ID_REGUSER")) << "code " << code << " leaves the page open";
  }
  EXPECT_EQ(Notify(10), 1);
  EXPECT_FALSE(driver_.FindWindow(L"ID_REGUSER"));
  EXPECT_FALSE(InCore()) << "the next request makes a new page";
  // Drops the test's reference to the closed page before a new one is requested.
  page = nullptr;
  Open();
  EXPECT_TRUE(driver_.FindWindow(L"ID_REGUSER"));
}

TEST_F(QuexIDRegPageTest, LoginCommandFromOutsideClosesIt) {
  Open();
  ASSERT_TRUE(driver_.FindWindow(L"ID_REGUSER"));
  Do(L"post im.biz.cmddisp.shellnotify.zorim.login");
  EXPECT_FALSE(driver_.FindWindow(L"ID_REGUSER"));
  EXPECT_FALSE(InCore());
  // Once gone, the command finds nothing to close.
  Do(L"post im.biz.cmddisp.shellnotify.zorim.login");
}

TEST_F(QuexIDRegPageTest, StaysEmptyWithoutAddressOrUser) {
  struct Case {
    const char* what;
    const char* config;
    bool signedIn;
  };
  const Case cases[] = {
      {"no address", "[default]\nother=1\n", true},
      {"nobody signed in", "[default]\nbindquexid=https://id.example/b?u=XXX&n=\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces the file SetUp wrote. This has to precede Open(), because the page navigates when
    // its window is made.
    qx::services::SetUrlConfigFile(WriteFile("urlconfig.ini", c.config));
    // An empty session means no user. The row comes last, as nothing in the loop signs the user in
    // again.
    if (!c.signedIn) qx::services::SetLoginSessionForTesting({});
    Open();
    ASSERT_TRUE(driver_.FindWindow(L"ID_REGUSER"));
    EXPECT_EQ(ViewUrl(), L"<none>") << "never navigated";
    // Closing also takes the object out of the core, so the next row's Open() makes a new page.
    Do(L"close ID_REGUSER");
    EXPECT_FALSE(InCore());
  }
}

}  // namespace

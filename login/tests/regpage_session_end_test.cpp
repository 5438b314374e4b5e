// The account-id registration page belongs to the session it was opened in: at its end (a logout,
// a kick, an expiry, a sign-out by the server, a session error) its window closes and the core
// forgets it, so the next user's request opens a page with that user's address.
#include "core/tests/frame_fixture.h"
#include "core/CoreAccess.h"
#include "core/UIPropertyHelpers.h"
#include "login/QuexIDRegPage.h"

namespace {

constexpr wchar_t kBobPassword[] = L"pw-of-bob";
constexpr wchar_t kAliceUrl[] = L"https://id.dodavero.example/bind?uid=dodaveroalice&name=Alice";
constexpr wchar_t kBobUrl[] = L"https://id.dodavero.example/bind?uid=dezodirebob&name=Bob";

class RegPageSessionEndTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"alice\", \"site\": \"dodavero\", \"nick\": \"Alice\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"5a17", kAlicePassword) << "\"},"
        << " {\"account\": \"bob\", \"site\": \"dezodire\", \"nick\": \"Bob\", \"salt\": \"b0b\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"b0b", kBobPassword) << "\"}]";
    out.close();
    Start();
  }

  void SignIn(const wchar_t* account, const wchar_t* password) {
    ASSERT_TRUE(LoginWindow());
    TypeLogin(account, password, true);
    ASSERT_TRUE(mgr_->IsWorkingState()) << qx::WideToUtf8Std(account);
  }
  // As an outside module asks for it: the default instance, registered (shown again when it is).
  void OpenPage() {
    IUIAdapterPtr page;
    ASSERT_EQ(ZqGetInstance(GetCorePtr(), kQuexIDRegPageClassId, _bstr_t(L""), __uuidof(IUIAdapter), &page), S_OK);
    VARIANT_BOOL registered = VARIANT_FALSE;
    page->IsAdapterRegistered(&registered);
    ASSERT_EQ(registered ? page->ShowUIComponent(5) : page->RegisterAdapter(nullptr), S_OK);
    qx::gui::RunUntilIdle();
  }
  std::wstring PageUrl() const {
    IUIComponentPtr page = driver_.FindWindow(L"ID_REGUSER");
    if (!page) return L"<no page>";
    return std::wstring(GetChildPropertyText(page, L"ID_VIEW", L"URL", L"<none>"));
  }
  static bool InCore() {
    VARIANT_BOOL exists = VARIANT_FALSE;
    HasCoreObject(kQuexIDRegPageClassId, _bstr_t(L""), &exists);
    return exists != VARIANT_FALSE;
  }

  qx::zqcore::ScopedClassOverride page_{kQuexIDRegPageClassId, qxtest::Factory(CreateQuexIDRegPage)};
};

TEST_F(RegPageSessionEndTest, TheNextUserGetsAPageWithTheirOwnAddress) {
  struct Case {
    const char* name;
    const wchar_t* end;
  } cases[] = {
      {"logout", L"post im.ui.reqlogout"},
      {"kick", L"post sim.net.kick"},
      {"expiry", L"post sim.net.expire"},
      {"signed out by the server", L"post sim.net.topincredible"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn(L"alice", kAlicePassword);
    OpenPage();
    ASSERT_EQ(PageUrl(), kAliceUrl);
    ASSERT_TRUE(InCore());
    ASSERT_TRUE(Do(c.end).ok);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(PageUrl(), L"<no page>") << "the window closed with the session";
    EXPECT_FALSE(InCore()) << "the instance went with it";
    SignIn(L"bob", kBobPassword);
    OpenPage();
    EXPECT_EQ(PageUrl(), kBobUrl);
    ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
    qx::gui::RunUntilIdle();
    EXPECT_FALSE(InCore());
  }
}

TEST_F(RegPageSessionEndTest, ASessionErrorClosesItToo) {
  ASSERT_TRUE(LoginWindow());
  TypeLogin(L"alice", kAlicePassword, true);
  ASSERT_TRUE(qx::services::GetLoginSession().qxLogined);
  // The IM connection is lost, then the workbench session (the page then has no IM account to
  // show, but it opens).
  for (const wchar_t* error : {L"post sim.net.imsessionerror", L"post sim.net.sessionerror"}) {
    SCOPED_TRACE(qx::WideToUtf8Std(error));
    OpenPage();
    ASSERT_NE(PageUrl(), L"<no page>");
    ASSERT_TRUE(Do(error).ok);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(PageUrl(), L"<no page>");
    EXPECT_FALSE(InCore());
  }
}

}  // namespace

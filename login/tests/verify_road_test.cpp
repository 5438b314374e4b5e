// The security-verification road from the login window to the working state, as a user and the
// phone would drive it: a login that waits for the code sent to the phone (Enter confirms it in
// the login frame), one confirmed on the mobile client, and a cancel that drops the waiting login.
#include "core/tests/frame_fixture.h"
#include "login/VZLoginFrame.h"
#include "platform/services/phoneverify.h"
#include "platform/services/qrlogin.h"
#include "platform/services/sim/phoneverify.h"
#include "platform/services/sim/qrlogin.h"

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

class VerifyRoadTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ResetQrLoginForTesting();
    qx::services::ResetPhoneVerifyForTesting();
    WriteVerifyAccount();
  }
  void TearDown() override {
    qx::services::ResetQrLoginForTesting();
    qx::services::ResetPhoneVerifyForTesting();
    FrameMgrFixture::TearDown();
  }
  // ivy, whose login waits for a phone code or a one-click confirmation.
  void WriteVerifyAccount() {
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"ivy\", \"site\": \"dodavero\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"5a17", kAlicePassword)
        << "\", \"challenge\": \"verify\", \"qxpendra\": true, \"phoneNo\": \"13912340077\", "
           "\"kelvorparam\": \"k=ivy 01\"}]";
    out.close();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  }
  void Ok(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    qx::gui::RunUntilIdle();
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
  }
  std::wstring ErrorLine() const { return std::wstring(LoginLabel()); }
};

TEST_F(VerifyRoadTest, ThePhoneCodeTypedAndEnteredSignsInAWrongOneOnlyWarns) {
  Start();
  TypeLogin(L"ivy", kAlicePassword, false);
  EXPECT_FALSE(mgr_->IsWorkingState());
  Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
  Ok(L"expect-hidden ID_LOGIN_USER_WND");
  Ok(L"expect-visible ID_VZONECLICKVERIFY_WND");
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_MOREAUTHTYPE_MENU_ITEM_PHONE");
  Ok(L"expect-text ID_LOGIN_PHONE_LABEL 139****0077");
  Ok(L"click ID_BUTTON_REQ_VERIFY");
  const std::wstring code = qx::services::GetSimPhoneVerifyCode();
  ASSERT_EQ(code.size(), 6u);
  qx::gui::AdvanceClockAndRun(1000);
  Ok(L"expect-text ID_BUTTON_REQ_VERIFY Send again (59 s)");
  // Enter in the login frame confirms the code rather than starting a login.
  const size_t starts = Posted(L"im.ui.vzlogin.startlogin");
  Ok(L"type ID_LOGIN_SECURITYCODE_INPUT 000000");
  Ok(L"key ID_LOGIN_SECURITYCODE_INPUT RETURN");
  EXPECT_EQ(Posted(L"im.ui.vzlogin.startlogin"), starts);
  EXPECT_EQ(ErrorLine().rfind(L"The verification code is wrong", 0), 0u) << qx::WideToUtf8Std(ErrorLine());
  EXPECT_FALSE(mgr_->IsWorkingState());
  Ok(L"type ID_LOGIN_SECURITYCODE_INPUT " + code);
  Ok(L"key ID_LOGIN_SECURITYCODE_INPUT RETURN");
  EXPECT_TRUE(mgr_->IsWorkingState());
}

TEST_F(VerifyRoadTest, ACancelDropsTheWaitingLoginAndAOneClickConfirmationSignsTheNextIn) {
  Start();
  TypeLogin(L"ivy", kAlicePassword, false);
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  Ok(L"click ID_BUTTON_VERIFY_CANCEL");
  Ok(L"expect-hidden ID_LOGIN_VERIFY_WND");
  Ok(L"expect-visible ID_LOGIN_USER_WND");
  Ok(L"expect-visible ID_BUTTON_LOGIN");
  Ok(L"post sim.qr.confirm");
  EXPECT_FALSE(mgr_->IsWorkingState()) << "nothing waits any more";
  // The next attempt: the phone refuses the one-click first, then confirms.
  TypeLogin(L"ivy", kAlicePassword, false);
  Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  Ok(L"post sim.oneclick.result 2");
  Ok(L"expect-visible ID_VZONECLICKVERIFY_ERROR_WND");
  Ok(L"expect-text ID_ONECLICKVERIFY_ERROR_MSG The phone confirmation timed out. Please try again or choose another way.");
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  Ok(L"post sim.qr.confirm");
  EXPECT_TRUE(mgr_->IsWorkingState());
}

TEST_F(VerifyRoadTest, ACodeAskedForAfterTheLoginWasDroppedReportsTheSessionGone) {
  Start();
  TypeLogin(L"ivy", kAlicePassword, false);
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_MOREAUTHTYPE_MENU_ITEM_PHONE");
  ILoginServicePtr login = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
  ASSERT_TRUE(login);
  login->CancelLogin();
  Ok(L"click ID_BUTTON_REQ_VERIFY");
  EXPECT_EQ(ErrorLine().rfind(L"The verification session has", 0), 0u) << qx::WideToUtf8Std(ErrorLine());
  Ok(L"expect-text ID_BUTTON_REQ_VERIFY Send code");
  EXPECT_TRUE(qx::services::GetSimPhoneVerifyCode().empty());
  EXPECT_FALSE(mgr_->IsWorkingState());
}

TEST_F(VerifyRoadTest, SignInAgainDropsTheWaitingLoginAndStartsTheSavedAccountOnceMore) {
  Start();
  // A first login with the password remembered, through the phone code.
  Ok(L"type ID_LOGIN_USERID_INPUT ivy");
  Ok(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Ok(L"check ID_LOGIN_SAVEPASS_CHECKBOX 1");
  Ok(L"check ID_LOGIN_QXLOGIN_CHECKBOX 0");
  Ok(L"click ID_BUTTON_LOGIN");
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_MOREAUTHTYPE_MENU_ITEM_PHONE");
  Ok(L"click ID_BUTTON_REQ_VERIFY");
  Ok(L"type ID_LOGIN_SECURITYCODE_INPUT " + qx::services::GetSimPhoneVerifyCode());
  Ok(L"click ID_BUTTON_VERIFY_OK");
  ASSERT_TRUE(mgr_->IsWorkingState());
  // The account is saved from a pool thread; the new start below reads it.
  ASSERT_TRUE(qx::gui::RunUntil([] {
    for (const auto& c : qx::services::GetLoginServiceCalls())
      if (c.op == "SaveSavedUser") return true;
    return false;
  }));
  Post(L"im.ui.reqlogout");
  ASSERT_TRUE(LoginWindow());
  qx::gui::AdvanceClockAndRun(100);
  // The next login waits for the check again; the user starts it over instead.
  Ok(L"type ID_LOGIN_USERID_INPUT ivy");
  Ok(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Ok(L"click ID_BUTTON_LOGIN");
  Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
  qx::services::ClearLoginServiceCalls();
  spy_->Clear();
  Ok(L"click ID_BUTTON_RELOGIN");
  std::vector<std::string> ops;
  std::vector<LONG> passTypes;
  for (const auto& c : qx::services::GetLoginServiceCalls()) {
    ops.push_back(c.op);
    if (c.op == "StartLogin") passTypes.push_back(c.numbers[1]);
  }
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), "CancelLogin") << "the waiting login goes before the new start";
  EXPECT_EQ(passTypes, std::vector<LONG>{1}) << "one start, with the remembered password";
  EXPECT_EQ(Posted(L"im.ui.vzrelogin.startlogin"), 1u);
  EXPECT_EQ(Posted(L"im.biz.login.vzneedsecuritylogin"), 1u);
  Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
  Ok(L"expect-visible ID_VZONECLICKVERIFY_WND");
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  Ok(L"post sim.qr.confirm");
  EXPECT_TRUE(mgr_->IsWorkingState());
}

// An account that was never saved (nothing remembered): "Sign in again" starts the login under way
// once more with the password typed for it, as often as the user asks, and the password is only
// ever held in the stored form.
TEST_F(VerifyRoadTest, SignInAgainForAnAccountNeverSavedStartsTheTypedLoginOnceMore) {
  Start();
  Ok(L"type ID_LOGIN_USERID_INPUT ivy");
  Ok(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Ok(L"check ID_LOGIN_SAVEPASS_CHECKBOX 0");
  Ok(L"check ID_LOGIN_QXLOGIN_CHECKBOX 0");
  Ok(L"click ID_BUTTON_LOGIN");
  Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    // Away from the first view, so the window's return to it shows the new check.
    Ok(L"click ID_BUTTON_MOREAUTHTYPE");
    Ok(L"click ID_MOREAUTHTYPE_MENU_ITEM_PHONE");
    Ok(L"expect-visible ID_VZPHONEVERIFY_WND");
    qx::services::ClearLoginServiceCalls();
    spy_->Clear();
    Ok(L"click ID_BUTTON_RELOGIN");
    std::vector<std::string> ops;
    std::vector<qx::services::ServiceCall> starts;
    for (const auto& c : qx::services::GetLoginServiceCalls()) {
      ops.push_back(c.op);
      if (c.op == "StartLogin") starts.push_back(c);
    }
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.front(), "CancelLogin");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].args[1], L"ivy") << "the account being verified";
    EXPECT_EQ(starts[0].numbers, (std::vector<LONG>{1, 0, starts[0].numbers[2]})) << "workbench only, typed password";
    EXPECT_EQ(Posted(L"im.biz.login.vzloginerror"), 0u);
    EXPECT_EQ(Posted(L"im.biz.login.vzautherror"), 0u) << "the password the user typed";
    EXPECT_EQ(Posted(L"im.biz.login.vzneedsecuritylogin"), 1u) << "the server asks again";
    EXPECT_EQ(mgr_->GetLoginViewBiz()->GetLoginRequest().strPassword.length(), 0u);
    Ok(L"expect-visible ID_LOGIN_VERIFY_WND");
    Ok(L"expect-visible ID_VZONECLICKVERIFY_WND");
    Ok(L"expect-hidden ID_VZPHONEVERIFY_WND");
  }
  Ok(L"click ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  Ok(L"post sim.qr.confirm");
  ASSERT_TRUE(mgr_->IsWorkingState());
  // Saved after the login as asked: without a password.
  ILoginServicePtr login = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
  ASSERT_TRUE(login);
  ASSERT_TRUE(qx::gui::RunUntil([] {
    for (const auto& c : qx::services::GetLoginServiceCalls())
      if (c.op == "SaveSavedUser") return true;
    return false;
  }));
  IXParamPtr tree;
  login->GetSavedUser(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"ivy").GetBSTR(), &tree);
  ASSERT_TRUE(tree);
  SavedLoginUser saved;
  ZqXParamToClass(tree.GetInterfacePtr(), saved);
  EXPECT_EQ(saved.bSavePass, 0);
  EXPECT_TRUE(saved.strPass.IsEmpty());
  // The typed password went with the login: a later re-login asks the service for what it keeps.
  Ok(L"post sim.net.kick");
  ASSERT_FALSE(VZCU_IsVZLogined());
  qx::services::ClearLoginServiceCalls();
  Post(L"im.ui.vzrelogin.startlogin");
  std::vector<LONG> passTypes;
  for (const auto& c : qx::services::GetLoginServiceCalls())
    if (c.op == "StartLogin") passTypes.push_back(c.numbers[1]);
  EXPECT_EQ(passTypes, std::vector<LONG>{1});
}

TEST_F(VerifyRoadTest, OnlyTheAccountAndCodeViewsHideTheVerificationWindow) {
  Start();
  TypeLogin(L"ivy", kAlicePassword, false);
  CVZLoginFrame* frame = mgr_->GetLoginViewBiz()->GetLoginWindow();
  ASSERT_TRUE(frame && frame->GetLoginPage());
  CVZLoginPage* page = frame->GetLoginPage();
  ASSERT_TRUE(page->GetSecurityVerifyWnd());
  EXPECT_EQ(page->GetPageMode(), CVZLoginPage::kModeVerify);
  struct Case {
    int mode;
    bool shown;  // the window, shown before, still shows after the mode
  } cases[] = {
      {CVZLoginPage::kModeUpdate, true},    {CVZLoginPage::kModeQrLogin, true}, {CVZLoginPage::kModeLoggingIn, true},
      {CVZLoginPage::kModeVerify, true},    {CVZLoginPage::kModeAccount, false},
      {CVZLoginPage::kModeCheckCode, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    page->GetSecurityVerifyWnd()->ShowUIComponent(SW_SHOW);
    page->SetPageMode(c.mode);
    SHORT shown = 0;
    page->GetSecurityVerifyWnd()->IsUIComponentVisible(&shown);
    EXPECT_EQ(shown != 0, c.shown);
  }
}

}  // namespace

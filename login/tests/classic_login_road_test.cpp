// The classic (IM-side) login on the client's real road: the frame manager starts the client, alice
// signs in without the IM side, the status menu's start opens the classic frame on an error, and
// the IM side of the login stand-in answers the classic page's start through the step page.
#include "core/UiText.h"
#include "core/tests/frame_fixture.h"
#include "login/QXLoginFrame.h"
#include "login/QXLoginPage.h"
#include "login/QXLoginStepPage.h"
#include "platform/services/clientutils.h"
#include "platform/services/qxsession.h"
#include "platform/services/sim/qxsession.h"

namespace {

class ClassicLoginRoadTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ResetQXLoginSessionForTesting();
    Start();
    LoginAlice(false);
    ASSERT_TRUE(MainWindow());
    ASSERT_FALSE(VZCU_IsQXLogined());
  }
  void Line(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
    qx::gui::RunUntilIdle();
  }
  CString Caption(const wchar_t* path) const {
    auto c = driver_.FindControl(path);
    return c ? CUICallHelper(c).get_Caption() : CString(L"<none>");
  }
  // The classic page's tip as shown; empty while hidden.
  CString Tip() const {
    if (!driver_.FindWindow(L"ID_NEWTOOLTIP_WND")) return CString();
    const CString title = Caption(L"ID_NEWTOOLTIP_WND/ID_NEWTOOLTIP_TITLE");
    const CString text = Caption(L"ID_NEWTOOLTIP_WND/ID_NEWTOOLTIP_TEXT");
    return title.IsEmpty() ? text : title + L" " + text;
  }
  static CString Text(const wchar_t* key) { return LoadUiTextOrEmpty(_bstr_t(key)); }
  // The classic page after a failed first start, as the status menu asks for it.
  void OpenClassicPageWithFailure() {
    Line(L"post sim.im.next authfail 1 Wrong password");
    Line(L"post im.ui.login.startlogin");
    ASSERT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  }
};

TEST_F(ClassicLoginRoadTest, StepsShowOnTheClockUntilTheImSideIsIn) {
  OpenClassicPageWithFailure();
  Line(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Line(L"click ID_LOGIN_LOGIN_BUTTON");
  ASSERT_TRUE(Shown(L"ID_LOGINSETP_PAGE"));
  EXPECT_FALSE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_EQ(Caption(L"ID_LOGINSETP_PAGE/ID_LOGIN_STEP_LABEL"), Text(L"LoginStep.0"));
  qx::gui::AdvanceClockAndRun(200);
  EXPECT_EQ(Caption(L"ID_LOGINSETP_PAGE/ID_LOGIN_STEP_LABEL"), Text(L"LoginStep.1"));
  qx::gui::AdvanceClockAndRun(200);
  EXPECT_EQ(Caption(L"ID_LOGINSETP_PAGE/ID_LOGIN_STEP_LABEL"), Text(L"LoginStep.2"));
  EXPECT_FALSE(VZCU_IsQXLogined());
  qx::gui::AdvanceClockAndRun(200);
  EXPECT_TRUE(VZCU_IsQXLogined());
  EXPECT_FALSE(Shown(L"ID_LOGINSETP_PAGE"));
  EXPECT_FALSE(mgr_->GetLoginViewBiz()->HasQXLoginFrame());
}

TEST_F(ClassicLoginRoadTest, FailuresShowOnTheClassicPage) {
  OpenClassicPageWithFailure();
  EXPECT_EQ(Tip(), Text(L"LoginWarn.Title3") + L" Wrong password");
  // A wrong IM password is refused by the IM side itself, after the steps.
  Line(L"type ID_LOGIN_PASSWORD_INPUT not-her-password");
  Line(L"click ID_LOGIN_LOGIN_BUTTON");
  EXPECT_TRUE(Shown(L"ID_LOGINSETP_PAGE"));
  qx::gui::AdvanceClockAndRun(600);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_FALSE(Shown(L"ID_LOGINSETP_PAGE"));
  EXPECT_EQ(Tip(), Text(L"LoginWarn.Title3") + L" Wrong password.");
  // A network error names its own text.
  Line(L"post sim.im.next 9");
  Line(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Line(L"click ID_LOGIN_LOGIN_BUTTON");
  qx::gui::AdvanceClockAndRun(600);
  EXPECT_EQ(Tip(), Text(L"LoginError.incompatiproto"));
  EXPECT_FALSE(VZCU_IsQXLogined());
}

TEST_F(ClassicLoginRoadTest, CancelOnTheStepPageDropsTheLoginUnderWay) {
  OpenClassicPageWithFailure();
  Line(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kAlicePassword));
  Line(L"click ID_LOGIN_LOGIN_BUTTON");
  qx::gui::AdvanceClockAndRun(200);
  ASSERT_TRUE(Shown(L"ID_LOGINSETP_PAGE"));
  spy_->Clear();
  Line(L"click ID_LOGIN_LOGIN_CANCEL_BUTTON");
  EXPECT_EQ(Posted(L"im.biz.login.usercancelevent"), 1u);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_FALSE(Shown(L"ID_LOGINSETP_PAGE"));
  // The steps stop: the IM side never comes in, and the cancel is not answered again.
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_FALSE(VZCU_IsQXLogined());
  EXPECT_EQ(Posted(L"im.biz.login.usercancelevent"), 1u);
  EXPECT_EQ(Posted(L"im.biz.login.loginstep"), 0u);
}

}  // namespace

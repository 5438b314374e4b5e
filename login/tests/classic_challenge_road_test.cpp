// The IM side's checks on the client's real road: grace's IM side asks a second verification, also
// when it starts together with the workbench, and the modal verification meets the login's other
// messages inside its loop; oscar's IM side asks an authentication code, which the account-binding
// component takes.
#include <functional>

#include "core/tests/frame_fixture.h"
#include "login/VZLoginViewBiz.h"
#include "platform/services/clientutils.h"
#include "platform/services/qxsession.h"
#include "platform/services/sim/qxsession.h"

namespace {

constexpr wchar_t kGracePassword[] = L"pw-of-grace";
constexpr wchar_t kOscarPassword[] = L"pw-of-oscar";
constexpr wchar_t kOtp[] = L"864200";  // the one-time password the IM side prints for grace

// Hears the products answer after the verification window has (entry type 3, registered later).
class CVerificationProbe : public CBusMsgHandler<CVerificationProbe, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"im.biz.login.secrityproducesuccess", &CVerificationProbe::OnProducts, 3, true);
  }
  void OnProducts(const _bstr_t&, IUnknownPtr) {
    std::function<void()> once;
    once.swap(step);
    if (once) once();
  }
  std::function<void()> step;
};

class ClassicChallengeRoadTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    probe_ = new CVerificationProbe();
    probe_->CBusMsgHandlerBase::AddRef();
    qx::services::ResetQXLoginSessionForTesting();
    std::ofstream out(root_ / "challenges.json", std::ios::trunc);
    out << "[{\"account\": \"grace\", \"site\": \"dodavero\", \"nick\": \"Grace\", \"salt\": \"9a\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"9a", kGracePassword)
        << "\", \"imChallenge\": \"twice\", \"products\": [\"phone\", \"otp\"], \"phoneNo\": \"555\"},"
        << " {\"account\": \"oscar\", \"site\": \"dodavero\", \"nick\": \"Oscar\", \"salt\": \"7b\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"7b", kOscarPassword) << "\", \"imChallenge\": \"authcode\"}]";
    out.close();
    qx::services::SetLoginAccountsFile((root_ / "challenges.json").wstring());
    Start();
  }
  void TearDown() override {
    probe_->step = nullptr;
    probe_->CBusMsgHandlerBase::Release();
    probe_ = nullptr;
    qx::services::ResetQXLoginSessionForTesting();
    FrameMgrFixture::TearDown();
  }
  void Line(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    EXPECT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
    qx::gui::RunUntilIdle();
  }
  CString Caption(const wchar_t* path) const {
    auto c = driver_.FindControl(path);
    return c ? CUICallHelper(c).get_Caption() : CString(L"<none>");
  }
  // step runs inside the verification's modal loop, once the window has its products. Should the
  // window outlive what the step did, the test fails and closes it rather than hang.
  void InVerification(std::function<void()> step) {
    probe_->step = [this, step] {
      qx::gui::QueueTask([this, step] {
        ++stepsRun_;
        step();
        CloseIfStillUp(L"ID_VerifyWnd", 500);
      });
    };
  }
  void CloseIfStillUp(const wchar_t* id, int tries) {
    qx::gui::QueueTask([this, id, tries] {
      if (!Shown(id)) return;
      if (tries > 0) return CloseIfStillUp(id, tries - 1);
      ADD_FAILURE() << qx::WideToUtf8Std(id) << " stayed open";
      driver_.Close(id);
    });
  }
  size_t SessionCalls(const char* op) const { return CountOp(qx::services::GetQXLoginSessionCalls(), op); }

  CVerificationProbe* probe_ = nullptr;
  int stepsRun_ = 0;
};

// Inside the dialog's loop: the right code lets the IM side in, a further request opens no second
// dialog, and a kick ends the verification with the workbench session.
TEST_F(ClassicChallengeRoadTest, CombinedStartAsksTheVerificationAfterTheWorkbench) {
  enum End { kRightCode, kSecondRequestThenClose, kKick };
  const struct {
    const char* name;
    End end;
  } cases[] = {{"right code", kRightCode}, {"second request, then the user's close", kSecondRequestThenClose},
               {"kick", kKick}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    stepsRun_ = 0;
    bool mainWindowFirst = false, workbenchOnly = false;
    InVerification([&] {
      mainWindowFirst = MainWindow();
      workbenchOnly = VZCU_IsVZLogined(nullptr) && !VZCU_IsQXLogined();
      if (c.end == kRightCode) {
        Do(L"select ID_VerifyWnd/ID_AUTHTYPE_GROUPBOX 1");
        Do(std::wstring(L"type ID_VerifyWnd/ID_AUTH_USER_INPUT1 ") + kOtp);
        Do(L"click ID_VerifyWnd/ID_BEGIN_SECURITY_AUTH_BTN");
      } else if (c.end == kSecondRequestThenClose) {
        IXParamPtr again = CreateIXParam();
        PutXParamValue(again, L"bindid", _variant_t(L"dodaverograce"));
        Post(L"im.biz.login.needsecuritylogin", again);
        EXPECT_TRUE(Shown(L"ID_VerifyWnd"));
        driver_.Close(L"ID_VerifyWnd");
      } else {
        Do(L"post sim.net.kick");
      }
    });
    TypeLogin(L"grace", kGracePassword, true);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(stepsRun_, 1);
    EXPECT_TRUE(mainWindowFirst);
    EXPECT_TRUE(workbenchOnly);
    EXPECT_FALSE(Shown(L"ID_VerifyWnd"));
    EXPECT_EQ(SessionCalls("RequestSecurityProducts"), 1u) << "one dialog only";
    switch (c.end) {
      case kRightCode:
        EXPECT_TRUE(VZCU_IsQXLogined());
        EXPECT_TRUE(MainWindow());
        EXPECT_FALSE(mgr_->GetLoginViewBiz()->HasQXLoginFrame());
        break;
      case kSecondRequestThenClose:
        EXPECT_FALSE(VZCU_IsQXLogined());
        EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
        EXPECT_EQ(Caption(L"ID_LOGIN_PAGE/ID_LOGIN_USERID_LABEL"), L"Grace");
        EXPECT_EQ(Posted(L"im.biz.login.usercancelevent"), 1u);
        break;
      case kKick:
        EXPECT_FALSE(VZCU_IsVZLogined(nullptr));
        EXPECT_TRUE(LoginWindow());
        EXPECT_FALSE(mgr_->GetLoginViewBiz()->HasQXLoginFrame());
        break;
    }
  }
}

// The authentication-code step, on the status menu's start and on a start together with the
// workbench: the component's window takes a wrong code (a new one comes) and then the right one.
TEST_F(ClassicChallengeRoadTest, AuthCodeStepTakesTheCodeOfThePicture) {
  for (const bool combined : {false, true}) {
    SCOPED_TRACE(combined ? "with the workbench" : "from the status menu");
    TearDown();
    SetUp();
    ::testing::internal::CaptureStdout();
    TypeLogin(L"oscar", kOscarPassword, combined);
    if (!combined) Line(L"post im.ui.login.startlogin");
    ASSERT_TRUE(MainWindow());
    ASSERT_TRUE(Shown(L"ID_SIM_BINDACCOUNT_WND"));
    EXPECT_FALSE(Shown(L"ID_LOGIN_PAGE"));
    EXPECT_EQ(Caption(L"ID_SIM_BINDACCOUNT_WND/ID_SIM_BINDACCOUNT_ID"), L"dodaverooscar");
    Line(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT AAAA");
    Line(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK");
    EXPECT_EQ(Caption(L"ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_ERROR"), L"The code is wrong. A new code was sent.");
    EXPECT_FALSE(VZCU_IsQXLogined());
    Line(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT M4R9");
    Line(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("sim: auth code for dodaverooscar: K7P2"), std::string::npos) << out;
    EXPECT_NE(out.find("sim: auth code for dodaverooscar: M4R9"), std::string::npos) << out;
    EXPECT_TRUE(VZCU_IsQXLogined());
    EXPECT_FALSE(Shown(L"ID_SIM_BINDACCOUNT_WND"));
    EXPECT_FALSE(mgr_->GetLoginViewBiz()->HasQXLoginFrame());
  }
}

// Closing the component's window cancels the IM login: the classic login page offers the
// password way instead.
TEST_F(ClassicChallengeRoadTest, ClosingTheAuthCodeWindowShowsTheClassicPage) {
  TypeLogin(L"oscar", kOscarPassword, false);
  Line(L"post im.ui.login.startlogin");
  ASSERT_TRUE(Shown(L"ID_SIM_BINDACCOUNT_WND"));
  spy_->Clear();
  Line(L"close ID_SIM_BINDACCOUNT_WND");
  EXPECT_FALSE(Shown(L"ID_SIM_BINDACCOUNT_WND"));
  EXPECT_EQ(Posted(L"im.biz.login.usercancelevent"), 1u);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_EQ(Caption(L"ID_LOGIN_PAGE/ID_LOGIN_USERID_LABEL"), L"Oscar");
  EXPECT_FALSE(VZCU_IsQXLogined());
  EXPECT_TRUE(VZCU_IsVZLogined(nullptr));
}

}  // namespace

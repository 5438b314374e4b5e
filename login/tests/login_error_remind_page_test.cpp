// The remind-later notice after a failed login: how the login controller reaches it, which button
// it offers, where it stands and what its login button does.
#include "core/tests/frame_fixture.h"
#include "login/TimerReLogin.h"
#include "login/VZLoginErrorRemindPage.h"
#include "login/VZReLoginRemindPage.h"
#include "platform/ui/winuser.h"

namespace {

// Runs the notice inside the whole frame, driven by script lines, and also directly through its
// adapter. The re-login timer and g_bRemindPageClosed are shared by the process, so SetUp puts
// them in a known state and TearDown stops the timer again. LoseSessionForGood brings the
// controller to the point where a failed send leads to the notice.
class LoginErrorRemindPageTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    GetTimerReLogin().Cancel();
    // A fixed answer keeps the timer's probe independent of the machine's network.
    GetTimerReLogin().SetProbeForTesting([] { return false; });
    g_bRemindPageClosed = false;
  }
  void TearDown() override {
    GetTimerReLogin().Cancel();
    // A probe may still be running after Cancel, so it has to finish before its function is
    // replaced. EXPECT lets the remaining cleanup run even if the wait fails.
    EXPECT_TRUE(qx::gui::RunUntil([] { return !GetTimerReLogin().IsProbingForTesting(); }, 5000));
    GetTimerReLogin().SetProbeForTesting({});
    FrameMgrFixture::TearDown();
  }
  // Runs the loop after each script line, so that what the line posted is handled before the next
  // check.
  void Driver(const wchar_t* line) {
    ASSERT_TRUE(Do(line).ok) << qx::WideToUtf8Std(line);
    qx::gui::RunUntilIdle();
  }
  // Only looks the page up. Page() asks for its creation and so cannot be used to test for
  // absence.
  static bool PageExists() {
    VARIANT_BOOL v = VARIANT_FALSE;
    HasCoreObject(kLoginErrorRemindPageClassId, _bstr_t(L""), &v);
    return v != VARIANT_FALSE;
  }
  static IUIAdapterPtr Page() {
    IUIAdapterPtr page;
    CreateUIAdapterObject(&page, kLoginErrorRemindPageClassId, _bstr_t(L""));
    return page;
  }
  // A control that is not found counts as not visible.
  bool ButtonVisible(const wchar_t* id) const {
    auto button = driver_.FindControl(std::wstring(L"ID_LOGINERRORREMIND_PAGE/") + id);
    return button && CUICallHelper(button).get_Visible();
  }
  // Signed in, then a lost session whose re-login meets a proxy error: nothing is pending any more.
  void LoseSessionForGood() {
    Start();
    LoginAlice(false);
    ASSERT_TRUE(mgr_->IsWorkingState());
    // The result is arranged before the session is lost, so that the re-login meets it.
    Driver(L"post sim.login.next -102");
    Driver(L"post sim.net.sessionerror");
    ASSERT_TRUE(GetTimerReLogin().IsReloginPending());
    // Advances by the time remaining: with a due time of 12000 and a clock at 7000, by 5000. The
    // outcome arrives through the loop afterwards, hence the wait below.
    qx::gui::AdvanceClockAndRun(GetTimerReLogin().GetDueTime() - qx::ClockTickMs());
    ASSERT_TRUE(qx::gui::RunUntil([] { return !GetTimerReLogin().IsReloginPending(); }, 5000));
  }
};

TEST_F(LoginErrorRemindPageTest, FailedSendWithNothingPendingShowsTheNoticeAndItsLoginButton) {
  LoseSessionForGood();
  EXPECT_FALSE(PageExists());
  Driver(L"post sim.net.sendfail");
  ASSERT_TRUE(PageExists());
  ASSERT_TRUE(Shown(L"ID_LOGINERRORREMIND_PAGE"));
  EXPECT_TRUE(ButtonVisible(L"ID_LOGINERRORREMIND_LOGIN")) << "the login window is open: log in";
  EXPECT_FALSE(ButtonVisible(L"ID_LOGINERRORREMIND_LATER"));

  // Bottom right of the primary work area, above the other windows.
  IUIComponentPtr window = driver_.FindWindow(L"ID_LOGINERRORREMIND_PAGE");
  RECT rect{};
  // Screen coordinates are needed because the work area is given in them.
  ASSERT_EQ(CUICallHelper(window).GetScreenRect(&rect), S_OK);
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  EXPECT_EQ(rect.right, work.right);
  EXPECT_EQ(rect.bottom, work.bottom);
  EXPECT_TRUE(qx::ui::wm::IsTopMost(CUICallHelper(window).get_Hwnd()));

  // A second failed send refreshes the same page.
  Driver(L"post sim.net.sendfail");
  EXPECT_TRUE(PageExists());

  // Cleared so that the count of one below belongs to this click.
  spy_->Clear();
  Driver(L"click ID_LOGINERRORREMIND_LOGIN");
  EXPECT_EQ(Posted(L"vz.ui.framemgr.showmainframe"), 1u);
  EXPECT_FALSE(Shown(L"ID_LOGINERRORREMIND_PAGE"));
  EXPECT_FALSE(PageExists()) << "the next remind makes a new page";
  EXPECT_TRUE(Shown(L"ID_VZLOGIN_FRAME"));
}

TEST_F(LoginErrorRemindPageTest, AdapterOperationsAndTheButtonChoice) {
  Start();
  IUIAdapterPtr page = Page();
  ASSERT_TRUE(page);
  ASSERT_EQ(page->RegisterAdapter(MakeBoolXParam(false)), S_OK);
  qx::gui::RunUntilIdle();
  ASSERT_TRUE(Shown(L"ID_LOGINERRORREMIND_PAGE"));
  EXPECT_FALSE(ButtonVisible(L"ID_LOGINERRORREMIND_LOGIN"));
  EXPECT_TRUE(ButtonVisible(L"ID_LOGINERRORREMIND_LATER"));
  EXPECT_EQ(page->RegisterAdapter(nullptr), E_FAIL) << "registered once";

  // The rows depend on their order: a row without a bool expects the choice left by the row before
  // it.
  struct Case {
    const char* what;
    IUnknownPtr param;
    bool login;
  };
  const Case cases[] = {
      {"true shows the login button", MakeBoolXParam(true), true},
      {"no parameter keeps the last choice", nullptr, true},
      {"false shows the later button", MakeBoolXParam(false), false},
      {"a tree without a bool keeps the last choice", NewXParamPtr(), false},
      {"no parameter again", nullptr, false},
  };
  for (const Case& c : cases) {
    // The temporary _bstr_t lives until the end of the full expression, so its BSTR stays valid
    // during the call.
    ASSERT_EQ(page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), c.param, nullptr), S_OK) << c.what;
    qx::gui::RunUntilIdle();
    EXPECT_EQ(ButtonVisible(L"ID_LOGINERRORREMIND_LOGIN"), c.login) << c.what;
    EXPECT_EQ(ButtonVisible(L"ID_LOGINERRORREMIND_LATER"), !c.login) << c.what;
  }
  // The cast is needed because HRESULT is signed and this literal is an unsigned value above its
  // range.
  EXPECT_EQ(page->CallMethod(nullptr, nullptr, nullptr), static_cast<HRESULT>(0x80030057));
  EXPECT_EQ(page->CallMethod(_bstr_t(L"Other").GetBSTR(), nullptr, nullptr), E_FAIL);

  // Hidden, DoRemind shows it again; closing it removes the instance.
  page->ShowUIComponent(SW_HIDE);
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(Shown(L"ID_LOGINERRORREMIND_PAGE"));
  page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(Shown(L"ID_LOGINERRORREMIND_PAGE"));
  // Drops the test's own reference first, so that it does not keep the page alive through the
  // close.
  page = nullptr;
  Driver(L"close ID_LOGINERRORREMIND_PAGE");
  EXPECT_FALSE(PageExists());
}

}  // namespace

// The update window on the client's road: a login refused with 914 offers the update button, the
// button runs the simulated updater, and the window follows it to its success or failure pane; the
// restart button starts the client again and exits this one.
#include "core/tests/frame_fixture.h"
#include "platform/services/updatewrapper.h"
#include "platform/win/process.h"
#include "platform/services/sim/updatewrapper.h"

namespace {

class UpdateWindowTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ResetSimUpdaterForTesting();
    starts_.clear();
    qx::SetProcessStartRecorder([this](const std::wstring& cmd, const std::wstring& dir) {
      starts_.push_back({cmd, dir});
      return startWorks_;
    });
  }
  void TearDown() override {
    qx::SetProcessStartRecorder(nullptr);
    qx::services::ResetSimUpdaterForTesting();
    FrameMgrFixture::TearDown();
  }

  CVZLoginPage* Page() const {
    CVZLoginFrame* frame = mgr_->GetLoginViewBiz() ? mgr_->GetLoginViewBiz()->GetLoginWindow() : nullptr;
    return frame ? frame->GetLoginPage() : nullptr;
  }
  bool Visible(const wchar_t* id) const {
    IUIComponentPtr c = driver_.FindControl(id);
    VARIANT_BOOL v = VARIANT_FALSE;
    return c && SUCCEEDED(c->IsVisible(&v)) && v != VARIANT_FALSE;
  }
  // Which pane the update window shows.
  std::wstring Pane() const {
    std::wstring s;
    if (Visible(L"ID_VZLOGIN_UPDATE_UPDATING_WND")) s += L"updating ";
    if (Visible(L"ID_VZLOGIN_UPDATE_SUCCESS_WND")) s += L"success ";
    if (Visible(L"ID_VZLOGIN_UPDATE_FAIL_WND")) s += L"fail ";
    return s;
  }
  // The login service stand-in, which hears the simulated network side's commands.
  void NetworkSide() {
    IUnknown* service = nullptr;
    EXPECT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &service), S_OK);
    if (service) service->Release();
  }
  // The login refused as too old, then the update button pressed; returns once the pool task's
  // answer is back on the GUI thread.
  CVZUpdateWnd* StartFromLoginError() {
    Start();
    NetworkSide();
    EXPECT_TRUE(Do(L"post sim.login.next 914").ok);
    qx::gui::RunUntilIdle();
    LoginAlice(false);
    EXPECT_TRUE(Visible(L"ID_BUTTON_UPDATE"));
    EXPECT_FALSE(Visible(L"ID_BUTTON_LOGIN"));
    EXPECT_FALSE(Visible(L"ID_BUTTON_QRLOGIN"));
    EXPECT_TRUE(Do(L"click ID_BUTTON_UPDATE").ok);
    CVZUpdateWnd* wnd = Page() ? Page()->GetUpdateWnd() : nullptr;
    if (!wnd) {
      ADD_FAILURE() << "no update window";
      return nullptr;
    }
    WaitForAnswer(*wnd, 1);
    return wnd;
  }
  static void WaitForAnswer(const CVZUpdateWnd& wnd, unsigned answers) {
    EXPECT_TRUE(qx::gui::RunUntil([&] { return wnd.GetUpdaterAnswers() >= answers; }, 10000));
    qx::gui::RunUntilIdle();
  }
  size_t Polls() const { return CountOp(qx::services::GetUpdaterCalls(), "GetProgress"); }
  void Advance(uint64_t ms) { qx::gui::AdvanceClockAndRun(ms); }

  struct Start_ {
    std::wstring cmd, dir;
  };
  std::vector<Start_> starts_;
  bool startWorks_ = true;
};

TEST_F(UpdateWindowTest, OtherErrorCodesKeepTheLoginButtons) {
  Start();
  NetworkSide();
  for (const wchar_t* code : {L"913", L"915", L"-102"}) {
    SCOPED_TRACE(qx::WideToUtf8Std(code));
    ASSERT_TRUE(Do(std::wstring(L"post sim.login.next ") + code).ok);
    qx::gui::RunUntilIdle();
    LoginAlice(false);
    EXPECT_TRUE(Visible(L"ID_BUTTON_LOGIN"));
    EXPECT_TRUE(Visible(L"ID_BUTTON_QRLOGIN"));
    EXPECT_FALSE(Visible(L"ID_BUTTON_UPDATE"));
  }
}

TEST_F(UpdateWindowTest, UpdaterOnItsOwnCourseEndsOnTheSuccessPane) {
  CVZUpdateWnd* wnd = StartFromLoginError();
  ASSERT_TRUE(wnd);
  const auto calls = qx::services::GetUpdaterCalls();
  ASSERT_EQ(CountOp(calls, "RunServiceEx"), 1u);
  for (const auto& c : calls) {
    if (c.op == "RunServiceEx") {
      EXPECT_EQ(c.args, std::vector<std::wstring>{L"/CEnumUpdateMode:UpdateMode_TooOld"});
    }
  }
  EXPECT_EQ(Pane(), L"updating ");
  // Three polls to the finished state; the updater then ends and the next wait tick shows success.
  Advance(3000);
  EXPECT_EQ(Pane(), L"updating ");
  Advance(1000);
  EXPECT_EQ(Pane(), L"success ");
  EXPECT_EQ(wnd->GetState(), CVZUpdateWnd::kSucceeded);
  EXPECT_EQ(wnd->GetWaitSeconds(), 0);
  const size_t polls = Polls();
  Advance(5000);
  EXPECT_EQ(Polls(), polls) << "both timers stop once the update is done";
}

TEST_F(UpdateWindowTest, UpdaterStatesChooseThePane) {
  struct Case {
    LONG state;
    std::wstring pane;  // after ten seconds
    bool polling;       // the poll still runs then
  } cases[] = {
      {3, L"updating ", true},  {5, L"updating ", true},  {12, L"updating ", true}, {13, L"updating ", true},
      {15, L"updating ", true}, {40, L"updating ", true}, {8, L"fail ", false},     {9, L"fail ", false},
      {10, L"fail ", false},    {11, L"fail ", false},    {14, L"fail ", false},
  };
  CVZUpdateWnd* wnd = StartFromLoginError();
  ASSERT_TRUE(wnd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    qx::services::SetSimUpdaterRunning(true);
    ASSERT_TRUE(Do(L"post sim.update.state " + std::to_wstring(c.state)).ok);
    qx::gui::RunUntilIdle();
    Advance(10000);
    EXPECT_EQ(Pane(), c.pane);
    const size_t polls = Polls();
    Advance(2000);
    EXPECT_EQ(Polls() > polls, c.polling);
    if (c.pane == L"fail ") {
      // The button retries: the updater is asked again and the updating pane comes back.
      ASSERT_TRUE(Do(L"post sim.update.running 0").ok);
      // Counted before the click: the pool's answer may already be back when the click returns.
      const unsigned answers = wnd->GetUpdaterAnswers();
      ASSERT_TRUE(Do(L"click ID_VZLOGIN_UPDATE_BTN").ok);
      WaitForAnswer(*wnd, answers + 1);
      EXPECT_EQ(Pane(), L"updating ");
    }
  }
}

TEST_F(UpdateWindowTest, FinishedUpdaterThatKeepsRunningIsGivenThirtySeconds) {
  for (const wchar_t* finished : {L"6", L"7"}) {
    SCOPED_TRACE(qx::WideToUtf8Std(finished));
    CVZUpdateWnd* wnd = StartFromLoginError();
    ASSERT_TRUE(wnd);
    ASSERT_TRUE(Do(std::wstring(L"post sim.update.state ") + finished).ok);
    qx::gui::RunUntilIdle();
    Advance(1000);  // the poll sees the end; the wait starts
    Advance(29000);
    EXPECT_EQ(Pane(), L"updating ");
    EXPECT_EQ(wnd->GetWaitSeconds(), 29);
    Advance(1000);
    EXPECT_EQ(Pane(), L"success ");
    EXPECT_EQ(wnd->GetWaitSeconds(), 30);
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateWindowTest, UpdaterThatRunsAlreadyOrCannotStartShowsFailureAndTheButtonRetries) {
  struct Case {
    const char* name;
    bool running, startWorks;
    size_t runCalls;
  } cases[] = {{"another updater runs", true, true, 0}, {"the updater does not start", false, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::SetSimUpdaterRunning(c.running);
    qx::services::SetSimUpdaterStartWorks(c.startWorks);
    CVZUpdateWnd* wnd = StartFromLoginError();
    ASSERT_TRUE(wnd);
    EXPECT_EQ(Pane(), L"fail ");
    EXPECT_EQ(CountOp(qx::services::GetUpdaterCalls(), "RunServiceEx"), c.runCalls);
    const size_t polls = Polls();
    Advance(3000);
    EXPECT_EQ(Polls(), polls) << "no poll after the failure";
    qx::services::SetSimUpdaterRunning(false);
    qx::services::SetSimUpdaterStartWorks(true);
    ASSERT_TRUE(Do(L"click ID_VZLOGIN_UPDATE_BTN").ok);
    WaitForAnswer(*wnd, 2);
    EXPECT_EQ(Pane(), L"updating ");
    EXPECT_EQ(CountOp(qx::services::GetUpdaterCalls(), "RunServiceEx"), c.runCalls + 1);
    EXPECT_TRUE(starts_.empty()) << "a retry restarts nothing";
    TearDown();
    SetUp();
  }
}

TEST_F(UpdateWindowTest, RestartButtonStartsTheClientAgainAndExitsOnlyWhenItStarted) {
  for (bool works : {false, true}) {
    SCOPED_TRACE(works);
    startWorks_ = works;
    CVZUpdateWnd* wnd = StartFromLoginError();
    ASSERT_TRUE(wnd);
    ASSERT_TRUE(Do(L"click ID_VZLOGIN_UPDATE_BTN").ok);  // while updating: nothing
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(starts_.empty());
    Advance(4000);
    ASSERT_EQ(Pane(), L"success ");
    spy_->Clear();
    ASSERT_TRUE(Do(L"click ID_VZLOGIN_UPDATE_BTN").ok);
    qx::gui::RunUntilIdle();
    const CString dir = GetModuleDir(nullptr);
    ASSERT_EQ(starts_.size(), 1u);
    EXPECT_EQ(starts_[0].cmd, L"\"" + std::wstring(dir) + L"Dedudiderivo.exe\"");
    EXPECT_EQ(starts_[0].dir, std::wstring(dir));
    EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), works ? 1u : 0u);
    // A start that failed leaves the client on the success pane, so the button can be pressed again.
    if (!works) {
      EXPECT_EQ(Pane(), L"success ");
    }
    TearDown();
    SetUp();
  }
}

}  // namespace

// The UI frame manager end to end on the test thread: StartUI with the real neighbours (main frame
// object, tray, login controller and its window, toolbar adapters), the login service stand-in
// answering by posted bus messages, the driver typing and clicking, and the GUI loop pumped here.
#include "core/tests/frame_fixture.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/webcontrol.h"

namespace {

class UIFrameMgrTest : public FrameMgrFixture {};

// ---- start ---------------------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, StartUIShowsTheLoginWindowAndBringsUpTheHiddenNeighbours) {
  Start();
  EXPECT_TRUE(LoginWindow());
  EXPECT_FALSE(MainWindow());
  EXPECT_FALSE(mgr_->IsWorkingState());
  EXPECT_TRUE(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_BUTTON_LOGIN")) << "the account page sits in the frame";
  // The main frame object was registered first and initialised from the loop: its hidden window.
  const std::wstring name = MainFrameObjectName();
  // The log keeps call order, so index 0 proves that registration came first. The initialise call
  // is only searched for, which leaves room for other calls in between.
  auto proxy = qx::ui::LayerProxyCalls();
  ASSERT_GE(proxy.size(), 2u);
  EXPECT_EQ(proxy[0], L"RegisterUIAdapter " + name);
  EXPECT_TRUE(Contains(proxy, L"OnInitialize " + name));
  EXPECT_NE(driver_.Dump(true).find(L"ID_ZorQXMainFrame"), std::wstring::npos);
  EXPECT_FALSE(Shown(L"ID_ZorQXMainFrame")) << "never shown";
  EXPECT_TRUE(qx::ui::wm::TrayIcons().empty()) << "the icon is added 500 ms after the tray window exists";
  // The clock is virtual: the 500 ms pass by this call, without sleeping, and the loop runs what
  // became due.
  qx::gui::AdvanceClockAndRun(500);
  ASSERT_EQ(qx::ui::wm::TrayIcons().size(), 1u);
  EXPECT_EQ(qx::ui::wm::TrayIcons()[0].hwnd, mgr_->GetTray()->GetHwnd());
  ASSERT_TRUE(mgr_->GetMsgNotifyMgr());
  EXPECT_EQ(mgr_->GetMsgNotifyMgr()->Tray(), mgr_->GetTray()) << "the notify manager got the tray";
  ASSERT_TRUE(mgr_->GetIdleDetector());
  EXPECT_TRUE(mgr_->GetIdleDetector()->HasTimer());
}

TEST_F(UIFrameMgrTest, StartUIReportsAMissingMainFrameObjectAndStillShowsTheLogin) {
  // Creation of this class fails for as long as the override is in scope. In the lambda the
  // assignment binds tighter than the comma, so the out pointer is cleared first and the error
  // code is what gets returned.
  qx::zqcore::ScopedClassOverride none(CLSID_MainFrameObject,
                                       [](REFIID, void** ppv) { return *ppv = nullptr, REGDB_E_CLASSNOTREG; });
  // The failure shows only in the return value. The loop is pumped before the window check so that
  // work queued by the start counts as well.
  EXPECT_TRUE(FAILED(mgr_->StartUI()));
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(LoginWindow());
}

// ---- login and the working state ---------------------------------------------------------------

TEST_F(UIFrameMgrTest, BothLoginMessagesBuildTheWorkingStateOnce) {
  Start();
  // With true the IM login message follows the workbench one, as the two counts below show; with
  // false only the workbench message arrives.
  LoginAlice(true);
  EXPECT_EQ(Posted(L"im.biz.login.vzloginok"), 1u);
  EXPECT_EQ(Posted(L"im.biz.login.loginok"), 1u);
  EXPECT_TRUE(mgr_->IsWorkingState());
  EXPECT_TRUE(MainWindow());
  EXPECT_FALSE(LoginWindow()) << "the login window goes with the working state";
  EXPECT_EQ(CUICallHelper(driver_.FindControl(L"ID_MainFrame/ID_TITLE_NICK_TEXT")).get_Caption(), L"Alice");
  EXPECT_TRUE(Horizontal());
  EXPECT_FALSE(Vertical());
  EXPECT_TRUE(mgr_->GetLoginViewBiz()->IsLogined());

  // Each once although two messages arrived: the second only does its own steps.
  auto web = qx::services::GetWebControlCalls();
  ASSERT_EQ(web.size(), 1u);
  EXPECT_EQ(web[0].op, "AppendSwitchs");
  EXPECT_EQ(web[0].args[0], L"{\"dump-uid\":\"Alice\"}");
  auto skin = qx::services::GetSkinCalls();
  ASSERT_EQ(Ops(skin), (std::vector<std::string>{"LoadUserSkin", "ApplySkin"}));
  EXPECT_EQ(skin[0].args[0], L"dodaveroalice");
  EXPECT_EQ(qx::services::GetPostLoginCalls().size(), 1u);
  EXPECT_EQ(Posted(L"im.biz.login.qxuilogined"), 1u);
  EXPECT_EQ(qx::ui::RegisteredAdapterNames().size(), 2u) << "the main frame object and one toolbar";

  // Event 13 at once with the working state; 14 from the pool after the IM side.
  ASSERT_TRUE(qx::gui::RunUntil([] { return qx::services::GetAppEventCalls().size() >= 2; }));
  // The wait accepts two or more events, so the list is read again and its exact size checked; a
  // third event would fail here.
  auto events = qx::services::GetAppEventCalls();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].numbers[0], 13);
  EXPECT_EQ(events[1].numbers[0], 14);
  EXPECT_EQ(events[1].args[0], L"dodaveroalice");
}

TEST_F(UIFrameMgrTest, WorkbenchLoginAloneBuildsTheWorkingStateWithoutTheIMSteps) {
  Start();
  LoginAlice(false);
  EXPECT_TRUE(MainWindow());
  EXPECT_EQ(Posted(L"im.biz.login.loginok"), 0u);
  EXPECT_EQ(Posted(L"im.biz.login.qxuilogined"), 0u);
  // A later IM login adds only its own steps.
  Post(L"im.biz.login.loginok");
  EXPECT_EQ(Posted(L"im.biz.login.qxuilogined"), 1u);
  EXPECT_EQ(qx::services::GetPostLoginCalls().size(), 1u);
  EXPECT_EQ(qx::ui::RegisteredAdapterNames().size(), 2u);
}

TEST_F(UIFrameMgrTest, ToolbarFormFollowsTheUsersOption) {
  // Only the exact string 1 selects the vertical form. The value 11 rules out a comparison by
  // prefix, and x, the empty string and a missing entry all fall back to horizontal.
  struct Case {
    const wchar_t* value;  // null: never written
    bool vertical;
  } cases[] = {{nullptr, false}, {L"", false}, {L"0", false}, {L"1", true}, {L"11", false}, {L"x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : L"(missing)");
    // The test framework has already run SetUp once before the body and runs TearDown once after
    // it. Tearing down first and setting up second keeps the pairs balanced in each row and leaves
    // the last fixture for the framework.
    TearDown();
    SetUp();
    // The option is stored under the account's own id before anyone signs in, so it is there when
    // the login builds the main window. A null value skips the write, which is a different case
    // from writing an empty string.
    if (c.value) SetUserOption(L"dodaveroalice", L"Main.ToolBar.Show.Mode", c.value);
    Start();
    LoginAlice(false);
    ASSERT_TRUE(MainWindow());
    EXPECT_EQ(Vertical(), c.vertical);
    EXPECT_EQ(Horizontal(), !c.vertical);
  }
}

TEST_F(UIFrameMgrTest, ChangingTheModeRebuildsTheMainWindowInTheOtherForm) {
  SetUserOption(L"dodaveroalice", L"Main.ToolBar.Show.Mode", L"0");
  Start();
  LoginAlice(false);
  ASSERT_TRUE(Horizontal());
  // The message carries no target mode; it flips the current one and stores the result. Starting
  // from 0, the first post gives the vertical form and stores 1, the second gives the horizontal
  // form and stores 0.
  Post(L"vz.ui.mainframe.changmode");
  EXPECT_TRUE(Vertical());
  EXPECT_FALSE(Horizontal()) << "the old form left the core runtime";
  EXPECT_TRUE(MainWindow());
  CString mode;
  GetOptionString(L"Main.ToolBar.Show.Mode", mode);
  EXPECT_EQ(mode, L"1");
  Post(L"vz.ui.mainframe.changmode");
  EXPECT_TRUE(Horizontal());
  GetOptionString(L"Main.ToolBar.Show.Mode", mode);
  EXPECT_EQ(mode, L"0");
  EXPECT_EQ(qx::ui::RegisteredAdapterNames().size(), 2u) << "the old toolbar unregistered itself";
}

TEST_F(UIFrameMgrTest, WrongPasswordKeepsTheLoginWindowWithTheServicesText) {
  Start();
  TypeLogin(L"alice", L"not-her-password", true);
  EXPECT_EQ(Posted(L"im.biz.login.vzautherror"), 1u);
  EXPECT_FALSE(mgr_->IsWorkingState());
  EXPECT_TRUE(LoginWindow());
  EXPECT_EQ(LoginLabel(), L"Wrong account or password.");
  EXPECT_FALSE(VZCU_IsVZLogined());
  // The same window takes the next try.
  TypeLogin(L"alice", kAlicePassword, false);
  EXPECT_TRUE(MainWindow());
}

// ---- logout --------------------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, AcceptedLogoutTearsDownAtOnceAndTheLogoutAnswerBringsTheLoginBack) {
  Start();
  LoginAlice(true);
  ASSERT_TRUE(MainWindow());
  // The login's saved-account write is done first, so only the logout's own calls are seen.
  CVZLoginViewBiz::FinishSavedUserUpdates();
  qx::services::ClearLoginServiceCalls();
  qx::services::ClearSkinCalls();
  // Created after the frame manager has subscribed, so it stands behind it in the delivery order
  // and sees a request only when the manager lets it pass. The test holds its own reference until
  // the Release at the end.
  CLateListener* late = new CLateListener();
  late->CBusMsgHandlerBase::AddRef();

  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  // Send runs the handlers before it returns, while the service's answer waits in the queue until
  // the loop is pumped below. That makes the state in between visible. Post would hide it, since
  // other cases find the answer already handled right after Post.
  bus->Send(_bstr_t(L"im.ui.reqlogout"), nullptr, nullptr);
  // Between the request and the service's answer there is no main window and no login window.
  EXPECT_FALSE(mgr_->IsWorkingState());
  EXPECT_FALSE(MainWindow());
  EXPECT_FALSE(LoginWindow());
  EXPECT_EQ(Ops(qx::services::GetLoginServiceCalls()), (std::vector<std::string>{"NotifyLogoutRequest", "Logout"}));
  EXPECT_EQ(qx::services::GetLoginServiceCalls()[1].numbers, std::vector<LONG>{1});
  EXPECT_EQ(CountOp(fakechat::GetChatDialogMgrCalls(), "StopRecieveMsg"), 1u);
  EXPECT_TRUE(Contains(late->seen, L"im.ui.reqlogout"));

  // Pumping delivers the service's answer. The login window and the return to the default skin
  // belong to this second half of the logout.
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(LoginWindow());
  EXPECT_EQ(mgr_->GetLoginViewBiz()->GetLoginWindow()->GetStartMode(), L"logout");
  EXPECT_EQ(Ops(qx::services::GetSkinCalls()), (std::vector<std::string>{"SelectSkin", "SetSkinLevel", "SetSkinFlag"}));
  EXPECT_EQ(qx::services::GetSkinCalls()[0].args[0], L"systemdefaultid");
  EXPECT_EQ(qx::services::GetSkinCalls()[1].numbers[0], 100);
  EXPECT_EQ(qx::services::GetSkinCalls()[2].numbers[0], 0);
  EXPECT_EQ(qx::services::GetConfigUser(), L"");
  EXPECT_FALSE(mgr_->GetLoginViewBiz()->IsLogined());

  // A second login in the same run builds the working state again, without the crash-dump switch.
  LoginAlice(false);
  EXPECT_TRUE(MainWindow());
  EXPECT_EQ(qx::services::GetWebControlCalls().size(), 1u) << "once per process";
  late->CBusMsgHandlerBase::Release();
}

TEST_F(UIFrameMgrTest, RefusedLogoutIsFilteredAndReachesNoLaterSubscriber) {
  struct Case {
    const char* name;
    bool recoveryPending;
    // A value of 0 makes the open dialog forbid closing and 1 makes it allow it.
    int preClose;  // -1: no e-service dialog
    bool refused;
  } cases[] = {
      {"recovery question pending", true, -1, true},
      {"e-service dialog forbids", false, 0, true},
      {"both", true, 0, true},
      {"e-service dialog allows", false, 1, false},
      {"nothing open", false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start();
    LoginAlice(false);
    ASSERT_TRUE(MainWindow());
    qxtest::SetRecoveryQueryPending(c.recoveryPending);
    fakechat::SetEServiceDialogPreClose(c.preClose);
    // Drops the calls made by the login itself, so the Logout count below belongs to this request
    // alone.
    qx::services::ClearLoginServiceCalls();
    CLateListener* late = new CLateListener();
    late->CBusMsgHandlerBase::AddRef();
    Post(L"im.ui.reqlogout");
    // The e-service dialog is asked whether or not the recovery question is pending.
    EXPECT_EQ(CountOp(fakechat::GetChatDialogMgrCalls(), "PreClose"), c.preClose >= 0 ? 1u : 0u);
    // One flag predicts all the outcomes. For "e-service dialog allows" PreClose is counted once,
    // refused is false, the main window goes, one Logout is recorded and the late listener has
    // seen the request. For "both" PreClose is counted once too, but nothing else moves.
    EXPECT_EQ(MainWindow(), c.refused);
    EXPECT_EQ(mgr_->GetLoginViewBiz()->IsLogined(), c.refused);
    EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "Logout"), c.refused ? 0u : 1u)
        << "the login controller never saw a refused request";
    EXPECT_EQ(late->seen.empty(), c.refused);
    EXPECT_EQ(VZCU_IsVZLogined(), c.refused);
    late->CBusMsgHandlerBase::Release();
  }
}

// ---- exit ----------------------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, ExitWithNobodySignedInEndsTheLoopAtOnce) {
  Start();
  const std::wstring name = MainFrameObjectName();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  // Sent and not posted, so no loop runs between the request and the checks. A pending quit at
  // this point shows that the whole exit was done inside the handler.
  bus->Send(_bstr_t(L"im.ui.reqexit"), nullptr, nullptr);
  int code = -1;
  EXPECT_TRUE(qx::gui::QuitPending(&code)) << "no bus message waited for";
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(mgr_->IsExiting());
  EXPECT_TRUE(qx::ui::wm::TrayIcons().empty());
  EXPECT_FALSE(LoginWindow());
  EXPECT_TRUE(Contains(qx::ui::LayerProxyCalls(), L"UnregisterUIAdapter " + name)) << "main frame object down";
  EXPECT_FALSE(Shown(L"ID_ZorQXMainFrame")) << "the frame window stays hidden until the UI ends";
  EXPECT_EQ(CountOp(qx::services::GetWebControlCalls(), "ClosePreloadRender"), 1u);
  EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "Logout"), 0u);
  EXPECT_TRUE(qx::ui::MessageBoxRecords().empty());
  // The destroyed login window does not ask again; a second request does nothing.
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.ui.reqexit"), 0u);
  // The count of ClosePreloadRender stays at 1 because an exit already under way stops the handler
  // before that step.
  bus->Send(_bstr_t(L"im.ui.reqexit"), nullptr, nullptr);
  EXPECT_EQ(CountOp(qx::services::GetWebControlCalls(), "ClosePreloadRender"), 1u);
}

TEST_F(UIFrameMgrTest, ExitWhileSignedInAsksTheGuideThenWaitsForTheLogout) {
  Start();
  LoginAlice(true);
  // The login's saved-account write is done first, so only the exit's own calls are seen.
  CVZLoginViewBiz::FinishSavedUserUpdates();
  qx::services::ClearLoginServiceCalls();
  // The answer has to be scripted before the request, because the guide is asked while the request
  // is being handled.
  qx::ui::ScriptDialogAnswer(L"ID_CLOSE_GUIDETOMOBILE_DLG", IDOK);
  Post(L"im.ui.reqexit");
  EXPECT_TRUE(mgr_->IsExiting());
  EXPECT_FALSE(MainWindow());
  // An exit records Logout alone, whereas a plain logout request records NotifyLogoutRequest ahead
  // of it.
  EXPECT_EQ(Ops(qx::services::GetLoginServiceCalls()), std::vector<std::string>{"Logout"});
  int code = -1;
  EXPECT_TRUE(qx::gui::QuitPending(&code)) << "the logout answer ended the loop";
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(LoginWindow()) << "exiting: no login window after the logout";
}

TEST_F(UIFrameMgrTest, ExitRefusals) {
  struct Case {
    const char* name;
    // 0 can serve as the marker because neither IDOK (1) nor IDCANCEL (2) uses it.
    int guideAnswer;  // 0: the option skips the guide
    bool recoveryPending;
    int preClose;
  } cases[] = {
      {"guide declined", IDCANCEL, false, -1},
      {"recovery pending", 0, true, -1},
      {"e-service dialog forbids", IDOK, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start();
    // Without this step there would be no icon yet, and the check that a refused exit leaves one
    // icon in place would fail for the wrong reason.
    qx::gui::AdvanceClockAndRun(500);  // the icon's first add
    LoginAlice(false);
    if (c.guideAnswer == 0) {
      // The guide option belongs to the signed-in user, so it can only be written after the login.
      // The check on the config user makes sure the value lands with Alice's options.
      ASSERT_EQ(qx::services::GetConfigUser(), L"dodaveroalice");
      ASSERT_EQ(SetOptionValue(L"GuideToMobile", _variant_t(static_cast<LONG>(1))), S_OK);
    } else {
      qx::ui::ScriptDialogAnswer(L"ID_CLOSE_GUIDETOMOBILE_DLG", c.guideAnswer);
    }
    qxtest::SetRecoveryQueryPending(c.recoveryPending);
    fakechat::SetEServiceDialogPreClose(c.preClose);
    qx::services::ClearLoginServiceCalls();
    qx::services::ClearWebControlCalls();
    CLateListener* late = new CLateListener();
    late->CBusMsgHandlerBase::AddRef();
    Post(L"im.ui.reqexit");
    // A refused exit must leave no half-done state: no exiting flag, no pending quit, the window
    // and icon kept, and no Logout sent. If the flag stayed set, a later logout would end without
    // a login window.
    EXPECT_FALSE(mgr_->IsExiting());
    EXPECT_FALSE(qx::gui::QuitPending());
    EXPECT_TRUE(MainWindow());
    EXPECT_EQ(qx::ui::wm::TrayIcons().size(), 1u);
    EXPECT_TRUE(late->seen.empty());
    EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "Logout"), 0u);
    // The preloaded render process goes before the checks, but not when the guide said no.
    EXPECT_EQ(CountOp(qx::services::GetWebControlCalls(), "ClosePreloadRender"), c.guideAnswer == IDCANCEL ? 0u : 1u);
    late->CBusMsgHandlerBase::Release();
  }
}

TEST_F(UIFrameMgrTest, CloseGuideAnswersAndOneGuideAtATime) {
  // The driver command takes the button's number: 1 is IDOK and 2 is IDCANCEL.
  ASSERT_TRUE(Do(L"answer-dialog ID_CLOSE_GUIDETOMOBILE_DLG 1").ok);
  EXPECT_TRUE(ShowCloseGuideToMobileDlg(nullptr));
  ASSERT_TRUE(Do(L"answer-dialog ID_CLOSE_GUIDETOMOBILE_DLG 2").ok);
  EXPECT_FALSE(ShowCloseGuideToMobileDlg(nullptr));
  // While one is open, a second request is refused at once.
  bool nested = true;
  bool sawGuide = false;
  // Queued before the outer call because that call returns only once the dialog has closed. The
  // task therefore runs in the dialog's own loop: it sees the guide open, gets false for the
  // nested request, then clicks IDOK, which lets the outer call return true.
  qx::gui::QueueTask([&] {
    sawGuide = Shown(L"ID_CLOSE_GUIDETOMOBILE_DLG");
    nested = ShowCloseGuideToMobileDlg(nullptr);
    Do(L"click ID_CLOSE_GUIDETOMOBILE_DLG/IDOK");
  });
  EXPECT_TRUE(ShowCloseGuideToMobileDlg(nullptr)) << "its confirming button";
  EXPECT_TRUE(sawGuide);
  EXPECT_FALSE(nested);
  // A user who asked for no more guides gets none.
  ASSERT_EQ(SetOptionValue(L"GuideToMobile", _variant_t(static_cast<LONG>(1))), S_OK);
  EXPECT_TRUE(ShowCloseGuideToMobileDlg(nullptr));
  EXPECT_FALSE(Shown(L"ID_CLOSE_GUIDETOMOBILE_DLG"));
}

TEST_F(UIFrameMgrTest, UserClosingTheLoginWindowAsksToExit) {
  Start();
  // The driver closes the window as a user would. This differs from the window being destroyed by
  // a running exit, which must not post another request.
  ASSERT_TRUE(Do(L"close ID_VZLOGIN_FRAME").ok);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.ui.reqexit"), 1u);
  EXPECT_TRUE(qx::gui::QuitPending());
}

TEST_F(UIFrameMgrTest, UserClosingTheMainWindowAsksToExitAndARefusedExitKeepsIt) {
  struct Case {
    const char* name;
    int guideAnswer;
    bool exits;
  } cases[] = {{"guide confirmed", IDOK, true}, {"guide declined", IDCANCEL, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start();
    LoginAlice(true);
    ASSERT_TRUE(MainWindow());
    qx::services::ClearLoginServiceCalls();
    ASSERT_TRUE(Do(L"answer-dialog ID_CLOSE_GUIDETOMOBILE_DLG " + std::to_wstring(c.guideAnswer)).ok);
    ASSERT_TRUE(Do(L"close ID_MainFrame").ok);
    qx::gui::RunUntilIdle();
    // The close itself decides nothing: it posts one exit request in both rows, and the guide's
    // answer then settles whether the window goes.
    EXPECT_EQ(Posted(L"im.ui.reqexit"), 1u);
    EXPECT_EQ(mgr_->IsExiting(), c.exits);
    EXPECT_EQ(CountOp(qx::services::GetLoginServiceCalls(), "Logout"), c.exits ? 1u : 0u);
    EXPECT_EQ(qx::gui::QuitPending(), c.exits) << "the logout answer ends the loop";
    EXPECT_EQ(MainWindow(), !c.exits) << "signed in, the user keeps a window";
    if (!c.exits) {
      // Hidden to the tray, the kept window comes back from it.
      Post(L"workbench.biz.request.hide");
      EXPECT_FALSE(MainWindow());
      Post(L"vz.ui.framemgr.showcustomframe");
      EXPECT_TRUE(MainWindow());
    }
  }

  // The owner's destroy at logout asks for nothing.
  TearDown();
  SetUp();
  Start();
  LoginAlice(false);
  // Forgets the messages recorded during start and login, so a count of 0 below speaks for the
  // logout only.
  spy_->Clear();
  Post(L"im.ui.reqlogout");
  EXPECT_TRUE(LoginWindow());
  EXPECT_FALSE(MainWindow());
  EXPECT_EQ(Posted(L"im.ui.reqexit"), 0u);
  EXPECT_FALSE(mgr_->IsExiting());
}

TEST_F(UIFrameMgrTest, ShellExitCommandBecomesAnExitRequestOnlyForThisInstallation) {
  Start();
  CString dir = GetModuleDir(nullptr);
  CString slashes = dir;
  slashes.Replace(L'\\', L'/');
  slashes.TrimRight(L'/');
  CString upper = slashes;
  upper.MakeUpper();
  struct Case {
    const char* name;
    bool tree;
    CString path;
    bool exits;
  } cases[] = {
      {"no parameter", false, L"", true},
      {"no path", true, L"", true},
      {"this directory, slashes, no separator, other case", true, upper, true},
      {"this directory", true, dir, true},
      {"another directory", true, dir + L"other", false},
  };
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spy_->Clear();
    IXParamPtr param;
    // Three inputs stay distinct here: a null parameter, a parameter tree without a path entry,
    // and a tree with a path. The first two count as meant for this installation.
    if (c.tree) {
      param = NewXParamPtr();
      if (!c.path.IsEmpty()) param->SetStringByName(L"path", c.path);
    }
    bus->Send(_bstr_t(L"im.biz.cmddisp.shellnotify.zorim.exit"), param, nullptr);
    EXPECT_EQ(Posted(L"im.ui.reqexit"), c.exits ? 1u : 0u);
    // Drops the exit request that was just posted, before any loop delivers it. The spy has
    // counted it already, the next row starts from the same running manager, and the closing check
    // that nothing is exiting can hold.
    qx::gui::ResetForTesting();
  }
  EXPECT_FALSE(mgr_->IsExiting());
}

// ---- loss of the login ---------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, KickAndExpiryTearTheWorkingStateDown) {
  struct Case {
    const char* name;
    bool (*end)();
    const wchar_t* message;
    const wchar_t* text;
  } cases[] = {
      {"kick", qx::services::SimulateKick, L"im.biz.login.vzkicked",
       L"This account was signed in on another computer, so you were signed out here."},
      {"expiry", qx::services::SimulateExpiry, L"im.biz.login.vzExpired",
       L"Your session has expired. Please sign in again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Start();
    LoginAlice(true);
    ASSERT_TRUE(MainWindow());
    // The name is read now because the adapter is destroyed by the time the calls are compared.
    const std::wstring toolbar =
        static_cast<const wchar_t*>(static_cast<CVZMainframeToolbarAdapter*>(mgr_->GetMainFrame())->GetRegisteredName());
    // Empties the log so that index 0 below is the first call made by the teardown and not one
    // from the login.
    qx::ui::ClearLayerProxyCalls();
    qx::ui::SetInteractive(true);
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    // An open message box of the session goes with it.
    qx::gui::QueueTask([] { MessageBoxW(nullptr, L"still open", L"box", MB_OKCANCEL); });
    // The first task stays inside MessageBoxW while its box is open, and this second one runs from
    // the box's own loop. So the login ends while a box is up, and the order of the two queued
    // tasks matters.
    qx::gui::QueueTask([&] {
      EXPECT_EQ(qx::ui::OpenMessageBoxCount(), 1);
      EXPECT_TRUE(c.end());
    });
    qx::gui::RunUntilIdle();
    qx::ui::SetInteractive(false);
    EXPECT_EQ(Posted(c.message), 1u);
    EXPECT_EQ(qx::ui::OpenMessageBoxCount(), 0);
    ASSERT_FALSE(qx::ui::MessageBoxRecords().empty());
    // The box was closed by the teardown, not answered. Left open, it would keep its caller
    // waiting inside a session that no longer exists.
    EXPECT_TRUE(qx::ui::MessageBoxRecords().back().closed);
    EXPECT_FALSE(mgr_->IsWorkingState());
    EXPECT_FALSE(MainWindow());
    EXPECT_FALSE(Horizontal());
    auto proxy = qx::ui::LayerProxyCalls();
    ASSERT_FALSE(proxy.empty());
    EXPECT_EQ(proxy[0], L"ResetAdapter " + toolbar + L" -1") << "handed back before it was destroyed";
    EXPECT_TRUE(LoginWindow()) << "the login controller shows the login again";
    EXPECT_EQ(LoginLabel(), c.text);
    EXPECT_FALSE(mgr_->IsExiting());
    // A new login builds the working state again.
    LoginAlice(false);
    EXPECT_TRUE(MainWindow());
  }
}

TEST_F(UIFrameMgrTest, AuthFailTearsDownOnlyADegradedLogin) {
  for (bool degraded : {false, true}) {
    SCOPED_TRACE(degraded ? "degraded" : "normal");
    TearDown();
    SetUp();
    Start();
    LoginAlice(true);
    ASSERT_TRUE(MainWindow());
    if (degraded) {
      // The session is copied, one field is changed and the copy is put back, so both rows differ
      // in the degraded flag alone while the message stays the same.
      auto s = qx::services::GetLoginSession();
      s.degraded = true;
      qx::services::SetLoginSessionForTesting(s);
    }
    Post(L"im.biz.login.authfail");
    EXPECT_EQ(MainWindow(), !degraded);
    EXPECT_EQ(mgr_->IsWorkingState(), !degraded);
  }
}

TEST_F(UIFrameMgrTest, SkinTargetIsResetOnlyWhenItExists) {
  Start();
  LoginAlice(false);
  qx::services::ClearSkinCalls();
  ASSERT_TRUE(qx::services::SimulateKick());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(CountOp(qx::services::GetSkinCalls(), "Reset"), 0u);
  // Starts as true so that a call which left the output untouched would fail the check.
  VARIANT_BOOL exists = VARIANT_TRUE;
  HasCoreObject(CLSID_SkinTargetComponent, _bstr_t(L""), &exists);
  EXPECT_EQ(exists, VARIANT_FALSE) << "not created by the reset";

  ISkinTargetComponent* target = nullptr;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_SkinTargetComponent, _bstr_t(L""), __uuidof(ISkinTargetComponent), &target),
            S_OK);
  // Only the test's own reference is given up. The core still holds the object, which is why the
  // second kick finds it and resets it once.
  target->Release();
  // The first kick ended the session, so a new login is needed before there is a working state to
  // tear down again.
  LoginAlice(false);
  ASSERT_TRUE(MainWindow());
  ASSERT_TRUE(qx::services::SimulateKick());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(CountOp(qx::services::GetSkinCalls(), "Reset"), 1u);
}

// ---- show and hide -------------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, ShowAndHideRequests) {
  Start();
  // Login state: hiding touches nothing; showing brings the login window forward.
  Post(L"workbench.biz.request.hide");
  EXPECT_TRUE(LoginWindow());
  // Hidden directly through the window API, behind the manager's back, so the next message has a
  // hidden window to bring forward.
  ShowWindow(mgr_->GetLoginViewBiz()->GetLoginWindow()->GetHwnd(), SW_HIDE);
  EXPECT_FALSE(LoginWindow());
  Post(L"vz.ui.framemgr.showmainframe");
  EXPECT_TRUE(LoginWindow());

  LoginAlice(false);
  auto* adapter = dynamic_cast<CVZMainframeToolbarAdapter*>(mgr_->GetMainFrame());
  ASSERT_NE(adapter, nullptr);
  Post(L"workbench.biz.request.hide");
  EXPECT_FALSE(MainWindow());
  EXPECT_EQ(adapter->PreHideCount(), 1);
  for (const wchar_t* name :
       {L"vz.ui.framemgr.showmainframe", L"im.biz.cmddisp.hotkey.mainwindow", L"vz.ui.framemgr.showcustomframe"}) {
    SCOPED_TRACE(name);
    // Needed from the second name on, because the pass before has shown the window again. In the
    // first pass the window is already hidden.
    Post(L"workbench.biz.request.hide");
    ASSERT_FALSE(MainWindow());
    Post(name);
    EXPECT_TRUE(MainWindow());
    EXPECT_EQ(qx::ui::wm::ZOrder().front(), adapter->GetHwnd()) << "brought to the top";
  }
  // One show for each of the three names. The earlier request in the login state is not counted,
  // since the toolbar adapter did not exist then.
  EXPECT_EQ(adapter->PreShowCount(), 3);
}

// ---- other requests ------------------------------------------------------------------------------

TEST_F(UIFrameMgrTest, SiteChangeAsksWhetherToLogOut) {
  for (int answer : {IDNO, IDYES}) {
    SCOPED_TRACE(answer);
    TearDown();
    SetUp();
    Start();
    LoginAlice(false);
    // Scripted ahead of the message because the question is asked inside the handler, and Send
    // returns only after it has been answered.
    qx::ui::ScriptAnswer(answer);
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    bus->Send(_bstr_t(L"vz.ui.framemgr.login.qxsite.changed"), nullptr, nullptr);
    auto boxes = qx::ui::MessageBoxRecords();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, L"Sign-in site changed");
    EXPECT_EQ(boxes[0].text, L"The site you sign in to has changed. Sign out now and sign in again?");
    // The mask removes icon and default-button bits, so only the set of buttons is compared.
    EXPECT_EQ(boxes[0].flags & MB_TYPEMASK, static_cast<UINT>(MB_YESNO));
    EXPECT_EQ(boxes[0].owner, static_cast<CVZMainframeToolbarAdapter*>(mgr_->GetMainFrame())->GetHwnd());
    EXPECT_EQ(Posted(L"im.ui.reqlogout"), answer == IDYES ? 1u : 0u);
  }
}

TEST_F(UIFrameMgrTest, ChatReopenOpensEachListedChatInOrder) {
  // Installed before Start, so a chat manager created at any point of the run is already the fake
  // one.
  qx::zqcore::ScopedClassOverride chats(CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) {
    return qx::com::CreateObject<CFakeChatDialogMgr>(nullptr, iid, ppv);
  });
  Start();
  Post(L"biz.chatwnd.reopen", MakeStringListXParam({L"dodaverobob", L"dodaverocarol", L"dezodiredave"}));
  EXPECT_EQ(CFakeChatDialogMgr::Opened(),
            (std::vector<std::wstring>{L"dodaverobob", L"dodaverocarol", L"dezodiredave"}));
  // The list is shared by all instances of the fake and must be emptied, or the chats opened above
  // would spoil the check that malformed requests open nothing.
  CFakeChatDialogMgr::Opened().clear();
  Post(L"biz.chatwnd.reopen", MakeStringListXParam({}));
  // A plain string where a list is expected. With the empty list before it and the missing
  // parameter after it, this covers the inputs that must open no chat.
  Post(L"biz.chatwnd.reopen", MakeBstrXParam(_bstr_t(L"not a list")));
  Post(L"biz.chatwnd.reopen");
  EXPECT_TRUE(CFakeChatDialogMgr::Opened().empty());
}

TEST_F(UIFrameMgrTest, IgnoredLoginMessagesChangeNothing) {
  Start();
  LoginAlice(false);
  // These arrive while the user is signed in. Treating just any login error as a lost session
  // would close the main window here.
  for (const wchar_t* name : {L"im.biz.login.loginerror", L"im.biz.login.vzsessionerror", L"im.biz.login.sessionerror"}) {
    SCOPED_TRACE(name);
    Post(name);
    EXPECT_TRUE(MainWindow());
  }
}

// ---- the global message pre-processor ------------------------------------------------------------

TEST_F(UIFrameMgrTest, PreProcessorFeedsTheDebugKeyHookAndNeverConsumes) {
  Start();
  HWND wnd = mgr_->GetLoginViewBiz()->GetLoginWindow()->GetHwnd();
  struct Case {
    UINT message;
    WPARAM wParam;
    bool activity;
  } cases[] = {
      {WM_KEYDOWN, 0x1241, true}, {WM_LBUTTONDOWN, 0, true},  {WM_MOUSEACTIVATE, 0, true},
      {WM_ACTIVATEAPP, 1, true},  {WM_ACTIVATEAPP, 0, false}, {WM_MOUSEMOVE, 0, false},
      {WM_KEYUP, 0x41, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Starts as TRUE, so finding FALSE afterwards proves that the pre-processor writes the result
    // itself and leaves the message to its window.
    BOOL handled = TRUE;
    EXPECT_EQ(mgr_->PreProcessMessage(nullptr, wnd, c.message, c.wParam, 0, &handled), S_OK);
    EXPECT_EQ(handled, FALSE);
  }
  // The key press carries 0x1241 and its low byte 0x41 is what arrives. The key release carries
  // 0x41 as well, so recording it too would give two entries.
  EXPECT_EQ(qx::services::GetDebugKeys(), std::vector<BYTE>{0x41}) << "the low byte of key presses only";
  // Through the framework's own input road.
  qx::services::ClearDebugKeys();
  EXPECT_TRUE(qx::ui::DeliverInputMessage(wnd, WM_KEYDOWN, 'Q', 0));
  EXPECT_EQ(qx::services::GetDebugKeys(), std::vector<BYTE>{'Q'});
}

// ---- the idle detector on the virtual clock ------------------------------------------------------

class IdleDetectorTest : public UIFrameMgrTest {
 protected:
  // Returns the number carried by each posted message of this name, in recording order. Messages
  // delivered by Send are skipped, and n is preset to -1 so that it never starts as a plausible
  // count.
  std::vector<int> Counts(const wchar_t* name) const {
    std::vector<int> counts;
    for (const auto& r : spy_->Records()) {
      if (r.kind != qx::zqcore::BusRecord::kPost || r.name != name) continue;
      int n = -1;
      GetIntFromParam(r.param, n);
      counts.push_back(n);
    }
    return counts;
  }
  // A period's task runs on a pool thread and comes back through the GUI queue.
  bool WaitForStarts(size_t n) {
    // Waiting for at least n makes a step safe to repeat; the exact sequence is checked separately
    // through Counts.
    return qx::gui::RunUntil([&] { return Counts(L"vz.ui.idledetector.startidle").size() >= n; }, 5000);
  }
  bool NoMoreStartsFor(size_t n) {
    // True when the time limit passes without a message beyond the first n. The limit is short
    // because a passing check has to wait it out in full.
    return !qx::gui::RunUntil([&] { return Counts(L"vz.ui.idledetector.startidle").size() > n; }, 200);
  }
  void Key() {
    BOOL handled = FALSE;
    // Calls the pre-processor directly with no window, so the key counts as activity without any
    // window taking part.
    mgr_->PreProcessMessage(nullptr, nullptr, WM_KEYDOWN, 'A', 0, &handled);
  }
};

TEST_F(IdleDetectorTest, CountsIdleMinutesAndReportsTheFirstActivity) {
  Start();
  for (int minute = 1; minute <= 3; ++minute) {
    // One period at a time, with a wait after each. The post comes back from a pool thread, so
    // advancing three periods in one go would not give a dependable 1, 2, 3.
    qx::gui::AdvanceClockAndRun(CUIIdleDetector::kIdlePeriodMs);
    ASSERT_TRUE(WaitForStarts(minute));
  }
  EXPECT_EQ(Counts(L"vz.ui.idledetector.startidle"), (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(Counts(L"vz.ui.idledetector.stopidle").empty());
  Key();
  // The stop message carries the number of idle minutes reached, here 3, and the detector's own
  // count returns to 0.
  EXPECT_EQ(Counts(L"vz.ui.idledetector.stopidle"), std::vector<int>{3});
  EXPECT_EQ(mgr_->GetIdleDetector()->GetIdleCount(), 0);

  // The wait starts again at the key press.
  qx::gui::AdvanceClockAndRun(CUIIdleDetector::kIdlePeriodMs - 1);
  EXPECT_TRUE(NoMoreStartsFor(3));
  qx::gui::AdvanceClockAndRun(1);
  ASSERT_TRUE(WaitForStarts(4));
  EXPECT_EQ(Counts(L"vz.ui.idledetector.startidle"), (std::vector<int>{1, 2, 3, 1}));
  EXPECT_EQ(Counts(L"vz.ui.idledetector.stopidle"), std::vector<int>{3});
  for (const auto& r : spy_->Records()) {
    if (r.name == L"vz.ui.idledetector.startidle") {
      EXPECT_EQ(r.sender, nullptr);
      EXPECT_EQ(r.flag, 1);
    }
  }
}

TEST_F(IdleDetectorTest, ActivityWithinTheMinutePostsNothing) {
  Start();
  // Each key press restarts the period. Keys at 30000 and 60000 ms mean that the 60000 ms since
  // the start never count as idle, and the first report comes at 60000 + 59999 + 1 = 120000 ms.
  qx::gui::AdvanceClockAndRun(30000);
  Key();
  qx::gui::AdvanceClockAndRun(30000);
  Key();
  qx::gui::AdvanceClockAndRun(59999);
  EXPECT_TRUE(NoMoreStartsFor(0));
  EXPECT_TRUE(Counts(L"vz.ui.idledetector.stopidle").empty()) << "no idle minute was reached";
  qx::gui::AdvanceClockAndRun(1);
  ASSERT_TRUE(WaitForStarts(1));
  EXPECT_EQ(Counts(L"vz.ui.idledetector.startidle"), std::vector<int>{1});
}

TEST_F(IdleDetectorTest, DetectorGoesWithTheFrameManagerAndItsTimerStops) {
  Start();
  // A weak pointer watches the detector without keeping it alive, so it can show when the last
  // real owner is gone.
  std::weak_ptr<CUIIdleDetector> weak = mgr_->GetIdleDetector()->weak_from_this();
  mgr_->CBusMsgHandlerBase::Release();
  // Cleared along with the released reference, so that nothing uses the pointer afterwards.
  mgr_ = nullptr;
  qx::ui::testing::ResetUIForTesting();  // the UI core lets the pre-processor go
  EXPECT_TRUE(weak.expired()) << "its timer task does not keep it";
  // A full period passes after the detector is gone. A timer still running would post a start
  // message here.
  qx::gui::AdvanceClockAndRun(CUIIdleDetector::kIdlePeriodMs);
  EXPECT_TRUE(NoMoreStartsFor(0));
}

}  // namespace

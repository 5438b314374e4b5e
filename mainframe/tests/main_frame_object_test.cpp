// The hidden main frame object on the client's own road: its bus map, named call, key filter,
// window events and timers, as the frame manager brings it up.
#include <gtest/gtest.h>

#include <fstream>

#include "core/tests/frame_fixture.h"
#include "mainframe/MainFrameObject.h"
#include "platform/services/contextmode.h"
#include "platform/services/extcmd.h"
#include "platform/services/framenotice.h"
#include "platform/services/imcu.h"
#include "platform/ui/layout.h"
#include "platform/ui/msgbox.h"
#include "platform/services/sim/contextmode.h"

namespace {

// One expected subscription. The fields are compared one by one with what the bus spy recorded, so
// a row must match in name, entry type and flag.
struct Row {
  const wchar_t* name;
  LONG entryType;
  bool flag;
};

// The frame's subscriptions, in the order OnInitialize makes them.
const Row kBusMap[] = {
    {L"im.ui.reqlogout", 3, true},
    {L"im.ui.reqexit", 2, true},
    {L"im.ui.diplaydailynews", 3, true},
    {L"im.ui.diplayassignsend", 2, true},
    {L"im.biz.login.loginok", 3, true},
    {L"im.biz.login.vzkicked", 2, true},
    {L"im.biz.login.sessionerror", 2, true},
    {L"im.biz.login.vzlogoutok", 2, true},
    {L"ims.biz.cm.initok", 2, true},
    {L"im.biz.promotepop.show", 3, true},
    {L"im.biz.cmddisp.hotkey.chatdialog", 3, true},
    {L"im.biz.cmddisp.hotkey.tribechat", 3, true},
    {L"ims.ui.ChangeSkin.TransparenceChange", 3, true},
    {L"im.login.session24.settimer", 3, true},
    {L"im.login.session24.killtimer", 3, true},
    {L"im.biz.login.qxuilogined", 3, true},
    {L"im.biz.cycle_reducewindowset", 3, true},
    {L"ims.biz.cu.notactivated.new", 3, true},
    {L"im.biz.trans_img_to_bin", 3, true},
    {L"im.zedav.graffiti.invite", 3, true},
    {L"im.zedav.graffiti.editimage", 3, true},
    {L"im.biz.remoteassist.mainframeNotifyEnd", 3, true},
    {L"im.biz.remoteassist.initFail", 3, true},
    {L"im.biz.remoteassist.errorUnknow", 3, true},
    {L"im.biz.remoteassist.NetError", 3, true},
    {L"im.biz.remoteassist.destVersionTooLow", 3, true},
    {L"im.biz.remoteassist.selfVersionTooLow", 3, true},
    {L"Main.ProfileTooLarge", 3, true},
    {L"im.biz.syssettingroam.skinchanged", 3, true},
    {L"open.item.pluginmgrwnd", 3, true},
    {L"im.biz.systemsetting.roam", 3, true},
    {L"im.systemsetting.eservice_tribe_merge.roam", 3, true},
    {L"im.biz.cmddisp.shellnotify.zorim.openlogonrecord", 3, true},
    {L"im.biz.cmddisp.hotkey.screencapture", 3, true},
    {L"im.ui.screencap.external.begin", 3, true},
    {L"im.ui.screencap", 3, true},
    {L"im.ui.screencap.cancel", 3, true},
    {L"im.ui.screencap.begin", 3, true},
    {L"ims.biz.cm.localcontactremoveded", 3, true},
    {L"ims.eservice_share.add_balck", 3, true},
    {L"im.service.http.download.req", 3, false},
    {L"im.service.http.download.req.try", 3, true},
    {L"im.service.http.download.rsp.LinkToImage.", 3, true},
    {L"im.biz.check_add_user_config", 3, true},
    {L"workbench.biz.show.eservice", 3, true},
    {L"workbench.biz.recovery", 3, true},
    {L"im.biz.render_memery_overflow", 3, true},
    {L"workbench.biz.openchatwnd4tasks", 3, true},
    {L"qxplugin.biz.open_history_msg", 3, true},
    // Added once the frame window is made.
    {L"im.biz.ui.denyall", 1, true},
    {L"im.biz.ui.contactnotexist", 1, true},
};

class MainFrameObjectTest : public FrameMgrFixture {
 protected:
  // What the tests of this class change, the layout, the context mode and the recorded notices, is
  // put back before the base fixture takes down the rest.
  void TearDown() override {
    qx::ui::SetLayoutOverride(L"mainframe\\mainframe.xml", "");
    qx::services::ResetContextModeForTesting();
    qx::services::ClearFrameNoticeCalls();
    FrameMgrFixture::TearDown();
  }
  // The cast gives null when the manager holds no frame object, so a test that could meet this
  // asserts the result before using it.
  CMainFrameObject* Frame() const { return dynamic_cast<CMainFrameObject*>(mgr_->GetMainFrameObject()); }
  // Frame timers belong to the frame's window, so an id is looked up together with that window.
  bool Running(UINT_PTR id) const { return qx::gui::TimerRunning(Frame()->GetFrameWnd(), id); }
  // The spy sees the subscriptions of every handler on the bus. Picking those with this frame's
  // handler keeps their order, which the table comparison relies on.
  std::vector<qx::zqcore::BusSubscription> FrameSubscriptions(CMainFrameObject* frame) const {
    std::vector<qx::zqcore::BusSubscription> out;
    for (const auto& s : spy_->Subscriptions())
      if (s.handler == frame->GetMsgHandler()) out.push_back(s);
    return out;
  }
  // Whether act opened the send-to dialog (closed again at once).
  bool OpensSendTo(const std::function<void()>& act) {
    // Set by the scripted action, which holds it by reference. That is why the loop is run until
    // idle before the function returns.
    bool shown = false;
    qx::ui::ScriptDialogAction(L"ID_SENDTO_DLG", [&] {
      shown = true;
      // The close is queued rather than done inside the action, so it runs from the loop after the
      // action has returned. By then the dialog may be gone already, hence the check that it is
      // still shown.
      qx::gui::QueueTask([this] {
        if (Shown(L"ID_SENDTO_DLG")) driver_.Close(L"ID_SENDTO_DLG");
      });
    });
    act();
    qx::gui::RunUntilIdle();
    return shown;
  }
  // The temporary stream closes at the end of its statement, so the file is complete before its
  // path is handed out. Each call overwrites the same file.
  std::wstring WriteContextMode(const std::string& body) {
    const auto path = root_ / "contextmode.ini";
    std::ofstream(path) << body;
    return path.wstring();
  }
};

TEST_F(MainFrameObjectTest, RegistersItsBusMapInTableOrderThenTheWindowsTwo) {
  // Cleared before the start, so that a NotifyUICommand found below can only come from bringing up
  // this frame.
  qx::services::ClearExternalCmdCalls();
  Start();
  ASSERT_TRUE(Frame());
  const auto subs = FrameSubscriptions(Frame());
  // This has to stop the test on a mismatch, because the loop below uses the index of one list to
  // read the other.
  ASSERT_EQ(subs.size(), std::size(kBusMap));
  for (size_t i = 0; i < subs.size(); ++i) {
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(subs[i].name, kBusMap[i].name);
    EXPECT_EQ(subs[i].entryType, kBusMap[i].entryType);
    EXPECT_EQ(subs[i].flag, kBusMap[i].flag);
  }
  EXPECT_TRUE(Frame()->GetFrameWnd());
  // The window exists but stays hidden: a valid handle and a window on show are two separate
  // conditions here.
  EXPECT_FALSE(Shown(L"ID_ZorQXMainFrame"));
  // The made window is told to the command dispatcher.
  bool notified = false;
  for (const auto& c : qx::services::GetExternalCmdCalls())
    if (c.op == "NotifyUICommand" && c.args == std::vector<std::wstring>{L""}) notified = true;
  EXPECT_TRUE(notified);
}

TEST_F(MainFrameObjectTest, AFailedLoadIsAnsweredAndTheMapStays) {
  // The replaced layout is well formed but holds only a window with another id, so the load fails
  // on the frame's own window and not on the parsing.
  qx::ui::SetLayoutOverride(L"mainframe\\mainframe.xml", "<layout><window id=\"ID_OTHER\"/></layout>");
  IUIAdapterPtr adapter;
  // The object is made through its factory instead of the frame manager, so that the test calls
  // OnInitialize itself and sees its result.
  ASSERT_EQ(CreateMainFrameObject(nullptr, IID_IUIAdapter, reinterpret_cast<void**>(&adapter)), S_OK);
  auto* frame = dynamic_cast<CMainFrameObject*>(adapter.GetInterfacePtr());
  ASSERT_TRUE(frame);
  EXPECT_TRUE(FAILED(frame->OnInitialize()));
  EXPECT_FALSE(frame->GetFrameWnd());
  const auto subs = FrameSubscriptions(frame);
  // The table has 51 rows and the last two are added after the window is made, so a failed load
  // leaves 49.
  ASSERT_EQ(subs.size(), std::size(kBusMap) - 2) << "the window's two come with the window only";
  EXPECT_TRUE(frame->HasRegisteredMessage(L"im.ui.reqexit"));
  EXPECT_FALSE(frame->HasRegisteredMessage(L"im.biz.ui.denyall"));
  // The failed load did not undo the subscriptions, so they are removed here while the frame still
  // exists; the bus would otherwise keep a handler of an object about to be released.
  frame->RemoveAllRegisteredMessage();
}

// The title takes two lookups: the context mode file gives a text key, and that key gives the
// text. Either one may miss, and the outcome is then an empty title, while OnInitialize still
// answers S_OK and the window is made.
TEST_F(MainFrameObjectTest, TheTitleComesThroughTheContextModesKeyAndALookupFailureKeepsTheWindow) {
  struct Case {
    const char* name;
    std::string ini;
    const wchar_t* title;
  } cases[] = {
      {"the edition's key", "[texts]\nmainframetitle=mainframetitle\n", L"DedUdiderivo Workbench"},
      {"a key the texts lack", "[texts]\nmainframetitle=no.such.key\n", L""},
      {"no key: the empty one", "[settings]\n", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::SetContextModeFile(WriteContextMode(c.ini));
    IUIAdapterPtr adapter;
    ASSERT_EQ(CreateMainFrameObject(nullptr, IID_IUIAdapter, reinterpret_cast<void**>(&adapter)), S_OK);
    auto* frame = dynamic_cast<CMainFrameObject*>(adapter.GetInterfacePtr());
    EXPECT_EQ(frame->OnInitialize(), S_OK);
    EXPECT_EQ(std::wstring(frame->GetFrameTitle().GetString()), c.title);
    EXPECT_TRUE(frame->GetFrameWnd());
    // Every pass makes a frame of its own, so its subscriptions and its window are taken away
    // before the next one starts.
    frame->RemoveAllRegisteredMessage();
    // The qualified name calls the base class's version directly, whatever the frame class
    // overrides.
    frame->CUIEventBase::DestroyUIComponent();
  }
}

TEST_F(MainFrameObjectTest, CallMethodAnswersTheCloseFlagOnly) {
  Start();
  IUIAdapterPtr adapter(mgr_->GetMainFrameObject());
  for (IUnknown* param : {static_cast<IUnknown*>(nullptr), static_cast<IUnknown*>(MakeIntXParam(7).GetInterfacePtr())}) {
    IUnknown* out = nullptr;
    ASSERT_EQ(adapter->CallMethod(_bstr_t(L"GetCloseFlag"), param, &out), S_OK);
    IXParamPtr tree;
    // Attach takes over the reference that CallMethod handed out, without adding another, so the
    // smart pointer releases it exactly once.
    tree.Attach(static_cast<IXParam*>(out));
    // Starts at 0, so the 1 expected below must have been read from the tree.
    LONG flag = 0;
    ASSERT_TRUE(tree);
    EXPECT_EQ(ZqXParamToClass(tree, flag), S_OK);
    EXPECT_EQ(flag, 1);
  }
  IUnknown* out = nullptr;
  // A missing name has a result of its own, different both from E_INVALIDARG, which is 0x80070057,
  // and from the E_FAIL for an unknown name.
  EXPECT_EQ(adapter->CallMethod(nullptr, nullptr, &out), static_cast<HRESULT>(0x80030057));
  // Differs from the known name only in the small f, so names are matched by exact case. Neither
  // of these two calls writes the out pointer, as the last check shows.
  EXPECT_EQ(adapter->CallMethod(_bstr_t(L"GetCloseflag"), nullptr, &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
}

TEST_F(MainFrameObjectTest, CtrlTOpensTheSendToDialogOnKeyDownOrSystemKeyDownOnly) {
  Start();
  LoginAlice();
  struct Case {
    const char* name;
    UINT message;
    WPARAM key;
    bool control;
    bool opens;
  } cases[] = {
      {"key-down", WM_KEYDOWN, 'T', true, true},
      {"system key-down", WM_SYSKEYDOWN, 'T', true, true},
      {"key-up", 0x0101, 'T', true, false},
      {"no Control", WM_KEYDOWN, 'T', false, false},
      {"another key", WM_KEYDOWN, 'U', true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message carries only the key, so the state of Control has to be set before the filter
    // runs.
    qx::ui::wm::SetKeyState(VK_CONTROL, c.control, false);
    MSG msg{};
    msg.message = c.message;
    msg.wParam = c.key;
    // Starts as TRUE, so the cases that open nothing pass only if the filter itself writes FALSE.
    BOOL handled = TRUE;
    const bool opened = OpensSendTo([&] { EXPECT_EQ(Frame()->FilterMessage(&msg, &handled), S_OK); });
    // Control is released before the checks, so the pressed state does not reach the next case.
    qx::ui::wm::SetKeyState(VK_CONTROL, false, false);
    EXPECT_EQ(opened, c.opens);
    EXPECT_EQ(handled != FALSE, c.opens);
  }
}

TEST_F(MainFrameObjectTest, WindowEventsOfTheTable) {
  Start();
  LoginAlice();
  CMainFrameObject* frame = Frame();
  IUIComponent* own = frame->GetUIComponent();
  HWND hwnd = frame->GetFrameWnd();
  // Both outputs start at 7, so the 0 expected in result proves that DispatchEvent wrote it. The
  // handled flag is passed on only to callers that ask for it, since not all events below are
  // judged by it.
  auto dispatch = [&](LONG event, WPARAM wParam, LPARAM lParam, BOOL* handledOut = nullptr) {
    LONG result = 7;
    BOOL handled = 7;
    EXPECT_EQ(frame->DispatchEvent(own, event, hwnd, wParam, lParam, &result, &handled), S_OK);
    EXPECT_EQ(result, 0);
    if (handledOut) *handledOut = handled;
  };
  LONG result = 0;
  BOOL handled = FALSE;
  // Both output pointers are required: leaving out either one gives E_FAIL, even for an event that
  // is handled when both are there, as the loop below shows for 5045.
  EXPECT_EQ(frame->DispatchEvent(own, 5045, hwnd, 0, 0, nullptr, &handled), E_FAIL);
  EXPECT_EQ(frame->DispatchEvent(own, 5045, hwnd, 0, 0, &result, nullptr), E_FAIL);

  for (LONG event : {126, 26, 5045}) {
    SCOPED_TRACE(event);
    BOOL h = FALSE;
    dispatch(event, 0, 0, &h);
    EXPECT_TRUE(h);
  }

  qx::ui::ClearMessageBoxRecords();
  BOOL h = FALSE;
  dispatch(kDenyAnyoneEvent, 0, 0, &h);
  EXPECT_TRUE(h);
  // The text travels as a raw pointer in lParam and the test does not delete it, so the buffer
  // passes to the handler with the event. Eight characters hold the six of the text and its
  // terminator.
  auto* text = new wchar_t[8];
  wcscpy(text, L"gone 7");
  dispatch(kContactNotExistEvent, 0, reinterpret_cast<LPARAM>(text));
  // A null text is allowed and still shows a box, an empty one, which makes the third record
  // below.
  dispatch(kContactNotExistEvent, 0, 0);
  const auto boxes = qx::ui::MessageBoxRecords();
  // One box for the deny event and two for the contact event. The test stops here on another
  // count, because the records are read by index next.
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, L"This user does not accept contact requests.");
  EXPECT_EQ(boxes[0].caption, L"DedUdiderivo");
  EXPECT_EQ(boxes[0].flags, 48u);
  EXPECT_EQ(boxes[0].owner, nullptr);
  EXPECT_EQ(boxes[1].text, L"gone 7");
  EXPECT_EQ(boxes[2].text, L"");

  // The stay-on-top command is stored and still reaches the base.
  struct TopMost {
    LPARAM lParam;
    const wchar_t* stored;
  } topMost[] = {{0, L"0"}, {5, L"1"}, {0, L"0"}};
  // What is stored is a yes or no, not the number itself: an lParam of 5 becomes "1". Ending on 0
  // leaves "0" stored for the check that follows the loop.
  for (const TopMost& t : topMost) {
    dispatch(kSysCommandEvent, kTopMostSysCommand, t.lParam);
    EXPECT_EQ(std::wstring(IMCU_GetConfig(L"mainframetopmost").GetString()), t.stored);
  }
  // The lParam is 1 on purpose. If the command were not looked at, this would turn the stored "0"
  // into "1".
  dispatch(kSysCommandEvent, 0xF060, 1);
  EXPECT_EQ(std::wstring(IMCU_GetConfig(L"mainframetopmost").GetString()), L"0") << "another command stores nothing";
}

TEST_F(MainFrameObjectTest, TheImUiLoginStartsItsTimersAndEachKillsItselfWhenItFires) {
  Start();
  LoginAlice();
  ASSERT_TRUE(Frame()->HasIdleTrimTask());
  EXPECT_TRUE(Running(kTimerStartupTrim));
  EXPECT_TRUE(Running(kTimerBusThreadStart));
  EXPECT_TRUE(Running(kTimerSystemDetail));
  // Forgets what the login itself put on the bus, so the counts below begin at the moment the
  // clock starts to move.
  spy_->Clear();
  // The clock moves in three steps: to 2 seconds, where the trim timer has ended, to 10, where the
  // bus thread notice has been posted, and to 70, where the system detail timer has ended too.
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_FALSE(Running(kTimerStartupTrim));
  // Checked before the second step, so the notice is known to come later than 2 seconds after the
  // login and no later than 10.
  EXPECT_EQ(Posted(L"ims.ui.bussthreadstart"), 0u);
  qx::gui::AdvanceClockAndRun(8000);
  EXPECT_EQ(Posted(L"ims.ui.bussthreadstart"), 1u);
  EXPECT_FALSE(Running(kTimerBusThreadStart));
  qx::gui::AdvanceClockAndRun(60000);
  EXPECT_FALSE(Running(kTimerSystemDetail));
  EXPECT_EQ(Posted(L"ims.ui.bussthreadstart"), 1u) << "one-shot";

  // A timer id without a case does nothing and stays.
  SetTimer(Frame()->GetFrameWnd(), 1017, 100000, nullptr);
  // The timer event is dispatched by hand. The timer itself is set to 100 seconds and the clock
  // does not move, so if it stops running, the handler must have stopped it.
  LONG result = 0;
  BOOL handled = FALSE;
  Frame()->DispatchEvent(Frame()->GetUIComponent(), qx::ui::kEventTimer, Frame()->GetFrameWnd(), 1017, 0, &result,
                         &handled);
  EXPECT_TRUE(Running(1017));
  KillTimer(Frame()->GetFrameWnd(), 1017);
}

// The two notice timers belong to the login session and end with it, while the idle trim task is
// started by a login but outlives the logout.
TEST_F(MainFrameObjectTest, TheLogoutStopsTheNoticesAndTheIdleTrimStaysForTheRun) {
  Start();
  LoginAlice();
  Post(L"im.biz.login.vzlogoutok");
  EXPECT_FALSE(Running(kTimerBusThreadStart));
  EXPECT_FALSE(Running(kTimerSystemDetail));
  EXPECT_TRUE(Frame()->HasIdleTrimTask());
}

TEST_F(MainFrameObjectTest, AnExitThatDoesNotEndForcesTheLoopToEndAfterFiftySeconds) {
  Start();
  // The handler is called directly and nothing is posted, so this call does not reach the other
  // subscribers of the name, and the end of the loop can be put down to the frame's own timer.
  Frame()->onReqExit(_bstr_t(L"im.ui.reqexit"), nullptr, nullptr, nullptr);
  EXPECT_TRUE(Running(kTimerForceExit));
  // One millisecond short of the 50,000, then the last one: the two steps pin the delay exactly.
  qx::gui::AdvanceClockAndRun(49999);
  EXPECT_FALSE(qx::gui::QuitPending());
  qx::gui::AdvanceClockAndRun(1);
  // Starts at -1, so the exit code of 0 has to come from the pending quit.
  int code = -1;
  EXPECT_TRUE(qx::gui::QuitPending(&code));
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(Running(kTimerForceExit));
}

TEST_F(MainFrameObjectTest, UnregisterKillsItsFiveTimersAndKeepsTheWindowAndTheMap) {
  Start();
  CMainFrameObject* frame = Frame();
  const UINT_PTR all[] = {1015, 1018, 1021, 1023, 1027, 1031, 1032, 1035, 1040};
  // The interval of 1,000,000 ms is far beyond anything this test waits for, so a timer found
  // stopped was killed and did not just run out.
  for (UINT_PTR id : all) frame->SetFrameTimer(id, 1000000);
  ASSERT_EQ(frame->UnregisterAdapter(nullptr), S_OK);
  for (UINT_PTR id : all) {
    SCOPED_TRACE(id);
    // The five ids that unregistering kills. The other four in the list are there to show that it
    // picks its own and does not clear every timer of the window.
    const bool killed = id == 1015 || id == 1018 || id == 1023 || id == 1027 || id == 1031;
    EXPECT_EQ(Running(id), !killed);
    // Stops the four survivors as well, so that none is left on the window when the fixture takes
    // it down.
    frame->KillFrameTimer(id);
  }
  EXPECT_TRUE(IsWindow(frame->GetFrameWnd()));
  EXPECT_TRUE(frame->HasRegisteredMessage(L"im.ui.reqlogout"));
  // The registered name is emptied although the window and the subscriptions stay, so an empty
  // name does not mean that the frame is gone.
  EXPECT_EQ(frame->GetRegisteredName().length(), 0u);
}

TEST_F(MainFrameObjectTest, ADestroyedFrameWindowNotifiesReleasesTheIdleTaskAndUnregisters) {
  Start();
  LoginAlice();
  CMainFrameObject* frame = Frame();
  ASSERT_TRUE(frame->HasIdleTrimTask());
  // Leaves a timer pending on the window, so the destruction is also exercised with one still set.
  frame->SetFrameTimer(kTimerForceExit, 1000000);
  // Only notices caused by the destruction may count, because the check below wants exactly one.
  qx::services::ClearFrameNoticeCalls();
  // The window is destroyed from outside, without UnregisterAdapter being called, so the empty
  // name at the end shows that the frame unregistered by itself.
  DestroyWindow(frame->GetFrameWnd());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(CountOp(qx::services::GetFrameNoticeCalls(), "NotifyFrameDestroyed"), 1u);
  EXPECT_FALSE(frame->HasIdleTrimTask());
  EXPECT_EQ(frame->GetRegisteredName().length(), 0u);
}

TEST_F(MainFrameObjectTest, FactoriesMakeANewObjectEachTime) {
  Start();
  IUnknownPtr a, b;
  ASSERT_TRUE(CMainFrameObject::CreateTribeProtocolManager(a));
  ASSERT_TRUE(CMainFrameObject::CreateTribeProtocolManager(b));
  // Both objects are still held here, so different pointers really mean two objects and not one
  // address used twice.
  EXPECT_NE(a, b);
  ITribeShellReceiverPtr r1, r2;
  ASSERT_TRUE(CMainFrameObject::CreateTribeShellReceiver(r1));
  ASSERT_TRUE(CMainFrameObject::CreateTribeShellReceiver(r2));
  EXPECT_NE(r1, r2);
  ISendToDialogPtr d;
  EXPECT_TRUE(CMainFrameObject::CreateSendToDialog(d));
  // What the smart pointer held goes; nothing made leaves it empty.
  qx::zqcore::ScopedClassOverride none(CLSID_TribeShellReceiver,
                                       [](REFIID, void** ppv) { return *ppv = nullptr, E_OUTOFMEMORY; });
  // r1 still holds the receiver made above. A failed creation must clear it, so a caller cannot go
  // on using the old object by mistake.
  EXPECT_FALSE(CMainFrameObject::CreateTribeShellReceiver(r1));
  EXPECT_FALSE(r1);
}

}  // namespace

// The notification-area icon on the virtual clock: its adds and retries, its look by login and
// status, flashing, click timing, the hover preview, the menu and the session's messages.
#include "core/tests/frame_fixture.h"
#include "mainframe/VZSystemTray.h"
#include "platform/services/clientutils.h"

namespace {

namespace wm = qx::ui::wm;

class SystemTrayTest : public FrameMgrFixture {
 protected:
  // The flash phase is reset through the class and not through an icon object, so it is not tied
  // to one tray. Without the reset a test could begin in the phase that the previous one left
  // behind.
  void SetUp() override {
    FrameMgrFixture::SetUp();
    CTrayNotifyIcon::ResetFlashPhase();
  }

  CVZSystemTray* Tray() const { return mgr_->GetTray(); }
  // The first add is made half a second after the start; a test that looked earlier would find no
  // icon at all.
  void StartAndAdd() {
    Start();
    qx::gui::AdvanceClockAndRun(500);
  }
  // The icon's resource id (0: none shown) and tip; "<absent>" without an icon.
  std::pair<int, std::wstring> Shown() const {
    auto icons = wm::TrayIcons();
    // -1 means no icon in the notification area, 0 an icon that shows no picture, as in the dark
    // half of a flash. The tests rely on telling the two apart.
    if (icons.empty()) return {-1, L"<absent>"};
    return {wm::IconResourceId(icons[0].icon), icons[0].tip};
  }
  int IconId() const { return Shown().first; }
  // Plays the shell's part: the icon id goes in wParam and the mouse message in lParam. The send
  // itself is synchronous; running until idle then handles what it queued. Timers wait for the
  // clock, which this does not advance.
  void Mouse(UINT message, UINT id = CTrayNotifyIcon::kIconId) {
    SendMessageW(Tray()->GetHwnd(), CVZSystemTray::kCallbackMessage, id, message);
    qx::gui::RunUntilIdle();
  }
  // Changes the session data and announces nothing. The tray is told by the status message that
  // the tests post afterwards.
  void SetStatus(int status) {
    auto session = qx::services::GetLoginSession();
    session.selfStatus = status;
    qx::services::SetLoginSessionForTesting(session);
  }
};

TEST_F(SystemTrayTest, TheFirstAddComesAfterHalfASecondAndFailedAddsRetryAMinuteApartSixTimes) {
  // A number far above what the test can use up, so each attempt is refused until it is set back
  // to 0.
  wm::FailNotifyIcon(1000000);
  Start();
  qx::gui::AdvanceClockAndRun(500);
  EXPECT_EQ(IconId(), -1);
  // Attempts 2 to 6, a minute apart; then nothing more even when the shell would take it.
  for (int i = 0; i < 5; ++i) qx::gui::AdvanceClockAndRun(60000);
  wm::FailNotifyIcon(0);
  // Three more minutes would hold three retries. With the first attempt at 500 ms and five more a
  // minute apart, six are spent and no timer may be left.
  qx::gui::AdvanceClockAndRun(180000);
  EXPECT_EQ(IconId(), -1) << "all retries are spent";
  // The taskbar coming back adds it.
  wm::RestartTaskbar();
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Shown(), std::make_pair(206, std::wstring(L"Offline - DedUdiderivo")));
}

TEST_F(SystemTrayTest, AFailedFirstAddIsMadeAgainAMinuteLater) {
  // Each call is made twice: two failures refuse the first add.
  wm::FailNotifyIcon(2);
  StartAndAdd();
  EXPECT_EQ(IconId(), -1);
  // 59999 + 1 ms puts the retry at exactly one minute after the refused add.
  qx::gui::AdvanceClockAndRun(59999);
  EXPECT_EQ(IconId(), -1);
  qx::gui::AdvanceClockAndRun(1);
  EXPECT_EQ(IconId(), 206);
  // One failure only: the second call of the same add succeeds.
  wm::RestartTaskbar();
  // Set before the queued messages run, so the add that they bring meets the one failure and
  // succeeds with its second call, with no wait of a minute.
  wm::FailNotifyIcon(1);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(IconId(), 206);
}

TEST_F(SystemTrayTest, TheLookFollowsTheLoginAndTheOwnStatus) {
  StartAndAdd();
  EXPECT_EQ(Shown(), std::make_pair(206, std::wstring(L"Offline - DedUdiderivo")));
  LoginAlice(false);
  EXPECT_EQ(Shown().first, 207) << "the workbench only";
  EXPECT_NE(Shown().second.find(L" - DedUdiderivo"), std::wstring::npos);
  const struct {
    int status;
    int icon;
  } cases[] = {{1, 208}, {2, 204}, {4, 204}, {6, 204}, {3, 203}, {5, 203}, {7, 205}, {0, 207}, {11, 207}};
  // This copy is taken before the loop and written back after it, so it also restores the status
  // from before the cases.
  auto session = qx::services::GetLoginSession();
  session.qxLogined = true;
  qx::services::SetLoginSessionForTesting(session);
  // Status 1 has a picture of its own, 2, 4 and 6 share one, 3 and 5 another, and 7 has its own. 0
  // and 11 fall back to 207, the picture of a login with the workbench only.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    SetStatus(c.status);
    Post(L"ims.biz.cu.statuschanged");
    EXPECT_EQ(IconId(), c.icon);
  }
  session.qxLogined = false;
  session.vzLogined = false;
  // With both login flags off, the degraded flag alone keeps the icon from falling back to the
  // offline picture 206.
  session.degraded = true;
  qx::services::SetLoginSessionForTesting(session);
  Post(L"im.biz.login.loginok");
  EXPECT_EQ(IconId(), 207) << "a degraded login without the IM side";
}

TEST_F(SystemTrayTest, FlashingAlternatesTheKindsPictureAndStopsIntoTheStatusLook) {
  StartAndAdd();
  LoginAlice(true);
  EXPECT_EQ(IconId(), 208);
  const struct {
    int kind;
    int icon;
  } kinds[] = {{1, 217}, {2, 217}, {8, 209}, {16, 202}, {32, 210}};
  // The flash is not stopped between kinds, so from the second round on this also checks that a
  // running flash switches to the new picture at once. The tip is empty while flashing.
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.kind);
    Tray()->StartFlash(k.kind);
    EXPECT_EQ(Shown(), std::make_pair(k.icon, std::wstring()));
    qx::gui::AdvanceClockAndRun(500);
    const int first = IconId();
    qx::gui::AdvanceClockAndRun(500);
    const int second = IconId();
    // Two looks half a second apart must be one blank and one picture. Which comes first is left
    // open.
    EXPECT_TRUE((first == 0 && second == k.icon) || (first == k.icon && second == 0)) << first << " " << second;
  }
  // Status changes wait while flashing; StopFlash shows the current one at once.
  SetStatus(2);
  Post(L"ims.biz.cu.statuschanged");
  EXPECT_TRUE(Tray()->IsFlashing());
  Tray()->StopFlash();
  EXPECT_FALSE(Tray()->IsFlashing());
  EXPECT_EQ(IconId(), 204);
  EXPECT_EQ(Tray()->PromptKind(), 0);
  // Four half-second steps: a timer still running would have blanked the icon or brought a flash
  // picture back on the way.
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(IconId(), 204) << "no flash timer left";
}

TEST_F(SystemTrayTest, KindsWithoutAPictureAndRepeatedOrLoggedOutRequestsChangeNothing) {
  StartAndAdd();
  LoginAlice(true);
  Tray()->StartFlash(8);
  // The remembered kind and the running flash are separate state: a kind without a picture
  // replaces the first and leaves the second alone.
  Tray()->StartFlash(0);
  EXPECT_TRUE(Tray()->IsFlashing()) << "kind 0 leaves the flash running";
  EXPECT_EQ(Tray()->PromptKind(), 0);
  Tray()->StartFlash(4);
  EXPECT_EQ(Tray()->PromptKind(), 4) << "remembered";
  EXPECT_TRUE(Tray()->IsFlashing());
  Tray()->StopFlash();

  // StopFlash has set the kind back to 0, so 8 counts as a change here and starts the flash. The
  // second request below finds 8 already remembered and returns without loading icons.
  Tray()->StartFlashIfChanged(8);
  EXPECT_TRUE(Tray()->IsFlashing());
  Tray()->Icon();
  const size_t live = wm::LiveIconCount();
  Tray()->StartFlashIfChanged(8);
  EXPECT_EQ(wm::LiveIconCount(), live) << "the same kind loads nothing";
  Tray()->StopFlash();

  Post(L"im.ui.reqlogout");
  qx::gui::RunUntilIdle();
  // Makes sure the logout has taken effect; otherwise the refusal checked below would prove
  // nothing.
  ASSERT_FALSE(VZCU_IsVZLogined());
  Tray()->StartFlashIfChanged(16);
  EXPECT_FALSE(Tray()->IsFlashing());
  EXPECT_EQ(Tray()->PromptKind(), 0) << "not remembered while logged out";
}

TEST_F(SystemTrayTest, ARestartedTaskbarGetsTheIconBackAndTheFlashResumes) {
  StartAndAdd();
  LoginAlice(true);
  Tray()->StartFlash(32);
  wm::RestartTaskbar();
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(Tray()->IsFlashing());
  EXPECT_EQ(IconId(), 210);
  // Unlike StopFlash, which sets the kind to 0, deleting the icon ends the flash but keeps the
  // kind.
  Tray()->DeleteTrayIcon();
  EXPECT_EQ(IconId(), -1);
  EXPECT_EQ(Tray()->PromptKind(), 32) << "the kind stays remembered";
  EXPECT_FALSE(Tray()->IsFlashing());
}

TEST_F(SystemTrayTest, TheSessionsEndStopsTheFlash) {
  const struct {
    const wchar_t* message;
    int kindAfter;
  } cases[] = {{L"im.biz.login.vzlogoutok", 0}, {L"im.biz.login.vzkicked", 0}, {L"im.biz.login.vzsessionerror", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.message));
    // Rebuilds the fixture by hand, so each case starts with a fresh tray and login. The
    // framework's own TearDown then matches the last SetUp made here.
    TearDown();
    SetUp();
    StartAndAdd();
    LoginAlice(true);
    Tray()->StartFlash(8);
    Post(c.message);
    EXPECT_FALSE(Tray()->IsFlashing());
    EXPECT_EQ(Tray()->PromptKind(), c.kindAfter);
    // The picture goes back to the online status and not to offline.
    EXPECT_EQ(IconId(), 208);
  }
  // A session error without a flash keeps a remembered kind that shows nothing.
  Tray()->StartFlash(4);
  // Still on the fixture of the last case. Kind 4 has no picture, so nothing flashes and the kind
  // is kept, whereas the same message in the loop ended a flash and set it to 0.
  Post(L"im.biz.login.vzsessionerror");
  EXPECT_EQ(Tray()->PromptKind(), 4);
}

TEST_F(SystemTrayTest, TipsAreCutAt63UnitsWithoutSplittingAPair) {
  const std::wstring seventy(70, L'a');
  EXPECT_EQ(std::wstring(CTrayNotifyIcon::CutTip(seventy.c_str())), std::wstring(63, L'a'));
  // A character beyond the basic plane at units 63 and 64 is left out whole.
  std::wstring pair(62, L'b');
  // One wchar_t holding the whole character, which needs two UTF-16 units: 62 + 2 = 64 is over the
  // limit, so the cut falls back to 62.
  pair += static_cast<wchar_t>(0x1F600);
  pair += L"cc";
  EXPECT_EQ(std::wstring(CTrayNotifyIcon::CutTip(pair.c_str())), std::wstring(62, L'b'));
  std::wstring surrogates(62, L'b');
  // The same character as two separate elements. The first would fit as unit 63, but keeping it
  // would leave half a pair, so both go.
  surrogates += static_cast<wchar_t>(0xD83D);
  surrogates += static_cast<wchar_t>(0xDE00);
  EXPECT_EQ(std::wstring(CTrayNotifyIcon::CutTip(surrogates.c_str())), std::wstring(62, L'b'));
  // 61 + 2 = 63 units, exactly the limit: the text comes back unchanged.
  std::wstring fits(61, L'b');
  fits += static_cast<wchar_t>(0x1F600);
  EXPECT_EQ(std::wstring(CTrayNotifyIcon::CutTip(fits.c_str())), fits);
}

TEST_F(SystemTrayTest, ClicksActOnceAfterTheDoubleClickTimeOrByTheDoubleClick) {
  StartAndAdd();
  LoginAlice(true);
  // A click posts one of two messages, depending on whether there is something to read. The sum
  // counts actions whichever was chosen.
  auto actions = [&] { return Posted(L"vz.ui.framemgr.showcustomframe") + Posted(L"vz.ui.msgprompt.openmsg"); };
  // One click: acts after the double-click time + 10 ms.
  size_t before = actions();
  Mouse(WM_LBUTTONUP);
  // The double-click time is 500 ms here, so the action is due at 510: nothing at 509, one at the
  // next millisecond.
  qx::gui::AdvanceClockAndRun(509);
  EXPECT_EQ(actions(), before);
  qx::gui::AdvanceClockAndRun(1);
  EXPECT_EQ(actions(), before + 1);
  EXPECT_EQ(Posted(L"vz.ui.framemgr.showcustomframe"), before + 1 - Posted(L"vz.ui.msgprompt.openmsg"));
  // A double click: up, double-click, up: one action.
  before = actions();
  Mouse(WM_LBUTTONUP);
  qx::gui::AdvanceClockAndRun(100);
  // The double-click has to cancel the wait begun by the first up, and the up that ends it must
  // not begin another; otherwise the two seconds below would bring a second action.
  Mouse(WM_LBUTTONDBLCLK);
  Mouse(WM_LBUTTONUP);
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(actions(), before + 1);
  // A late second click: the first timer has acted; the second click waits anew.
  SetDoubleClickTime(300);
  before = actions();
  Mouse(WM_LBUTTONUP);
  // With 300 ms the first click acts at 310, before the second arrives at 400. That one acts at
  // 710, which makes two actions.
  qx::gui::AdvanceClockAndRun(400);
  Mouse(WM_LBUTTONUP);
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(actions(), before + 2);
  // While flashing the action asks for the messages.
  Tray()->StartFlash(8);
  const size_t open = Posted(L"vz.ui.msgprompt.openmsg");
  // No clock step follows: a double-click acts at once, without the wait of a single click.
  Mouse(WM_LBUTTONDBLCLK);
  EXPECT_EQ(Posted(L"vz.ui.msgprompt.openmsg"), open + 1);
  // Another icon id or message: nothing.
  before = actions();
  Mouse(WM_LBUTTONUP, 1);
  Mouse(WM_LBUTTONDOWN);
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(actions(), before);
}

TEST_F(SystemTrayTest, HoveringAFlashingIconAsksForThePreviewAndLeavingClosesIt) {
  StartAndAdd();
  LoginAlice(true);
  // A point over the icon. The position is set apart from the mouse message because the tray later
  // checks where the cursor is to notice that it has left.
  SetCursorPos(1800, 1060);
  Mouse(WM_MOUSEMOVE);
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.startpreview"), 0u) << "nothing to preview";
  EXPECT_EQ(Posted(L"biz.ui.Loginremindpage.remind"), 0u);

  Tray()->StartFlash(8);
  // Hovering arms a wait of 100 ms before the preview is requested; the steps of 99 and 1 ms pin
  // that down.
  Mouse(WM_MOUSEMOVE);
  qx::gui::AdvanceClockAndRun(99);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.startpreview"), 0u);
  qx::gui::AdvanceClockAndRun(1);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.startpreview"), 1u);
  qx::gui::AdvanceClockAndRun(3000);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.closepreview"), 0u) << "the cursor stays";
  SetCursorPos(900, 500);
  // The cursor is checked once a second: one request after the first second away, three after two
  // more.
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.closepreview"), 1u);
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.closepreview"), 3u) << "asked again every second";

  // The menu opened while flashing hides the prompt and blocks the preview while it lives.
  SetCursorPos(1800, 1060);
  // Arms a new preview start, which the right click on the next line has to cancel before its 100
  // ms are over.
  Mouse(WM_MOUSEMOVE);
  Mouse(WM_RBUTTONUP);
  EXPECT_EQ(Posted(L"biz.hide.msgprompt"), 0u) << "sent, not posted";
  EXPECT_TRUE(Tray()->IsMenuOpen());
  const size_t starts = Posted(L"biz.bench.msgprompt.startpreview");
  qx::gui::AdvanceClockAndRun(1000);
  Mouse(WM_MOUSEMOVE);
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.startpreview"), starts) << "the right click killed the pending start";
  ASSERT_TRUE(driver_.FindWindow(L"ID_MENU_TRAYMENU"));
  driver_.FindWindow(L"ID_MENU_TRAYMENU");
}

TEST_F(SystemTrayTest, TheMenuEnablesByLoginAndSetsTheStatus) {
  StartAndAdd();
  SetCursorPos(1800, 1060);
  // Looks the entry up in the open menu, so the tests right-click first, and again after each
  // change of login.
  auto enabled = [&](const wchar_t* id) {
    return IsWindowEnabled(CUICallHelper(driver_.FindControl(std::wstring(L"ID_MENU_TRAYMENU/") + id)).get_Hwnd()) != FALSE;
  };
  Mouse(WM_RBUTTONUP);
  ASSERT_TRUE(driver_.FindControl(L"ID_MENU_TRAYMENU/ID_MAINMENU_EXIT"));
  for (const wchar_t* id : {L"ID_MAINMENU_AUTO_REPLY", L"ID_MITEM_STATUS_ONLINE", L"ID_MITEM_STATUS_BUSY",
                            L"ID_MITEM_STATUS_AWAY", L"ID_MITEM_STATUS_INVISIBLE", L"ID_MITEM_OPEN_MAINFRAME",
                            L"ID_MITEM_OPEN_SYSTEM_SETTING", L"ID_MAINMENU_LOGOUT"})
    EXPECT_FALSE(enabled(id)) << qx::WideToUtf8Std(id);
  EXPECT_TRUE(enabled(L"ID_MAINMENU_EXIT"));

  // The login and the IM side count separately: logging out becomes possible while the status
  // entries stay disabled.
  LoginAlice(false);
  Mouse(WM_RBUTTONUP);
  EXPECT_FALSE(enabled(L"ID_MITEM_STATUS_BUSY")) << "the IM side is out";
  EXPECT_TRUE(enabled(L"ID_MAINMENU_LOGOUT"));
  Post(L"im.ui.reqlogout");
  LoginAlice(true);
  Mouse(WM_RBUTTONUP);
  EXPECT_TRUE(enabled(L"ID_MITEM_STATUS_BUSY"));
  ASSERT_TRUE(Do(L"click ID_MENU_TRAYMENU/ID_MITEM_STATUS_BUSY").ok);
  qx::gui::RunUntilIdle();
  // 2 is the busy status, and the icon follows to 204, as in the status table above, with no
  // message posted by the test.
  EXPECT_EQ(IMCM_GetSelfStatus(), 2);
  EXPECT_EQ(IconId(), 204);

  // The system settings: page 0, shown new, then brought forward; the second time as existing.
  qx::services::ClearSystemSettingCalls();
  Mouse(WM_RBUTTONUP);
  ASSERT_TRUE(Do(L"click ID_MENU_TRAYMENU/ID_MITEM_OPEN_SYSTEM_SETTING").ok);
  std::vector<std::string> ops;
  for (const auto& call : qx::services::GetSystemSettingCalls()) ops.push_back(call.op);
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front(), "SetTabIndex");
  EXPECT_EQ(ops.back(), "Activate");
}

TEST_F(SystemTrayTest, HoveringWithAPendingReloginAsksForTheReminderAndTheMenuFlagBlocksIt) {
  StartAndAdd();
  bool pending = true;
  // The query captures the variable by reference, so setting it to false later changes the answer
  // without installing a new query.
  Tray()->SetReloginPendingQuery([&] { return pending; });
  SetCursorPos(1800, 1060);
  Mouse(WM_MOUSEMOVE);
  // The same 100 ms as for the preview. With nothing flashing and a re-login waiting, the reminder
  // is asked for instead.
  qx::gui::AdvanceClockAndRun(100);
  EXPECT_EQ(Posted(L"biz.ui.Loginremindpage.remind"), 1u);
  EXPECT_EQ(Posted(L"biz.bench.msgprompt.startpreview"), 0u);
  SetCursorPos(10, 10);
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Posted(L"biz.ui.Loginremindpage.hide"), 1u);
  // No re-login waiting: hovering arms nothing.
  pending = false;
  SetCursorPos(1800, 1060);
  Mouse(WM_MOUSEMOVE);
  qx::gui::AdvanceClockAndRun(3000);
  EXPECT_EQ(Posted(L"biz.ui.Loginremindpage.remind"), 1u);
}

TEST_F(SystemTrayTest, ChoosingTheCurrentStatusChangesNothing) {
  StartAndAdd();
  LoginAlice(true);
  ASSERT_EQ(IMCM_GetSelfStatus(), 1);
  // Counted before the click, since the login may have posted the message already.
  const size_t changes = Posted(L"ims.biz.cu.statuschanged");
  SetCursorPos(1800, 1060);
  Mouse(WM_RBUTTONUP);
  ASSERT_TRUE(Do(L"click ID_MENU_TRAYMENU/ID_MITEM_STATUS_ONLINE").ok);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"ims.biz.cu.statuschanged"), changes);
  // An id outside the four (or in other capitals) is status 9: nothing either.
  Mouse(WM_RBUTTONUP);
  IUIComponentPtr tray = Tray()->GetUIComponent();
  // The event is built by hand, because the lower-case id belongs to no entry that could be
  // clicked.
  UICommandRecord rec{0, nullptr, L"ID_MITEM_STATUS_busy"};
  LONG result = 0;
  BOOL handled = FALSE;
  Tray()->DispatchEvent(tray, qx::ui::kEventCommand, nullptr, reinterpret_cast<WPARAM>(&rec), 0, &result, &handled);
  // The command counts as handled even though its id matches no status and nothing is set.
  EXPECT_TRUE(handled);
  EXPECT_EQ(IMCM_GetSelfStatus(), 1);
}

TEST_F(SystemTrayTest, OpenSystemSettingAdapterSetsOnlyWhatIsGiven) {
  StartAndAdd();
  qx::services::ClearSystemSettingCalls();
  // Empty texts leave out SetSubPage and SelectTab: four calls here, six for the second. The first
  // opens the window as new, so the second finds it existing.
  EXPECT_EQ(CVZSystemTray::OpenSystemSettingAdapter(15, CString(), TRUE, CString()), S_OK);
  EXPECT_EQ(CVZSystemTray::OpenSystemSettingAdapter(3, L"privacy", FALSE, L"tab7"), S_OK);
  std::vector<std::string> ops;
  std::vector<std::wstring> texts;
  for (const auto& call : qx::services::GetSystemSettingCalls()) {
    ops.push_back(call.op);
    for (const auto& a : call.args) texts.push_back(a);
  }
  const std::vector<std::string> expected = {"SetTabIndex", "SetIsLogin", "ShowNew",   "Activate",
                                             "SetTabIndex", "SetIsLogin", "SetSubPage", "SelectTab",
                                             "ShowExisting", "Activate"};
  EXPECT_EQ(ops, expected);
  EXPECT_EQ(texts, (std::vector<std::wstring>{L"privacy", L"tab7"}));
}

TEST_F(SystemTrayTest, IconHandlesAreBalanced) {
  // Taken before the tray starts, so the last check covers the tray's whole life.
  const size_t start = wm::LiveIconCount();
  StartAndAdd();
  LoginAlice(true);
  for (int kind : {8, 16, 32, 1}) {
    Tray()->StartFlash(kind);
    // Three half-second steps for each kind, so pictures are swapped several times and a handle
    // lost on a swap would show in the count.
    qx::gui::AdvanceClockAndRun(1500);
  }
  Tray()->StopFlash();
  EXPECT_EQ(wm::LiveIconCount(), start + 1) << "only the icon shown";
  Tray()->DeleteTrayIcon();
  EXPECT_EQ(wm::LiveIconCount(), start);
}

}  // namespace

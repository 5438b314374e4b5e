// The headless window manager: placement, z-order, activation and focus with their messages and
// hooks, monitors, the notification area, flashing and text measurement.
#include "platform/ui/tests/ui_fixture.h"
#include "platform/base/handles.h"

namespace qx::ui::test {
namespace {

// Fixture whose windows write each message they receive into log, so a test can check what the
// window manager sent and to whom.
class WindowTest : public UiTest {
 protected:
  // Creates a window record whose procedure logs the message and answers 0. A null parent makes a
  // top-level window; with a parent, r is relative to it. The lambda captures this, so the fixture
  // has to outlive delivery to the window.
  HWND Make(HWND parent, RECT r, bool visible = true) {
    return wm::CreateWindowRecord(parent, nullptr, L"test", r, visible, [this](HWND h, UINT m, WPARAM w, LPARAM) -> LRESULT {
      log.push_back({h, m, w});
      return 0;
    });
  }
  struct Msg {
    HWND h;
    UINT m;
    WPARAM w;
  };
  // Grows from the first Make to the end of the test and is not cleared in between, so a count
  // covers messages sent during creation as well.
  std::vector<Msg> log;
  size_t Count(HWND h, UINT m) const {
    size_t n = 0;
    for (const auto& x : log)
      if (x.h == h && x.m == m) ++n;
    return n;
  }
};

TEST_F(WindowTest, ChildRectanglesFollowTheirParent) {
  // The child's screen edges are its own offsets plus the parent's origin: 100 + 10 = 110, 100 +
  // 20 = 120 and 100 + 60 = 160.
  HWND top = Make(nullptr, RECT{100, 100, 500, 400});
  HWND child = Make(top, RECT{10, 20, 60, 40});
  RECT r;
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, 110);
  EXPECT_EQ(r.top, 120);
  EXPECT_EQ(r.right, 160);
  // 400 x 300 is the size the window had already (500 - 100 and 400 - 100), so only the position
  // changes and no WM_SIZE may follow.
  ASSERT_TRUE(MoveWindow(top, 0, 0, 400, 300, TRUE));
  GetWindowRect(child, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(Count(top, WM_MOVE), 1u);
  EXPECT_EQ(Count(top, WM_SIZE), 0u) << "the size did not change";
  EXPECT_TRUE(IsChild(top, child));
  EXPECT_EQ(GetAncestor(child, GA_ROOT), top);
  POINT p{0, 0};
  ClientToScreen(child, &p);
  EXPECT_EQ(p.x, 10);
  // With the parent at (0, 0) the child covers x 10 to 60 and y 20 to 40, so the point hits it
  // rather than the parent behind it.
  EXPECT_EQ(WindowFromPoint(POINT{15, 25}), child);
  ShowWindow(top, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(child)) << "visibility counts the ancestors";
  EXPECT_EQ(WindowFromPoint(POINT{15, 25}), nullptr);
}

TEST_F(WindowTest, TopmostWindowsStayInFrontOfTheOthers) {
  HWND a = Make(nullptr, RECT{0, 0, 10, 10});
  HWND b = Make(nullptr, RECT{0, 0, 10, 10});
  HWND c = Make(nullptr, RECT{0, 0, 10, 10});
  // New windows go in at the front, so the list runs from the last made to the first.
  EXPECT_EQ(wm::ZOrder(), (std::vector<HWND>{c, b, a}));
  SetWindowPos(a, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_TRUE(wm::IsTopMost(a));
  EXPECT_TRUE(GetWindowLongW(a, GWL_EXSTYLE) & WS_EX_TOPMOST);
  BringWindowToTop(b);
  EXPECT_EQ(wm::ZOrder(), (std::vector<HWND>{a, b, c})) << "a normal window comes up behind the topmost one";
  SetWindowPos(b, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  EXPECT_EQ(wm::ZOrder().back(), b);
  // a leaves the topmost group first; otherwise c could come up no further than behind it.
  SetWindowPos(a, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  SetForegroundWindow(c);
  EXPECT_EQ(wm::ZOrder().front(), c);
}

TEST_F(WindowTest, ActivationAndFocusSendTheirMessagesThroughTheHooks) {
  HWND w1 = Make(nullptr, RECT{0, 0, 100, 100});
  HWND e1 = Make(w1, RECT{0, 0, 50, 20});
  HWND w2 = Make(nullptr, RECT{0, 0, 100, 100});
  // A hook procedure is a plain function pointer, so the lambda can't capture: what it needs lives
  // in statics. They outlast the test body, hence the clear for a repeated run in the same
  // process.
  static std::vector<std::pair<HWND, UINT>> hooked;
  hooked.clear();
  static HHOOK hook = nullptr;
  hook = SetWindowsHookExW(WH_CALLWNDPROC, [](int code, WPARAM w, LPARAM l) -> LRESULT {
    auto* cwp = reinterpret_cast<CWPSTRUCT*>(l);
    if (code == HC_ACTION) hooked.push_back({cwp->hwnd, cwp->message});
    return CallNextHookEx(hook, code, w, l);
  }, nullptr, 0);
  ASSERT_NE(hook, nullptr);
  SetFocus(e1);
  EXPECT_EQ(GetFocus(), e1);
  EXPECT_EQ(GetForegroundWindow(), w1) << "focusing a control activates its window";
  EXPECT_EQ(Count(w1, WM_ACTIVATE), 1u);
  SetFocus(w2);
  EXPECT_EQ(Count(e1, WM_KILLFOCUS), 1u);
  EXPECT_EQ(Count(w2, WM_SETFOCUS), 1u);
  EXPECT_EQ(GetActiveWindow(), w2);
  bool sawKill = false, sawSet = false;
  for (auto& [h, m] : hooked) {
    if (h == e1 && m == WM_KILLFOCUS) sawKill = true;
    if (h == w2 && m == WM_SETFOCUS) sawSet = true;
  }
  EXPECT_TRUE(sawKill && sawSet);
  UnhookWindowsHookEx(hook);
  size_t before = hooked.size();
  SetFocus(e1);
  EXPECT_EQ(hooked.size(), before) << "an unhooked hook sees nothing";
  ShowWindow(w1, SW_HIDE);
  EXPECT_EQ(GetFocus(), nullptr) << "hiding the window takes the focus away";
  EXPECT_EQ(GetActiveWindow(), w2) << "and the next visible window becomes active";
  DestroyWindow(w2);
  EXPECT_FALSE(IsWindow(w2));
  EXPECT_EQ(GetActiveWindow(), nullptr) << "no visible window is left";
}

TEST_F(WindowTest, MonitorsWorkAreasAndTheTaskbarFollowTheConfiguredScreen) {
  RECT work;
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(work.bottom, 1040) << "default: one monitor, taskbar at the bottom";
  EXPECT_EQ(MultiMonitor::GetTaskBarPosCurrentMonitor(nullptr), 4);
  // Left monitor 1280 wide with a 60-pixel strip on its left outside the work area; the primary
  // one to its right spans 1280 to 3200 with a 30-pixel strip on top.
  wm::SetMonitors({{RECT{0, 0, 1280, 1024}, RECT{60, 0, 1280, 1024}, false},
                   {RECT{1280, 0, 3200, 1080}, RECT{1280, 30, 3200, 1080}, true}});
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), 1920);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
  RECT v = MultiMonitor::GetVirtualScreenRect();
  EXPECT_EQ(v.right, 3200);
  EXPECT_EQ(v.bottom, 1080);
  HWND left = Make(nullptr, RECT{100, 100, 200, 200});
  RECT bar;
  EXPECT_EQ(MultiMonitor::GetTaskBarPosCurrentMonitor(left, &bar), 1) << "the left monitor's taskbar is on its left";
  EXPECT_EQ(bar.right, 60);
  HWND right = Make(nullptr, RECT{2000, 500, 2100, 600});
  EXPECT_EQ(MultiMonitor::GetTaskBarPosCurrentMonitor(right), 2);
  // Fits the left work area, x 60 to 1280 and y 0 to 1024; the next one starts at x 10, left of
  // 60.
  EXPECT_TRUE(MultiMonitor::IsRectInScreenWorkArea(RECT{100, 10, 300, 200}));
  EXPECT_FALSE(MultiMonitor::IsRectInScreenWorkArea(RECT{10, 10, 300, 200})) << "under the left taskbar";
  MONITORINFO mi{sizeof(mi), {}, {}, 0};
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONEAREST), &mi));
  EXPECT_EQ(mi.rcMonitor.left, 1280);
  EXPECT_EQ(mi.dwFlags, static_cast<DWORD>(MONITORINFOF_PRIMARY));
  EXPECT_EQ(MonitorFromPoint(POINT{5000, 5000}, MONITOR_DEFAULTTONULL), nullptr);
  HWND taskbar = FindWindowW(L"Shell_TrayWnd", nullptr);
  RECT tr;
  ASSERT_TRUE(GetWindowRect(taskbar, &tr));
  EXPECT_EQ(tr.bottom, 30) << "the taskbar window lies on the primary monitor's top edge";
}

TEST_F(WindowTest, NotificationIconsAndFlashingAreKept) {
  HWND w = Make(nullptr, RECT{0, 0, 1, 1}, false);
  HINSTANCE module = reinterpret_cast<HINSTANCE>(0x7A000000);
  wm::DeclareIconResources(module, {202, 206});
  NOTIFYICONDATAW nid{};
  nid.cbSize = sizeof nid;
  nid.hWnd = w;
  nid.uID = 1000;
  nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  nid.uCallbackMessage = 5031;
  nid.hIcon = LoadIconW(module, MAKEINTRESOURCEW(202));
  wcscpy(nid.szTip, L"tip");
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "only the 936-byte form is taken";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  nid.cbSize = NOTIFYICONDATAW_V3_SIZE;
  // One failure is armed: the next add fails and the one after it goes through with the same data.
  wm::FailNotifyIcon(1);
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "a failure the test asked for";
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid)) << "the icon exists";
  // Only the tip is flagged, so the modify must leave the callback message 5031 and the icon from
  // the add as they were.
  nid.uFlags = NIF_TIP;
  wcscpy(nid.szTip, L"second");
  EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
  auto icons = wm::TrayIcons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].tip, L"second");
  EXPECT_EQ(icons[0].callbackMessage, 5031u);
  EXPECT_EQ(icons[0].icon, nid.hIcon);
  EXPECT_EQ(wm::IconResourceId(icons[0].icon), 202);
  EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
  EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));

  // Icons: only the declared ids load, each load its own handle, counted until destroyed.
  const size_t live = wm::LiveIconCount();
  HICON again = LoadIconW(module, MAKEINTRESOURCEW(202));
  EXPECT_TRUE(again);
  EXPECT_NE(again, nid.hIcon);
  EXPECT_EQ(LoadIconW(module, MAKEINTRESOURCEW(203)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(LoadIconW(nullptr, MAKEINTRESOURCEW(202)), nullptr) << "the system's icons are none of these";
  EXPECT_EQ(wm::LiveIconCount(), live + 1);
  EXPECT_TRUE(DestroyIcon(again));
  EXPECT_FALSE(DestroyIcon(again));
  EXPECT_TRUE(DestroyIcon(nid.hIcon));
  // nid.hIcon was already part of live, so destroying both handles ends one below it.
  EXPECT_EQ(wm::LiveIconCount(), live - 1);

  // A restarted taskbar drops the icons and tells every top-level window.
  UINT created = RegisterWindowMessageW(L"TASKBARCREATED");
  EXPECT_GE(created, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageW(L"TaskbarCreated"), created);
  EXPECT_NE(RegisterWindowMessageW(L"another"), created);
  // NIF_ICON is left out, as the handle in nid.hIcon was destroyed above.
  nid.uFlags = NIF_MESSAGE | NIF_TIP;
  ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  wm::RestartTaskbar();
  EXPECT_TRUE(wm::TrayIcons().empty());
  // An add of an icon still on record fails, so success here shows that the restart dropped it.
  EXPECT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
  EXPECT_EQ(GetDoubleClickTime(), 500u);

  // FLASHW_CAPTION is 1, FLASHW_TRAY 2 and FLASHW_TIMER 4, together the 7 expected below.
  // FlashWindowEx returns the state before the call, so the first call gives FALSE.
  FLASHWINFO fi{sizeof(fi), w, FLASHW_CAPTION | FLASHW_TRAY | FLASHW_TIMER, 2, 0};
  EXPECT_FALSE(FlashWindowEx(&fi));
  EXPECT_EQ(wm::GetFlashState(w).flags, 7u);
  fi.dwFlags = FLASHW_STOP;
  EXPECT_TRUE(FlashWindowEx(&fi)) << "it was flashing";
  EXPECT_EQ(wm::GetFlashState(w).flags, 0u);
}

TEST_F(WindowTest, TextIsMeasuredWithTheSelectedFont) {
  IUIResourceManager* rm = nullptr;
  ASSERT_EQ(GetUICoreInstance()->GetResourceManager(&rm), S_OK);
  ULONG key = 0, key2 = 0;
  HFONT font = nullptr, font2 = nullptr;
  // Two acquires of one description take two references, which the releases at the end count down.
  ASSERT_EQ(rm->AcquireFont(GetDefaultFontName(), -12, 400, 0, 0, 0, 0, &key, &font), S_OK);
  ASSERT_EQ(rm->AcquireFont(GetDefaultFontName(), -12, 400, 0, 0, 0, 0, &key2, &font2), S_OK);
  EXPECT_EQ(key, key2) << "equal descriptions share a font";
  HWND w = Make(nullptr, RECT{0, 0, 1, 1});
  HDC dc = GetDC(w);
  SelectObject(dc, font);
  int fit = 0;
  SIZE size{};
  // 6 pixels per narrow character and 12 per wide one at height 12.
  ASSERT_TRUE(GetTextExtentExPointW(dc, L"abc\x4E2D\x6587", 5, 30, &fit, nullptr, &size));
  // Within 30 pixels go the three narrow characters (18) and one wide one (12), exactly 30; the
  // second wide one would need 42.
  EXPECT_EQ(size.cx, 3 * 6 + 2 * 12);
  EXPECT_EQ(fit, 4);
  ReleaseDC(w, dc);
  EXPECT_EQ(rm->ReleaseFont(key), S_OK);
  EXPECT_EQ(rm->ReleaseFont(key2), S_OK);
  EXPECT_EQ(rm->ReleaseFont(key), S_FALSE) << "the font is gone after its last release";
}

}  // namespace
}  // namespace qx::ui::test

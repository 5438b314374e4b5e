// The headless window manager: the user32/shell32/imm32 subset the layer calls, over windows that
// exist only in memory. Every UI component has a window here; a few system windows (the taskbar)
// exist too. It keeps rectangles, visibility, z-order (topmost first), the foreground, active and
// focus windows, the screen's monitors and work areas, the cursor and key states, window hooks,
// the notification-area icons and the flashing state. Everything runs on the GUI thread; the
// queries may be called from any thread.
#pragma once
#include <functional>
#include <optional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/ui/uidefs.h"

typedef void* HMONITOR;
typedef void* HGDIOBJ;

// ---- windows ----------------------------------------------------------------------------------
BOOL IsWindow(HWND hwnd);
// The window and all its ancestors are visible.
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
BOOL IsChild(HWND parent, HWND hwnd);
BOOL IsWindowEnabled(HWND hwnd);
BOOL EnableWindow(HWND hwnd, BOOL enable);
HWND GetParent(HWND hwnd);
#define GA_PARENT 1
#define GA_ROOT 2
#define GA_ROOTOWNER 3
HWND GetAncestor(HWND hwnd, UINT flags);
// The previous visibility. SW_SHOW, SW_SHOWNORMAL, SW_RESTORE and SW_SHOWMAXIMIZED activate a
// top-level window; SW_SHOWNA, SW_SHOWNOACTIVATE and SW_SHOWMINNOACTIVE do not.
BOOL ShowWindow(HWND hwnd, int command);
BOOL DestroyWindow(HWND hwnd);
// Child windows: coordinates relative to the parent; top-level windows: screen coordinates.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint);
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// Screen coordinates.
BOOL GetWindowRect(HWND hwnd, RECT* rect);
BOOL GetClientRect(HWND hwnd, RECT* rect);
BOOL ClientToScreen(HWND hwnd, POINT* point);
LONG GetWindowLongW(HWND hwnd, int index);
// GWL_STYLE or GWL_EXSTYLE: the previous value (0 for another index or no window).
LONG SetWindowLongW(HWND hwnd, int index, LONG value);
#ifndef WS_EX_LAYERED
#define WS_EX_LAYERED 0x00080000L
#endif
#define LWA_COLORKEY 0x00000001
#define LWA_ALPHA 0x00000002
// The opacity of a layered window (FALSE for a window without WS_EX_LAYERED); the colour key is
// not used.
BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD colorKey, BYTE alpha, DWORD flags);
// A child window's control id (unique among its siblings, never 0); 0 for a top-level window.
int GetDlgCtrlID(HWND hwnd);
// The child of parent with that control id, or null.
HWND GetDlgItem(HWND parent, int id);
// Sends WM_SETTEXT (a component takes the text as its caption). FALSE for no window.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text);
// By window class ("Shell_TrayWnd" is the taskbar) and/or caption; either may be null.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName);

// ---- activation and focus ---------------------------------------------------------------------
HWND GetForegroundWindow();
// Brings the window's top-level window to the front, makes it active and sends WM_ACTIVATE.
BOOL SetForegroundWindow(HWND hwnd);
HWND GetActiveWindow();
HWND SetActiveWindow(HWND hwnd);
HWND GetFocus();
// Sends WM_KILLFOCUS to the old and WM_SETFOCUS to the new focus window (through the
// WH_CALLWNDPROC hooks first) and activates the new window's top-level window. Gives the old one.
HWND SetFocus(HWND hwnd);
BOOL BringWindowToTop(HWND hwnd);
void SwitchToThisWindow(HWND hwnd, BOOL altTab);
BOOL AttachThreadInput(DWORD attach, DWORD attachTo, BOOL on);
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId);

// ---- input ------------------------------------------------------------------------------------
BOOL GetCursorPos(POINT* point);
BOOL SetCursorPos(int x, int y);
// The deepest visible window under the point.
HWND WindowFromPoint(POINT point);
// High bit: the key is down; low bit: toggled (Caps Lock on).
SHORT GetKeyState(int key);

// ---- screen -----------------------------------------------------------------------------------
#define SPI_GETWORKAREA 0x0030
#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
#define SM_XVIRTUALSCREEN 76
#define SM_YVIRTUALSCREEN 77
#define SM_CXVIRTUALSCREEN 78
#define SM_CYVIRTUALSCREEN 79
#define SM_CMONITORS 80
// SPI_GETWORKAREA: the primary monitor's work area into the RECT at param.
BOOL SystemParametersInfoW(UINT action, UINT uiParam, void* param, UINT winIni);

// ---- input method -----------------------------------------------------------------------------
typedef void* HIMC;
// The window's input context becomes context (null: detached); the previous one is returned
// (windows start with none here).
HIMC ImmAssociateContext(HWND hwnd, HIMC context);
int GetSystemMetrics(int index);

#define MONITOR_DEFAULTTONULL 0
#define MONITOR_DEFAULTTOPRIMARY 1
#define MONITOR_DEFAULTTONEAREST 2
#define MONITORINFOF_PRIMARY 1
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
HMONITOR MonitorFromPoint(POINT point, DWORD flags);
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags);
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info);

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b);
BOOL UnionRect(RECT* out, const RECT* a, const RECT* b);
BOOL PtInRect(const RECT* rect, POINT point);
BOOL IsRectEmpty(const RECT* rect);
BOOL SetRect(RECT* rect, int left, int top, int right, int bottom);
BOOL OffsetRect(RECT* rect, int dx, int dy);

// ---- hooks ------------------------------------------------------------------------------------
#define WH_CALLWNDPROC 4
#define HC_ACTION 0
typedef LRESULT(CALLBACK* HOOKPROC)(int code, WPARAM wParam, LPARAM lParam);
// What a WH_CALLWNDPROC hook's lParam points to.
struct CWPSTRUCT {
  LPARAM lParam;
  WPARAM wParam;
  UINT message;
  HWND hwnd;
};
// WH_CALLWNDPROC only: the hook sees every message the window manager sends to a window
// (focus changes, SendMessage through it), newest hook first. Other kinds give null.
HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE module, DWORD threadId);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam);
BOOL UnhookWindowsHookEx(HHOOK hook);

// ---- misc -------------------------------------------------------------------------------------
// Through the UI core's message-box service (scripted answers, else the default button).
int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);

// ---- notification area and flashing -----------------------------------------------------------
#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004
struct NOTIFYICONDATAW {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  WCHAR szTip[128];
};
// The one record form the notification area takes: cbSize must be 936 (the form without
// guidItem and hBalloonIcon).
#define NOTIFYICONDATAW_V3_SIZE 936
// Fails (FALSE) for another cbSize (ERROR_INVALID_PARAMETER), NIM_ADD of an icon that exists,
// NIM_MODIFY/NIM_DELETE of one that does not, and while a test has made the notification area fail.
BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data);

#define FLASHW_STOP 0
#define FLASHW_CAPTION 0x00000001
#define FLASHW_TRAY 0x00000002
#define FLASHW_ALL 0x00000003
#define FLASHW_TIMER 0x00000004
#define FLASHW_TIMERNOFG 0x0000000C
struct FLASHWINFO {
  UINT cbSize;
  HWND hwnd;
  DWORD dwFlags;
  UINT uCount;
  DWORD dwTimeout;
};
// The previous flashing state.
BOOL FlashWindowEx(FLASHWINFO* info);

// Answers only the ids the module declares (qx::ui::wm::DeclareIconResources, the module's
// resource script); others, names and a null module fail with ERROR_RESOURCE_NAME_NOT_FOUND. Each
// load gives a handle of its own, live until DestroyIcon (FALSE for a handle that is not live).
HICON LoadIconW(HINSTANCE module, LPCWSTR name);
BOOL DestroyIcon(HICON icon);

// A message id unique to the name (ignoring case) for the run, from 0xC000; 0 for no name.
UINT RegisterWindowMessageW(LPCWSTR name);
// 500 ms until changed.
UINT GetDoubleClickTime();
BOOL SetDoubleClickTime(UINT ms);
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))

// ---- text measurement (GDI) -------------------------------------------------------------------
// A device context of a window measures with the font selected into it: a character is half the
// font's height wide, a wide (CJK or full-width) character the full height; without a font 12 is
// the height.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
using COLORREF = DWORD;
#define CLR_INVALID 0xFFFFFFFF
// The previous colour; CLR_INVALID for no device context.
COLORREF SetTextColor(HDC dc, COLORREF color);
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int length, int maxExtent, int* fit, int* dx, SIZE* size);

namespace qx::ui::wm {

// The opacity of a window whose WS_EX_LAYERED is set; nullopt otherwise.
std::optional<BYTE> LayeredAlpha(HWND hwnd);

struct Monitor {
  RECT monitor;
  RECT work;
  bool primary = false;
};
// The screen: monitors, the first primary one (or the first) being the primary. Default: one
// 1920 x 1080 monitor with a 40-pixel taskbar at the bottom.
void SetMonitors(const std::vector<Monitor>& monitors);
std::vector<Monitor> GetMonitors();
// Screen edge of the primary taskbar: 0 left, 1 top, 2 right, 3 bottom (ABE_*); 4 when none.
int TaskbarEdge(const RECT& monitor, const RECT& work);

void SetKeyState(int key, bool down, bool toggled);

struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT callbackMessage;
  HICON icon;
  std::wstring tip;
  HICON lastPicture = nullptr;  // the last icon set that was not none
};
std::vector<TrayIcon> TrayIcons();
// Tests: the next n calls of Shell_NotifyIconW fail.
void FailNotifyIcon(int n);
// The taskbar starts anew: every notification-area icon is gone, and every top-level window is
// posted the registered "TASKBARCREATED" message.
void RestartTaskbar();

// The icon resources a module's resource script holds (a later declaration adds to them).
void DeclareIconResources(HINSTANCE module, std::initializer_list<int> ids);
// The resource id a live icon was loaded from; 0 for none.
int IconResourceId(HICON icon);
// Icons loaded and not destroyed.
size_t LiveIconCount();

struct FlashState {
  DWORD flags = 0;
  UINT count = 0;
  DWORD timeout = 0;
};
FlashState GetFlashState(HWND hwnd);

// Top-level windows, front first.
std::vector<HWND> ZOrder();
bool IsTopMost(HWND hwnd);

// Window procedure hookup for the UI framework: a new window (registered with the GUI loop) whose
// messages go to proc. Child windows take coordinates relative to their parent.
HWND CreateWindowRecord(HWND parent, HWND owner, const wchar_t* className, const RECT& rect, bool visible,
                        std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> proc);
// Forgets the window (after its WM_DESTROY): timers killed, focus and activation moved away.
void DeleteWindowRecord(HWND hwnd);
// Sends a message to the window through the WH_CALLWNDPROC hooks, as the window manager does.
LRESULT SendThroughHooks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Tests: every window, focus, hook, icon and key state gone; the default screen again.
void ResetForTesting();

}  // namespace qx::ui::wm

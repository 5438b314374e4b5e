// The headless window manager.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <cwctype>
#include <mutex>

#include "platform/base/handles.h"
#include "platform/base/threadsafety.h"
#include "platform/ui/internal.h"
#include "platform/ui/testing.h"
#include "platform/ui/winuser.h"

namespace qx::ui::wm {

namespace {

// One window's whole state. `State::windows` owns these records by handle, and links between
// windows are stored as handles rather than pointers, so each step along a parent, owner or child
// chain goes through `Find` and ends when the record is gone.
struct WindowRec {
  HWND hwnd = nullptr;
  HWND parent = nullptr;
  // Set only for windows without a parent; `CreateWindowRecord` drops it for child windows.
  // `DeleteWindowRecord` nulls it in the remaining records when the owner goes.
  HWND owner = nullptr;
  std::wstring cls;
  RECT rect{};  // relative to the parent for child windows
  bool visible = false;
  bool enabled = true;
  bool minimized = false;
  // Mirrors the `WS_EX_TOPMOST` bit in `exstyle`. `ToFront` and `ToBack` read this flag, so code
  // that changes the bit has to change both.
  bool topmost = false;
  LONG style = 0;
  LONG exstyle = 0;
  BYTE alpha = 255;  // SetLayeredWindowAttributes' opacity, shown while WS_EX_LAYERED is set
  FlashState flash;
  std::vector<HWND> children;  // creation order: the last one lies on top
  WORD ctrlId = 0;             // a child's control id, unique among its siblings
  WORD nextCtrlId = 1;
};

struct Hook {
  HHOOK handle;
  HOOKPROC proc;
};

// The single shared state behind the API functions. The mutex is recursive because functions call
// each other with it held, as `FindWindowW` does with `CreateWindowRecord`. Functions that
// activate, focus, show or move a window decide under the lock, leave it, and then send their
// messages, so that window procedures and hooks run without it.
struct State {
  qx::RecursiveMutex mu;
  std::map<HWND, WindowRec> windows QX_GUARDED_BY(mu);
  std::vector<HWND> zorder QX_GUARDED_BY(mu);  // top-level windows, front first
  HWND focus QX_GUARDED_BY(mu) = nullptr;
  HWND active QX_GUARDED_BY(mu) = nullptr;
  HWND foreground QX_GUARDED_BY(mu) = nullptr;
  // Null until `FindWindowW` is first asked for the taskbar class. Activation searches skip this
  // window.
  HWND taskbar QX_GUARDED_BY(mu) = nullptr;
  POINT cursor QX_GUARDED_BY(mu){0, 0};
  // Virtual key code to a pair of "held down" and "toggled on".
  std::map<int, std::pair<bool, bool>> keys QX_GUARDED_BY(mu);
  // Empty means "not set": `Monitors` then fills in the default screen.
  std::vector<Monitor> monitors QX_GUARDED_BY(mu);
  std::vector<Hook> hooks QX_GUARDED_BY(mu);  // newest first
  // Starts at 1 so that no hook gets a null handle, which would read as failure.
  uintptr_t nextHook QX_GUARDED_BY(mu) = 1;
  std::map<std::pair<HWND, UINT>, TrayIcon> tray QX_GUARDED_BY(mu);
  int trayFailures QX_GUARDED_BY(mu) = 0;
  std::map<HINSTANCE, std::set<int>> iconResources QX_GUARDED_BY(mu);
  std::map<HICON, int> liveIcons QX_GUARDED_BY(mu);  // handle -> resource id
  uintptr_t nextIcon QX_GUARDED_BY(mu) = 1;
  std::map<std::wstring, UINT> registeredMessages QX_GUARDED_BY(mu);  // lower-case name
  UINT doubleClickTime QX_GUARDED_BY(mu) = 500;
};

// Allocated once and never freed, so the state outlives static destructors that may still call
// into the API.
State& S() {
  static State* s = new State();
  return *s;
}

// One primary 1920x1080 screen with 40 pixels at the bottom kept out of the work area, which
// `TaskbarEdge` reads as a taskbar at the bottom.
std::vector<Monitor> DefaultMonitors() {
  Monitor m;
  m.monitor = RECT{0, 0, 1920, 1080};
  m.work = RECT{0, 0, 1920, 1040};
  m.primary = true;
  return {m};
}

// Never returns an empty list, which lets callers index element 0 without a check. The reference
// points into the state and is good only while the lock is held and the list is not replaced.
const std::vector<Monitor>& Monitors(State& s) QX_REQUIRES(s.mu) {
  if (s.monitors.empty()) s.monitors = DefaultMonitors();
  return s.monitors;
}

// Falls back to the first monitor when none is marked primary, so the result is a valid index in
// either case.
size_t PrimaryIndex(State& s) QX_REQUIRES(s.mu) {
  const auto& ms = Monitors(s);
  for (size_t i = 0; i < ms.size(); ++i)
    if (ms[i].primary) return i;
  return 0;
}

// Null for an unknown handle, a null one included. The pointer refers to a map node: adding or
// erasing other windows leaves it valid, erasing this one does not.
WindowRec* Find(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  auto it = s.windows.find(hwnd);
  return it == s.windows.end() ? nullptr : &it->second;
}

// Follows parents only, not owners, so an owned top-level window is its own root. Null means the
// handle itself is unknown.
HWND RootOf(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  WindowRec* w = Find(s, hwnd);
  while (w && w->parent) {
    WindowRec* p = Find(s, w->parent);
    if (!p) break;
    w = p;
  }
  return w ? w->hwnd : nullptr;
}

// Strict: a window does not count as its own descendant, so callers that want to include it
// compare the handles themselves.
bool IsDescendant(State& s, HWND ancestor, HWND hwnd) QX_REQUIRES(s.mu) {
  WindowRec* w = Find(s, hwnd);
  while (w && w->parent) {
    if (w->parent == ancestor) return true;
    w = Find(s, w->parent);
  }
  return false;
}

// Adds up the parent-relative offsets along the chain. A child at (10, 20) in a top-level window
// at (100, 200) comes out at (110, 220).
POINT ScreenOrigin(State& s, const WindowRec& w) QX_REQUIRES(s.mu) {
  POINT p{w.rect.left, w.rect.top};
  WindowRec* parent = Find(s, w.parent);
  while (parent) {
    p.x += parent->rect.left;
    p.y += parent->rect.top;
    parent = Find(s, parent->parent);
  }
  return p;
}

RECT ScreenRect(State& s, const WindowRec& w) QX_REQUIRES(s.mu) {
  POINT o = ScreenOrigin(s, w);
  return RECT{o.x, o.y, o.x + (w.rect.right - w.rect.left), o.y + (w.rect.bottom - w.rect.top)};
}

void RemoveFromZ(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  s.zorder.erase(std::remove(s.zorder.begin(), s.zorder.end(), hwnd), s.zorder.end());
}

// Front of its band: topmost windows stay in front of the others.
void ToFront(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  // Child windows are not in `zorder`; their stacking is the order of the parent's `children`, so
  // they are left alone here.
  WindowRec* w = Find(s, hwnd);
  if (!w || w->parent) return;
  // Removal comes first, both to keep the handle in the list once and because erasing would
  // invalidate an insert position found earlier.
  RemoveFromZ(s, hwnd);
  auto pos = s.zorder.begin();
  // A normal window goes behind the last topmost one. With topmost T1 and T2, the list T1, T2, A,
  // B becomes T1, T2, B, A when B is raised.
  if (!w->topmost) {
    while (pos != s.zorder.end()) {
      WindowRec* o = Find(s, *pos);
      if (!o || !o->topmost) break;
      ++pos;
    }
  }
  s.zorder.insert(pos, hwnd);
}

void ToBack(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  WindowRec* w = Find(s, hwnd);
  if (!w || w->parent) return;
  RemoveFromZ(s, hwnd);
  // A topmost window sinks only to the end of the topmost band, still ahead of the normal windows;
  // a normal one goes to the very end.
  if (w->topmost) {
    auto pos = s.zorder.begin();
    while (pos != s.zorder.end()) {
      WindowRec* o = Find(s, *pos);
      if (!o || !o->topmost) break;
      ++pos;
    }
    s.zorder.insert(pos, hwnd);
  } else {
    s.zorder.push_back(hwnd);
  }
}

// The window and its whole parent chain must be visible. Being minimized does not count as hidden.
bool EffectiveVisible(State& s, HWND hwnd) QX_REQUIRES(s.mu) {
  WindowRec* w = Find(s, hwnd);
  if (!w) return false;
  while (w) {
    if (!w->visible) return false;
    w = Find(s, w->parent);
  }
  return true;
}

LRESULT Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) { return SendThroughHooks(hwnd, msg, wp, lp); }

// Stores the new focus before sending anything, so a handler that calls `GetFocus` during
// `WM_KILLFOCUS` already sees the target. Setting the focus to where it already is sends nothing.
void ChangeFocus(HWND target) {
  State& s = S();
  HWND old;
  {
    qx::RecursiveLock lock(s.mu);
    old = s.focus;
    if (old == target) return;
    s.focus = target;
  }
  // Each side is checked right before its message, since the handler of the first message may have
  // destroyed the other window.
  if (old && IsWindow(old)) Send(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(target), 0);
  if (target && IsWindow(target)) Send(target, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
}

// Raises a top-level window and makes it both active and foreground; the two are set together
// here. An already active window is still raised but gets no `WM_ACTIVATE`. Callers pass a root,
// usually from `RootOf`.
void Activate(HWND root, bool focusIt) {
  State& s = S();
  HWND old;
  bool focusInside;
  {
    qx::RecursiveLock lock(s.mu);
    if (!Find(s, root)) return;
    ToFront(s, root);
    old = s.active;
    s.active = root;
    s.foreground = root;
    // Focus that already sits on the root or inside it stays there, so activating a window does
    // not take the focus away from its own edit field.
    focusInside = s.focus && (s.focus == root || IsDescendant(s, root, s.focus));
  }
  if (old != root) {
    // The old window hears first (`wParam` 0), then the new one (`wParam` 1), each told the
    // other's handle in `lParam`.
    if (old && IsWindow(old)) Send(old, WM_ACTIVATE, 0, reinterpret_cast<LPARAM>(root));
    Send(root, WM_ACTIVATE, 1, reinterpret_cast<LPARAM>(old));
  }
  if (focusIt && !focusInside) ChangeFocus(root);
}

// After the active window went away or was hidden: the next visible top-level window.
void ActivateNext(HWND leaving) {
  State& s = S();
  HWND next = nullptr;
  {
    qx::RecursiveLock lock(s.mu);
    // Hiding a window that was neither active nor foreground must not move the activation.
    if (s.active != leaving && s.foreground != leaving) return;
    // Cleared before `Activate` runs, so it finds no old window and the leaving one is sent no
    // deactivation message. If no candidate is found, both stay null.
    s.active = nullptr;
    s.foreground = nullptr;
    for (HWND h : s.zorder) {
      if (h != leaving && h != s.taskbar && EffectiveVisible(s, h)) {
        next = h;
        break;
      }
    }
  }
  // `false` leaves the focus alone: the next window becomes active without being given the
  // keyboard focus.
  if (next) Activate(next, false);
}

// An empty function means "no override"; `CharWidth` then uses the fixed widths.
std::function<LONG(wchar_t, LONG)>& CharWidthOverride() {
  static auto* f = new std::function<LONG(wchar_t, LONG)>;
  return *f;
}

bool IsWide(wchar_t c);

// Fixed widths: a wide (CJK) character is as wide as the font is high, any other half of that.
LONG CharWidth(wchar_t c, LONG height) {
  if (const auto& f = CharWidthOverride()) return f(c, height);
  return IsWide(c) ? height : height / 2;
}

bool IsWide(wchar_t c) {
  unsigned u = static_cast<unsigned>(c);
  // Ranges of wide Unicode blocks, among them Hangul syllables (AC00 to D7A3) and the fullwidth
  // forms. The range from FF00 stops at FF60 because the halfwidth katakana start right after it.
  return (u >= 0x1100 && u <= 0x115F) || (u >= 0x2E80 && u <= 0xA4CF) || (u >= 0xAC00 && u <= 0xD7A3) ||
         (u >= 0xF900 && u <= 0xFAFF) || (u >= 0xFE30 && u <= 0xFE4F) || (u >= 0xFF00 && u <= 0xFF60) ||
         (u >= 0xFFE0 && u <= 0xFFE6);
}

// What an `HDC` points to here. `GetDC` allocates it and `ReleaseDC` frees it, so the two calls
// have to be paired.
struct DeviceContext {
  // Functions that take an `HDC` compare this value before they use the other fields, and fail on
  // a mismatch.
  uint32_t magic = 0x44434458;  // "XDCD"
  HWND hwnd = nullptr;
  HGDIOBJ font = nullptr;
  COLORREF textColor = 0;
};

}  // namespace

// An empty list brings the default screen back on the next query. Monitor handles are positions in
// this list, so a handle obtained earlier afterwards means whatever now sits at that position.
void SetMonitors(const std::vector<Monitor>& monitors) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  s.monitors = monitors;
}

std::vector<Monitor> GetMonitors() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return Monitors(s);
}

// Returns 0 for left, 1 for top, 2 for right, 3 for bottom and 4 when the work area leaves no
// strip free. `FindWindowW` switches on the same numbers. If several sides are reserved, the first
// test that matches wins, bottom before the others.
int TaskbarEdge(const RECT& monitor, const RECT& work) {
  if (work.bottom < monitor.bottom) return 3;
  if (work.top > monitor.top) return 1;
  if (work.left > monitor.left) return 0;
  if (work.right < monitor.right) return 2;
  return 4;
}

// Only the low byte of the key code counts; `GetKeyState` masks the same way, so both meet at the
// same entry.
void SetKeyState(int key, bool down, bool toggled) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  s.keys[key & 0xFF] = {down, toggled};
}

std::vector<TrayIcon> TrayIcons() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  std::vector<TrayIcon> out;
  for (auto& [k, v] : s.tray) out.push_back(v);
  return out;
}

// The next `n` calls of `Shell_NotifyIconW` with a valid structure size return FALSE and change
// nothing; zero or less turns this off.
void FailNotifyIcon(int n) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  s.trayFailures = n;
}

// Empty both for an unknown window and for one without `WS_EX_LAYERED`, even if an opacity was
// stored while the style was set.
std::optional<BYTE> LayeredAlpha(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w || !(w->exstyle & WS_EX_LAYERED)) return std::nullopt;
  return w->alpha;
}

// Acts like a restarted shell: the icons are forgotten and each top-level window is told, so that
// it can add its icon again. Message names are matched without regard to case, so a window that
// registered "TaskbarCreated" has the same id.
void RestartTaskbar() {
  const UINT created = RegisterWindowMessageW(L"TASKBARCREATED");
  std::vector<HWND> windows;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    s.tray.clear();
    windows = s.zorder;
  }
  for (HWND h : windows) PostMessageW(h, created, 0, 0);
}

// Adds to the ids already declared for the module. `LoadIconW` succeeds only for ids listed here.
void DeclareIconResources(HINSTANCE module, std::initializer_list<int> ids) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  s.iconResources[module].insert(ids.begin(), ids.end());
}

// Gives 0 for a handle that was never loaded or is already destroyed; 0 cannot be a real id
// because `LoadIconW` refuses it.
int IconResourceId(HICON icon) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  auto it = s.liveIcons.find(icon);
  return it == s.liveIcons.end() ? 0 : it->second;
}

size_t LiveIconCount() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.liveIcons.size();
}

FlashState GetFlashState(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  return w ? w->flash : FlashState{};
}

std::vector<HWND> ZOrder() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.zorder;
}

bool IsTopMost(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  return w && w->topmost;
}

// Registers the handle first and then stores the record. The new window goes to the front of its
// band, or last among its parent's children, but is not activated and is sent no message from
// here. A missing `proc` is replaced by one that answers 0.
HWND CreateWindowRecord(HWND parent, HWND owner, const wchar_t* className, const RECT& rect, bool visible,
                        std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)> proc) {
  HWND hwnd = qx::gui::RegisterWindow(proc ? std::move(proc) : [](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  if (!hwnd) return nullptr;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec w;
  w.hwnd = hwnd;
  // An unknown parent is treated as none, so the window becomes top-level and may then keep its
  // owner.
  w.parent = Find(s, parent) ? parent : nullptr;
  w.owner = w.parent ? nullptr : owner;
  w.cls = className ? className : L"";
  w.rect = rect;
  w.visible = visible;
  w.style = (w.parent ? WS_CHILD : 0) | (visible ? WS_VISIBLE : 0);
  s.windows[hwnd] = w;
  if (w.parent) {
    WindowRec* p = Find(s, w.parent);
    w.ctrlId = p->nextCtrlId++;
    // The counter is a 16-bit `WORD`: after handing out 65535 it wraps to 0 and is moved on to 1,
    // because 0 stands for "no id" in `GetDlgItem`.
    if (p->nextCtrlId == 0) p->nextCtrlId = 1;
    s.windows[hwnd].ctrlId = w.ctrlId;
    p->children.push_back(hwnd);
  } else {
    ToFront(s, hwnd);
  }
  return hwnd;
}

// Removes the record, its children and whatever refers to it, and sends no `WM_DESTROY`;
// `DestroyWindow` does that beforehand. A second call for the same handle returns at once.
void DeleteWindowRecord(HWND hwnd) {
  State& s = S();
  bool wasActive = false;
  {
    qx::RecursiveLock lock(s.mu);
    WindowRec* w = Find(s, hwnd);
    if (!w) return;
    // Children first (their records only: the framework has sent their WM_DESTROY already).
    std::vector<HWND> kids = w->children;
    // Walks a copy, since each call erases the child from this window's own `children` list.
    for (HWND k : kids) DeleteWindowRecord(k);
    w = Find(s, hwnd);
    if (s.focus == hwnd) s.focus = nullptr;
    if (WindowRec* p = Find(s, w->parent)) p->children.erase(std::remove(p->children.begin(), p->children.end(), hwnd), p->children.end());
    // Tray icons are keyed by window first, so those of a destroyed window go with it.
    for (auto it = s.tray.begin(); it != s.tray.end();) it = it->first.first == hwnd ? s.tray.erase(it) : std::next(it);
    for (auto& [h, o] : s.windows)
      if (o.owner == hwnd) o.owner = nullptr;
    // Has to be read before the fields are cleared; the block after the lock depends on it.
    wasActive = s.active == hwnd || s.foreground == hwnd;
    RemoveFromZ(s, hwnd);
    s.windows.erase(hwnd);
    if (wasActive) {
      s.active = nullptr;
      s.foreground = nullptr;
    }
  }
  qx::gui::UnregisterWindow(hwnd);
  if (wasActive) {
    // Same search as in `ActivateNext`, which cannot be used here: it returns early unless the
    // leaving window is still recorded as active or foreground.
    HWND next = nullptr;
    {
      qx::RecursiveLock lock(s.mu);
      for (HWND h : s.zorder)
        if (h != s.taskbar && EffectiveVisible(s, h)) {
          next = h;
          break;
        }
    }
    if (next) Activate(next, false);
  }
}

// Only the newest hook is called from here; it reaches the older ones by calling `CallNextHookEx`
// itself. The hook runs before the window procedure, and its result does not replace the one
// returned.
LRESULT SendThroughHooks(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  HOOKPROC first = nullptr;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    if (!s.hooks.empty()) first = s.hooks.front().proc;
  }
  if (first) {
    // Lives on the stack, so a hook may read it only during the call.
    CWPSTRUCT cwp{lParam, wParam, msg, hwnd};
    first(HC_ACTION, 0, reinterpret_cast<LPARAM>(&cwp));
  }
  return SendMessageW(hwnd, msg, wParam, lParam);
}

// Drops windows without sending them messages. Registered message names, declared icon resources
// and the handle counters survive, so message ids that callers have kept stay valid and new icon
// and hook handles differ from earlier ones.
void ResetForTesting() {
  State& s = S();
  std::vector<HWND> all;
  {
    qx::RecursiveLock lock(s.mu);
    // Collected before the map is cleared, because unregistering happens after the lock is
    // released.
    for (auto& [h, w] : s.windows) all.push_back(h);
    s.windows.clear();
    s.zorder.clear();
    s.focus = s.active = s.foreground = s.taskbar = nullptr;
    s.cursor = POINT{0, 0};
    s.keys.clear();
    s.monitors.clear();
    s.hooks.clear();
    s.tray.clear();
    s.trayFailures = 0;
    s.liveIcons.clear();
    s.doubleClickTime = 500;
  }
  for (HWND h : all) qx::gui::UnregisterWindow(h);
}

}  // namespace qx::ui::wm

using namespace qx::ui::wm;

BOOL IsWindow(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return Find(s, hwnd) != nullptr;
}

BOOL IsWindowVisible(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return EffectiveVisible(s, hwnd);
}

BOOL IsIconic(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  return w && w->minimized;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return parent && IsDescendant(s, parent, hwnd);
}

// Looks at the window's own flag only; a disabled parent does not make its children report
// disabled.
BOOL IsWindowEnabled(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  return w && w->enabled;
}

// Returns whether the window was disabled before, not whether the call succeeded; an unknown
// handle also gives FALSE.
BOOL EnableWindow(HWND hwnd, BOOL enable) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return FALSE;
  BOOL wasDisabled = !w->enabled;
  w->enabled = enable != 0;
  return wasDisabled;
}

// For a top-level window this is the owner, unlike `GetAncestor` with `GA_PARENT`, which then
// gives null.
HWND GetParent(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return nullptr;
  if (flags == GA_PARENT) return w->parent;
  HWND root = RootOf(s, hwnd);
  // Climbs to the root by parents, then from owner to owner, stopping at the last one that still
  // has a record.
  if (flags == GA_ROOTOWNER) {
    WindowRec* r = Find(s, root);
    while (r && r->owner && Find(s, r->owner)) r = Find(s, r->owner);
    return r ? r->hwnd : root;
  }
  return root;
}

// Returns whether the window was shown before the call, so FALSE is also the normal answer when a
// hidden window is shown. It changes the record and the stacking under the lock, then sends
// `WM_SHOWWINDOW`, then moves the activation.
BOOL ShowWindow(HWND hwnd, int command) {
  State& s = S();
  bool was, now, activate = false, top = false;
  {
    qx::RecursiveLock lock(s.mu);
    WindowRec* w = Find(s, hwnd);
    if (!w) return FALSE;
    was = w->visible;
    if (command == SW_HIDE) {
      w->visible = false;
    } else {
      // Every command other than `SW_HIDE` makes the window visible, minimizing included; the ones
      // not named below leave the minimized flag as it was.
      w->visible = true;
      if (command == SW_SHOWMINIMIZED || command == SW_MINIMIZE || command == SW_SHOWMINNOACTIVE) {
        w->minimized = true;
      } else if (command == SW_SHOWMAXIMIZED || command == SW_SHOWNORMAL || command == SW_RESTORE) {
        w->minimized = false;
      }
      top = !w->parent;
      activate = top && (command == SW_SHOWNORMAL || command == SW_SHOW || command == SW_RESTORE ||
                         command == SW_SHOWMAXIMIZED);
      // `Activate` raises the window in the other case. One shown without activation comes to the
      // front only if it was hidden; if already visible it keeps its place.
      if (top && !activate && !was) ToFront(s, hwnd);
    }
    w->style = w->visible ? (w->style | WS_VISIBLE) : (w->style & ~WS_VISIBLE);
    now = w->visible;
    // A hidden window cannot keep the focus, nor can a child inside it. The focus is simply
    // cleared here, with no `WM_KILLFOCUS`.
    if (!now && s.focus && (s.focus == hwnd || IsDescendant(s, hwnd, s.focus))) s.focus = nullptr;
  }
  if (was != now) SendMessageW(hwnd, WM_SHOWWINDOW, now ? 1 : 0, 0);
  if (activate) Activate(hwnd, true);
  // Does nothing unless this window was the active or foreground one.
  if (!now) ActivateNext(hwnd);
  return was ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  // Component windows are torn down by the framework; the steps below serve plain records only.
  if (qx::ui::detail::DestroyComponentWindow(hwnd)) return TRUE;
  // Sent while the record still exists, so the handler can still query the window and its
  // children.
  SendMessageW(hwnd, WM_DESTROY, 0, 0);
  DeleteWindowRecord(hwnd);
  return TRUE;
}

// Applies position, size and stacking in one step under the lock, then sends `WM_MOVE` and
// `WM_SIZE` for what changed and leaves showing or hiding to `ShowWindow`. For a child, `x` and
// `y` are relative to the parent.
BOOL SetWindowPos(HWND hwnd, HWND insertAfter, int x, int y, int cx, int cy, UINT flags) {
  State& s = S();
  bool moved = false, sized = false, show = false, hide = false, activate = false;
  RECT nr{};
  {
    qx::RecursiveLock lock(s.mu);
    WindowRec* w = Find(s, hwnd);
    if (!w) return FALSE;
    RECT r = w->rect;
    LONG width = r.right - r.left, height = r.bottom - r.top;
    if (!(flags & SWP_NOMOVE)) {
      moved = x != r.left || y != r.top;
      r.left = x;
      r.top = y;
    }
    if (!(flags & SWP_NOSIZE)) {
      sized = cx != width || cy != height;
      width = cx < 0 ? 0 : cx;
      height = cy < 0 ? 0 : cy;
    }
    // Rebuilt from position and size, so a move alone keeps the size and a resize alone keeps the
    // top left corner.
    r.right = r.left + width;
    r.bottom = r.top + height;
    w->rect = r;
    nr = r;
    if (!(flags & SWP_NOZORDER) && !w->parent) {
      if (insertAfter == HWND_TOPMOST) {
        w->topmost = true;
        w->exstyle |= WS_EX_TOPMOST;
        ToFront(s, hwnd);
      } else if (insertAfter == HWND_NOTOPMOST) {
        w->topmost = false;
        w->exstyle &= ~WS_EX_TOPMOST;
        ToFront(s, hwnd);
      } else if (insertAfter == HWND_TOP) {
        ToFront(s, hwnd);
      } else if (insertAfter == HWND_BOTTOM) {
        ToBack(s, hwnd);
      } else if (Find(s, insertAfter)) {
        RemoveFromZ(s, hwnd);
        // Searched after the removal, which may have shifted the positions. The window lands
        // directly behind `insertAfter`, or at the end if that handle is not in the list, as with
        // a child window.
        auto pos = std::find(s.zorder.begin(), s.zorder.end(), insertAfter);
        s.zorder.insert(pos == s.zorder.end() ? pos : pos + 1, hwnd);
      }
    }
    show = (flags & SWP_SHOWWINDOW) && !w->visible;
    hide = (flags & SWP_HIDEWINDOW) && w->visible;
    // Matters only when the window is being shown: it chooses between `SW_SHOW`, which activates,
    // and `SW_SHOWNA`, which does not. Moving an already visible window never activates it.
    activate = !(flags & SWP_NOACTIVATE) && !w->parent && !(flags & SWP_NOZORDER) && insertAfter != HWND_BOTTOM &&
               (flags & SWP_SHOWWINDOW);
  }
  // `MAKELONG` packs the low 16 bits of each value: (100, 200) becomes 200 * 65536 + 100 =
  // 13107300.
  if (moved) SendMessageW(hwnd, WM_MOVE, 0, MAKELONG(nr.left, nr.top));
  if (sized) SendMessageW(hwnd, WM_SIZE, 0, MAKELONG(nr.right - nr.left, nr.bottom - nr.top));
  if (show) ShowWindow(hwnd, activate ? SW_SHOW : SW_SHOWNA);
  if (hide) ShowWindow(hwnd, SW_HIDE);
  return TRUE;
}

BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  return SetWindowPos(hwnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return FALSE;
  *rect = ScreenRect(s, *w);
  return TRUE;
}

// No frame or caption is modelled, so the client area is the full window size, and
// `ClientToScreen` can start from the window's own corner.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  if (!rect) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return FALSE;
  *rect = RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  if (!point) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return FALSE;
  POINT o = ScreenOrigin(s, *w);
  point->x += o.x;
  point->y += o.y;
  return TRUE;
}

// 0 for top-level windows as well as unknown handles.
int GetDlgCtrlID(HWND hwnd) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  return w ? w->ctrlId : 0;
}

HWND GetDlgItem(HWND parent, int id) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* p = Find(s, parent);
  // Id 0 is what windows without an id carry, so it must not match. Only direct children are
  // searched.
  if (!p || id == 0) return nullptr;
  for (HWND h : p->children) {
    WindowRec* c = Find(s, h);
    if (c && c->ctrlId == id) return h;
  }
  return nullptr;
}

// Passes the text on as `WM_SETTEXT` through the hooks; nothing is stored in the record. A null
// text is sent as an empty string.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!IsWindow(hwnd)) return FALSE;
  Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L""));
  return TRUE;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return 0;
  if (index == GWL_EXSTYLE) return w->exstyle;
  if (index == GWL_STYLE) return w->style;
  return 0;
}

// Returns the previous value, so 0 may mean an unknown window, an unsupported index or simply a
// value that was 0.
LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w) return 0;
  LONG* slot = index == GWL_EXSTYLE ? &w->exstyle : index == GWL_STYLE ? &w->style : nullptr;
  if (!slot) return 0;
  const LONG old = *slot;
  *slot = value;
  // Keeps the flag in step with the style bit. The stacking list itself is not touched here.
  if (index == GWL_EXSTYLE) w->topmost = (value & WS_EX_TOPMOST) != 0;
  return old;
}

// Needs `WS_EX_LAYERED` to be set first. Without `LWA_ALPHA` the call succeeds and changes
// nothing.
BOOL SetLayeredWindowAttributes(HWND hwnd, DWORD, BYTE alpha, DWORD flags) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, hwnd);
  if (!w || !(w->exstyle & WS_EX_LAYERED)) return FALSE;
  if (flags & LWA_ALPHA) w->alpha = alpha;
  return TRUE;
}

// Searches top-level windows from front to back; a null class or name matches anything, and the
// class is compared with case. Asking for the taskbar class creates that window on first use.
HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  State& s = S();
  if (className && std::wstring(className) == L"Shell_TrayWnd") {
    qx::RecursiveLock lock(s.mu);
    if (!s.taskbar || !Find(s, s.taskbar)) {
      const Monitor& m = Monitors(s)[PrimaryIndex(s)];
      RECT r = m.monitor;
      // Cuts the primary monitor down to the strip outside its work area. On the default screen
      // the edge is 3, so the top moves to 1040 and the taskbar covers (0, 1040) to (1920, 1080).
      // With no strip it gets zero height.
      switch (TaskbarEdge(m.monitor, m.work)) {
        case 0: r.right = m.work.left; break;
        case 1: r.bottom = m.work.top; break;
        case 2: r.left = m.work.right; break;
        case 3: r.top = m.work.bottom; break;
        default: r.bottom = r.top; break;
      }
      s.taskbar = CreateWindowRecord(nullptr, nullptr, L"Shell_TrayWnd", r, true, nullptr);
    }
    // With a window name given, the taskbar goes through the ordinary search below like any other
    // window.
    if (!windowName) return s.taskbar;
  }
  qx::RecursiveLock lock(s.mu);
  for (HWND h : s.zorder) {
    WindowRec* w = Find(s, h);
    if (!w) continue;
    if (className && w->cls != className) continue;
    if (windowName) {
      std::wstring t;  // a window that is no component has no text
      qx::ui::detail::ComponentWindowText(h, &t);
      if (t != windowName) continue;
    }
    return h;
  }
  return nullptr;
}

HWND GetForegroundWindow() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.foreground;
}

// Accepts a child handle and activates the top-level window it belongs to, moving the focus there
// unless it is already inside.
BOOL SetForegroundWindow(HWND hwnd) {
  HWND root;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    root = RootOf(s, hwnd);
  }
  if (!root) return FALSE;
  Activate(root, true);
  return TRUE;
}

HWND GetActiveWindow() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.active;
}

// Null is returned both on failure and when no window was active before.
HWND SetActiveWindow(HWND hwnd) {
  HWND old = GetActiveWindow();
  HWND root;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    root = RootOf(s, hwnd);
  }
  if (!root) return nullptr;
  Activate(root, true);
  return old;
}

HWND GetFocus() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.focus;
}

// Activates the top-level window first and then moves the focus, so the window sees `WM_ACTIVATE`
// before `WM_SETFOCUS`. Null just clears the focus; an unknown handle returns null and changes
// nothing.
HWND SetFocus(HWND hwnd) {
  HWND old = GetFocus();
  if (!hwnd) {
    ChangeFocus(nullptr);
    return old;
  }
  HWND root;
  bool activeAlready;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    root = RootOf(s, hwnd);
    activeAlready = s.active == root;
  }
  if (!root) return nullptr;
  // `false` keeps `Activate` from focusing the root, which would send a needless focus message
  // pair before the real target gets its own.
  if (!activeAlready) Activate(root, false);
  ChangeFocus(hwnd);
  return old;
}

// Changes the stacking only; activation and focus stay where they are.
BOOL BringWindowToTop(HWND hwnd) {
  HWND root;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    root = RootOf(s, hwnd);
    if (!root) return FALSE;
    ToFront(s, root);
  }
  return TRUE;
}

void SwitchToThisWindow(HWND hwnd, BOOL) {
  // Restored first, because `SetForegroundWindow` does not clear the minimized state.
  if (IsIconic(hwnd)) ShowWindow(hwnd, SW_RESTORE);
  SetForegroundWindow(hwnd);
}

BOOL AttachThreadInput(DWORD, DWORD, BOOL) { return TRUE; }

// The process id is written even for an unknown window; only the returned thread id, 0 in that
// case, tells the two apart.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* processId) {
  if (processId) *processId = static_cast<DWORD>(getpid());
  return IsWindow(hwnd) ? qx::gui::GuiThreadId() : 0;
}

BOOL GetCursorPos(POINT* point) {
  if (!point) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  *point = s.cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  s.cursor = POINT{x, y};
  return TRUE;
}

// Takes the front-most visible top-level window under the point, then goes down level by level to
// the deepest visible child there. Disabled windows are hit too.
HWND WindowFromPoint(POINT point) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  for (HWND h : s.zorder) {
    WindowRec* w = Find(s, h);
    if (!w || !w->visible) continue;
    RECT r = ScreenRect(s, *w);
    if (!PtInRect(&r, point)) continue;
    HWND hit = h;
    for (;;) {
      WindowRec* cur = Find(s, hit);
      HWND deeper = nullptr;
      // Backwards, because the last child created lies on top of its siblings.
      for (auto it = cur->children.rbegin(); it != cur->children.rend(); ++it) {
        WindowRec* c = Find(s, *it);
        if (!c || !c->visible) continue;
        RECT cr = ScreenRect(s, *c);
        if (PtInRect(&cr, point)) {
          deeper = *it;
          break;
        }
      }
      if (!deeper) break;
      hit = deeper;
    }
    return hit;
  }
  return nullptr;
}

SHORT GetKeyState(int key) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  auto it = s.keys.find(key & 0xFF);
  if (it == s.keys.end()) return 0;
  SHORT v = 0;
  // The top bit of the 16-bit result marks a held key, which makes the value negative; bit 0 is
  // the toggle state. A key held and toggled gives 0x8001.
  if (it->second.first) v = static_cast<SHORT>(0x8000);
  if (it->second.second) v = static_cast<SHORT>(v | 1);
  return v;
}

HIMC ImmAssociateContext(HWND, HIMC) { return nullptr; }

BOOL SystemParametersInfoW(UINT action, UINT, void* param, UINT) {
  if (action != SPI_GETWORKAREA || !param) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  *static_cast<RECT*>(param) = Monitors(s)[PrimaryIndex(s)].work;
  return TRUE;
}

int GetSystemMetrics(int index) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  const auto& ms = Monitors(s);
  const RECT& p = ms[PrimaryIndex(s)].monitor;
  RECT v = ms[0].monitor;
  // Grows to the box around all monitors. With a 1920-wide primary at 0 and a 1280-wide screen to
  // its left, the virtual screen starts at -1280 and is 3200 wide.
  for (const auto& m : ms) UnionRect(&v, &v, &m.monitor);
  switch (index) {
    case SM_CXSCREEN: return p.right - p.left;
    case SM_CYSCREEN: return p.bottom - p.top;
    case SM_XVIRTUALSCREEN: return v.left;
    case SM_YVIRTUALSCREEN: return v.top;
    case SM_CXVIRTUALSCREEN: return v.right - v.left;
    case SM_CYVIRTUALSCREEN: return v.bottom - v.top;
    case SM_CMONITORS: return static_cast<int>(ms.size());
    default: return 0;
  }
}

namespace {
// Index plus one, so the first monitor's handle is not null. `GetMonitorInfoW` subtracts the one
// again.
HMONITOR MonitorHandle(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Squared distance to the nearest pixel inside the rectangle, 0 within it. Right and bottom are
// exclusive, hence the extra 1: for a right edge of 1920 the last pixel is 1919, and a point at x
// = 1920 is 1 away.
long long DistanceSq(const RECT& r, POINT p) {
  long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}
}  // namespace

HMONITOR MonitorFromPoint(POINT point, DWORD flags) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  const auto& ms = Monitors(s);
  for (size_t i = 0; i < ms.size(); ++i)
    if (PtInRect(&ms[i].monitor, point)) return MonitorHandle(i);
  if (flags == MONITOR_DEFAULTTOPRIMARY) return MonitorHandle(PrimaryIndex(s));
  if (flags == MONITOR_DEFAULTTONEAREST) {
    size_t best = 0;
    for (size_t i = 1; i < ms.size(); ++i)
      if (DistanceSq(ms[i].monitor, point) < DistanceSq(ms[best].monitor, point)) best = i;
    return MonitorHandle(best);
  }
  return nullptr;
}

// Picks the monitor with the largest overlap. A rectangle from x = 1800 to 2100 across two
// 1920-wide screens side by side covers 120 columns of the first and 180 of the second, so the
// second is chosen.
HMONITOR MonitorFromRect(const RECT* rect, DWORD flags) {
  if (!rect) return nullptr;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  const auto& ms = Monitors(s);
  long long bestArea = 0;
  size_t best = SIZE_MAX;
  for (size_t i = 0; i < ms.size(); ++i) {
    RECT x;
    if (IntersectRect(&x, rect, &ms[i].monitor)) {
      long long a = static_cast<long long>(x.right - x.left) * (x.bottom - x.top);
      if (a > bestArea) {
        bestArea = a;
        best = i;
      }
    }
  }
  if (best != SIZE_MAX) return MonitorHandle(best);
  // No overlap at all, which includes an empty rectangle: the centre point and the flags decide.
  POINT c{(rect->left + rect->right) / 2, (rect->top + rect->bottom) / 2};
  return MonitorFromPoint(c, flags);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  RECT r;
  // An unknown window has no rectangle, so unless null was asked for, the monitor holding (0, 0)
  // is used, or else the primary one.
  if (!GetWindowRect(hwnd, &r)) return flags == MONITOR_DEFAULTTONULL ? nullptr : MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  return MonitorFromRect(&r, flags);
}

BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) {
  if (!info || !monitor) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  const auto& ms = Monitors(s);
  size_t i = reinterpret_cast<uintptr_t>(monitor) - 1;
  if (i >= ms.size()) return FALSE;
  info->rcMonitor = ms[i].monitor;
  info->rcWork = ms[i].work;
  info->dwFlags = i == PrimaryIndex(s) ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

BOOL IntersectRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right), std::min(a->bottom, b->bottom)};
  // Rectangles that merely touch share no pixel and count as not intersecting; the output is then
  // zeroed rather than left unset.
  if (r.left >= r.right || r.top >= r.bottom) {
    *out = RECT{0, 0, 0, 0};
    return FALSE;
  }
  *out = r;
  return TRUE;
}

BOOL UnionRect(RECT* out, const RECT* a, const RECT* b) {
  if (!out || !a || !b) return FALSE;
  // An empty rectangle is ignored, so a zeroed one does not stretch the result to the origin. The
  // result is built before it is stored, so `out` may be one of the inputs, as in
  // `GetSystemMetrics`.
  if (IsRectEmpty(a)) {
    *out = *b;
  } else if (IsRectEmpty(b)) {
    *out = *a;
  } else {
    *out = RECT{std::min(a->left, b->left), std::min(a->top, b->top), std::max(a->right, b->right),
                std::max(a->bottom, b->bottom)};
  }
  return !IsRectEmpty(out);
}

// Left and top belong to the rectangle, right and bottom do not, so a point on the border of two
// adjoining monitors lies in exactly one of them.
BOOL PtInRect(const RECT* rect, POINT point) {
  return rect && point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom;
}

BOOL IsRectEmpty(const RECT* rect) { return !rect || rect->right <= rect->left || rect->bottom <= rect->top; }

BOOL SetRect(RECT* rect, int left, int top, int right, int bottom) {
  if (!rect) return FALSE;
  *rect = RECT{left, top, right, bottom};
  return TRUE;
}

BOOL OffsetRect(RECT* rect, int dx, int dy) {
  if (!rect) return FALSE;
  rect->left += dx;
  rect->right += dx;
  rect->top += dy;
  rect->bottom += dy;
  return TRUE;
}

HHOOK SetWindowsHookExW(int kind, HOOKPROC proc, HINSTANCE, DWORD) {
  if (kind != WH_CALLWNDPROC || !proc) return nullptr;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  HHOOK h = reinterpret_cast<HHOOK>(s.nextHook++);
  // Put in front to keep the list newest first, the order `SendThroughHooks` and `CallNextHookEx`
  // rely on.
  s.hooks.insert(s.hooks.begin(), Hook{h, proc});
  return h;
}

// Looks up the caller by its handle and runs the hook after it, which is the next older one. An
// unknown handle or the oldest hook gives 0. The call is made after the lock is released.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wParam, LPARAM lParam) {
  HOOKPROC next = nullptr;
  {
    State& s = S();
    qx::RecursiveLock lock(s.mu);
    auto& hs = s.hooks;
    for (size_t i = 0; i < hs.size(); ++i) {
      if (hs[i].handle == hook) {
        if (i + 1 < hs.size()) next = hs[i + 1].proc;
        break;
      }
    }
  }
  return next ? next(code, wParam, lParam) : 0;
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  auto& hs = s.hooks;
  for (auto it = hs.begin(); it != hs.end(); ++it) {
    if (it->handle == hook) {
      hs.erase(it);
      return TRUE;
    }
  }
  return FALSE;
}

BOOL Shell_NotifyIconW(DWORD message, NOTIFYICONDATAW* data) {
  // Checked before the failure countdown, so a call with a wrong size does not use up one of the
  // failures set by `FailNotifyIcon`.
  if (!data || data->cbSize != NOTIFYICONDATAW_V3_SIZE) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  if (s.trayFailures > 0) {
    --s.trayFailures;
    return FALSE;
  }
  auto key = std::make_pair(data->hWnd, data->uID);
  auto it = s.tray.find(key);
  // Copies only the fields whose flag is set, so `NIM_MODIFY` with `NIF_TIP` alone leaves the icon
  // and callback as they were.
  auto apply = [&](TrayIcon& t) {
    if (data->uFlags & NIF_MESSAGE) t.callbackMessage = data->uCallbackMessage;
    if (data->uFlags & NIF_ICON) {
      t.icon = data->hIcon;
      // Keeps the last real icon even after the current one is set to null.
      if (data->hIcon) t.lastPicture = data->hIcon;
    }
    if (data->uFlags & NIF_TIP) {
      // Takes at most 127 characters and stops at the first zero, so a tip without a terminator is
      // still bounded.
      size_t n = 0;
      while (n < 127 && data->szTip[n]) ++n;
      t.tip.assign(data->szTip, n);
    }
  };
  switch (message) {
    case NIM_ADD: {
      // An icon is identified by window and id together; adding the same pair twice fails, as does
      // an unknown window.
      if (it != s.tray.end() || !Find(s, data->hWnd)) return FALSE;
      TrayIcon t{data->hWnd, data->uID, 0, nullptr, L""};
      apply(t);
      s.tray[key] = t;
      return TRUE;
    }
    case NIM_MODIFY:
      if (it == s.tray.end()) return FALSE;
      apply(it->second);
      return TRUE;
    case NIM_DELETE:
      if (it == s.tray.end()) return FALSE;
      s.tray.erase(it);
      return TRUE;
    default:
      return FALSE;
  }
}

// Only records the request for `GetFlashState`; no timer runs. The result tells whether flashing
// was on before this call.
BOOL FlashWindowEx(FLASHWINFO* info) {
  if (!info) return FALSE;
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  WindowRec* w = Find(s, info->hwnd);
  if (!w) return FALSE;
  BOOL was = w->flash.flags != FLASHW_STOP;
  w->flash = FlashState{info->dwFlags, info->uCount, info->dwTimeout};
  return was;
}

HICON LoadIconW(HINSTANCE module, LPCWSTR name) {
  // The name is taken as a number held in the pointer, as `MAKEINTRESOURCE` makes it, and is never
  // read as a string. Values outside 1 to 0xFFFF are refused.
  const uintptr_t id = reinterpret_cast<uintptr_t>(name);
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  auto declared = s.iconResources.find(module);
  if (!module || id == 0 || id > 0xFFFF || declared == s.iconResources.end() ||
      !declared->second.count(static_cast<int>(id))) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  // Every load gives a new handle, even for the same id: 0x1C000010, then 0x1C000020. Each needs
  // its own `DestroyIcon`, and `LiveIconCount` shows those still open.
  HICON icon = reinterpret_cast<HICON>(0x1C000000u + (s.nextIcon++ << 4));
  s.liveIcons[icon] = static_cast<int>(id);
  return icon;
}

BOOL DestroyIcon(HICON icon) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.liveIcons.erase(icon) ? TRUE : FALSE;
}

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) return 0;
  std::wstring key(name);
  // Names that differ only in case share one id.
  for (auto& c : key) c = static_cast<wchar_t>(std::towlower(c));
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  auto it = s.registeredMessages.find(key);
  if (it != s.registeredMessages.end()) return it->second;
  // Ids count up from 0xC000, where Windows starts its registered messages. Entries are never
  // removed, so the map's size is the next free offset.
  const UINT id = 0xC000u + static_cast<UINT>(s.registeredMessages.size());
  s.registeredMessages[key] = id;
  return id;
}

UINT GetDoubleClickTime() {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  return s.doubleClickTime;
}

BOOL SetDoubleClickTime(UINT ms) {
  State& s = S();
  qx::RecursiveLock lock(s.mu);
  // 0 restores the default of 500 ms.
  s.doubleClickTime = ms ? ms : 500;
  return TRUE;
}

// A null window is accepted; an unknown one is not. The caller owns the result until `ReleaseDC`.
HDC GetDC(HWND hwnd) {
  if (hwnd && !IsWindow(hwnd)) return nullptr;
  auto* dc = new DeviceContext();
  dc->hwnd = hwnd;
  return reinterpret_cast<HDC>(dc);
}

int ReleaseDC(HWND, HDC dc) {
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  if (!d || d->magic != 0x44434458) return 0;
  d->magic = 0;
  delete d;
  return 1;
}

// Returns the object selected before, null for a fresh context, so callers can put it back. The
// slot is later read as the font by `GetTextExtentExPointW`.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  if (!d || d->magic != 0x44434458) return nullptr;
  HGDIOBJ old = d->font;
  d->font = object;
  return old;
}

COLORREF SetTextColor(HDC dc, COLORREF color) {
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  if (!d || d->magic != 0x44434458) return CLR_INVALID;
  COLORREF old = d->textColor;
  d->textColor = color;
  return old;
}

void qx::ui::testing::SetCharWidthForTesting(std::function<LONG(wchar_t, LONG)> width) {
  CharWidthOverride() = std::move(width);
}

// Height 0 counts as 12 and the sign is dropped, so "ab" at height -12 measures 6 + 6 = 12.
// `GetTextExtentExPointW` follows the same rule, which keeps both measurements in agreement.
LONG qx::ui::detail::MeasureTextWidth(const std::wstring& text, LONG fontHeight) {
  const LONG h = fontHeight == 0 ? 12 : std::abs(fontHeight);
  LONG total = 0;
  for (wchar_t c : text) total += CharWidth(c, h);
  return total;
}

// Measures the whole text whatever the limit is; `maxExtent` affects only `fit`. At height 12,
// "abc" with a limit of 13 has running widths 6, 12 and 18, so `dx` receives those, `fit` is 2 and
// `size` is 18 by 12. The three outputs may each be null.
BOOL GetTextExtentExPointW(HDC dc, LPCWSTR text, int length, int maxExtent, int* fit, int* dx, SIZE* size) {
  auto* d = reinterpret_cast<DeviceContext*>(dc);
  if (!d || d->magic != 0x44434458 || !text || length < 0) return FALSE;
  LONG h = std::abs(qx::ui::detail::FontHeight(d->font));
  if (h == 0) h = 12;
  LONG total = 0;
  int count = 0;
  for (int i = 0; i < length; ++i) {
    total += CharWidth(text[i], h);
    if (dx) dx[i] = total;
    if (total <= maxExtent) count = i + 1;
  }
  if (fit) *fit = count;
  if (size) *size = SIZE{total, h};
  return TRUE;
}

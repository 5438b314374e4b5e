/*
 * Turns focus changes seen by a thread window hook into bus messages, and tells a page whether
 * such a message concerns its control. All hooks share one procedure, so FocusHooks and
 * g_hookDepth together tell which handle a running call belongs to. Both are plain globals without
 * a lock, so hooks must be set, run and removed on one thread.
 */
#include "login/PasswordFocusHook.h"

#include <algorithm>
#include <vector>

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/sync.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.PasswordFocusHook");

namespace {

// The hooks the pages installed, newest first (the order the window manager calls them).
std::vector<HHOOK>& FocusHooks() {
  static auto* hooks = new std::vector<HHOOK>;
  return *hooks;
}
size_t g_hookDepth = 0;

// Every page's hook is this procedure: only the newest one posts, each passes on with its own
// handle.
LRESULT CALLBACK PasswordFocusHook(int code, WPARAM wParam, LPARAM lParam) {
  auto& hooks = FocusHooks();
  if (g_hookDepth >= hooks.size()) return 0;
  // With two hooks, the first run has depth 0 and takes hooks[0]; its CallNextHookEx enters this
  // procedure again at depth 1, which takes hooks[1] and does not post.
  const HHOOK mine = hooks[g_hookDepth];
  if (g_hookDepth == 0 && code == HC_ACTION && lParam) {
    const auto* call = reinterpret_cast<const CWPSTRUCT*>(lParam);
    const wchar_t* name = call->message == WM_SETFOCUS    ? L"im.biz.loginpage.setfocus"
                          : call->message == WM_KILLFOCUS ? L"im.biz.loginpage.killfocus"
                                                          : nullptr;
    try {
      if (name) {
        IMessageBusPtr bus;
        GetMessageBus(bus, _bstr_t(L""));
        // Window handles fit in 32 bits even in a 64-bit process, so the cut to ULONG loses
        // nothing.
        PostBusMessage(bus, _bstr_t(name), MakeULongXParam(static_cast<ULONG>(reinterpret_cast<ULONG_PTR>(call->hwnd))),
                       nullptr, true);
      }
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"PasswordFocusHook post failed(%x)", e.Error());
    }
  }
  ++g_hookDepth;
  const LRESULT r = CallNextHookEx(mine, code, wParam, lParam);
  --g_hookDepth;
  return r;
}

}  // namespace

bool IsSameOrInside(HWND hwnd, HWND ancestor) {
  if (!ancestor) return false;
  for (HWND h = hwnd; h; h = GetParent(h))
    if (h == ancestor) return true;
  return false;
}

HHOOK InstallPasswordFocusHook() {
  HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, &PasswordFocusHook, nullptr, GetCurrentThreadId());
  if (hook) FocusHooks().insert(FocusHooks().begin(), hook);
  return hook;
}

void RemovePasswordFocusHook(HHOOK& hook) {
  if (!hook) return;
  auto& hooks = FocusHooks();
  // A handle left in the list would make the depth point at the wrong hook.
  hooks.erase(std::remove(hooks.begin(), hooks.end(), hook), hooks.end());
  UnhookWindowsHookEx(hook);
  hook = nullptr;
}

bool IsFocusMessageInside(IUnknown* param, IUIComponent* control) {
  HWND box = control ? GetUIComponentHwnd(control) : nullptr;
  ULONG handle = 0;
  if (!box || FAILED(GetULongFromParam(param, handle))) return false;
  return IsSameOrInside(reinterpret_cast<HWND>(static_cast<ULONG_PTR>(handle)), box);
}

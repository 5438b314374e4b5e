// The focus hook of a login page's secure password edit, shared by the account pages of both
// login frames. The secure edit tells its page nothing of its focus, so a thread hook on the GUI
// thread posts "im.biz.loginpage.setfocus" / "im.biz.loginpage.killfocus" with the handle of the
// window that gets or loses the focus, and the page tests whether that window is its edit. Each
// page keeps the handle of its own hook.
#pragma once
#include "platform/com/com.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

// hwnd is ancestor or one of its descendants.
bool IsSameOrInside(HWND hwnd, HWND ancestor);
// Null when no hook could be set.
HHOOK InstallPasswordFocusHook();
// Removes a hook of InstallPasswordFocusHook and empties the handle; nothing for a null one.
void RemovePasswordFocusHook(HHOOK& hook);
// The window a focus message names (its parameter's unsigned long value) is control's window or
// inside it; false without a control.
bool IsFocusMessageInside(IUnknown* param, IUIComponent* control);

// The events of a small status window (the web-cache clearing and the diagnostic-log upload):
// its creation puts it topmost and shows it, its own destruction calls onDestroyed, OK destroys
// it; the rest goes to the adapter event base. T derives CUIAdapterEventImpl<T>.
//
// Threads: GUI thread only, as DispatchEvent.
#pragma once
#include "core/UIBases.h"
#include "platform/ui/winuser.h"

template <class T, class OnDestroyed>
HRESULT DispatchStatusWindowEvent(T& window, OnDestroyed&& onDestroyed, IUIComponent* component, LONG event,
                                  HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && window.IsOwnCreateEvent(component, wParam)) {
    SetWindowPos(window.GetHwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    window.CUIEventBase::ShowUIComponent(SW_SHOW);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == window.GetUIComponent()) onDestroyed();
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_OK")) {
    window.CUIEventBase::DestroyUIComponent();
    *handled = TRUE;
    return S_OK;
  }
  return window.CUIAdapterEventImpl<T>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

#include "settings/HelpAboutPage.h"

#include <new>

bool CHelpAboutPage::CreateInstance(boost::intrusive_ptr<CHelpAboutPage>& out) {
  out.reset(new (std::nothrow) CHelpAboutPage);
  return out != nullptr;
}

HRESULT CHelpAboutPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    *handled = TRUE;
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

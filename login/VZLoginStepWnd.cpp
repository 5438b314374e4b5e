/*
 * Keeps the page's root component when the page's own create event arrives and answers from it
 * whether the page is visible; other events go on to the base class.
 */
#include "login/VZLoginStepWnd.h"

#include "core/Logging.h"

QX_DEFINE_LOGGER(g_stepLog, L"ZEDav.CVZLoginStepWnd");

HRESULT CVZLoginStepWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                       LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated) {
    OnCreateFinish(component, wParam);
    *result = 0;
    *handled = TRUE;
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CVZLoginStepWnd::OnCreateFinish(IUIComponent* component, WPARAM created) {
  LogWrite(g_stepLog, 0, L"CVZLoginStepWnd OnCreateFinish begin");
  // Until this has run there is no root and IsShown answers false, so the frame may ask at any
  // time.
  if (IsOwnCreateEvent(component, created)) SetRootComponent(component);
  return 0;
}

bool CVZLoginStepWnd::IsShown() const {
  IUIComponent* root = GetUIComponent();
  if (!root) return false;
  VARIANT_BOOL visible = VARIANT_FALSE;
  return SUCCEEDED(root->IsVisible(&visible)) && visible != VARIANT_FALSE;
}

/*
 * Gives the frame's child windows their root component when their layout is created and takes it
 * away when that component is destroyed, so IsShown answers false outside that span. It also maps
 * the QR code answer between its structs and the parameter tree, each pair of Serialize overloads
 * using the same keys.
 */
#include "login/VZLoginChildren.h"

HRESULT CVZLoginChildWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                        LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // A creation event that is not the window's own goes on to the base unhandled.
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

bool CVZLoginChildWnd::IsShown() const {
  IUIComponent* root = GetUIComponent();
  if (!root) return false;
  VARIANT_BOOL visible = VARIANT_FALSE;
  return SUCCEEDED(root->IsVisible(&visible)) && visible != VARIANT_FALSE;
}

void QrLoginCodeInfo::Serialize(XParamNodeWriter& w) const {
  WriteBstrField(w, {L"url", &url});
  WriteBstrField(w, {L"uid", &uid});
}
void QrLoginCodeInfo::Serialize(const XParamNodeReader& r) {
  ReadBstrField(r, {L"url", &url});
  ReadBstrField(r, {L"uid", &uid});
}
void QrLoginCodeResponse::Serialize(XParamNodeWriter& w) const {
  WriteXParamField(w, XParamField<const QrLoginCodeInfo>(L"gen_login_qrcode_get_response", &info));
}
void QrLoginCodeResponse::Serialize(const XParamNodeReader& r) {
  ReadXParamField(r, XParamField<QrLoginCodeInfo>(L"gen_login_qrcode_get_response", &info));
}

#include "mainframe/ConfirmDlg.h"

#include "mainframe/SessionEndClose.h"

void EndDialogOnSessionEnd(IUIComponent* root) {
  if (root) CDialogHelper::EndDialog(root, IDCANCEL);
}

void CConfirmDlg::RegisterBusMessages(BusBase& bus) { RegisterSessionEndClose<CConfirmDlg>(bus); }

CConfirmDlg::CConfirmDlg() : CUIEventImpl<CConfirmDlg>(L"mainframe\\ConfirmDlg.xml", L"ID_PRE_CLOSE_DLG") {}

void CConfirmDlg::OnCloseReq(const _bstr_t&, IUnknownPtr) { EndDialogOnSessionEnd(GetRootComponent()); }

HRESULT CConfirmDlg::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                   LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    if (IUIComponentPtr label = FindChildComponent(component, L"ID_CONFIRM_DLG_LABEL"))
      CUICallHelper(label).put_Caption(m_strText);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && EndDialogOnOkCancel(component, wParam)) {
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIEventImpl<CConfirmDlg>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

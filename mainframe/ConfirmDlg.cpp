/*
 * Shows a confirmation whose text is set beforehand and put into the label when the window's
 * creation event arrives. Other events, the IDOK click included, go on to the base class, and
 * destruction drops the component pointers.
 */
#include "mainframe/ConfirmDlg.h"

#include "core/UIPropertyHelpers.h"

CConfirmDlg::CConfirmDlg() : CUIEventImpl<CConfirmDlg>(L"mainframe\\CloseConfirmDlg.xml", L"ID_PRE_CLOSE_DLG") {}

HRESULT CConfirmDlg::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                   LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    m_spLabel = FindChildComponent(component, L"ID_CONFIRM_DLG_LABEL");
    // Without a text the caption from the layout stays.
    if (m_spLabel && !m_strText.IsEmpty()) SetUIPropertyString(m_spLabel, L"Caption", m_strText);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"IDOK")) OnOK();
  // The window lets its sink go when it goes; the dialog lets its window go too.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    // Both pointers go together, as the label belongs to the window being destroyed.
    SetRootComponent(nullptr);
    m_spLabel = nullptr;
  }
  return CUIEventImpl<CConfirmDlg>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

// The close confirmation (also the tray-setup notice): a text, a confirming button (modal result
// IDOK, 1) and a cancelling one. The runner picks the layout; the text, when not empty, goes into
// the label "ID_CONFIRM_DLG_LABEL" once the window exists. A logout, a kick or a session error
// closes it. GUI thread only.
#pragma once
#include "core/UIBases.h"
#include "mainframe/ResponseLogoutHelper.h"

class CConfirmDlg : public ResponseLogoutHelper<CConfirmDlg>, public CUIEventImpl<CConfirmDlg> {
 public:
  CConfirmDlg();

  // Before the dialog runs.
  void SetText(CString text) { m_strText = text; }

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Leaves the click to the default handling, which ends the run with IDOK.
  virtual void OnOK() {}

 private:
  CString m_strText;
  IUIComponentPtr m_spLabel;
};

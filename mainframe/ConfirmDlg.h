// A small confirmation dialog (the close confirmation, the tray-setup notice): a text, a confirming
// button (modal result IDOK, 1) and a cancelling one. The caller picks the layout; the text goes
// into its label "ID_CONFIRM_DLG_LABEL" when the window is created. A logout, a kick or a session
// error closes it.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIBases.h"

class CConfirmDlg : public CBusMsgHandler<CConfirmDlg, 1>, public CUIEventImpl<CConfirmDlg> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CConfirmDlg();

  void SetText(CString text) { m_strText = text; }

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void OnCloseReq(const _bstr_t& msg, IUnknownPtr param);

 private:
  CString m_strText;
};

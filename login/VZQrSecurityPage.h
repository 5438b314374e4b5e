// The login frame's page that asks the user to confirm a login by scanning a QR code with the
// mobile client: a hosted web page draws the code, the QR login service watches it and announces
// the scan or the code's expiry.
#pragma once
#include <functional>

#include "core/UIBases.h"
#include "platform/base/cstring.h"

class CVZQrSecurityPage : public CBusMsgHandler<CVZQrSecurityPage, 1>,
                          public CUIEventImpl<CVZQrSecurityPage>,
                          public CUIMessageFilterImpl<CVZQrSecurityPage> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CVZQrSecurityPage();
  ~CVZQrSecurityPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Shows the code of url and watches it for uid; parked until the layout exists.
  void InitQrCode(_bstr_t url, _bstr_t uid);
  bool HasPendingInit() const { return static_cast<bool>(m_fnPendingInit); }

  void OnScanSuccess(const _bstr_t& msg, IUnknownPtr param);
  void OnExpired(const _bstr_t& msg, IUnknownPtr param);

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnRefresh();
  void ShowErrorState();
  void ShowScanSuccessState();
  void RequestNewCode();

  IUIComponentPtr m_pWebControl;
  IUIComponentPtr m_pCodeWnd;
  IUIComponentPtr m_pErrorWnd;
  IUIComponentPtr m_pScanSuccessWnd;
  std::function<void()> m_fnPendingInit;
};

// The remind-later notice after a failed login: a topmost page at the bottom right of the work
// area offering either to log in again (the login window comes back) or to be reminded later.
#pragma once
#include "core/UIBases.h"
#include "platform/com/com.h"

extern const CLSID kLoginErrorRemindPageClassId;

class CVZLoginErrorRemindPage : public CBusMsgHandler<CVZLoginErrorRemindPage, 1>,
                                public CUIAdapterEventImpl<CVZLoginErrorRemindPage>,
                                public CUIAdapterImpl<CVZLoginErrorRemindPage>,
                                public CComCoClass<CVZLoginErrorRemindPage, &kLoginErrorRemindPageClassId> {
 public:
  BEGIN_COM_MAP(CVZLoginErrorRemindPage)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase&) {}

  CVZLoginErrorRemindPage();

  HRESULT OnInitialize() override { return LoadUIComponent(nullptr); }
  // Reads which button to offer once the proxy has taken the adapter.
  HRESULT OnAdapterRegister(IUnknown* param) override;
  HRESULT CallMethod(BSTR name, IUnknown* param, IUnknown** result) override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void DoRemind(IUnknown* param);
  bool IsShowLogin() const { return m_bShowLogin; }

 private:
  void ReadShowLogin(IUnknown* param);
  void UpdateButtons();
  void OnCreateFinish();
  void OnLoginButton();
  void OnDestroy();

  bool m_bShowLogin = true;
  IUIComponentPtr m_spLoginButton;
  IUIComponentPtr m_spLaterButton;
};

HRESULT CreateVZLoginErrorRemindPage(IUnknown* outer, REFIID riid, void** ppv);

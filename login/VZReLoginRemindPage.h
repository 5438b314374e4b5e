// The re-login remind page: a small always-on-top page at the bottom right of the work area that
// counts down to the timed re-login and offers to log in at once. A COM class found by class id
// under the default instance name; once a page has been closed, later pages stop popping up by
// themselves (the tray's hover still shows them).
#pragma once
#include "core/UIBases.h"
#include "login/TimerReLogin.h"
#include "platform/com/com.h"

// Set once a remind page has been destroyed; the login controller clears it when it re-logs in
// after an IM-side session error.
extern bool g_bRemindPageClosed;

class CVZReLoginRemindPage : public CBusMsgHandler<CVZReLoginRemindPage, 1>,
                             public CUIAdapterEventImpl<CVZReLoginRemindPage>,
                             public CUIAdapterImpl<CVZReLoginRemindPage>,
                             public CComCoClass<CVZReLoginRemindPage, &kReLoginRemindPageClassId> {
 public:
  BEGIN_COM_MAP(CVZReLoginRemindPage)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase& bus);

  CVZReLoginRemindPage();

  HRESULT OnAdapterRegister(IUnknown* /*param*/) override { return LoadUIComponent(nullptr); }
  HRESULT CallMethod(BSTR name, IUnknown* param, IUnknown** result) override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  HRESULT DoRemind();
  void RefreshCountdown();
  void OnHideRequest(const _bstr_t& msg, IUnknownPtr param);

 private:
  void ShowCountdown(LONGLONG remainingMs);
  void ShowLogining();
  void OnCreateFinish();
  void OnLoginNow();
  void OnDestroy();
  IUIComponentPtr Child(const wchar_t* id) const;
};

HRESULT CreateVZReLoginRemindPage(IUnknown* outer, REFIID riid, void** ppv);

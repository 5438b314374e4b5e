// The account-id registration page: a small window showing the site's page for registering or
// binding an IM account id for the current user. Other components reach it by class id (default
// instance) and register it as an adapter, which loads its layout; it closes when the page asks
// for it or when a login command arrives from outside.
#pragma once
#include "core/UIBases.h"
#include "platform/com/com.h"
#include "platform/com/oaidl.h"

extern const CLSID kQuexIDRegPageClassId;

class CQuexIDRegPage : public CBusMsgHandler<CQuexIDRegPage, 1>,
                       public ISupportErrorInfoImpl<IUIAdapter>,
                       public CUIAdapterEventImpl<CQuexIDRegPage>,
                       public CUIAdapterImpl<CQuexIDRegPage>,
                       public CComCoClass<CQuexIDRegPage, &kQuexIDRegPageClassId> {
 public:
  BEGIN_COM_MAP(CQuexIDRegPage)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase& bus);

  CQuexIDRegPage();

  HRESULT OnAdapterRegister(IUnknown*) override { return LoadUIComponent(nullptr); }
  // The core forgets the page, so that the next request makes a new one.
  HRESULT OnUninitialize() override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void OnShellLogin(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  // A logout, a kick, an expiry, a sign-out by the server or a session error.
  void OnSessionEnd(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);

 private:
  void OnCreateFinish();
  // 1 after a successful close request, else 0.
  LONG OnNotify(LPARAM lParam);
  bool RequestClose();
};

// The page's address: every "XXX" of the configured one replaced by the account, then the name
// appended, both percent-encoded in code page 936.
CString MakeQuexIDRegUrl(const CString& address, const CString& account, const CString& name);

HRESULT CreateQuexIDRegPage(IUnknown* outer, REFIID riid, void** ppv);

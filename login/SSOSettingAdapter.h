// The single-sign-on settings adapter: other components of the client create it by class id and
// call it by method name to learn whether the user's account is bound to a partner site's
// account, to let the user bind one in a small dialog, to read a binding and to have a site
// address translated. The binding service keeps the bindings; this adapter asks it and shows the
// dialog.
#pragma once
#include "core/UIBases.h"
#include "platform/com/com.h"

extern const CLSID kSSOSettingAdapterClassId;

class CSSOSettingAdapter : public CBusMsgHandler<CSSOSettingAdapter, 0>,
                           public CUIAdapterEventImpl<CSSOSettingAdapter>,
                           public CUIAdapterImpl<CSSOSettingAdapter>,
                           public CComCoClass<CSSOSettingAdapter, &kSSOSettingAdapterClassId> {
 public:
  BEGIN_COM_MAP(CSSOSettingAdapter)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  CSSOSettingAdapter();

  // The dialog is loaded hidden; "CreateBinding" shows it when the site needs a binding.
  HRESULT OnInitialize() override;
  HRESULT CallMethod(BSTR name, IUnknown* param, IUnknown** result) override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // S_OK with wait false (state 0) or true (state 1); S_FALSE with wait true once the dialog is
  // shown. An empty site id, or one holding ".", is refused (E_INVALIDARG).
  virtual HRESULT ShowBindingDialog(const CString& siteId, bool* wait);
  virtual HRESULT CreateBinding(IUnknown* input, IUnknown** result);
  virtual HRESULT QueryBinding(const CString& siteId, CString* uid, CString* token, CString* webPassKey,
                               LONG* useKey);
  virtual HRESULT GetBinding(IUnknown* input, IUnknown** result);
  virtual HRESULT TranslateSiteUrl(bool post, const CString& srcUrl, CString* domain, CString* dstUrl);
  virtual HRESULT TranslateUrl(IUnknown* input, IUnknown** result);

  void OnAddBindingResult(const _bstr_t& msg, IUnknownPtr param);
  const CString& SiteId() const { return m_strSiteId; }

 private:
  void OnOk();
  void OnRegisterNew();
  void SubscribeResult();

  CString m_strSiteId;
  // The result name subscribed now; empty when none.
  CString m_subscribed;
};

HRESULT CreateSSOSettingAdapter(IUnknown* outer, REFIID riid, void** ppv);

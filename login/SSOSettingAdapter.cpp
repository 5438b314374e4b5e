/*
 * Offers three operations by name through CallMethod; each reads a parameter tree, asks the
 * binding service and hands back a new tree. CreateBinding may open a dialog, whose OK button
 * sends the entered account to the service; the outcome comes later as a bus message, and
 * OnAddBindingResult then closes the dialog or shows an error. m_strSiteId ties these steps
 * together: ShowBindingDialog sets it, and OnOk and SubscribeResult build the account and the
 * message name from it, so it must be set before OK is handled. The helpers throw _com_error,
 * which the three operations turn into an HRESULT.
 */
#include "login/SSOSettingAdapter.h"

#include "core/BrowserHelpers.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/guid.h"
#include "platform/services/ssobinding.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.SSOSettingAdapter");

const CLSID kSSOSettingAdapterClassId = qx::MakeGuid("32906944-3038-4830-ADA7-94FB9625DB3A");

namespace {

constexpr HRESULT kNoName = static_cast<HRESULT>(0x80030057);  // STG_E_INVALIDPARAMETER
constexpr wchar_t kResultPrefix[] = L"im.biz.sso.addbinding.";

_COM_SMARTPTR_TYPEDEF(ISSOBindingService, __uuidof(ISSOBindingService));

// Throws instead of returning null, so callers use the result without a check but need a try
// around the call.
ISSOBindingServicePtr BindingService() {
  ISSOBindingServicePtr service;
  ThrowIfFailed(ZqGetInstance(GetCorePtr(), CLSID_SSOBindingService, _bstr_t(L""), __uuidof(ISSOBindingService),
                              &service));
  if (!service) ThrowIfFailed(E_POINTER);
  return service;
}

// A value the caller must give: a missing one fails as the tree reports it.
_variant_t RequiredValue(IXParam* tree, const wchar_t* name, VARTYPE vt) {
  VARIANT raw;
  VariantInit(&raw);
  ThrowIfFailed(tree->GetValueByName(name, &raw));
  // false attaches the raw value instead of copying it, so it is freed exactly once, also when a
  // line below throws.
  _variant_t value(raw, false);
  // This test must come before ChangeType, which would turn an empty variant into "" or FALSE and
  // hide that the value is missing.
  if (V_VT(&value) == VT_EMPTY) ThrowIfFailed(kE_XParamNoValue);
  value.ChangeType(vt);
  return value;
}

CString RequiredText(IXParam* tree, const wchar_t* name) {
  _variant_t v = RequiredValue(tree, name, VT_BSTR);
  // A null BSTR stands for an empty string in COM.
  return CString(V_BSTR(&v) ? V_BSTR(&v) : L"");
}

// text is taken by value, so the replacement works on a copy. "Join XXX" with the name "Foo" gives
// "Join Foo".
CString ReplacePlaceholder(CString text, const CString& name) {
  text.Replace(L"XXX", name);
  return text;
}

}  // namespace

CSSOSettingAdapter::CSSOSettingAdapter()
    : CUIAdapterEventImpl<CSSOSettingAdapter>(L"mainframe\\ssosetting.xml", L"ID_SSOSetting") {}

HRESULT CSSOSettingAdapter::OnInitialize() {
  HRESULT hr = LoadUIComponent(nullptr);
  // Other success codes are reduced to S_OK.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CSSOSettingAdapter::CallMethod(BSTR name, IUnknown* param, IUnknown** result) {
  if (!name) return kNoName;
  // The comparison is case-sensitive. An unknown name gives E_FAIL, a null one kNoName.
  const std::wstring method(name);
  if (method == L"CreateBinding") return CreateBinding(param, result);
  if (method == L"GetBinding") return GetBinding(param, result);
  if (method == L"TranslateUrl") return TranslateUrl(param, result);
  return E_FAIL;
}

HRESULT CSSOSettingAdapter::CreateBinding(IUnknown* input, IUnknown** result) {
  if (!input || !result) return E_INVALIDARG;
  try {
    IXParamPtr in = QueryXParam(input);
    if (!in) return E_INVALIDARG;
    bool wait = false;
    HRESULT hr = ShowBindingDialog(RequiredText(in, L"siteid"), &wait);
    // S_FALSE, which means that the dialog was opened, passes this test. The caller then gets S_OK
    // and learns from "wait" that the binding is still to come.
    if (FAILED(hr)) return hr;
    // Detach below passes this tree's reference to the caller, who must release it. On the error
    // paths result is left unwritten.
    IXParamPtr out = NewXParamPtr();
    out->SetBoolByName(L"wait", wait ? VARIANT_TRUE : VARIANT_FALSE);
    *result = out.Detach();
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT CSSOSettingAdapter::ShowBindingDialog(const CString& siteId, bool* wait) {
  if (!wait) return E_INVALIDARG;
  // The site id ends the result's bus name: an empty one or one with "." would be a prefix
  // that hears every site's result.
  if (siteId.IsEmpty() || siteId.Find(L'.') >= 0) return E_INVALIDARG;
  try {
    m_strSiteId = siteId;
    // The lower-case id is used for the state query, the text key and the result message: "Foo"
    // gives "foo_sitename" and "im.biz.sso.addbinding.foo".
    m_strSiteId.MakeLower();
    const LONG state = BindingService()->GetBindingState(_bstr_t(m_strSiteId).GetBSTR());
    // States 0 and 1 need no dialog and differ only in wait. Any other state opens the dialog and
    // returns S_FALSE.
    if (state == 0) {
      *wait = false;
      return S_OK;
    }
    if (state == 1) {
      *wait = true;
      return S_OK;
    }
    const CString siteName = LoadUiTextOrEmpty(_bstr_t(m_strSiteId + L"_sitename"));
    const CString desc = ReplacePlaceholder(LoadUiTextOrEmpty(L"SSOSettingDesc"), siteName);
    const CString regNew = ReplacePlaceholder(LoadUiTextOrEmpty(L"SSORegNew"), siteName);
    IUIComponent* root = GetUIComponent();
    // Both captions are set before the window is shown, so a failure here ends the call without
    // opening it.
    ThrowIfFailed(SetChildUIPropertyString(root, L"ID_SSOSetting_LABEL", L"Caption", desc));
    ThrowIfFailed(SetChildUIPropertyString(root, L"ID_RegNew_LABEL", L"Caption", regNew));
    *wait = true;
    CUIEventBase::ShowUIComponent(SW_SHOW);
    return S_FALSE;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

// Service failures are thrown, not returned; only a null output pointer comes back as a code. The
// outputs are written after the service has succeeded.
HRESULT CSSOSettingAdapter::QueryBinding(const CString& siteId, CString* uid, CString* token, CString* webPassKey,
                                         LONG* useKey) {
  if (!uid || !token || !webPassKey || !useKey) return E_INVALIDARG;
  BSTR u = nullptr, t = nullptr, w = nullptr;
  HRESULT hr = BindingService()->GetBinding(_bstr_t(siteId).GetBSTR(), &u, &t, &w, useKey);
  // The three strings get their owners before hr is checked, so strings that came with a failure
  // are freed when the next line throws.
  _bstr_t hu(u, false), ht(t, false), hw(w, false);
  ThrowIfFailed(hr);
  *uid = static_cast<const wchar_t*>(hu);
  *token = static_cast<const wchar_t*>(ht);
  *webPassKey = static_cast<const wchar_t*>(hw);
  return hr;
}

HRESULT CSSOSettingAdapter::GetBinding(IUnknown* input, IUnknown** result) {
  if (!input || !result) return E_INVALIDARG;
  try {
    IXParamPtr in = QueryXParam(input);
    if (!in) return E_INVALIDARG;
    CString uid, token, webPassKey;
    LONG useKey = 0;
    // The return value can be dropped here, because all pointers are given and a service failure
    // throws.
    QueryBinding(RequiredText(in, L"siteid"), &uid, &token, &webPassKey, &useKey);
    IXParamPtr out = NewXParamPtr();
    out->SetStringByName(L"uid", uid);
    out->SetStringByName(L"token", token);
    out->SetStringByName(L"webpasskey", webPassKey);
    // VARIANT_TRUE is -1, so a LONG such as 1 is converted rather than passed on.
    out->SetBoolByName(L"busekey", useKey != 0 ? VARIANT_TRUE : VARIANT_FALSE);
    *result = out.Detach();
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT CSSOSettingAdapter::TranslateSiteUrl(bool post, const CString& srcUrl, CString* domain, CString* dstUrl) {
  if (!domain || !dstUrl) return E_INVALIDARG;
  BSTR d = nullptr, u = nullptr;
  HRESULT hr =
      BindingService()->TranslateUrl(post ? VARIANT_TRUE : VARIANT_FALSE, 0, _bstr_t(srcUrl).GetBSTR(), &d, &u);
  // As in QueryBinding, the strings are owned before the failure check can throw.
  _bstr_t hd(d, false), hu(u, false);
  ThrowIfFailed(hr);
  *domain = static_cast<const wchar_t*>(hd);
  *dstUrl = static_cast<const wchar_t*>(hu);
  return hr;
}

HRESULT CSSOSettingAdapter::TranslateUrl(IUnknown* input, IUnknown** result) {
  if (!input || !result) return E_INVALIDARG;
  try {
    IXParamPtr in = QueryXParam(input);
    if (!in) return E_INVALIDARG;
    _variant_t post = RequiredValue(in, L"post", VT_BOOL);
    const CString src = RequiredText(in, L"srcurl");
    CString domain, dst;
    TranslateSiteUrl(V_BOOL(&post) != VARIANT_FALSE, src, &domain, &dst);
    IXParamPtr out = NewXParamPtr();
    out->SetStringByName(L"dsturl", dst);
    out->SetStringByName(L"domain", domain);
    *result = out.Detach();
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

void CSSOSettingAdapter::OnOk() {
  IUIComponent* root = GetUIComponent();
  const CString account = GetChildUIPropertyString(root, L"ID_USERID_INPUT", L"Caption", L"");
  const CString password = GetChildUIPropertyString(root, L"ID_PASSWORD_INPUT", L"Caption", L"");
  // Without a readable answer the account data are not kept: saving needs the user's consent.
  bool keep = false;
  try {
    keep = GetChildUIPropertyInt(root, L"ID_SAVE_INFO", L"Check", 0) != 0;
  } catch (const _com_error&) {
    keep = false;
  }
  // Nothing is sent while either field is empty, and the dialog stays open for another try.
  if (account.IsEmpty() || password.IsEmpty()) {
    CUICallHelper::UIMessageBox(root, LoadUiTextOrEmpty(L"SSOBind.EmptyInput"), L"error", MB_OK);
    return;
  }
  HRESULT hr = E_FAIL;
  try {
    // The site id is put before the account without a separator: site "foo" and account "bob" are
    // sent as "foobob".
    hr = BindingService()->AddBinding(_bstr_t(m_strSiteId + account).GetBSTR(), _bstr_t(password).GetBSTR(),
                                      keep ? VARIANT_TRUE : VARIANT_FALSE);
  } catch (const _com_error& e) {
    // A thrown error and a returned one both end up in hr, so they share the log entry and the
    // message box below.
    hr = e.Error();
  }
  if (FAILED(hr)) {
    LogWrite(g_log, 2, L"CSSOSettingAdapter::OnOk binding of %s refused(%x)", static_cast<const wchar_t*>(m_strSiteId),
             hr);
    CUICallHelper::UIMessageBox(root, LoadUiTextOrEmpty(L"SSOBind.Refused"), L"error", MB_OK);
    return;
  }
  SubscribeResult();
}

void CSSOSettingAdapter::SubscribeResult() {
  const CString name = CString(kResultPrefix) + m_strSiteId;
  // A second OK for the same site keeps the existing registration. For another site the old one is
  // removed first, so results of the earlier site no longer reach this dialog.
  if (name == m_subscribed) return;
  if (!m_subscribed.IsEmpty()) RemoveRegisteredMessage(m_subscribed);
  if (SUCCEEDED(AddRegisterMessage(name, &CSSOSettingAdapter::OnAddBindingResult, 3, false))) m_subscribed = name;
}

void CSSOSettingAdapter::OnAddBindingResult(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  INT code = 0;
  // A message without a return code is ignored. Going on would leave code at 0, which counts as
  // success and closes the dialog.
  if (FAILED(tree->GetIntByName(L"retcode", &code))) return;
  if (code == 0) {
    CUIEventBase::DestroyUIComponent();
    return;
  }
  CString key;
  // Code 5 gives the key "SSOBind.Error.5". The dialog stays open after the message, so the user
  // can correct the entry.
  key.Format(L"SSOBind.Error.%d", code);
  CUICallHelper::UIMessageBox(GetUIComponent(), LoadUiTextOrEmpty(_bstr_t(key)), L"", MB_OK);
}

void CSSOSettingAdapter::OnRegisterNew() {
  try {
    const CString url = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"registeruser_out"));
    // Without a configured address the click does nothing, though DispatchEvent still marks it as
    // handled.
    if (!url.IsEmpty()) OpenUrl(url);
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"CSSOSettingAdapter::OnRegisterNew failed(%x)", e.Error());
  }
}

HRESULT CSSOSettingAdapter::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                          LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // Commands from other controls fall through to the base class at the end.
  if (event == qx::ui::kEventCommand) {
    if (IsEventFromControl(wParam, L"ID_RegNew_LABEL")) {
      OnRegisterNew();
      *handled = TRUE;
      return S_OK;
    }
    if (IsEventFromControl(wParam, L"IDOK")) {
      OnOk();
      *handled = TRUE;
      return S_OK;
    }
  }
  // The result registration ends with the dialog. Emptying the name matters too: SubscribeResult
  // would otherwise take the removed registration for a live one and skip registering for the same
  // site.
  if (event == qx::ui::kEventDestroyed && component && component == GetUIComponent() && !m_subscribed.IsEmpty()) {
    RemoveRegisteredMessage(m_subscribed);
    m_subscribed.Empty();
  }
  return CUIAdapterEventImpl<CSSOSettingAdapter>::DispatchEvent(component, event, hwnd, wParam, lParam, result,
                                                                 handled);
}

HRESULT CreateSSOSettingAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CSSOSettingAdapter>(outer, riid, ppv);
}

/*
 * Hosts a web view in a window and sends it to an address built from the configured URL, the
 * current account and the user's name. The creation event starts this: DispatchEvent records the
 * root, then OnCreateFinish finds the view and navigates. There are two ways out. RequestClose
 * only sends WM_CLOSE to the window, for the page's own notification or a shell login, while
 * OnSessionEnd destroys the component itself and takes the instance out of the core.
 */
#include "login/QuexIDRegPage.h"

#include <boost/intrusive_ptr.hpp>

#include "core/Logging.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "core/UrlHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/guid.h"
#include "platform/services/imcu.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"UserRegPage");

const CLSID kQuexIDRegPageClassId = qx::MakeGuid("79A86DDF-02D7-46C2-BC5F-C8D25A9C6EFB");

namespace {
constexpr LONG kNavigate = 48;
constexpr UINT kNotifyClose = 10;
}  // namespace

// The account goes in before the name is appended, so an "XXX" inside the name is left as it is.
// With "u=XXX&n=", account "ab" and name "cd" the result is "u=ab&n=cd".
CString MakeQuexIDRegUrl(const CString& address, const CString& account, const CString& name) {
  CString url = address;
  url.Replace(L"XXX", UrlEncode(account, 936));
  url += UrlEncode(name, 936);
  return url;
}

void CQuexIDRegPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.cmddisp.shellnotify.zorim.login", &CQuexIDRegPage::OnShellLogin, 3, true);
  for (const wchar_t* end : {L"im.biz.login.vzlogoutok", L"im.biz.login.vzkicked", L"im.biz.login.vzExpired",
                             L"im.biz.login.topIncredible", L"im.biz.login.vzsessionerror",
                             L"im.biz.login.sessionerror"})
    bus.AddRegisterMessage(end, &CQuexIDRegPage::OnSessionEnd, 3, false);
}

CQuexIDRegPage::CQuexIDRegPage()
    : CUIAdapterEventImpl<CQuexIDRegPage>(L"mainframe\\reguser.xml", L"ID_REGUSER") {}

// A failed removal is only logged, and the caller gets S_OK either way.
HRESULT CQuexIDRegPage::OnUninitialize() {
  try {
    RemoveCoreObject(kQuexIDRegPageClassId, _bstr_t(L""));
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"CQuexIDRegPage::OnUninitialize remove failed(%x)", e.Error());
  }
  return S_OK;
}

void CQuexIDRegPage::OnCreateFinish() {
  try {
    IUIComponentPtr view = FindChildComponent(GetRootComponent(), L"ID_VIEW");
    if (!view) throw zq::ComErrEx(E_FAIL);
    const CString address = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"bindquexid"));
    CString account;
    ThrowIfFailed(IMCU_GetCurrentUserID(account));
    const CString name = IMCU_GetName();
    // With no address configured the window stays open and its view is not navigated.
    if (address.IsEmpty()) return;
    IXParamPtr param = CreateIXParam();
    PutXParamBszURL(param, _bstr_t(MakeQuexIDRegUrl(address, account, name)));
    ThrowIfFailed(view->DoCommand(kNavigate, param));
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"CQuexIDRegPage::OnCreateFinish failed(%x)", e.Error());
  }
}

bool CQuexIDRegPage::RequestClose() {
  IUIComponent* root = GetRootComponent();
  if (!root) return false;
  HWND hwnd = GetUIComponentHwnd(root);
  if (!hwnd) {
    LogWrite(g_log, 4, L"notify close fail: %x", E_HANDLE);
    return false;
  }
  // SendMessageW returns only after the window has handled WM_CLOSE, so no member is touched after
  // it. The true below means that the message was delivered, not that the window is gone.
  SendMessageW(hwnd, WM_CLOSE, 0, 0);
  return true;
}

LONG CQuexIDRegPage::OnNotify(LPARAM lParam) {
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (!header || header->code != kNotifyClose) return 0;
  return RequestClose() ? 1 : 0;
}

void CQuexIDRegPage::OnShellLogin(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) { RequestClose(); }

void CQuexIDRegPage::OnSessionEnd(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // The page shows the signed-in user's address: it goes with the session (window and instance),
  // so the next request makes a page for whoever is signed in then.
  boost::intrusive_ptr<CQuexIDRegPage> self(this);
  // self must outlive both calls: destroying the window and leaving the core can each release a
  // reference to this object.
  CUIAdapterImpl<CQuexIDRegPage>::DestroyUIComponent();
  OnUninitialize();
}

HRESULT CQuexIDRegPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    if (!GetRootComponent()) SetRootComponent(component);
    OnCreateFinish();
    *handled = TRUE;
    return S_OK;
  }
  // Each WM_NOTIFY ends here, even one that OnNotify answers with 0; the base class does not see
  // it.
  if (event == WM_NOTIFY) {
    *result = OnNotify(lParam);
    *handled = TRUE;
    return S_OK;
  }
  // The root is dropped first, and the base class still gets the event afterwards.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIAdapterEventImpl<CQuexIDRegPage>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

HRESULT CreateQuexIDRegPage(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CQuexIDRegPage>(outer, riid, ppv);
}

/*
 * Shows a dialog whose OK action opens a configured address, completed with the current user's
 * nick, and then closes the window. The creation event stores the root component, loads the
 * address and registers the page for colour changes; the destroy event takes that registration
 * back. OnIDOK therefore depends on the creation event having run. One page object is kept between
 * calls, so opening again raises a window that still exists instead of making a second one.
 */
#include "login/ActivateMervikAccountPage.h"

#include "core/BrowserHelpers.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/UrlHelpers.h"
#include "platform/services/imcu.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"PopupEmotionMgr");

ActivateMervikAccountPage::ActivateMervikAccountPage()
    : CUIEventImpl<ActivateMervikAccountPage>(L"ActivateUser\\ActivateMervikAccount.xml", L"ID_ACTIVATEMVACCOUNT_WND") {}

ActivateMervikAccountPage* ActivateMervikAccountPage::CreateInstance() {
  auto* page = new (std::nothrow) ActivateMervikAccountPage;
  if (page) page->AddRef();
  return page;
}

// A _com_error while the address is read is swallowed: m_url stays empty, the dialog still opens,
// and OnIDOK later refuses with E_FAIL.
LONG ActivateMervikAccountPage::OnCreateFinish(IUIComponent* component, WPARAM wParam) {
  if (!IsOwnCreateEvent(component, wParam)) return 0;
  SetRootComponent(component);
  try {
    m_url = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"activate.mervik"));
  } catch (const _com_error&) {
  }
  IUIResourceManager* manager = nullptr;
  if (IUICore* core = GetUICoreInstance(); core && SUCCEEDED(core->GetResourceManager(&manager)) && manager) {
    // Paired with RemoveColorizeSink in OnDestroy; the manager reference is needed just for the
    // call and is released at once.
    manager->AddColorizeSink(this);
    manager->Release();
  }
  return 0;
}

void ActivateMervikAccountPage::OnDestroy() {
  IUIResourceManager* manager = nullptr;
  if (IUICore* core = GetUICoreInstance(); core && SUCCEEDED(core->GetResourceManager(&manager)) && manager) {
    manager->RemoveColorizeSink(this);
    manager->Release();
  }
}

HRESULT ActivateMervikAccountPage::OnColorize(ULONG) {
  IUIComponent* root = GetRootComponent();
  HWND hwnd = GetUIComponentHwnd(root);
  if (!hwnd || !IsWindow(hwnd)) return E_FAIL;
  root->ApplyColorize();
  root->Invalidate(nullptr, TRUE);
  return S_OK;
}

// Each failing step returns before the close is posted, so the dialog stays open until an address
// was really opened.
HRESULT ActivateMervikAccountPage::OnIDOK() {
  CString userId;
  HRESULT hr = IMCU_GetCurrentUserID(userId);
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"ActivateMervikAccountPage::OnIDOK IMCU_GetCurrentUserID failed!hr:%x", hr);
    return hr;
  }
  CString nick;
  try {
    nick = GetUserIdNick(CreateUserIdObject(_bstr_t(userId)));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"ActivateMervikAccountPage::OnIDOK GetUserIdNick failed!hr:%x", e.Error());
    return e.Error();
  }
  if (m_url.IsEmpty()) {
    LogWrite(g_log, 4, L"ActivateMervikAccountPage::OnIDOK m_url is empty!");
    return E_FAIL;
  }
  // The encoded nick is appended at the very end, so the configured address has to stop where that
  // value belongs.
  hr = OpenUrl(m_url + UrlEncode(nick, 936));
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"ActivateMervikAccountPage::OnIDOK BrowserInternalUrl failed!hr:%x", hr);
    return hr;
  }
  HWND hwnd = GetUIComponentHwnd(GetRootComponent());
  // Posted rather than sent, so the window closes after this handler has returned and not
  // underneath it.
  if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  return S_OK;
}

HRESULT ActivateMervikAccountPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                                 LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated) {
    *result = OnCreateFinish(component, wParam);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"IDOK")) {
    // The HRESULT is dropped: the command counts as handled, with result 0, even when OnIDOK
    // failed.
    OnIDOK();
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) OnDestroy();
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

bool OpenActivateMervikAccountPage() {
  // The caller's reference: kept while the window may live, dropped when the next page opens.
  static ActivateMervikAccountPage* s_page = nullptr;
  if (s_page && GetUIComponentHwnd(s_page->GetUIComponent())) {
    s_page->BringUIComponentToTop(TRUE);
    return true;
  }
  // Reached when the former page has no window any more; its reference is given up before the
  // pointer is overwritten.
  if (s_page) s_page->Release();
  s_page = ActivateMervikAccountPage::CreateInstance();
  if (!s_page) return false;
  return SUCCEEDED(s_page->LoadUIComponent(nullptr)) && SUCCEEDED(s_page->ShowUIComponent(SW_SHOW));
}

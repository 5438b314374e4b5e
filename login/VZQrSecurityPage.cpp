/*
 * Shows a confirmation code through a web control and follows it by bus messages. InitQrCode does
 * the work: it sends the control to a page with the address in its query and asks the QR login
 * service to watch the code. It may be called before the layout exists; the call is then parked
 * and OnCreateFinish posts it to the GUI loop. A scan switches the panels, while expiry and the
 * refresh button request a new code.
 */
#include "login/VZQrSecurityPage.h"

#include <boost/intrusive_ptr.hpp>

#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/UrlHelpers.h"
#include "core/XParamHelpers.h"
#include "login/VZQrLoginPage.h"
#include "platform/services/qrlogin.h"

QX_DEFINE_LOGGER(g_qrSecurityLog, L"ZEDav.CVZQrSecurityPage");

namespace {

constexpr LONG kNavigate = 48;
// Goes with both RequestQrCode and WatchQrCode; the login page passes 1 in the same place.
constexpr LONG kSecurityKind = 0;

void ShowPanel(IUIComponent* panel, bool show) {
  if (panel) panel->Show(show ? 1 : 0);
}

}  // namespace

void CVZQrSecurityPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.qrSecurity.scansuccess", &CVZQrSecurityPage::OnScanSuccess, 3, true);
  // Registered once: one expiry asks for one new code.
  bus.AddRegisterMessage(L"im.biz.qrSecurity.expired", &CVZQrSecurityPage::OnExpired, 3, true);
}

CVZQrSecurityPage::CVZQrSecurityPage()
    : CUIEventImpl<CVZQrSecurityPage>(L"mainframe\\VZSecurityQrCodePage.xml", L"ID_VZLOGINQRCODE_PAGE") {}

CVZQrSecurityPage::~CVZQrSecurityPage() { RemoveAllRegisteredMessage(); }

HRESULT CVZQrSecurityPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                         LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      *result = OnCreateFinish(component, wParam);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGIN_REMIND_PHONE2")) {
      OpenMobileClientPage();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_REFRESH")) {
      OnRefresh();
      *handled = TRUE;
      return S_OK;
    }
    // The call posted by OnCreateFinish tests the root, so clearing it here also cancels an
    // InitQrCode still waiting in the loop.
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_qrSecurityLog, 1, L"CVZQrSecurityPage::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CVZQrSecurityPage::OnCreateFinish(IUIComponent* component, WPARAM created) {
  LogWrite(g_qrSecurityLog, 0, L"CVZQrSecurityPage OnCreateFinish begin");
  if (IsOwnCreateEvent(component, created)) {
    SetRootComponent(component);
    m_pCodeWnd = FindChildComponent(component, L"ID_QRCODE_WND");
    m_pErrorWnd = FindChildComponent(component, L"ID_QRCODE_ERROR_WND");
    m_pScanSuccessWnd = FindChildComponent(component, L"ID_QRCODE_SCANSUCCESS_WND");
    if (m_pCodeWnd) m_pWebControl = FindChildComponent(m_pCodeWnd, L"ID_QRCODE_WEBCONTROL");
  }
  if (GetRootComponent() && m_fnPendingInit) {
    // After the creation event: the parked call runs from the loop, and only while the page has
    // its layout.
    boost::intrusive_ptr<CVZQrSecurityPage> self(this);
    // The parked call holds a bare this from InitQrCode; self, captured beside it, is what keeps
    // the page alive until the loop gets to it.
    std::function<void()> call = m_fnPendingInit;
    RunOnGuiThread([self, call] {
      if (self->GetRootComponent()) call();
    });
  }
  return 0;
}

void CVZQrSecurityPage::InitQrCode(_bstr_t url, _bstr_t uid) {
  PerfTraceScope trace(1, 1, L"QrCodeUrl_Navigate", {}, L"VZQrSecurityPage", L"CVZQrSecurityPage::InitQrCode", 60);
  if (!m_pWebControl) {
    // One slot only: of two calls made before the layout exists, the second replaces the first.
    m_fnPendingInit = [this, url, uid] { InitQrCode(url, uid); };
    return;
  }
  if (url.length() == 0) {
    ShowErrorState();
    return;
  }
  ShowPanel(m_pCodeWnd, true);
  RECT rc{};
  // The code is asked for as wide as the control: edges at 20 and 220 give size=200.
  m_pWebControl->GetRect(&rc);
  const LONG width = rc.right - rc.left;
  // Unencoded, an & inside url would end the text parameter early.
  const CString encoded = UrlEncode(CString(static_cast<const wchar_t*>(url)), 65001);
  CString query;
  query.Format(L"text=%s&encode=1&size=%d", static_cast<const wchar_t*>(encoded), width);
  // A try of its own: a navigation that throws is logged and the watch below is still set up.
  try {
    IXParamPtr tree = CreateIXParam();
    PutXParamBszURL(tree, _bstr_t(static_cast<const wchar_t*>(CString(L"zorres:///WebUI/QrCode/vzqrcode.htm?") + query)));
    m_pWebControl->DoCommand(kNavigate, tree);
  } catch (const _com_error& e) {
    LogWrite(g_qrSecurityLog, 1, L"CVZQrSecurityPage::InitQrCode navigate failed(%x)", e.Error());
  }
  IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService);
  if (!qr) return;
  try {
    IXParamPtr watched = MakeBstrXParam(uid);
    qr->WatchQrCode(kSecurityKind, watched);
  } catch (const _com_error& e) {
    LogWrite(g_qrSecurityLog, 1, L"CVZQrSecurityPage::InitQrCode no watch(%x)", e.Error());
  }
}

void CVZQrSecurityPage::ShowErrorState() {
  ShowPanel(m_pCodeWnd, false);
  ShowPanel(m_pErrorWnd, true);
  ShowPanel(m_pScanSuccessWnd, false);
}

void CVZQrSecurityPage::ShowScanSuccessState() {
  ShowPanel(m_pCodeWnd, false);
  ShowPanel(m_pErrorWnd, false);
  ShowPanel(m_pScanSuccessWnd, true);
}

// This class registers for no answer to the request; a new address gets to the page through
// another InitQrCode.
void CVZQrSecurityPage::RequestNewCode() {
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService))
    qr->RequestQrCode(kSecurityKind);
}

void CVZQrSecurityPage::OnScanSuccess(const _bstr_t&, IUnknownPtr) { ShowScanSuccessState(); }

void CVZQrSecurityPage::OnExpired(const _bstr_t&, IUnknownPtr) { RequestNewCode(); }

// Only the error panel goes at once; the code panel is shown by InitQrCode when an address comes.
void CVZQrSecurityPage::OnRefresh() {
  ShowPanel(m_pErrorWnd, false);
  RequestNewCode();
}

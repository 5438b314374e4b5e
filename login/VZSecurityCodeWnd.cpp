/*
 * Puts a picture address into a hosted page and reads the typed code back. The address and the
 * layout can come in either order: whichever of SetCodeImage and OnCreateFinish comes second
 * starts the navigation, and the page's loaded notification then pushes the address by script.
 * m_bPageRequested marks that a navigation was started, not that it finished.
 */
#include "login/VZSecurityCodeWnd.h"

#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/XParamHelpers.h"
#include "notify/WebkitInvoker.h"
#include "platform/ui/webpage.h"

QX_DEFINE_LOGGER(g_codeWndLog, L"ZEDav.CVZSecurityCodeWnd");

namespace {
constexpr LONG kNavigate = 48;
constexpr wchar_t kWebControl[] = L"ID_SECURITYCODE_WEBCONTROL";
}  // namespace

CVZSecurityCodeWnd::CVZSecurityCodeWnd()
    : CUIEventImpl<CVZSecurityCodeWnd>(L"mainframe\\VZSecurityCode.xml", L"ID_LOGIN_SECURITYCODE_WND") {}

CVZSecurityCodeWnd::~CVZSecurityCodeWnd() = default;

HRESULT CVZSecurityCodeWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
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
    if (event == WM_NOTIFY) {
      OnNotify(wParam);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      SetRootComponent(nullptr);
      m_pWebControl = nullptr;
      // The address is kept: a layout created again navigates at once and shows the same picture.
      m_bPageRequested = false;
    }
  } catch (const _com_error& e) {
    LogWrite(g_codeWndLog, 1, L"CVZSecurityCodeWnd::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CVZSecurityCodeWnd::OnCreateFinish(IUIComponent* component, WPARAM created) {
  LogWrite(g_codeWndLog, 0, L"CVZSecurityCodeWnd OnCreateFinish begin");
  if (!IsOwnCreateEvent(component, created)) return 0;
  SetRootComponent(component);
  m_pWebControl = FindChildComponent(component, kWebControl);
  if (!m_pWebControl || m_strCodeImage.IsEmpty()) return 0;
  Navigate();
  return 0;
}

void CVZSecurityCodeWnd::Navigate() {
  PerfTraceScope trace(1, 1, L"SecurityCodeUrl_Navigate", {}, L"VZSecurityCodeWnd", L"CVZSecurityCodeWnd::OnCreateFinish",
                       76);
  IXParamPtr tree = CreateIXParam();
  PutXParamBszURL(tree, _bstr_t(kPage));
  m_pWebControl->DoCommand(kNavigate, tree);
  // Set last, so that an exception above leaves it false and the next address tries to load the
  // page again.
  m_bPageRequested = true;
}

void CVZSecurityCodeWnd::OnNotify(WPARAM record) {
  const auto* rec = reinterpret_cast<const qx::ui::UINotifyRecord*>(record);
  // Notifications of other controls are dropped by id; the comparison ignores case.
  if (!rec || !rec->id || !rec->header || CString(rec->id).CompareNoCase(kWebControl) != 0) return;
  if (rec->header->code == qx::ui::kWebNotifyLoaded) PushCodeImage();
}

void CVZSecurityCodeWnd::PushCodeImage() {
  if (!m_pWebControl) return;
  // Read at push time: an address set while the page is still loading is pushed again by the load,
  // and the latest one wins.
  _variant_t address(static_cast<const wchar_t*>(m_strCodeImage));
  const HRESULT hr = CWebkitInvoker(m_pWebControl).CallJsFunction("SetImg", 1, &address);
  if (FAILED(hr)) LogWrite(g_codeWndLog, 1, L"CVZSecurityCodeWnd SetImg failed(%x)", hr);
}

void CVZSecurityCodeWnd::SetCodeImage(const CString& address) {
  m_strCodeImage = address;
  // Before the layout exists the address is just kept; OnCreateFinish picks it up.
  if (!GetRootComponent() || address.IsEmpty()) return;
  // A window made before its address has no page yet: the page comes first, its load pushes.
  if (m_pWebControl && !m_bPageRequested) {
    Navigate();
    return;
  }
  PushCodeImage();
}

void CVZSecurityCodeWnd::RefreshCodeImage() {
  // The same detour as in SetCodeImage: without a page there is no script to call.
  if (m_pWebControl && !m_bPageRequested && !m_strCodeImage.IsEmpty()) {
    Navigate();
    return;
  }
  PushCodeImage();
}

CString CVZSecurityCodeWnd::GetInputCode() const {
  IUIComponent* root = GetRootComponent();
  if (!root) return CString();
  // Looked up at each call, so no pointer to the input outlives the layout.
  IUIComponentPtr input = FindChildComponent(root, L"ID_LOGIN_SECURITYCODE_INPUT");
  if (!input) return CString();
  return CUICallHelper(input).get_Caption();
}

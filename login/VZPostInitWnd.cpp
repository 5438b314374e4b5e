/*
 * Hosts a web page in a control and prepares that control before the page loads: first the script
 * object, then the bridge, then the address. The bridge lives until the window is destroyed or
 * created again, while the script object is held until the destructor. The user's close command
 * posts an exit request and still gets the default handling.
 */
#include "login/VZPostInitWnd.h"

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/XParamHelpers.h"

QX_DEFINE_LOGGER(g_postInitLog, L"ZEDav.CVZPostInitWnd");

namespace {
constexpr LONG kEventSysCommand = 274;
constexpr WPARAM kScClose = 0xF060;
constexpr LONG kWebSetExternal = 55;
constexpr LONG kWebNavigate = 48;
constexpr wchar_t kBridgeName[] = L"PostInitWnd";
}  // namespace

CVZPostInitWnd::CVZPostInitWnd() : CUIEventImpl<CVZPostInitWnd>(L"mainframe\\VZPostInitWnd.xml", L"ID_PostInitWnd") {}

CVZPostInitWnd::~CVZPostInitWnd() {
  ReleaseBridge();
  // Gives back the reference held since new; OnDestroy leaves this object alone.
  if (m_pWorkBench) m_pWorkBench->Release();
}

HRESULT CVZPostInitWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    try {
      OnCreateFinish();
    } catch (const _com_error& e) {
      // A COM error is only logged: creation still counts as handled, and the window may stay
      // without its page.
      LogWrite(g_postInitLog, 4, L"CVZPostInitWnd::OnCreateFinish failed!hr:%x", e.Error());
    }
    *handled = TRUE;
    return S_OK;
  }
  const bool own = component && component == GetRootComponent();
  // The close goes on by the default handling.
  if (event == kEventSysCommand && own && (wParam & 0xFFF0) == kScClose) PostOnDefaultBus(L"im.ui.reqexit");
  if (event == qx::ui::kEventDestroyed && own) OnDestroy();
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZPostInitWnd::OnCreateFinish() {
  m_spWebControl = FindChildComponent(GetRootComponent(), L"ID_WEBCONTROL");
  if (!m_spWebControl) {
    LogWrite(g_postInitLog, 4, L"CVZPostInitWnd::OnCreateFinish no web control");
    return;
  }
  if (!m_pWorkBench) m_pWorkBench = new CSDKWorkBench(kBridgeName);
  IXParamPtr external = NewXParamPtr();
  PutXParamPExternal(external, static_cast<IUnknown*>(m_pWorkBench));
  PutXParamBstrName(external, _bstr_t(L"workbench"));
  m_spWebControl->DoCommand(kWebSetExternal, external);
  // If the window is created again, the earlier bridge must go before its pointer is overwritten.
  ReleaseBridge();
  m_pDispatch = new CWebDispatchObject(m_spWebControl, kBridgeName);
  IXParamPtr navigate = NewXParamPtr();
  PutXParamBszURL(navigate, _bstr_t(static_cast<const wchar_t*>(GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"UserRolePostInitUrl")))));
  m_spWebControl->DoCommand(kWebNavigate, navigate);
}

void CVZPostInitWnd::OnDestroy() {
  ReleaseBridge();
  m_spWebControl = nullptr;
}

// Can be called repeatedly, as by OnDestroy and then the destructor: the pointer is cleared at the
// end, and a null one returns at once.
void CVZPostInitWnd::ReleaseBridge() {
  if (!m_pDispatch) return;
  m_pDispatch->Detach();
  m_pDispatch->Unregister();
  m_pDispatch->Release();
  m_pDispatch = nullptr;
}

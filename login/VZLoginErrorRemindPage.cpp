/*
 * Runs the remind page as a COM adapter that offers one of two buttons. The choice arrives as a
 * bool in a parameter tree, on registration or with the DoRemind call, and may come before the
 * buttons exist, so it is kept in a flag and applied again when the layout is created. The created
 * event places and shows the page, the login button posts for the main frame and destroys the
 * page, and the destroyed event takes it out of the core and off the bus.
 */
#include "login/VZLoginErrorRemindPage.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/TextHelpers.h"
#include "core/XParamHelpers.h"
#include "login/RemindPagePlacement.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZLoginErrorRemindPage");

const CLSID kLoginErrorRemindPageClassId = qx::MakeGuid("5FE372E9-212F-4CA1-BE0B-D39B43525348");

namespace {
constexpr HRESULT kNoName = static_cast<HRESULT>(0x80030057);  // STG_E_INVALIDPARAMETER
}  // namespace

CVZLoginErrorRemindPage::CVZLoginErrorRemindPage()
    : CUIAdapterEventImpl<CVZLoginErrorRemindPage>(L"mainframe\\loginerrorremindpage.xml",
                                                   L"ID_LOGINERRORREMIND_PAGE") {}

void CVZLoginErrorRemindPage::ReadShowLogin(IUnknown* param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // The conversion works on a copy, so the flag changes only when it succeeds.
  bool value = m_bShowLogin;
  try {
    if (SUCCEEDED(ZqXParamToClass(tree.GetInterfacePtr(), value))) m_bShowLogin = value;
  } catch (const _com_error&) {
    // a tree that holds no bool keeps the last choice
  }
}

HRESULT CVZLoginErrorRemindPage::OnAdapterRegister(IUnknown* param) {
  ReadShowLogin(param);
  return S_OK;
}

// DoRemind is the one method known here, compared case-sensitively; the result pointer is left
// untouched.
HRESULT CVZLoginErrorRemindPage::CallMethod(BSTR name, IUnknown* param, IUnknown**) {
  if (!name) return kNoName;
  if (std::wstring(name) != L"DoRemind") return E_FAIL;
  DoRemind(param);
  return S_OK;
}

void CVZLoginErrorRemindPage::DoRemind(IUnknown* param) {
  ReadShowLogin(param);
  UpdateButtons();
  CUIEventBase::ShowUIComponent(SW_SHOW);
}

// Once both buttons are found, exactly one is made visible. While the pointers are null nothing
// happens.
void CVZLoginErrorRemindPage::UpdateButtons() {
  if (m_spLoginButton) CUICallHelper(m_spLoginButton).put_Visible(m_bShowLogin ? TRUE : FALSE);
  if (m_spLaterButton) CUICallHelper(m_spLaterButton).put_Visible(m_bShowLogin ? FALSE : TRUE);
}

void CVZLoginErrorRemindPage::OnCreateFinish() {
  IUIComponent* root = GetUIComponent();
  PlaceRemindPage(root);
  m_spLoginButton = FindChildComponent(root, L"ID_LOGINERRORREMIND_LOGIN");
  m_spLaterButton = FindChildComponent(root, L"ID_LOGINERRORREMIND_LATER");
  UpdateButtons();
  // Detaches the input method context from this window.
  ImmAssociateContext(GetHwnd(), nullptr);
  CUIEventBase::ShowUIComponent(SW_SHOW);
  CUIEventBase::BringUIComponentToTop(TRUE);
  // The zeros are ignored because of the two flags: only the stacking order changes.
  SetWindowPos(GetHwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CVZLoginErrorRemindPage::OnLoginButton() {
  try {
    PostOnDefaultBus(_bstr_t(L"vz.ui.framemgr.showmainframe"));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZLoginErrorRemindPage::OnLoginButton post failed(%x)", e.Error());
  }
  // Runs after a failed post too, so the page closes either way.
  CUIEventBase::DestroyUIComponent();
}

void CVZLoginErrorRemindPage::OnDestroy() {
  // The catch keeps a failed removal from skipping the bus unsubscription below.
  try {
    RemoveCoreObject(kLoginErrorRemindPageClassId, _bstr_t(L""));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZLoginErrorRemindPage::OnDestroy remove failed(%x)", e.Error());
  }
  RemoveAllRegisteredMessage();
}

HRESULT CVZLoginErrorRemindPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                               LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      // The root test lets only the first own creation through, so the page is placed and shown
      // once per root.
      if (IsOwnCreateEvent(component, wParam) && !GetRootComponent()) {
        SetRootComponent(component);
        OnCreateFinish();
        *handled = TRUE;
      }
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      // The clean-up runs while the root is still set; the event then goes on to the base.
      OnDestroy();
      SetRootComponent(nullptr);
    } else if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGINERRORREMIND_LOGIN")) {
      OnLoginButton();
      *handled = TRUE;
      return S_OK;
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZLoginErrorRemindPage::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  return CUIAdapterEventImpl<CVZLoginErrorRemindPage>::DispatchEvent(component, event, hwnd, wParam, lParam, result,
                                                                      handled);
}

HRESULT CreateVZLoginErrorRemindPage(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CVZLoginErrorRemindPage>(outer, riid, ppv);
}

/*
 * Shows how far a login has come and lets the user stop it. Bus messages and UI events lead to two
 * workers: Refresh writes the text for a step number, and CancelLogin asks the login session to
 * stop. The cancel button and "usercancelevent" both end in CancelLogin, while "logincancel"
 * informs the bus and the external-command dispatcher and leaves the session alone. Controls are
 * looked up by id at each use, so the page holds no pointers to them between calls.
 */
#include "login/QXLoginStepPage.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/services/clientutils.h"
#include "platform/services/extcmd.h"
#include "platform/services/imcu.h"
#include "platform/services/qxsession.h"

QX_DEFINE_LOGGER(g_log, L"uiloginstep");

_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));
_COM_SMARTPTR_TYPEDEF(IExternalCmdDispatcher, __uuidof(IExternalCmdDispatcher));

void CQXLoginStepPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.login.loginstep", &CQXLoginStepPage::OnLoginStep, 4, true);
  bus.AddRegisterMessage(L"im.biz.login.logincancel", &CQXLoginStepPage::OnLoginCancel, 4, true);
  bus.AddRegisterMessage(L"im.biz.login.usercancelevent", &CQXLoginStepPage::OnUserCancel, 4, true);
}

// The root id is spelled as the layout has it.
CQXLoginStepPage::CQXLoginStepPage()
    : CUIEventImpl<CQXLoginStepPage>(L"mainframe\\loginstep.xml", L"ID_LOGINSETP_PAGE") {}

IUIComponentPtr CQXLoginStepPage::Child(const wchar_t* id) const {
  return FindChildComponent(GetUIComponent(), id);
}

// The step is stored before the component is checked, so GetStep gives the latest one even while
// the page has no window.
void CQXLoginStepPage::Refresh(int step) {
  LogWrite(g_log, 0, L"login step : %d", step);
  m_nStep = step;
  if (!GetUIComponent()) {
    LogWrite(g_log, 4, L"Refresh will be error,so end it.m_spUIComponent Address = %x", 0);
    return;
  }
  try {
    const CString nick = VZCU_GetCurrentUserNick();
    if (IUIComponentPtr user = Child(L"ID_LOGIN_USERID_LABEL")) CUICallHelper(user).put_Caption(nick);
    CString key;
    // Step 3 gives the text key "LoginStep.3".
    key.Format(L"LoginStep.%d", step);
    IUIComponentPtr label = Child(L"ID_LOGIN_STEP_LABEL");
    IUIComponentPtr cancel = Child(L"ID_LOGIN_LOGIN_CANCEL_BUTTON");
    // The nick is already written here. Without both controls the rest is skipped, the portrait
    // included, and the next Refresh tries again.
    if (!label || !cancel) return;
    CUICallHelper(label).put_Caption(LoadUiTextOrEmpty(_bstr_t(static_cast<const wchar_t*>(key))));
    CUICallHelper(label).Update();
    CUICallHelper(cancel).put_Visible(step >= 0 ? TRUE : FALSE);
    // The flag is set only after the property was accepted, so a failed attempt is repeated at the
    // next Refresh and a successful one ends the attempts for this object's life.
    if (!m_bPortraitSet) {
      const CString portrait = IMCM_GetPortrait(nick, 2, 0, 1, 0, 0);
      if (SUCCEEDED(SetChildPropertyBstrById(GetUIComponent(), L"ID_LOGIN_HEADER_IMAGE", 266,
                                             SysAllocString(portrait.GetString()))))
        m_bPortraitSet = 1;
    }
  } catch (const _com_error&) {
    // A missing control ends the refresh.
  }
}

void CQXLoginStepPage::CancelLogin() {
  try {
    IQXLoginSessionPtr session;
    ThrowIfFailed(GetDefaultInstance(CLSID_QXLoginSession, &session));
    // A success code with a null session is turned into an error, so it ends in the catch below
    // instead of a call through null.
    if (!session) ThrowIfFailed(E_POINTER);
    ThrowIfFailed(session->CancelLogin());
  } catch (const _com_error&) {
    // No session: nothing under way to cancel.
  }
}

void CQXLoginStepPage::OnLoginStep(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  // The step is the tree's root value; a message without one refreshes nothing.
  int step = 0;
  if (FAILED(GetIntFromParam(param, step))) return;
  Refresh(step);
}

void CQXLoginStepPage::OnLoginCancel(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    // The reset goes out before the dispatcher is fetched, so a missing dispatcher cannot hold it
    // back.
    if (bus) SendBusMessage(bus, L"im.ui.loginstep.reset", nullptr, nullptr);
    IExternalCmdDispatcherPtr dispatcher;
    ThrowIfFailed(GetDefaultInstance(CLSID_ExternalCmdDispatcher, &dispatcher));
    if (!dispatcher) ThrowIfFailed(E_POINTER);
    ThrowIfFailed(dispatcher->SetCurrentUserId(_bstr_t(L"").GetBSTR()));
  } catch (const _com_error&) {
    // Nobody to tell.
  }
}

void CQXLoginStepPage::OnUserCancel(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) { CancelLogin(); }

HRESULT CQXLoginStepPage::DispatchEvent(IUIComponent* component, LONG event, HWND, WPARAM wParam, LPARAM, LONG* result,
                                        BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    // A root that is already set is kept when a further creation event passes this test.
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
      if (!GetRootComponent()) SetRootComponent(component);
      if (IUIComponentPtr cancel = Child(L"ID_LOGIN_LOGIN_CANCEL_BUTTON")) CUICallHelper(cancel).Update();
      *handled = TRUE;
    } else if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      // The destroyed component must not stay as the root; handled remains FALSE here.
      SetRootComponent(nullptr);
    } else if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGIN_LOGIN_CANCEL_BUTTON")) {
      CancelLogin();
      *handled = TRUE;
    }
  } catch (const _com_error& e) {
    // The error stops here and the caller still gets S_OK. As handled is set after the work, it
    // stays FALSE when the work throws.
    LogWrite(g_log, 1, L"CQXLoginStepPage::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  // Unhandled events get no default dispatch.
  return S_OK;
}

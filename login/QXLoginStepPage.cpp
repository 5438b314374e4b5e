#include "login/QXLoginStepPage.h"

#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "platform/services/clientutils.h"
#include "platform/services/qxsession.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.QXLoginStepPage");

_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));

// The root id is spelled as the layout has it.
CQXLoginStepPage::CQXLoginStepPage()
    : CUIEventImpl<CQXLoginStepPage>(L"mainframe\\loginstep.xml", L"ID_LOGINSETP_PAGE") {}

IUIComponentPtr CQXLoginStepPage::Child(const wchar_t* id) const {
  return FindChildComponent(GetUIComponent(), id);
}

void CQXLoginStepPage::SetStep(int step) {
  m_nStep = step;
  if (!GetUIComponent()) return;
  if (IUIComponentPtr user = Child(L"ID_LOGIN_USERID_LABEL")) CUICallHelper(user).put_Caption(VZCU_GetCurrentUserNick());
  CString key;
  key.Format(L"LoginStep.%d", step);
  if (IUIComponentPtr label = Child(L"ID_LOGIN_STEP_LABEL"))
    CUICallHelper(label).put_Caption(LoadUiTextOrEmpty(_bstr_t(static_cast<const wchar_t*>(key))));
  if (IUIComponentPtr cancel = Child(L"ID_LOGIN_LOGIN_CANCEL_BUTTON")) CUICallHelper(cancel).put_Visible(TRUE);
}

void CQXLoginStepPage::OnCancel() {
  if (IQXLoginSessionPtr session = GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession))
    session->CancelLogin();
}

HRESULT CQXLoginStepPage::DispatchEvent(IUIComponent* component, LONG event, HWND, WPARAM wParam, LPARAM, LONG* result,
                                        BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      if (IsOwnCreateEvent(component, wParam) && !GetRootComponent()) SetRootComponent(component);
      *handled = TRUE;
    } else if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      SetRootComponent(nullptr);
    } else if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_LOGIN_LOGIN_CANCEL_BUTTON")) {
      OnCancel();
      *handled = TRUE;
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CQXLoginStepPage::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  // Unhandled events get no default dispatch.
  return S_OK;
}

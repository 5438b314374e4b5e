#include "login/TwiceVerifyWnd.h"

#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/services/qxsession.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.TwiceVerifyWnd");

_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));

void CTwiceVerifyWnd::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.net.stoplogin", &CTwiceVerifyWnd::OnStopLogin, 2, true);
}

CTwiceVerifyWnd::CTwiceVerifyWnd() : CUIEventImpl<CTwiceVerifyWnd>(L"mainframe\\VerifyWnd.xml", L"ID_VerifyWnd") {}

void CTwiceVerifyWnd::Finish() {
  m_bFinished = true;
  if (IUIComponent* root = GetRootComponent()) PostMessageW(CUICallHelper(root).get_Hwnd(), WM_CLOSE, 0, 0);
}

void CTwiceVerifyWnd::EndVerifyDialog() {
  m_bFinished = true;
  if (IUIComponent* root = GetRootComponent()) CDialogHelper::EndDialog(root, 1);
}

void CTwiceVerifyWnd::OnStopLogin(const _bstr_t&, IUnknownPtr) { Finish(); }

// The user closed the window: the IM login session learns that no code will come.
void CTwiceVerifyWnd::OnClose() {
  if (m_bFinished) return;
  m_bFinished = true;
  try {
    if (IQXLoginSessionPtr session = GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession)) {
      IXParamPtr empty = CreateIXParam();
      PutXParamValue(empty, L"", _variant_t(L""));
      session->SubmitSecurityAuth(1, 2, empty);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CTwiceVerifyWnd::OnClose failed(%x)", e.Error());
  }
}

HRESULT CTwiceVerifyWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                       LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      if (IsOwnCreateEvent(component, wParam) && !GetRootComponent()) {
        SetRootComponent(component);
        if (IUIComponentPtr account = FindChildComponent(component, L"ID_VERIFY_ACCOUNT_LABEL"))
          CUICallHelper(account).put_Caption(m_strUserId.c_str());
      }
      *handled = TRUE;
      return S_OK;
    }
    if (event == WM_CLOSE && component && component == GetRootComponent()) OnClose();
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"IDCANCEL")) {
      OnClose();
      CDialogHelper::EndDialog(GetRootComponent(), IDCANCEL);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      m_bFinished = true;
      RemoveAllRegisteredMessage();
      SetRootComponent(nullptr);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CTwiceVerifyWnd::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  return CUIEventImpl<CTwiceVerifyWnd>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

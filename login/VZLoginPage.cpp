#include "login/VZLoginPage.h"

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"

QX_DEFINE_LOGGER(g_pageLog, L"ZEDav.VZLoginPage");

CVZLoginPage::CVZLoginPage(const _bstr_t& presetUserId, const CString& startMode)
    : CUIEventImpl<CVZLoginPage>(L"mainframe\\VZLoginpage.xml", L"ID_VZLOGIN_PAGE"),
      m_bstrPresetUserId(presetUserId),
      m_strStartMode(startMode) {}

IUIComponentPtr CVZLoginPage::Child(const wchar_t* id) const { return FindChildComponent(GetUIComponent(), id); }

HRESULT CVZLoginPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
      OnCreateFinish(component);
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_LOGIN")) {
      ExecuteLogin();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_UPDATE")) {
      OnUpdateButton();
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventCommand) {
      struct Box {
        const wchar_t* id;
        void (CVZLoginPage::*handler)();
      };
      static const Box kBoxes[] = {
          {L"ID_LOGIN_QXLOGIN_CHECKBOX", &CVZLoginPage::OnQXLoginCheckBox},
          {L"ID_LOGIN_SAVEPASS_CHECKBOX", &CVZLoginPage::OnSavePassCheckBox},
          {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", &CVZLoginPage::OnAutoLoginCheckBox},
      };
      for (const Box& b : kBoxes) {
        if (IsEventFromControl(wParam, b.id)) {
          (this->*b.handler)();
          *handled = TRUE;
          return S_OK;
        }
      }
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 1, L"CVZLoginPage::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZLoginPage::OnCreateFinish(IUIComponent* root) {
  SetRootComponent(root);
  m_password.m_pPasswordInput = Child(L"ID_LOGIN_PASSWORD_INPUT");
  SetPageMode(kModeAccount);
}

void CVZLoginPage::ReselectPresetUser() {
  SetPageMode(kModeAccount);
  if (m_bstrPresetUserId.length() == 0) return;
  if (IUIComponentPtr user = Child(L"ID_LOGIN_USERID_INPUT")) CUICallHelper(user).put_Caption(m_bstrPresetUserId);
}

void CVZLoginPage::ReturnToLogin(const _bstr_t& uid, bool clearPassword) {
  SetPageMode(m_nPageMode == kModeQrLogin ? kModeQrLogin : kModeAccount);
  m_bstrPresetUserId = uid;
  if (clearPassword) m_password.SetPasswordText(_bstr_t(L""));
}

void CVZLoginPage::ReturnToLoginOnError(const _bstr_t& uid, int code, bool clearPassword) {
  ReturnToLogin(uid, clearPassword);
  ShowUpdateButtonForError(code);
}

bool CVZLoginPage::ShowUpdateButtonForError(int code) {
  if (code != 914) return false;
  IUIComponentPtr panel = Child(L"ID_LOGIN_USER_WND");
  SetChildUIPropertyInt(panel, L"ID_BUTTON_LOGIN", L"Visible", 0);
  SetChildUIPropertyInt(panel, L"ID_BUTTON_QRLOGIN", L"Visible", 0);
  SetChildUIPropertyInt(panel, L"ID_BUTTON_UPDATE", L"Visible", 1);
  return true;
}

void CVZLoginPage::OnUpdateButton() {
  SetPageMode(kModeCheckCode);
  if (!m_pUpdateWnd) {
    m_pUpdateWnd.reset(new CVZUpdateWnd);
    const HRESULT hr = m_pUpdateWnd->LoadUIComponent(GetUIComponent());
    if (FAILED(hr)) LogWrite(g_pageLog, 4, L"CVZLoginPage::OnUpdateButton load failed!hr:%x", hr);
  }
  m_pUpdateWnd->ShowUIComponent(SW_SHOW);
  m_pUpdateWnd->StartUpdate();
  // The frame's error line goes: the update window takes its place.
  PostOnDefaultBus(L"UI.VZLoginFrame.ShowErrorPage", MakeStringXParam(CString()));
}

void CVZLoginPage::ReturnToLoginOnKick(const _bstr_t& uid, const _bstr_t&, bool clearPassword) {
  SetPageMode(kModeAccount);
  m_bstrPresetUserId = uid;
  if (clearPassword) m_password.SetPasswordText(_bstr_t(L""));
}

void CVZLoginPage::ShowSecurityVerify(const _bstr_t&, IUnknownPtr, bool) {
  SetPageMode(kModeVerify);
  ShowWarning(LoadUiTextOrEmpty(L"SecurityLogin.NeedVerifyWarn"));
}

void CVZLoginPage::ShowSecurityCodeArea(const CString&, const CString&, bool) { SetPageMode(kModeCheckCode); }

void CVZLoginPage::Go2QrLogin() { SetPageMode(kModeQrLogin); }

void CVZLoginPage::BringWindowToFront() {
  IUIComponent* root = GetUIComponent();
  if (!root) return;
  IUIComponentPtr top;
  if (FAILED(root->GetTopLevel(&top)) || !top) return;
  top->Show(SW_SHOW);
  HWND hwnd = nullptr;
  if (SUCCEEDED(top->GetHwnd(&hwnd)) && hwnd) {
    SetForegroundWindow(hwnd);
    BringWindowToTop(hwnd);
  }
}

int CVZLoginPage::CheckState(const wchar_t* id) const {
  IUIComponentPtr box = Child(id);
  if (!box) return 0;
  IXParamPtr state = NewXParamPtr();
  if (!state || FAILED(box->DoCommand(57, state))) return 0;
  return GetXParamResult(state);
}

void CVZLoginPage::OnQXLoginCheckBox() {
  if (IUIComponentPtr status = Child(L"ID_BUTTON_STATUS"))
    status->Show(CheckState(L"ID_LOGIN_QXLOGIN_CHECKBOX") != 0 ? SW_SHOW : SW_HIDE);
}

// No automatic login without a saved password, and automatic login saves it.
void CVZLoginPage::OnSavePassCheckBox() {
  if (CheckState(L"ID_LOGIN_SAVEPASS_CHECKBOX") != 1)
    SetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_AUTOLOGIN_CHECKBOX", L"Check", 0);
}

void CVZLoginPage::OnAutoLoginCheckBox() {
  if (CheckState(L"ID_LOGIN_AUTOLOGIN_CHECKBOX") == 1)
    SetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", 1);
}

void CVZLoginPage::ShowWarning(const CString& text) {
  if (IUIComponentPtr label = Child(L"ID_LOGIN_LOCKWARN_LABEL")) CUICallHelper(label).put_Caption(text);
}

void CVZLoginPage::ExecuteLogin() {
  // A second press while the first request is on its way sends nothing.
  if (m_nPageMode == kModeLoggingIn) return;
  IUIComponentPtr user = Child(L"ID_LOGIN_USERID_INPUT");
  IUIComponentPtr password = Child(L"ID_LOGIN_PASSWORD_INPUT");
  if (!user || !password) return;
  LoginRequest request;
  request.strUserName = _bstr_t(static_cast<const wchar_t*>(CUICallHelper(user).get_Caption().Trim()));
  if (request.strUserName.length() == 0) {
    ShowWarning(LoadUiTextOrEmpty(L"LoginWarn.Nouidpass"));
    return;
  }
  m_password.m_pPasswordInput = password;
  if (CUICallHelper(password).get_Caption().IsEmpty()) {
    ShowWarning(LoadUiTextOrEmpty(L"LoginWarn.Nopass"));
    return;
  }
  const CString account = static_cast<const wchar_t*>(request.strUserName);
  m_password.EncryptLoginPassword(request.strPassword, account);
  request.strUserNick = request.strUserName;
  request.bLoginQX = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_QXLOGIN_CHECKBOX", L"Check", 0) != 0;
  request.bRememberPsd = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", 0) != 0;
  request.bAutoLogin = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_AUTOLOGIN_CHECKBOX", L"Check", 0) != 0;
  request.nLoginState = 1;  // online
  request.nPassType = 0;
  ShowWarning(CString());
  const int previous = m_nPageMode;
  SetPageMode(kModeLoggingIn);
  try {
    PostOnDefaultBus(L"im.ui.vzlogin.startlogin", MakeLoginRequestXParam(request));
  } catch (const _com_error& e) {
    // The button must not stay dead when the request never left.
    SetPageMode(previous);
    LogWrite(g_pageLog, 1, L"CVZLoginPage::ExecuteLogin request failed(%x)", e.Error());
  }
}

#include "login/VZLoginViewBiz.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/UiText.h"
#include "platform/services/clientutils.h"
#include "platform/services/loginservice.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZLoginViewBiz");

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

constexpr wchar_t kFrameLayout[] = L"mainframe\\VZLoginFrame.xml";
constexpr wchar_t kFrameRoot[] = L"ID_VZLOGIN_FRAME";
constexpr wchar_t kPageLayout[] = L"mainframe\\VZLoginpage.xml";
constexpr wchar_t kPageRoot[] = L"ID_VZLOGIN_PAGE";

ILoginServicePtr GetLoginService() { return GetDefaultService<ILoginServicePtr>(CLSID_LoginService); }

}  // namespace

// ---- the controller -----------------------------------------------------------------------------

void CVZLoginViewBiz::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.login.vzloginok", &CVZLoginViewBiz::OnVZLoginOK, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzloginerror", &CVZLoginViewBiz::OnVZLoginErrortrigger, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzautherror", &CVZLoginViewBiz::OnVZLoginAuthErrorerrormsg, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzkicked", &CVZLoginViewBiz::OnVZKicked, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzExpired", &CVZLoginViewBiz::OnVZExpired, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.topIncredible", &CVZLoginViewBiz::OnTopIncredible, 2, true);
  bus.AddRegisterMessage(L"im.ui.reqlogout", &CVZLoginViewBiz::OnReqLogout, 2, true);
  bus.AddRegisterMessage(L"im.ui.reqexit", &CVZLoginViewBiz::OnReqExit, 2, true);
  bus.AddRegisterMessage(L"im.ui.vzlogin.startlogin", &CVZLoginViewBiz::OnVZStartLogin_Task, 2, false);
}

CVZLoginViewBiz::CVZLoginViewBiz() { InstallLoginSecretForms(); }

CVZLoginViewBiz::~CVZLoginViewBiz() { DestroyVZLoginFrame(); }

CVZLoginWindow* CVZLoginViewBiz::GetLoginWindow() const {
  return m_spVZLoginFrame && m_spVZLoginFrame->IsAlive() ? m_spVZLoginFrame.get() : nullptr;
}

void CVZLoginViewBiz::CreateVZLoginPage(const _bstr_t& uid, const CString& reason) {
  DestroyQXLoginFrame();
  // A window the user closed is gone for good: make a new one.
  if (m_spVZLoginFrame && !m_spVZLoginFrame->IsAlive()) m_spVZLoginFrame.reset();
  if (m_spVZLoginFrame) return;
  PerfTraceScope mark(1, PerfTraceScope::kPlainTiming, L"UI_Create_LoginPage", {}, L"VZLoginViewBiz",
                      L"CVZLoginViewBiz::CreateVZLoginPage", __LINE__, false);
  mark.NotifyBegin();
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"VZLoginFrame_LoadUIComponent", {}, L"VZLoginViewBiz",
                       L"CVZLoginViewBiz::CreateVZLoginPage", __LINE__);
  boost::intrusive_ptr<CVZLoginWindow> frame(new CVZLoginWindow(uid, reason));
  HRESULT hr = frame->LoadUIComponent(nullptr);
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"CVZLoginViewBiz::CreateVZLoginPage load failed(%x)", hr);
    return;
  }
  m_spVZLoginFrame = frame;
}

void CVZLoginViewBiz::ShowLoginPage(const CString& reason) { CreateVZLoginPage(m_bstrUid, reason); }

void CVZLoginViewBiz::ShowLoginFrame() {
  if (CVZLoginWindow* frame = GetLoginWindow()) {
    frame->ShowUIComponent(SW_SHOW);
    frame->BringUIComponentToTop(TRUE);
  }
}

void CVZLoginViewBiz::OnLoginFinished() {
  m_bLogined = true;
  DestroyQXLoginFrame();
  DestroyVZLoginFrame();
  m_bstrNick = _bstr_t(static_cast<const wchar_t*>(VZCU_GetCurrentUserNick()));
}

void CVZLoginViewBiz::DestroyVZLoginFrame() {
  if (!m_spVZLoginFrame) return;
  boost::intrusive_ptr<CVZLoginWindow> frame;
  frame.swap(m_spVZLoginFrame);
  frame->SetExitOnDestroy(false);
  frame->DestroyUIComponent();
}

void CVZLoginViewBiz::DestroyQXLoginFrame() {}

void CVZLoginViewBiz::ShowLoginWindowWithText(const CString& text) {
  CreateVZLoginPage(m_bstrUid, CString());
  if (CVZLoginWindow* frame = GetLoginWindow()) frame->ShowLoginError(text);
  ShowLoginFrame();
}

void CVZLoginViewBiz::OnVZLoginOK(const _bstr_t&, IUnknownPtr) { DestroyVZLoginFrame(); }

void CVZLoginViewBiz::OnVZLoginErrortrigger(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  int errcode = -100;
  if (tree) GetXParamIntValue(tree, L"errcode", &errcode);
  const CString errmsg = GetXParamStringOrEmpty(tree, L"errmsg");
  const CString suberrmsg = GetXParamStringOrEmpty(tree, L"suberrmsg");
  CString message;
  switch (errcode) {
    case -100:
      message = suberrmsg.IsEmpty() ? LoadUiTextOrEmpty(L"vz.loginerror.innererror") : suberrmsg;
      break;
    case -109:
      message = LoadUiTextOrEmpty(L"vz.loginerror.innererror");
      break;
    case -101:
      message = LoadUiTextOrEmpty(L"vz.loginerror.neterror");
      break;
    case -102:
      message = LoadUiTextOrEmpty(L"vz.loginerror.proxyerror");
      break;
    case -103:
      message = LoadUiTextOrEmpty(L"vz.loginerror.serverreturnerrorrsp");
      break;
    case -107:
      message = LoadUiTextOrEmpty(L"vz.loginerror.alreadylogin");
      break;
    default:
      message = suberrmsg.IsEmpty() ? errmsg : suberrmsg;
      break;
  }
  if (message.IsEmpty()) message = LoadUiTextOrEmpty(L"vz.loginerror.serverreturnerrorrsp");
  ShowLoginWindowWithText(message);
}

void CVZLoginViewBiz::OnVZLoginAuthErrorerrormsg(const _bstr_t&, IUnknownPtr param) {
  DestroyQXLoginFrame();
  IXParamPtr tree = QueryXParam(param);
  CString message = GetXParamStringOrEmpty(tree, L"suberrmsg");
  if (message.IsEmpty()) message = GetXParamStringOrEmpty(tree, L"errmsg");
  if (message.IsEmpty()) message = LoadUiTextOrEmpty(L"vz.loginerror.serverreturnerrorrsp");
  ShowLoginWindowWithText(message);
}

void CVZLoginViewBiz::OnVZKicked(const _bstr_t&, IUnknownPtr param) {
  m_bLogined = false;
  m_bOfflineRemind = false;
  CString message = LoadUiTextOrEmpty(L"vz.loginerror.kicked");
  if (message.IsEmpty()) message = GetXParamStringOrEmpty(QueryXParam(param), L"errmsg");
  ShowLoginWindowWithText(message);
}

void CVZLoginViewBiz::OnVZExpired(const _bstr_t&, IUnknownPtr param) {
  m_bLogined = false;
  m_bOfflineRemind = false;
  CString message = LoadUiTextOrEmpty(L"vz.server.expirederror");
  if (message.IsEmpty()) message = GetXParamStringOrEmpty(QueryXParam(param), L"errmsg");
  ShowLoginWindowWithText(message);
}

void CVZLoginViewBiz::OnTopIncredible(const _bstr_t&, IUnknownPtr param) {
  m_bLogined = false;
  m_bOfflineRemind = false;
  ShowLoginWindowWithText(GetXParamStringOrEmpty(QueryXParam(param), L"errmsg"));
}

void CVZLoginViewBiz::OnReqLogout(const _bstr_t&, IUnknownPtr) {
  m_bLogined = false;
  m_bOfflineRemind = false;
  if (ILoginServicePtr service = GetLoginService()) service->Logout(1);
}

void CVZLoginViewBiz::OnReqExit(const _bstr_t&, IUnknownPtr) {
  m_bstrNick = _bstr_t(L"");
  m_bstrUid = _bstr_t(L"");
  m_bLogined = false;
  if (VZCU_IsVZLogined(nullptr) || VZCU_IsDegradeLogined()) {
    if (ILoginServicePtr service = GetLoginService()) service->Logout(1);
  }
}

void CVZLoginViewBiz::OnVZStartLogin_Task(const _bstr_t&, IUnknownPtr param) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"OnVZStartLogin", {}, L"VZLoginViewBiz",
                       L"CVZLoginViewBiz::OnVZStartLogin_Task", __LINE__);
  if (IXParamPtr tree = QueryXParam(param)) ZqXParamToClass(tree.GetInterfacePtr(), m_loginRequest);
  ILoginServicePtr service = GetLoginService();
  if (!service) return;
  const LONG mode = m_loginRequest.bLoginQX ? 3 : 1;
  HRESULT hr = service->StartLogin(mode, m_loginRequest.strSiteId.GetBSTR(), m_loginRequest.strUserName.GetBSTR(),
                                   m_loginRequest.strUserNick.GetBSTR(), m_loginRequest.strPassword.GetBSTR(),
                                   m_loginRequest.nPassType, m_loginRequest.nLoginState,
                                   m_loginRequest.strCheckCode.GetBSTR());
  m_bstrNick = m_loginRequest.strUserName;
  m_bstrUid = m_loginRequest.strUserName;
  // The password stays only for the call.
  m_loginRequest.strPassword = _bstr_t(L"");
  if (FAILED(hr)) {
    IXParamPtr error = NewXParamPtr();
    error->SetIntByName(L"errcode", -109);
    PostOnDefaultBus(L"im.biz.login.vzloginerror", error);
    return;
  }
  m_bOfflineRemind = true;
}

// ---- the login window ---------------------------------------------------------------------------

CVZLoginWindow::CVZLoginWindow(const _bstr_t& uid, const CString& reason)
    : CUIEventImpl<CVZLoginWindow>(kFrameLayout, kFrameRoot), m_bstrUid(uid), m_strReason(reason) {}

IUIComponentPtr CVZLoginWindow::Child(const wchar_t* id) const { return FindChildComponent(GetUIComponent(), id); }

HRESULT CVZLoginWindow::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    return OnEvent(component, event, hwnd, wParam, lParam, result, handled);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZLoginWindow::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
}

HRESULT CVZLoginWindow::OnEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                LONG* result, BOOL* handled) {
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    // The page is loaded with this window as its event point too; only the frame's creation counts.
    if (!GetRootComponent()) {
      OnCreated(component);
      *handled = TRUE;
    }
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_BUTTON_LOGIN")) {
    ExecuteLogin();
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    SetRootComponent(nullptr);
    m_spPage = nullptr;
    if (m_bExitOnDestroy) {
      m_bExitOnDestroy = false;
      PostOnDefaultBus(L"im.ui.reqexit");
    }
  }
  return CUIEventImpl<CVZLoginWindow>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZLoginWindow::OnCreated(IUIComponent* root) {
  SetRootComponent(root);
  IUIComponentPtr page;
  HRESULT hr = CUIHelper::LoadUIComponent2(GetSkinID(), kPageLayout, kPageRoot, root, this, &page);
  if (FAILED(hr)) {
    LogWrite(g_log, 1, L"CVZLoginWindow account page load failed(%x)", hr);
    return;
  }
  m_spPage = page;
  if (m_bstrUid.length() > 0) {
    if (IUIComponentPtr user = Child(L"ID_LOGIN_USERID_INPUT")) CUICallHelper(user).put_Caption(m_bstrUid);
  }
}

void CVZLoginWindow::ShowLoginError(const CString& text) {
  if (IUIComponentPtr label = Child(L"ID_LOGIN_LOCKWARN_LABEL")) CUICallHelper(label).put_Caption(text);
}

void CVZLoginWindow::ExecuteLogin() {
  IUIComponentPtr user = Child(L"ID_LOGIN_USERID_INPUT");
  IUIComponentPtr password = Child(L"ID_LOGIN_PASSWORD_INPUT");
  if (!user || !password) return;
  LoginRequest request;
  request.strUserName = _bstr_t(static_cast<const wchar_t*>(CUICallHelper(user).get_Caption().Trim()));
  if (request.strUserName.length() == 0) {
    ShowLoginError(LoadUiTextOrEmpty(L"LoginWarn.Nouidpass"));
    return;
  }
  m_password.m_pPasswordInput = password;
  if (CUICallHelper(password).get_Caption().IsEmpty()) {
    ShowLoginError(LoadUiTextOrEmpty(L"LoginWarn.Nopass"));
    return;
  }
  m_password.EncryptLoginPassword(request.strPassword, static_cast<const wchar_t*>(request.strUserName));
  request.strUserNick = request.strUserName;
  request.bLoginQX = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_QXLOGIN_CHECKBOX", L"Check", 0) != 0;
  request.bRememberPsd = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_SAVEPASS_CHECKBOX", L"Check", 0) != 0;
  request.bAutoLogin = GetChildUIPropertyInt(GetUIComponent(), L"ID_LOGIN_AUTOLOGIN_CHECKBOX", L"Check", 0) != 0;
  request.nLoginState = 1;  // online
  request.nPassType = 0;
  ShowLoginError(CString());
  PostOnDefaultBus(L"im.ui.vzlogin.startlogin", MakeXParamFrom(request));
}

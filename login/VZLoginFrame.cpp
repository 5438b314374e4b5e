/*
 * Switches the login window between its account, step, role, QR check and introduction pages, with
 * an error line below. Button commands, bus messages and the public entries share a few helpers
 * that hide the pages that must go, create the wanted one if needed, show it and set the frame
 * height. The pages load under the root component, so OnCreateFinish sets that before it loads the
 * first one. The height doubles as state: 366 means the error line is visible, 320 that it is not.
 */
#include "login/VZLoginFrame.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/UiText.h"
#include "mainframe/MainframeHelpers.h"
#include "platform/services/clientutils.h"
#include "platform/services/loginservice.h"
#include "platform/services/logintheme.h"
#include "platform/services/qrlogin.h"
#include "platform/services/rolesetting.h"
#include "platform/services/systemsetting.h"
#include "settings/HelpAboutPage.h"

QX_DEFINE_LOGGER(g_frameLog, L"ZEDav.VZLoginFrame");

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

constexpr wchar_t kFile[] = L"VZLoginFrame";
constexpr wchar_t kDefaultBackground[] = L"loginpage\\loginpage_background.png";
constexpr LONG kHeightPage = 320;
constexpr LONG kHeightWithError = 366;
constexpr WPARAM kScClose = 0xF060;

}  // namespace

namespace {

const CLSID kRoleSettingClsid = qx::MakeGuid("34C22877-3630-4E7B-B604-EF831C8DCFC7");
const IID kRoleSettingIid = qx::MakeGuid("F750CE78-82A6-42E5-BF96-2BC1E5E1AD24");

// The instance of clsid as I, or null; the caller releases it.
template <class I>
I* GetServiceAs(REFCLSID clsid, REFIID iid, const _bstr_t& instance = _bstr_t(L"")) {
  I* out = nullptr;
  if (FAILED(ZqGetInstance(GetCorePtr(), clsid, instance, iid, &out))) return nullptr;
  return out;
}

void RequestExit() { PostOnDefaultBus(L"im.ui.reqexit"); }

template <class T>
void ShowChild(const boost::intrusive_ptr<T>& child, LONG command) {
  if (child) child->ShowUIComponent(command);
}

HRESULT SetChildPropertyText(IUIComponent* parent, const wchar_t* childId, LONG property, const wchar_t* text) {
  if (!parent || !childId || !text) return E_FAIL;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return E_FAIL;
  _variant_t value(text);
  return SetUIPropertyVariantById(child, property, value);
}

}  // namespace

void CVZLoginFrame::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"UI.NewIntroduce.Complete", &CVZLoginFrame::OnNewIntroduceComplete, 3, true);
  bus.AddRegisterMessage(L"UI.LoginTheme.Change", &CVZLoginFrame::OnLoginThemeChange, 3, true);
  bus.AddRegisterMessage(L"UI.VZLoginFrame.ShowErrorPage", &CVZLoginFrame::OnShowErrorPageMessage, 3, true);
  bus.AddRegisterMessage(L"UI.VZLoginFrame.ClosePostInit", &CVZLoginFrame::OnClosePostInit, 3, true);
}

CVZLoginFrame::CVZLoginFrame(_bstr_t presetUserId, const CString& startMode)
    : CUIEventImpl<CVZLoginFrame>(L"mainframe\\VZLoginFrame.xml", L"ID_VZLOGIN_FRAME"),
      m_strStartMode(startMode),
      m_bstrPresetUserId(presetUserId),
      m_bstrBackgroundImage(kDefaultBackground) {}

// Unsubscribed here so that the bus does not call a handler of a destroyed frame.
CVZLoginFrame::~CVZLoginFrame() { RemoveAllRegisteredMessage(); }

// True only when this call created the object, which tells EnsureChildLoaded whether a load is
// due.
template <class T>
bool CVZLoginFrame::CreateLoginChildWindow(boost::intrusive_ptr<T>& holder) {
  if (holder) return false;
  holder.reset(new T);
  return true;
}

// Loads once, right after creation. A failed load is logged and the holder stays filled, so
// callers can use it afterwards without a null test.
template <class T>
void CVZLoginFrame::EnsureChildLoaded(boost::intrusive_ptr<T>& holder) {
  if (!CreateLoginChildWindow(holder)) return;
  const HRESULT hr = holder->LoadUIComponent(GetRootComponent());
  if (FAILED(hr)) LogWrite(g_frameLog, 1, L"CVZLoginFrame child load failed(%x)", hr);
}

// The account page takes constructor arguments, so it cannot go through the template, which
// creates its object without any.
void CVZLoginFrame::EnsureLoginPage() {
  if (m_pLoginPage) return;
  m_pLoginPage.reset(new CVZLoginPage(m_bstrPresetUserId, m_strStartMode));
  const HRESULT hr = m_pLoginPage->LoadUIComponent(GetRootComponent());
  if (FAILED(hr)) LogWrite(g_frameLog, 1, L"CVZLoginFrame account page load failed(%x)", hr);
}

// Common start of the ways back to the account page. It counts a page change, as ShowInitRoleWnd
// and ShowQrSecurityPage do, and guarantees a non-null m_pLoginPage for the calls its callers make
// next.
void CVZLoginFrame::BringLoginPageBack() {
  ++m_nPageChanges;
  ShowChild(m_pStepWnd, SW_HIDE);
  ShowChild(m_pQrSecurityPage, SW_HIDE);
  EnsureLoginPage();
  m_pLoginPage->ShowUIComponent(SW_SHOW);
}

LONG CVZLoginFrame::GetFrameHeight() const {
  RECT rc{};
  IUIComponent* root = GetRootComponent();
  // 0 equals neither page height, so without a root GetErrorText answers empty.
  if (!root || FAILED(root->GetRect(&rc))) return 0;
  return rc.bottom - rc.top;
}

void CVZLoginFrame::SetFrameHeight(LONG height) {
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  RECT rc{};
  // An unchanged height causes no SetRect. Otherwise the top left corner and the width stay: {100,
  // 100, 500, 420} with 366 becomes {100, 100, 500, 466}.
  if (FAILED(root->GetRect(&rc)) || rc.bottom - rc.top == height) return;
  const RECT next{rc.left, rc.top, rc.right, rc.top + height};
  root->SetRect(&next, 1);
}

// Hiding the error line only shrinks the frame and leaves the page its old text, so the height
// decides whether that text still counts.
CString CVZLoginFrame::GetErrorText() const {
  if (!m_pErrorPage || GetFrameHeight() != kHeightWithError) return CString();
  return m_pErrorPage->GetErrorText();
}

// ---- events -------------------------------------------------------------------------------------

HRESULT CVZLoginFrame::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                     LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // A _com_error must not leave a COM method, so it is logged and turned into S_OK.
  try {
    return OnEvent(component, event, hwnd, wParam, lParam, result, handled);
  } catch (const _com_error& e) {
    LogWrite(g_frameLog, 1, L"CVZLoginFrame::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
}

HRESULT CVZLoginFrame::OnEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                               LONG* result, BOOL* handled) {
  struct Command {
    const wchar_t* id;
    void (CVZLoginFrame::*handler)();
  };
  // Maps control ids to handlers; a new button or menu item of the frame needs a row here.
  static const Command kCommands[] = {
      {L"ID_BTN_SETTING", &CVZLoginFrame::OnSettingButton},
      {L"ID_BTN_MAINMENU", &CVZLoginFrame::OnMainMenuButton},
      {L"ID_MITEM_ABOUT", &CVZLoginFrame::OnAboutMenu},
      {L"ID_MITEM_FEEDBACK", &CVZLoginFrame::OnFeedbackMenu},
      {L"ID_MITEM_EXIT", &CVZLoginFrame::OnExitMenu},
      {L"ID_VZLOGIN_INITROLE_BTN", &CVZLoginFrame::OnInitRoleButton},
      {L"ID_BUTTON_QRLOGIN", &CVZLoginFrame::OnQrLoginButton},
      {L"ID_QRSECURITY_RETURN", &CVZLoginFrame::OnQrSecurityReturn},
  };
  switch (event) {
    case qx::ui::kEventCreated:
      *result = OnCreateFinish(component, wParam);
      *handled = TRUE;
      return S_OK;
    case WM_CLOSE:
      // Only the frame's own close; pages inside it report theirs to their own event points.
      if (component && component == GetRootComponent()) OnClose();
      break;
    case WM_SYSCOMMAND:
      if (component && component == GetRootComponent()) OnSysCommand(wParam);
      break;
    case WM_MOVE:
      if (m_pLoginPage) m_pLoginPage->HideCapsLockTip();
      break;
    case qx::ui::kEventDestroyed:
      if (component && component == GetRootComponent()) SetRootComponent(nullptr);
      break;
    case qx::ui::kEventCommand:
      // The first match is run and reported as handled; a command without a row goes to the base
      // like the other events.
      for (const Command& c : kCommands) {
        if (IsEventFromControl(wParam, c.id)) {
          (this->*c.handler)();
          *handled = TRUE;
          return S_OK;
        }
      }
      break;
    default:
      break;
  }
  // Close, system, move and destroy events reach the base even after they were acted on above. Its
  // return value is dropped, while result and handled are passed through.
  CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
  return S_OK;
}

LONG CVZLoginFrame::OnCreateFinish(IUIComponent* component, WPARAM created) {
  if (!IsOwnCreateEvent(component, created)) return 0;
  SetRootComponent(component);
  PerfTraceScope scope(1, 1, L"CVZLoginFrame_OnCreateFinished", {}, kFile, L"CVZLoginFrame::OnCreateFinish", 95);
  // Created in either case but loaded only when the introduction is due. The account page is then
  // left out here, and OnNewIntroduceComplete creates it.
  CreateLoginChildWindow(m_pIntroduceWnd);
  if (CVZNewIntroduceWnd::ShouldShow()) {
    m_pIntroduceWnd->LoadUIComponent(GetRootComponent());
    m_pIntroduceWnd->ShowUIComponent(SW_SHOW);
  } else if (!m_pLoginPage) {
    PerfTraceScope inner(1, 1, L"CLoginPage_LoadUIComponent", {}, kFile, L"CVZLoginFrame::OnCreateFinish", 110);
    EnsureLoginPage();
    if (m_bstrPresetUserId.length()) m_pLoginPage->ReselectPresetUser();
  }
  // Loaded ahead of use, so ShowStepPage finds it ready.
  if (!m_pStepWnd) {
    PerfTraceScope inner(1, 1, L"CLoginStepPage_LoadUIComponent", {}, kFile, L"CVZLoginFrame::OnCreateFinish", 122);
    EnsureChildLoaded(m_pStepWnd);
  }
  // Also while the introduction shows: the account page comes later.
  if (m_pLoginPage)
    m_pLoginPage->BringWindowToFront();
  else
    CVZLoginPage::BringWindowToFront(GetHwnd());
  return 0;
}

void CVZLoginFrame::OnClose() {
  if (m_bExitOnClose) RequestExit();
}

// The low four bits of a system command are used by the system and masked off: 0xF063 becomes
// 0xF060. Closing requests an exit here only while no user is logged in.
void CVZLoginFrame::OnSysCommand(WPARAM command) {
  if ((command & 0xFFF0) == kScClose && !VZCU_IsVZLogined(nullptr)) RequestExit();
}

void CVZLoginFrame::OnExitMenu() {
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  SendBusMessage(bus, _bstr_t(L"im.ui.reqexit"), nullptr, nullptr);
}

void CVZLoginFrame::OnSettingButton() {
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEvent(uac, 20, L"setting", 1);
  const _bstr_t instance(L"SystemSettingAdapter");
  // Asked before ZqGetInstance, since a successful call leaves an object either way and the choice
  // between ShowExisting and ShowNew would be lost.
  VARIANT_BOOL existed = VARIANT_FALSE;
  HasCoreObject(CLSID_SystemSettingAdapter, instance, &existed);
  ISystemSettingAdapter* window = nullptr;
  if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_SystemSettingAdapter, instance, __uuidof(ISystemSettingAdapter),
                           &window)) ||
      !window)
    return;
  window->SetTabIndex(1);
  window->SetIsLogin(VARIANT_FALSE);
  if (existed != VARIANT_FALSE) {
    window->ShowExisting();
    window->Activate();
  } else {
    window->ShowNew();
  }
  window->Release();
}

void CVZLoginFrame::OnMainMenuButton() {
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEvent(uac, 20, L"function_list", 1);
  POINT pt{};
  GetCursorPos(&pt);
  // Tracked without a modal loop: the menu must outlive this call, so the frame keeps it.
  if (!m_mainMenu.Load(GetSkinID(), L"mainframe\\MainMenu\\LoginMainMenu.xml", L"ID_MAIN_MENU")) return;
  // The frame is the menu's event point, so the chosen item comes back through OnEvent and its
  // command table.
  m_mainMenu.TrackPopup(pt.x, pt.y, IUIEventPointPtr(static_cast<IUIEventPoint*>(this)), FALSE);
}

void CVZLoginFrame::OnAboutMenu() {
  boost::intrusive_ptr<CHelpAboutPage> about;
  if (!CHelpAboutPage::CreateInstance(about)) return;
  // The modal loop runs bus messages: the frame must outlive it whatever they do to it.
  boost::intrusive_ptr<CVZLoginFrame> self(this);
  CDialogHelper(GetRootComponent(), L"HelpAbout\\HelpAbout.xml", L"ID_HELPABOUT_WND")
      .DoModal(static_cast<IUIEventPoint*>(about.get()), 0);
  // Released by hand because self is declared later and would be destroyed first; this way the
  // page's reference goes while the frame is still held.
  about.reset();
}

void CVZLoginFrame::OnFeedbackMenu() {
  // Caught here, so the command is still reported as handled after a failure; an exception that
  // reached DispatchEvent would skip that.
  try {
    OpenHelpCenter(L"help");
  } catch (const _com_error& e) {
    LogWrite(g_frameLog, 4, L"CVZLoginFrame::OnFeedbackMenu failed(%x)", e.Error());
  }
}

void CVZLoginFrame::OnInitRoleButton() {
  if (!m_pInitRoleWnd || !m_pInitRoleWnd->HasSelection()) return;
  const CString domain = m_pInitRoleWnd->GetSelectedDomainId();
  const bool postInit = m_pInitRoleWnd->NeedPostInit();
  // The choice is handed to the service before any page changes. When the service cannot be had,
  // the page change still takes place.
  if (IRoleSettingService* roles = GetServiceAs<IRoleSettingService>(kRoleSettingClsid, kRoleSettingIid)) {
    roles->SetSelectedDomain(_bstr_t(static_cast<const wchar_t*>(domain)).GetBSTR(),
                             postInit ? VARIANT_TRUE : VARIANT_FALSE);
    roles->Release();
  }
  // With a post still to be set, the whole frame hides and a window without a parent takes over,
  // which gets the domain id before it loads. The step page then follows through OnClosePostInit.
  if (postInit) {
    ShowUIComponent(SW_HIDE);
    if (!m_pPostInitWnd) {
      m_pPostInitWnd.reset(new CVZPostInitWnd);
      m_pPostInitWnd->SetDomainId(domain);
      m_pPostInitWnd->LoadUIComponent(nullptr);
    }
    m_pPostInitWnd->ShowUIComponent(SW_SHOW);
    return;
  }
  ShowChild(m_pInitRoleWnd, SW_HIDE);
  ShowStepPage();
}

void CVZLoginFrame::OnQrLoginButton() {
  ShowChild(m_pStepWnd, SW_HIDE);
  // Also takes the error line away.
  SetFrameHeight(kHeightPage);
  EnsureLoginPage();
  m_pLoginPage->ShowUIComponent(SW_SHOW);
  m_pLoginPage->Go2QrLogin();
}

void CVZLoginFrame::OnQrSecurityReturn() {
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->CancelQr(0);
  ShowChild(m_pQrSecurityPage, SW_HIDE);
  const CString nick = VZCU_GetCurrentUserNick();
  // The empty text makes ShowErrorPage shrink the frame to 320, and the last argument asks for the
  // password to be cleared.
  ReturnToLoginPage(_bstr_t(static_cast<const wchar_t*>(nick)), 0, _bstr_t(L""), _bstr_t(L""), 0, true);
  if (ILoginServicePtr login = GetDefaultService<ILoginServicePtr>(CLSID_LoginService)) login->CancelLogin();
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEventWithList(uac, 7, L"CancelQrSecurity", {nick});
}

// ---- entries ------------------------------------------------------------------------------------

void CVZLoginFrame::ShowStepPage() {
  // The role window is not hidden here; OnInitRoleButton and OnClosePostInit do that before the
  // call.
  ShowChild(m_pLoginPage, SW_HIDE);
  ShowChild(m_pQrSecurityPage, SW_HIDE);
  EnsureChildLoaded(m_pStepWnd);
  m_pStepWnd->ShowUIComponent(SW_SHOW);
  SetFrameHeight(kHeightPage);
}

void CVZLoginFrame::ShowInitRoleWnd(const InitRoleInfo& info) {
  ++m_nPageChanges;
  ShowChild(m_pStepWnd, SW_HIDE);
  ShowChild(m_pLoginPage, SW_HIDE);
  ShowChild(m_pQrSecurityPage, SW_HIDE);
  EnsureChildLoaded(m_pInitRoleWnd);
  // Filled after loading, when the list control can be found, and before showing. SetRoleInfo
  // drops the earlier choice, so the button does nothing until the user picks a domain.
  m_pInitRoleWnd->SetPromptState(1);
  m_pInitRoleWnd->SetRoleInfo(info);
  m_pInitRoleWnd->ShowUIComponent(SW_SHOW);
}

void CVZLoginFrame::ShowErrorPage(_bstr_t text, int code, _bstr_t subCode) {
  if (!GetRootComponent()) return;
  // An empty text is the way to hide the line; the error page and its content stay for the next
  // error.
  if (text.length() == 0) {
    SetFrameHeight(kHeightPage);
    return;
  }
  EnsureChildLoaded(m_pErrorPage);
  m_pErrorPage->SetError(text, code, subCode);
  // Grown after SetError, so the line is laid out before it comes into view.
  SetFrameHeight(kHeightWithError);
}

void CVZLoginFrame::ReturnToLoginPage(_bstr_t uid, int code, _bstr_t subCode, _bstr_t text, int, bool clearPassword) {
  // The page is shown and reset first, then the error line follows; the unnamed int is ignored.
  BringLoginPageBack();
  m_pLoginPage->ReturnToLogin(uid, clearPassword);
  ShowErrorPage(text, code, subCode);
}

void CVZLoginFrame::ReturnToLoginPageOnError(_bstr_t uid, int code, _bstr_t subCode, _bstr_t text, int,
                                             bool clearPassword) {
  BringLoginPageBack();
  // Unlike in ReturnToLoginPage, the account page gets the error code too.
  m_pLoginPage->ReturnToLoginOnError(uid, code, clearPassword);
  ShowErrorPage(text, code, subCode);
}

void CVZLoginFrame::ShowKickedNotice(_bstr_t uid, _bstr_t text, bool clearPassword) {
  BringLoginPageBack();
  m_pLoginPage->ReturnToLoginOnKick(uid, text, clearPassword);
  // A kick carries no codes, so help opened from this line reports 0 and an empty sub code.
  ShowErrorPage(text, 0, _bstr_t(L""));
}

void CVZLoginFrame::ShowSecurityVerify(_bstr_t uid, IUnknown* param, bool flag) {
  BringLoginPageBack();
  m_pLoginPage->ShowSecurityVerify(uid, IUnknownPtr(param), flag);
}

void CVZLoginFrame::ShowNeedCheckCode(_bstr_t checkCodeId, _bstr_t url, bool refresh) {
  BringLoginPageBack();
  m_pLoginPage->ShowSecurityCodeArea(checkCodeId.length() ? CString(static_cast<const wchar_t*>(checkCodeId)) : CString(),
                                     url.length() ? CString(static_cast<const wchar_t*>(url)) : CString(), refresh);
  ShowErrorPage(LoadUiTextBstr(_bstr_t(L"SecurityLogin.NeedCodeWarn")), 0, _bstr_t(L""));
}

void CVZLoginFrame::ShowQrSecurityPage(IUnknown* param) {
  ++m_nPageChanges;
  ShowChild(m_pStepWnd, SW_HIDE);
  ShowChild(m_pLoginPage, SW_HIDE);
  EnsureChildLoaded(m_pQrSecurityPage);
  // Stays empty when param holds no tree; the page is then shown as well, with an empty address
  // and uid.
  QrLoginCodeResponse response;
  if (IXParamPtr tree = QueryXParam(IUnknownPtr(param))) ZqXParamToClass(tree.GetInterfacePtr(), response);
  m_pQrSecurityPage->ShowUIComponent(SW_SHOW);
  m_pQrSecurityPage->InitQrCode(response.info.url, response.info.uid);
}

void CVZLoginFrame::ReselectPresetUser() {
  if (m_pLoginPage) m_pLoginPage->ReselectPresetUser();
}

// ---- bus handlers -------------------------------------------------------------------------------

void CVZLoginFrame::OnNewIntroduceComplete(const _bstr_t&, IUnknownPtr) {
  ShowChild(m_pIntroduceWnd, SW_HIDE);
  if (m_pIntroduceWnd) m_pIntroduceWnd->DestroyUIComponent();
  // Makes up for the account page that OnCreateFinish left out while the introduction was showing.
  if (!m_pLoginPage) {
    PerfTraceScope inner(1, 1, L"CLoginPage_LoadUIComponent", {}, kFile, L"CVZLoginFrame::OnNewIntroduceComplete",
                         263);
    m_pLoginPage.reset(new CVZLoginPage(m_bstrPresetUserId, m_strStartMode));
  }
  m_pLoginPage->LoadUIComponent(GetRootComponent());
  m_pLoginPage->ReselectPresetUser();
}

void CVZLoginFrame::OnLoginThemeChange(const _bstr_t&, IUnknownPtr param) {
  CString loginId;
  GetStringFromParam(param, loginId);
  // Stays in use when the service is missing or answers with nothing.
  _bstr_t image(kDefaultBackground);
  if (ILoginThemeService* theme = GetServiceAs<ILoginThemeService>(CLSID_LoginThemeService, __uuidof(ILoginThemeService))) {
    BSTR answer = nullptr;
    theme->GetBackgroundImage(_bstr_t(static_cast<const wchar_t*>(loginId)).GetBSTR(), &answer);
    _bstr_t got(answer, false);
    if (got.length()) image = got;
    theme->Release();
  }
  // Compares the text, so a theme change that names the current image causes no repaint.
  if (image == m_bstrBackgroundImage) return;
  m_bstrBackgroundImage = image;
  IUIComponent* root = GetRootComponent();
  SetChildPropertyText(root, L"ID_NCArea", 935, static_cast<const wchar_t*>(image));
  if (root) {
    root->Update(0, 0);
    root->Invalidate(nullptr, TRUE);
  }
}

void CVZLoginFrame::OnShowErrorPageMessage(const _bstr_t&, IUnknownPtr param) {
  CString text;
  GetStringFromParam(param, text);
  // Only the text travels in the message; an empty one hides the line.
  ShowErrorPage(_bstr_t(static_cast<const wchar_t*>(text)), 0, _bstr_t(L""));
}

void CVZLoginFrame::OnClosePostInit(const _bstr_t&, IUnknownPtr) {
  if (m_pPostInitWnd) m_pPostInitWnd->DestroyUIComponent();
  // Finishes the path OnInitRoleButton began: the role window goes and the step page follows.
  ShowChild(m_pInitRoleWnd, SW_HIDE);
  ShowStepPage();
}

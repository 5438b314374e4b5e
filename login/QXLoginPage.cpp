/*
 * Runs the classic login page: it takes the password, posts the login request and shows why a
 * login failed. DispatchEvent begins the page's life with OnCreateFinish, which picks the secure
 * edit or the plain input, and ends it with OnDestroy. The login button and the Enter key both
 * lead to ExecLogin. Failures come in through ShowLoginError, which chooses a text by code, shows
 * it as a tip or dialog and clears the dispatcher's current user. Focus messages, key releases and
 * clicks update a Caps Lock tip on the same tooltip the errors use.
 */
#include "login/QXLoginPage.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "core/ServiceHelpers.h"
#include "login/LoginFailWarning.h"
#include "login/LoginRecords.h"
#include "login/PasswordFocusHook.h"
#include "login/ZoneMapCleanup.h"
#include "platform/base/format.h"
#include "platform/services/clientutils.h"
#include "platform/services/contextmode.h"
#include "platform/services/extcmd.h"
#include "platform/services/imcu.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.QXLoginPage");

_COM_SMARTPTR_TYPEDEF(IContextMode, __uuidof(IContextMode));
_COM_SMARTPTR_TYPEDEF(IExternalCmdDispatcher, __uuidof(IExternalCmdDispatcher));

namespace {
constexpr UINT_PTR kTipTimer = 2304;
constexpr LONG kSelectAll = 155;
constexpr LONG kFocus = 498;
// One Caps Lock tip at a time in the process.
bool g_bCapsLockTipShown = false;
}  // namespace

// Code 4 gives "LoginError.conntimeout"; a code without a case, such as 12, gives
// "LoginError.neterror".
CString QXNetErrorKey(int code) {
  const wchar_t* suffix = L"neterror";
  switch (code) {
    case 4: suffix = L"conntimeout"; break;
    case 5: suffix = L"proxyunknown"; break;
    case 6: suffix = L"proxyauthfail"; break;
    case 7: suffix = L"recvtimeout"; break;
    case 8: suffix = L"dataerror"; break;
    case 9: suffix = L"incompatiproto"; break;
    case 10: suffix = L"localerror"; break;
    case 14: suffix = L"uncompativer"; break;
    case 15: suffix = L"unknownver"; break;
    case 16: suffix = L"netbroken"; break;
    default: break;
  }
  return CString(L"LoginError.") + suffix;
}

CString QXWarningTextOfRemark(const CString& remark) {
  const int open = remark.Find(L"<p>");
  const int close = remark.Find(L"</p>");
  // The 3 is the length of "<p>": in "ab<p>Hi</p>" open is 2 and close is 7, so Mid(5, 2) gives
  // "Hi". With a tag missing, or the first closing tag ahead of the opening one, the remark is
  // returned whole.
  if (open >= 0 && close >= 0 && close >= open + 3) return remark.Mid(open + 3, close - open - 3);
  return remark;
}

// Maps an authentication code to a display, a focus and a text without touching the page. Where a
// branch sets no display or focus, the defaults of QXAuthErrorAction hold.
QXAuthErrorAction QXAuthErrorFor(int code, const CString& remark, const CString& nick, const CString& site,
                                 const CString& mode) {
  // Codes 3 and 7 share the warning dialog of code 8.
  if (code == 3 || code == 7) code = 8;
  CString key;
  key.Format(L"AuthError.%d", code);
  const CString text = LoadUiTextOrEmpty(_bstr_t(static_cast<const wchar_t*>(key)));
  QXAuthErrorAction action;
  if (code == 8) {
    action.display = QXAuthErrorAction::kWarningDialog;
    action.focus = QXAuthErrorAction::kNone;
    action.text = QXWarningTextOfRemark(remark);
  } else if (code == 24) {
    action.focus = QXAuthErrorAction::kNone;
    action.text = remark;
  } else if (code == 167) {
    action.display = QXAuthErrorAction::kNoTip;
    action.focus = QXAuthErrorAction::kNone;
  } else if (code == 2) {
    action.focus = QXAuthErrorAction::kCurrentControl;
    action.text = text;
  } else if (code == 6 || (code >= 161 && code <= 166) || code == 168) {
    action.text = text;
  } else {
    CString shown = text;
    if (code == 1 && mode == L"trader") shown = LoadUiTextOrEmpty(L"AuthError.1.trader");
    // The placeholders become control characters first and are filled in afterwards. Putting the
    // site straight in for YYY would let the XXX step change a site that itself contains XXX; this
    // way a site "aXXXb" stays as it is.
    if (code == 1) {
      shown.Replace(L"YYY", L"\x0003");
      shown.Replace(L"XXX", L"\x0004");
    }
    // A remark wins over the loaded text, so site and nick are filled in only without one.
    if (!remark.IsEmpty()) {
      action.text = remark;
    } else {
      shown.Replace(L"\x0003", site);
      shown.Replace(L"\x0004", nick);
      action.text = shown;
    }
  }
  return action;
}

void CQXLoginPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.loginpage.setfocus", &CQXLoginPage::OnLoginPageSetFocus, 3, true);
  bus.AddRegisterMessage(L"im.biz.loginpage.killfocus", &CQXLoginPage::OnLoginPageKillFocus, 3, true);
  bus.AddRegisterMessage(L"im.ui.SkinColorChanged", &CQXLoginPage::OnSkinColorChanged, 2, false);
}

CQXLoginPage::CQXLoginPage() : CUIEventImpl<CQXLoginPage>(L"mainframe\\loginpage.xml", L"ID_LOGIN_PAGE") {}

// Covers a page that goes without OnDestroy; after OnDestroy the handle is null and this does
// nothing.
CQXLoginPage::~CQXLoginPage() { RemovePasswordFocusHook(m_hFocusHook); }

IUIComponentPtr CQXLoginPage::Child(const wchar_t* id) const { return FindChildComponent(GetUIComponent(), id); }

IUIComponentPtr CQXLoginPage::PasswordControl() const {
  return m_bSecureEdit ? m_password.m_pSecurePasswordEdit : m_password.m_pPasswordInput;
}

HRESULT CQXLoginPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      // The root check makes the setup run once, since OnCreateFinish sets the root. Other created
      // events end here as well and do not reach the base class.
      if (IsOwnCreateEvent(component, wParam) && !GetRootComponent()) OnCreateFinish(component);
      *handled = TRUE;
      return S_OK;
    }
    // The tip points at the page: it does not follow a moved window.
    if (event == WM_MOVE && component && component == GetRootComponent()) HideTip();
    // Windows uses the low four bits of this wParam itself, so a value such as 0xF063 must be
    // masked to 0xF060 to match SC_CLOSE. The command is then swallowed and the page stays open.
    if (event == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) {
      *handled = TRUE;
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      OnDestroy();
    } else if (event == qx::ui::kEventCommand) {
      if (IsEventFromControl(wParam, L"ID_LOGIN_LOGIN_BUTTON")) {
        ExecLogin();
        *handled = TRUE;
        return S_OK;
      }
      if (IsEventFromControl(wParam, L"ID_LOGIN_PASSWORD_INPUT") ||
          IsEventFromControl(wParam, L"ID_LOGIN_PASSWORD_ZOREDIT")) {
        *handled = TRUE;
        return S_OK;
      }
    } else if (event == qx::ui::kEventTimer) {
      if (wParam == kTipTimer) HideTip();
      // Each timer is killed on its first tick, whatever its id, so it fires once.
      if (HWND own = GetHwnd()) KillTimer(own, wParam);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CQXLoginPage::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  // Reached after a caught error and after OnDestroy too, so the base class still gets those
  // events.
  return CUIEventImpl<CQXLoginPage>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

HRESULT CQXLoginPage::FilterMessage(const MSG* msg, BOOL* handled) {
  if (!handled) return E_POINTER;
  *handled = FALSE;
  if (!msg || !GetUIComponent()) return S_OK;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN) {
    HWND page = GetHwnd();
    // Both directions count: the key may go to a window inside the page or to one that contains
    // it.
    const bool related = page && (IsSameOrInside(msg->hwnd, page) || IsSameOrInside(page, msg->hwnd));
    if (related && CUICallHelper(GetUIComponent()).get_Visible()) {
      ExecLogin();
      *handled = TRUE;
    }
    return S_OK;
  }
  const HWND box = GetUIComponentHwnd(PasswordControl());
  const bool inBox = box && IsSameOrInside(msg->hwnd, box);
  // A click outside the box hides the tip only when the box does not have the focus; a click on
  // something that takes no focus leaves the tip alone.
  if (msg->message == WM_LBUTTONUP) {
    if (inBox) {
      UpdateCapsLockTip(true);
    } else if (!box || !IsSameOrInside(GetFocus(), box)) {
      UpdateCapsLockTip(false);
    }
  } else if (msg->message == WM_KEYUP && msg->wParam == VK_CAPITAL && inBox) {
    UpdateCapsLockTip(true);
  } else if (msg->message == WM_KEYUP && msg->wParam == VK_TAB) {
    // Tab may have moved the focus by the time it is released, so the window that has it now
    // decides, not the one in msg.
    UpdateCapsLockTip(box && IsSameOrInside(GetFocus(), box));
  }
  return S_OK;
}

void CQXLoginPage::OnCreateFinish(IUIComponent* component) {
  LogWrite(g_log, 0, L"CLoginPage OnCreateFinish begin");
  LogWrite(g_log, 2, L"OnCreateFinish begin");
  // Set before anything that can fail: DispatchEvent tests the root to run this once and compares
  // later move and destroy events with it.
  SetRootComponent(component);
  try {
    m_password.m_pPasswordInput = Child(L"ID_LOGIN_PASSWORD_INPUT");
    m_password.m_pSecurePasswordEdit = Child(L"ID_LOGIN_PASSWORD_ZOREDIT");
    m_bSecureEdit = m_password.m_pSecurePasswordEdit ? 1 : 0;
    if (!m_bSecureEdit) LogWrite(g_log, 1, L"LoginPage ZorEditCtrl Construct Err:%x", E_FAIL);
    m_password.m_bSecureEdit = m_bSecureEdit;
    if (m_bSecureEdit) {
      if (m_password.m_pPasswordInput) {
        // The plain input stays in the layout but takes no room, so only the secure edit is seen.
        CUICallHelper plain(m_password.m_pPasswordInput);
        plain.put_Visible(FALSE);
        plain.put_Width(0);
        plain.put_Height(0);
      }
      IXParamPtr val = CreateIXParam();
      PutXParamValue(val, L"Val", _variant_t(static_cast<unsigned short>(3)));
      m_password.m_pSecurePasswordEdit->DoCommand(32, val);
      // A failure here is logged and the setup goes on.
      const LONG failed = DeleteZoneMapDomains();
      if (failed != 0) LogWrite(g_log, 4, L"Delete ZorPay RegKey Failed:%ld", failed);
      // The handler gets the page as a bare pointer, so OnDestroy must clear the registration
      // before the page object goes.
      if (CUIDefaultEventPoint* point = CUICallHelper(m_password.m_pSecurePasswordEdit).UIEventPointInterface())
        point->RegisterEvent(WM_KEYUP, &CQXLoginPage::OnPasswordKeyUp, 1, this);
      // A second hook would overwrite the handle of the first, which could then no longer be
      // removed.
      if (!m_hFocusHook) m_hFocusHook = InstallPasswordFocusHook();
    } else if (m_password.m_pPasswordInput) {
      CUICallHelper plain(m_password.m_pPasswordInput);
      plain.put_Visible(TRUE);
      if (CUIDefaultEventPoint* point = plain.UIEventPointInterface()) {
        point->RegisterEvent(WM_KEYUP, &CQXLoginPage::OnPasswordKeyUp, 1, this);
        // WM_GETTEXT and EM_GETLINE both read an edit's text, so both go through the guard.
        point->RegisterEvent(WM_GETTEXT, &CQXLoginPage::GuardPasswordRead, 1, this);
        point->RegisterEvent(EM_GETLINE, &CQXLoginPage::GuardPasswordRead, 1, this);
      }
    }
    if (IUIComponentPtr nick = Child(L"ID_LOGIN_USERID_LABEL")) CUICallHelper(nick).put_Caption(VZCU_GetCurrentUserNick());
    SetHeaderImage(VZCU_GetCurrentUserSite() + VZCU_GetCurrentUserNick());
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"load login page error: %x", e.Error());
  }
  LogWrite(g_log, 0, L"CLoginPage OnCreateFinish end");
}

void CQXLoginPage::OnDestroy() {
  LogWrite(g_log, 0, L"CLoginPage OnDestroy begin");
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, kTipTimer);
  IUIComponentPtr box = m_bSecureEdit ? Child(L"ID_LOGIN_PASSWORD_ZOREDIT") : m_password.m_pPasswordInput;
  if (m_bSecureEdit && !box) LogWrite(g_log, 1, L"LoginPage ZorEditCtrl Construct Err:%x", E_FAIL);
  if (box) {
    if (CUIDefaultEventPoint* point = CUICallHelper(box).UIEventPointInterface()) point->ClearEvent();
  }
  // The hook is the page's own: it goes with the page even when the edit is gone already.
  RemovePasswordFocusHook(m_hFocusHook);
  m_spToolTip.reset();
  LogWrite(g_log, 0, L"CLoginPage OnDestroy end");
  // From here on a further destroyed event matches no root in DispatchEvent, so the teardown does
  // not run twice.
  SetRootComponent(nullptr);
}

void CQXLoginPage::OnSkinColorChanged(const _bstr_t&, IUnknownPtr param) {
  ULONG color = 0;
  if (!GetUIComponent() || FAILED(GetULongFromParam(param, color))) return;
  ChangeSkinColor(color);
}

void CQXLoginPage::OnLoginPageSetFocus(const _bstr_t&, IUnknownPtr param) {
  if (m_bSecureEdit && IsFocusMessageInside(param, m_password.m_pSecurePasswordEdit)) UpdateCapsLockTip(true);
}

void CQXLoginPage::OnLoginPageKillFocus(const _bstr_t&, IUnknownPtr param) {
  if (m_bSecureEdit && IsFocusMessageInside(param, m_password.m_pSecurePasswordEdit)) UpdateCapsLockTip(false);
}

LRESULT CQXLoginPage::OnPasswordKeyUp(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  if (auto* page = static_cast<CQXLoginPage*>(context)) page->UpdateCapsLockTip(true);
  return 0;
}

void CQXLoginPage::UpdateCapsLockTip(bool check) {
  // GetKeyState sets the low bit while Caps Lock is on and the high bit while the key is down, and
  // either makes the value nonzero. Once the key is released only the on state counts.
  if (check && GetKeyState(VK_CAPITAL) != 0) {
    g_bCapsLockTipShown = true;
    ShowPageTip(LoadUiTextOrEmpty(L"PasswordForLogin_Warn"), CString());
  } else if (g_bCapsLockTipShown) {
    // While the flag is off this branch is not entered, so an error tip on the shared tooltip is
    // left alone.
    g_bCapsLockTipShown = false;
    if (m_spToolTip) m_spToolTip->UnShowTip();
  }
}

void CQXLoginPage::MakeToolTip() {
  if (!m_spToolTip) m_spToolTip = std::make_unique<CNewToolTip>(L"loginpagenotify", GetUIComponent(), 1, false, 0, 0);
}

// Marks a read of the password text as handled unless m_bAllowGetText is set. Each read clears the
// flag, so one permission covers one read, and code that needs the text must set it again just
// before.
LRESULT CQXLoginPage::GuardPasswordRead(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL* handled) {
  auto* page = static_cast<CQXLoginPage*>(context);
  if (!page) return 0;
  if (handled && !page->m_password.m_bAllowGetText) *handled = TRUE;
  page->m_password.m_bAllowGetText = 0;
  return 0;
}

_bstr_t CQXLoginPage::EncryptLoginPassword() {
  _bstr_t result;
  m_password.EncryptLoginPassword(result, VZCU_GetCurrentUserNick());
  return result;
}

void CQXLoginPage::ExecLogin() {
  LogWrite(g_log, 2, L"ExecLogin begin");
  LogWrite(g_log, 0, L"ExecLogin begin");
  HideTip();
  try {
    const _bstr_t password = EncryptLoginPassword();
    // An empty result counts as no password, whatever the reason; the page then warns, and nothing
    // is posted.
    if (password.length() == 0) {
      if (IUIComponentPtr control = PasswordControl()) {
        CUICallHelper(control).put_Visible(FALSE);
        CUICallHelper(control).put_Visible(TRUE);
        control->DoCommand(kFocus, nullptr);
      }
      // An empty password never posts, whether or not the warning has a text.
      MakeToolTip();
      ShowPageTip(LoadUiTextOrEmpty(L"LoginWarn.Nopass"), LoadUiTextOrEmpty(L"LoginWarn.Title3"));
      return;
    }
    // Open message boxes are closed before the new attempt is posted; a missing box manager does
    // not stop the login.
    if (IUICore* core = GetUICoreInstance()) {
      IUIMsgBoxManager* boxes = nullptr;
      if (SUCCEEDED(core->GetUIService(L"IID.UI.MsgBoxManager", reinterpret_cast<void**>(&boxes))) && boxes)
        boxes->CloseAll();
    }
    QXLoginStartParam start;
    start.strPassword = password;
    start.loginState = -1;
    start.showStep = true;
    PostOnDefaultBus(L"im.ui.login.startlogin", MakeQXLoginStartXParam(start));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"ui onlogin error: %d", e.Error());
  }
}

void CQXLoginPage::ShowPageTip(const CString& text, const CString& title) {
  // Does nothing until MakeToolTip has run.
  if (!m_spToolTip) return;
  // A timer still running from an earlier tip would hide the new one on its tick.
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, kTipTimer);
  m_spToolTip->SetClickDestroy(true);
  // Kept because GetTipText joins it with the tooltip's text: title "A" and text "B" read "A B".
  m_strTipTitle = title;
  m_spToolTip->ShowTip(text, 215, 136, title, 3, 200);
}

void CQXLoginPage::HideTip() {
  if (m_spToolTip) m_spToolTip->UnShowTip();
}

CString CQXLoginPage::GetTipText() const {
  if (!m_spToolTip || !m_spToolTip->IsShown()) return CString();
  return m_strTipTitle.IsEmpty() ? m_spToolTip->GetText() : m_strTipTitle + L" " + m_spToolTip->GetText();
}

// A parameter that is no tree shows nothing, and neither does a kind other than 0 or 1. COM errors
// raised while the failure is being shown are logged here and go no further.
void CQXLoginPage::ShowLoginError(IUnknown* param, int kind) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree || !GetUIComponent()) return;
  try {
    if (kind == 0) {
      ShowNetError(tree);
    } else if (kind == 1) {
      ShowAuthError(tree);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CQXLoginPage::ShowLoginError failed(%x)", e.Error());
  }
}

void CQXLoginPage::ShowNetError(IXParam* param) {
  int code = 0;
  // The parameter's own value is the code, not a field of it. Without a number the error goes up
  // to ShowLoginError and no tip appears.
  ThrowIfFailed(GetIntFromParam(param, code));
  ShowErrorTip(QXNetErrorKey(code));
}

void CQXLoginPage::ShowErrorTip(const CString& key) {
  const CString text = LoadUiTextOrEmpty(_bstr_t(static_cast<const wchar_t*>(key)));
  if (!text.IsEmpty()) {
    MakeToolTip();
    ShowPageTip(text, CString());
  }
  // Runs even when the key has no text, so the dispatcher's user is cleared with or without a tip.
  ClearDispatcherUser();
}

void CQXLoginPage::FocusAndSelect(IUIComponent* control) {
  if (!control) return;
  control->DoCommand(kFocus, nullptr);
  IXParamPtr range = CreateIXParam();
  // 0 to -1 spans the whole text, so the next typing replaces the old password.
  PutXParamValue(range, L"StartChar", _variant_t(0L));
  PutXParamValue(range, L"EndChar", _variant_t(-1L));
  control->DoCommand(kSelectAll, range);
}

void CQXLoginPage::ShowAuthError(IXParam* param) {
  // Read as a 32-bit number: a code above 255 must not wrap onto a small one.
  int code = 0;
  GetXParamIntValue(param, _bstr_t(L"errcode"), &code);
  const CString remark = GetXParamStringOrEmpty(param, L"remark");
  LogWrite(g_log, 4, L"sso token auth fail, code: %d", code);
  CString mode;
  if (IContextModePtr context = GetDefaultService<IContextModePtr>(CLSID_ContextMode)) {
    BSTR name = nullptr;
    if (SUCCEEDED(context->GetMode(&name))) mode = CString(name ? name : L"");
    // The string belongs to this method after GetMode; SysFreeString accepts null, so a failed
    // call needs no case of its own.
    SysFreeString(name);
  }
  const QXAuthErrorAction action =
      QXAuthErrorFor(code, remark, VZCU_GetCurrentUserNick(), VZCU_GetCurrentUserSite(), mode);
  if (action.display == QXAuthErrorAction::kWarningDialog) {
    // The dialog case ends here: ShowWarningDialog clears the dispatcher's user itself, and the
    // page is neither focused nor shown again.
    ShowWarningDialog(action.text);
    return;
  }
  if (action.focus == QXAuthErrorAction::kCurrentControl) {
    if (IUIComponentPtr control = PasswordControl()) {
      CUICallHelper(control).put_Visible(FALSE);
      CUICallHelper(control).put_Visible(TRUE);
      HWND top = GetHwnd();
      // The focus is taken only while the page's window is in the foreground, so a late answer
      // does not pull the keyboard away from another window. The text is selected either way.
      if (top && GetForegroundWindow() == top) control->DoCommand(kFocus, nullptr);
      IXParamPtr range = CreateIXParam();
      PutXParamValue(range, L"StartChar", _variant_t(0L));
      PutXParamValue(range, L"EndChar", _variant_t(-1L));
      control->DoCommand(kSelectAll, range);
    }
  } else if (action.focus == QXAuthErrorAction::kPlainInput) {
    // In secure mode the plain input is hidden and sizeless: the control in use gets the focus.
    FocusAndSelect(PasswordControl());
  }
  // Code 167 comes with kNoTip: the page is shown again without a tip, and the dispatcher's user
  // is still cleared.
  if (action.display == QXAuthErrorAction::kTip) {
    MakeToolTip();
    ShowPageTip(action.text, LoadUiTextOrEmpty(L"LoginWarn.Title3"));
  }
  ClearDispatcherUser();
  CUIEventBase::ShowUIComponent(SW_SHOW);
}

void CQXLoginPage::ShowWarningDialog(const CString& text) {
  boost::intrusive_ptr<CLoginFailWarning> warning = CLoginFailWarning::CreateInstance();
  if (!warning) return;
  warning->SetText(text);
  warning->SetLinkText(LoadUiTextOrEmpty(L"LoginWarn.Failed.Freeze.Info"));
  // The question is free text, so it is escaped before it is joined to the configured address.
  warning->SetLinkUrl(GetUrlConfigValue(_bstr_t(L"helpcenter.search.url")) +
                      EscapeAllButAlnum(LoadUiTextOrEmpty(L"LoginWarn.Failed.Freeze.Question"), CP_ACP));
  // The page may be dropped by a bus message delivered inside the dialog's loop.
  boost::intrusive_ptr<CQXLoginPage> self(this);
  CDialogHelper(nullptr, CLoginFailWarning::kLayout, CLoginFailWarning::kRootId).DoModal(warning.get(), 0);
  ClearDispatcherUser();
}

void CQXLoginPage::ClearDispatcherUser() {
  try {
    IExternalCmdDispatcherPtr dispatcher = GetDefaultService<IExternalCmdDispatcherPtr>(CLSID_ExternalCmdDispatcher);
    if (dispatcher) dispatcher->SetCurrentUserId(_bstr_t(L"").GetBSTR());
  } catch (const _com_error&) {
    // No dispatcher: nobody holds a user.
  }
}

void CQXLoginPage::SetHeaderImage(const CString& longId) {
  CString portrait;
  // longId is the site followed by the nick. "dodavero123" has only digits after the eight
  // characters of the prefix, so its real id is looked up; "dodaveroanna" is skipped, while
  // "dodaveroanna@x" qualifies through the @. "dodavero" alone passes as digits, since the loop
  // finds nothing against it.
  if (longId.GetLength() >= 8 && longId.Left(8).CompareNoCase(L"dodavero") == 0) {
    const CString rest = longId.Mid(8);
    bool digits = true;
    for (int i = 0; i < rest.GetLength(); ++i)
      if (rest[i] < L'0' || rest[i] > L'9') digits = false;
    CString realId;
    if ((longId.Find(L'@') >= 0 || digits) && SUCCEEDED(IMCM_GetRealUid(longId, realId)))
      portrait = IMCM_GetPortrait(realId, 0, 0, 1, 0, 0);
  }
  // Serves ids of other forms and also a real id that was not found or has no portrait.
  if (portrait.IsEmpty()) portrait = IMCM_GetPortrait(longId, 2, 0, 1, 0, 0);
  if (GetUIComponent())
    SetChildPropertyBstrById(GetUIComponent(), L"ID_LOGIN_HEADER_IMAGE", 266, SysAllocString(portrait.GetString()));
}

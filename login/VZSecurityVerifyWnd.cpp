/*
 * Carries out an extra login check in one of two ways: a code sent to the phone, or a one-click
 * confirmation watched by the QR login service. SetProductInfo and OnCreateFinish both end in
 * ShowVerifyMode, which picks the pane from the product record. Button clicks and menu picks go
 * through OnCommand's table to their handlers; results come back as bus messages that show an
 * error or give the controls back. The resend button goes its own way: off when a code is asked
 * for, on again when the countdown ends or the sending fails.
 */
#include "login/VZSecurityVerifyWnd.h"

#include <memory>
#include <string>

#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/UiText.h"
#include "login/VZLoginViewBiz.h"
#include "login/SecurityCheckRequest.h"
#include "platform/services/loginservice.h"
#include "platform/services/phoneverify.h"
#include "platform/services/qrlogin.h"

QX_DEFINE_LOGGER(g_verifyLog, L"ZEDav.CVZSecurityVerifyWnd");

_COM_SMARTPTR_TYPEDEF(IPhoneVerifyService, __uuidof(IPhoneVerifyService));
_COM_SMARTPTR_TYPEDEF(IQrLoginService, __uuidof(IQrLoginService));
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

constexpr wchar_t kErrorPage[] = L"UI.VZLoginFrame.ShowErrorPage";
constexpr wchar_t kPhoneLabel[] = L"ID_LOGIN_PHONE_LABEL";
constexpr wchar_t kCodeInput[] = L"ID_LOGIN_SECURITYCODE_INPUT";
constexpr wchar_t kReqButton[] = L"ID_BUTTON_REQ_VERIFY";
constexpr wchar_t kMoreButton[] = L"ID_BUTTON_MOREAUTHTYPE";
constexpr wchar_t kPhoneItem[] = L"ID_MOREAUTHTYPE_MENU_ITEM_PHONE";

// Errors posted here are shown by whoever takes kErrorPage, not by this window.
void PostErrorText(const CString& text) { PostOnDefaultBus(kErrorPage, MakeStringXParam(text)); }

// A UI text taking one integer: its first "%d" gets the number; the text is never a format.
CString WithNumber(const CString& format, int n) {
  std::wstring f = static_cast<const wchar_t*>(format);
  const size_t at = f.find(L"%d");
  // Just the first %d is replaced, and a text without one comes back unchanged: "wait %d s" with 7
  // gives "wait 7 s".
  if (at != std::wstring::npos) f.replace(at, 2, std::to_wstring(n));
  return CString(f.c_str());
}

// The parameter's root value as an integer; fallback when it has none.
int RootInt(const IUnknownPtr& param, int fallback) {
  int value = fallback;
  // The callers pass 0 as fallback, so a message without a parameter looks the same as one
  // carrying 0.
  if (IXParamPtr tree = QueryXParam(param)) ZqXParamToClass(tree.GetInterfacePtr(), XParamField<int>(nullptr, &value));
  return value;
}

void ShowPane(IUIComponent* pane, bool show) {
  if (pane) pane->Show(show ? SW_SHOW : SW_HIDE);
}

}  // namespace

// ---- records ------------------------------------------------------------------------------------

void SecurityProductInfo::Serialize(XParamNodeWriter& w) const {
  WriteBoolField(w, {L"phone", &phone});
  WriteBoolField(w, {L"qxpendra", &qxpendra});
  WriteStringField(w, {L"phoneNo", &phoneNo});
  WriteStringField(w, {L"kelvorparam", &kelvorparam});
}

void SecurityProductInfo::Serialize(const XParamNodeReader& r) {
  ReadBoolField(r, {L"phone", &phone});
  ReadBoolField(r, {L"qxpendra", &qxpendra});
  ReadStringField(r, {L"phoneNo", &phoneNo});
  ReadStringField(r, {L"kelvorparam", &kelvorparam});
}

// ---- the window ---------------------------------------------------------------------------------

void CVZSecurityVerifyWnd::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.login.vzsendcheckcodeok", &CVZSecurityVerifyWnd::OnSendCheckCodeOk, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.vzsendcheckcodeerror", &CVZSecurityVerifyWnd::OnSendCheckCodeError, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.vzsendcheckcodeinvalid", &CVZSecurityVerifyWnd::OnSendCheckCodeInvalid, 3,
                         true);
  bus.AddRegisterMessage(L"im.biz.login.securityloginerror", &CVZSecurityVerifyWnd::OnSecurityLoginError, 3, true);
  bus.AddRegisterMessage(L"im.biz.vzSecurity.oneclickauth.result", &CVZSecurityVerifyWnd::OnOneClickAuthResult, 3,
                         true);
}

CVZSecurityVerifyWnd::CVZSecurityVerifyWnd()
    : CUIEventImpl<CVZSecurityVerifyWnd>(L"mainframe\\VZSecurityVerify.xml", L"ID_LOGIN_VERIFY_WND") {}

CVZSecurityVerifyWnd::~CVZSecurityVerifyWnd() { RemoveAllRegisteredMessage(); }

HRESULT CVZSecurityVerifyWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                            LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    switch (event) {
      case qx::ui::kEventCreated:
        *result = OnCreateFinish(component, wParam);
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventTimer:
        OnResendTimer(static_cast<UINT_PTR>(wParam));
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventCommand:
        // A command that no row matches goes on to the base class.
        if (OnCommand(wParam)) {
          *handled = TRUE;
          return S_OK;
        }
        break;
      case qx::ui::kEventDestroyed:
        if (component && component == GetRootComponent()) OnDestroy();
        break;
      default:
        break;
    }
  } catch (const _com_error& e) {
    LogWrite(g_verifyLog, 1, L"CVZSecurityVerifyWnd::DispatchEvent %ld failed(%x)", event, e.Error());
    *handled = TRUE;
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

// The first row whose control sent the event wins; a new button needs a row here and a handler
// without parameters.
bool CVZSecurityVerifyWnd::OnCommand(WPARAM record) {
  struct Command {
    const wchar_t* id;
    void (CVZSecurityVerifyWnd::*handler)();
  };
  static const Command kCommands[] = {
      {kReqButton, &CVZSecurityVerifyWnd::OnReqVerify},
      {L"ID_BUTTON_VERIFY_OK", &CVZSecurityVerifyWnd::OnVerifyOk},
      {kMoreButton, &CVZSecurityVerifyWnd::OnMoreAuthType},
      {kPhoneItem, &CVZSecurityVerifyWnd::OnSwitchToPhone},
      {L"ID_OneclickMenuItem", &CVZSecurityVerifyWnd::OnSwitchToOneClick},
      {L"ID_BUTTON_RELOGIN", &CVZSecurityVerifyWnd::OnRelogin},
      {L"ID_LOGIN_OPERATEHELPER_LINK", &CVZSecurityVerifyWnd::OnHelp},
      {L"ID_BTN_LOGIN_HELP", &CVZSecurityVerifyWnd::OnHelp},
  };
  for (const Command& c : kCommands) {
    if (!IsEventFromControl(record, c.id)) continue;
    (this->*c.handler)();
    return true;
  }
  return false;
}

LONG CVZSecurityVerifyWnd::OnCreateFinish(IUIComponent* component, WPARAM created) {
  if (!IsOwnCreateEvent(component, created)) return 0;
  LogWrite(g_verifyLog, 0, L"CVZSecurityVerifyWnd OnCreateFinish begin");
  SetRootComponent(component);
  try {
    // All three or none: with a pane missing the window stays as its layout made it.
    IUIComponentPtr panes[3];
    const wchar_t* const ids[3] = {L"ID_VZPHONEVERIFY_WND", L"ID_VZONECLICKVERIFY_WND", L"ID_VZONECLICKVERIFY_ERROR_WND"};
    for (int i = 0; i < 3; ++i) {
      // The panes gather in a local array; a failed search or a null pane throws out before any
      // member is set.
      CheckHResult(component->FindChild(ids[i], &panes[i]));
      if (!panes[i]) CheckHResult(E_FAIL);
    }
    m_pPhonePane = panes[0];
    m_pOneClickPane = panes[1];
    m_pOneClickErrorPane = panes[2];
    ShowVerifyMode();
  } catch (const _com_error& e) {
    LogWrite(g_verifyLog, 1, L"ID_LOGIN_PHONE_LABEL Construct Err:%x", e.Error());
  }
  return 0;
}

void CVZSecurityVerifyWnd::OnDestroy() {
  if (HWND window = GetHwnd()) KillTimer(window, kResendTimer);
  m_moreAuthTypeMenu.reset();
  m_pPhonePane = nullptr;
  m_pOneClickPane = nullptr;
  m_pOneClickErrorPane = nullptr;
  SetRootComponent(nullptr);
}

// Null once the layout is gone; the helpers below test for it, so a bus message that arrives late
// changes no control.
IUIComponentPtr CVZSecurityVerifyWnd::Control(const wchar_t* id) const {
  return GetRootComponent() ? FindChildComponent(GetRootComponent(), id) : IUIComponentPtr();
}

void CVZSecurityVerifyWnd::ShowControl(const wchar_t* id, bool show) const {
  if (IUIComponentPtr c = Control(id)) c->Show(show ? SW_SHOW : SW_HIDE);
}

void CVZSecurityVerifyWnd::EnableControl(const wchar_t* id, bool on) const {
  if (IUIComponentPtr c = Control(id)) CUICallHelper(c).put_Enable(on ? TRUE : FALSE);
}

void CVZSecurityVerifyWnd::SetCaption(const wchar_t* id, const CString& text) const {
  if (IUIComponentPtr c = Control(id)) CUICallHelper(c).put_Caption(text);
}

void CVZSecurityVerifyWnd::SetProductInfo(IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // Kept even before the layout exists: ShowVerifyMode then returns at once, and OnCreateFinish
  // calls it again with this record.
  ZqXParamToClass(tree.GetInterfacePtr(), m_productInfo);
  ShowVerifyMode();
}

void CVZSecurityVerifyWnd::ShowVerifyMode() {
  // One test covers all three panes, as OnCreateFinish sets them together.
  if (!m_pPhonePane) return;
  // With qxpendra set, the one-click pane opens and the more button offers the other way;
  // otherwise the phone pane opens with an empty input and working buttons, and the more button is
  // hidden.
  if (m_productInfo.qxpendra) {
    ShowPane(m_pPhonePane, false);
    ShowPane(m_pOneClickPane, true);
    ShowControl(kMoreButton, true);
  } else {
    SetCaption(kPhoneLabel, m_productInfo.phoneNo);
    SetCaption(kCodeInput, CString());
    EnableVerifyButtons(true);
    ShowPane(m_pPhonePane, true);
    ShowPane(m_pOneClickPane, false);
    ShowControl(kMoreButton, false);
  }
  ShowPane(m_pOneClickErrorPane, false);
}

void CVZSecurityVerifyWnd::EnableVerifyButtons(bool on) {
  EnableControl(L"ID_BUTTON_VERIFY_OK", on);
  EnableControl(L"ID_BUTTON_VERIFY_CANCEL", on);
}

void CVZSecurityVerifyWnd::OnReqVerify() {
  IPhoneVerifyServicePtr phone = GetDefaultService<IPhoneVerifyServicePtr>(CLSID_PhoneVerifyService);
  // Without the service no answer would ever bring the button back.
  if (!phone) return;
  phone->SendCode(_bstr_t(L"phone"));
  // Stays off until the countdown ends or OnSendCheckCodeError turns it on, so a second code
  // cannot be asked for meanwhile.
  EnableControl(kReqButton, false);
}

void CVZSecurityVerifyWnd::OnSendCheckCodeOk(const _bstr_t&, IUnknownPtr) {
  // Each code sent waits its full time again.
  m_nResendCountdown = kResendSeconds;
  // Setting the same id again restarts the timer rather than adding one. The first tick comes
  // after a second, so the caption starts at kResendSeconds - 1.
  if (HWND window = GetHwnd()) SetTimer(window, kResendTimer, 1000, nullptr);
}

void CVZSecurityVerifyWnd::OnResendTimer(UINT_PTR id) {
  if (id != kResendTimer) return;
  // With 2 left, this tick shows 1; the next reaches 0, stops the timer and gives the button its
  // sending caption and its use back.
  --m_nResendCountdown;
  if (m_nResendCountdown > 0) {
    SetCaption(kReqButton, WithNumber(LoadUiTextOrEmpty(L"SecurityLogin.PhoneCodeReSendWaitTip"), m_nResendCountdown));
    return;
  }
  if (HWND window = GetHwnd()) KillTimer(window, kResendTimer);
  m_nResendCountdown = kResendSeconds;
  SetCaption(kReqButton, LoadUiTextOrEmpty(L"SecurityLogin.PhoneSendCode"));
  EnableControl(kReqButton, true);
}

void CVZSecurityVerifyWnd::OnSendCheckCodeError(const _bstr_t&, IUnknownPtr param) {
  const int code = RootInt(param, 0);
  // Only 129 has a text of its own. The button comes back at once, as no countdown follows a
  // failed sending.
  PostErrorText(LoadUiTextOrEmpty(code == 129 ? L"SecurityLogin.sessonexpired" : L"SecurityLogin.PhoneCodeFailSend"));
  EnableControl(kReqButton, true);
}

void CVZSecurityVerifyWnd::OnSendCheckCodeInvalid(const _bstr_t&, IUnknownPtr) {
  PostErrorText(LoadUiTextOrEmpty(L"SecurityLogin.VerifyCodeFailedDefault"));
  EnableVerifyButtons(true);
}

void CVZSecurityVerifyWnd::OnSecurityLoginError(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  // Nothing to show without the server's answer; the user may try again.
  if (!tree) {
    EnableVerifyButtons(true);
    return;
  }
  // -103 and -101 have local texts; any other code, this starting value included, shows the errmsg
  // that came with the answer.
  int code = -100;
  GetXParamIntValue(tree, L"errcode", &code);
  CString text;
  if (code == -103) {
    text = LoadUiTextOrEmpty(L"vz.securityloginerror.serverreturnerrorrsp");
  } else if (code == -101) {
    text = LoadUiTextOrEmpty(L"vz.securityloginerror.neterror");
  } else {
    text = GetXParamStringOrEmpty(tree, L"errmsg");
  }
  PostErrorText(text);
  EnableVerifyButtons(true);
}

void CVZSecurityVerifyWnd::OnVerifyOk() {
  try {
    const CString typed = Control(kCodeInput) ? CUICallHelper(Control(kCodeInput)).get_Caption() : CString();
    // Checked before the buttons are switched off, so this return leaves them working.
    if (typed.IsEmpty()) {
      PostErrorText(LoadUiTextOrEmpty(L"SecurityLogin.NoCodeWarn"));
      return;
    }
    // Off before the call: a second click cannot send the code again, and an answer that came
    // during the call could still turn them back on.
    EnableVerifyButtons(false);
    SecurityCheckRequest request;
    request.checkType = L"phone";
    request.checkCode = typed;
    request.dcode_type = 0;
    IPhoneVerifyServicePtr phone = GetDefaultService<IPhoneVerifyServicePtr>(CLSID_PhoneVerifyService);
    if (!phone) {
      // No answer can come: the buttons must not stay dead.
      EnableVerifyButtons(true);
      return;
    }
    IXParamPtr tree = MakeXParamFrom(request);
    phone->VerifyCode(2, tree);
  } catch (const _com_error& e) {
    LogWrite(g_verifyLog, 1, L"ID_LOGIN_PHONE_LABEL Construct Err:%x", e.Error());
  }
}

void CVZSecurityVerifyWnd::OnOneClickAuthResult(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  struct Row {
    int value;
    const wchar_t* text;
    bool showMore;
  };
  static const Row kRows[] = {
      {1, L"SecurityLogin.OneClickAuthRefuse", false},
      {2, L"SecurityLogin.OneClickAuthTimeOut", true},
      {3, L"SecurityLogin.OneClickAuthError", true},
      {4, L"SecurityLogin.OneClickAuthNetError", false},
  };
  const int value = RootInt(param, 0);
  // Zero leaves the panes as they are; only the other results replace them with the error pane.
  if (value == 0) return;
  // The row for unlisted values: 9, for one, gets the general error text and the more button. A
  // listed value overwrites it, so 1 gets the refusal text with the button hidden.
  Row row{value, L"SecurityLogin.OneClickAuthError", true};
  for (const Row& r : kRows)
    if (r.value == value) row = r;
  ShowOneClickError(LoadUiTextOrEmpty(row.text), row.showMore);
}

void CVZSecurityVerifyWnd::ShowOneClickError(const CString& text, bool showMore) {
  ShowPane(m_pOneClickErrorPane, true);
  ShowPane(m_pPhonePane, false);
  ShowPane(m_pOneClickPane, false);
  ShowControl(kMoreButton, showMore);
  SetCaption(L"ID_ONECLICKVERIFY_ERROR_MSG", text);
}

void CVZSecurityVerifyWnd::OnMoreAuthType() {
  if (!m_moreAuthTypeMenu) m_moreAuthTypeMenu = std::make_unique<CPopupMenuHelper>();
  if (!m_moreAuthTypeMenu->Load(GetSkinID(), L"mainframe\\MoreAuthTypeMenu.xml", L"MoreAuthTypeMenu")) return;
  // How far above the button's top the menu opens: the phone item adds 30. With the button's
  // corner at (200, 400) it opens at (197, 340) with that item and at (197, 370) without.
  LONG offset = 30;
  if (!m_productInfo.phoneNo.IsEmpty()) {
    offset = 60;
    const CString text = FormatTextChecked(LoadUiTextOrEmpty(L"SecurityLogin.PhoneAuthType"), {m_productInfo.phoneNo});
    m_moreAuthTypeMenu->AppendItem(kPhoneItem, text, L"", -1, L"coolmainmenuitem", FALSE, 0, 0, -1);
  }
  IUIComponentPtr button = Control(kMoreButton);
  RECT rc{};
  if (button) button->GetScreenRect(&rc);
  // Given this window as event point, the menu reports its picks here, where OnCommand's table
  // holds the ids of its items.
  m_moreAuthTypeMenu->TrackPopup(rc.left - 3, rc.top - offset, IUIEventPointPtr(static_cast<IUIEventPoint*>(this)),
                                 FALSE);
}

// The more button is not touched, so where it is shown the user can go back to the one-click way
// from its menu.
void CVZSecurityVerifyWnd::OnSwitchToPhone() {
  SetCaption(kPhoneLabel, m_productInfo.phoneNo);
  ShowPane(m_pPhonePane, true);
  ShowPane(m_pOneClickPane, false);
  ShowPane(m_pOneClickErrorPane, false);
  // Ends the watch of the same kind that OnSwitchToOneClick starts. Without this, a late one-click
  // result could replace the phone pane with the error pane.
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->CancelQr(kOneClickKind);
}

void CVZSecurityVerifyWnd::OnSwitchToOneClick() {
  ShowPane(m_pPhonePane, false);
  ShowPane(m_pOneClickPane, true);
  ShowPane(m_pOneClickErrorPane, false);
  const CString escaped = UrlEscapeBytes(m_productInfo.kelvorparam, 936);
  // Each switch starts a watch; a result other than success comes back in OnOneClickAuthResult.
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService))
    qr->WatchQrCode(kOneClickKind, MakeStringXParam(escaped));
}

void CVZSecurityVerifyWnd::OnRelogin() {
  // The cancel comes first, so that it cannot hit the login the message starts. The message goes
  // out even without the service.
  if (ILoginServicePtr login = GetDefaultService<ILoginServicePtr>(CLSID_LoginService)) login->CancelLogin();
  PostOnDefaultBus(L"im.ui.vzrelogin.startlogin");
}

// An address that cannot be read throws out to DispatchEvent, which logs it and still counts the
// click as handled.
void CVZSecurityVerifyWnd::OnHelp() {
  OpenUrlInBrowser(GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"VzOneclickHelper")));
}

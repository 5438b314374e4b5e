/*
 * Drives the second login check in one window that swaps panes as m_nAuthType changes. Creation
 * requests the supported products; the reply fills the type box and SetAuthState shows the first
 * usable type, after which the user may fetch a code and submit it. Replies come back as bus
 * messages, while a timer covers the case that none comes, so a request locks controls that the
 * reply or the timeout unlocks. m_checkRequest collects the submission over several handlers, and
 * m_bFinished decides whether closing still has to report a cancel.
 */
#include "login/TwiceVerifyWnd.h"

#include <cerrno>
#include <climits>
#include <cwchar>

#include "core/BrowserHelpers.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "login/LoginTimeoutBiz.h"
#include "login/VZLoginViewBiz.h"
#include "platform/json/json_spirit.h"
#include "platform/services/loginservice.h"
#include "platform/services/qxsession.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"CTwiceVerifyWnd");

_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));

// Indexed by the auth state; methods that look up m_nAuthType test it against the size, 11, and
// fall back to slot 0.
const std::wstring g_strAuthTypeNames[11] = {L"", L"phone", L"dcode", L"matrix", L"otp", L"", L"", L"", L"", L"", L""};

// ---- records ------------------------------------------------------------------------------------

void SecurityProductResult::Serialize(XParamNodeWriter& w) const {
  WriteBoolField(w, {L"isSuccess", &isSuccess});
  WriteStringField(w, {L"message", &message});
  WriteBoolField(w, {L"phone", &phone});
  WriteBoolField(w, {L"cert", &cert});
  WriteBoolField(w, {L"dcode", &dcode});
  WriteBoolField(w, {L"pendra", &pendra});
  WriteBoolField(w, {L"otp", &otp});
  WriteBoolField(w, {L"matrix", &matrix});
  WriteBoolField(w, {L"email", &email});
  WriteBoolField(w, {L"qxpendra", &qxpendra});
  WriteStringField(w, {L"phoneNo", &phoneNo});
  WriteStringField(w, {L"kelvorparam", &kelvorparam});
  // The keys are matched as text with the reader below, so this spelling has to change on both
  // sides or not at all.
  WriteStringListField(w, {L"supprotProductList", &supprotProductList});
}

void SecurityProductResult::Serialize(const XParamNodeReader& r) {
  ReadBoolField(r, {L"isSuccess", &isSuccess});
  ReadStringField(r, {L"message", &message});
  ReadBoolField(r, {L"phone", &phone});
  ReadBoolField(r, {L"cert", &cert});
  ReadBoolField(r, {L"dcode", &dcode});
  ReadBoolField(r, {L"pendra", &pendra});
  ReadBoolField(r, {L"otp", &otp});
  ReadBoolField(r, {L"matrix", &matrix});
  ReadBoolField(r, {L"email", &email});
  ReadBoolField(r, {L"qxpendra", &qxpendra});
  ReadStringField(r, {L"phoneNo", &phoneNo});
  ReadStringField(r, {L"kelvorparam", &kelvorparam});
  ReadStringListField(r, {L"supprotProductList", &supprotProductList});
}

void GenCodeResult::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"checkType", &checkType});
  WriteBoolField(w, {L"isSuccess", &isSuccess});
  WriteStringField(w, {L"message", &message});
  WriteBoolField(w, {L"isDorsk", &isDorsk});
  WriteStringField(w, {L"matrixPos", &matrixPos});
}

// checkType lets OnGenCode drop a reply meant for another type; matrixPos stays the raw JSON text
// until ParseMatrixPosition turns it into a display form.
void GenCodeResult::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"checkType", &checkType});
  ReadBoolField(r, {L"isSuccess", &isSuccess});
  ReadStringField(r, {L"message", &message});
  ReadBoolField(r, {L"isDorsk", &isDorsk});
  ReadStringField(r, {L"matrixPos", &matrixPos});
}

void VerifyCodeFailInfo::Serialize(XParamNodeWriter& w) const {
  WriteStringField(w, {L"checkType", &checkType});
  WriteIntField(w, {L"resultCode", &resultCode});
  WriteStringField(w, {L"err_message", &err_message});
}

void VerifyCodeFailInfo::Serialize(const XParamNodeReader& r) {
  ReadStringField(r, {L"checkType", &checkType});
  ReadIntField(r, {L"resultCode", &resultCode});
  ReadStringField(r, {L"err_message", &err_message});
}

// ---- parsing ------------------------------------------------------------------------------------

bool TryParseInt(const std::wstring& text, int& out, int defaultValue) {
  // Set first, so that a failed parse leaves the default in out whichever return it takes.
  out = defaultValue;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < L'0' || text[i] > L'9') return false;
    value = value * 10 + (text[i] - L'0');
    // One above INT_MAX is let through because the sign is applied later: -2147483648 is valid,
    // while +2147483648 fails the range test below. Testing after each digit also keeps a long
    // input from overflowing value.
    if (value > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) value = -value;
  if (value > INT_MAX || value < INT_MIN) return false;
  out = static_cast<int>(value);
  return true;
}

// Turns zero-based numbers into one-based ones for display. The JSON text ["0.A","4.C"] gives
// "1.A" and "5.C", each followed by four spaces: the number before the first dot is raised by one
// and the rest copied. An empty array succeeds with an empty text.
bool ParseMatrixPosition(const std::wstring& text, std::wstring& out) {
  out.clear();
  json_spirit::wmValue value;
  try {
    if (!json_spirit::read(text, value) || value.type() != json_spirit::array_type) return false;
  } catch (...) {
    return false;
  }
  std::wstring shown;
  for (const auto& element : value.get_array()) {
    if (element.type() != json_spirit::str_type) return false;
    const std::wstring& item = element.get_str();
    const size_t dot = item.find(L'.');
    if (dot == std::wstring::npos) return false;
    int n = 0;
    if (!TryParseInt(item.substr(0, dot), n, 0)) return false;
    if (n == INT_MAX) return false;  // n + 1 would not fit
    shown += std::to_wstring(n + 1) + item.substr(dot) + L"    ";
  }
  // Assigned after the last element has passed, so a bad element never leaves half a position in
  // out.
  out = shown;
  return true;
}

// Maps the products offered to the kind sent with the check: both give 2, dcode alone 0, pendra
// alone 1. With neither, the kind already in the request is kept.
int DcodeTypeFor(bool dcode, bool pendra, int last) {
  if (dcode && pendra) return 2;
  if (dcode) return 0;
  if (pendra) return 1;
  return last;
}

namespace {

constexpr UINT kRightButtonDown = 516;
constexpr UINT kRightButtonDoubleClick = 518;

// Null when the service cannot be had. Callers that expect a reply then skip the request silently,
// and the server timer is what ends the wait.
IQXLoginSessionPtr Session() {
  try {
    return GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession);
  } catch (const _com_error&) {
    return nullptr;
  }
}

// A UI text used as a format with one integer: its first "%d" gets the number.
CString WithNumber(const CString& format, int n) {
  std::wstring f = static_cast<const wchar_t*>(format);
  // A plain replacement instead of printf formatting: with 42, "%d s" becomes "42 s", and a text
  // without the mark comes back unchanged.
  const size_t at = f.find(L"%d");
  if (at != std::wstring::npos) f.replace(at, 2, std::to_wstring(n));
  return CString(f.c_str());
}

void SetCaption(IUIComponent* c, const CString& text) {
  if (c) CUICallHelper(c).put_Caption(text);
}
void SetVisible(IUIComponent* c, bool visible) {
  if (c) CUICallHelper(c).put_Visible(visible ? TRUE : FALSE);
}

}  // namespace

// ---- the window ---------------------------------------------------------------------------------

void CTwiceVerifyWnd::RegisterBusMessages(BusBase& bus) {
  // These names must match the posted ones letter by letter, unusual spellings included. OnDestroy
  // takes the registrations back.
  bus.AddRegisterMessage(L"twice_verify.success.token", &CTwiceVerifyWnd::OnSuccessToken, 3, true);
  bus.AddRegisterMessage(L"im.net.stoplogin", &CTwiceVerifyWnd::OnStopLogin, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.securityexit", &CTwiceVerifyWnd::OnSecurityExit, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.verifycodefail", &CTwiceVerifyWnd::OnVerifyCodeFail, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.loginok", &CTwiceVerifyWnd::OnLoginOK, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.secrityproducesuccess", &CTwiceVerifyWnd::OnProduceSuccess, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.secrityproduceerror", &CTwiceVerifyWnd::OnProduceError, 3, true);
  bus.AddRegisterMessage(L"im.biz.login.secritygencode", &CTwiceVerifyWnd::OnGenCode, 3, true);
}

CTwiceVerifyWnd::CTwiceVerifyWnd() : CUIEventImpl<CTwiceVerifyWnd>(L"mainframe\\VerifyWnd.xml", L"ID_VerifyWnd") {}

CString CTwiceVerifyWnd::FullAccountId() const { return CString(L"dodavero") + m_strUserId.c_str(); }

int CTwiceVerifyWnd::ServerTimeout() const {
  try {
    return CLoginTimeoutBiz::GetInstance()->GetTime(FullAccountId(), 2);
  } catch (const _com_error&) {
    return 15000;
  }
}

void CTwiceVerifyWnd::StartServerTimer() {
  // SetTimer with an id already running on the window restarts it, so each request gets its full
  // wait.
  if (m_hWnd) SetTimer(m_hWnd, kServerTimer, static_cast<UINT>(ServerTimeout()), nullptr);
}

void CTwiceVerifyWnd::KillTimerId(UINT_PTR id) {
  if (m_hWnd) KillTimer(m_hWnd, id);
}

void CTwiceVerifyWnd::EnableControl(IUIComponent* control, bool enable) {
  if (control) CUICallHelper(control).put_Enable(enable ? TRUE : FALSE);
}

// Undoes the lock that OnBtnGetServerData and OnBtnBeginSecurityAuth put on these two controls
// while a request is out.
void CTwiceVerifyWnd::EnableTypeBoxAndBegin() {
  EnableControl(m_spAuthTypeBox, true);
  EnableControl(m_spBeginAuthBtn, true);
}

void CTwiceVerifyWnd::RequestProducts() {
  if (IQXLoginSessionPtr session = Session()) session->RequestSecurityProducts();
}

void CTwiceVerifyWnd::RequestCode(const std::wstring& type) {
  if (IQXLoginSessionPtr session = Session()) session->RequestSecurityCode(_bstr_t(type.c_str()));
}

void CTwiceVerifyWnd::EndVerifyDialog() {
  // A dialog ended from outside has nothing more to report.
  m_bFinished = true;
  if (IUIComponent* root = GetRootComponent()) CDialogHelper::EndDialog(root, 1);
}

void CTwiceVerifyWnd::PostClose() {
  // Posted, not sent, so the window closes after the calling handler has returned.
  if (IUIComponent* root = GetRootComponent()) PostMessageW(GetUIComponentHwnd(root), WM_CLOSE, 0, 0);
}

// The flag has to be set before the close is posted; OnClose would otherwise submit a cancel for a
// login that is already decided.
void CTwiceVerifyWnd::Finish() {
  m_bFinished = true;
  PostClose();
}

LONG CTwiceVerifyWnd::OnCreateFinish(IUIComponent* component, WPARAM wParam) {
  if (!IsOwnCreateEvent(component, wParam) || GetRootComponent()) return 0;
  IUIComponent* root = component;
  SetRootComponent(root);
  m_hWnd = GetUIComponentHwnd(root);
  m_spLoadingWnd = FindChildComponent(root, L"ID_LOADING_WINDOW");
  m_spClientAuthWnd = FindChildComponent(root, L"ID_CLIENT_AUTH_WINDOW");
  // Controls below a missing pane stay null. SetAuthState checks the ones it cannot do without and
  // shows an error text instead, if that label exists.
  if (IUIComponent* pane = m_spClientAuthWnd) {
    if (IUIComponentPtr link = FindChildComponent(pane, L"ID_INSTALL_DIGITAL_LABEL")) {
      try {
        IXParamPtr tree = CreateIXParam();
        PutXParamValue(tree, L"Text", _variant_t(LoadUiTextOrEmpty(L"SecurityLogin.InstallDigitalBtnText")));
        for (const wchar_t* key : {L"Bold", L"Underline", L"HotFontUnderline"}) PutXParamValue(tree, key, _variant_t(0L));
        _variant_t ret;
        ret.vt = VT_INT;
        ret.intVal = 0;
        PutXParamValue(tree, L"Return", ret);
        PutXParamValue(tree, L"HyperLink", _variant_t(L"installdigital"));
        PutXParamValue(tree, L"Color", _variant_t(static_cast<LONG>(0xC58929), VT_I4));
        PutXParamValue(tree, L"HotColor", _variant_t(static_cast<LONG>(0xC58929), VT_I4));
        link->DoCommand(799, tree);
        link->DoCommand(801, nullptr);
      } catch (const _com_error& e) {
        LogWrite(g_log, 3, L"CTwiceVerifyWnd::OnCreateFinish link failed(%x)", e.Error());
      }
    }
    m_spAuthTypeBox = FindChildComponent(pane, L"ID_AUTHTYPE_GROUPBOX");
    m_spMatrixAuthWnd = FindChildComponent(pane, L"ID_CLIENT_MATRIX_AUTH_WINDOW");
    if (m_spMatrixAuthWnd) m_spMatrixLocateData = FindChildComponent(m_spMatrixAuthWnd, L"ID_AUTH_MATRIX_LOCATE_DATA");
    m_spPhoneAuthWnd = FindChildComponent(pane, L"ID_CLIENT_PHONE_AUTH_WINDOW");
    if (m_spPhoneAuthWnd) m_spGetServerDataBtn = FindChildComponent(m_spPhoneAuthWnd, L"ID_GET_SERVER_DATA_BTN");
    m_spUserInput1 = FindChildComponent(pane, L"ID_AUTH_USER_INPUT1");
    m_spUserInput2 = FindChildComponent(pane, L"ID_AUTH_USER_INPUT2");
    m_spBeginAuthBtn = FindChildComponent(pane, L"ID_BEGIN_SECURITY_AUTH_BTN");
    m_spServerErrorLabel = FindChildComponent(pane, L"ID_SERVER_ERROR_LABEL");
  }
  m_spErrorText1 = FindChildComponent(root, L"ID_ERROR_TEXT1");
  m_spErrorText2 = FindChildComponent(root, L"ID_ERROR_TEXT2");
  IUIResourceManager* manager = nullptr;
  if (IUICore* core = GetUICoreInstance(); core && SUCCEEDED(core->GetResourceManager(&manager)) && manager) {
    m_bColorSinkAdded = SUCCEEDED(manager->AddColorizeSink(this));
    manager->Release();
  }
  m_nProduceErrorCount = 0;
  // The waiting state comes before the request, so that the reply finds the window in it.
  SetAuthState(kWaitProducts);
  RequestProducts();
  StartServerTimer();
  return 0;
}

// Switches the panes and the check type together. A repeated state returns at once, which keeps
// what the user has typed and avoids a second matrix request.
void CTwiceVerifyWnd::SetAuthState(int state) {
  if (state == m_nAuthType) return;
  IUIComponent* root = GetRootComponent();
  if (!root || !m_spLoadingWnd || !m_spClientAuthWnd || !m_spMatrixAuthWnd || !m_spPhoneAuthWnd || !m_spUserInput2) {
    if (m_spErrorText1) {
      SetCaption(m_spErrorText1, LoadUiTextOrEmpty(L"SecurityLogin.LoadClientUIError"));
      SetVisible(m_spErrorText1, true);
    }
    return;
  }
  // Keeps the index into g_strAuthTypeNames further down within the known states.
  if (state >= kNothingChosen || state < 0) state = kFinalError;
  SetVisible(m_spLoadingWnd, state == kWaitProducts);
  SetVisible(m_spClientAuthWnd,
             state != kWaitProducts && state != kNoPane && state != kFinalError && state != kNoSupportedType);
  SetVisible(m_spMatrixAuthWnd, state == kMatrix);
  SetVisible(m_spPhoneAuthWnd, state == kPhone || state == kDcode || state == kOtp);
  SetVisible(m_spGetServerDataBtn, state == kPhone);
  SetVisible(m_spUserInput2, state == kMatrix);
  // Two inputs of equal width share the line for the matrix; otherwise the first takes both
  // places. With a second input 60 wide, the first gets 60 or 120.
  const LONG width = CUICallHelper(m_spUserInput2).get_Width();
  if (m_spUserInput1) CUICallHelper(m_spUserInput1).put_Width(state == kMatrix ? width : width * 2);
  // The matrix position is fetched without a button press. Once one has been parsed, coming back
  // to this pane shows it again and sends no new request.
  if (state == kMatrix && !m_bMatrixPosReady) {
    SetCaption(m_spMatrixLocateData, LoadUiTextOrEmpty(L"SecurityLogin.WaittingSeverData"));
    RequestCode(g_strAuthTypeNames[kMatrix]);
  }
  // Callers that choose kFinalError set the caption beforehand. This line must precede the next
  // block, which shows the same label again for kNoSupportedType.
  SetVisible(m_spErrorText1, state == kFinalError);
  if (state == kNoSupportedType) {
    if (m_spErrorText1) {
      SetCaption(m_spErrorText1, LoadUiTextOrEmpty(L"SecurityLogin.NoSupportType"));
      SetVisible(m_spErrorText1, true);
    }
    SetVisible(m_spErrorText2, true);
  }
  // A code typed for one type must not be submitted for another.
  SetCaption(m_spUserInput1, L"");
  SetCaption(m_spUserInput2, L"");
  m_nAuthType = state;
  m_checkRequest.checkType = g_strAuthTypeNames[state].c_str();
  CUICallHelper(root).Update();
}

void CTwiceVerifyWnd::SetServerError(const CString& text) {
  const std::wstring all = static_cast<const wchar_t*>(text);
  // Splits the text over two labels: 27 characters become 20 and 7. A text of 20 or fewer clears
  // the second label, so no rest of a longer message stays.
  SetCaption(m_spServerErrorLabel, CString(all.substr(0, 20).c_str()));
  if (IUIComponentPtr second = FindChildComponent(m_spClientAuthWnd, L"ID_SERVER_ERROR_LABEL_2"))
    SetCaption(second, all.size() > 20 ? CString(all.substr(20).c_str()) : CString(L""));
}

// Adds one row to the box and one state to m_vecAuthTypes for each supported product, in the same
// order, because OnAuthTypeChanged uses the row index to find the state. The list pendra, matrix,
// dcode gives the states kDcode and kMatrix.
void CTwiceVerifyWnd::BuildAuthTypeList(int& selected) {
  bool dcodeAdded = false;
  for (const CString& product : m_productResult.supprotProductList) {
    CString text;
    int state = -1;
    if (product == L"dcode" || product == L"pendra") {
      // Both names lead to one entry; DcodeTypeFor later tells them apart through the product
      // flags.
      if (dcodeAdded) continue;
      dcodeAdded = true;
      text = LoadUiTextOrEmpty(L"SecurityLogin.AuthTypeDcode");
      state = kDcode;
    } else if (product == L"matrix") {
      text = LoadUiTextOrEmpty(L"SecurityLogin.AuthTypeMatrix");
      state = kMatrix;
    } else if (product == L"otp") {
      text = LoadUiTextOrEmpty(L"SecurityLogin.AuthTypeOTP");
      state = kOtp;
    } else if (product == L"phone") {
      text = LoadUiTextOrEmpty(L"SecurityLogin.AuthTypePhone");
      if (!m_productResult.phoneNo.IsEmpty()) {
        m_productResult.phoneNo = L"(" + m_productResult.phoneNo + L")";
        text += m_productResult.phoneNo;
      }
      state = kPhone;
    } else {
      continue;
    }
    IXParamPtr item = CreateIXParam();
    PutXParamSzString(item, _bstr_t(static_cast<const wchar_t*>(text)));
    m_spAuthTypeBox->DoCommand(832, item);
    m_vecAuthTypes.push_back(state);
    // The first supported product wins and stays, so selected names the first state in
    // m_vecAuthTypes.
    if (selected == kNothingChosen) selected = state;
  }
}

void CTwiceVerifyWnd::OnProduceSuccess(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  // A message without a tree is ignored and the server timer keeps running.
  if (!tree) return;
  ZqXParamToClass(tree.GetInterfacePtr(), m_productResult);
  KillTimerId(kServerTimer);
  SetServerError(L"");
  EnableTypeBoxAndBegin();
  if (!m_spAuthTypeBox) {
    SetCaption(m_spErrorText1, LoadUiTextOrEmpty(L"SecurityLogin.LocalLogicError"));
    SetAuthState(kFinalError);
    LogWrite(g_log, 3, L"combo control init failed.");
    return;
  }
  m_vecAuthTypes.clear();
  int selected = kNothingChosen;
  BuildAuthTypeList(selected);
  if (selected == kNothingChosen) {
    SetAuthState(kNoSupportedType);
    return;
  }
  IXParamPtr select = CreateIXParam();
  // Row 0 belongs to the type in selected. Should the command itself raise a selection event, the
  // SetAuthState call below finds the state set and returns.
  PutXParamSelect(select, 0);
  m_spAuthTypeBox->DoCommand(831, select);
  SetAuthState(selected);
}

void CTwiceVerifyWnd::OnProduceError(const _bstr_t&, IUnknownPtr) {
  KillTimerId(kServerTimer);
  SetServerError(L"");
  EnableTypeBoxAndBegin();
  // The first and the second error each send a new request; the third gives up. The count starts
  // at zero in OnCreateFinish and is not reset by a retry.
  if (++m_nProduceErrorCount >= 3) {
    SetAuthState(kNoSupportedType);
    return;
  }
  RequestProducts();
  StartServerTimer();
}

void CTwiceVerifyWnd::OnAuthTypeChanged(WPARAM commandRecord) {
  if (GetCommandNotifyCode(commandRecord) != qx::ui::kNotifyListSelect || !m_spAuthTypeBox) return;
  IXParamPtr tree = CreateIXParam();
  m_spAuthTypeBox->DoCommand(830, tree);
  // As unsigned, a result of -1 becomes 4294967295, so the one bound test below also rejects a
  // missing selection.
  const unsigned index = static_cast<unsigned>(GetXParamResult(tree));
  if (index >= m_vecAuthTypes.size()) return;
  SetServerError(L"");
  SetAuthState(m_vecAuthTypes[index]);
}

void CTwiceVerifyWnd::OnTimer(UINT_PTR id) {
  if (id == kServerTimer) {
    // Window timers repeat, so this one is stopped to act once per request.
    KillTimerId(kServerTimer);
    try {
      CLoginTimeoutBiz::GetInstance()->SetStatus(FullAccountId(), 2, 0);
    } catch (const _com_error&) {
      // No user folder: the next wait stays as it was.
    }
    // Without products there is nothing to choose, so the timeout is final. In other states the
    // controls are unlocked and the user can try again.
    if (m_nAuthType == kWaitProducts) {
      SetCaption(m_spErrorText1, LoadUiTextOrEmpty(L"SecurityLogin.ServerTimeoutFinal"));
      SetAuthState(kFinalError);
    } else {
      EnableTypeBoxAndBegin();
      SetServerError(LoadUiTextOrEmpty(L"SecurityLogin.ServerTimeout"));
    }
  } else if (id == kCountdownTimer) {
    // Starting from 60, the first tick shows 59 and the sixtieth unlocks the button with the
    // resend text.
    if (--m_nCountdown <= 0) {
      KillTimerId(kCountdownTimer);
      EnableControl(m_spGetServerDataBtn, true);
      SetCaption(m_spGetServerDataBtn, LoadUiTextOrEmpty(L"SecurityLogin.PhoneCodeReSend"));
    } else {
      SetCaption(m_spGetServerDataBtn, WithNumber(LoadUiTextOrEmpty(L"SecurityLogin.PhoneCodeReSendWaitTip"), m_nCountdown));
    }
  }
}

void CTwiceVerifyWnd::OnInstallDigital() {
  try {
    ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
    if (!service) return;
    BSTR raw = nullptr;
    service->GetLoginAccount(&raw);
    const CString name = raw ? CString(raw) : CString();
    SysFreeString(raw);
    CString address;
    // A colon in the account name selects the address built from a format and the name; names
    // without one use a fixed configured link.
    if (name.Find(L':') < 0) {
      address = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"install_digital_link"));
    } else {
      const CString format = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"EChildUnsupportCertLoginUrl"));
      if (!MakeCertLoginAddress(format, name, address)) address.Empty();
    }
    // Nothing to open: a browser on an empty address shows the user nothing useful.
    if (address.IsEmpty()) {
      LogWrite(g_log, 3, L"CTwiceVerifyWnd::OnInstallDigital no address");
      return;
    }
    OpenUrlInBrowser(address);
  } catch (const _com_error&) {
    LogWrite(g_log, 4, L"CTwiceVerifyWnd::OnInstallDigitalCSite Construction failed");
  }
}

bool CTwiceVerifyWnd::OnClose() {
  if (!m_bFinished) {
    // Set before submitting, so a second close does not report the cancel again.
    m_bFinished = true;
    IXParamPtr empty;
    if (FAILED(ZqXParamFromClass(&empty, CString(L""))) || !empty) {
      // The session cannot be told; the window closes all the same so the user is not stuck.
      LogWrite(g_log, 3, L"CTwiceVerifyWnd::OnClose no cancel tree");
    } else if (IQXLoginSessionPtr session = Session()) {
      session->SubmitSecurityAuth(1, 2, empty);
    }
  }
  // Hidden at once; the closing itself follows in the base class after DispatchEvent breaks out of
  // its switch.
  if (IUIComponent* root = GetRootComponent()) root->Show(SW_HIDE);
  return true;
}

void CTwiceVerifyWnd::OnDestroy() {
  // Handlers go first, then the timers while m_hWnd is still valid, since KillTimerId does nothing
  // once it is null.
  RemoveAllRegisteredMessage();
  KillTimerId(kServerTimer);
  KillTimerId(kCountdownTimer);
  if (m_bColorSinkAdded) {
    IUIResourceManager* manager = nullptr;
    if (IUICore* core = GetUICoreInstance(); core && SUCCEEDED(core->GetResourceManager(&manager)) && manager) {
      manager->RemoveColorizeSink(this);
      manager->Release();
    }
    m_bColorSinkAdded = false;
  }
  m_hWnd = nullptr;
  SetRootComponent(nullptr);
}

void CTwiceVerifyWnd::OnBtnGetServerData() {
  SetServerError(L"");
  // Locked so that the type cannot change under a request in flight.
  EnableControl(m_spAuthTypeBox, false);
  EnableControl(m_spGetServerDataBtn, false);
  EnableControl(m_spBeginAuthBtn, false);
  RequestCode(g_strAuthTypeNames[m_nAuthType >= 0 && m_nAuthType < 11 ? m_nAuthType : 0]);
  // OnVerifyCodeFail also reads this value: 60 means that no tick has come yet.
  m_nCountdown = 60;
  StartServerTimer();
  if (m_hWnd) SetTimer(m_hWnd, kCountdownTimer, 1000, nullptr);
}

void CTwiceVerifyWnd::OnGenCode(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  KillTimerId(kServerTimer);
  GenCodeResult r;
  ZqXParamToClass(tree.GetInterfacePtr(), r);
  const CString current = g_strAuthTypeNames[m_nAuthType >= 0 && m_nAuthType < 11 ? m_nAuthType : 0].c_str();
  if (m_nAuthType != kDcode && m_nAuthType != kOtp) {
    if (r.isDorsk) {
      SetServerError(LoadUiTextOrEmpty(L"SecurityLogin.UnExpectedError"));
      return;
    }
    // Drops a late reply for a type the user has left; a reply that names no type is accepted.
    if (!r.checkType.IsEmpty() && r.checkType != current) return;
  }
  if (r.isSuccess) EnableControl(m_spBeginAuthBtn, true);
  switch (m_nAuthType) {
    case kPhone:
      SetServerError(r.isSuccess ? LoadUiTextOrEmpty(L"SecurityLogin.PhoneCodeSended") : r.message);
      break;
    case kDcode:
    case kOtp:
      SetServerError(L"");
      break;
    case kMatrix:
      // Cleared first, so that a failed or unreadable reply makes SetAuthState request the
      // position anew on the next visit.
      m_bMatrixPosReady = false;
      if (r.isSuccess) {
        std::wstring shown;
        CString text;
        if (!ParseMatrixPosition(static_cast<const wchar_t*>(r.matrixPos), shown)) {
          LogWrite(g_log, 3, L"CTwiceVerifyWnd::OnGenCode server return wrong matrix position. %s",
                   static_cast<const wchar_t*>(r.matrixPos));
          text = LoadUiTextOrEmpty(L"SecurityLogin.MatrixDataError");
        } else {
          text = shown.c_str();
          m_bMatrixPosReady = true;
        }
        // The request carries the position as received, not the one-based text shown in the label.
        m_checkRequest.matrixPos = r.matrixPos;
        SetCaption(m_spMatrixLocateData, text);
        SetServerError(L"");
      } else {
        SetCaption(m_spMatrixLocateData, LoadUiTextOrEmpty(L"SecurityLogin.MatrixDataError"));
        SetServerError(r.message);
      }
      break;
    default:
      break;
  }
}

void CTwiceVerifyWnd::OnBtnBeginSecurityAuth() {
  const CString code = m_spUserInput1 ? CUICallHelper(m_spUserInput1).get_Caption() : CString();
  if (code.IsEmpty() || m_checkRequest.checkType.IsEmpty()) return;
  SetServerError(LoadUiTextOrEmpty(L"SecurityLogin.Verifying"));
  m_checkRequest.checkCode = code;
  // The two matrix inputs are joined without a separator: 12 and 34 are sent as 1234.
  if (m_nAuthType == kMatrix && m_spUserInput2) m_checkRequest.checkCode += CUICallHelper(m_spUserInput2).get_Caption();
  if (m_nAuthType == kDcode)
    m_checkRequest.dcode_type = DcodeTypeFor(m_productResult.dcode, m_productResult.pendra, m_checkRequest.dcode_type);
  IXParamPtr tree;
  if (FAILED(ZqXParamFromClass(&tree, m_checkRequest)) || !tree) {
    SetCaption(m_spErrorText1, LoadUiTextOrEmpty(L"SecurityLogin.LocalLogicError"));
    LogWrite(g_log, 4, L"CTwiceVerifyWnd::OnBtnBeginSecurityAuth ZqXParamFromClass fail");
    SetAuthState(kFinalError);
    return;
  }
  if (IQXLoginSessionPtr session = Session()) session->SubmitSecurityAuth(0, 1, tree);
  // Stays locked until OnVerifyCodeFail or the server timer; a success closes the window instead.
  EnableControl(m_spAuthTypeBox, false);
  EnableControl(m_spGetServerDataBtn, false);
  EnableControl(m_spBeginAuthBtn, false);
  StartServerTimer();
}

void CTwiceVerifyWnd::OnOK() {
  if (m_nAuthType == kWaitProducts || m_nAuthType == kNoPane || m_nAuthType == kFinalError) return;
  // IDOK must respect the lock as the button does: while a request is out the begin button is
  // disabled, and the same code would be sent twice.
  if (!m_spBeginAuthBtn || GetUIPropertyValueById(m_spBeginAuthBtn, L"Enable", 1) == 0) return;
  OnBtnBeginSecurityAuth();
}

void CTwiceVerifyWnd::OnVerifyCodeFail(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  VerifyCodeFailInfo f;
  ZqXParamToClass(tree.GetInterfacePtr(), f);
  CString text = LoadUiTextOrEmpty(L"SecurityLogin.VerifyCodeFailedDefault");
  const CString current = g_strAuthTypeNames[m_nAuthType >= 0 && m_nAuthType < 11 ? m_nAuthType : 0].c_str();
  // Returns before the timer is stopped, so a late failure for another type leaves the present
  // wait running.
  if (!f.checkType.IsEmpty() && f.checkType != current) return;
  // The message from the reply is shown for codes 0 and 500; with 3, say, the default text stays.
  if ((f.resultCode == 0 || f.resultCode == 500) && !f.err_message.IsEmpty()) text = f.err_message;
  KillTimerId(kServerTimer);
  try {
    CLoginTimeoutBiz::GetInstance()->SetStatus(FullAccountId(), 2, 0);
  } catch (const _com_error&) {
  }
  SetServerError(text);
  EnableTypeBoxAndBegin();
  // At 41 the resend countdown is under way and will unlock the button itself; at zero or below,
  // or at 60 before a tick, it is unlocked here.
  if (m_nCountdown <= 0 || m_nCountdown == 60) EnableControl(m_spGetServerDataBtn, true);
}

void CTwiceVerifyWnd::OnSuccessToken(const _bstr_t&, IUnknownPtr) {
  try {
    // Outcome 1 is recorded here and in OnLoginOK, 0 after a timeout or a failed code; it bears on
    // the length of later waits.
    CLoginTimeoutBiz::GetInstance()->SetStatus(FullAccountId(), 2, 1);
  } catch (const _com_error&) {
  }
  Finish();
}

void CTwiceVerifyWnd::OnLoginOK(const _bstr_t&, IUnknownPtr) {
  try {
    CLoginTimeoutBiz::GetInstance()->SetStatus(FullAccountId(), 2, 1);
  } catch (const _com_error&) {
  }
  Finish();
}

void CTwiceVerifyWnd::OnStopLogin() { Finish(); }

void CTwiceVerifyWnd::OnSecurityExit(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL* filtered) {
  if (filtered) *filtered = VARIANT_FALSE;
  Finish();
}

HRESULT CTwiceVerifyWnd::OnColorize(ULONG) {
  IUIComponent* root = GetRootComponent();
  HWND hwnd = GetUIComponentHwnd(root);
  // Tested before root is used, as the call may come when the window is gone.
  if (!hwnd || !IsWindow(hwnd)) return E_FAIL;
  root->ApplyColorize();
  root->Invalidate(nullptr, TRUE);
  return S_OK;
}

HRESULT CTwiceVerifyWnd::FilterMessage(const MSG* msg, BOOL* handled) {
  if (handled) *handled = FALSE;
  if (!GetRootComponent()) return E_FAIL;
  // Swallows right-button presses and double clicks for the window; other messages go on.
  if (msg && handled && (msg->message == kRightButtonDown || msg->message == kRightButtonDoubleClick)) *handled = TRUE;
  return S_OK;
}

HRESULT CTwiceVerifyWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                       LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    switch (event) {
      case qx::ui::kEventCreated:
        *result = OnCreateFinish(component, wParam);
        *handled = TRUE;
        return S_OK;
      case WM_CLOSE:
        if (component && component == GetRootComponent()) OnClose();
        break;  // the default closing follows
      case qx::ui::kEventDestroyed:
        if (component && component == GetRootComponent()) OnDestroy();
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventTimer:
        OnTimer(static_cast<UINT_PTR>(wParam));
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventCommand: {
        bool known = true;
        if (IsEventFromControl(wParam, L"IDOK")) {
          OnOK();
        } else if (IsEventFromControl(wParam, L"ID_BEGIN_SECURITY_AUTH_BTN")) {
          OnBtnBeginSecurityAuth();
        } else if (IsEventFromControl(wParam, L"ID_GET_SERVER_DATA_BTN")) {
          OnBtnGetServerData();
        } else if (IsEventFromControl(wParam, L"ID_AUTHTYPE_GROUPBOX")) {
          OnAuthTypeChanged(wParam);
        } else if (IsEventFromControl(wParam, L"ID_SWITCH_IE_AUTH_BTN")) {
          // nothing happens
        } else if (IsEventFromControl(wParam, L"ID_INSTALL_DIGITAL_LABEL") ||
                   IsEventFromControl(wParam, L"ID_ERROR_TEXT2")) {
          // Error text 2, shown when no type is supported, opens the same address as the install
          // link.
          OnInstallDigital();
        } else {
          known = false;
        }
        if (known) {
          *handled = TRUE;
          return S_OK;
        }
        break;
      }
      default:
        break;
    }
  } catch (const _com_error& e) {
    // Caught here so that no C++ exception leaves a COM-style method; the event then goes to the
    // base class.
    LogWrite(g_log, 1, L"CTwiceVerifyWnd::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  return CUIEventImpl<CTwiceVerifyWnd>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

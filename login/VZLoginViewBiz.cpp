/*
 * Turns login requests and the login service's bus messages into calls to the service and into
 * pages of two windows, the workbench login frame and the IM login frame. A workbench start fills
 * m_loginRequest, calls StartLogin and queues the step page; the answer comes later as a bus
 * message, whose handler picks a text, cancels or continues the timed re-login and shows a page.
 * Handlers ask for the frame again after creating it, because creation may leave none. Saved
 * accounts are written on the task pool from copies, so the GUI thread can go on changing the
 * members.
 */
#include "login/VZLoginViewBiz.h"

#include <chrono>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Crypto.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/UiText.h"
#include "login/PendingWrites.h"
#include "login/TimerReLogin.h"
#include "login/VZLoginErrorRemindPage.h"
#include "login/VZReLoginRemindPage.h"
#include "platform/base/codepage.h"
#include "platform/crypt/primitives.h"
#include "platform/crypt/wincrypt.h"
#include "platform/services/clientutils.h"
#include "platform/services/dbrepair.h"
#include "platform/services/loginservice.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZLoginViewBiz");

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

constexpr wchar_t kFile[] = L"VZLoginViewBiz";

// The exit waits no longer for a write in progress than a logout waits for its pools.
constexpr std::chrono::milliseconds kSavedUserExitWait{10000};

CPendingWrites& SavedUserWrites() {
  static auto* writes = new CPendingWrites;  // pool threads may still write while the process exits
  return *writes;
}

ILoginServicePtr GetLoginService() { return GetDefaultService<ILoginServicePtr>(CLSID_LoginService); }

// An empty or null string has length 0 and gives an empty CString, so the null pointer inside an
// unset _bstr_t is never passed on.
CString Text(const _bstr_t& b) { return b.length() ? CString(static_cast<const wchar_t*>(b)) : CString(); }
_bstr_t Bstr(const CString& s) { return _bstr_t(static_cast<const wchar_t*>(s)); }

// Without a service the answer is 0, the same as a real state 0. Callers that must not go on
// without a service therefore test the pointer themselves.
LONG QueryState(const ILoginServicePtr& service, LONG kind) {
  LONG state = 0;
  if (service) service->QueryLoginState(kind, &state);
  return state;
}

// An account that was never saved comes back as a default record with an empty loginid;
// MakeReloginRequest tells saved from unsaved by that.
SavedLoginUser ReadSavedUser(const ILoginServicePtr& service, const CString& site, const _bstr_t& loginId) {
  SavedLoginUser user;
  if (!service) return user;
  IXParamPtr tree;
  service->GetSavedUser(_bstr_t(static_cast<const wchar_t*>(site)).GetBSTR(), _bstr_t(loginId).GetBSTR(), &tree);
  if (tree) ZqXParamToClass(tree.GetInterfacePtr(), user);
  return user;
}

// A request for the saved account, as a re-login sends it.
LoginRequest RequestFromSaved(const SavedLoginUser& user, const _bstr_t& fallbackNick) {
  LoginRequest r;
  r.strUserName = _bstr_t(static_cast<const wchar_t*>(user.loginid));
  r.strUserNick = user.nick.IsEmpty() ? fallbackNick : _bstr_t(static_cast<const wchar_t*>(user.nick));
  r.strSiteId = _bstr_t(static_cast<const wchar_t*>(VZCU_GetCurrentUserSite()));
  r.bRememberPsd = user.bSavePass != 0;
  r.bLoginQX = user.bAutoLoginQX != 0;
  r.bAutoLogin = user.bAutoLogin != 0;
  r.nLoginState = user.nQXLoginState;
  // Type 1 goes with an empty password: nothing secret travels in the request, and the service
  // signs in with what it saved for the account.
  r.nPassType = 1;
  r.strPassword = _bstr_t(L"");
  r.strCheckCode = _bstr_t(L"");
  return r;
}

// Replaces the first "%s" of format by value; the format itself is never used as a format.
CString ReplaceFirstPlaceholder(const CString& format, const CString& value) {
  std::wstring f = static_cast<const wchar_t*>(format);
  const size_t at = f.find(L"%s");
  if (at == std::wstring::npos) return format;
  f.replace(at, 2, static_cast<const wchar_t*>(value));
  return CString(f.c_str());
}

IUIAdapterPtr FindAdapter(REFCLSID clsid, bool* existed) {
  VARIANT_BOOL exists = VARIANT_FALSE;
  // Asked before the create call below, which would itself bring the object into being and make
  // the answer useless. Callers need it to choose between reminding on an existing page and
  // registering a new one.
  HasCoreObject(clsid, _bstr_t(L""), &exists);
  *existed = exists != VARIANT_FALSE;
  IUIAdapterPtr adapter;
  CreateUIAdapterObject(&adapter, clsid, _bstr_t(L""));
  return adapter;
}

}  // namespace

// ---- URL escaping and the certificate address ----------------------------------------------------

CString UrlEscapeBytes(const CString& text, UINT codePage) {
  static const char kReserved[] = "+:^&`{}|[]\"<>\\/#?%= ";
  const std::string bytes = qx::WideToMultiByte(codePage, static_cast<const wchar_t*>(text));
  std::wstring out;
  // Works byte by byte after the conversion, so one character can give several escapes: in UTF-8
  // "é" becomes "%c3%a9" and "a b" becomes "a%20b". The percent sign is in the list too and
  // becomes "%25", so escaping a text twice changes it again.
  for (unsigned char b : bytes) {
    if (b >= 0x20 && b < 0x7F && !std::strchr(kReserved, static_cast<char>(b))) {
      out.push_back(static_cast<wchar_t>(b));
    } else {
      static const wchar_t kHex[] = L"0123456789abcdef";
      out.push_back(L'%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return CString(out.c_str());
}

// Encrypts the user name, writes it as base64 and puts it, escaped, into the format. On false the
// address is left untouched, so the caller must test the result before using it.
bool MakeCertLoginAddress(const CString& format, const CString& userName, CString& address) {
  std::string user = qx::WideToMultiByte(CP_UTF8, static_cast<const wchar_t*>(userName));
  const std::string key = GetLoginSecuritySettings().certKey;
  // DES takes a key of exactly 8 bytes, and the loop below reads key[7] down to key[0]; any other
  // length ends here before either can go wrong.
  if (key.size() != 8) return false;
  // The vector is made from the key here; the certificate page makes it the same way.
  BYTE iv[8];
  for (int i = 0; i < 8; ++i) iv[i] = static_cast<BYTE>(key[7 - i] ^ 0x5A);
  // The cipher works in place and pads to blocks of 8, so the buffer must be larger than the text.
  // A name of 5 bytes gets 0 + 40 = 40, one of 11 bytes gets 8 + 40 = 48; at least 33 bytes are
  // spare in each case.
  const DWORD size = static_cast<DWORD>(user.size() / 8 * 8 + 40);
  std::vector<BYTE> buffer(size, 0);
  std::memcpy(buffer.data(), user.data(), user.size());
  DWORD length = static_cast<DWORD>(user.size());
  qx::crypt::Cleanse(user.data(), user.size());
  // length goes in as the size of the plain text and comes out as the size of the encrypted data,
  // which is what the base64 step must use.
  if (!CryptDesEncrypt(key.c_str(), buffer.data(), &length, size, iv, CRYPT_MODE_ECB, ZERO_PADDING)) return false;
  const std::string base64 = Base64EncodeBuffer(buffer.data(), static_cast<int>(length), 0);
  if (base64.empty()) return false;
  // Base64 can contain "+", "/" and "=", which have meanings of their own in an address; all three
  // are in the escape list, so "=" arrives as "%3d".
  address = ReplaceFirstPlaceholder(format, UrlEscapeBytes(CString(qx::MultiByteToWide(CP_UTF8, base64).c_str()), CP_UTF8));
  return true;
}

// ---- the controller -----------------------------------------------------------------------------

void CVZLoginViewBiz::RegisterBusMessages(BusBase& bus) {
  using C = CVZLoginViewBiz;
  struct Entry {
    const wchar_t* name;
    void (C::*handler)(const _bstr_t&, IUnknownPtr);
    bool flag;
  };
  // The five entries with false are the start handlers. They do their service calls where they are
  // called and hand work on the windows to RunOnGuiThread; a new handler that touches a frame
  // directly must not be added in their manner.
  static const Entry kEntries[] = {
      {L"im.biz.login.vzloginok", &C::OnVZLoginOK, true},
      {L"im.biz.login.vzloginerror", &C::OnVZLoginErrortrigger, true},
      {L"im.biz.login.vzautherror", &C::OnVZLoginAuthErrorerrormsg, true},
      {L"im.biz.login.vzneedcheckcode", &C::OnVZNeedCheckCode, true},
      {L"im.biz.login.vzneedsecuritylogin", &C::OnVZNeedSecurityLogin, true},
      {L"im.biz.login.vzkicked", &C::OnVZKicked, true},
      {L"im.biz.login.vzExpired", &C::OnVZExpired, true},
      {L"im.biz.login.topIncredible", &C::OnTopIncredible, true},
      {L"im.biz.login.vzsessionerror", &C::OnVZSessionNetErrortrigger, true},
      {L"im.biz.vzlogin.needinitrole", &C::OnNeedInitRole, true},
      {L"im.ui.reqlogout", &C::OnReqLogout, true},
      {L"im.ui.reqexit", &C::OnReqExit, true},
      {L"im.ui.vzlogin.startlogin", &C::OnVZStartLogin_Task, false},
      {L"im.ui.vzrelogin.startlogin", &C::OnVZReloginStartLogin, false},
      {L"im.ui.relogin.startlogin", &C::OnQXReloginStartLogin, false},
      {L"im.ui.login.startlogin", &C::OnQXStartLogin, false},
      {L"vz.net.sendpackageerror4notlogined", &C::OnSendPackageErrorNotLogined, true},
      {L"vz.net.jdysendpackageerror", &C::OnDizSendPackageError, true},
      {L"im.biz.login.netconnect", &C::OnNetConnect, true},
      {L"im.biz.login.loginok", &C::OnQXLoginOK, true},
      {L"im.biz.login.loginerror", &C::OnQXLoginErrortrigger, true},
      {L"im.biz.login.authfail", &C::OnQXAuthFail, true},
      {L"im.biz.login.sessionerror", &C::OnQXSessionNetErrortrigger, true},
      {L"im.biz.login.needauthcode", &C::OnQXNeedAuthCode, true},
      {L"im.biz.login.needsecuritylogin", &C::OnQXNeedSecurityLogin, true},
      {L"im.biz.login.usercancelevent", &C::OnQXUserCancel, true},
      {L"ims.biz.cu.statuschanged", &C::OnSelfStatusChanged, true},
      {L"biz.login.vzsecurity.qrcodecheck", &C::OnQrSecurityCheck, true},
      {L"biz.ui.Loginremindpage.remind", &C::OnLoginRemindPageRemind, true},
      {L"im.biz.qrlogin.success", &C::OnQrCodeLogin, false},
  };
  for (const Entry& e : kEntries) {
    // The first failure ends the registration, so the entries after it stay unheard. The order of
    // the table matters only in that case.
    if (FAILED(bus.AddRegisterMessage(e.name, e.handler, 2, e.flag))) return;
  }
}

CVZLoginViewBiz::CVZLoginViewBiz() { InstallLoginSecretForms(); }

CVZLoginViewBiz::~CVZLoginViewBiz() {
  ForgetTypedPassword();
  DestroyVZLoginFrame();
}

// A frame that the user closed can still be held by the member. Callers use this instead of the
// member so that they get null for such a frame.
CVZLoginFrame* CVZLoginViewBiz::GetLoginWindow() const {
  return m_spVZLoginFrame && m_spVZLoginFrame->IsAlive() ? m_spVZLoginFrame.get() : nullptr;
}

// True means the login page must not open now; the repair window has been asked for over the bus.
// A missing service, a failed call or an exception all give false, so trouble here does not keep
// the user from logging in.
bool CVZLoginViewBiz::NeedDbRepairBeforeLogin() {
  try {
    VARIANT_BOOL exists = VARIANT_FALSE;
    HasCoreObject(CLSID_DbRepairService, _bstr_t(L""), &exists);
    if (!exists) return false;
    IDbRepairService* repair = nullptr;
    const HRESULT hr =
        ZqGetInstance(GetCorePtr(), CLSID_DbRepairService, _bstr_t(L""), __uuidof(IDbRepairService), &repair);
    if (FAILED(hr) || !repair) return false;
    VARIANT_BOOL need = VARIANT_FALSE;
    repair->NeedRepair(&need);
    repair->Release();
    if (!need) return false;
    PostOnDefaultBus(L"vz.ui.vztoolwndmgr.dbrepair");
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

// May return without a frame, when a repair is due or the layout fails to load. Callers must
// therefore fetch the frame with GetLoginWindow and test it.
void CVZLoginViewBiz::CreateVZLoginPage(const _bstr_t& uid, const CString& reason) {
  DestroyQXLoginFrame();
  if (NeedDbRepairBeforeLogin()) return;
  // A window the user closed is gone for good: make a new one.
  if (m_spVZLoginFrame && !m_spVZLoginFrame->IsAlive()) m_spVZLoginFrame.reset();
  // A living frame is kept as it is and the uid and reason are ignored. The callers pass the
  // account again when they choose the page to show.
  if (m_spVZLoginFrame) return;
  PerfTraceScope mark(1, PerfTraceScope::kPlainTiming, L"UI_Create_LoginPage", {}, kFile,
                      L"CVZLoginViewBiz::CreateVZLoginPage", 78, false);
  mark.NotifyBegin();
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"VZLoginFrame_LoadUIComponent", {}, kFile,
                       L"CVZLoginViewBiz::CreateVZLoginPage", 81);
  boost::intrusive_ptr<CVZLoginFrame> frame(new CVZLoginFrame(uid, reason));
  HRESULT hr = frame->LoadUIComponent(nullptr);
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"CVZLoginViewBiz::CreateVZLoginPage load failed(%x)", hr);
    return;
  }
  // The member is set only after a successful load. A failed one is released with the local
  // pointer, and the next call tries again from the start.
  m_spVZLoginFrame = frame;
}

void CVZLoginViewBiz::EnsureQXLoginFrame() {
  if (!m_spQXLoginFrame) m_spQXLoginFrame.reset(new CQXLoginFrame);
}

void CVZLoginViewBiz::ShowLoginPage(const CString& reason) {
  CreateVZLoginPage(m_bstrUid, reason);
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ReselectPresetUser();
}

void CVZLoginViewBiz::ShowLoginFrame() {
  if (CVZLoginFrame* frame = GetLoginWindow()) {
    frame->ShowUIComponent(SW_SHOW);
    frame->BringUIComponentToTop(TRUE);
  } else if (m_spQXLoginFrame) {
    m_spQXLoginFrame->BringToFront();
  }
}

// Takes the frame out of the member before destroying it, so a handler that runs during the
// destruction finds no frame and a nested call returns at once. The local pointer keeps the object
// alive until the end.
void CVZLoginViewBiz::DestroyVZLoginFrame() {
  if (!m_spVZLoginFrame) return;
  boost::intrusive_ptr<CVZLoginFrame> frame;
  frame.swap(m_spVZLoginFrame);
  // Must come before the destroy call: this close is part of the login's own course, for instance
  // after a success, and must not end the program.
  frame->SetExitOnClose(false);
  frame->DestroyUIComponent();
}

void CVZLoginViewBiz::DestroyQXLoginFrame() {
  if (!m_spQXLoginFrame) return;
  m_spQXLoginFrame->Close();
  m_spQXLoginFrame.reset();
}

void CVZLoginViewBiz::CloseLoginErrorRemindPage() {
  try {
    VARIANT_BOOL exists = VARIANT_FALSE;
    HasCoreObject(kLoginErrorRemindPageClassId, _bstr_t(L""), &exists);
    // Without this test the create call below would make a page only to destroy it again.
    if (!exists) return;
    IUIAdapterPtr page;
    CreateUIAdapterObject(&page, kLoginErrorRemindPageClassId, _bstr_t(L""));
    if (page) page->DestroyUIComponent();
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CloseLoginErrorRemindPage failed(%x)", e.Error());
  }
}

// Names the account of the last start request, not m_bstrUid. It is called for the result codes 2
// and 3 and for an expired account.
void CVZLoginViewBiz::NotifyAccountRejected() {
  if (ILoginServicePtr service = GetLoginService()) {
    service->NotifyAccountRejected(_bstr_t(static_cast<const wchar_t*>(VZCU_GetCurrentUserSite())).GetBSTR(),
                                   _bstr_t(m_loginRequest.strUserName).GetBSTR());
  }
}

void CVZLoginViewBiz::OnLoginFinished() {
  m_bLogined = true;
  DestroyQXLoginFrame();
  GetTimerReLogin().Cancel();
  DestroyVZLoginFrame();
  // Must be set before the update below copies it; until now m_bstrNick held the login name that
  // OnVZStartLogin_Task put there.
  m_bstrNick = _bstr_t(static_cast<const wchar_t*>(VZCU_GetCurrentUserNick()));
  // The task gets its own copies: the GUI thread goes on changing the members.
  SavedUserUpdate update{m_loginRequest, m_bstrUid, m_bstrNick, VZCU_GetCurrentUserSite()};
  // The copy waits in a queue for an unknown time and must carry no password; the saved account
  // needs just the flags, the state and the names.
  update.request.strPassword = _bstr_t(L"");
  PostSavedUserUpdate(update);
  CloseLoginErrorRemindPage();
}

void CVZLoginViewBiz::PostSavedUserUpdate(const SavedUserUpdate& update) {
  // Listed before the task is posted, so that FinishSavedUserUpdates can still find the write at
  // exit when the pool has not reached it yet.
  SavedUserWrites().Add([update] { UpdateSavedLoginUser(update); });
  PostTaskToPool([] { SavedUserWrites().WriteAll(); }, L"TaskPool.Default", 2);
}

// Called for the exit: performs or awaits the listed writes for at most 10000 ms, that is ten
// seconds. A write that takes longer is only logged, and the exit goes on.
void CVZLoginViewBiz::FinishSavedUserUpdates() {
  if (!SavedUserWrites().WriteAll(kSavedUserExitWait))
    LogWrite(g_log, 1, L"FinishSavedUserUpdates: a saved-account write did not end in time");
}

void CVZLoginViewBiz::UpdateSavedLoginUser(const SavedUserUpdate& update) {
  try {
    ILoginServicePtr service = GetLoginService();
    if (!service) return;
    const CString& site = update.site;
    // The stored record is read first and then changed, so fields not set below keep their values.
    // For an account not saved before, the same lines fill a fresh record.
    SavedLoginUser user = ReadSavedUser(service, site, update.uid);
    user.bAutoLogin = update.request.bAutoLogin ? 1 : 0;
    user.bAutoLoginQX = update.request.bLoginQX ? 1 : 0;
    user.bSavePass = update.request.bRememberPsd ? 1 : 0;
    user.nQXLoginState = update.request.nLoginState;
    user.loginid = Text(update.uid);
    user.nick = Text(update.nick);
    user.nLastLoginTime = VZCU_GetCurrentServerTime(0);
    user.nQXLastLoginTime = user.nLastLoginTime;
    user.site = site;
    IXParamPtr tree;
    // A failed conversion throws into the handler below, so no half-made record reaches
    // SaveSavedUser. The exception must not leave this function, which runs as a pool task.
    ThrowIfFailed(ZqXParamFromClass(&tree, user));
    service->SaveSavedUser(tree);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"UpdateSavedLoginUser failed(%x)", e.Error());
  }
}

// The count tells whether the frame has changed its page since the start. If it was 4 when this
// call was queued and an error page has made it 5, the step page is dropped and the error stays
// visible.
void CVZLoginViewBiz::ShowVZStepPage(unsigned pageChanges) {
  // An answer that came before the queued step page has shown its own page already.
  if (CVZLoginFrame* frame = GetLoginWindow())
    if (frame->GetPageChanges() == pageChanges) frame->ShowStepPage();
}

// ---- start roads --------------------------------------------------------------------------------

void CVZLoginViewBiz::OnVZStartLogin_Task(const _bstr_t&, IUnknownPtr param) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"OnVZStartLogin", {}, kFile,
                       L"CVZLoginViewBiz::OnVZStartLogin_Task", 304);
  // Without a parameter the request of the last start is used again, with an empty password,
  // because each start blanks it below.
  if (IXParamPtr tree = QueryXParam(param)) ZqXParamToClass(tree.GetInterfacePtr(), m_loginRequest);
  ILoginServicePtr service = GetLoginService();
  if (!service) {
    m_loginRequest.strPassword = _bstr_t(L"");
    return;
  }
  // Mode 3 asks for both connections when bLoginQX is set, mode 1 for the workbench alone;
  // StartQXLogin uses 2 for the IM connection alone.
  const LONG mode = m_loginRequest.bLoginQX ? 3 : 1;
  HRESULT hr = service->StartLogin(mode, m_loginRequest.strSiteId.GetBSTR(), m_loginRequest.strUserName.GetBSTR(),
                                   m_loginRequest.strUserNick.GetBSTR(), m_loginRequest.strPassword.GetBSTR(),
                                   m_loginRequest.nPassType, m_loginRequest.nLoginState,
                                   m_loginRequest.strCheckCode.GetBSTR());
  // Both are set even when the start failed, since the error handler opens the login page for
  // m_bstrUid. The nick is only a placeholder until OnLoginFinished reads the real one.
  m_bstrNick = m_loginRequest.strUserName;
  m_bstrUid = m_loginRequest.strUserName;
  if (SUCCEEDED(hr)) {
    // Has to run before the password is blanked below, as it makes its encrypted copy from the
    // request.
    KeepTypedPassword();
  } else {
    ForgetTypedPassword();
  }
  // The password stays only for the call.
  m_loginRequest.strPassword = _bstr_t(L"");
  if (FAILED(hr)) {
    // A refused start brings no answer from the service, so the error is sent over the bus here.
    // It then takes the same way as a service error, and -109 gets the text for an inner error.
    IXParamPtr error = NewXParamPtr();
    error->SetIntByName(L"errcode", -109);
    PostOnDefaultBus(L"im.biz.login.vzloginerror", error);
    return;
  }
  // Makes offline reminders possible again; a logout or an account notice has switched them off.
  m_bOfflineRemind = true;
  // The queued call holds a reference, so the controller cannot be deleted before the GUI thread
  // runs it.
  boost::intrusive_ptr<CVZLoginViewBiz> self(this);
  const unsigned pageChanges = GetLoginWindow() ? GetLoginWindow()->GetPageChanges() : 0;
  RunOnGuiThread([self, pageChanges] { self->ShowVZStepPage(pageChanges); });
}

// Keeps an encrypted copy for a later re-login, and only of a password sent with type 0. The old
// copy goes first, so a start with a saved password (type 1) or a QR token (type 3) leaves none
// behind.
void CVZLoginViewBiz::KeepTypedPassword() {
  ForgetTypedPassword();
  if (m_loginRequest.nPassType != 0 || m_loginRequest.strPassword.length() == 0) return;
  Wiped sent{qx::WideToMultiByte(CP_UTF8, static_cast<const wchar_t*>(m_loginRequest.strPassword))};
  m_strTypedPassword = EncryptStoredString(sent.s);
}

void CVZLoginViewBiz::ForgetTypedPassword() {
  // clear() only sets the length to 0 and leaves the bytes in memory, so they are overwritten
  // first.
  qx::crypt::Cleanse(m_strTypedPassword.data(), m_strTypedPassword.size());
  m_strTypedPassword.clear();
}

LoginRequest CVZLoginViewBiz::MakeReloginRequest(const SavedLoginUser& saved) const {
  const bool savedAccount = !saved.loginid.IsEmpty();
  // An account never saved, or saved without its password, has nothing the service could sign in
  // with: the login under way starts again as it was asked for.
  const bool underWay = m_bstrUid.length() > 0;
  // The saved record is used when no login is under way, when its password was saved, or when it
  // is saved without one and no typed password is kept. For example, bSavePass = 0 with a typed
  // password goes on below and sends that password, while bSavePass = 1 sends type 1 and no
  // password.
  if (!underWay || (savedAccount && (saved.bSavePass || m_strTypedPassword.empty())))
    return RequestFromSaved(saved, m_bstrUid);
  LoginRequest r = m_loginRequest;
  // A check code answers one picture of an earlier attempt, so it is not sent again.
  r.strCheckCode = _bstr_t(L"");
  if (m_strTypedPassword.empty()) {
    r.strPassword = _bstr_t(L"");
    // Reached only for an unsaved account without a typed password, for instance after a QR start.
    // The old type 3 would promise a token that has been blanked, so the type goes back to 1.
    r.nPassType = 1;
    return r;
  }
  Wiped sent{DecryptStoredString(m_strTypedPassword)};
  std::wstring wide = qx::MultiByteToWide(CP_UTF8, sent.s);
  r.strPassword = _bstr_t(wide.c_str());
  // The wide copy is a plain buffer that nothing else wipes. Cleanse counts bytes, hence the
  // factor: 8 characters of 2 bytes are 16.
  qx::crypt::Cleanse(wide.data(), wide.size() * sizeof(wchar_t));
  r.nPassType = 0;
  return r;
}

void CVZLoginViewBiz::OnVZReloginStartLogin(const _bstr_t&, IUnknownPtr) {
  ILoginServicePtr service = GetLoginService();
  // Starts only from state 0, so a timer that fires during a login or after a success does
  // nothing.
  if (!service || QueryState(service, 3) != 0) return;
  const SavedLoginUser user = ReadSavedUser(service, VZCU_GetCurrentUserSite(), m_bstrUid);
  LoginRequest request = MakeReloginRequest(user);
  IXParamPtr tree = MakeLoginRequestXParam(request);
  request.strPassword = _bstr_t(L"");
  // Goes through the normal start handler so that a re-login also sets the account, keeps the
  // typed password and queues the step page.
  OnVZStartLogin_Task(_bstr_t(L""), tree);
}

void CVZLoginViewBiz::OnQrCodeLogin(const _bstr_t&, IUnknownPtr param) {
  PerfTraceScope login(1, PerfTraceScope::kScenarioTiming, L"zorvz_login", {}, kFile, L"CVZLoginViewBiz::OnQrCodeLogin",
                       269, false);
  login.NotifyBegin();
  PerfTraceScope load(1, PerfTraceScope::kScenarioTiming, L"zorvz_vzload", {}, kFile, L"CVZLoginViewBiz::OnQrCodeLogin",
                      270, false);
  load.NotifyBegin();
  TraceUsabilityEvent(L"login", L"login");
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEvent(uac, 7, L"QrCodeLogin2Server", 0);
  QrLoginResult result;
  IXParamPtr tree = QueryXParam(param);
  if (tree) ZqXParamToClass(tree.GetInterfacePtr(), result);
  // A failed scan, or one without token or account, starts nothing.
  if (!tree || !result.success || result.token.length() == 0 || result.nick.length() == 0) {
    LogWrite(g_log, 3, L"CVZLoginViewBiz::OnQrCodeLogin nothing to start");
    return;
  }
  ILoginServicePtr service = GetLoginService();
  if (!service) return;
  const SavedLoginUser user = ReadSavedUser(service, VZCU_GetCurrentUserSite(), result.nick);
  // Takes the user's stored choices such as automatic login. An account not yet saved gets the
  // default choices, and its empty loginid is why the user name is set again on the next line.
  LoginRequest request = RequestFromSaved(user, result.nick);
  request.strUserName = result.nick;
  request.strPassword = result.token;
  // Type 3 marks the password field as a token. KeepTypedPassword skips this type, so the token is
  // never kept for a re-login.
  request.nPassType = 3;
  OnVZStartLogin_Task(_bstr_t(L""), MakeLoginRequestXParam(request));
}

void CVZLoginViewBiz::StartQXLogin(const QXLoginStartParam& param) {
  ILoginServicePtr service = GetLoginService();
  if (!service || QueryState(service, 3) == 1) return;
  // -1 means that the caller has no wish, and the state of the last request or status change stays
  // in force.
  if (param.loginState != -1) m_loginRequest.nLoginState = param.loginState;
  const bool withPassword = param.strPassword.length() > 0;
  _bstr_t empty(L"");
  _bstr_t password = withPassword ? param.strPassword : empty;
  HRESULT hr = service->StartLogin(2, empty.GetBSTR(), empty.GetBSTR(), empty.GetBSTR(), password.GetBSTR(),
                                   withPassword ? 0 : 7, m_loginRequest.nLoginState, empty.GetBSTR());
  if (FAILED(hr)) {
    // Without a code the error reached nobody: a refused start is a local error.
    IXParamPtr error = MakeIntXParam(10);
    PostOnDefaultBus(L"im.biz.login.loginerror", error);
    return;
  }
  if (param.showStep) {
    boost::intrusive_ptr<CVZLoginViewBiz> self(this);
    // The frame is made inside the queued call, not before it, because this function may run
    // outside the GUI thread.
    RunOnGuiThread([self] {
      self->EnsureQXLoginFrame();
      self->m_spQXLoginFrame->ShowStepPage();
    });
  }
}

void CVZLoginViewBiz::OnQXStartLogin(const _bstr_t&, IUnknownPtr param) {
  QXLoginStartParam start;
  if (IXParamPtr tree = QueryXParam(param)) ZqXParamToClass(tree.GetInterfacePtr(), start);
  StartQXLogin(start);
  start.strPassword = _bstr_t(L"");
}

void CVZLoginViewBiz::OnQXReloginStartLogin(const _bstr_t&, IUnknownPtr) {
  ILoginServicePtr service = GetLoginService();
  // Asks for the IM connection's own state, so a re-login can start while the workbench stays
  // logged in.
  if (!service || QueryState(service, 2) != 0) return;
  const SavedLoginUser user = ReadSavedUser(service, VZCU_GetCurrentUserSite(), m_bstrUid);
  QXLoginStartParam start;
  // Only the saved state is filled in. Without a password StartQXLogin takes the type 7 road.
  start.loginState = user.nQXLoginState;
  OnQXStartLogin(_bstr_t(L""), MakeQXLoginStartXParam(start));
}

// ---- successes, logout and exit ------------------------------------------------------------------

void CVZLoginViewBiz::OnVZLoginOK(const _bstr_t&, IUnknownPtr) {
  // The service has accepted the login, so the copy kept for repeating it has no more use.
  ForgetTypedPassword();
  DestroyVZLoginFrame();
  GetTimerReLogin().Cancel();
  CloseLoginErrorRemindPage();
}

void CVZLoginViewBiz::OnQXLoginOK(const _bstr_t&, IUnknownPtr) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CVZLoginViewBiz_OnQXLoginOK", {}, kFile,
                       L"CVZLoginViewBiz::OnQXLoginOK", 1013);
  DestroyQXLoginFrame();
  GetTimerReLogin().Cancel();
  CloseLoginErrorRemindPage();
  // The saved account remembers to log the IM connection in; decided here, on the GUI thread.
  if (m_loginRequest.bLoginQX) return;
  m_loginRequest.bLoginQX = true;
  SavedUserUpdate update{m_loginRequest, m_bstrUid, m_bstrNick, VZCU_GetCurrentUserSite()};
  update.request.strPassword = _bstr_t(L"");
  PostSavedUserUpdate(update);
}

// Clears the password, the re-login and both reminder flags before the service is told. A timer or
// a failed send during the logout then neither logs in again nor shows a reminder.
void CVZLoginViewBiz::OnReqLogout(const _bstr_t&, IUnknownPtr) {
  ForgetTypedPassword();
  m_bLogined = false;
  CloseLoginErrorRemindPage();
  GetTimerReLogin().Cancel();
  m_bOfflineRemind = false;
  if (ILoginServicePtr service = GetLoginService()) service->Logout(1);
}

void CVZLoginViewBiz::OnReqExit(const _bstr_t&, IUnknownPtr) {
  ForgetTypedPassword();
  GetTimerReLogin().Cancel();
  m_bstrNick = _bstr_t(L"");
  m_bstrUid = _bstr_t(L"");
  m_bLogined = false;
  // A degraded login also has a session to end. When neither kind is active the service is left
  // alone.
  if (VZCU_IsVZLogined(nullptr) || VZCU_IsDegradeLogined()) {
    if (ILoginServicePtr service = GetLoginService()) service->Logout(1);
  }
}

// The next start of the IM connection without a state of its own uses this value, so the user
// comes back with the status last chosen.
void CVZLoginViewBiz::OnSelfStatusChanged(const _bstr_t&, IUnknownPtr) { m_loginRequest.nLoginState = IMCM_GetSelfStatus(); }

// ---- errors of the workbench login ---------------------------------------------------------------

void CVZLoginViewBiz::OnVZLoginErrortrigger(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // Stands for an error without a code and gets the text for an inner error below. It then falls
  // to the default case, where a suberrmsg can still replace that text.
  int errcode = -100;
  GetXParamIntValue(tree, L"errcode", &errcode);
  const CString errmsg = GetXParamStringOrEmpty(tree, L"errmsg");
  const CString suberrcode = GetXParamStringOrEmpty(tree, L"suberrcode");
  const CString suberrmsg = GetXParamStringOrEmpty(tree, L"suberrmsg");
  CString message = errmsg;
  bool showPage = true;
  // Read before Cancel further down ends the waiting re-login; the page is told whether the error
  // came from such an attempt.
  const bool pending = GetTimerReLogin().IsReloginPending();
  if (errcode == -100) message = LoadUiTextOrEmpty(L"vz.loginerror.innererror");
  switch (errcode) {
    case -109:
      message = LoadUiTextOrEmpty(L"vz.loginerror.innererror");
      break;
    case -103:
    case -101:
      // During a timed re-login a network error is no news to the user, so the next attempt is
      // requested and no page opens. The early return also skips Cancel, which would end the
      // attempts. Without a pending re-login, the user sees the error.
      if (pending) {
        LogWrite(g_log, 3, L"CVZLoginViewBiz::OnVZLoginErrortrigger relogin, errorcode: %d", errcode);
        CloseLoginErrorRemindPage();
        GetTimerReLogin().Relogin(static_cast<const wchar_t*>(Text(m_bstrUid)), -1);
        showPage = false;
      }
      message = LoadUiTextOrEmpty(errcode == -103 ? L"vz.loginerror.serverreturnerrorrsp" : L"vz.loginerror.neterror");
      break;
    case -102:
      message = LoadUiTextOrEmpty(L"vz.loginerror.proxyerror");
      break;
    case -107:
      message = LoadUiTextOrEmpty(L"vz.loginerror.alreadylogin");
      break;
    case -108: {
      TraceUsabilityEvent4(L"secutiyverify", L"secutiyverify", suberrcode, L"");
      // A colon marks a sub-account, as in "shop:anna"; it gets its own texts, because some
      // certificate steps differ for it.
      const bool subAccount = Text(m_bstrUid).Find(L':') >= 0;
      // An empty or non-numeric sub-code gives 0 and so reaches the default text.
      switch (static_cast<int>(std::wcstol(static_cast<const wchar_t*>(suberrcode), nullptr, 10))) {
        case -1000:
          if (subAccount) {
            const CString format = GetUrlConfigValue(L"EChildUnsupportCertLoginUrl");
            message = LoadUiTextOrEmpty(L"vz.loginerror.echildunsupportseclogin");
            CString address;
            if (MakeCertLoginAddress(format, Text(m_loginRequest.strUserName), address)) {
              message = ReplaceFirstPlaceholder(message, address);
            } else {
              LogWrite(g_log, 3, L"Encrypt uid failed.");
            }
          } else {
            message = LoadUiTextOrEmpty(L"vz.loginerror.unsupportseclogin");
          }
          break;
        case -1001:
          message = LoadUiTextOrEmpty(L"vz.loginerror.nocertcontrol");
          break;
        case -1002:
        case -1003:
          message = LoadUiTextOrEmpty(L"vz.loginerror.certdataerror");
          break;
        case -1004:
          message = LoadUiTextOrEmpty(subAccount ? L"vz.loginerror.echild.notactivesecurity"
                                                 : L"vz.loginerror.notactivesecurity");
          break;
        default:
          message = LoadUiTextOrEmpty(L"vz.loginerror.conditionerror");
          break;
      }
      break;
    }
    case -112:
      TraceUsabilityEvent4(L"secutiyverify", L"secutiyverify", L"", L"");
      message = LoadUiTextOrEmpty(L"vz.loginerror.certverifyerror");
      break;
    default:
      // The sub-message is the more exact one and wins: errmsg "A" with suberrmsg "B" shows "B".
      // If both are empty, the general text below is used, so the page never gets an empty line by
      // this road.
      if (!suberrmsg.IsEmpty()) message = suberrmsg;
      break;
  }
  if (message.IsEmpty()) message = LoadUiTextOrEmpty(L"vz.loginerror.serverreturnerrorrsp");
  if (!showPage) return;
  // Codes 2 and 3 mean that the account itself was refused. The service is told, and the frame
  // gets the same flag.
  const bool rejected = errcode == 2 || errcode == 3;
  if (rejected) NotifyAccountRejected();
  GetTimerReLogin().Cancel();
  CreateVZLoginPage(m_bstrUid, CString());
  if (CVZLoginFrame* frame = GetLoginWindow())
    frame->ReturnToLoginPageOnError(m_bstrUid, errcode, Bstr(suberrcode), Bstr(message), pending ? 1 : 0, rejected);
}

void CVZLoginViewBiz::OnVZLoginAuthErrorerrormsg(const _bstr_t&, IUnknownPtr param) {
  // The service refused what the start sent: nothing of it is worth a new start.
  ForgetTypedPassword();
  DestroyQXLoginFrame();
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  // Two codes arrive: the number decides what happens here, while the text in errcode is only
  // handed to the page.
  int code = 0;
  GetXParamIntValue(tree, L"code", &code);
  const CString errcodeText = GetXParamStringOrEmpty(tree, L"errcode");
  CString message = GetXParamStringOrEmpty(tree, L"suberrmsg");
  if (message.IsEmpty()) message = GetXParamStringOrEmpty(tree, L"errmsg");
  if (message.IsEmpty()) message = LoadUiTextOrEmpty(L"vz.loginerror.serverreturnerrorrsp");
  const bool rejected = code == 2 || code == 3;
  if (rejected) NotifyAccountRejected();
  // As in the error handler, this must be read before Cancel, or it would no longer show that a
  // re-login was waiting.
  const bool pending = GetTimerReLogin().IsReloginPending();
  GetTimerReLogin().Cancel();
  CreateVZLoginPage(m_bstrUid, CString());
  if (CVZLoginFrame* frame = GetLoginWindow()) {
    // Code 17 asks for a check code instead of showing an error. No address is known yet, so it is
    // passed empty, with true where OnVZNeedCheckCode passes false; the message goes only to the
    // log.
    if (code == 17) {
      frame->ShowNeedCheckCode(m_bstrUid, _bstr_t(L""), true);
    } else {
      frame->ReturnToLoginPage(m_bstrUid, code, Bstr(errcodeText), Bstr(message), pending ? 1 : 0, rejected);
    }
  }
  LogWrite(g_log, 3, L"CVZLoginViewBiz::OnVZLoginAuthErrorerrormsg: %s", static_cast<const wchar_t*>(message));
}

void CVZLoginViewBiz::OnVZNeedCheckCode(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  LoginResult result;
  ZqXParamToClass(tree.GetInterfacePtr(), result);
  // The service sends the address up to the parameter name and the session id apart: "check?sid"
  // and "42" become "check?sid=42".
  const CString address = Text(result.strCheckCodeUrl) + L"=" + Text(result.strCheckCodeSessionId);
  GetTimerReLogin().Cancel();
  CreateVZLoginPage(m_bstrUid, CString());
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ShowNeedCheckCode(m_bstrUid, Bstr(address), false);
}

void CVZLoginViewBiz::OnVZNeedSecurityLogin(const _bstr_t&, IUnknownPtr param) {
  const bool pending = GetTimerReLogin().IsReloginPending();
  GetTimerReLogin().Cancel();
  CreateVZLoginPage(m_bstrUid, CString());
  // The parameter is passed on unread; the verification page takes what it needs from it.
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ShowSecurityVerify(m_bstrUid, param, pending);
}

void CVZLoginViewBiz::ShowAccountNotice(IUnknownPtr param, const wchar_t* defaultKey, bool rejected, bool flag,
                                        bool reopen) {
  CString message = GetXParamStringOrEmpty(QueryXParam(param), L"errmsg");
  if (message.IsEmpty()) message = LoadUiTextOrEmpty(defaultKey);
  if (rejected) NotifyAccountRejected();
  // False only from OnVZKicked, which has already closed the remind page, cancelled the re-login
  // and opened the login page.
  if (reopen) {
    CloseLoginErrorRemindPage();
    GetTimerReLogin().Cancel();
    CreateVZLoginPage(m_bstrUid, CString());
  }
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ShowKickedNotice(m_bstrUid, Bstr(message), flag);
  // The notice has told the user why the session ended, so later send errors raise no reminder
  // until a new start sets the flag again.
  m_bOfflineRemind = false;
}

void CVZLoginViewBiz::OnVZKicked(const _bstr_t&, IUnknownPtr param) {
  DestroyQXLoginFrame();
  m_bLogined = false;
  GetTimerReLogin().Cancel();
  CloseLoginErrorRemindPage();
  // Done before the parameter is tested, so a kicked user gets the login page even when the
  // message brings no details.
  CreateVZLoginPage(m_bstrUid, CString());
  if (!QueryXParam(param)) return;
  ShowAccountNotice(param, L"vz.loginerror.kicked", false, false, false);
}

void CVZLoginViewBiz::OnVZExpired(const _bstr_t&, IUnknownPtr param) {
  if (!QueryXParam(param)) return;
  // An expired account is reported to the service as refused; the notice of OnTopIncredible uses
  // the same road but leaves the account alone.
  ShowAccountNotice(param, L"vz.server.expirederror", true, true, true);
}

void CVZLoginViewBiz::OnTopIncredible(const _bstr_t&, IUnknownPtr param) {
  if (!QueryXParam(param)) return;
  ShowAccountNotice(param, L"vz.server.topincredibleerror", false, false, true);
}

void CVZLoginViewBiz::OnVZSessionNetErrortrigger(const _bstr_t&, IUnknownPtr) {
  DestroyQXLoginFrame();
  LogWrite(g_log, 3, L"CVZLoginViewBiz::OnVZSessionNetErrortrigger relogin");
  CloseLoginErrorRemindPage();
  // A lost session opens no login page: the re-login is set up first and then checked for the same
  // account. The error handlers call Relogin alone.
  GetTimerReLogin().Relogin(static_cast<const wchar_t*>(Text(m_bstrUid)), -1);
  GetTimerReLogin().Check(static_cast<const wchar_t*>(Text(m_bstrUid)));
}

void CVZLoginViewBiz::OnQXSessionNetErrortrigger(const _bstr_t&, IUnknownPtr) {
  // Without a workbench login the IM connection is not restored by itself; the workbench's own
  // handler deals with that loss.
  if (!VZCU_IsVZLogined(nullptr)) return;
  // A new loss starts with the remind page counted as open. OnLoginRemindPageRemind does nothing
  // until the flag is true again.
  g_bRemindPageClosed = false;
  LogWrite(g_log, 3, L"CVZLoginViewBiz::OnQXSessionNetErrortrigger relogin");
  CloseLoginErrorRemindPage();
  GetTimerReLogin().Relogin(static_cast<const wchar_t*>(Text(m_bstrUid)), -1);
  GetTimerReLogin().Check(static_cast<const wchar_t*>(Text(m_bstrUid)));
}

void CVZLoginViewBiz::OnNetConnect(const _bstr_t&, IUnknownPtr) {
  ILoginServicePtr service = GetLoginService();
  const LONG vzstate = QueryState(service, 1);
  const LONG qxstate = QueryState(service, 2);
  // Acts when the workbench is offline, or when it is online and the wanted IM connection is not.
  // States 2 and 0 with the IM box ticked lead to a check; 2 and 2 do not. Without a service both
  // states read 0, so the check is made as well.
  if (vzstate == 0 || (vzstate == 2 && VZCU_IsCheckedLoginQX() && qxstate == 0)) {
    CloseLoginErrorRemindPage();
    GetTimerReLogin().Check(static_cast<const wchar_t*>(Text(m_bstrUid)));
  }
  // Written on each call, whether or not the condition held, so the words "logic error" in the log
  // do not by themselves mean a failure.
  LogWrite(g_log, 3, L"LocalNetConnect logic error, vzstate:%d, qxstate:%d", vzstate, qxstate);
}

// ---- the IM connection's errors -----------------------------------------------------------------

void CVZLoginViewBiz::OnQXLoginErrortrigger(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  int code = 0;
  GetIntFromParam(param, code);
  // These two codes lead to a quiet re-login whether or not one was pending, unlike the workbench
  // handler, which repeats only a pending one.
  if (code == 4 || code == 7) {
    LogWrite(g_log, 3, L"CVZLoginViewBiz::OnQXLoginErrortrigger relogin, errorcode: %d", code);
    CloseLoginErrorRemindPage();
    GetTimerReLogin().Relogin(static_cast<const wchar_t*>(Text(m_bstrUid)), -1);
    return;
  }
  LogWrite(g_log, 3, L"Show login page, errorcode: %d", code);
  GetTimerReLogin().Cancel();
  // The IM frame may not exist, for instance when the login was started without a step page, so it
  // is made before use.
  EnsureQXLoginFrame();
  m_spQXLoginFrame->StopLogin();
  m_spQXLoginFrame->ShowLoginResult(param, 0);
}

void CVZLoginViewBiz::OnQXAuthFail(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  GetTimerReLogin().Cancel();
  EnsureQXLoginFrame();
  m_spQXLoginFrame->StopLogin();
  // The 1 tells the frame that the service refused the login; OnQXLoginErrortrigger passes 0 for
  // its errors.
  m_spQXLoginFrame->ShowLoginResult(param, 1);
}

void CVZLoginViewBiz::OnQXNeedAuthCode(const _bstr_t&, IUnknownPtr param) {
  EnsureQXLoginFrame();
  m_spQXLoginFrame->ShowAuthCode(param);
}

void CVZLoginViewBiz::OnQXNeedSecurityLogin(const _bstr_t&, IUnknownPtr param) {
  EnsureQXLoginFrame();
  m_spQXLoginFrame->ShowSecondVerification(param);
}

void CVZLoginViewBiz::OnQXUserCancel(const _bstr_t&, IUnknownPtr) {
  // A cancel can arrive when no frame is held; making one keeps the call below from using an empty
  // pointer.
  EnsureQXLoginFrame();
  m_spQXLoginFrame->OnUserCancel();
}

// ---- offline reminders and remind pages -------------------------------------------------------------

void CVZLoginViewBiz::OnSendPackageErrorNotLogined(const _bstr_t&, IUnknownPtr) {
  // Sends that fail before a login has finished or after a logout are expected and raise no
  // reminder.
  if (!m_bLogined) return;
  // The IM connection counts only if the user asked for it: with the workbench online and the box
  // not ticked, a missing IM connection is ignored.
  if (!VZCU_IsVZLogined(nullptr) || (VZCU_IsCheckedLoginQX() && !VZCU_IsQXLogined())) ShowOfflineRemind();
}

void CVZLoginViewBiz::OnDizSendPackageError(const _bstr_t&, IUnknownPtr) {
  // A degraded login counts as being online here, so such a session gets no reminder from this
  // error.
  if (m_bLogined && !VZCU_IsVZLogined(nullptr) && !VZCU_IsDegradeLogined()) ShowOfflineRemind();
}

void CVZLoginViewBiz::ShowOfflineRemind() {
  if (!m_bOfflineRemind) return;
  try {
    bool existed = false;
    // Chooses the page by what happens next: with a re-login waiting, the page for that is shown;
    // otherwise the error page tells the user to act.
    if (GetTimerReLogin().IsReloginPending()) {
      IUIAdapterPtr page = FindAdapter(kReLoginRemindPageClassId, &existed);
      if (!page) return;
      // A page that was already there is told to remind again, while a new one is registered
      // first. The same choice is made for the error page below.
      if (existed) {
        page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
      } else {
        page->RegisterAdapter(nullptr);
      }
      return;
    }
    // The error page is told whether a login window is already open, as either frame gives the
    // user a place to log in.
    const bool frameOpen = GetLoginWindow() != nullptr || m_spQXLoginFrame != nullptr;
    IXParamPtr tree = MakeBoolXParam(frameOpen);
    IUIAdapterPtr page = FindAdapter(kLoginErrorRemindPageClassId, &existed);
    if (!page) return;
    if (existed) {
      page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), tree, nullptr);
    } else {
      page->RegisterAdapter(tree);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"ShowOfflineRemind failed(%x)", e.Error());
  }
}

void CVZLoginViewBiz::OnLoginRemindPageRemind(const _bstr_t&, IUnknownPtr) {
  // Only a page the user has closed is brought back, and only while a re-login is still waiting;
  // otherwise there is nothing to announce.
  if (!GetTimerReLogin().IsReloginPending() || !g_bRemindPageClosed) return;
  try {
    bool existed = false;
    IUIAdapterPtr page = FindAdapter(kReLoginRemindPageClassId, &existed);
    if (!page) return;
    if (existed) {
      page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
      // The existing page was closed before, so the reminder alone is not enough and it must be
      // shown again. ShowOfflineRemind leaves this step out.
      page->ShowUIComponent(SW_SHOW);
    } else {
      page->RegisterAdapter(nullptr);
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"OnLoginRemindPageRemind failed(%x)", e.Error());
  }
}

void CVZLoginViewBiz::OnQrSecurityCheck(const _bstr_t&, IUnknownPtr param) {
  // Belongs to a login in progress, so no frame is made for it; without an open one the message is
  // dropped.
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ShowQrSecurityPage(param);
}

void CVZLoginViewBiz::OnNeedInitRole(const _bstr_t&, IUnknownPtr param) {
  InitRoleInfo info;
  // Without a parameter the window is still shown, with the default values of info.
  if (IXParamPtr tree = QueryXParam(param)) ZqXParamToClass(tree.GetInterfacePtr(), info);
  if (CVZLoginFrame* frame = GetLoginWindow()) frame->ShowInitRoleWnd(info);
}

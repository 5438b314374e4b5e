// The login controller of the workbench edition: a window-less object that lives for the whole run
// between the login windows and the login service. The login windows never call the service to log
// in; they post a start request ("im.ui.vzlogin.startlogin", "im.ui.login.startlogin"), and the
// controller calls the service's start at once (only the step page waits for the message loop).
// The service answers by bus messages ("im.biz.login.*"), which the controller turns into the
// login window again with a text, a verification step, or a timed re-login (CTimerReLogin).
//
// The login window is CVZLoginFrame; its account page posts the start request with the password in
// the service's cipher.
#pragma once
#include <boost/intrusive_ptr.hpp>
#include <string>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "login/LoginPassword.h"
#include "login/LoginRecords.h"
#include "login/QXLoginFrame.h"
#include "login/VZLoginFrame.h"
#include "platform/base/cstring.h"


// Byte-wise percent escaping: the text's bytes in the code page; bytes below 0x80 other than the
// reserved ones stay, every other byte (controls and 0x7F included) becomes "%xx" (lower case).
CString UrlEscapeBytes(const CString& text, UINT codePage);
// The certificate-login address of a sub-account: the configured format with the user name's
// cipher text in its "%s"; false when the encryption fails.
bool MakeCertLoginAddress(const CString& format, const CString& userName, CString& address);

class CVZLoginViewBiz : public CBusMsgHandler<CVZLoginViewBiz, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CVZLoginViewBiz();
  ~CVZLoginViewBiz() override;

  // The login window (made when missing, else the open one) for the reason ("login" at start-up,
  // "logout" after a logout), then its preset user selected again.
  void ShowLoginPage(const CString& reason);
  // Brings the open login window forward; nothing without one.
  void ShowLoginFrame();
  // Called once per login when the frame manager builds the working state.
  void OnLoginFinished();
  void DestroyVZLoginFrame();
  void DestroyQXLoginFrame();

  // Bus handlers.
  void OnVZLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnVZLoginErrortrigger(const _bstr_t& msg, IUnknownPtr param);
  void OnVZLoginAuthErrorerrormsg(const _bstr_t& msg, IUnknownPtr param);
  void OnVZNeedCheckCode(const _bstr_t& msg, IUnknownPtr param);
  void OnVZNeedSecurityLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnVZKicked(const _bstr_t& msg, IUnknownPtr param);
  void OnVZExpired(const _bstr_t& msg, IUnknownPtr param);
  void OnTopIncredible(const _bstr_t& msg, IUnknownPtr param);
  void OnVZSessionNetErrortrigger(const _bstr_t& msg, IUnknownPtr param);
  void OnNeedInitRole(const _bstr_t& msg, IUnknownPtr param);
  void OnReqLogout(const _bstr_t& msg, IUnknownPtr param);
  void OnReqExit(const _bstr_t& msg, IUnknownPtr param);
  void OnVZStartLogin_Task(const _bstr_t& msg, IUnknownPtr param);
  void OnVZReloginStartLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnQXReloginStartLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnQXStartLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnSendPackageErrorNotLogined(const _bstr_t& msg, IUnknownPtr param);
  void OnDizSendPackageError(const _bstr_t& msg, IUnknownPtr param);
  void OnNetConnect(const _bstr_t& msg, IUnknownPtr param);
  void OnQXLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnQXLoginErrortrigger(const _bstr_t& msg, IUnknownPtr param);
  void OnQXAuthFail(const _bstr_t& msg, IUnknownPtr param);
  void OnQXSessionNetErrortrigger(const _bstr_t& msg, IUnknownPtr param);
  void OnQXNeedAuthCode(const _bstr_t& msg, IUnknownPtr param);
  void OnQXNeedSecurityLogin(const _bstr_t& msg, IUnknownPtr param);
  void OnQXUserCancel(const _bstr_t& msg, IUnknownPtr param);
  void OnSelfStatusChanged(const _bstr_t& msg, IUnknownPtr param);
  void OnQrSecurityCheck(const _bstr_t& msg, IUnknownPtr param);
  void OnLoginRemindPageRemind(const _bstr_t& msg, IUnknownPtr param);
  void OnQrCodeLogin(const _bstr_t& msg, IUnknownPtr param);

  bool IsLogined() const { return m_bLogined; }
  bool IsOfflineRemind() const { return m_bOfflineRemind; }
  // The open login window, or null.
  CVZLoginFrame* GetLoginWindow() const;
  bool HasQXLoginFrame() const { return m_spQXLoginFrame != nullptr; }
  const LoginRequest& GetLoginRequest() const { return m_loginRequest; }
  const _bstr_t& GetUid() const { return m_bstrUid; }
  const _bstr_t& GetNick() const { return m_bstrNick; }

  // The exit road, before the loop ends: writes the saved-account updates that a pool thread has
  // not written yet and waits (bounded) for one it is writing, so an exit right after a login keeps
  // the account for the next start's automatic login.
  static void FinishSavedUserUpdates();

 private:
  // What a pool task needs of the controller, copied on the GUI thread.
  struct SavedUserUpdate {
    LoginRequest request;
    _bstr_t uid;
    _bstr_t nick;
    // Read when the login finished: a logout before the task runs leaves no current site, and a
    // record saved under none would lose the account's remembered password.
    CString site;
  };
  static void UpdateSavedLoginUser(const SavedUserUpdate& update);
  static void PostSavedUserUpdate(const SavedUserUpdate& update);

  void CreateVZLoginPage(const _bstr_t& uid, const CString& reason);
  void EnsureQXLoginFrame();
  // The step page, unless the frame has shown another page since pageChanges was read.
  void ShowVZStepPage(unsigned pageChanges);
  void CloseLoginErrorRemindPage();
  void NotifyAccountRejected();
  void ShowOfflineRemind();
  void StartQXLogin(const QXLoginStartParam& param);
  bool NeedDbRepairBeforeLogin();
  // Expiry and top-incredible notices (reopen) first bring the login window back themselves.
  void ShowAccountNotice(IUnknownPtr param, const wchar_t* defaultKey, bool rejected, bool flag, bool reopen);

  // A new start of the login under way: its typed password (as its start sent it) when the
  // account has no remembered one, else the saved account.
  LoginRequest MakeReloginRequest(const SavedLoginUser& saved) const;
  void KeepTypedPassword();
  void ForgetTypedPassword();

  boost::intrusive_ptr<CVZLoginFrame> m_spVZLoginFrame;
  boost::intrusive_ptr<CQXLoginFrame> m_spQXLoginFrame;
  _bstr_t m_bstrNick;
  _bstr_t m_bstrUid;
  bool m_bLogined = false;
  LoginRequest m_loginRequest;
  bool m_bOfflineRemind = true;
  // The password of the workbench login under way, in the local string cipher's stored form only;
  // empty once that login is in, refused, or ended by a logout or an exit.
  std::string m_strTypedPassword;
};

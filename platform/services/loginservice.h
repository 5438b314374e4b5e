// The login service. Its operations sit in the slots of the interface table the callers know
// (IUnknown takes slots 0 to 2); the slots no caller of this client uses are placeholders that
// answer E_NOTIMPL. Results of a start arrive as bus messages ("im.biz.login.*").
//
// The stand-in:
//  - StartLogin checks the account against the accounts file (accounts.json in the "sim" folder
//    next to the executable unless SetLoginAccountsFile names another; install/sim/README.md) and
//    answers on the GUI thread by posted bus messages: "im.biz.login.vzloginok", then
//    "im.biz.login.loginok" for mode 3 (mode 2 alone gives "loginok" once the workbench account is
//    in). The password by pass type: 0 the account page's cipher text (DES with the key built from
//    the [Security] settings of DedUdiderivo.ini and the account, Base64), decrypted here and
//    checked against the file's salted hash; 1 the saved credentials: the session ticket of the
//    account's last good login while it holds (issued at the login, kept in memory only, void at
//    a logout, a rejection of the account or the server's end of the session; a lost session keeps
//    it, so the timed re-login signs in with or without a remembered password), else the credential
//    remembered for the account (a save with bSavePass 1, or the last good login of this run); 3 a QR token (any non-empty one for a
//    known account); 7 none (IM start). A wrong password, an unknown account and a password that
//    does not decrypt answer alike: "im.biz.login.vzautherror" {"code" 1, "errmsg"}; an account
//    marked "locked" {"code" 3}. A start while offline answers "im.biz.login.vzloginerror"
//    {"errcode" -101}; one while signed in {"errcode" -107}; an unreadable accounts file
//    {"errcode" -100, "suberrmsg"}. The start itself is refused (E_INVALIDARG) for an unknown mode
//    or an empty user name, and an IM start without the workbench account (ERROR_NOT_LOGGED_ON);
//    an IM start while offline answers "im.biz.login.loginerror" with the code 7.
//    An account with "domains" (accounts.json) must first choose its role: the first good start of
//    the run answers "im.biz.vzlogin.needinitrole" with an InitRoleInfo tree (bNewUser 1, the
//    account's "post_id", one "domainlist" element per domain) and waits; the role-setting service
//    (rolesetting.h) names the domain, and the login goes on as above, for a domain that offers
//    posts ("post_list") while "post_id" is 0 only once "UI.VZLoginFrame.ClosePostInit" has come.
//    CancelLogin drops the waiting login.
//    A sign-in selects the user's configuration (SetConfigUser with the site user id) before the
//    answer is posted.
//  - Saved accounts live in "savedusers.xml" of the global data folder: one "time2uinfos" element
//    per account, newest first, written atomically; "strPass" and "strQXToken" only in the stored
//    form "DES_1_..." (never a clear password). SaveSavedUser is safe from any thread.
//  - Logout ends the session, SetConfigUser(""), posts "im.biz.login.vzlogoutok".
//  - QueryLoginState: 0 signed out, 2 signed in (kind 1 the workbench account, 2 the IM
//    connection, 3 the workbench account).
// Login events (bizevents.h) go with the answers: 5 after "vzloginok", 9 and 10 before "loginok"
// (9 ahead of 5 when both sides come in: a nested loop of 5 may deliver what follows), 14 and 20
// on "im.biz.login.qxuilogined", 15 before a logout, kick, expiry or top-incredible
// notice ends the session.
// Each operation is recorded (op, texts, numbers); no password, token or code is recorded.
//
// The network side, as bus messages the driver posts (once the service object exists):
// "sim.net.kick" / "sim.net.expire" / "sim.net.topincredible" end the session as the server would
// ("im.biz.login.vzkicked" / "vzExpired" / "topIncredible" {"errmsg"}); "sim.net.offline" and
// "sim.net.online" switch the network probes (an online after an offline also posts
// "im.biz.login.netconnect"); "sim.net.sessionerror" ends the workbench session
// ("im.biz.login.vzsessionerror"); "sim.net.imsessionerror" ends the IM connection
// ("im.biz.login.sessionerror"); "sim.net.connect" posts "im.biz.login.netconnect";
// "sim.net.sendfail" posts "vz.net.sendpackageerror4notlogined"; "sim.login.next X" makes the next
// start answer "im.biz.login.vzloginerror" {"errcode" X}, or refuse it (E_FAIL) for "refuse";
// "sim.login.next hold" takes the next workbench start without answering it until
// "sim.login.release" (the login stays under way); "sim.login.slowsave MS" makes every later
// saved-account write take MS ms (on the clock) before the file is written, 0 ends it;
// "sim.im.next X" makes the next IM start answer "im.biz.login.loginerror" X, "sim.im.next authfail
// E REMARK" "im.biz.login.authfail" {"errcode" E, "remark"}.
// An IM start with a password (pass type 0, the classic page's) checks it, keyed with the nick,
// against the account's (a wrong one: "authfail" {errcode 1}), then answers after the steps.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IXParam;

struct ILoginService : IUnknown {
  // slot 3: the saved accounts, one "time2uinfos" node per account under the root, newest first.
  virtual HRESULT GetSavedUsers(IXParam** users) = 0;
  // slot 4
  virtual HRESULT DeleteSavedUser(BSTR site, BSTR loginId) = 0;
  // slot 5: the signed-in login id; empty while nobody is signed in.
  virtual HRESULT GetCurrentLoginId(BSTR* loginId) = 0;
  // slot 6: the signed-in account's saved record; E_FAIL while nobody is signed in.
  virtual HRESULT GetCurrentSavedUser(IXParam** savedUser) = 0;
  // slot 7: mode 1 the workbench account, 2 the IM connection, 3 both; only the sign counts.
  virtual HRESULT StartLogin(LONG mode, BSTR siteId, BSTR userName, BSTR userNick, BSTR password, LONG passType,
                             LONG loginState, BSTR checkCode) = 0;
  // slot 8
  virtual HRESULT Logout(LONG reason) = 0;
  // slot 9: a per-user setting by name ("curbrowser"); an empty text when it is not set.
  virtual HRESULT GetUserSetting(BSTR name, BSTR* value) = 0;
  // slot 10
  virtual HRESULT NotifyLogoutRequest() = 0;
  virtual HRESULT Reserved11() = 0;
  // slot 12: stores one SavedLoginUser tree as the saved account of its site and login id.
  virtual HRESULT SaveSavedUser(IXParam* savedUser) = 0;
  virtual HRESULT Reserved13() = 0;
  // slot 14
  virtual HRESULT CancelLogin() = 0;
  virtual HRESULT Reserved15() = 0;
  // slot 16: one SavedLoginUser tree (null when the account is not saved).
  virtual HRESULT GetSavedUser(BSTR site, BSTR loginId, IXParam** savedUser) = 0;
  virtual HRESULT Reserved17() = 0;
  virtual HRESULT Reserved18() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  // slot 23: kind 1, 2 or 3 as the start modes; state 0 not signed in, 1 under way, 2 signed in.
  virtual HRESULT QueryLoginState(LONG kind, LONG* state) = 0;
  // slot 24: the account's remembered credential is forgotten.
  virtual HRESULT NotifyAccountRejected(BSTR site, BSTR userName) = 0;
  virtual HRESULT Reserved25() = 0;
  virtual HRESULT Reserved26() = 0;
  virtual HRESULT Reserved27() = 0;
  // slot 28: the login account name as typed (a sub-account holds ":").
  virtual HRESULT GetLoginAccount(BSTR* account) = 0;
};
QX_DEFINE_IID(ILoginService, "5A21DBB3-2F01-4C55-926A-AF518E01109F");

struct LoginService;
QX_DEFINE_IID(LoginService, "515C86D7-D014-47EE-BAB5-2907C7D819A9");
#define CLSID_LoginService __uuidof(LoginService)

namespace qx::services {
// op: the operation's name; args: its texts; numbers: its numbers.
std::vector<ServiceCall> GetLoginServiceCalls();
void ClearLoginServiceCalls();

// Who is signed in. siteUserId is the site followed by the account ("dodaveroalice").
struct LoginSession {
  bool vzLogined = false;  // the workbench account
  bool qxLogined = false;  // the IM connection
  bool degraded = false;   // signed in with reduced service (never set by the stand-in itself)
  bool checkedLoginQX = false;  // the user asked for the IM connection too
  int selfStatus = 1;           // the status the last start asked for
  std::wstring site;
  std::wstring account;
  std::wstring nick;
  std::optional<int> qxMode;  // the account's mode; none: the saved record leaves it out
  bool quexNumLogined = false;  // the account's "quexNumLogined"
  bool bindQuexNum = false;     // the account's "bindQuexNum"
  std::wstring SiteUserId() const { return vzLogined || qxLogined || degraded ? site + account : std::wstring(); }
};
LoginSession GetLoginSession();
// The IM side's own status becomes status and "ims.biz.cu.statuschanged" is posted; false (nothing
// changed) while the IM side is not signed in.
bool ChangeSelfStatus(int status);

// The accounts file StartLogin checks (a native or layer path); empty: the default next to the
// executable.
void SetLoginAccountsFile(const std::wstring& path);
// The accounts file in use, as a native path.
std::string LoginAccountsFilePath();
// The accounts file's form of one password: lower-case hex of SHA-256 over the UTF-8 bytes of salt
// followed by password.
std::string LoginPasswordHash(const std::wstring& salt, const std::wstring& password);
// The saved-account file (layer path).
std::wstring SavedUsersFilePath();
// The stored form of saved secrets ("DES_1_..."), which the embedder shares with the client's
// other modules; until it is installed no secret is saved.
void SetStoredSecretCodec(std::function<std::string(const std::string&)> encrypt,
                          std::function<std::string(const std::string&)> decrypt);

// The IM side of a classic start with a password ("im.biz.login.loginstep" 0, 1, 2 on the clock,
// then "loginok") is dropped: "im.biz.login.usercancelevent" is posted. False (nothing posted)
// without one under way.
bool CancelImLoginUnderWay();

// The role-setting service's choice for the login that waits for its role: E_UNEXPECTED when none
// waits, E_INVALIDARG for a domain id that is not one of its domains.
HRESULT SelectPendingRoleDomain(const std::wstring& domainId);

}  // namespace qx::services

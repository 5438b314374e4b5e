// The login service. Its operations in the order the layer knows them, the ones no caller of this
// client uses kept as placeholders so the later ones keep their places; results arrive as bus
// messages ("im.biz.login.*"), see the callers.
//
// The stand-in answers:
//  - StartLogin: checks the account and password against the accounts file (accounts.json in the
//    "sim" folder next to the executable unless SetLoginAccountsFile names another; see
//    install/sim/README.md) and answers on the GUI thread by posted bus messages: "im.biz.login.
//    vzloginok", then "im.biz.login.loginok" for mode 3 (mode 2 alone gives "loginok" once the
//    workbench account is in); a wrong account or password "im.biz.login.vzautherror" {"code" 1,
//    "errmsg"}; a second workbench start while signed in "im.biz.login.vzloginerror" {"errcode"
//    -107}; an unreadable accounts file "im.biz.login.vzloginerror" {"errcode" -100, "suberrmsg"}.
//    The start itself is refused (E_INVALIDARG) for an unknown mode or an empty user name, and an IM
//    start without the workbench account (ERROR_NOT_LOGGED_ON). A sign-in selects the user's
//    configuration (SetConfigUser with the site user id) before the answer is posted.
//  - Logout: ends the session, SetConfigUser(""), posts "im.biz.login.vzlogoutok".
//  - NotifyLogoutRequest: recorded, S_OK.
//  - GetCurrentSavedUser: the signed-in account's saved record as child elements of the root
//    ("loginid", "site", "nick", and "bQXMode" when the accounts file gives the account a "qxMode");
//    E_FAIL while nobody is signed in.
//  - GetUserSetting: the text option of that name from the current user's option store
//    (IConfigDB::GetUserStore), empty with S_FALSE when it was never written.
// Login events (bizevents.h) go with the answers: 5 after "vzloginok", 9 and 10 before "loginok",
// 14 and 20 on "im.biz.login.qxuilogined", 15 before a logout, kick or expiry ends the session.
// Each operation is recorded; the placeholders answer E_NOTIMPL and record nothing. The password
// is never recorded.
//
// The network side: SimulateKick / SimulateExpiry end the session as the server would and post
// "im.biz.login.vzkicked" / "im.biz.login.vzExpired" {"errmsg"}. Once the service object exists
// the bus messages "sim.net.kick" and "sim.net.expire" do the same (the driver's "post").
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IXParam;

struct ILoginService : IUnknown {
  // mode 1 the workbench account, 2 the IM connection, 3 both; only the sign of the result counts.
  virtual HRESULT StartLogin(LONG mode, BSTR siteId, BSTR userName, BSTR userNick, BSTR password, LONG passType,
                             LONG loginState, BSTR checkCode) = 0;
  virtual HRESULT Logout(LONG reason) = 0;
  virtual HRESULT Reserved1() = 0;
  virtual HRESULT Reserved2() = 0;
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT GetCurrentSavedUser(IXParam** savedUser) = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  // A per-user setting by name ("curbrowser"); an empty text when it is not set.
  virtual HRESULT GetUserSetting(BSTR name, BSTR* value) = 0;
  virtual HRESULT NotifyLogoutRequest() = 0;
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
  std::wstring site;
  std::wstring account;
  std::wstring nick;
  std::optional<int> qxMode;  // the account's mode; none: the saved record leaves it out
  std::wstring SiteUserId() const { return vzLogined || qxLogined || degraded ? site + account : std::wstring(); }
};
LoginSession GetLoginSession();

// The accounts file StartLogin checks (a native or layer path); empty: the default next to the
// executable.
void SetLoginAccountsFile(const std::wstring& path);
// The accounts file's form of one password: lower-case hex of SHA-256 over the UTF-8 bytes of salt
// followed by password.
std::string LoginPasswordHash(const std::wstring& salt, const std::wstring& password);

// False (nothing posted) when nobody is signed in.
bool SimulateKick();
bool SimulateExpiry();

// Tests: the session as given (the configuration user follows it), no records, the default
// accounts file.
void SetLoginSessionForTesting(const LoginSession& session);
void ResetLoginServiceForTesting();
}  // namespace qx::services

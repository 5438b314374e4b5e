// The login service. Its operations in the order the layer knows them; results arrive as bus
// messages ("im.biz.login.*"), see the callers.
//
// The stand-in so far answers the per-user setting reader: GetUserSetting reads the text option of
// that name from the current user's option store (IConfigDB::GetUserStore), empty with S_FALSE
// when it was never written. The other operations are recorded and answer E_NOTIMPL.
#pragma once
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
  virtual HRESULT SaveSavedUser(IXParam* savedUser) = 0;
  virtual HRESULT CancelLogin() = 0;
  virtual HRESULT GetSavedUser(BSTR siteId, BSTR loginId, IXParam** savedUser) = 0;
  // kind as the start-login mode; state 0 not logged in, 2 logged in.
  virtual HRESULT QueryLoginState(LONG kind, LONG* state) = 0;
  virtual HRESULT NotifyAccountRejected(BSTR siteId, BSTR userName) = 0;
  virtual HRESULT GetLoginAccount(BSTR* account) = 0;
  // The saved accounts: one "time2uinfos" node per account under the root.
  virtual HRESULT GetSavedUsers(IXParam** users) = 0;
  virtual HRESULT DeleteSavedUser(BSTR siteId, BSTR loginId) = 0;
  virtual HRESULT GetCurrentSavedUser(IXParam** savedUser) = 0;
  virtual HRESULT GetCurrentLoginId(BSTR* loginId) = 0;
  // An empty text when the key has no value.
  virtual HRESULT GetConfigValue(BSTR key, BSTR* value) = 0;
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
}  // namespace qx::services

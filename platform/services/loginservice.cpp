#include "platform/services/loginservice.h"

#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

template <class T>
void Clear(T** out) {
  if (out) *out = nullptr;
}

class Service final : public ComObject<ILoginService> {
 public:
  HRESULT StartLogin(LONG mode, BSTR siteId, BSTR userName, BSTR userNick, BSTR, LONG passType, LONG loginState,
                     BSTR checkCode) override {
    // The password is never kept.
    Log().Add({"StartLogin", {Text(siteId), Text(userName), Text(userNick), Text(checkCode)}, {mode, passType, loginState}});
    return E_NOTIMPL;
  }
  HRESULT Logout(LONG reason) override {
    Log().Add({"Logout", {}, {reason}});
    return E_NOTIMPL;
  }
  HRESULT SaveSavedUser(IXParam*) override {
    Log().Add({"SaveSavedUser", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT CancelLogin() override {
    Log().Add({"CancelLogin", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetSavedUser(BSTR siteId, BSTR loginId, IXParam** savedUser) override {
    Clear(savedUser);
    Log().Add({"GetSavedUser", {Text(siteId), Text(loginId)}, {}});
    return E_NOTIMPL;
  }
  HRESULT QueryLoginState(LONG kind, LONG*) override {
    Log().Add({"QueryLoginState", {}, {kind}});
    return E_NOTIMPL;
  }
  HRESULT NotifyAccountRejected(BSTR siteId, BSTR userName) override {
    Log().Add({"NotifyAccountRejected", {Text(siteId), Text(userName)}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetLoginAccount(BSTR* account) override {
    Clear(account);
    Log().Add({"GetLoginAccount", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetSavedUsers(IXParam** users) override {
    Clear(users);
    Log().Add({"GetSavedUsers", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT DeleteSavedUser(BSTR siteId, BSTR loginId) override {
    Log().Add({"DeleteSavedUser", {Text(siteId), Text(loginId)}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetCurrentSavedUser(IXParam** savedUser) override {
    Clear(savedUser);
    Log().Add({"GetCurrentSavedUser", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetCurrentLoginId(BSTR* loginId) override {
    Clear(loginId);
    Log().Add({"GetCurrentLoginId", {}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetConfigValue(BSTR key, BSTR* value) override {
    Clear(value);
    Log().Add({"GetConfigValue", {Text(key)}, {}});
    return E_NOTIMPL;
  }
  HRESULT GetUserSetting(BSTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    Log().Add({"GetUserSetting", {Text(name)}, {}});
    if (!name || !*name) return E_INVALIDARG;
    HRESULT hr = ReadUserOption(name, value);
    if (FAILED(hr)) return hr;
    if (!*value) *value = SysAllocString(L"");
    return *value ? hr : E_OUTOFMEMORY;
  }
  HRESULT NotifyLogoutRequest() override {
    Log().Add({"NotifyLogoutRequest", {}, {}});
    return E_NOTIMPL;
  }

 private:
  static HRESULT ReadUserOption(BSTR name, BSTR* value) {
    IZqCore* core = nullptr;
    HRESULT hr = GetZqCore(&core);
    if (FAILED(hr) || !core) return FAILED(hr) ? hr : E_POINTER;
    IConfigDB* db = nullptr;
    hr = core->GetInstance(CLSID_ConfigDB, nullptr, __uuidof(IConfigDB), reinterpret_cast<void**>(&db));
    core->Release();
    if (FAILED(hr) || !db) return FAILED(hr) ? hr : E_POINTER;
    IConfigStore* store = nullptr;
    hr = db->GetUserStore(&store);
    db->Release();
    if (FAILED(hr) || !store) return FAILED(hr) ? hr : E_POINTER;
    IOptionStore* options = nullptr;
    hr = store->GetSettings(&options);
    store->Release();
    if (FAILED(hr) || !options) return FAILED(hr) ? hr : E_POINTER;
    hr = options->GetString(name, value);
    options->Release();
    // A setting of another kind is no text setting.
    return hr == DISP_E_TYPEMISMATCH ? S_FALSE : hr;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_LoginService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetLoginServiceCalls() { return Log().Calls(); }
void ClearLoginServiceCalls() { Log().Clear(); }

}  // namespace qx::services

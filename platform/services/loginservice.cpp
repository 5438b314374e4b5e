#include "platform/services/loginservice.h"

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>

#include "platform/base/codepage.h"
#include "platform/base/sync.h"
#include "platform/json/json_spirit.h"
#include "platform/services/bizevents.h"
#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/services/digest.h"
#include "platform/services/simbus.h"
#include "platform/services/simnet.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

// ---- the session and the accounts file -----------------------------------------------------------

struct State {
  std::mutex mu;
  LoginSession session;
  std::wstring accountsFile;
};
State& St() {
  static auto* s = new State;
  return *s;
}

void SetSession(const LoginSession& session) {
  {
    std::lock_guard<std::mutex> lock(St().mu);
    St().session = session;
  }
  SetConfigUser(session.SiteUserId());
}

void EndSession() { SetSession(LoginSession{}); }

std::string AccountsFilePath() {
  std::wstring file;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    file = St().accountsFile;
  }
  if (!file.empty()) return qx::NativePath(file);
  return qx::NativePath(qx::GetExecutableDir()) + "sim/accounts.json";
}

struct Account {
  std::wstring account, site, nick, salt, sha256;
  std::optional<int> qxMode;
};

bool SameTextNoCase(const std::wstring& a, const std::wstring& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
           return std::towlower(x) == std::towlower(y);
         });
}

// False when the file cannot be read or is not a list of accounts.
bool LoadAccounts(std::vector<Account>* out) {
  std::ifstream in(AccountsFilePath(), std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::array_type) return false;
  auto text = [](const json_spirit::wmObject& o, const wchar_t* key) {
    auto it = o.find(key);
    return it != o.end() && it->second.type() == json_spirit::str_type ? it->second.get_str() : std::wstring();
  };
  for (const auto& v : root.get_array()) {
    if (v.type() != json_spirit::obj_type) continue;
    const auto& o = v.get_obj();
    Account a{text(o, L"account"), text(o, L"site"), text(o, L"nick"), text(o, L"salt"), text(o, L"sha256"), {}};
    auto mode = o.find(L"qxMode");
    if (mode != o.end() && mode->second.type() == json_spirit::int_type) a.qxMode = mode->second.get_int();
    if (a.account.empty() || a.sha256.empty()) continue;
    if (a.site.empty()) a.site = L"dodavero";
    if (a.nick.empty()) a.nick = a.account;
    out->push_back(std::move(a));
  }
  return true;
}

// Equal lengths compared without an early exit, so the time taken tells nothing of the hash.
bool SameHash(const std::string& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  unsigned diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned>(std::towlower(b[i]) ^ static_cast<unsigned char>(a[i]));
  return diff == 0;
}

// ---- answers on the bus ---------------------------------------------------------------------------

IXParam* NewTree() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  IXParam* tree = nullptr;
  core->CreateXParamObject(&tree);
  core->Release();
  return tree;
}

// Takes the caller's reference on param.
void Post(const wchar_t* name, IXParam* param) {
  PostSimMessage(name, param);
  if (param) param->Release();
}

void PostError(const wchar_t* name, const std::vector<std::pair<const wchar_t*, int>>& ints,
               const std::vector<std::pair<const wchar_t*, const wchar_t*>>& texts) {
  IXParam* tree = NewTree();
  if (tree) {
    for (const auto& [k, v] : ints) tree->SetIntByName(k, v);
    for (const auto& [k, v] : texts) tree->SetStringByName(k, v);
  }
  Post(name, tree);
}

// ---- login events (bizevents.h) ----------------------------------------------------------------

// Queued behind what is posted already: 5 comes after "vzloginok", 9 and 10 before "loginok".
void QueueLoginEvents(const std::wstring& user, bool vz, bool im) {
  qx::gui::QueueTask([user, vz, im] {
    if (vz) RaiseBizEvent(5, user, nullptr);
    if (!im) return;
    RaiseBizEvent(9, user, nullptr);
    IXParam* tree = NewFieldTree({});
    RaiseBizEvent(10, user, tree);
    if (tree) tree->Release();
  });
}

void RaiseUiLoginEvents() {
  const std::wstring user = GetLoginSession().SiteUserId();
  if (user.empty()) return;
  RaiseBizEvent(14, user, nullptr);
  IXParam* tree = NewFieldTree({});
  RaiseBizEvent(20, user, tree);
  if (tree) tree->Release();
}

// Before the session ends, while it is still there.
void RaisePrelogout(LONG reason) {
  const std::wstring user = GetLoginSession().SiteUserId();
  if (user.empty()) return;
  IXParam* tree = NewFieldTree({{L"offlineReason", std::to_wstring(reason)}});
  RaiseBizEvent(15, user, tree);
  if (tree) tree->Release();
}

constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x800704DD);  // ERROR_NOT_LOGGED_ON

HRESULT Start(LONG mode, const std::wstring& site, const std::wstring& user, const std::wstring& password) {
  if (mode < 1 || mode > 3) return E_INVALIDARG;
  LoginSession now = GetLoginSession();
  if (mode == 2) {
    if (!now.vzLogined) return kNotSignedIn;
    now.qxLogined = true;
    SetSession(now);
    QueueLoginEvents(now.SiteUserId(), false, true);
    Post(L"im.biz.login.loginok", nullptr);
    return S_OK;
  }
  if (user.empty()) return E_INVALIDARG;
  if (now.vzLogined) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", -107}}, {});
    return S_OK;
  }
  std::vector<Account> accounts;
  if (!LoadAccounts(&accounts)) {
    PostError(L"im.biz.login.vzloginerror", {{L"errcode", -100}}, {{L"suberrmsg", L"The account list cannot be read."}});
    return S_OK;
  }
  const Account* found = nullptr;
  for (const auto& a : accounts) {
    if (SameTextNoCase(a.account, user) && (site.empty() || SameTextNoCase(a.site, site))) {
      found = &a;
      break;
    }
  }
  // An unknown account and a wrong password answer alike.
  if (!found || !SameHash(LoginPasswordHash(found->salt, password), found->sha256)) {
    PostError(L"im.biz.login.vzautherror", {{L"code", 1}}, {{L"errmsg", L"Wrong account or password."}});
    return S_OK;
  }
  LoginSession session;
  session.vzLogined = true;
  session.qxLogined = mode == 3;
  session.site = found->site;
  session.account = found->account;
  session.nick = found->nick;
  session.qxMode = found->qxMode;
  SetSession(session);
  Post(L"im.biz.login.vzloginok", nullptr);
  QueueLoginEvents(session.SiteUserId(), true, mode == 3);
  if (mode == 3) Post(L"im.biz.login.loginok", nullptr);
  return S_OK;
}

bool EndByServer(const wchar_t* message, const wchar_t* text, LONG reason) {
  if (!GetLoginSession().SiteUserId().size()) return false;
  RaisePrelogout(reason);
  EndSession();
  PostError(message, {}, {{L"errmsg", text}});
  return true;
}

// ---- the driver's network commands ---------------------------------------------------------------

void SubscribeSimCommands() {
  SubscribeSim(L"sim.net.kick", [](const std::wstring&, IUnknown*) { SimulateKick(); });
  SubscribeSim(L"sim.net.expire", [](const std::wstring&, IUnknown*) { SimulateExpiry(); });
  SubscribeSim(L"im.biz.login.qxuilogined", [](const std::wstring&, IUnknown*) { RaiseUiLoginEvents(); });
  SubscribeSimNetwork();
}

class Service final : public ComObject<ILoginService> {
 public:
  Service() { SubscribeSimCommands(); }

  HRESULT StartLogin(LONG mode, BSTR siteId, BSTR userName, BSTR userNick, BSTR password, LONG passType,
                     LONG loginState, BSTR checkCode) override {
    // The password is never kept.
    Log().Add({"StartLogin", {Text(siteId), Text(userName), Text(userNick), Text(checkCode)}, {mode, passType, loginState}});
    return Start(mode, Text(siteId), Text(userName), Text(password));
  }
  HRESULT Logout(LONG reason) override {
    Log().Add({"Logout", {}, {reason}});
    RaisePrelogout(reason);
    EndSession();
    Post(L"im.biz.login.vzlogoutok", nullptr);
    return S_OK;
  }
  HRESULT Reserved1() override { return E_NOTIMPL; }
  HRESULT Reserved2() override { return E_NOTIMPL; }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT GetCurrentSavedUser(IXParam** savedUser) override {
    if (!savedUser) return E_POINTER;
    *savedUser = nullptr;
    Log().Add({"GetCurrentSavedUser", {}, {}});
    const LoginSession now = GetLoginSession();
    if (now.SiteUserId().empty()) return E_FAIL;
    IXParam* tree = NewTree();
    IXParamNode* root = nullptr;
    if (!tree || FAILED(tree->GetRoot(&root)) || !root) {
      if (tree) tree->Release();
      return E_OUTOFMEMORY;
    }
    std::vector<std::pair<const wchar_t*, std::wstring>> fields = {
        {L"loginid", now.account}, {L"site", now.site}, {L"nick", now.nick}};
    if (now.qxMode) fields.push_back({L"bQXMode", std::to_wstring(*now.qxMode)});
    bool ok = true;
    for (const auto& [name, value] : fields) {
      IXParamNode* child = nullptr;
      ok = ok && root->CreateNode(&child) && child && child->SetName(name, -1) &&
           child->SetText(value.c_str(), static_cast<int>(value.size())) && root->AppendChild(child);
      if (child) child->Release();
    }
    root->Release();
    if (!ok) {
      tree->Release();
      return E_FAIL;
    }
    *savedUser = tree;
    return S_OK;
  }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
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
    return S_OK;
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

LoginSession GetLoginSession() {
  std::lock_guard<std::mutex> lock(St().mu);
  return St().session;
}

void SetLoginAccountsFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().accountsFile = path;
}

std::string LoginPasswordHash(const std::wstring& salt, const std::wstring& password) {
  return Sha256Hex(qx::WideToUtf8Std(salt + password));
}

bool SimulateKick() {
  return EndByServer(L"im.biz.login.vzkicked", L"Your account has signed in on another device.", kOfflineByKick);
}
bool SimulateExpiry() {
  return EndByServer(L"im.biz.login.vzExpired", L"Your session has expired. Please sign in again.", kOfflineByExpiry);
}

void SetLoginSessionForTesting(const LoginSession& session) { SetSession(session); }

void ResetLoginServiceForTesting() {
  SetSession(LoginSession{});
  SetLoginAccountsFile(L"");
  Log().Clear();
}

}  // namespace qx::services

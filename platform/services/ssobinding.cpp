/*
 * Answers the single-sign-on binding calls from a table of sites read from a JSON file, and
 * carries out the bus commands that open the layer's pages. The table is loaded on first use and
 * then changed only in memory: AddBinding marks a site bound, and GetBindingState and GetBinding
 * read that mark. The page openers do not use the table; they get an adapter from the core by
 * class id, register or show it, and say what came of it. Table and file path share one mutex,
 * which is released before a message is posted.
 */
#include "platform/services/ssobinding.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>

#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/services/comobject.h"
#include "platform/services/loginservice.h"
#include "platform/services/sim/simbus.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/ssobinding.h"

namespace qx::services {
namespace {

// The class ids by which the outside modules reach the layer's pages.
constexpr GUID kSsoSettingAdapterClassId = {
    0x32906944, 0x3038, 0x4830, {0xAD, 0xA7, 0x94, 0xFB, 0x96, 0x25, 0xDB, 0x3A}};
constexpr GUID kRegPageClassId = {0x79A86DDF, 0x02D7, 0x46C2, {0xBC, 0x5F, 0xC8, 0xD2, 0x5A, 0x9C, 0x6E, 0xFB}};
constexpr GUID kLostPluginListClassId = {0x46AD1678, 0xDC57, 0x495D, {0x9B, 0x44, 0xB7, 0x4B, 0x6D, 0xC0, 0xAE, 0x60}};

struct Site {
  // An entry that gives no state counts as still to be bound, the same answer GetBindingState
  // gives for an unknown site.
  LONG state = 2;
  std::wstring account, salt, sha256, uid, token, webPassKey;
  LONG useKey = 0;
};

struct State {
  // Guards file and sites.
  std::mutex mu;
  std::wstring file;
  std::optional<std::map<std::wstring, Site>> sites;  // loaded on first use
  CallLog log;
};
State& St() {
  static auto* s = new State;
  return *s;
}

// Reads the file path, so the caller must hold the lock. The folder name is appended directly,
// which relies on the executable directory ending in a separator.
std::string SitesFilePath() {
  if (!St().file.empty()) return qx::NativePath(St().file);
  return qx::NativePath(qx::GetExecutableDir()) + "sim/ssobindings.json";
}

// Under the lock. A missing or malformed file gives no sites.
std::map<std::wstring, Site>& SitesLocked() {
  if (St().sites) return *St().sites;
  // Set before reading, so that a failed load also counts as loaded: the empty table stays, and
  // the file is not tried again until sites is reset.
  St().sites.emplace();
  std::ifstream in(SitesFilePath(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json_spirit::wmValue root;
  if (!in.good() && bytes.empty()) return *St().sites;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::obj_type) return *St().sites;
  for (const auto& [name, v] : root.get_obj()) {
    // Skips only this entry; the other sites still load.
    if (v.type() != json_spirit::obj_type) continue;
    const auto& o = v.get_obj();
    // A missing key or one of another type gives the empty text.
    auto text = [&](const wchar_t* key) {
      auto it = o.find(key);
      return it != o.end() && it->second.type() == json_spirit::str_type ? it->second.get_str() : std::wstring();
    };
    // Only a JSON integer counts: "usekey": "1" is a string and gives the default 0.
    auto number = [&](const wchar_t* key, LONG def) {
      auto it = o.find(key);
      return it != o.end() && it->second.type() == json_spirit::int_type ? static_cast<LONG>(it->second.get_int()) : def;
    };
    Site s;
    s.state = number(L"state", 2);
    s.account = text(L"account");
    s.salt = text(L"salt");
    s.sha256 = text(L"sha256");
    s.uid = text(L"uid");
    s.token = text(L"token");
    s.webPassKey = text(L"webpasskey");
    s.useKey = number(L"usekey", 0);
    (*St().sites)[name] = s;
  }
  return *St().sites;
}

class Service final : public ComObject<ISSOBindingService> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }

  HRESULT TranslateUrl(VARIANT_BOOL post, LONG, BSTR srcUrl, BSTR* domain, BSTR* dstUrl) override {
    const std::wstring src = Text(srcUrl);
    // Recorded before the checks, so refused calls show up in the log too.
    St().log.Add({"TranslateUrl", {src}, {post ? 1 : 0}});
    if (!domain || !dstUrl) return E_POINTER;
    *domain = nullptr;
    *dstUrl = nullptr;
    const size_t scheme = src.find(L"://");
    if (src.empty() || scheme == std::wstring::npos) return E_INVALIDARG;
    const size_t hostStart = scheme + 3;
    const size_t hostEnd = src.find_first_of(L"/?#", hostStart);
    const std::wstring host = src.substr(hostStart, hostEnd == std::wstring::npos ? std::wstring::npos : hostEnd - hostStart);
    // The single-sign-on jump: the site address behind the binding service's own entry point.
    const std::wstring dst = L"https://sso.dodavero.example/jump?target=" + src;
    HRESULT hr = HandOutText(host, domain);
    if (SUCCEEDED(hr)) hr = HandOutText(dst, dstUrl);
    return hr;
  }

  // The return value only tells whether a known site was found. With one, the call returns S_OK
  // even for a wrong password, and the verdict travels in the posted "retcode". Without one it
  // returns E_INVALIDARG and posts nothing.
  HRESULT AddBinding(BSTR fullAccountId, BSTR password, VARIANT_BOOL keep) override {
    const std::wstring full = Text(fullAccountId);
    St().log.Add({"AddBinding", {full}, {keep ? 1 : 0}});
    if (full.empty()) return E_INVALIDARG;
    std::wstring site;
    int retcode = 1;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      auto& sites = SitesLocked();
      // The longest site id the full id begins with.
      for (const auto& [name, s] : sites)
        if (full.compare(0, name.size(), name) == 0 && name.size() > site.size()) site = name;
      if (!site.empty()) {
        Site& s = sites[site];
        const std::wstring account = full.substr(site.size());
        // An entry without an account can never be bound, not even by an id that is just the site
        // id.
        const bool good = !s.account.empty() && account == s.account &&
                          LoginPasswordHash(s.salt, Text(password)) == qx::WideToUtf8Std(s.sha256);
        retcode = good ? 0 : 3;
        if (good) {
          // Changes the loaded table only. The file is not written, so a reload brings back the
          // state it names.
          s.state = 1;
          // Gives GetBinding a user id to hand out when the file names none.
          if (s.uid.empty()) s.uid = account;
        }
      }
    }
    if (site.empty()) return E_INVALIDARG;
    IXParam* tree = NewSimTree();
    if (tree) tree->SetIntByName(L"retcode", retcode);
    // Posted after the lock is released: a handler run by the post could call back into this
    // service, and mu is not recursive.
    PostSimMessage((L"im.biz.sso.addbinding." + site).c_str(), tree);
    if (tree) tree->Release();
    return S_OK;
  }

  LONG GetBindingState(BSTR siteId) override {
    const std::wstring site = Text(siteId);
    St().log.Add({"GetBindingState", {site}, {}});
    std::lock_guard<std::mutex> lock(St().mu);
    auto& sites = SitesLocked();
    auto it = sites.find(site);
    return it == sites.end() ? 2 : it->second.state;
  }

  HRESULT GetBinding(BSTR siteId, BSTR* uid, BSTR* token, BSTR* webPassKey, LONG* useKey) override {
    const std::wstring site = Text(siteId);
    St().log.Add({"GetBinding", {site}, {}});
    if (!uid || !token || !webPassKey || !useKey) return E_POINTER;
    *uid = *token = *webPassKey = nullptr;
    *useKey = 0;
    // Copied under the lock so that the texts can be handed out without holding it.
    Site s;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      auto& sites = SitesLocked();
      auto it = sites.find(site);
      // Only state 1 has data to give. An unknown site and one that needs no binding fail alike,
      // with the outputs left null and 0.
      if (it == sites.end() || it->second.state != 1) return E_FAIL;
      s = it->second;
    }
    HRESULT hr = HandOutText(s.uid, uid);
    if (SUCCEEDED(hr)) hr = HandOutText(s.token, token);
    if (SUCCEEDED(hr)) hr = HandOutText(s.webPassKey, webPassKey);
    *useKey = s.useKey;
    return hr;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_SSOBindingService,
                              [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

// ---- the outside modules that open the layer's pages ----------------------------------------------

std::string Hex(HRESULT hr) {
  char buf[16];
  // The text has 10 characters, as in 0x80004005 for E_FAIL, and fits the buffer with its
  // terminator.
  std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(hr));
  return buf;
}

// Makes a new adapter for each command, where the two openers below ask for an existing instance.
// The reference to it passes to the queued task, which releases it; the early returns release it
// themselves.
void OpenSsoBinding(const std::wstring& site) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IUIAdapter* adapter = nullptr;
  HRESULT hr = core->CreateInstance(kSsoSettingAdapterClassId, nullptr, IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
  core->Release();
  if (FAILED(hr) || !adapter) {
    SimSay("ssobinding: no adapter (" + Hex(hr) + ")");
    return;
  }
  hr = adapter->RegisterAdapter(nullptr);
  if (FAILED(hr)) {
    SimSay("ssobinding: register failed (" + Hex(hr) + ")");
    adapter->Release();
    return;
  }
  // The adapter loads its dialog in OnInitialize, which the layer proxy runs from the loop.
  qx::gui::QueueTask([adapter, site] {
    IXParam* in = NewSimTree();
    if (in) in->SetStringByName(L"siteid", site.c_str());
    IUnknown* out = nullptr;
    BSTR method = SysAllocString(L"CreateBinding");
    const HRESULT result = adapter->CallMethod(method, in, &out);
    SysFreeString(method);
    if (in) in->Release();
    // Stays 0, printed as "false", when the answer is no tree or lacks the key.
    INT wait = 0;
    if (out) {
      IXParam* tree = nullptr;
      if (SUCCEEDED(out->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree))) && tree) {
        tree->GetIntByName(L"wait", &wait);
        tree->Release();
      }
      out->Release();
    }
    SHORT visible = 0;
    adapter->IsUIComponentVisible(&visible);
    SimSay("ssobinding " + qx::WideToUtf8Std(site) + ": CreateBinding " + Hex(result) + ", wait " +
        (wait ? "true" : "false") + (visible ? ", dialog shown" : ""));
    // A visible dialog is left open. The destroy call must come before the release, which gives up
    // the pointer.
    if (!visible) adapter->DestroyUIComponent();
    adapter->Release();
  });
}

void OpenRegPage() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IUIAdapter* adapter = nullptr;
  HRESULT hr = core->GetInstance(kRegPageClassId, L"", IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
  core->Release();
  if (FAILED(hr) || !adapter) {
    SimSay("regpage: no page (" + Hex(hr) + ")");
    return;
  }
  // Stays false if the query fails, so the page is then registered.
  VARIANT_BOOL registered = VARIANT_FALSE;
  adapter->IsAdapterRegistered(&registered);
  // A page already registered is only shown again, not registered a second time.
  hr = registered ? adapter->ShowUIComponent(5) : adapter->RegisterAdapter(nullptr);
  if (FAILED(hr)) SimSay("regpage: register failed (" + Hex(hr) + ")");
  adapter->Release();
}

// The outside opener of the lost-plugin list: the default instance registered with the page address
// and the plugin text (a window closed before is made anew by the registration).
void OpenLostPlugins(const std::wstring& url, const std::wstring& plugins) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IUIAdapter* adapter = nullptr;
  HRESULT hr = core->GetInstance(kLostPluginListClassId, L"", IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
  core->Release();
  if (FAILED(hr) || !adapter) {
    SimSay("lostplugins: no list (" + Hex(hr) + ")");
    return;
  }
  // Goes to RegisterAdapter only: a list that is already registered is shown without being given
  // the new address and text.
  IXParam* tree = NewSimTree();
  if (tree) {
    tree->SetStringByName(L"url", url.c_str());
    tree->SetStringByName(L"parameter", plugins.c_str());
  }
  VARIANT_BOOL registered = VARIANT_FALSE;
  adapter->IsAdapterRegistered(&registered);
  hr = registered ? adapter->ShowUIComponent(5) : adapter->RegisterAdapter(tree);
  if (FAILED(hr)) SimSay("lostplugins: register failed (" + Hex(hr) + ")");
  if (tree) tree->Release();
  adapter->Release();
}

}  // namespace

std::vector<ServiceCall> GetSsoBindingCalls() { return St().log.Calls(); }

void SetSsoBindingsFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().file = path;
  // Makes the next use read the new file. Bindings made since the last load are lost with the
  // table.
  St().sites.reset();
}

// Keeps the chosen file, so the next use loads the same sites afresh, without the bindings made in
// between.
void ResetSsoBindingForTesting() {
  std::lock_guard<std::mutex> lock(St().mu);
  St().sites.reset();
  St().log.Clear();
}

void SubscribeSimPageCommands() {
  SubscribeSim(L"sim.open.ssobinding", [](const std::wstring&, IUnknown* param) {
    const std::wstring site = SimRootText(param);
    if (site.empty()) {
      SimSay("ssobinding needs a site id");
      return;
    }
    OpenSsoBinding(site);
  });
  SubscribeSim(L"sim.open.regpage", [](const std::wstring&, IUnknown*) { OpenRegPage(); });
  // The login side's notice that the site account is not activated, as the network side posts it.
  SubscribeSim(L"sim.open.activation",
               [](const std::wstring&, IUnknown*) { PostSimMessage(L"ims.biz.cu.notactivated.new", nullptr); });
  SubscribeSim(L"sim.open.lostplugins", [](const std::wstring&, IUnknown* param) {
    const std::wstring text = SimRootText(param);
    const size_t space = text.find(L' ');
    // Splits at the first space only: "URL A B" gives the address "URL" and the plugin text "A B".
    // Without a space the whole text is the address and the plugin text is empty.
    OpenLostPlugins(text.substr(0, space), space == std::wstring::npos ? L"" : text.substr(space + 1));
  });
}

}  // namespace qx::services

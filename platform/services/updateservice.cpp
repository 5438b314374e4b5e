/*
 * Answers version checks with a JSON message on the simulated bus and starts the simulated
 * updater. CheckVersion takes the offered version and guide type from shared state, falls back to
 * the installed version when none is offered, and posts the reply under the name its caller gave.
 * The offer is set directly or by the "sim.update.offer" subscription. Both service methods log
 * their call first, so refused calls are recorded too.
 */
#include "platform/services/sim/updateservice.h"

#include <mutex>

#include "platform/services/comobject.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/updatewrapper.h"
#include "platform/services/versioninfo.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  std::wstring version;
  int guideType = 0;
  CallLog log;
};
State& S() {
  static auto* s = new State;
  return *s;
}

// Makes a text fit inside a JSON string literal: quotes and backslashes get a backslash in front,
// and characters below 0x20 are dropped. For example, 1"2 becomes 1\"2, and a line break
// disappears.
std::wstring Escaped(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text) {
    if (c == L'"' || c == L'\\') out.push_back(L'\\');
    if (c >= 0x20) out.push_back(c);
  }
  return out;
}

// Asks the version service through the core runtime. A failure at any step gives the empty text,
// which CheckVersion then sends as the version.
std::wstring InstalledVersion() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return {};
  IVersionInfoService* info = nullptr;
  std::wstring out;
  if (SUCCEEDED(core->GetInstance(CLSID_VersionInfoService, L"", __uuidof(IVersionInfoService),
                                  reinterpret_cast<void**>(&info))) &&
      info) {
    BSTR b = nullptr;
    if (SUCCEEDED(info->GetVersionFolderName(&b)) && b) out.assign(b, SysStringLen(b));
    SysFreeString(b);
    info->Release();
  }
  core->Release();
  return out;
}

class Service final : public ComObject<IUpdateService> {
 public:
  HRESULT CheckVersion(BSTR reply) override {
    const std::wstring name = reply ? std::wstring(reply, SysStringLen(reply)) : std::wstring();
    S().log.Add({"CheckVersion", {name}, {}});
    if (name.empty()) return E_INVALIDARG;
    std::wstring version;
    int guide = 0;
    {
      // Version and guide type are copied as a pair, and the lock ends before the version service
      // is called and the reply posted. The mutex is not recursive, so a SetUpdateOffer reached
      // from there on this thread would otherwise block.
      std::lock_guard<std::mutex> lock(S().mu);
      version = S().version;
      guide = S().guideType;
    }
    if (version.empty()) version = InstalledVersion();
    const std::wstring json = L"{\"version_check_get_response\": {\"version\": \"" + Escaped(version) +
                              L"\", \"guideType\": " + std::to_wstring(guide) + L", \"message\": \"\"}}";
    IXParam* tree = NewSimTree();
    IXParamNode* root = nullptr;
    if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
      // The whole JSON travels as the root's text, not as child nodes, so the receiver has to
      // parse it.
      root->SetText(json.c_str(), static_cast<int>(json.size()));
      root->Release();
    }
    PostSimMessage(name.c_str(), tree);
    if (tree) tree->Release();
    return S_OK;
  }
  HRESULT StartUpdate(LONG first, LONG second) override {
    S().log.Add({"StartUpdate", {}, {first, second}});
    CUpdateWrapper updater;
    // The two numbers are only logged; they don't influence the start. RunServiceEx gives 0 when
    // the start is refused, which becomes E_FAIL here.
    return updater.RunServiceEx(L"/CEnumUpdateMode:UpdateMode_Normal") ? S_OK : E_FAIL;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_UpdateService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetUpdateServiceCalls() { return S().log.Calls(); }

void SetUpdateOffer(const std::wstring& version, int guideType) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().version = version;
  S().guideType = guideType;
}

void ResetUpdateServiceForTesting() {
  // An empty version means no offer, so checks name the installed version again.
  SetUpdateOffer(L"", 0);
  S().log.Clear();
}

void SubscribeSimUpdateService() {
  SubscribeSim(L"sim.update.offer", [](const std::wstring&, IUnknown* param) {
    const std::wstring text = SimRootText(param);
    const size_t space = text.find(L' ');
    int guide = 0;
    // "9.1 2" offers version 9.1 with guide type 2. With "9.1" alone there is no space, so the
    // guide stays 0 and substr takes the whole text.
    if (space != std::wstring::npos) guide = static_cast<int>(std::wcstol(text.c_str() + space + 1, nullptr, 10));
    SetUpdateOffer(text.substr(0, space), guide);
  });
}

}  // namespace qx::services

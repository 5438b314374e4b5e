/*
 * Serves the help plugin's app key from an ini file and keeps a list of the help windows the
 * client asked to open. The key is read afresh at each GetAppKey call, so a changed file or path
 * takes effect at once. Openings arrive as bus messages once SubscribeSimHelpCenter has run; each
 * becomes one line that is both stored and printed. One mutex guards the file path and the list.
 */
#include "platform/services/helpplugin.h"

#include <mutex>

#include "platform/base/codepage.h"
#include "platform/services/calllog.h"
#include "platform/services/comobject.h"
#include "platform/services/sim/simbus.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/helpplugin.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  std::wstring file;
  std::vector<std::wstring> openings;
};
State& S() {
  static auto* s = new State;
  return *s;
}

std::wstring NodeText(IXParamNode* node) {
  const wchar_t* text = nullptr;
  int len = 0;
  if (!node || !node->GetText(&text, &len, nullptr) || !text) return {};
  // A negative length means the text ends at its null character; otherwise exactly len characters
  // are copied.
  return len < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(len));
}

// "key=value" of each element under the root, space-separated, in tree order.
std::wstring ItemsOf(IUnknown* param) {
  IXParam* tree = nullptr;
  if (!param || FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree))) || !tree) return {};
  std::wstring out;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* item = nullptr;
    bool more = root->GetFirstChild(&item) && item;
    while (more) {
      IXParamNode* id = nullptr;
      std::wstring key;
      if (item->FindChildByName(&id, L"id", 0, 0) && id) {
        // Two children whose ids are "appkey" and "tab", with the texts K and T, give "appkey=K
        // tab=T". A child without an id still adds "=" and its text.
        key = NodeText(id);
        id->Release();
      }
      if (!out.empty()) out += L' ';
      out += key + L"=" + NodeText(item);
      IXParamNode* next = nullptr;
      // The sibling must be fetched before item is released, because item is what leads to it. The
      // reference in next then passes to item and is released in the following round.
      more = item->GetNextSibling(&next) && next;
      item->Release();
      item = next;
    }
    root->Release();
  }
  tree->Release();
  return out;
}

void Record(const std::wstring& line) {
  {
    std::lock_guard<std::mutex> lock(S().mu);
    // The list holds at most 1000 lines; the oldest gives way to the new one.
    if (S().openings.size() >= 1000) S().openings.erase(S().openings.begin());
    S().openings.push_back(line);
  }
  // Printing happens after the lock is released, so output does not hold up readers of the list.
  SimSay(qx::WideToUtf8Std(line));
}

class Service final : public ComObject<IHelpPluginService> {
 public:
  HRESULT GetAppKey(BSTR* appKey) override {
    if (!appKey) return E_POINTER;
    std::wstring file;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      file = S().file.empty() ? qx::GetExecutableDir() + L"sim\\helpplugin.ini" : S().file;
    }
    wchar_t key[256] = {};
    // A file or key that cannot be found gives an empty key, still with S_OK. The buffer limits
    // the key to 255 characters.
    GetPrivateProfileStringW(L"plugin", L"appkey", L"", key, 256, file.c_str());
    *appKey = SysAllocString(key);
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_HelpPluginService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

void SetHelpPluginFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().file = path;
}

void SubscribeSimHelpCenter() {
  SubscribeSim(L"vz.ui.vztoolwndmgr.openpluginservice",
               [](const std::wstring&, IUnknown* param) { Record(L"help page " + ItemsOf(param)); });
  SubscribeSim(L"vz.ui.vztoolwndmgr.openBulkorhelpcenter",
               [](const std::wstring&, IUnknown*) { Record(L"wholesale help centre"); });
  SubscribeSim(L"vz.ui.vztoolwndmgr.openhismsgmgr",
               [](const std::wstring&, IUnknown*) { Record(L"history message manager"); });
}

std::vector<std::wstring> GetHelpCenterOpenings() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().openings;
}
void ClearHelpCenterOpenings() {
  std::lock_guard<std::mutex> lock(S().mu);
  S().openings.clear();
}

}  // namespace qx::services

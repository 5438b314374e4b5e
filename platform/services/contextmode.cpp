#include "platform/services/contextmode.h"

#include <map>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  CallLog log;
  std::mutex mu;
  std::wstring mode = L"normal";
  std::map<std::wstring, std::wstring> texts;
};
State& S() {
  static auto* s = new State;
  return *s;
}

HRESULT Give(const std::wstring& text, BSTR* out) {
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

class Mode final : public ComObject<IContextMode> {
 public:
  HRESULT Init(LPCOLESTR mode) override {
    std::wstring m = Text(mode);
    S().log.Add({"Init", {m}, {}});
    if (m.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(S().mu);
    S().mode = m;
    return S_OK;
  }
  HRESULT GetMode(BSTR* mode) override {
    S().log.Add({"GetMode", {}, {}});
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(S().mu);
    return Give(S().mode, mode);
  }
  HRESULT GetTextValue(LPCOLESTR name, BSTR* value) override {
    S().log.Add({"GetTextValue", {Text(name)}, {}});
    if (!value) return E_POINTER;
    *value = nullptr;
    std::lock_guard<std::mutex> lock(S().mu);
    auto it = S().texts.find(Text(name));
    HRESULT hr = Give(it == S().texts.end() ? std::wstring() : it->second, value);
    return FAILED(hr) ? hr : (it == S().texts.end() ? S_FALSE : S_OK);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ContextMode, [](REFIID iid, void** ppv) { return HandOut(new Mode, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetContextModeCalls() { return S().log.Calls(); }
void ClearContextModeCalls() { S().log.Clear(); }
void SetContextModeText(const std::wstring& name, const std::wstring& value) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().texts[name] = value;
}
void ResetContextModeForTesting() {
  S().log.Clear();
  std::lock_guard<std::mutex> lock(S().mu);
  S().mode = L"normal";
  S().texts.clear();
}

}  // namespace qx::services

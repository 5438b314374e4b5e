#include "platform/services/contextmode.h"

#include <mutex>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  CallLog log;
  std::mutex mu;
  std::wstring mode = L"normal";
};
State& S() {
  static auto* s = new State;
  return *s;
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
    return HandOutText(S().mode, mode);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ContextMode, [](REFIID iid, void** ppv) { return HandOut(new Mode, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetContextModeCalls() { return S().log.Calls(); }
void ResetContextModeForTesting() {
  S().log.Clear();
  std::lock_guard<std::mutex> lock(S().mu);
  S().mode = L"normal";
}

}  // namespace qx::services

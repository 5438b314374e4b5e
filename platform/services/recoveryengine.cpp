#include "platform/services/recoveryengine.h"

#include <atomic>

#include "platform/services/comobject.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}
std::atomic<bool> g_pending{false};

class Engine final : public ComObject<IRecoveryEngine> {
 public:
  HRESULT IsQueryRecovery(VARIANT_BOOL* query) override {
    Log().Add({"IsQueryRecovery", {}, {}});
    if (!query) return E_POINTER;
    *query = g_pending ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

}  // namespace

HRESULT CreateRecoveryEngineStandIn(REFIID iid, void** ppv) { return HandOut(new Engine, iid, ppv); }
void SetRecoveryQueryPending(bool pending) { g_pending = pending; }
std::vector<ServiceCall> GetRecoveryEngineCalls() { return Log().Calls(); }
void ResetRecoveryEngineStandIn() {
  g_pending = false;
  Log().Clear();
}

}  // namespace qx::services

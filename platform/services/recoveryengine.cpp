/*
 * One process-wide flag answers for all engine objects: the setter writes it and IsQueryRecovery
 * reads it at call time, so an engine handed out earlier also sees a later change.
 */
#include "platform/services/recoveryengine.h"

#include <atomic>

#include "platform/services/comobject.h"

namespace qx::services {
namespace {

std::atomic<bool> g_pending{false};

class Engine final : public ComObject<IRecoveryEngine> {
 public:
  HRESULT IsQueryRecovery(VARIANT_BOOL* query) override {
    if (!query) return E_POINTER;
    *query = g_pending ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

}  // namespace

HRESULT CreateRecoveryEngineStandIn(REFIID iid, void** ppv) { return HandOut(new Engine, iid, ppv); }
void SetRecoveryQueryPending(bool pending) { g_pending = pending; }
void ResetRecoveryEngineStandIn() { g_pending = false; }

}  // namespace qx::services

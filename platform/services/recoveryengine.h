// The chat recovery engine, as far as the frame manager asks it before a logout or exit: whether its
// recovery question is on screen. The engine is a class of the layer itself; this stand-in is not
// registered with the core runtime on its own (it would hide the layer's class): tests install it
// by class id with CreateRecoveryEngineStandIn.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IRecoveryEngine : IUnknown {
  // VARIANT_TRUE while the recovery question is shown.
  virtual HRESULT IsQueryRecovery(VARIANT_BOOL* query) = 0;
};
QX_DEFINE_IID(IRecoveryEngine, "C7A513F5-9960-4220-A86B-0967DD1CCCC0");

struct RecoveryEngine;
QX_DEFINE_IID(RecoveryEngine, "78F1EF48-77EC-4966-8CFC-32B45D6FEFB7");
#define CLSID_RecoveryEngine __uuidof(RecoveryEngine)

namespace qx::services {
// A new stand-in engine (a factory for qx::zqcore::RegisterClass / ScopedClassOverride).
HRESULT CreateRecoveryEngineStandIn(REFIID iid, void** ppv);
// What every stand-in engine answers (false at start).
void SetRecoveryQueryPending(bool pending);
// Tests: not pending.
void ResetRecoveryEngineStandIn();
}  // namespace qx::services

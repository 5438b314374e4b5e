// The simulator's controls of platform/services/qxsession.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/qxsession.h"

namespace qx::services {
// Tests: no records.
void ResetQXLoginSessionForTesting();
}  // namespace qx::services

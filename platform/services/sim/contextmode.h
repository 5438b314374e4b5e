// The simulator's controls of platform/services/contextmode.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/contextmode.h"

namespace qx::services {
// Tests: the mode back to "normal", the installation's settings file, no records.
void ResetContextModeForTesting();
}  // namespace qx::services

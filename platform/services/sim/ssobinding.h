// The simulator's controls of platform/services/ssobinding.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/ssobinding.h"

namespace qx::services {
void ResetSsoBindingForTesting();
// The "sim.open.*" commands (see platform/services/ssobinding.h); called with the other simulated
// commands.
void SubscribeSimPageCommands();
}  // namespace qx::services

// The simulator's controls of platform/services/helpplugin.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/helpplugin.h"

namespace qx::services {
// Subscribes the tool-window requests on the current default bus.
void SubscribeSimHelpCenter();
}  // namespace qx::services

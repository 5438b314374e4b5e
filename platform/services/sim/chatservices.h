// The simulator's controls of platform/services/chatservices.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/chatservices.h"

namespace qx::services {
// Tests: every setting back to its default, no records.
void ResetChatServicesForTesting();
}  // namespace qx::services

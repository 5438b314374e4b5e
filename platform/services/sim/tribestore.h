// The simulator's controls of platform/services/tribestore.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/tribestore.h"

namespace qx::services {
// Tests: forgets the store, the records and the files named.
void ResetTribeStoreForTesting();
}  // namespace qx::services

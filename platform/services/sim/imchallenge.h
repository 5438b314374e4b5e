// The simulator's controls of platform/services/imchallenge.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/imchallenge.h"

namespace qx::services {
// "sim.im.products".
void SubscribeSimChallengeCommands();
void ResetImChallengeForTesting();
}  // namespace qx::services

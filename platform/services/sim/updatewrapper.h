// The simulator's controls of platform/services/updatewrapper.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/updatewrapper.h"

namespace qx::services {
// The driver's commands (see platform/services/updatewrapper.h); subscribed with the other
// simulated-side commands.
void SubscribeSimUpdater();
// Tests: the updater as by "sim.update.running" / "sim.update.state"; whether the next start works.
void SetSimUpdaterRunning(bool running);
void SetSimUpdaterState(LONG state);
void SetSimUpdaterStartWorks(bool works);
// Not running, state 0, on course, starts work, no records.
void ResetSimUpdaterForTesting();
}  // namespace qx::services

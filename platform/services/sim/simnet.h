// The simulated network's bus commands that are no login matter (see simnet.cpp): downloads from a
// loopback server through the client's download service.
#pragma once

namespace qx::services {

// Subscribes the commands on the current default bus (the login service stand-in does it when it
// is made, as it does for its own commands).
void SubscribeSimNetwork();

}  // namespace qx::services

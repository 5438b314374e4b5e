// The simulator's controls of platform/services/webcontrol.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include <string>
#include <vector>

#include "platform/services/webcontrol.h"

namespace qx::services {
// ops "AppendSwitchs" (args: the switches, UTF-8 decoded), "ClosePreloadRender" (args: the name;
// numbers: wait 0/1).
std::vector<ServiceCall> GetWebControlCalls();
void ClearWebControlCalls();
// The folder ClearCache empties (files below it, recursively); empty: nothing to clear.
void SetWebControlCacheDir(const std::wstring& dir);
// Every later ClearCache fails (-1) while set; "sim.webcache.fail 1" / "0" on the bus.
void SetWebCacheFailure(bool fail);
// Subscribes "sim.webcache.fail" on the current default bus.
void SubscribeSimWebControl();
// Waits (real time, at most ms) until no ClearCache work is queued or running.
bool WaitWebControlIdle(int ms);
}  // namespace qx::services

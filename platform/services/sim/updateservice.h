// The simulator's controls of platform/services/updateservice.h (host, bench and tests only: the
// layer's build refuses a layer file that includes this header).
#pragma once
#include <string>
#include <vector>

#include "platform/services/updateservice.h"

namespace qx::services {
std::vector<ServiceCall> GetUpdateServiceCalls();
// Tests: the version the next checks offer (empty: none) and its guide type; no records.
void SetUpdateOffer(const std::wstring& version, int guideType);
void ResetUpdateServiceForTesting();
// "sim.update.offer"; subscribed with the other simulated-side commands.
void SubscribeSimUpdateService();
}  // namespace qx::services

// The simulator's controls of platform/services/transfer.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/transfer.h"

namespace qx::services {
// folder: the session belongs to the folder-transfer service.
void AddSimTransferSession(bool folder, const std::wstring& sessionId, const std::wstring& first,
                           const std::wstring& second);
void ResetTransfersForTesting();
}  // namespace qx::services

// The simulator's controls of platform/services/tribedialog.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/tribedialog.h"

namespace qx::services {
// The registered tribe dialogs that are alive, in creation order.
std::vector<SimTribeDialog> GetSimTribeDialogs();
// Makes the tribe dialog object (the chat dialog class's factory calls it for ITribeChatDialog).
HRESULT CreateSimTribeDialog(REFIID iid, void** ppv);
// Tests: forgets the dialogs (their windows stay with the UI tear-down) and the settings.
void ResetTribeDialogsForTesting();
}  // namespace qx::services

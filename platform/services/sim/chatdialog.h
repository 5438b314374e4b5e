// The simulator's controls of platform/services/chatdialog.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/chatdialog.h"

namespace qx::services {
// The registered dialogs that are alive, in creation order.
std::vector<SimChatDialog> GetSimChatDialogs();
// Tests: forgets the dialogs (their windows stay with the UI tear-down) and the settings.
void ResetChatDialogsForTesting();
}  // namespace qx::services

// The simulator's controls of platform/services/tribedialog.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/tribedialog.h"

namespace qx::services {
// The registered tribe dialogs that are alive, in creation order.
std::vector<SimTribeDialog> GetSimTribeDialogs();
// Makes the tribe dialog object (the chat dialog class's factory calls it for ITribeChatDialog).
HRESULT CreateSimTribeDialog(REFIID iid, void** ppv);
// The tribe windows close at the session's end, as the client's tribe module's do: a logout
// ("im.biz.login.vzlogoutok"), a kick, an expiry, a server sign-out or a session error (either
// side); each closes as the driver's close does, after the layer has handled the message.
void SubscribeSimTribeDialogs();
// Tests: forgets the dialogs (their windows stay with the UI tear-down) and the settings.
void ResetTribeDialogsForTesting();
}  // namespace qx::services

// The simulator's controls of platform/services/imcu.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/imcu.h"

namespace qx::services {
// Tests: the lists of a user instead of the file's; options of every user dropped.
void SetSimContacts(const std::wstring& userId, const std::vector<std::wstring>& contacts,
                    const std::vector<std::wstring>& black);
// The signed-in user's contacts, in order (the selection window lists them).
std::vector<std::wstring> SimContactsOfCurrentUser();
void ResetClientUtilsForTesting();
}  // namespace qx::services

// The utility library's functions of the current workbench user (VZCU_), answered from the login
// service stand-in's session, and its debug-key hook.
#pragma once
#include <vector>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The workbench account is signed in (the argument is not used).
bool VZCU_IsVZLogined(void* reserved = nullptr);
// The IM connection is signed in.
bool VZCU_IsQXLogined();
// Signed in with reduced service.
bool VZCU_IsDegradeLogined();
// Empty while nobody is signed in.
CString VZCU_GetCurrentUserNick();
CString VZCU_GetCurrentUserSite();
// The site followed by the account ("dodaveroalice").
CString VZCU_GetCurSiteUserID();

// Watches the key codes of key presses for the sequence that switches debugging on. The stand-in
// only records them.
void CheckEnableDebug(BYTE key);

namespace qx::services {
std::vector<BYTE> GetDebugKeys();
void ClearDebugKeys();
}  // namespace qx::services

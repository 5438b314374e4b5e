// The utility library's functions of the current workbench user (VZCU_), answered from the login
// service stand-in's session, and its debug-key hook.
#pragma once
#include <vector>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The workbench account is signed in. *reLogin (when given) tells whether this sign-in
// reconnects a session that was lost; the stand-in never reconnects, so it is always 0.
bool VZCU_IsVZLogined(int* reLogin = nullptr);
// The IM connection is signed in.
bool VZCU_IsQXLogined();
// Signed in with reduced service.
bool VZCU_IsDegradeLogined();
// Empty while nobody is signed in.
CString VZCU_GetCurrentUserNick();
CString VZCU_GetCurrentUserSite();
// The user asked for the IM connection with the workbench account.
bool VZCU_IsCheckedLoginQX();
// The server's time in seconds (the argument is not used).
LONGLONG VZCU_GetCurrentServerTime(int reserved);
// The nick as window captions show it; empty while nobody is signed in.
CString VZCU_GetCurrentUserCaptionNick();
// The user's own predefined status (1 online, 2 busy, 3 away, 7 invisible).
int IMCM_GetSelfStatus();
// Sets the user's own status (the session's) and posts "ims.biz.cu.statuschanged"; nothing while
// the IM side is not signed in.
void IMCM_ChangeSelfStatus(int status);
// The site followed by the account ("dodaveroalice").
CString VZCU_GetCurSiteUserID();

// Watches the key codes of key presses for the sequence that switches debugging on. The stand-in
// only records them.
void CheckEnableDebug(BYTE key);

namespace qx::services {
std::vector<BYTE> GetDebugKeys();
void ClearDebugKeys();
}  // namespace qx::services

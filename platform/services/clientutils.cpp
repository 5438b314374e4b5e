/*
 * Answers questions about the current user by asking the login service anew on each call; nothing
 * of the session is cached here, so two calls in a row can see different sign-in states. The
 * debug-key list is the only state kept here, shared by its three functions under one mutex.
 */
#include "platform/services/clientutils.h"

#include <mutex>

#include "platform/base/clock.h"
#include "platform/services/loginservice.h"

namespace {
struct DebugKeys {
  std::mutex mu;
  std::vector<BYTE> keys;
};
DebugKeys& Keys() {
  static auto* k = new DebugKeys;
  return *k;
}
}  // namespace

bool VZCU_IsVZLogined(int* reLogin) {
  if (reLogin) *reLogin = 0;
  return qx::services::GetLoginSession().vzLogined;
}
bool VZCU_IsQXLogined() { return qx::services::GetLoginSession().qxLogined; }
bool VZCU_IsDegradeLogined() { return qx::services::GetLoginSession().degraded; }

CString VZCU_GetCurrentUserNick() {
  auto s = qx::services::GetLoginSession();
  // Decided by the user id, not by the nick, so a nick still in the session is not returned once
  // the id is empty.
  return s.SiteUserId().empty() ? CString() : CString(s.nick.c_str());
}

CString VZCU_GetCurrentUserSite() {
  auto s = qx::services::GetLoginSession();
  return s.SiteUserId().empty() ? CString() : CString(s.site.c_str());
}

bool VZCU_IsCheckedLoginQX() { return qx::services::GetLoginSession().checkedLoginQX; }

LONGLONG VZCU_GetCurrentServerTime(int) { return qx::ClockTimeT(); }

CString VZCU_GetCurrentUserCaptionNick() { return VZCU_GetCurrentUserNick(); }

int IMCM_GetSelfStatus() { return qx::services::GetLoginSession().selfStatus; }

void IMCM_ChangeSelfStatus(int status) { qx::services::ChangeSelfStatus(status); }

CString VZCU_GetCurSiteUserID() { return CString(qx::services::GetLoginSession().SiteUserId().c_str()); }

void CheckEnableDebug(BYTE key) {
  std::lock_guard<std::mutex> lock(Keys().mu);
  // Bounds the list by dropping the oldest 100 in one go: the key arriving at 1000 entries leaves
  // 901.
  if (Keys().keys.size() >= 1000) Keys().keys.erase(Keys().keys.begin(), Keys().keys.begin() + 100);
  Keys().keys.push_back(key);
}

namespace qx::services {
std::vector<BYTE> GetDebugKeys() {
  std::lock_guard<std::mutex> lock(Keys().mu);
  return Keys().keys;
}
void ClearDebugKeys() {
  std::lock_guard<std::mutex> lock(Keys().mu);
  Keys().keys.clear();
}
}  // namespace qx::services

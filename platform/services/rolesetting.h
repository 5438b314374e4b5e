// The role-setting service of the workbench side: the login frame names the domain the user chose
// for an account that had to choose its role. The stand-in records the call and lets the waiting
// login go on (loginservice.h).
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IRoleSettingService : IUnknown {
  // needPostInit: the client will show the post-init page first.
  virtual HRESULT SetSelectedDomain(BSTR domainId, VARIANT_BOOL needPostInit) = 0;
};
QX_DEFINE_IID(IRoleSettingService, "F750CE78-82A6-42E5-BF96-2BC1E5E1AD24");

struct RoleSettingService;
QX_DEFINE_IID(RoleSettingService, "34C22877-3630-4E7B-B604-EF831C8DCFC7");
#define CLSID_RoleSettingService __uuidof(RoleSettingService)

namespace qx::services {
// op "SetSelectedDomain"; args: the domain id; numbers: needPostInit 0/1.
std::vector<ServiceCall> GetRoleSettingCalls();
void ClearRoleSettingCalls();
}  // namespace qx::services

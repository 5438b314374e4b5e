/*
 * Registers, at static initialization, a service whose one method logs the chosen domain and
 * passes it to the pending login, whose result goes back to the caller.
 */
#include "platform/services/rolesetting.h"

#include "platform/services/comobject.h"
#include "platform/services/loginservice.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

class Service final : public ComObject<IRoleSettingService> {
 public:
  HRESULT SetSelectedDomain(BSTR domainId, VARIANT_BOOL needPostInit) override {
    const std::wstring id = Text(domainId);
    // Logged before the check, so a call with an empty id also shows in the record. VARIANT_TRUE
    // is -1, hence the mapping to 1.
    Log().Add({"SetSelectedDomain", {id}, {needPostInit ? 1 : 0}});
    if (id.empty()) return E_INVALIDARG;
    return SelectPendingRoleDomain(id);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_RoleSettingService,
                              [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetRoleSettingCalls() { return Log().Calls(); }
void ClearRoleSettingCalls() { Log().Clear(); }

}  // namespace qx::services

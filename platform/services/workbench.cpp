/*
 * Answers the workbench service's plugin calls by logging their six texts and returning one
 * process-wide HRESULT, S_OK until it is changed; a static object registers the class with zqcore
 * during start-up.
 */
#include "platform/services/workbench.h"

#include <atomic>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}
// Atomic, because the answer can be set on one thread while a call reads it on another.
std::atomic<HRESULT> g_answer{S_OK};

class Service final : public ComObject<IWorkbenchService> {
 public:
  HRESULT CallPlugin(BSTR pluginId, BSTR sourceTag, BSTR requestId, BSTR method, BSTR args, BSTR key) override {
    Log().Add({"CallPlugin", {Text(pluginId), Text(sourceTag), Text(requestId), Text(method), Text(args), Text(key)}, {}});
    return g_answer.load();
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_WorkbenchService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetWorkbenchCalls() { return Log().Calls(); }
void ClearWorkbenchCalls() { Log().Clear(); }
void SetWorkbenchAnswer(HRESULT hr) { g_answer = hr; }

}  // namespace qx::services

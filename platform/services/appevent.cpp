/*
 * Registers a factory for the dispatcher's class id during static initialisation; the objects it
 * makes append their events to one process-wide log, which the functions at the end read and
 * clear.
 */
#include "platform/services/appevent.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  // Never deleted, so it outlives static destruction.
  static auto* log = new CallLog;
  return *log;
}

class Dispatcher final : public ComObject<IAppEventDispatcher> {
 public:
  HRESULT DispatchEvent(LONG eventId, LPCOLESTR text, LONG reserved) override {
    Log().Add({"DispatchEvent", {Text(text)}, {eventId, reserved}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_AppEventDispatcher,
                              [](REFIID iid, void** ppv) { return HandOut(new Dispatcher, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetAppEventCalls() { return Log().Calls(); }
void ClearAppEventCalls() { Log().Clear(); }

}  // namespace qx::services

#include "platform/services/browserservice.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

class Service final : public ComObject<IBrowserService> {
 public:
  HRESULT PrepareUrl(BSTR url, BSTR* result, LONG flags) override {
    if (!result) return E_POINTER;
    Log().Add({"PrepareUrl", {Text(url)}, {flags}});
    *result = SysAllocString(url ? url : L"");
    return *result ? S_OK : E_OUTOFMEMORY;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_BrowserService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetBrowserServiceCalls() { return Log().Calls(); }
void ClearBrowserServiceCalls() { Log().Clear(); }

}  // namespace qx::services

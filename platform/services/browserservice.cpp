/*
 * Registers, from a static object's constructor, a class whose PrepareUrl gives the caller a newly
 * allocated copy of the address.
 */
#include "platform/services/browserservice.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

class Service final : public ComObject<IBrowserService> {
 public:
  HRESULT PrepareUrl(BSTR url, BSTR* result, LONG) override {
    if (!result) return E_POINTER;
    *result = SysAllocString(url ? url : L"");
    // A null address was turned into an empty string, so null here means the allocation failed.
    return *result ? S_OK : E_OUTOFMEMORY;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_BrowserService, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace
}  // namespace qx::services

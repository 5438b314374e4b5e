/*
 * Registers the post-login class with zqcore during static initialisation. Each creation makes a
 * new object, but the notices of all of them go to one process-wide log.
 */
#include "platform/services/postlogin.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  // Allocated once and never freed, so the log is still usable during static destruction.
  static auto* log = new CallLog;
  return *log;
}

class PostLogin final : public ComObject<IPostLoginObject> {
 public:
  HRESULT OnMainFrameCreated() override {
    Log().Add({"OnMainFrameCreated", {}, {}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_PostLoginObject, [](REFIID iid, void** ppv) { return HandOut(new PostLogin, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetPostLoginCalls() { return Log().Calls(); }
void ClearPostLoginCalls() { Log().Clear(); }

}  // namespace qx::services

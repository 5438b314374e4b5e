/*
 * Registers the time service at static initialization. GetServerTime reads the platform clock on
 * each call, while GetAccount turns the login session of that moment into a small object holding
 * two flags.
 */
#include "platform/services/servertime.h"

#include "platform/base/clock.h"
#include "platform/services/comobject.h"
#include "platform/services/loginservice.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// The flags of the account signed in when the object was handed out.
class Account final : public ComObject<IServerAccount> {
 public:
  explicit Account(const LoginSession& session)
      : quexNumLogined_(session.quexNumLogined), bindQuexNum_(session.bindQuexNum) {}
  HRESULT IsQuexNumLogined(VARIANT_BOOL* value) override { return Give(quexNumLogined_, value); }
  HRESULT IsBindQuexNum(VARIANT_BOOL* value) override { return Give(bindQuexNum_, value); }

 private:
  static HRESULT Give(bool flag, VARIANT_BOOL* value) {
    if (!value) return E_POINTER;
    *value = flag ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  bool quexNumLogined_, bindQuexNum_;
};

class Service final : public ComObject<IServerTimeService> {
 public:
  HRESULT GetServerTime(LONGLONG* seconds) override {
    if (!seconds) return E_POINTER;
    *seconds = qx::ClockTimeT();
    return S_OK;
  }
  HRESULT GetAccount(IServerAccount** account) override {
    if (!account) return E_POINTER;
    *account = nullptr;
    // One local copy serves both the sign-in test and the flags, so they describe the same session
    // even if the login changes in between.
    const LoginSession session = GetLoginSession();
    // An empty site user id means nobody is signed in; the out pointer is already null, so the
    // caller is left with no stale object.
    if (session.SiteUserId().empty()) return E_FAIL;
    *account = new Account(session);
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ServerTimeService,
                              [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace
}  // namespace qx::services

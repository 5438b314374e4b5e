/*
 * Writes the calls on the skin manager and on the skin target into one shared log, so GetSkinCalls
 * also shows how calls on the two followed each other. The objects keep no state; each creation
 * gives a new one, and the log outlives them all.
 */
#include "platform/services/skinmanager.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  // Made on first use and never freed, so it can be used during static initialization and at exit.
  static auto* log = new CallLog;
  return *log;
}

class SkinManagerObject final : public ComObject<ISkinManager> {
 public:
  HRESULT LoadUserSkin(BSTR siteUserId) override {
    Log().Add({"LoadUserSkin", {Text(siteUserId)}, {}});
    return S_OK;
  }
  HRESULT SelectSkin(BSTR skinId) override {
    Log().Add({"SelectSkin", {Text(skinId)}, {}});
    return S_OK;
  }
  HRESULT SetSkinLevel(LONG level) override {
    Log().Add({"SetSkinLevel", {}, {level}});
    return S_OK;
  }
  HRESULT SetSkinFlag(LONG flag) override {
    Log().Add({"SetSkinFlag", {}, {flag}});
    return S_OK;
  }
  HRESULT ApplySkin() override {
    Log().Add({"ApplySkin", {}, {}});
    return S_OK;
  }
};

class SkinTarget final : public ComObject<ISkinTargetComponent> {
 public:
  HRESULT Reset() override {
    Log().Add({"Reset", {}, {}});
    return S_OK;
  }
  // The parts are recorded as given, with no check of their range.
  HRESULT SetSkinColor(LONG red, LONG green, LONG blue) override {
    Log().Add({"SetSkinColor", {}, {red, green, blue}});
    return S_OK;
  }
};

struct Registration {
  // Runs during static initialization, which makes both classes known without a call from
  // elsewhere.
  Registration() {
    qx::zqcore::RegisterClass(CLSID_SkinManager,
                              [](REFIID iid, void** ppv) { return HandOut(new SkinManagerObject, iid, ppv); });
    qx::zqcore::RegisterClass(CLSID_SkinTargetComponent,
                              [](REFIID iid, void** ppv) { return HandOut(new SkinTarget, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetSkinCalls() { return Log().Calls(); }
void ClearSkinCalls() { Log().Clear(); }

}  // namespace qx::services

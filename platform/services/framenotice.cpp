/*
 * Two small COM classes, created through zqcore, write the frame's destruction and each skin
 * colour into one shared call log, which the free functions at the end read and clear.
 */
#include "platform/services/framenotice.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

class Notice final : public ComObject<IFrameDestroyNotify> {
 public:
  HRESULT NotifyFrameDestroyed() override {
    Log().Add({"NotifyFrameDestroyed", {}, {}});
    return S_OK;
  }
};

class ColorReceiver final : public ComObject<ISkinColorReceiver> {
 public:
  HRESULT SetSkinColor(ULONG color) override {
    // The cast keeps the 32 bits: 0x00FF8000 stays 16744448, but a value with the top bit set is
    // recorded as a negative number.
    Log().Add({"SetSkinColor", {}, {static_cast<LONG>(color)}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_SkinColorReceiver,
                              [](REFIID iid, void** ppv) { return HandOut(new ColorReceiver, iid, ppv); });
    qx::zqcore::RegisterClass(CLSID_FrameDestroyNotify,
                              [](REFIID iid, void** ppv) { return HandOut(new Notice, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetFrameNoticeCalls() { return Log().Calls(); }
void ClearFrameNoticeCalls() { Log().Clear(); }

}  // namespace qx::services

#include "platform/services/endsession.h"

#include "platform/base/guid.h"
#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& EndLog() {
  // Never deleted, so objects released or called late during exit can still record.
  static auto* log = new CallLog;
  return *log;
}
CallLog& RoamLog() {
  static auto* log = new CallLog;
  return *log;
}

struct Target {
  const CLSID& clsid;
  const IID& iid;
};
const Target kTargets[] = {
    {__uuidof(SessionEndClass1), __uuidof(ISessionEndTarget1)}, {__uuidof(SessionEndClass2), __uuidof(ISessionEndTarget2)},
    {__uuidof(SessionEndClass4), __uuidof(ISessionEndTarget4)}, {__uuidof(SessionEndClass5), __uuidof(ISessionEndTarget5)},
    {__uuidof(SessionEndClass6), __uuidof(ISessionEndTarget6)}, {__uuidof(SessionEndClass7), __uuidof(ISessionEndTarget7)},
    {__uuidof(SessionEndClass8), __uuidof(ISessionEndTarget8)}, {__uuidof(SessionEndClass9), __uuidof(ISessionEndTarget9)},
    {__uuidof(SessionDroppedClass), IID_IUnknown},
};

// One component: answers IUnknown and its own interface id.
class SessionObject final : public IEndSessionTarget {
 public:
  SessionObject(const CLSID& clsid, const IID& iid) : clsid_(clsid), iid_(iid) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // The numbered interfaces add no methods to IEndSessionTarget, so the same pointer fits
    // whichever id the object was given.
    if (riid != IID_IUnknown && riid != iid_) return E_NOINTERFACE;
    *ppv = static_cast<IEndSessionTarget*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The result is kept in a local because the members are gone after the delete.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT EndSession() override {
    RecordEndSession(clsid_);
    return S_OK;
  }

 private:
  // Starts at one, the creator's own reference.
  std::atomic<ULONG> refs_{1};
  CLSID clsid_;
  IID iid_;
};

class RoamService final : public ComObject<ISettingRoamService> {
 public:
  HRESULT SetSystemSettingRoam(VARIANT_BOOL roam) override {
    // VARIANT_TRUE is -1, so the value is normalized to 1 for the log.
    RoamLog().Add({"SetSystemSettingRoam", {}, {roam != VARIANT_FALSE ? 1 : 0}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    for (const Target& t : kTargets) {
      // Copies for the lambda to capture by value, as the factory runs long after this loop has
      // ended.
      const CLSID clsid = t.clsid;
      const IID iid = t.iid;
      qx::zqcore::RegisterClass(clsid, [clsid, iid](REFIID riid, void** ppv) {
        return HandOut(new SessionObject(clsid, iid), riid, ppv);
      });
    }
    qx::zqcore::RegisterClass(CLSID_SettingRoamService,
                              [](REFIID iid, void** ppv) { return HandOut(new RoamService, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetEndSessionCalls() { return EndLog().Calls(); }
void ClearEndSessionCalls() { EndLog().Clear(); }
void RecordEndSession(REFCLSID clsid) { EndLog().Add({"EndSession", {qx::GuidToString(clsid)}, {}}); }

void CreateSessionEndInstances() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  // Classes 2 and 4 and the dropped class are left out. One that fails to come up does not stop
  // the rest, and no reference obtained here is kept.
  for (const CLSID& clsid : {__uuidof(SessionEndClass1), __uuidof(SessionEndClass5), __uuidof(SessionEndClass6),
                             __uuidof(SessionEndClass7), __uuidof(SessionEndClass8), __uuidof(SessionEndClass9)}) {
    IUnknown* made = nullptr;
    if (SUCCEEDED(core->GetInstance(clsid, L"", IID_IUnknown, reinterpret_cast<void**>(&made))) && made)
      made->Release();
  }
  core->Release();
}

std::vector<ServiceCall> GetSettingRoamCalls() { return RoamLog().Calls(); }
void ClearSettingRoamCalls() { RoamLog().Clear(); }

}  // namespace qx::services

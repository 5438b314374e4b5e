/*
 * Connects page objects to the plugin call and event services and records the traffic. A
 * CWebDispatchObject attaches itself under its name when constructed; Detach and Unregister later
 * send that same name to the two services. The services keep no table of names or bridges: they
 * write to one shared log, which the work bench objects also use for their creation and release.
 */
#include "platform/services/webbridge.h"

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Allocated once and not deleted, so objects destroyed late in shutdown, such as a static work
// bench, can still log.
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

class PluginCalls final : public ComObject<IPluginCallService> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Attach(BSTR name, IUnknown* bridge) override {
    // Logged before the arguments are checked, with 1 or 0 for whether a bridge was given. The
    // pointer itself isn't stored and gets no AddRef, so attaching does not keep the bridge alive.
    Log().Add({"Attach", {Text(name)}, {bridge ? 1 : 0}});
    return bridge && name && *name ? S_OK : E_INVALIDARG;
  }
  HRESULT Detach(BSTR name) override {
    Log().Add({"Detach", {Text(name)}, {}});
    // Succeeds for any name, including one that was not attached, so a repeated Detach does no
    // harm to the caller's flow.
    return S_OK;
  }
};

class PluginEvents final : public ComObject<IPluginEventService> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Unregister(BSTR name) override {
    Log().Add({"Unregister", {Text(name)}, {}});
    return S_OK;
  }
};

// Fetches a service by class id. The caller owns the returned reference and must Release it; null
// means that the runtime or the service was not available.
template <class I>
I* Instance(REFCLSID clsid) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  I* out = nullptr;
  // Whatever a failed call left in out is discarded, so callers can rely on the null test alone.
  if (FAILED(core->GetInstance(clsid, L"", __uuidof(I), reinterpret_cast<void**>(&out)))) out = nullptr;
  core->Release();
  return out;
}

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_PluginCallService,
                              [](REFIID iid, void** ppv) { return HandOut(new PluginCalls, iid, ppv); });
    qx::zqcore::RegisterClass(CLSID_PluginEventService,
                              [](REFIID iid, void** ppv) { return HandOut(new PluginEvents, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetWebBridgeCalls() { return Log().Calls(); }
void ClearWebBridgeCalls() { Log().Clear(); }

}  // namespace qx::services

using qx::services::Instance;

// A null name is stored as empty, because constructing a std::wstring from a null pointer is
// undefined.
CSDKWorkBench::CSDKWorkBench(const wchar_t* name) : name_(name ? name : L"") {
  qx::services::Log().Add({"CreateWorkBench", {name_}, {}});
}

CSDKWorkBench::~CSDKWorkBench() { qx::services::Log().Add({"ReleaseWorkBench", {name_}, {}}); }

// Without the service this quietly does nothing. The BSTR belongs to this method, so it is freed
// after the call, and the service reference is released last.
void CPluginCallServiceHandler::Detach() {
  if (IPluginCallService* calls = Instance<IPluginCallService>(CLSID_PluginCallService)) {
    BSTR name = SysAllocString(name_.c_str());
    calls->Detach(name);
    SysFreeString(name);
    calls->Release();
  }
}

void CPluginCallServiceHandler::Unregister() {
  if (IPluginEventService* events = Instance<IPluginEventService>(CLSID_PluginEventService)) {
    BSTR name = SysAllocString(name_.c_str());
    events->Unregister(name);
    SysFreeString(name);
    events->Release();
  }
}

CWebDispatchObject::CWebDispatchObject(IUIComponent* page, const wchar_t* name)
    : CPluginCallServiceHandler(name), page_(page) {
  // The base class has stored the name by now, so GetName works here. The object passes itself on
  // while still under construction; PluginCalls just tests the pointer for null. The result of
  // Attach is dropped, so an empty name is refused there but the object is still built.
  if (IPluginCallService* calls = Instance<IPluginCallService>(CLSID_PluginCallService)) {
    BSTR bstr = SysAllocString(GetName().c_str());
    calls->Attach(bstr, static_cast<IUnknown*>(this));
    SysFreeString(bstr);
    calls->Release();
  }
}

// A second module (shared library) with a COM class and module hooks of its own.
#include <atomic>

#include "platform/com/com.h"

namespace {
// Keeps its own counts of objects created and still alive, fed by hooks that ComTestModuleRegister
// installs, so that a caller in another module can create an object here and check where it was
// counted.
std::atomic<int> g_created{0};
std::atomic<int> g_alive{0};
void Created() {
  ++g_created;
  ++g_alive;
}
void Destroyed() { --g_alive; }

class CModuleObject : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IDispatch> {
 public:
  BEGIN_COM_MAP(CModuleObject)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
};
}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT ComTestModuleCreate(IUnknown** out) {
  return qx::com::CreateObject<CModuleObject>(nullptr, IID_IUnknown, reinterpret_cast<void**>(out));
}

// Has to run before ComTestModuleCreate for the new object to show up in the counters. The lock
// hooks are not set.
extern "C" __attribute__((visibility("default"))) void ComTestModuleRegister() {
  qx::com::ModuleCountHooks hooks;
  hooks.objectCreated = &Created;
  hooks.objectDestroyed = &Destroyed;
  qx::com::SetModuleCountHooks(hooks);
}

extern "C" __attribute__((visibility("default"))) int ComTestModuleCreated() { return g_created; }
extern "C" __attribute__((visibility("default"))) int ComTestModuleAlive() { return g_alive; }

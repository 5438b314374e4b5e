// The COM server module: the library's entry points over the object map.
#include "core/ComModule.h"

#include <atomic>

namespace {
std::atomic<LONG> g_lockCount{0};
std::atomic<LONG> g_objectCount{0};
}  // namespace

namespace qxapp {
void ModuleLock() { ++g_lockCount; }
void ModuleUnlock() { --g_lockCount; }
void ModuleObjectCreated() { ++g_objectCount; }
void ModuleObjectDestroyed() { --g_objectCount; }
LONG ModuleLockCount() { return g_lockCount.load() + g_objectCount.load(); }
}  // namespace qxapp

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  (void)rclsid;
  (void)riid;
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" QX_EXPORT HRESULT DllCanUnloadNow() { return qxapp::ModuleLockCount() == 0 ? S_OK : S_FALSE; }

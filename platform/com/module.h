// Module lock and object counts. A COM server module (the layer's library) registers its hooks;
// objects made by CComObject<T>/CComAggObject<T> and LockServer calls on factories of its object map
// reach the hooks of the module whose code they were compiled into, so objects of other modules
// sharing this platform library never count towards it.
#pragma once
#include "platform/base/wintypes.h"

namespace qx::com {
struct ModuleCountHooks {
  void (*lock)() = nullptr;             // IClassFactory::LockServer(TRUE)
  void (*unlock)() = nullptr;           // IClassFactory::LockServer(FALSE)
  void (*objectCreated)() = nullptr;    // a COM object of the module was constructed
  void (*objectDestroyed)() = nullptr;  // ... and destroyed
};

// The module is the executable or shared library that holds the hook functions (the first non-null
// one). A second registration for the same module replaces the first. Returns false when no hook is set.
bool SetModuleCountHooks(const ModuleCountHooks& hooks);
// Drops the hooks of the module that holds these functions (a module about to be unloaded).
void ClearModuleCountHooks(const ModuleCountHooks& hooks);

namespace detail {
enum class ModuleEvent { kLock, kUnlock, kObjectCreated, kObjectDestroyed };
// The load address of the module that holds code (null when it cannot be told).
const void* ModuleOf(const void* code) noexcept;
void NotifyModule(const void* module, ModuleEvent event) noexcept;

template <class T>
void ModuleAnchor() {}
// The module T's COM wrappers were compiled into.
template <class T>
const void* ModuleOfClass() noexcept {
  static const void* const module = ModuleOf(reinterpret_cast<const void*>(&ModuleAnchor<T>));
  return module;
}
}  // namespace detail
}  // namespace qx::com

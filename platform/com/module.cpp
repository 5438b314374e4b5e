// Module count hooks, kept per module (executable or shared library) by its load address.
#include "platform/com/module.h"

#include <dlfcn.h>

#include <mutex>
#include <vector>

namespace qx::com {
namespace {
// Maps each module's load address to its hooks in one list guarded by one mutex. Registering and
// clearing derive the address from a hook function, and NotifyModule searches by the same kind of
// address to pick the hook for an event. A module has at most one entry, because registering again
// overwrites the one it finds.
struct Registration {
  const void* module;
  ModuleCountHooks hooks;
};

// Never destroyed: objects that die during exit still look their module up.
std::mutex& Mutex() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<Registration>& Registrations() {
  static auto* r = new std::vector<Registration>;
  return *r;
}

// One hook is enough to place the whole set: with only unlock filled in, its address identifies
// the module.
const void* AnyHook(const ModuleCountHooks& h) {
  if (h.objectCreated) return reinterpret_cast<const void*>(h.objectCreated);
  if (h.objectDestroyed) return reinterpret_cast<const void*>(h.objectDestroyed);
  if (h.lock) return reinterpret_cast<const void*>(h.lock);
  if (h.unlock) return reinterpret_cast<const void*>(h.unlock);
  return nullptr;
}
}  // namespace

bool SetModuleCountHooks(const ModuleCountHooks& hooks) {
  const void* code = AnyHook(hooks);
  if (!code) return false;
  const void* module = detail::ModuleOf(code);
  std::lock_guard<std::mutex> lock(Mutex());
  for (auto& r : Registrations()) {
    if (r.module == module) {
      r.hooks = hooks;
      return true;
    }
  }
  Registrations().push_back({module, hooks});
  return true;
}

void ClearModuleCountHooks(const ModuleCountHooks& hooks) {
  const void* code = AnyHook(hooks);
  if (!code) return;
  // The entry is matched by module, not by comparing hooks, so a different set from the same
  // module clears it too. With no entry nothing happens.
  const void* module = detail::ModuleOf(code);
  std::lock_guard<std::mutex> lock(Mutex());
  auto& regs = Registrations();
  for (auto it = regs.begin(); it != regs.end(); ++it) {
    if (it->module == module) {
      regs.erase(it);
      return;
    }
  }
}

namespace detail {
const void* ModuleOf(const void* code) noexcept {
  // dladdr returns zero on failure, the reverse of most POSIX calls.
  Dl_info info{};
  if (code && dladdr(code, &info) != 0) return info.dli_fbase;
  return nullptr;
}

void NotifyModule(const void* module, ModuleEvent event) noexcept {
  // The hook is picked under the lock but called after it is released: the mutex is not recursive,
  // so a hook that registers or clears hooks would otherwise deadlock.
  void (*fn)() = nullptr;
  {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const auto& r : Registrations()) {
      if (r.module != module) continue;
      switch (event) {
        case ModuleEvent::kLock: fn = r.hooks.lock; break;
        case ModuleEvent::kUnlock: fn = r.hooks.unlock; break;
        case ModuleEvent::kObjectCreated: fn = r.hooks.objectCreated; break;
        case ModuleEvent::kObjectDestroyed: fn = r.hooks.objectDestroyed; break;
      }
      // Leaves the loop, not the switch. A hook left null keeps fn null and the event is dropped.
      break;
    }
  }
  if (fn) fn();
}
}  // namespace detail
}  // namespace qx::com

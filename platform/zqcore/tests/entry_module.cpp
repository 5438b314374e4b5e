// Plain exports that the layer looks up by name: the daily-update entry and the UI-units
// library's list-item factories. Each call is counted in the module's own state.
#include <cstdint>
#include <functional>
#include <thread>

#include "platform/zqcore/tests/fake_modules.h"

namespace {
FakeEntryState g_state;
int g_item = 0;
}  // namespace

#define QX_EXPORT extern "C" __attribute__((visibility("default")))

QX_EXPORT void* FakeModuleState() { return &g_state; }

QX_EXPORT void ZorEntry() {
  g_state.zorEntryThread = std::hash<std::thread::id>()(std::this_thread::get_id());
  ++g_state.zorEntryCalls;
}

QX_EXPORT LONG_PTR LoadContactListConfig(LONG_PTR argument) {
  ++g_state.loadConfigCalls;
  return argument * 2 + 1;
}

QX_EXPORT void* CreateContactListViewItem(LONG_PTR, LONG_PTR) {
  ++g_state.createItemCalls;
  return &g_item;
}

// A performance-trace module for tests: records every trace call.
#include "platform/modules/cppmodule.h"
#include "platform/zqcore/tests/fake_modules.h"

namespace {
FakeTraceState g_state;

// Timing and Usability both record through here, so one mutex keeps calls from several threads
// whole and in a single order.
void Add(FakeTraceCall call) {
  std::lock_guard<std::mutex> lock(g_state.mu);
  g_state.calls.push_back(std::move(call));
}

struct Timing final : PerfTrace::ITimeTrace {
  void TraceScenario(const wchar_t* name, const std::vector<std::wstring>& values, int phase, uint32_t word1,
                     uint32_t word2, bool flag) override {
    // The braces fill FakeTraceCall by position, so this order must match its field order.
    Add({L"scenario", name, values, phase, word1, word2, flag});
  }
  void Trace(const wchar_t* name, const std::vector<std::wstring>& values, int phase) override {
    // The fields left out keep their defaults: both words 0 and flag false.
    Add({L"trace", name, values, phase});
  }
};

struct Usability final : PerfTrace::IUsabilityTrace {
  void Record(const std::wstring& a, const std::wstring& b) override { Add({L"usability2", L"", {a, b}}); }
  void Record(const std::wstring& a, const std::wstring& b, int value) override {
    // The number is stored as text after the two strings, so ("a", "b", 5) gives values {"a", "b",
    // "5"}; phase stays -1.
    Add({L"usability3", L"", {a, b, std::to_wstring(value)}});
  }
  void Record(const std::wstring& a, const std::wstring& b, const std::wstring& c,
              const std::wstring& d) override {
    Add({L"usability4", L"", {a, b, c, d}});
  }
};

struct Settings final : PerfTrace::ISettings {
  bool GetSetting(const wchar_t* key, std::wstring* value) override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    // Recorded before the key is checked, so keys that get no answer show up too. The match is
    // case-sensitive, and on false *value is left untouched.
    g_state.settingKeys.push_back(key);
    if (std::wstring(key) != L"burntestlist") return false;
    *value = g_state.burnTestList;
    return true;
  }
};

struct Module final : PerfTrace::IPerfTraceModule {
  bool IsBurnTestMode() override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    return g_state.burnTestMode;
  }
  DWORD GetMainThreadId() override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    return g_state.mainThreadId;
  }
  // Both callbacks are dropped, so this module never calls back into whoever set them.
  void SetScopeCallback(PerfTrace::ScopeCallback) override {}
  void SetUsabilityCallback(PerfTrace::UsabilityCallback) override {}
  // Only ids 1 and 3 have a trace. The pointers lead to members of the static g_module, so the
  // caller must not delete them.
  PerfTrace::IPerfTrace* GetTrace(int id) override {
    if (id == 1) return &timing;
    if (id == 3) return &usability;
    return nullptr;
  }
  PerfTrace::ISettings* GetSettings() override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    // Clearing withSettings lets a test run the caller against a module that has no settings
    // object.
    return g_state.withSettings ? &settings : nullptr;
  }
  Timing timing;
  Usability usability;
  Settings settings;
};
Module g_module;
}  // namespace

extern "C" __attribute__((visibility("default"))) void GetCppModuleInterface(void** ppInterface) {
  ++g_state.getInterfaceCalls;
  *ppInterface = static_cast<PerfTrace::IPerfTraceModule*>(&g_module);
}

extern "C" __attribute__((visibility("default"))) void FreeCppModuleInterface(void** ppInterface) {
  *ppInterface = nullptr;
}

extern "C" __attribute__((visibility("default"))) void* FakeModuleState() { return &g_state; }

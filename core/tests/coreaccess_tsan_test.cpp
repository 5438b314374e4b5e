// Concurrent use of the core wrappers and the module singletons (also run under ThreadSanitizer).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/tests/module_test_env.h"
#include "platform/zqcore/tests/test_object.h"

namespace {

// This thread's voluntary context switches so far.
long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

const CLSID kCls = qx::MakeGuid("44444444-0000-0000-0000-00000000000A");

TEST(CoreAccessThreads, OneInstanceForSimultaneousGets) {
  std::atomic<int> calls{0};
  qx::zqcore::ScopedClassOverride reg(kCls, [&](REFIID iid, void** ppv) {
    ++calls;
    std::this_thread::yield();
    return MakeThing(1, iid, ppv);
  });
  constexpr int kThreads = 8;
  for (int round = 0; round < 10; ++round) {
    qx::zqcore::ResetForTesting();
    std::latch start(kThreads);
    std::vector<ITestThing*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        ZqGetInstance(GetCorePtr(), kCls, L"", __uuidof(ITestThing), &got[i]);
      });
    for (auto& t : threads) t.join();
    for (ITestThing* p : got) {
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p, got[0]);
    }
    for (ITestThing* p : got) p->Release();
  }
  EXPECT_EQ(calls, 10);
  qx::zqcore::ResetForTesting();
}

class ModuleThreads : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    ModuleEnv::SetUp();
    ResetLogModuleForTesting();
    ResetPerfTraceModuleForTesting();
  }
  void TearDown() override {
    ResetLogModuleForTesting();
    ResetPerfTraceModuleForTesting();
    ModuleEnv::TearDown();
  }
};

// The first thread holds the module inside its start; the others wait for it and find the module
// fully configured when they return.
TEST_F(ModuleThreads, LogModuleStartsOnceForSimultaneousCallers) {
  InstallModule("fake_log_module", "zorlog.so");
  // Reach the module's state before the layer loads it, through a load of our own.
  HMODULE own = LoadLibraryExW((VersionDirText() + L"zorlog.dll").c_str(), nullptr, 0);
  ASSERT_NE(own, nullptr);
  auto* state = qxtest::FakeStateOf<FakeLogState>(own);
  ASSERT_NE(state, nullptr);
  state->holdGetInterface = true;

  constexpr int kThreads = 6;
  std::latch start(kThreads);
  std::vector<zorlog::ILogModule*> seen(kThreads, nullptr);
  std::vector<std::wstring> propertyFiles(kThreads);
  std::vector<long> switches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      const long before = VoluntarySwitches();
      seen[i] = GetLogModuleInterface();
      switches[i] = VoluntarySwitches() - before;
      std::lock_guard<std::mutex> lock(state->mu);
      propertyFiles[i] = state->propertyFile;
    });
  while (state->getInterfaceCalls.load() == 0) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the others are waiting now
  state->holdGetInterface = false;
  for (auto& t : threads) t.join();

  // The waiters sleep until the start ends instead of waking every millisecond to look (the one
  // thread that ran the start is left out: it yields inside the module).
  std::sort(switches.begin(), switches.end());
  for (int i = 0; i + 1 < kThreads; ++i) EXPECT_LT(switches[i], 20) << "a waiter polled while the module started";

  EXPECT_EQ(state->getInterfaceCalls, 1) << "the module was started once";
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_NE(seen[i], nullptr);
    EXPECT_EQ(seen[i], seen[0]);
    EXPECT_EQ(propertyFiles[i], VersionDirText() + L"log.property") << "caller " << i << " returned before the start ended";
  }
  ResetLogModuleForTesting();
  FreeLibrary(own);
}

TEST_F(ModuleThreads, ConcurrentScopesAndChannelWrites) {
  InstallModule("fake_log_module", "zorlog.so");
  InstallModule("fake_trace_module", "PerfTrace.so");
  std::vector<std::thread> threads;
  std::latch start(4);
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      LogChannel channel = nullptr;
      AcquireLogger(channel, L"TaskPool", 1);
      for (int k = 0; k < 50; ++k) {
        PerfTraceScope scope(1, 1, L"work", {}, L"f.cpp", L"F", k);
        LogWrite(channel, 0, L"task %d/%d", i, k);
      }
      ReleaseLogger(channel);
    });
  for (auto& t : threads) t.join();
  CCppModuleHolder* log = GetLogModule();
  auto* state = qxtest::FakeStateOf<FakeLogState>(log->Module());
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->lines.size(), 200u);
  EXPECT_EQ(state->released.size(), 4u);
  CCppModuleHolder* trace = GetPerfTraceModule();
  auto* traceState = qxtest::FakeStateOf<FakeTraceState>(trace->Module());
  ASSERT_NE(traceState, nullptr);
  EXPECT_EQ(traceState->calls.size(), 400u);
}

}  // namespace

// Concurrency of the object table (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/zqcore/tests/test_object.h"
#include "platform/zqcore/zqcore.h"

using namespace qx::zqcore;

namespace {

const CLSID kClsX = qx::MakeGuid("22222222-0000-0000-0000-00000000000A");
const CLSID kClsY = qx::MakeGuid("22222222-0000-0000-0000-00000000000B");

class ObjectTableThreads : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTesting(); }
  void TearDown() override {
    UnregisterClass(kClsX);
    UnregisterClass(kClsY);
    ResetForTesting();
  }
};

TEST_F(ObjectTableThreads, SimultaneousRequestsShareOneInstance) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 20;
  std::atomic<int> calls{0};
  RegisterClass(kClsX, [&](REFIID iid, void** ppv) {
    ++calls;
    std::this_thread::yield();  // widen the window in which the others arrive
    return MakeThing(1, iid, ppv);
  });
  for (int round = 0; round < kRounds; ++round) {
    std::latch start(kThreads);
    std::vector<ITestThing*> got(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = Get(kClsX, L"");
      });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
      ASSERT_NE(got[i], nullptr);
      EXPECT_EQ(got[i], got[0]) << "round " << round << " thread " << i;
    }
    for (ITestThing* p : got) p->Release();
    ResetForTesting();
  }
  EXPECT_EQ(calls, kRounds) << "the factory ran exactly once per round";
}

// While X is being built, another thread asks for X and must wait for that build, not start its own;
// and the builder may itself ask for Y meanwhile.
TEST_F(ObjectTableThreads, WaitersGetTheBuildersObject) {
  std::latch xStarted(1);
  std::latch waiterAsked(1);
  std::atomic<int> xCalls{0};
  RegisterClass(kClsY, [](REFIID iid, void** ppv) { return MakeThing(2, iid, ppv); });
  RegisterClass(kClsX, [&](REFIID iid, void** ppv) {
    ++xCalls;
    xStarted.count_down();
    waiterAsked.wait();
    ITestThing* y = Get(kClsY, L"");
    if (y) y->Release();
    return MakeThing(1, iid, ppv);
  });
  ITestThing* fromBuilder = nullptr;
  ITestThing* fromWaiter = nullptr;
  std::thread builder([&] { fromBuilder = Get(kClsX, L""); });
  xStarted.wait();
  std::thread waiter([&] {
    waiterAsked.count_down();  // may reach the table before or after the build ends: both are fine
    fromWaiter = Get(kClsX, L"");
  });
  builder.join();
  waiter.join();
  ASSERT_TRUE(fromBuilder && fromWaiter);
  EXPECT_EQ(fromBuilder, fromWaiter);
  EXPECT_EQ(xCalls, 1);
  fromBuilder->Release();
  fromWaiter->Release();
}

// X (thread A) asks for Y while Y (thread B) asks for X: one of the two requests must see the cycle,
// and both threads come back.
TEST_F(ObjectTableThreads, CrossThreadCycleIsDetected) {
  std::latch bothStarted(2);
  std::atomic<int> cycles{0};
  auto factory = [&](REFCLSID other, int id) {
    return [&, other, id](REFIID iid, void** ppv) -> HRESULT {
      bothStarted.arrive_and_wait();
      HRESULT hr = S_OK;
      ITestThing* p = Get(other, L"", &hr);
      if (hr == kE_CreationCycle) ++cycles;
      if (p) p->Release();
      return MakeThing(id, iid, ppv);
    };
  };
  RegisterClass(kClsX, factory(kClsY, 1));
  RegisterClass(kClsY, factory(kClsX, 2));
  ITestThing* x = nullptr;
  ITestThing* y = nullptr;
  std::thread a([&] { x = Get(kClsX, L""); });
  std::thread b([&] { y = Get(kClsY, L""); });
  a.join();
  b.join();
  EXPECT_EQ(cycles, 1);
  ASSERT_TRUE(x && y);
  x->Release();
  y->Release();
}

TEST_F(ObjectTableThreads, MixedTrafficStaysConsistent) {
  RegisterClass(kClsX, [](REFIID iid, void** ppv) { return MakeThing(1, iid, ppv); });
  RegisterClass(kClsY, [](REFIID iid, void** ppv) { return MakeThing(2, iid, ppv); }, kNewInstanceEveryRequest);
  const int base = g_liveThings.load();
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t] {
      const wchar_t* names[] = {L"", L"a", L"b"};
      for (int i = 0; i < 300; ++i) {
        const wchar_t* name = names[(i + t) % 3];
        if (ITestThing* p = Get(i % 4 == 0 ? kClsY : kClsX, name)) p->Release();
        VARIANT_BOOL b;
        Core()->HasInstance(kClsX, name, &b);
        if (i % 7 == t) Core()->RemoveInstance(kClsX, name);
      }
    });
  }
  for (auto& th : threads) th.join();
  ResetForTesting();
  EXPECT_EQ(g_liveThings.load(), base);
}

}  // namespace

// Concurrency of the object table (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "platform/com/comerror.h"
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

// Runs fn on a thread; the future tells whether it came back in time (a hang fails the test instead
// of stopping it).
template <class Fn>
std::future<void> Start(Fn fn) {
  return std::async(std::launch::async, std::move(fn));
}
constexpr auto kInTime = std::chrono::seconds(20);

// A build that throws while others wait for it: the builder and every waiter get the error, and
// the class can be built once the failure is over.
TEST_F(ObjectTableThreads, FailedCreationWakesEveryWaiterWithTheError) {
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> calls{0};
  std::atomic<bool> failing{true};
  RegisterClass(kClsX, [&](REFIID iid, void** ppv) -> HRESULT {
    if (++calls == 1) {
      entered.count_down();
      release.wait();
    }
    if (failing) throw _com_error(E_ACCESSDENIED);
    return MakeThing(1, iid, ppv);
  });
  constexpr int kWaiters = 4;
  std::vector<HRESULT> results(kWaiters + 1, S_OK);
  std::vector<std::future<void>> done;
  done.push_back(Start([&] {
    ITestThing* p = Get(kClsX, L"", &results[0]);
    EXPECT_EQ(p, nullptr);
  }));
  entered.wait();
  for (int i = 1; i <= kWaiters; ++i) {
    done.push_back(Start([&, i] {
      ITestThing* p = Get(kClsX, L"", &results[i]);
      EXPECT_EQ(p, nullptr);
    }));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the waiters reach the entry
  release.count_down();
  for (auto& f : done) ASSERT_EQ(f.wait_for(kInTime), std::future_status::ready) << "a request hung";
  for (HRESULT hr : results) EXPECT_EQ(hr, E_ACCESSDENIED);
  failing = false;
  ITestThing* p = Get(kClsX, L"");
  ASSERT_NE(p, nullptr);
  p->Release();
}

// RemoveInstance while another thread builds the instance: a request made after the removal waits
// for that build instead of starting a second one beside it, then gets a new instance of its own,
// which is the one the table keeps.
TEST_F(ObjectTableThreads, RemoveDuringCreationNeverRunsTwoBuildsAtOnce) {
  std::latch entered(1);
  std::latch release(1);
  std::atomic<int> calls{0};
  std::atomic<int> building{0};
  std::atomic<int> mostAtOnce{0};
  RegisterClass(kClsX, [&](REFIID iid, void** ppv) -> HRESULT {
    const int n = ++calls;
    mostAtOnce = std::max(mostAtOnce.load(), ++building);
    if (n == 1) {
      entered.count_down();
      release.wait();
    }
    --building;
    return MakeThing(n, iid, ppv);
  });
  ITestThing* first = nullptr;
  ITestThing* later = nullptr;
  auto builder = Start([&] { first = Get(kClsX, L""); });
  entered.wait();
  EXPECT_EQ(Core()->RemoveInstance(kClsX, L""), S_OK);
  auto requester = Start([&] { later = Get(kClsX, L""); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 1) << "a second build started while the first was running";
  release.count_down();
  ASSERT_EQ(builder.wait_for(kInTime), std::future_status::ready);
  ASSERT_EQ(requester.wait_for(kInTime), std::future_status::ready);
  ASSERT_TRUE(first && later);
  EXPECT_EQ(first->Id(), 1);
  EXPECT_EQ(later->Id(), 2);
  EXPECT_EQ(mostAtOnce.load(), 1);
  ITestThing* kept = Get(kClsX, L"");
  EXPECT_EQ(kept, later);
  const int live = g_liveThings.load();
  first->Release();
  EXPECT_EQ(g_liveThings.load(), live - 1) << "the removed instance lived on in the table";
  for (ITestThing* p : {later, kept}) p->Release();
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

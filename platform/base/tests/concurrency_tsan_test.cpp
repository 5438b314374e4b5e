#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {
using namespace std::chrono_literals;

// Spins (yielding) until cond holds or a generous real-time bound passes; the bound only
// catches a hang, it never paces the test.
template <class F>
bool Eventually(F cond) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

class ClockThreads : public ::testing::Test {
 protected:
  void SetUp() override { qx::UseVirtualClock(1700000000000LL); }
  void TearDown() override { qx::UseRealClock(); }
};

// One thread waiting on the clock, with a flag the test can set.
struct Waiter {
  std::mutex m;
  std::condition_variable cv;
  bool flag = false;
  bool done = false;
  bool result = true;
  uint64_t returnedAt = 0;
  std::thread t;

  void Start(uint64_t deadline) {
    t = std::thread([this, deadline] {
      std::unique_lock<std::mutex> lk(m);
      result = qx::ClockWaitUntil(lk, cv, deadline, [this] { return flag; });
      returnedAt = qx::ClockTickMs();
      done = true;
    });
  }
  bool Done() {
    std::lock_guard<std::mutex> g(m);
    return done;
  }
};
}  // namespace

TEST_F(ClockThreads, AdvanceReleasesAWaiterExactlyAtItsDeadline) {
  const uint64_t start = qx::ClockTickMs();
  Waiter w;
  w.Start(start + 100);
  ASSERT_TRUE(Eventually([] { return qx::ClockWaiterCount() == 1; }));
  qx::AdvanceClock(60);
  qx::AdvanceClock(39);
  EXPECT_FALSE(w.Done());
  qx::AdvanceClock(1);
  ASSERT_TRUE(Eventually([&] { return w.Done(); }));
  w.t.join();
  EXPECT_FALSE(w.result);
  EXPECT_EQ(w.returnedAt, start + 100);
  EXPECT_EQ(qx::ClockWaiterCount(), 0);
}

TEST_F(ClockThreads, NotifyWithPredicateTrueWakesBeforeTheDeadline) {
  Waiter w;
  w.Start(qx::ClockTickMs() + 30 * 60 * 1000);
  ASSERT_TRUE(Eventually([] { return qx::ClockWaiterCount() == 1; }));
  {
    std::lock_guard<std::mutex> g(w.m);
    w.cv.notify_all();  // a spurious wake-up with the predicate still false changes nothing
  }
  qx::AdvanceClock(1000);
  EXPECT_FALSE(w.Done());
  {
    std::lock_guard<std::mutex> g(w.m);
    w.flag = true;
    w.cv.notify_all();
  }
  w.t.join();
  EXPECT_TRUE(w.result);
  EXPECT_EQ(w.returnedAt, qx::kVirtualTickStartMs + 1000);
}

// Each round, every thread waits for the next tick; the clock moves only once all of them are
// registered. A lost wake-up leaves a thread behind and the round never completes.
TEST_F(ClockThreads, NoWakeUpIsLostAcrossManyRounds) {
  constexpr int kThreads = 4, kRounds = 300;
  const uint64_t base = qx::ClockTickMs();
  std::mutex m;  // all threads share one mutex and one condition, as a pool's workers do
  std::condition_variable cv;
  std::atomic<int> progress[kThreads];
  for (auto& p : progress) p = 0;
  std::atomic<bool> early{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r < kRounds; ++r) {
        std::unique_lock<std::mutex> lk(m);
        bool byPred = qx::ClockWaitUntil(lk, cv, base + r + 1, [] { return false; });
        if (byPred || qx::ClockTickMs() < base + r + 1) early = true;
        lk.unlock();
        progress[i].store(r + 1);
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    ASSERT_TRUE(Eventually([&] {
      if (qx::ClockWaiterCount() != kThreads) return false;
      for (auto& p : progress) if (p.load() != r) return false;
      return true;
    })) << "round " << r;
    qx::AdvanceClock(1);
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(early.load());
}

TEST_F(ClockThreads, SwitchingClocksWakesWaitersToRecheck) {
  // A real-clock wait of an hour ends as soon as a virtual clock past its deadline takes over.
  qx::UseRealClock();
  Waiter real;
  real.Start(qx::ClockTickMs() + 3600 * 1000);
  ASSERT_TRUE(Eventually([] { return qx::ClockWaiterCount() == 1; }));
  qx::UseVirtualClock(0, qx::ClockTickMs() + 7200 * 1000);
  real.t.join();
  EXPECT_FALSE(real.result);

  // A virtual wait ends when the real clock (long past tick 1) takes over.
  qx::UseVirtualClock(0, 0);
  Waiter virt;
  virt.Start(1);
  ASSERT_TRUE(Eventually([] { return qx::ClockWaiterCount() == 1; }));
  qx::UseRealClock();
  virt.t.join();
  EXPECT_FALSE(virt.result);
}

TEST_F(ClockThreads, ListenerRemovalWaitsForARunningCall) {
  std::atomic<bool> entered{false}, release{false}, removed{false}, removedWhileRunning{false};
  uint64_t id = qx::AddClockListener([&] {
    entered = true;
    while (!release) std::this_thread::yield();
    removedWhileRunning = removed.load();
  });
  std::thread advancer([] { qx::AdvanceClock(5); });
  ASSERT_TRUE(Eventually([&] { return entered.load(); }));
  std::thread remover([&] {
    qx::RemoveClockListener(id);
    removed = true;
  });
  std::this_thread::sleep_for(20ms);  // room for a remover that does not wait to return early
  release = true;
  advancer.join();
  remover.join();
  EXPECT_FALSE(removedWhileRunning.load());
  EXPECT_TRUE(removed.load());
}

TEST(SyncThreads, CriticalSectionExcludesAndInterlockedCounts) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  int plain = 0;  // guarded only by the critical section
  volatile LONG counted = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5000; ++k) {
        CAutoLock outer(cs);
        CAutoLock inner(cs);  // recursion under contention
        ++plain;
        InterlockedIncrement(&counted);
      }
    });
  }
  for (auto& t : threads) t.join();
  DeleteCriticalSection(&cs);
  EXPECT_EQ(plain, 20000);
  EXPECT_EQ(counted, 20000);
}

// The once-guard pattern: one thread claims the flag with a compare-exchange and builds, the
// others sleep 1 ms at a time until it is done; under the virtual clock this must still finish.
TEST(SyncThreads, SpinOnceGuardFinishesUnderTheVirtualClock) {
  qx::UseVirtualClock(0);
  volatile LONG flag = 0;
  std::atomic<int> builds{0};
  int built = 0;
  std::vector<std::thread> threads;
  std::atomic<int> sawBuilt{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (InterlockedCompareExchange(&flag, 1, 0) == 0) {
        built = 42;
        ++builds;
        InterlockedExchange(&flag, 2);
      } else {
        while (InterlockedCompareExchange(&flag, 1, 1) == 1) Sleep(1);
      }
      if (built == 42) ++sawBuilt;
    });
  }
  for (auto& t : threads) t.join();
  qx::UseRealClock();
  EXPECT_EQ(builds.load(), 1);
  EXPECT_EQ(sawBuilt.load(), 4);
}

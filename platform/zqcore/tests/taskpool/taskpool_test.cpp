#include "platform/zqcore/taskpool.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/guid.h"
#include "platform/zqcore/tests/taskpool/test_util.h"

namespace {
using qxtest::Counter;
using qxtest::Gate;

// Each test owns its pools under names no other test uses, and ends them.
class CorePools : public ::testing::Test {
 protected:
  void SetUp() override { qx::UseVirtualClock(1700000000000LL); }
  void TearDown() override {
    for (const std::string& n : names_) {
      while (task_pool::shutdown_custom_taskpool(n.c_str())) {
      }
    }
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(INFINITE));
    qx::UseRealClock();
  }
  const char* Pool(const std::string& name, unsigned threads) {
    std::string full = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "." + name;
    names_.push_back(full);
    EXPECT_TRUE(task_pool::add_custom_taskpool(threads, names_.back().c_str()));
    return names_.back().c_str();
  }
  std::vector<std::string> names_;
};

TEST_F(CorePools, WorkRunsOnPoolThreadsAndUnknownPoolsRefuse) {
  const char* pool = Pool("a", 2);
  Counter ran;
  std::thread::id worker;
  std::mutex mu;
  ASSERT_TRUE(task_pool::queue_work_task(
      [&] {
        std::lock_guard<std::mutex> g(mu);
        worker = std::this_thread::get_id();
        ran.Add();
      },
      pool, true));
  ASSERT_TRUE(ran.WaitFor(1));
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_NE(worker, std::this_thread::get_id());
  }
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  EXPECT_FALSE(task_pool::queue_work_task([held] {}, "no.such.pool", true));
  held.reset();
  EXPECT_TRUE(watch.expired()) << "a refused work item is dropped at once";
  EXPECT_FALSE(task_pool::queue_timer_task([] {}, 10, "no.such.pool"));
  EXPECT_EQ(task_pool::queue_timerex_task([] {}, 10, "no.such.pool"), nullptr);
  EXPECT_EQ(task_pool::shutdown_custom_taskpool("no.such.pool"), nullptr);
  EXPECT_FALSE(task_pool::add_custom_taskpool(0, "zero.threads"));
  EXPECT_FALSE(task_pool::add_custom_taskpool(1, ""));
}

// A pool's threads are told apart from the others in a thread list by the pool's last name part.
TEST_F(CorePools, WorkerThreadsCarryThePoolsName) {
  struct Case {
    const char* pool;
    const char* thread;
  } cases[] = {{"Default", "pool Default"}, {"AVeryLongPoolName", "pool AVeryLongP"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pool);
    const char* pool = Pool(c.pool, 1);
    Counter ran;
    std::mutex mu;
    std::string seen;
    ASSERT_TRUE(task_pool::queue_work_task(
        [&] {
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          std::lock_guard<std::mutex> g(mu);
          seen = name;
          ran.Add();
        },
        pool, true));
    ASSERT_TRUE(ran.WaitFor(1));
    std::lock_guard<std::mutex> g(mu);
    EXPECT_EQ(seen, c.thread);
  }
}

TEST_F(CorePools, NoMoreThanMaxThreadsRunAtOnceAndItemsStartInOrder) {
  const char* pool = Pool("limited", 2);
  Gate gate;
  std::atomic<int> running{0}, peak{0};
  std::mutex mu;
  std::vector<int> started;
  Counter done;
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(task_pool::queue_work_task(
        [&, i] {
          {
            std::lock_guard<std::mutex> g(mu);
            started.push_back(i);
          }
          int now = ++running;
          int p = peak.load();
          while (now > p && !peak.compare_exchange_weak(p, now)) {
          }
          gate.Pass();
          --running;
          done.Add();
        },
        pool, true));
  }
  ASSERT_TRUE(qxtest::Eventually([&] { return running.load() == 2; }));
  gate.Open();
  ASSERT_TRUE(done.WaitFor(6));
  EXPECT_EQ(peak.load(), 2);
  std::lock_guard<std::mutex> g(mu);
  ASSERT_EQ(started.size(), 6u);
  EXPECT_EQ(started[0] + started[1], 1) << "the first two queued start first";
}

// An item queued right behind one that blocks must start on another free thread at once, however
// the threads that had just finished their items were looking for work when the two came: the
// thread that took the first must not be counted on for the second. Each round queues the pair
// while the previous round's threads are still looking; the bound only turns a stuck item into a
// failure.
TEST_F(CorePools, AnItemBehindABlockedOneStartsOnAFreeThread) {
  const char* pool = Pool("pair", 4);
  for (int round = 0; round < 2000; ++round) {
    auto gate = std::make_shared<Gate>();
    auto blocked = std::make_shared<Counter>();
    auto next = std::make_shared<Counter>();
    ASSERT_TRUE(task_pool::queue_work_task(
        [gate, blocked] {
          gate->Pass();
          blocked->Add();
        },
        pool, true));
    ASSERT_TRUE(task_pool::queue_work_task([next] { next->Add(); }, pool, true));
    const bool ran = next->WaitFor(1);
    gate->Open();
    ASSERT_TRUE(ran) << "round " << round << ": the second item waited for the first one's end";
    ASSERT_TRUE(blocked->WaitFor(1));
  }
}

// A queue that its threads cannot keep up with writes one line when it passes 100000 waiting
// items, and again only after it has come back below.
TEST_F(CorePools, AQueuePassingAHundredThousandWaitingItemsWarnsOncePerCrossing) {
  const char* pool = Pool("crowded", 1);
  const std::string line = std::string("task pool ") + pool + ": more than 100000 work items wait";
  auto occurrences = [&](const std::string& text) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
  };
  std::atomic<size_t> ran{0};
  for (int round = 0; round < 2; ++round) {
    Gate gate;
    Counter held;
    ASSERT_TRUE(task_pool::queue_work_task(
        [&] {
          held.Add();
          gate.Pass();
        },
        pool, true));
    ASSERT_TRUE(held.WaitFor(1));
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 100000; ++i) ASSERT_TRUE(task_pool::queue_work_task([&ran] { ++ran; }, pool, true));
    std::string text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(text), 0u) << "round " << round << ": at the mark, not past it";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(task_pool::queue_work_task([&ran] { ++ran; }, pool, true));
    text = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(occurrences(text), 1u) << "round " << round << ": once per crossing";
    gate.Open();
    ASSERT_TRUE(qxtest::Eventually([&] { return ran.load() == 101000u * (round + 1); }));
  }
}

TEST_F(CorePools, AnEscapingExceptionKeepsTheThreadServing) {
  const char* pool = Pool("one", 1);
  Counter ran;
  ASSERT_TRUE(task_pool::queue_work_task([] { throw std::runtime_error("task failed"); }, pool, true));
  ASSERT_TRUE(task_pool::queue_work_task([&] { ran.Add(); }, pool, true));
  EXPECT_TRUE(ran.WaitFor(1));
}

// One-thread pool: work starts in queue order, so once a later timer has run, an earlier-due
// timer that was going to run has run too.
TEST_F(CorePools, OneShotTimerFiresWhenTheVirtualClockReachesItsDelay) {
  const char* pool = Pool("timer", 1);
  Counter target, sentinel;
  ASSERT_TRUE(task_pool::queue_timer_task([&] { target.Add(); }, 1000, pool));
  ASSERT_TRUE(task_pool::queue_timer_task([&] { sentinel.Add(); }, 999, pool));
  qx::AdvanceClock(999);
  ASSERT_TRUE(sentinel.WaitFor(1));
  EXPECT_EQ(target.Value(), 0) << "not one tick early";
  qx::AdvanceClock(1);
  ASSERT_TRUE(target.WaitFor(1));
  qx::AdvanceClock(100000);
  ASSERT_TRUE(task_pool::queue_timer_task([&] { sentinel.Add(); }, 0, pool));
  qx::AdvanceClock(0);
  ASSERT_TRUE(sentinel.WaitFor(2));
  EXPECT_EQ(target.Value(), 1) << "one-shot";
}

// The timer thread sleeps until its first due time (under the virtual clock, until the clock
// moves), so each thing that makes a timer due must wake it. Before that thing happens, a probe
// timer has run: the thread has seen the timer under test, found it not due and gone back to sleep.
TEST_F(CorePools, TimerThreadWakesForWhatMakesATimerDue) {
  constexpr DWORD kHour = 3600000;
  enum Step { kAddNow, kAddSoonReal, kSwitchToReal, kSwitchToVirtual };
  struct Case {
    const char* name;
    Step step;
  } cases[] = {
      {"a timer due now, added while the thread sleeps on a far one (virtual clock)", kAddNow},
      {"a short timer added while the thread sleeps on a far one (real clock)", kAddSoonReal},
      {"a switch to the real clock, on which the timer is already due", kSwitchToReal},
      {"a switch to a virtual clock past the timer's due time", kSwitchToVirtual},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* pool = Pool(std::to_string(n), 1);
    const char* probePool = Pool("probe" + std::to_string(n++), 1);
    Counter far, target, probe;
    auto settle = [&](DWORD delay) {
      int before = probe.Value();
      ASSERT_TRUE(task_pool::queue_timer_task([&] { probe.Add(); }, delay, probePool));
      if (delay > 0) qx::AdvanceClock(delay);
      ASSERT_TRUE(probe.WaitFor(before + 1));
    };
    switch (c.step) {
      case kAddNow:
        ASSERT_TRUE(task_pool::queue_timer_task([&] { far.Add(); }, kHour, pool));
        settle(1000);
        ASSERT_TRUE(task_pool::queue_timer_task([&] { target.Add(); }, 0, pool));
        break;
      case kAddSoonReal:
        qx::UseRealClock();
        ASSERT_TRUE(task_pool::queue_timer_task([&] { far.Add(); }, kHour, pool));
        settle(0);
        ASSERT_TRUE(task_pool::queue_timer_task([&] { target.Add(); }, 20, pool));
        break;
      case kSwitchToReal:
        // Tick 1000 is long past on the real clock (milliseconds since boot).
        qx::UseVirtualClock(1700000000000LL, 0);
        ASSERT_TRUE(task_pool::queue_timer_task([&] { target.Add(); }, 1000, pool));
        settle(0);
        qx::UseRealClock();
        break;
      case kSwitchToVirtual: {
        qx::UseRealClock();
        uint64_t now = qx::ClockTickMs();
        ASSERT_TRUE(task_pool::queue_timer_task([&] { target.Add(); }, kHour, pool));
        settle(0);
        qx::UseVirtualClock(1700000000000LL, now + 2ULL * kHour);
        break;
      }
    }
    EXPECT_TRUE(target.WaitFor(1));
    EXPECT_EQ(far.Value(), 0);
    // The next case sets a clock of its own; these pools' timers end with them.
    for (const char* p : {pool, probePool}) {
      while (task_pool::shutdown_custom_taskpool(p)) {
      }
    }
    qx::UseVirtualClock(1700000000000LL);
  }
}

// The pool timer thread as the system sees it: whether it is asleep and how often it went to sleep.
struct TimerThreadLook {
  bool found = false;
  bool asleep = false;
  long long sleeps = 0;  // voluntary context switches
};
TimerThreadLook LookAtTimerThread() {
  TimerThreadLook look;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::getline(std::ifstream(task.path() / "comm"), comm);
    if (comm != "pool timers") continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) look.asleep = line.find('S') != std::string::npos;
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) look.sleeps = std::atoll(line.c_str() + 24);
    }
    look.found = true;
  }
  return look;
}

// A timer restarted on every key press (the idle period) or dropped while the thread sleeps on it
// makes nothing due sooner: the thread must sleep through it, not wake for every change.
TEST_F(CorePools, TimerThreadSleepsThroughChangesThatMakeNothingDueSooner) {
  constexpr DWORD kHour = 3600000;
  enum Change { kRestartTheFirst, kDropTheFirst };
  struct Case {
    const char* name;
    Change change;
  } cases[] = {
      {"the timer slept on is dropped and queued again with its period", kRestartTheFirst},
      {"the timer slept on is dropped, the next is due no sooner", kDropTheFirst},
  };
  qx::UseRealClock();
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* pool = Pool(std::to_string(n++), 1);
    std::vector<task_pool::timer_handle> held;
    for (int i = 0; i < 21; ++i) {
      held.push_back(task_pool::queue_timerex_task([] {}, kHour, pool));
      if (c.change == kRestartTheFirst) break;
    }
    auto asleep = [] {
      TimerThreadLook look = LookAtTimerThread();
      return look.found && look.asleep;
    };
    // Seen asleep twice, a while apart, without a sleep between: a thread in "S" may only be blocked
    // on its way to its wait (while it starts, or behind the lock), and would count one more.
    long long before = -1;
    ASSERT_TRUE(qxtest::Eventually([&] {
      TimerThreadLook first = LookAtTimerThread();
      if (!first.found || !first.asleep) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      TimerThreadLook then = LookAtTimerThread();
      before = then.sleeps;
      return then.asleep && then.sleeps == first.sleeps;
    }));
    for (int i = 0; i < 20; ++i) {
      held.erase(held.begin());
      if (c.change == kRestartTheFirst) held.push_back(task_pool::queue_timerex_task([] {}, kHour, pool));
      ASSERT_TRUE(qxtest::Eventually(asleep));
    }
    EXPECT_EQ(LookAtTimerThread().sleeps, before) << "woken for changes that made nothing due sooner";
  }

  // The thread that slept on a dropped timer looks at its due time, finds nothing and goes on to
  // the next one.
  const char* pool = Pool("after the dropped one", 1);
  Counter dropped, next;
  task_pool::timer_handle first = task_pool::queue_timerex_task([&] { dropped.Add(); }, 300, pool);
  ASSERT_TRUE(task_pool::queue_timer_task([&] { next.Add(); }, 600, pool));
  first.reset();
  EXPECT_TRUE(next.WaitFor(1));
  EXPECT_EQ(dropped.Value(), 0);
}

TEST_F(CorePools, RepeatingTimerRunsPerPeriodWhileItsHandleIsHeld) {
  const char* pool = Pool("repeat", 1);
  Counter ticks, sentinel;
  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  task_pool::timer_handle timer =
      task_pool::queue_timerex_task([&ticks, captured] { ticks.Add(); }, 60000, pool);
  ASSERT_NE(timer, nullptr);
  captured.reset();
  qx::AdvanceClock(59999);
  qx::AdvanceClock(1);
  ASSERT_TRUE(ticks.WaitFor(1));
  qx::AdvanceClock(180000);
  ASSERT_TRUE(ticks.WaitFor(4)) << "three periods in one advance give three runs";

  task_pool::timer_handle copy = timer;
  timer.reset();
  qx::AdvanceClock(60000);
  ASSERT_TRUE(ticks.WaitFor(5)) << "any reference keeps it going";
  copy.reset();
  EXPECT_TRUE(qxtest::Eventually([&] { return watch.expired(); }))
      << "dropping the handle releases the callable without another period";
  ASSERT_TRUE(task_pool::queue_timer_task([&] { sentinel.Add(); }, 60000, pool));
  qx::AdvanceClock(60000);
  ASSERT_TRUE(sentinel.WaitFor(1));
  EXPECT_EQ(ticks.Value(), 5) << "no run after the last reference went";
}

TEST_F(CorePools, RunsOfOneTimerNeverOverlap) {
  const char* pool = Pool("overlap", 4);
  std::atomic<int> inside{0}, overlaps{0};
  Counter runs;
  Gate gate;
  task_pool::timer_handle timer = task_pool::queue_timerex_task(
      [&] {
        if (++inside > 1) ++overlaps;
        gate.Pass();
        --inside;
        runs.Add();
      },
      10, pool);
  qx::AdvanceClock(10);
  ASSERT_TRUE(qxtest::Eventually([&] { return inside.load() == 1; }));
  qx::AdvanceClock(30);  // three more periods while the first run is blocked
  gate.Open();
  ASSERT_TRUE(runs.WaitFor(4));
  EXPECT_EQ(overlaps.load(), 0);
}

// What a run uses may go once the last handle's release returns: the release waits for a run in
// progress. The run really takes 300 ms on its worker, and writes to its owner at its very end.
TEST_F(CorePools, ReleasingTheLastHandleWaitsForARunInProgress) {
  const char* pool = Pool("release", 1);
  struct Owner {
    std::atomic<bool> finished{false};
  };
  auto* owner = new Owner;
  Counter started;
  task_pool::timer_handle timer = task_pool::queue_timerex_task(
      [owner, &started] {
        started.Add();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        owner->finished.store(true);
      },
      10, pool);
  ASSERT_NE(timer, nullptr);
  qx::AdvanceClock(10);
  ASSERT_TRUE(started.WaitFor(1));
  timer.reset();
  EXPECT_TRUE(owner->finished.load()) << "the release returned while the run went on";
  delete owner;  // a run still going would write to freed memory
  qx::AdvanceClock(100);
  ASSERT_TRUE(task_pool::queue_timer_task([&started] { started.Add(); }, 10, pool));
  qx::AdvanceClock(10);
  ASSERT_TRUE(started.WaitFor(2));
  EXPECT_EQ(started.Value(), 2) << "no run after the release";
}

// A run that lets go of its own timer's last handle does not wait for itself.
TEST_F(CorePools, ARunReleasingItsOwnTimerGoesOn) {
  const char* pool = Pool("self", 1);
  auto holder = std::make_shared<task_pool::timer_handle>();
  Counter ran;
  *holder = task_pool::queue_timerex_task(
      [weak = std::weak_ptr<task_pool::timer_handle>(holder), &ran] {
        if (auto h = weak.lock()) h->reset();
        ran.Add();
      },
      10, pool);
  ASSERT_NE(*holder, nullptr);
  qx::AdvanceClock(10);
  ASSERT_TRUE(ran.WaitFor(1)) << "the run waited for itself";
  EXPECT_EQ(*holder, nullptr);
}

TEST_F(CorePools, PoolEndsAtTheLastOfItsOwnersShutdowns) {
  const char* pool = Pool("owners", 2);
  ASSERT_TRUE(task_pool::add_custom_taskpool(2, pool));
  std::shared_ptr<task_pool::CEvent> first = task_pool::shutdown_custom_taskpool(pool);
  ASSERT_NE(first, nullptr);
  Counter ran;
  EXPECT_TRUE(task_pool::queue_work_task([&] { ran.Add(); }, pool, true)) << "one owner is left";
  ASSERT_TRUE(ran.WaitFor(1));
  EXPECT_FALSE(first->wait(0));

  auto captured = std::make_shared<int>(0);
  std::weak_ptr<int> watch = captured;
  ASSERT_TRUE(task_pool::queue_timer_task([captured] {}, 5000, pool));
  captured.reset();
  std::shared_ptr<task_pool::CEvent> last = task_pool::shutdown_custom_taskpool(pool);
  ASSERT_NE(last, nullptr);
  EXPECT_TRUE(last->wait(INFINITE)) << "signalled once the threads are gone";
  EXPECT_TRUE(watch.expired()) << "timers of an ended pool are dropped";
  EXPECT_FALSE(task_pool::queue_work_task([] {}, pool, true));
  EXPECT_EQ(task_pool::shutdown_custom_taskpool(pool), nullptr);
  ASSERT_TRUE(task_pool::add_custom_taskpool(1, pool)) << "the name can be used again";
  EXPECT_TRUE(task_pool::queue_work_task([&] { ran.Add(); }, pool, true));
  EXPECT_TRUE(ran.WaitFor(2));
}

// A test process must not exit under a worker of a pool it ended without keeping the event.
TEST_F(CorePools, TheEndOfEveryEndedPoolCanBeAwaited) {
  const char* a = Pool("a", 1);
  const char* b = Pool("b", 1);
  Gate gate;
  std::atomic<int> finished{0};
  for (const char* p : {a, b})
    ASSERT_TRUE(task_pool::queue_work_task([&] { gate.Pass(); ++finished; }, p, true));
  task_pool::shutdown_custom_taskpool(a);
  task_pool::shutdown_custom_taskpool(b);
  EXPECT_FALSE(task_pool::wait_pool_threads_for_testing(0)) << "both items are still held";
  gate.Open();
  ASSERT_TRUE(task_pool::wait_pool_threads_for_testing(INFINITE));
  EXPECT_EQ(finished.load(), 2) << "no item may still be running once the wait returns";
}

TEST_F(CorePools, APoolCanBeEndedFromItsOwnThreadAndQueuedWorkStillRuns) {
  const char* pool = Pool("self", 1);
  Gate gate;
  Counter ran;
  std::shared_ptr<task_pool::CEvent> ended;
  std::mutex mu;
  ASSERT_TRUE(task_pool::queue_work_task(
      [&] {
        gate.Pass();
        auto e = task_pool::shutdown_custom_taskpool(pool);
        std::lock_guard<std::mutex> g(mu);
        ended = e;
      },
      pool, true));
  ASSERT_TRUE(task_pool::queue_work_task([&] { ran.Add(); }, pool, true));
  gate.Open();
  ASSERT_TRUE(ran.WaitFor(1));
  std::shared_ptr<task_pool::CEvent> e;
  ASSERT_TRUE(qxtest::Eventually([&] {
    std::lock_guard<std::mutex> g(mu);
    e = ended;
    return e != nullptr;
  }));
  EXPECT_TRUE(e->wait(INFINITE));
}

TEST(CreateUniqueUUID, GivesDistinctGuidTexts) {
  std::set<std::wstring> seen;
  for (int i = 0; i < 1000; ++i) {
    std::wstring id = CreateUniqueUUID();
    GUID g;
    ASSERT_TRUE(qx::GuidFromString(id.c_str(), &g)) << id.size();
    EXPECT_EQ(id.size(), 38u);
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

}  // namespace

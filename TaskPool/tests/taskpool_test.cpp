#include "TaskPool/TaskPool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "platform/com/comerror.h"
#include "platform/zqcore/taskpool.h"
#include "platform/zqcore/tests/taskpool/test_util.h"

namespace {
using qxtest::Counter;
using qxtest::Eventually;
using qxtest::Gate;

// What ran, in order.
class Recorder {
 public:
  TaskFunction Task(const std::string& label) {
    return [this, label] {
      {
        std::lock_guard<std::mutex> g(mu_);
        order_.push_back(label);
      }
      // Counted after the lock is let go: a test may end (and the recorder go) once the count is in.
      ran_.Add();
    };
  }
  std::vector<std::string> Order() {
    std::lock_guard<std::mutex> g(mu_);
    return order_;
  }
  bool WaitFor(int n) { return ran_.WaitFor(n); }

 private:
  std::mutex mu_;
  std::vector<std::string> order_;
  Counter ran_;
};

class TaskPoolTest : public ::testing::Test {
 protected:
  void SetUp() override { qx::UseVirtualClock(1700000000000LL); }
  void TearDown() override {
    for (auto& g : gates_) g->Open();
    for (auto& p : pools_) {
      EXPECT_TRUE(Eventually([&] { return p->RunningWorkers() == 0; })) << "a worker did not finish";
    }
    pools_.clear();
    qx::UseRealClock();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
  }
  std::shared_ptr<CTaskPool> MakePool(uint32_t threads, const std::string& suffix = "") {
    std::string n = std::string("TaskPool.") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + suffix;
    pools_.push_back(CTaskPool::Create(std::wstring(n.begin(), n.end()), threads));
    return pools_.back();
  }
  Gate& NewGate() {
    gates_.push_back(std::make_unique<Gate>());
    return *gates_.back();
  }
  // A global task that takes a worker and holds it until the gate opens; returns once it runs.
  Gate& Block(CTaskPool& pool, INT32 priority = TaskPriority_Highest) {
    Gate& gate = NewGate();
    auto started = std::make_shared<Counter>();
    pool.PostGlobalTask(
        [&gate, started] {
          started->Add();
          gate.Pass();
        },
        priority);
    EXPECT_TRUE(started->WaitFor(1));
    return gate;
  }

  std::vector<std::unique_ptr<Gate>> gates_;
  std::vector<std::shared_ptr<CTaskPool>> pools_;
};

// The queue against a plain model of the order (a scan for the first record): long mixes of
// posting, taking, re-stamping and dropping, in bursts that wrap, grow and empty the runs' rings.
TEST(PendingTaskQueueTest, TakesInTheOrderOfTheModelThroughGrowthWrapAndBursts) {
  struct Mix {
    const char* name;
    int steps;
    int burst;      // records posted in one go when a burst comes
    int takeShare;  // of 100 steps, how many take a record
    int restampShare;
    int dropShare;
    size_t priorityKinds;  // how many of the priorities below it posts at
  } mixes[] = {
      {"a trickle that keeps the queue short", 4000, 1, 50, 2, 1, 7},
      {"bursts that grow a run's ring past what an emptied ring keeps", 40, 3000, 60, 2, 0, 2},
      {"re-stamps and drops among long runs", 1500, 40, 45, 8, 2, 7},
  };
  const INT32 priorities[] = {TaskPriority_Lowest, TaskPriority_Normal, TaskPriority_Highest, 3, 1, -7, 9};
  const std::wstring contacts[] = {L"", L"A", L"B", L"b"};
  for (const Mix& m : mixes) {
    SCOPED_TRACE(m.name);
    std::mt19937 rnd(20261228);
    PendingTaskQueue q;
    std::vector<PendingTask> model;  // only the keys; the tasks stay empty
    uint64_t seq = 0, stamp = 0;
    auto first = [&] {
      return std::min_element(model.begin(), model.end(), [](const PendingTask& a, const PendingTask& b) {
        if (a.nPriority != b.nPriority) return a.nPriority > b.nPriority;
        if (a.ullContactStamp != b.ullContactStamp) return a.ullContactStamp > b.ullContactStamp;
        return a.ullSequence < b.ullSequence;
      });
    };
    auto post = [&] {
      PendingTask t;
      t.ullSequence = ++seq;
      t.nPriority = priorities[rnd() % m.priorityKinds];
      t.bGlobal = rnd() % 3 == 0;
      t.bBlockLogout = rnd() % 4 == 0;
      if (!t.bGlobal) t.strContactID = contacts[rnd() % std::size(contacts)];
      if (!t.bGlobal && t.strContactID == q.strCurrentContact) t.ullContactStamp = q.ullCurrentStamp;
      PendingTask copy = t;
      model.push_back(copy);
      q.Insert(std::move(t));
    };
    for (int step = 0; step < m.steps; ++step) {
      int roll = static_cast<int>(rnd() % 100);
      if (roll < m.takeShare) {
        int takes = m.burst > 1 ? static_cast<int>(rnd() % (2 * m.burst)) : 1;
        for (int i = 0; i < takes && !model.empty(); ++i) {
          auto want = first();
          PendingTask got = q.TakeFirst();
          ASSERT_EQ(got.ullSequence, want->ullSequence) << "step " << step;
          ASSERT_EQ(got.ullContactStamp, want->ullContactStamp);
          model.erase(want);
        }
      } else if (roll < m.takeShare + m.restampShare) {
        const std::wstring& c = contacts[1 + rnd() % 3];
        q.strCurrentContact = c;
        q.ullCurrentStamp = ++stamp;
        q.Restamp(c, stamp);
        for (PendingTask& t : model) {
          if (t.strContactID == c) t.ullContactStamp = stamp;
        }
      } else if (roll < m.takeShare + m.restampShare + m.dropShare) {
        q.DropWaitingUserTasks();
        std::erase_if(model, [](const PendingTask& t) { return !t.bGlobal && !t.IsBlocking(); });
      } else {
        for (int i = 0; i < m.burst; ++i) post();
      }
      ASSERT_EQ(q.Size(), model.size()) << "step " << step;
      ASSERT_EQ(q.Empty(), model.empty());
      ASSERT_EQ(q.Blocking(), static_cast<size_t>(std::count_if(model.begin(), model.end(),
                                                                [](const PendingTask& t) { return t.IsBlocking(); })));
    }
    while (!model.empty()) {
      auto want = first();
      ASSERT_EQ(q.TakeFirst().ullSequence, want->ullSequence);
      model.erase(want);
    }
    EXPECT_TRUE(q.Empty());
  }
}

// What a waiting or running task holds lives as long as the task, and a pool its owner has let go
// lives while a task of it runs, then goes.
TEST(TaskPoolLifetimeTest, APoolLetGoWhileItsTaskRunsEndsWhenTheTaskHasRun) {
  qx::UseVirtualClock(1700000000000LL);
  {
    std::shared_ptr<CTaskPool> pool = CTaskPool::Create(L"TaskPool.Lifetime", 2);
    std::weak_ptr<CTaskPool> watch = pool;
    Gate gate;
    Counter started;
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> heldWatch = held;
    pool->PostGlobalTask(
        [&, held] {
          started.Add();
          gate.Pass();
        },
        TaskPriority_Normal);
    pool->PostGlobalTask([held] {}, TaskPriority_Lowest);
    held.reset();
    ASSERT_TRUE(started.WaitFor(1));
    pool.reset();
    EXPECT_FALSE(watch.expired()) << "the running task's pool went away under it";
    gate.Open();
    EXPECT_TRUE(Eventually([&] { return watch.expired(); })) << "the pool outlived its last task";
    EXPECT_TRUE(heldWatch.expired());
  }
  qx::UseRealClock();
  EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000));
}

// A worker ending above a lowered limit logs that the limit is reached once it has let the lock go;
// by then the pool may be gone, when the other worker's end drops the last reference to it. Both
// workers end at once, over and over, so that the sanitizer builds see a read of the gone pool.
TEST(TaskPoolLifetimeTest, WorkersEndingAboveALoweredLimitOfAPoolLetGoDoNotTouchItAfterwards) {
  qx::UseVirtualClock(1700000000000LL);
  for (int round = 0; round < 200; ++round) {
    std::shared_ptr<CTaskPool> pool = CTaskPool::Create(L"TaskPool.LimitAtTheEnd", 2);
    std::weak_ptr<CTaskPool> watch = pool;
    Gate gate;
    Counter started;
    for (int i = 0; i < 2; ++i) {
      pool->PostGlobalTask(
          [&] {
            started.Add();
            gate.Pass();
          },
          TaskPriority_Normal);
    }
    ASSERT_TRUE(started.WaitFor(2));
    pool->SetMaxThreads(1);
    pool.reset();
    gate.Open();
    ASSERT_TRUE(Eventually([&] { return watch.expired(); })) << "round " << round;
    ASSERT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "round " << round;
  }
  qx::UseRealClock();
}

// The order of waiting tasks: priority, then the stamp of the contact made current most recently,
// then posting order. One worker is held while the steps run, so the whole queue is ordered
// before anything of it starts.
TEST_F(TaskPoolTest, OrderingTable) {
  struct Step {
    char kind;  // 'g' global, 'u' user task, 'c' SetCurrentContact
    std::wstring contact;
    INT32 priority;
    std::string label;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;
  } cases[] = {
      {"equal priority runs in posting order",
       {{'g', L"", 2, "a"}, {'u', L"", 2, "b"}, {'g', L"", 2, "c"}},
       {"a", "b", "c"}},
      {"a higher priority posted last runs first",
       {{'g', L"", 2, "a"}, {'g', L"", 2, "b"}, {'g', L"", 4, "c"}, {'g', L"", 0, "d"}},
       {"c", "a", "b", "d"}},
      {"the current contact goes ahead of other contacts and global tasks of its priority",
       {{'u', L"A", 2, "a1"}, {'u', L"B", 2, "b1"}, {'g', L"", 2, "g1"}, {'u', L"A", 4, "a2"}, {'c', L"B", 0, ""}},
       {"a2", "b1", "a1", "g1"}},
      {"making another contact current puts its tasks ahead, then the earlier stamp",
       {{'u', L"A", 2, "a1"}, {'u', L"B", 2, "b1"}, {'g', L"", 2, "g1"}, {'c', L"B", 0, ""}, {'c', L"A", 0, ""}},
       {"a1", "b1", "g1"}},
      {"a task for the current contact takes the stamp when posted",
       {{'c', L"B", 0, ""}, {'g', L"", 2, "g1"}, {'u', L"B", 2, "b1"}},
       {"b1", "g1"}},
      {"a task for a contact no longer current gets no stamp",
       {{'c', L"A", 0, ""}, {'u', L"A", 2, "a1"}, {'c', L"B", 0, ""}, {'u', L"A", 2, "a2"}, {'u', L"B", 2, "b1"}},
       {"b1", "a1", "a2"}},
      {"contact ids compare with case",
       {{'c', L"alice", 0, ""}, {'g', L"", 2, "g"}, {'u', L"Alice", 2, "x"}, {'u', L"alice", 2, "y"}},
       {"y", "g", "x"}},
      {"re-stamped tasks keep their posting order",
       {{'u', L"A", 2, "a1"}, {'u', L"A", 2, "a2"}, {'u', L"A", 2, "a3"}, {'c', L"A", 0, ""}, {'u', L"A", 2, "a4"}},
       {"a1", "a2", "a3", "a4"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<CTaskPool> pool = MakePool(1, std::to_string(n++));
    Recorder rec;
    Gate& gate = Block(*pool);
    for (const Step& s : c.steps) {
      if (s.kind == 'g') pool->PostGlobalTask(rec.Task(s.label), s.priority);
      if (s.kind == 'u') pool->PostUserTask(rec.Task(s.label), s.priority, false, s.contact);
      if (s.kind == 'c') pool->SetCurrentContact(s.contact);
    }
    gate.Open();
    ASSERT_TRUE(rec.WaitFor(static_cast<int>(c.expected.size())));
    EXPECT_EQ(rec.Order(), c.expected);
  }
}

TEST_F(TaskPoolTest, WithOneThreadTheSecondTaskWaitsForTheFirst) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Recorder rec;
  Gate& gate = Block(*pool, TaskPriority_Normal);
  pool->PostUserTask(rec.Task("second"), TaskPriority_Normal, false, L"");
  EXPECT_EQ(pool->RunningWorkers(), 1u);
  EXPECT_EQ(pool->WaitingTasks(), 1u);
  EXPECT_TRUE(rec.Order().empty());
  gate.Open();
  ASSERT_TRUE(rec.WaitFor(1));
}

TEST_F(TaskPoolTest, MaxThreadsIsCappedByTheConfiguredCount) {
  std::shared_ptr<CTaskPool> pool = MakePool(16);
  EXPECT_EQ(pool->CurrentMaxThreads(), 16u);
  pool->SetMaxThreads(8);
  EXPECT_EQ(pool->CurrentMaxThreads(), 8u);
  pool->SetMaxThreads(32);
  EXPECT_EQ(pool->CurrentMaxThreads(), 16u);
}

// Lowering stops no running worker and starts none until the count is below the new limit;
// raising starts one worker at once, further ones as tasks are posted or workers finish.
TEST_F(TaskPoolTest, LoweringAndRaisingTheLimitWhileTasksWait) {
  std::shared_ptr<CTaskPool> pool = MakePool(4);
  std::vector<Gate*> early;
  for (int i = 0; i < 3; ++i) early.push_back(&Block(*pool, TaskPriority_Normal));
  pool->SetMaxThreads(1);
  EXPECT_EQ(pool->RunningWorkers(), 3u) << "running workers are not stopped";

  std::atomic<int> inside{0}, peak{0};
  Counter done;
  Gate& late = NewGate();
  auto gated = [&] {
    int now = ++inside;
    for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
    }
    late.Pass();
    --inside;
    done.Add();
  };
  for (int i = 0; i < 3; ++i) pool->PostGlobalTask(gated, TaskPriority_Normal);
  EXPECT_EQ(pool->RunningWorkers(), 3u);
  for (Gate* g : early) g->Open();
  ASSERT_TRUE(Eventually([&] { return inside.load() == 1 && pool->RunningWorkers() == 1; }));
  EXPECT_EQ(pool->WaitingTasks(), 2u);

  pool->SetMaxThreads(3);
  EXPECT_EQ(pool->RunningWorkers(), 2u) << "raising starts one worker";
  pool->PostGlobalTask(gated, TaskPriority_Normal);
  EXPECT_EQ(pool->RunningWorkers(), 3u) << "a post starts the next";
  ASSERT_TRUE(Eventually([&] { return inside.load() == 3; }));
  late.Open();
  ASSERT_TRUE(done.WaitFor(4));
  EXPECT_EQ(peak.load(), 3);
}

TEST_F(TaskPoolTest, AWorkItemTheCoreRefusesLeavesNoWorkerCounted) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  std::string coreName(pool->Name().begin(), pool->Name().end());
  ASSERT_NE(task_pool::shutdown_custom_taskpool(coreName.c_str()), nullptr);
  Recorder rec;
  pool->PostGlobalTask(rec.Task("refused"), TaskPriority_Normal);
  EXPECT_EQ(pool->RunningWorkers(), 0u);
  EXPECT_EQ(pool->WaitingTasks(), 1u) << "the task itself still waits";
  ASSERT_TRUE(task_pool::add_custom_taskpool(1, coreName.c_str()));  // the pool's own shutdown ends it
  pool->PostGlobalTask(rec.Task("next"), TaskPriority_Normal);
  ASSERT_TRUE(rec.WaitFor(2)) << "a stuck count would keep the only place taken";
  EXPECT_EQ(rec.Order(), (std::vector<std::string>{"refused", "next"}));
}

TEST_F(TaskPoolTest, ExceptionsFromTasksKeepCountsAndTheDrainRight) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Recorder rec;
  Gate& gate = Block(*pool);
  pool->PostUserTask([] { _com_issue_error(E_FAIL); }, TaskPriority_Normal, true, L"");
  pool->PostUserTask([] { throw std::runtime_error("broken"); }, TaskPriority_Normal, true, L"");
  pool->PostGlobalTask([] { throw 42; }, TaskPriority_Normal);
  std::shared_ptr<CWinApiEvent> drain = pool->PrepareLogout();
  ASSERT_NE(drain, nullptr);
  pool->PostGlobalTask(rec.Task("after"), TaskPriority_Lowest);
  gate.Open();
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(Eventually([&] { return pool->RunningWorkers() == 0; }));
  EXPECT_EQ(pool->WaitingTasks(), 0u);
}

TEST_F(TaskPoolTest, PrepareLogoutWithNothingBlockingGivesNoEvent) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  EXPECT_EQ(pool->PrepareLogout(), nullptr);
  Gate& gate = Block(*pool);
  pool->PostGlobalTask([] {}, TaskPriority_Normal);
  pool->PostUserTask([] {}, TaskPriority_Normal, false, L"");
  EXPECT_EQ(pool->PrepareLogout(), nullptr) << "global and non-blocking tasks do not hold logout";
  gate.Open();
}

TEST_F(TaskPoolTest, PrepareLogoutWaitsForRunningAndWaitingBlockingTasks) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Recorder rec;
  Gate& first = NewGate();
  Counter firstStarted;
  pool->PostUserTask(
      [&] {
        firstStarted.Add();
        first.Pass();
        rec.Task("blocking running")();
      },
      TaskPriority_Normal, true, L"");
  ASSERT_TRUE(firstStarted.WaitFor(1));
  Gate& second = NewGate();
  pool->PostUserTask(
      [&] {
        second.Pass();
        rec.Task("blocking waiting")();
      },
      TaskPriority_Normal, true, L"A");
  pool->PostUserTask(rec.Task("user waiting"), TaskPriority_Highest, false, L"A");
  pool->PostGlobalTask(rec.Task("global waiting"), TaskPriority_Normal);

  std::shared_ptr<CWinApiEvent> drain = pool->PrepareLogout();
  ASSERT_NE(drain, nullptr);
  EXPECT_EQ(pool->WaitingTasks(), 2u) << "the non-blocking user task is dropped";
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), 0), WAIT_TIMEOUT);
  first.Open();
  ASSERT_TRUE(Eventually([&] { return rec.Order().size() == 1; }));
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), 0), WAIT_TIMEOUT) << "one blocking task is still to run";
  second.Open();
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), INFINITE), WAIT_OBJECT_0);
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_EQ(rec.Order(), (std::vector<std::string>{"blocking running", "blocking waiting", "global waiting"}));
}

// A blocking task posted while the drain is open holds it too, though it was posted after the
// running one started.
TEST_F(TaskPoolTest, ABlockingTaskPostedDuringTheDrainHoldsIt) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Gate& first = NewGate();
  Gate& second = NewGate();
  Counter started;
  pool->PostUserTask(
      [&] {
        started.Add();
        first.Pass();
      },
      TaskPriority_Normal, true, L"");
  ASSERT_TRUE(started.WaitFor(1));
  std::shared_ptr<CWinApiEvent> drain = pool->PrepareLogout();
  ASSERT_NE(drain, nullptr);
  pool->PostUserTask(
      [&] {
        started.Add();
        second.Pass();
      },
      TaskPriority_Normal, true, L"");
  first.Open();
  ASSERT_TRUE(started.WaitFor(2));
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), 0), WAIT_TIMEOUT) << "signalled with a blocking task running";
  second.Open();
  EXPECT_EQ(WaitForSingleObject(drain->Handle(), INFINITE), WAIT_OBJECT_0);
}

TEST_F(TaskPoolTest, ALaterPrepareLogoutReplacesTheDrainEvent) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Gate& gate = NewGate();
  Counter started;
  pool->PostUserTask(
      [&] {
        started.Add();
        gate.Pass();
      },
      TaskPriority_Normal, true, L"");
  ASSERT_TRUE(started.WaitFor(1));
  std::shared_ptr<CWinApiEvent> earlier = pool->PrepareLogout();
  std::shared_ptr<CWinApiEvent> later = pool->PrepareLogout();
  ASSERT_NE(earlier, nullptr);
  ASSERT_NE(later, nullptr);
  EXPECT_NE(earlier, later);
  gate.Open();
  EXPECT_EQ(WaitForSingleObject(later->Handle(), INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(earlier->Handle(), 0), WAIT_TIMEOUT);
}

// The timer callbacks and the queue share the core's one thread, so a task posted after a timer
// has run is ordered behind anything that timer queued.
TEST_F(TaskPoolTest, DelayedUserTaskExpiringAfterPrepareLogoutNeverRuns) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Recorder rec;
  pool->PostDelayedUserTask(rec.Task("delayed user"), 1000);
  EXPECT_EQ(pool->PrepareLogout(), nullptr);
  pool->PostDelayedGlobalTask(rec.Task("delayed global"), 1000);
  qx::AdvanceClock(1000);
  ASSERT_TRUE(rec.WaitFor(1));
  pool->PostGlobalTask(rec.Task("global"), TaskPriority_Lowest);
  ASSERT_TRUE(rec.WaitFor(2));
  EXPECT_EQ(rec.Order(), (std::vector<std::string>{"delayed global", "global"}));
}

TEST_F(TaskPoolTest, DelayedUserTaskThatExpiredBeforeLogoutWaitsLikeAnyUserTask) {
  std::shared_ptr<CTaskPool> pool = MakePool(2, "a");
  pool->SetMaxThreads(1);
  Recorder rec;
  Gate& gate = Block(*pool);
  pool->PostDelayedUserTask(rec.Task("expired early"), 500);
  pool->PostDelayedUserTask(rec.Task("expired late"), 2000);
  qx::AdvanceClock(500);
  ASSERT_TRUE(Eventually([&] { return pool->WaitingTasks() == 1; })) << "queued when its delay expired";
  EXPECT_EQ(pool->PrepareLogout(), nullptr);
  EXPECT_EQ(pool->WaitingTasks(), 0u) << "dropped as a waiting non-blocking user task";
  // The core's free thread runs the later timer's callback before this one.
  pool->PostDelayedGlobalTask(rec.Task("sentinel"), 1500);
  qx::AdvanceClock(1500);
  ASSERT_TRUE(rec.WaitFor(1));
  gate.Open();
  pool->PostGlobalTask(rec.Task("global"), TaskPriority_Lowest);
  ASSERT_TRUE(rec.WaitFor(2));
  EXPECT_EQ(rec.Order(), (std::vector<std::string>{"sentinel", "global"}));

  // Without a logout the same task runs as a normal-priority user task.
  std::shared_ptr<CTaskPool> other = MakePool(2, "b");
  other->SetMaxThreads(1);
  Recorder rec2;
  Gate& gate2 = Block(*other);
  other->PostDelayedUserTask(rec2.Task("delayed"), 500);
  other->PostUserTask(rec2.Task("below"), TaskPriority_BelowNormal, false, L"");
  qx::AdvanceClock(500);
  ASSERT_TRUE(Eventually([&] { return other->WaitingTasks() == 2; }));
  gate2.Open();
  ASSERT_TRUE(rec2.WaitFor(2));
  EXPECT_EQ(rec2.Order(), (std::vector<std::string>{"delayed", "below"}));
}

TEST_F(TaskPoolTest, DelayedGlobalAndTimerTasksIgnoreTheLimitAndTheLogout) {
  std::shared_ptr<CTaskPool> pool = MakePool(2);
  pool->SetMaxThreads(1);
  Block(*pool);  // the pool's only place is taken; the core has one more thread
  Counter delayed, ticks;
  pool->PostDelayedGlobalTask([&] { delayed.Add(); }, 1000);
  TaskTimerHandle timer = pool->PostTimerTask([&] { ticks.Add(); }, 400);
  ASSERT_NE(timer, nullptr);
  pool->PostUserTask([] {}, TaskPriority_Normal, false, L"");
  EXPECT_EQ(pool->PrepareLogout(), nullptr);
  qx::AdvanceClock(400);
  ASSERT_TRUE(ticks.WaitFor(1));
  qx::AdvanceClock(400);
  ASSERT_TRUE(ticks.WaitFor(2));
  qx::AdvanceClock(200);
  ASSERT_TRUE(delayed.WaitFor(1));
}

TEST_F(TaskPoolTest, TimerTaskStopsWhenItsHandleIsDropped) {
  std::shared_ptr<CTaskPool> pool = MakePool(1);
  Counter ticks;
  Recorder rec;
  TaskTimerHandle timer = pool->PostTimerTask([&] { ticks.Add(); }, 60000);
  qx::AdvanceClock(60000);
  ASSERT_TRUE(ticks.WaitFor(1));
  qx::AdvanceClock(120000);
  ASSERT_TRUE(ticks.WaitFor(3));
  timer.reset();
  pool->PostDelayedGlobalTask(rec.Task("sentinel"), 60000);
  qx::AdvanceClock(60000);
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_EQ(ticks.Value(), 3);
}

// A worker runs one task per turn, so whatever fell due while the only thread was busy (a timer
// or delayed task, which the core queues behind the busy worker, or a delayed user task that
// enters the ordered queue ahead of lower priorities) runs before the long queue goes on.
TEST_F(TaskPoolTest, WhatFallsDueOnASaturatedPoolRunsNext) {
  enum Kind { kDelayedGlobal, kTimer, kDelayedUser };
  struct Case {
    const char* name;
    Kind kind;
  } cases[] = {
      {"delayed global task", kDelayedGlobal},
      {"timer task", kTimer},
      {"delayed user task", kDelayedUser},
  };
  constexpr int kQueued = 100;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<CTaskPool> pool = MakePool(1, std::to_string(n));
    std::shared_ptr<CTaskPool> probe = MakePool(1, "probe" + std::to_string(n++));
    Recorder rec;
    Gate& gate = Block(*pool, TaskPriority_Normal);
    for (int i = 0; i < kQueued; ++i) pool->PostGlobalTask(rec.Task("queued"), TaskPriority_BelowNormal);
    TaskTimerHandle timer;
    if (c.kind == kDelayedGlobal) pool->PostDelayedGlobalTask(rec.Task("due"), 1000);
    if (c.kind == kTimer) timer = pool->PostTimerTask(rec.Task("due"), 1000);
    if (c.kind == kDelayedUser) pool->PostDelayedUserTask(rec.Task("due"), 1000);
    // Falls due at the same tick and is handed over after the timer above: once it has run on its
    // own pool, the busy pool's core holds the due item.
    Counter probed;
    probe->PostDelayedGlobalTask([&] { probed.Add(); }, 1000);
    qx::AdvanceClock(1000);
    ASSERT_TRUE(probed.WaitFor(1));
    gate.Open();
    ASSERT_TRUE(rec.WaitFor(kQueued + 1));
    timer.reset();
    std::vector<std::string> order = rec.Order();
    auto due = std::find(order.begin(), order.end(), "due");
    ASSERT_NE(due, order.end());
    EXPECT_EQ(due - order.begin(), 0) << "tasks of the long queue ran first";
  }
}

TEST_F(TaskPoolTest, SequencesAndStampsStayUniqueAcrossThreadsAndPools) {
  std::shared_ptr<CTaskPool> a = MakePool(1, "a");
  std::shared_ptr<CTaskPool> b = MakePool(1, "b");
  Gate& ga = Block(*a);
  Gate& gb = Block(*b);
  Recorder ra, rb;
  std::vector<std::thread> posters;
  for (int t = 0; t < 4; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        std::string label = std::to_string(t) + ":" + std::to_string(i);
        a->PostUserTask(ra.Task(label), TaskPriority_Normal, false, L"c" + std::to_wstring(t));
        b->PostGlobalTask(rb.Task(label), TaskPriority_Normal);
        if (i % 10 == 0) a->SetCurrentContact(L"c" + std::to_wstring(t));
      }
    });
  }
  for (auto& p : posters) p.join();
  ga.Open();
  gb.Open();
  ASSERT_TRUE(ra.WaitFor(200));
  ASSERT_TRUE(rb.WaitFor(200));
  // Within one poster, equal tasks keep their order in b (no stamps there).
  std::vector<int> last(4, -1);
  for (const std::string& l : rb.Order()) {
    int t = std::stoi(l.substr(0, l.find(':')));
    int i = std::stoi(l.substr(l.find(':') + 1));
    EXPECT_GT(i, last[t]) << l;
    last[t] = i;
  }
}

}  // namespace

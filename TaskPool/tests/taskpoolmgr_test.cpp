/*
 * Drives a task pool manager through its COM interfaces, and then through free helper functions
 * that reach it by way of the core runtime, checking which posts are accepted, in what order tasks
 * run and what gets logged. Time stands still on a virtual clock until a test advances it, so
 * delays and time-outs are checked to the exact millisecond. Gates hold pool workers inside a
 * task, counters report that tasks have run, and the number of clock waiters tells when another
 * thread has really begun to wait. Tasks capture locals of the test by reference, so tests wait
 * for the tasks they let run before those locals go away.
 */
#include "TaskPool/TaskPoolMgr.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "platform/base/clock.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/zqcore/tests/taskpool/test_util.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/zqcore.h"

namespace {
using qxtest::Counter;
using qxtest::Eventually;
using qxtest::Gate;

// These names must match the manager's spelling exactly, including case. Several tests rely on the
// portrait pool having a single worker: holding that worker makes every later post to the pool
// wait.
constexpr wchar_t kDefault[] = L"TaskPool.Default";
constexpr wchar_t kNet[] = L"TaskPool.Net";
constexpr wchar_t kPortrait[] = L"TaskPool.PortraitInfoFile";

// Counts how many of its tasks run at once.
struct Concurrency {
  std::atomic<int> inside{0}, peak{0};
  Counter done;
  Gate gate;
  // The returned task keeps a pointer to this object, so the object has to outlive each run. The
  // count in done rises last, so waiting on it also covers the decrement of inside.
  TaskFunction Task() {
    return [this] {
      int now = ++inside;
      // Raises peak to now without losing a higher value from another thread. With peak 3 and now
      // 5, a rival storing 4 makes the exchange fail and reload p as 4, and the loop tries again;
      // a rival storing 6 ends the loop.
      for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
      }
      gate.Pass();
      --inside;
      done.Add();
    };
  }
};

// The log module's lines from now on, written into a temporary folder instead of the machine's.
class LogCapture {
 public:
  // Without a log module dir_ stays empty, Available returns false and the destructor has nothing
  // to undo.
  LogCapture() : log_(GetLogModuleInterface()) {
    if (!log_) return;
    dir_ = qxtest::MakeTempDir("taskpoolmgr-log");
    log_->SetLogDirectory(qx::WidePath(dir_.string()).c_str());
  }
  ~LogCapture() {
    if (!log_) return;
    // The module is pointed back at the system folder before the temporary one is deleted, so it
    // is not left writing to a removed path.
    log_->SetLogDirectory(GetSystemDataDir());
    std::error_code ec;
    // The error_code overload keeps a failed delete, such as a file still open, from throwing out
    // of a destructor.
    std::filesystem::remove_all(dir_, ec);
  }
  bool Available() const { return log_ && !dir_.empty(); }
  // Call only when Available is true, because iterating an empty path throws. Directory iteration
  // has no fixed order, so callers may search for lines but not rely on their order across files.
  std::string Text() const {
    std::string all;
    for (const auto& f : std::filesystem::directory_iterator(dir_)) all += qxtest::ReadAll(f.path().string());
    return all;
  }

 private:
  zorlog::ILogModule* log_;
  std::filesystem::path dir_;
};

class TaskPoolMgrTest : public ::testing::Test {
 protected:
  // The clock is switched before the manager is created, so the manager never sees real time. If
  // an assertion fails here the test body is skipped but TearDown still runs, which is why the
  // pointers start as null and are checked there.
  void SetUp() override {
    qx::UseVirtualClock(1700000000000LL);
    qx::zqcore::ResetDefaultBusForTesting();
    ASSERT_EQ(CreateTaskPoolMgrObject(nullptr, IID_ITaskPoolMgr, reinterpret_cast<void**>(&mgr_)), S_OK);
    ASSERT_EQ(mgr_->QueryInterface(IID_IBizEventSink, reinterpret_cast<void**>(&sink_)), S_OK);
  }
  void TearDown() override {
    // Gates open first, because a worker still held would keep the waits below from finishing.
    // This also covers tests that an assertion ended early. Gates already opened by the test are
    // opened a second time here.
    for (auto& g : gates_) g->Open();
    for (auto& w : waits_) w();
    if (sink_) sink_->Release();
    if (mgr_) mgr_->Release();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::UseRealClock();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
  }

  HRESULT Event(LONG id) { return sink_->OnBizEvent(id, _bstr_t(L"user1"), nullptr); }
  // Passes the address of the caller's function object. When a lambda is given, that object is a
  // temporary that dies with the calling statement, so this helper depends on the manager copying
  // the task before it returns.
  HRESULT Global(const TaskFunction& t, const wchar_t* pool, TaskPriority p = TaskPriority_Normal) {
    return mgr_->PostGlobalTask(TaskArg(&t), _bstr_t(pool), p);
  }
  HRESULT User(const TaskFunction& t, const wchar_t* pool, bool block = false, const wchar_t* contact = L"",
               TaskPriority p = TaskPriority_Normal) {
    return mgr_->PostUserTask(TaskArg(&t), _bstr_t(pool), p, block ? VARIANT_TRUE : VARIANT_FALSE, _bstr_t(contact));
  }
  Gate& NewGate() {
    // Each gate has its own allocation, so references handed out earlier stay valid when the
    // vector grows.
    gates_.push_back(std::make_unique<Gate>());
    return *gates_.back();
  }
  // A global task holding one worker of the pool until its gate opens; returns once it runs.
  Gate& Hold(const wchar_t* pool) {
    Gate& gate = NewGate();
    // Both counters are shared, because the task and the wait stored for TearDown use them after
    // this function has returned.
    auto started = std::make_shared<Counter>();
    auto done = std::make_shared<Counter>();
    EXPECT_EQ(Global(
                  [&gate, started, done] {
                    started->Add();
                    gate.Pass();
                    done->Add();
                  },
                  pool, TaskPriority_Highest),
              S_OK);
    // Returning only once the task runs means the worker is truly taken. In a pool of one worker,
    // whatever is posted next has to wait; in a larger pool just one worker is lost.
    EXPECT_TRUE(started->WaitFor(1));
    // The task uses a gate owned by the fixture, so TearDown must see it finish before the fixture
    // is destroyed.
    waits_.push_back([done] { EXPECT_TRUE(done->WaitFor(1)); });
    return gate;
  }
  // Runs the pre-logout event on its own thread; Join gives the tick at which it returned.
  struct Prelogout {
    // Join has to run before this object is destroyed, since destroying a joinable std::thread
    // terminates the process. hr is not atomic and may be read only after Join.
    std::thread t;
    std::atomic<bool> returned{false};
    std::atomic<uint64_t> at{0};
    HRESULT hr = E_UNEXPECTED;
    uint64_t Join() {
      t.join();
      return at.load();
    }
  };
  void StartPrelogout(Prelogout& p) {
    p.t = std::thread([this, &p] {
      p.hr = Event(15);
      // The tick is taken on the event's own thread and stored before returned is set, so whoever
      // sees returned as true also sees the final tick. The clock must not be advanced further
      // before Join, or the tick could come out too late.
      p.at = qx::ClockTickMs();
      p.returned = true;
    });
  }

  ITaskPoolMgr* mgr_ = nullptr;
  IBizEventSink* sink_ = nullptr;
  std::vector<std::unique_ptr<Gate>> gates_;
  std::vector<std::function<void()>> waits_;
};

TEST_F(TaskPoolMgrTest, AnswersItsFourInterfacesWithOneIdentity) {
  IUnknown* unk = nullptr;
  ASSERT_EQ(mgr_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  for (const IID* iid : {&IID_IDispatch, &IID_ITaskPoolMgr, &IID_IMsgHandler, &IID_IBizEventSink}) {
    IUnknown* p = nullptr;
    ASSERT_EQ(mgr_->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK) << qx::GuidToString(*iid).c_str();
    IUnknown* back = nullptr;
    ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
    // COM identity: asking any interface of an object for IUnknown must give the same pointer.
    EXPECT_EQ(back, unk);
    back->Release();
    p->Release();
  }
  // Starts as a non-null value so that the check below proves the failed query wrote null.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(mgr_->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  unk->Release();
}

// User tasks only between a login event (5 or 10) and the pre-logout event; global tasks always.
TEST_F(TaskPoolMgrTest, LoginGateForUserTasks) {
  struct Step {
    LONG event;  // -1: none
    HRESULT user, delayedUser;
  } steps[] = {
      {-1, E_FAIL, E_FAIL}, {5, S_OK, S_OK}, {15, E_FAIL, E_FAIL}, {10, S_OK, S_OK}, {15, E_FAIL, E_FAIL},
  };
  Counter ran;
  int expected = 0;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.event);
    // The first row sends no event and so tests a newly created manager, which must refuse user
    // tasks.
    if (s.event >= 0) {
      EXPECT_EQ(Event(s.event), S_OK);
    }
    TaskFunction task = [&ran] { ran.Add(); };
    EXPECT_EQ(User(task, kDefault), s.user);
    EXPECT_EQ(mgr_->PostDelayedUserTask(TaskArg(&task), _bstr_t(kDefault), 100), s.delayedUser);
    EXPECT_EQ(Global(task, kDefault), S_OK);
    // An accepted user task and the global task make 2 runs, a refused one leaves 1. The delayed
    // tasks do not count, as the clock stands still. The running total goes 1, 3, 4, 6, 7.
    expected += s.user == S_OK ? 2 : 1;
    ASSERT_TRUE(ran.WaitFor(expected));
  }
  qx::AdvanceClock(100);  // every accepted delayed user task was cancelled by a later logout
  // A last marker task brings the total to 8. Had the two accepted delayed tasks survived their
  // logouts, they would add up to 10.
  EXPECT_EQ(Global([&ran] { ran.Add(); }, kPortrait), S_OK);
  ASSERT_TRUE(ran.WaitFor(expected + 1));
  EXPECT_EQ(ran.Value(), expected + 1);
}

TEST_F(TaskPoolMgrTest, UnknownPoolsAndNullArgumentsAreRefused) {
  // Logging in first makes sure that the user posts below fail because of the pool name and not
  // because of the login gate.
  ASSERT_EQ(Event(5), S_OK);
  TaskFunction task = [] {};
  // The first name differs from a real pool only in case, which shows that names are matched
  // case-sensitively. The cast gives the null entry the same type as the literals, which the
  // braced list needs.
  for (const wchar_t* name : {L"taskpool.default", L"TaskPool.Other", L"", static_cast<const wchar_t*>(nullptr)}) {
    SCOPED_TRACE(name ? name : L"(null)");
    _bstr_t pool(name);
    EXPECT_EQ(mgr_->PostGlobalTask(TaskArg(&task), pool, TaskPriority_Normal), E_FAIL);
    EXPECT_EQ(mgr_->PostUserTask(TaskArg(&task), pool, TaskPriority_Normal, VARIANT_FALSE, nullptr), E_FAIL);
    EXPECT_EQ(mgr_->PostDelayedGlobalTask(TaskArg(&task), pool, 10), E_FAIL);
    EXPECT_EQ(mgr_->PostDelayedUserTask(TaskArg(&task), pool, 10), E_FAIL);
    // A live timer serves as the caller's earlier handle. A refused post must neither clear nor
    // replace it.
    TaskTimerHandle timer = task_pool::queue_timerex_task([] {}, 1000, "TaskPool.Default");
    TaskTimerHandle kept = timer;
    EXPECT_EQ(mgr_->PostTimerTask(TaskArg(&task), pool, 10, TimerArg(&timer)), E_FAIL);
    EXPECT_EQ(timer, kept) << "the caller's handle is left alone";
  }
  // With a valid pool name, the null pointer is the one thing left to refuse, and the result
  // changes from E_FAIL to E_POINTER.
  _bstr_t pool(kDefault);
  EXPECT_EQ(mgr_->PostGlobalTask(nullptr, pool, TaskPriority_Normal), E_POINTER);
  EXPECT_EQ(mgr_->PostUserTask(nullptr, pool, TaskPriority_Normal, VARIANT_FALSE, nullptr), E_POINTER);
  EXPECT_EQ(mgr_->PostDelayedGlobalTask(nullptr, pool, 10), E_POINTER);
  EXPECT_EQ(mgr_->PostDelayedUserTask(nullptr, pool, 10), E_POINTER);
  TaskTimerHandle timer;
  EXPECT_EQ(mgr_->PostTimerTask(nullptr, pool, 10, TimerArg(&timer)), E_POINTER);
  EXPECT_EQ(mgr_->PostTimerTask(TaskArg(&task), pool, 10, nullptr), E_POINTER);
  EXPECT_EQ(mgr_->PostTimerTask(TaskArg(&task), pool, 10, TimerArg(&timer)), S_OK);
  EXPECT_NE(timer, nullptr);
}

TEST_F(TaskPoolMgrTest, TheTaskIsCopiedBeforeThePostReturns) {
  Counter ran;
  // The pool's one worker is held, so the task posted below is still waiting when the original is
  // destroyed.
  Gate& gate = Hold(kPortrait);
  {
    auto task = std::make_unique<TaskFunction>([&ran] { ran.Add(); });
    ASSERT_EQ(Global(*task, kPortrait), S_OK);
    TaskTimerHandle timer;
    // The timer goes to another pool, because the portrait pool cannot run anything until the gate
    // opens.
    ASSERT_EQ(mgr_->PostTimerTask(TaskArg(task.get()), _bstr_t(kNet), 500, TimerArg(&timer)), S_OK);
    task.reset();
    qx::AdvanceClock(500);
    ASSERT_TRUE(ran.WaitFor(1)) << "the timer's copy runs";
  }
  gate.Open();
  ASSERT_TRUE(ran.WaitFor(2));
}

// The pre-logout event waits for the tasks that block logout, on the platform clock, for at most
// 10000 ms; the blocking task here waits on that clock too, so "runs for 20 s" costs no real time.
TEST_F(TaskPoolMgrTest, PrelogoutDrainIsBoundedOnTheVirtualClock) {
  // A 2000 ms task ends the wait at 2000. A 20000 ms task meets the limit, so the event returns at
  // 10000 and the task needs another 10000 to finish.
  struct Case {
    uint64_t taskRunsMs;
    uint64_t returnsAfterMs;
  } cases[] = {{2000, 2000}, {20000, 10000}};
  ASSERT_EQ(Event(5), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskRunsMs);
    // The pre-logout event of the previous round closed the gate for user tasks, so each round
    // logs in again.
    ASSERT_EQ(Event(10), S_OK);
    const uint64_t start = qx::ClockTickMs();
    // Other threads may already be waiting on the clock, so the checks below count waiters
    // relative to this number.
    const int base = qx::ClockWaiterCount();
    Counter finished;
    ASSERT_EQ(User(
                  [&finished, c] {
                    std::mutex m;
                    std::condition_variable cv;
                    std::unique_lock<std::mutex> lk(m);
                    // The predicate is never true and nobody signals cv, so only the advancing
                    // clock ends this wait.
                    qx::ClockWaitFor(lk, cv, c.taskRunsMs, [] { return false; });
                    finished.Add();
                  },
                  kNet, true),
              S_OK);
    // The clock may move only after the task has begun its wait. Otherwise its deadline would be
    // reckoned from a later tick and the expected times would shift. The same goes for the event's
    // wait below.
    ASSERT_TRUE(Eventually([&] { return qx::ClockWaiterCount() == base + 1; }));
    Prelogout p;
    StartPrelogout(p);
    ASSERT_TRUE(Eventually([&] { return qx::ClockWaiterCount() == base + 2; }));
    // Stops one millisecond short of the expected return, so that returning too early is caught as
    // well as returning too late.
    qx::AdvanceClock(c.returnsAfterMs - 1);
    EXPECT_FALSE(p.returned.load());
    qx::AdvanceClock(1);
    EXPECT_EQ(p.Join(), start + c.returnsAfterMs);
    EXPECT_EQ(p.hr, S_OK);
    qx::AdvanceClock(c.taskRunsMs - c.returnsAfterMs);
    // The task writes to finished, a local of this round, so the round may not end before it.
    ASSERT_TRUE(finished.WaitFor(1)) << "a task still running at the time-out runs to its end";
  }
}

TEST_F(TaskPoolMgrTest, PrelogoutWithNothingBlockingDoesNotWait) {
  ASSERT_EQ(Event(5), S_OK);
  Gate& gate = Hold(kDefault);
  ASSERT_EQ(User([] {}, kDefault, false), S_OK);
  const uint64_t start = qx::ClockTickMs();
  // Runs on the test's own thread, the one that moves the clock, so a real wait here would never
  // end. The worker held by a global task shows that unfinished global work does not delay logout.
  EXPECT_EQ(Event(15), S_OK);
  EXPECT_EQ(qx::ClockTickMs(), start);
  gate.Open();
}

TEST_F(TaskPoolMgrTest, PrelogoutWaitsForTheBlockingTasksOfEveryPoolTogether) {
  ASSERT_EQ(Event(5), S_OK);
  Gate& a = NewGate();
  Gate& b = NewGate();
  Counter started, finished;
  auto blocking = [&](Gate& g) {
    // Capturing g refers to the gate itself and not to the parameter, so the task stays valid
    // after this lambda has returned.
    return [&started, &finished, &g] {
      started.Add();
      g.Pass();
      finished.Add();
    };
  };
  ASSERT_EQ(User(blocking(a), kPortrait, true), S_OK);
  ASSERT_EQ(User(blocking(b), kDefault, true), S_OK);
  ASSERT_TRUE(started.WaitFor(2));
  const uint64_t start = qx::ClockTickMs();
  Prelogout p;
  StartPrelogout(p);
  // The portrait pool's one worker runs this only after its blocking task has signalled the drain.
  Counter after;
  ASSERT_EQ(Global([&after] { after.Add(); }, kPortrait), S_OK);
  a.Open();
  // Once this marker has run, the portrait pool has drained while the other still blocks. A wait
  // that ended with the first pool would report start instead of start + 5000.
  ASSERT_TRUE(after.WaitFor(1));
  qx::AdvanceClock(5000);
  b.Open();
  EXPECT_EQ(p.Join(), start + 5000) << "the wait went on until the second pool had drained too";
  ASSERT_TRUE(finished.WaitFor(2));
}

TEST(WaitForDrainEventsTest, WaitsForAllPresentEventsWithOneTimeOut) {
  // This test has no fixture, so it sets the virtual clock itself and has to restore the real one
  // at the end.
  qx::UseVirtualClock(1700000000000LL);
  const uint64_t start = qx::ClockTickMs();
  // A null entry counts as nothing to wait for, so a list of nulls returns at once.
  WaitForDrainEvents({nullptr, nullptr}, 10000);
  auto set = std::make_shared<CWinApiEvent>();
  auto unset = std::make_shared<CWinApiEvent>();
  set->Set();
  WaitForDrainEvents({set, nullptr}, 10000);
  EXPECT_EQ(qx::ClockTickMs(), start) << "nothing or everything signalled: no wait";

  const int base = qx::ClockWaiterCount();
  std::atomic<bool> returned{false};
  std::atomic<uint64_t> at{0};
  std::thread waiter([&] {
    WaitForDrainEvents({set, nullptr, unset}, 10000);
    at = qx::ClockTickMs();
    returned = true;
  });
  // Also accepts an early return, so that a wrong result shows up in the next check and the thread
  // is still joined.
  ASSERT_TRUE(Eventually([&] { return returned || qx::ClockWaiterCount() == base + 1; }));
  EXPECT_FALSE(returned.load()) << "one signalled event of two does not end the wait";
  qx::AdvanceClock(10000);
  waiter.join();
  // The unset event is never signalled, so the wait ends by its time-out, exactly 10000 ms after
  // the start.
  EXPECT_EQ(at.load(), start + 10000);
  qx::UseRealClock();
}

// SetCurrentContact is accepted while logged out and re-orders what already waits; here blocking
// user tasks wait behind a held worker while the pre-logout event drains them.
TEST_F(TaskPoolMgrTest, SetCurrentContactWhileLoggedOutReordersWaitingTasks) {
  ASSERT_EQ(Event(5), S_OK);
  Gate& gate = Hold(kPortrait);
  std::mutex mu;
  std::vector<std::wstring> order;
  auto rec = [&](const wchar_t* label) {
    return [&mu, &order, label] {
      std::lock_guard<std::mutex> g(mu);
      order.push_back(label);
    };
  };
  // Both tasks queue behind the held worker, A before B, and would run in that order if the
  // current contact did not change.
  ASSERT_EQ(User(rec(L"A"), kPortrait, true, L"A"), S_OK);
  ASSERT_EQ(User(rec(L"B"), kPortrait, true, L"B"), S_OK);
  const int base = qx::ClockWaiterCount();
  Prelogout p;
  StartPrelogout(p);
  // One more clock waiter means the event has passed the logout step and is draining, so the call
  // below really happens while logged out.
  ASSERT_TRUE(Eventually([&] { return qx::ClockWaiterCount() == base + 1; })) << "logged out and draining";
  EXPECT_EQ(mgr_->SetCurrentContact(_bstr_t(L"B")), S_OK);
  gate.Open();
  // The clock never moves here, so the drain can end only when both blocking tasks have run. The
  // recorded order is therefore complete.
  p.Join();
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"B", L"A"}));
}

TEST_F(TaskPoolMgrTest, WritesTheRefusalLimitAndDrainLines) {
  LogCapture capture;
  if (!capture.Available()) GTEST_SKIP() << "no log module beside the test";
  TaskFunction task = [] {};
  // No login event was sent, so both user posts are refused and each writes its error line.
  EXPECT_EQ(User(task, kDefault), E_FAIL);
  EXPECT_EQ(mgr_->PostDelayedUserTask(TaskArg(&task), _bstr_t(kNet), 10), E_FAIL);
  Gate& gate = Hold(kPortrait);
  // The only worker is held, so this post cannot start another thread and causes the pool's limit
  // warning with one running thread and one waiting task.
  ASSERT_EQ(Global(task, kPortrait), S_OK);
  // Nothing blocks logout, yet the begin and end lines are still expected.
  EXPECT_EQ(Event(15), S_OK);
  gate.Open();
  const std::string text = capture.Text();
  for (const char* line : {
           "[TaskPoolMgr] [ERROR] CTaskPoolMgr::PostUserTask TaskPool.Default, post user task when logout.",
           "[TaskPoolMgr] [ERROR] CTaskPoolMgr::PostDelayedUserTask TaskPool.Net, post delayed user task when logout.",
           "[TaskPool] [WARN] CTaskPool::StartRunTaskProc TaskPool.PortraitInfoFile, current max thread = 1, running "
           "thread : 1, task count : 1",
           "[TaskPoolMgr] [WARN] CTaskPoolMgr::OnPrelogout wait for events begin",
           "[TaskPoolMgr] [WARN] CTaskPoolMgr::OnPrelogout wait for events end",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n--- log:\n" << text;
  }
}

// A pool whose workers cannot keep up writes one line when its waiting tasks pass 100000, and
// again only once they have come back below.
TEST_F(TaskPoolMgrTest, APoolPassingAHundredThousandWaitingTasksWarnsOncePerCrossing) {
  LogCapture capture;
  if (!capture.Available()) GTEST_SKIP() << "no log module beside the test";
  const std::string line = "[TaskPool] [WARN] CTaskPool::Enqueue TaskPool.PortraitInfoFile, more than 100000 tasks wait";
  auto occurrences = [&] {
    const std::string text = capture.Text();
    size_t n = 0;
    // Moves past each match before searching again, so every written line counts once.
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    return n;
  };
  Counter ran;
  TaskFunction task = [&ran] { ran.Add(); };
  for (int round = 1; round <= 2; ++round) {
    Gate& gate = Hold(kPortrait);
    // The holding task is already running and does not count as waiting, so exactly 100000 tasks
    // wait after this loop. The next post is the first to pass the mark, and the 99 after it must
    // stay silent.
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(Global(task, kPortrait), S_OK);
    EXPECT_EQ(occurrences(), size_t(round - 1)) << "round " << round << ": at the mark, not past it";
    for (int i = 0; i < 100; ++i) ASSERT_EQ(Global(task, kPortrait), S_OK);
    EXPECT_EQ(occurrences(), size_t(round)) << "round " << round << ": once per crossing";
    gate.Open();
    // ran is never reset: 100100 after the first round, 200200 after the second. Waiting for all
    // of them empties the queue below the mark, so the next round can warn again.
    ASSERT_TRUE(ran.WaitFor(100100 * round));
  }
}

// Each "vz.plugin.navigate" lowers the network pool to 8 threads and restores 16 after 10 s.
TEST_F(TaskPoolMgrTest, PluginNavigationThrottlesTheNetPool) {
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t());
  Concurrency net;
  SendBusMessage(bus, L"vz.plugin.navigate", nullptr, nullptr);
  for (int i = 0; i < 12; ++i) ASSERT_EQ(Global(net.Task(), kNet), S_OK);
  // Of the 12 tasks, 8 run and 4 wait, since the message lowered the limit before they were
  // posted.
  ASSERT_TRUE(Eventually([&] { return net.inside.load() == 8; }));
  qx::AdvanceClock(5000);
  SendBusMessage(bus, L"vz.plugin.navigate", nullptr, nullptr);
  qx::AdvanceClock(4999);
  // This is 9999 ms after the first message. The 13th task must wait like the others, as the limit
  // is still 8.
  ASSERT_EQ(Global(net.Task(), kNet), S_OK);
  EXPECT_EQ(net.inside.load(), 8);

  // The first restore comes 10 s after the first message; raising starts one worker, each post
  // one more, up to 16.
  qx::AdvanceClock(1);
  // At 10000 ms the limit is raised although the second message came only 5000 ms ago, so a later
  // message does not put off the earlier restore. One new worker starts, and 4 tasks still wait.
  ASSERT_TRUE(Eventually([&] { return net.inside.load() == 9; }));
  // Seven posts start seven workers, taking the running count from 9 to 16.
  for (int i = 0; i < 7; ++i) ASSERT_EQ(Global(net.Task(), kNet), S_OK);
  ASSERT_TRUE(Eventually([&] { return net.inside.load() == 16; }));
  qx::AdvanceClock(5000);  // the second restore finds 16 already
  ASSERT_EQ(Global(net.Task(), kNet), S_OK);
  net.gate.Open();
  // The posts add up to 12 + 1 + 7 + 1 = 21. The peak is read after all have finished, so it shows
  // that the last post did not start a 17th worker.
  ASSERT_TRUE(net.done.WaitFor(21));
  EXPECT_EQ(net.peak.load(), 16);
}

// The helpers reach the shared manager through the core runtime.
class TaskPoolHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::UseVirtualClock(1700000000000LL);
    qx::zqcore::ResetDefaultBusForTesting();
    qx::zqcore::ResetForTesting();
  }
  void TearDown() override {
    // Undoes the switch made by the test without the core, so that later tests find the core
    // available again.
    qx::zqcore::SetCoreAvailableForTesting(true);
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::UseRealClock();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
  }
  // As a member, the override is in place before SetUp and is removed after TearDown, so any
  // manager created through the core in between comes from this factory.
  qx::zqcore::ScopedClassOverride factory_{CLSID_TaskPoolMgr, [](REFIID iid, void** ppv) {
                                             return CreateTaskPoolMgrObject(nullptr, iid, ppv);
                                           }};
};

TEST_F(TaskPoolHelpersTest, PostThroughTheSharedManager) {
  Counter ran;
  TaskFunction task = [&ran] { ran.Add(); };
  EXPECT_TRUE(PostTaskToPool(task, kDefault, TaskPriority_Normal));
  EXPECT_FALSE(PostTaskToPool(task, L"TaskPool.Nope", TaskPriority_Normal));
  EXPECT_FALSE(PostUserTaskToPool(task, kDefault, TaskPriority_Normal, false, L"")) << "nobody logged in";
  ASSERT_TRUE(ran.WaitFor(1));

  GetCorePtr core;
  IBizEventSink* sink = nullptr;
  // Fetches the manager the same way as the helpers are expected to. The login event sent through
  // this pointer has to open the gate for the next helper call, which proves that they share one
  // instance.
  ASSERT_EQ(ZqGetInstance(core, CLSID_TaskPoolMgr, _bstr_t(L""), IID_IBizEventSink, &sink), S_OK);
  EXPECT_EQ(sink->OnBizEvent(10, _bstr_t(L"u"), nullptr), S_OK);
  sink->Release();
  EXPECT_TRUE(PostUserTaskToPool(task, kDefault, TaskPriority_Normal, true, L"c1")) << "the same instance";
  EXPECT_TRUE(PostDelayedTaskToPool(task, kNet, 1000));
  // The delayed task and the timer both start at tick 0 of this test. The task runs at 1000 and
  // the timer first fires at 1000 + 59000 = 60000, giving the third and fourth runs.
  TaskTimerHandle timer = PostTimerTaskToPool(task, kDefault, 60000);
  EXPECT_NE(timer, nullptr);
  EXPECT_EQ(PostTimerTaskToPool(task, L"TaskPool.Nope", 60000), nullptr);
  ASSERT_TRUE(ran.WaitFor(2));
  qx::AdvanceClock(1000);
  ASSERT_TRUE(ran.WaitFor(3));
  qx::AdvanceClock(59000);
  ASSERT_TRUE(ran.WaitFor(4));
  timer.reset();
}

TEST_F(TaskPoolHelpersTest, WithoutTheCoreNothingIsPosted) {
  qx::zqcore::SetCoreAvailableForTesting(false);
  TaskFunction task = [] {};
  // Without the core, the helpers report failure by false or a null handle.
  EXPECT_FALSE(PostTaskToPool(task, kDefault, TaskPriority_Normal));
  EXPECT_FALSE(PostDelayedTaskToPool(task, kDefault, 10));
  EXPECT_FALSE(PostUserTaskToPool(task, kDefault, TaskPriority_Normal, false, L""));
  EXPECT_EQ(PostTimerTaskToPool(task, kDefault, 10), nullptr);
  PostDefaultPoolTask(L"im.biz.check_add_user_config", 3000);  // nothing to post through, nothing thrown
}

TEST_F(TaskPoolHelpersTest, DefaultPoolTaskPostsTheMessageAfterTheDelay) {
  // The spy is set up before the post, so a message sent too early would be counted by the check
  // for zero.
  qx::zqcore::BusSpy spy;
  PostDefaultPoolTask(L"im.biz.check_add_user_config", 3000);
  EXPECT_EQ(spy.Count(L"im.biz.check_add_user_config"), 0u);
  qx::AdvanceClock(3000);
  // Advancing the clock makes the task due, but a pool thread may still need a moment to run it,
  // so the count is polled.
  ASSERT_TRUE(Eventually([&] { return spy.Count(L"im.biz.check_add_user_config") == 1; }));
  qx::zqcore::BusRecord r;
  ASSERT_TRUE(spy.Last(L"im.biz.check_add_user_config", &r));
  EXPECT_EQ(r.kind, qx::zqcore::BusRecord::kPost);
  EXPECT_EQ(r.flag, 1);
  EXPECT_EQ(r.param, nullptr);
  EXPECT_EQ(r.sender, nullptr);
}

}  // namespace

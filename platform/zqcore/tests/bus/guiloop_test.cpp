// The GUI queue and loop: order, nested loops, quit, window messages and timers on the virtual clock.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/zqcore/guiloop.h"

using namespace qx::gui;

namespace {

class GuiLoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::UseVirtualClock(1700000000000LL);
    ResetForTesting();
  }
  void TearDown() override {
    ResetForTesting();
    for (HWND w : windows_) UnregisterWindow(w);
    qx::UseRealClock();
  }
  // A window that logs "msg:wParam" for every message it gets.
  HWND LoggingWindow(std::vector<std::wstring>* log) {
    HWND w = RegisterWindow([log](HWND, UINT msg, WPARAM wp, LPARAM) -> LRESULT {
      log->push_back(std::to_wstring(msg) + L":" + std::to_wstring(wp));
      return static_cast<LRESULT>(wp) * 2;
    });
    windows_.push_back(w);
    return w;
  }
  std::vector<HWND> windows_;
};

TEST_F(GuiLoopTest, TasksRunLaterInOrderOnThePumpingThread) {
  std::vector<int> order;
  HWND gui = gui_hwnd(GetCurrentThreadId());
  ASSERT_TRUE(IsRegisteredWindow(gui));
  EXPECT_EQ(gui_hwnd(GetCurrentThreadId() + 1), gui) << "one GUI queue for every thread";
  EXPECT_TRUE(queue_gui_task(L"", [&] { order.push_back(1); }, gui, 0));
  EXPECT_TRUE(queue_gui_task(L"", [&] {
    order.push_back(2);
    queue_gui_task(L"", [&] { order.push_back(4); }, gui_hwnd(GetCurrentThreadId()), 0);
  }, gui, 0));
  EXPECT_TRUE(queue_gui_task(L"", [&] { order.push_back(3); }, gui, 0));
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(PendingCount(), 3u);
  EXPECT_EQ(RunUntilIdle(), 4u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(GuiThreadId(), GetCurrentThreadId());

  EXPECT_FALSE(queue_gui_task(L"", nullptr, gui, 0));
  EXPECT_FALSE(queue_gui_task(L"", [] {}, nullptr, 0));
  EXPECT_FALSE(queue_gui_task(L"", [] {}, reinterpret_cast<HWND>(0x12345), 0));
}

TEST_F(GuiLoopTest, ATaskThatThrowsDoesNotStopTheQueue) {
  int after = 0;
  QueueTask([] { throw 42; });
  QueueTask([&] { ++after; });
  RunUntilIdle();
  EXPECT_EQ(after, 1);
}

TEST_F(GuiLoopTest, QueuedTaskKeepsWhatItHoldsUntilItRunsOrIsDropped) {
  auto held = std::make_shared<int>(5);
  std::weak_ptr<int> watch = held;
  QueueTask([held] {});
  held.reset();
  EXPECT_FALSE(watch.expired());
  RunUntilIdle();
  EXPECT_TRUE(watch.expired());

  held = std::make_shared<int>(6);
  watch = held;
  bool ran = false;
  QueueTask([held, &ran] { ran = true; });
  held.reset();
  ResetForTesting();
  EXPECT_TRUE(watch.expired());
  EXPECT_FALSE(ran);
}

// Tasks are move-only and own what they capture, whether they fit inside the task or not, through
// the queue's growth and whether they run or are dropped.
TEST_F(GuiLoopTest, MoveOnlyTasksSmallAndLargeRunInOrderOrAreDroppedWithWhatTheyHold) {
  struct Big {
    std::unique_ptr<int> value;
    char padding[GuiTask::kInlineSize] = {};
  };
  for (bool run : {true, false}) {
    SCOPED_TRACE(run ? "run" : "dropped");
    constexpr int kTasks = 600;  // more than the queue's first allocation
    std::vector<int> order;
    std::vector<std::weak_ptr<int>> watches;
    for (int i = 0; i < kTasks; ++i) {
      auto held = std::make_shared<int>(i);
      watches.push_back(held);
      if (i % 2) {
        auto value = std::make_unique<int>(i);
        EXPECT_TRUE(QueueTask([value = std::move(value), held = std::move(held), &order] { order.push_back(*value); }));
      } else {
        Big big{std::make_unique<int>(i)};
        EXPECT_TRUE(QueueTask([big = std::move(big), held = std::move(held), &order] { order.push_back(*big.value); }));
      }
    }
    EXPECT_EQ(PendingCount(), size_t(kTasks));
    for (const auto& w : watches) EXPECT_FALSE(w.expired());
    if (run) {
      EXPECT_EQ(RunUntilIdle(), size_t(kTasks));
      ASSERT_EQ(order.size(), size_t(kTasks));
      for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
    } else {
      ResetForTesting();
      EXPECT_TRUE(order.empty());
    }
    for (const auto& w : watches) EXPECT_TRUE(w.expired()) << "a task kept what it held";
  }
  EXPECT_FALSE(QueueTask(std::function<void()>()));
  EXPECT_FALSE(QueueTask(static_cast<void (*)()>(nullptr)));
  EXPECT_FALSE(QueueTask(GuiTask()));
  EXPECT_EQ(PendingCount(), 0u);
}

TEST_F(GuiLoopTest, QuitEndsTheLoopAfterTheItemsQueuedBeforeIt) {
  std::vector<int> order;
  QueueTask([&] { order.push_back(1); });
  PostQuitMessage(7);
  QueueTask([&] { order.push_back(2); });
  EXPECT_TRUE(QuitPending());
  MessageLoop loop;
  EXPECT_EQ(loop.Run(), 7);
  EXPECT_TRUE(loop.EndedByQuit());
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_FALSE(QuitPending()) << "the outermost loop takes the quit";
  EXPECT_EQ(LoopDepth(), 0);
}

TEST_F(GuiLoopTest, NestedLoopRunsTheSameQueueInOrderAndExitsOnItsOwn) {
  std::vector<std::string> log;
  MessageLoop* modal = nullptr;
  QueueTask([&] {
    log.push_back("open");
    MessageLoop inner;
    modal = &inner;
    int r = inner.Run();  // the items queued after this one keep their turn inside
    log.push_back("closed:" + std::to_string(r));
    modal = nullptr;
  });
  QueueTask([&] {
    log.push_back("a");
    EXPECT_EQ(LoopDepth(), 2);
  });
  QueueTask([&] {
    log.push_back("end dialog");
    modal->Exit(1);
  });
  QueueTask([&] { log.push_back("b"); });
  QueueTask([&] { PostQuitMessage(0); });
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_EQ(log, (std::vector<std::string>{"open", "a", "end dialog", "closed:1", "b"}));
}

TEST_F(GuiLoopTest, QuitInsideANestedLoopEndsItThenTheOuterLoop) {
  std::vector<std::string> log;
  QueueTask([&] {
    MessageLoop inner;
    int r = inner.Run();
    log.push_back("inner:" + std::to_string(r) + (inner.EndedByQuit() ? ":quit" : ""));
    EXPECT_TRUE(QuitPending()) << "left for the enclosing loop";
    QueueTask([&] { log.push_back("queued after the dialog"); });
  });
  QueueTask([&] { PostQuitMessage(3); });
  MessageLoop outer;
  EXPECT_EQ(outer.Run(), 3);
  EXPECT_TRUE(outer.EndedByQuit());
  EXPECT_EQ(log, (std::vector<std::string>{"inner:3:quit", "queued after the dialog"}));
  EXPECT_FALSE(QuitPending());
}

TEST_F(GuiLoopTest, ExitBeforeRunReturnsAtOnce) {
  MessageLoop loop;
  loop.Exit(9);
  EXPECT_EQ(loop.Run(), 9);
  EXPECT_FALSE(loop.EndedByQuit());
}

TEST_F(GuiLoopTest, WindowMessagesArePostedOrSentToTheWindowProcedure) {
  std::vector<std::wstring> log;
  HWND w = LoggingWindow(&log);
  EXPECT_TRUE(PostMessageW(w, 5045, 1, 0));
  EXPECT_EQ(SendMessageW(w, WM_SYSCOMMAND, 0xF060, 0), 0xF060 * 2) << "sent at once, result returned";
  EXPECT_EQ(log, (std::vector<std::wstring>{L"274:61536"}));
  RunUntilIdle();
  EXPECT_EQ(log.back(), L"5045:1");

  PostMessageW(w, 7025, 2, 0);
  UnregisterWindow(w);
  RunUntilIdle();
  EXPECT_EQ(log.size(), 2u) << "messages for a window that went are dropped";
  EXPECT_FALSE(PostMessageW(w, 7026, 0, 0));
  EXPECT_EQ(SendMessageW(w, 7026, 3, 0), 0);
  EXPECT_FALSE(PostMessageW(nullptr, 1, 0, 0));
}

TEST_F(GuiLoopTest, WindowTimerFiresOncePerPeriodOverThirtyMinutes) {
  std::vector<std::wstring> log;
  HWND w = LoggingWindow(&log);
  ASSERT_EQ(SetTimer(w, 1015, 60000, nullptr), 1015u);
  AdvanceClockAndRun(59999);
  EXPECT_TRUE(log.empty());
  AdvanceClockAndRun(1);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"275:1015"}));
  AdvanceClockAndRun(30 * 60 * 1000);
  EXPECT_EQ(log.size(), 31u);
  EXPECT_TRUE(KillTimer(w, 1015));
  EXPECT_FALSE(KillTimer(w, 1015));
  AdvanceClockAndRun(600000);
  EXPECT_EQ(log.size(), 31u);
}

TEST_F(GuiLoopTest, ALateLoopFiresATimerOnceAndRestartsItsPeriod) {
  std::vector<std::wstring> log;
  HWND w = LoggingWindow(&log);
  SetTimer(w, 2000, 500, nullptr);
  qx::AdvanceClock(5000);  // ten periods pass with no loop running
  RunUntilIdle();
  EXPECT_EQ(log.size(), 1u);
  AdvanceClockAndRun(499);
  EXPECT_EQ(log.size(), 1u);
  AdvanceClockAndRun(1);
  EXPECT_EQ(log.size(), 2u);
}

TEST_F(GuiLoopTest, SettingATimerAgainRestartsIt) {
  std::vector<std::wstring> log;
  HWND w = LoggingWindow(&log);
  SetTimer(w, 1000, 1000, nullptr);
  AdvanceClockAndRun(900);
  SetTimer(w, 1000, 1000, nullptr);
  AdvanceClockAndRun(900);
  EXPECT_TRUE(log.empty());
  AdvanceClockAndRun(100);
  EXPECT_EQ(log.size(), 1u);
}

std::vector<UINT_PTR> g_procCalls;
void CALLBACK RecordingTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD) {
  EXPECT_EQ(msg, static_cast<UINT>(WM_TIMER));
  g_procCalls.push_back(id);
  KillTimer(hwnd, id);  // a one-shot, as the layer's 50 ms timers are
}

TEST_F(GuiLoopTest, ThreadTimersGetTheirOwnIdsAndCallTheirProcedure) {
  g_procCalls.clear();
  UINT_PTR a = SetTimer(nullptr, 35976, 50, &RecordingTimerProc);
  UINT_PTR b = SetTimer(nullptr, 0, 50, &RecordingTimerProc);
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, 0u);
  EXPECT_NE(a, b);
  EXPECT_EQ(SetTimer(nullptr, a, 80, &RecordingTimerProc), a) << "a running thread timer keeps its id";
  AdvanceClockAndRun(50);
  EXPECT_EQ(g_procCalls, (std::vector<UINT_PTR>{b}));
  AdvanceClockAndRun(1000);
  EXPECT_EQ(g_procCalls, (std::vector<UINT_PTR>{b, a}));
}

TEST_F(GuiLoopTest, TimersOfAWindowThatGoesStop) {
  std::vector<std::wstring> log;
  HWND w = LoggingWindow(&log);
  SetTimer(w, 1, 10, nullptr);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x777), 1, 10, nullptr), 0u);
  UnregisterWindow(w);
  AdvanceClockAndRun(100);
  EXPECT_TRUE(log.empty());
}

TEST_F(GuiLoopTest, TheLoopFiresTimersTheVirtualClockHasReached) {
  // The timer's own procedure ends the loop once 30 minutes have passed.
  std::vector<std::wstring> log;
  HWND w = RegisterWindow([&](HWND /*hwnd*/, UINT /*msg*/, WPARAM wp, LPARAM) -> LRESULT {
    log.push_back(std::to_wstring(wp));
    if (wp == 1800000) PostQuitMessage(0);
    return 0;
  });
  windows_.push_back(w);
  SetTimer(w, 1800000, 1800000, nullptr);
  QueueTask([] { qx::AdvanceClock(1800000); });  // from inside the loop, as a driver step would
  EXPECT_EQ(RunMessageLoop(), 0);
  EXPECT_EQ(log, (std::vector<std::wstring>{L"1800000"}));
}

// How often the line occurs in the text.
size_t Occurrences(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

// Nothing bounds the queue while the GUI thread does not pump: passing 100000 waiting items past
// the ring writes one line, again only once the queue has been taken and fills up anew.
TEST_F(GuiLoopTest, AQueuePassingAHundredThousandWaitingItemsWarnsOncePerCrossing) {
  const std::string line = "GUI queue: more than 100000 items wait (is the GUI thread stalled?)";
  size_t ran = 0;
  auto fill = [&](size_t n) {
    for (size_t i = 0; i < n; ++i) ASSERT_TRUE(QueueTask([&ran] { ++ran; }));
  };
  ::testing::internal::CaptureStderr();
  fill(1024 + 100000);  // the ring, then the list up to the mark
  std::string text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(text, line), 0u) << text;

  ::testing::internal::CaptureStderr();
  fill(1000);
  text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(text, line), 1u) << "once, when the mark is passed";

  EXPECT_EQ(RunUntilIdle(), 102024u);
  EXPECT_EQ(ran, 102024u);
  ::testing::internal::CaptureStderr();
  fill(1024 + 100001);
  text = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Occurrences(text, line), 1u) << "a queue that filled up again warns again";
  ResetForTesting();
}

// The loop takes queued items in batches: an exit in the middle of one, or a pump bounded by a
// count, leaves the rest queued in order ahead of what came later, for any thread's next pump.
TEST_F(GuiLoopTest, ItemsLeftByAnExitOrABoundedPumpRunNextInOrder) {
  std::vector<int> order;
  MessageLoop loop;
  QueueTask([&] { order.push_back(1); });
  QueueTask([&] {
    order.push_back(2);
    loop.Exit(5);
  });
  QueueTask([&] { order.push_back(3); });
  QueueTask([&] { order.push_back(4); });
  EXPECT_EQ(loop.Run(), 5);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(PendingCount(), 2u);
  QueueTask([&] { order.push_back(5); });
  EXPECT_EQ(RunUntilIdle(1), 1u);
  EXPECT_EQ(PendingCount(), 2u);
  QueueTask([&] { order.push_back(6); });
  size_t ran = 0;
  std::thread([&] { ran = RunUntilIdle(); }).join();
  EXPECT_EQ(ran, 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(PendingCount(), 0u);
}

// Any number of items run in the order they were queued, well past what the queue keeps ready
// (a thousand or so), also when a bounded pump stops in between (on this or another thread), when
// more come while the excess waits, and when running items queue more (those join the end); items
// built in place in the queue and items handed over as tasks keep one order.
TEST_F(GuiLoopTest, ManyItemsRunInTheOrderQueuedThroughBoundedPumpsOnAnyThread) {
  struct Phase {
    int queueTo;  // items queued from outside, numbered on from the last phase
    size_t pumpMax;
    bool otherThread;  // the pump runs on another thread
  };
  struct Case {
    const char* what;
    std::vector<Phase> phases;
    int childEvery;  // item n with n % childEvery == 0 queues item -n when it runs (0: none)
  };
  const Case cases[] = {
      {"far more than fit at once", {{3000, SIZE_MAX, false}}, 0},
      {"more come while the excess waits", {{1500, 700, false}, {3000, SIZE_MAX, false}}, 0},
      {"bounded pumps stop inside the excess",
       {{1500, 1100, false}, {2500, 10, true}, {2600, 1500, false}, {4000, SIZE_MAX, true}},
       0},
      {"running items queue more", {{2000, 1500, false}, {2600, SIZE_MAX, false}}, 3},
      {"few items, pumped one by one", {{3, 1, false}, {4, 1, true}, {6, SIZE_MAX, false}}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> ran, expected;
    std::deque<int> model;  // what a first-in first-out queue holds
    std::function<void(int)> queue = [&](int n) {
      auto item = [&, n] {
        ran.push_back(n);
        if (c.childEvery && n > 0 && n % c.childEvery == 0) queue(-n);
      };
      if (n % 3 == 0)
        QueueTaskInPlace(std::move(item));
      else
        QueueTask(std::move(item));
    };
    int next = 1;
    for (const Phase& p : c.phases) {
      for (; next <= p.queueTo; ++next) {
        model.push_back(next);
        queue(next);
      }
      EXPECT_EQ(PendingCount(), model.size());
      size_t pumped = 0;
      if (p.otherThread)
        std::thread([&] { pumped = RunUntilIdle(p.pumpMax); }).join();
      else
        pumped = RunUntilIdle(p.pumpMax);
      size_t modelRan = 0;
      while (!model.empty() && modelRan < p.pumpMax) {
        const int n = model.front();
        model.pop_front();
        expected.push_back(n);
        ++modelRan;
        if (c.childEvery && n > 0 && n % c.childEvery == 0) model.push_back(-n);
      }
      EXPECT_EQ(pumped, modelRan);
      EXPECT_EQ(PendingCount(), model.size());
    }
    EXPECT_TRUE(model.empty());
    EXPECT_EQ(ran, expected);
  }
}

// An item that runs a nested loop (a modal dialog) while more items are queued than the queue
// keeps ready: the nested loop runs them all in order, and what is queued once the item is done
// runs after them, in order too.
TEST_F(GuiLoopTest, AnItemRunningANestedLoopDoesNotStopTheQueueGoingRound) {
  struct Case {
    const char* what;
    int queuedInside;  // by the item, before it nests
    bool modalLoop;    // a MessageLoop ended by the last item, else RunUntilIdle
  };
  const Case cases[] = {
      {"a nested pump, twice what is kept ready", 2000, false},
      {"a nested pump, a few", 5, false},
      {"a modal loop, well past what is kept ready", 3000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> ran;
    bool nestedReturned = false;
    QueueTask([&] {
      ran.push_back(0);
      MessageLoop modal;
      for (int n = 1; n <= c.queuedInside; ++n) {
        QueueTask([&ran, n] { ran.push_back(n); });
        if (n % 7 == 0) PostMessageW(gui_hwnd(0), WM_NULL, 0, 0);  // window messages are items too
      }
      if (c.modalLoop) {
        QueueTask([&] { modal.Exit(3); });
        EXPECT_EQ(modal.Run(), 3);
      } else {
        RunUntilIdle();
      }
      nestedReturned = true;
    });
    EXPECT_EQ(RunUntilIdle(1), 1u) << "the item and its nested loop";
    EXPECT_TRUE(nestedReturned);
    EXPECT_EQ(PendingCount(), 0u);
    for (int n = 1; n <= 1500; ++n) QueueTask([&ran, n] { ran.push_back(100000 + n); });
    EXPECT_EQ(RunUntilIdle(), 1500u);
    std::vector<int> expected;
    for (int n = 0; n <= c.queuedInside; ++n) expected.push_back(n);
    for (int n = 1; n <= 1500; ++n) expected.push_back(100000 + n);
    EXPECT_EQ(ran, expected);
  }
}

// An idle task runs once the loop has nothing left after some work ran since it was queued; one
// queued by an idle task waits for more work, so a waiter that re-arms itself never spins.
TEST_F(GuiLoopTest, IdleTasksRunWhenTheLoopRunsDryAfterWork) {
  std::vector<std::string> order;
  std::atomic<bool> firstIdleRan{false};
  MessageLoop loop;
  QueueIdleTask([&] {
    order.push_back("idle 1");
    QueueIdleTask([&] {
      order.push_back("idle 2");
      loop.Exit(7);
    });
    firstIdleRan = true;
  });
  QueueTask([&] { order.push_back("item 1"); });
  QueueTask([&] { order.push_back("item 2"); });
  std::thread other([&] {
    while (!firstIdleRan) std::this_thread::yield();
    QueueTask([&] { order.push_back("item 3"); });
  });
  EXPECT_EQ(loop.Run(), 7);
  other.join();
  EXPECT_EQ(order, (std::vector<std::string>{"item 1", "item 2", "idle 1", "item 3", "idle 2"}));

  // RunUntil runs them at its own idle points; ResetForTesting drops what is left.
  bool ran = false;
  QueueIdleTask([&] { ran = true; });
  QueueTask([] {});
  EXPECT_TRUE(RunUntil([&] { return ran; }, 5000));
  auto held = std::make_shared<int>(1);
  std::weak_ptr<int> watch = held;
  bool dropped = false;
  QueueIdleTask([held, &dropped] { dropped = true; });
  held.reset();
  ResetForTesting();
  EXPECT_TRUE(watch.expired());
  QueueTask([] {});
  EXPECT_FALSE(RunUntil([&] { return dropped; }, 50));
}

// With nothing happening RunUntil sleeps ever longer between looks at its condition (the old
// pump looked every 5 ms: sixty times in 300 ms); a timer brought due by another thread's
// advance of the virtual clock is run.
TEST_F(GuiLoopTest, RunUntilSleepsUntilWorkOrAnAdvanceOfTheClock) {
  int looks = 0;
  EXPECT_FALSE(RunUntil([&] {
    ++looks;
    return false;
  }, 300));
  EXPECT_LE(looks, 12) << "looked " << looks << " times in 300 ms with nothing to do";

  std::atomic<int> fired{0};
  HWND w = RegisterWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER) ++fired;
    return 0;
  });
  windows_.push_back(w);
  SetTimer(w, 5, 60000, nullptr);
  std::atomic<bool> asked{false};
  std::thread clock([&] {
    while (!asked) std::this_thread::yield();
    qx::AdvanceClock(60000);
  });
  EXPECT_TRUE(RunUntil([&] {
    asked = true;
    return fired.load() == 1;
  }, 10000));
  clock.join();
  KillTimer(w, 5);
}

// Runs the loop on this thread while another thread makes the call.
void CallFromAnotherThreadWhileTheLoopRuns(const std::function<void()>& call) {
  std::atomic<bool> looping{false};
  std::atomic<bool> done{false};
  std::thread other([&] {
    while (!looping) std::this_thread::yield();
    call();
    done = true;
  });
  // The predicate is asked inside the loop, so the other thread calls while the loop runs.
  RunUntil([&] {
    looping = true;
    return done.load();
  }, 5000);
  looping = true;  // the other thread ends even if the loop did not run
  other.join();
}

// The loop belongs to the GUI thread: another thread pumping or running a loop while it runs
// ends the process; the loop's own thread may nest, and any thread may pump while none runs.
TEST(GuiThreadCheck, PumpingFromAnotherThreadWhileTheLoopRuns) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CallFromAnotherThreadWhileTheLoopRuns([] { RunUntilIdle(); }),
               "GUI-thread-only the GUI loop called on thread");

  size_t nested = SIZE_MAX;
  RunUntil([&] {
    nested = RunUntilIdle();
    return true;
  });
  EXPECT_EQ(nested, 0u);
  bool pumped = false;
  std::thread([&] { pumped = RunUntil([] { return true; }); }).join();
  EXPECT_TRUE(pumped);
}

}  // namespace

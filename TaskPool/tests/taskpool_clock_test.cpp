// A pool's delayed and repeating tasks on the host's stepped virtual clock (the driver's "clock
// virtual"): under advance they run at their due times, in order with the GUI loop's timers, at
// once. Its own program: the clock's stepper, once started, stays for the process.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "TaskPool/TaskPool.h"
#include "platform/base/tests/tick_log.h"
#include "platform/base/clock.h"
#include "platform/ui/driver.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/taskpool.h"

namespace {

qxtest::TickLog g_log;

void CALLBACK GuiTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_log.Note("gui 200");
}

// The lines in the running loop, as the host's --script runs them.
qx::ui::DriverResult RunScript(qx::ui::Driver& d, std::vector<std::wstring> lines) {
  qx::ui::DriverResult out;
  d.QueueScript(std::move(lines), [&](const qx::ui::DriverResult& r) {
    out = r;
    PostQuitMessage(0);
  });
  qx::gui::RunMessageLoop();
  return out;
}

TEST(TaskPoolOnTheSteppedClock, DelayedAndRepeatingTasksRunAtTheirDueTimesInOrderUnderAdvance) {
  qx::UseRealClock();  // as the host starts
  qx::ui::Driver d;
  qx::ui::DriverResult r = RunScript(d, {L"clock virtual"});
  ASSERT_TRUE(r.ok);
  ASSERT_TRUE(qx::IsVirtualClock());
  {
    std::shared_ptr<CTaskPool> pool = CTaskPool::Create(L"TaskPool.ClockTest", 2);
    g_log.base = qx::ClockTickMs();
    pool->PostDelayedUserTask([] { g_log.Note("user 300"); }, 300);
    pool->PostDelayedGlobalTask([] { g_log.Note("global 100"); }, 100);
    TaskTimerHandle every = pool->PostTimerTask([] { g_log.Note("every 250"); }, 250);
    SetTimer(nullptr, 0, 200, &GuiTimer);

    const auto start = std::chrono::steady_clock::now();
    r = RunScript(d, {L"advance 600"});
    const double took =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(r.ok);
    every.reset();
    EXPECT_EQ(g_log.Take(), (std::vector<std::pair<std::string, uint64_t>>{{"global 100", 100},
                                                                           {"gui 200", 200},
                                                                           {"every 250", 250},
                                                                           {"user 300", 300},
                                                                           {"every 250", 500}}));
    EXPECT_LT(took, 400.0) << "600 ms of timers took " << took << " ms of real time";
  }
  EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000));
}

}  // namespace

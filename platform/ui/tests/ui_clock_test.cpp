// The driver's "clock virtual" on a running loop, as the host runs a script: the run moves from the
// real clock onto the virtual one with the timers already set, and advance (or a wait-window's wait)
// runs the timers of the GUI loop and of the pools in due order, at once, each after the work the
// one before started has ended. Its own program: the stepper, once started, stays for the process.
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/event.h"
#include "platform/base/handles.h"
#include "platform/base/tests/tick_log.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/zqcore/taskpool.h"

namespace qx::ui::test {
namespace {

constexpr char kPool[] = "clock.test";

qxtest::TickLog g_log;

class ClockVirtualTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    qx::UseRealClock();  // as the host starts
    ASSERT_TRUE(task_pool::add_custom_taskpool(2, kPool));
    g_log.Take();
    g_log.base = qx::ClockTickMs();
  }
  void TearDown() override {
    if (auto done = task_pool::shutdown_custom_taskpool(kPool)) done->wait(INFINITE);
    UiTest::TearDown();
  }
  // The lines in the running loop, as the host's --script runs them; the loop ends with the script.
  DriverResult RunScript(std::vector<std::wstring> lines) {
    DriverResult out;
    d.QueueScript(std::move(lines), [&](const DriverResult& r) {
      out = r;
      PostQuitMessage(0);
    });
    qx::gui::RunMessageLoop();
    return out;
  }
  static double RealMs(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
  }
  Driver d;
};

void CALLBACK OnceTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_log.Note("gui once");
}
void CALLBACK RepeatTimer(HWND, UINT, UINT_PTR, DWORD) { g_log.Note("gui every 250"); }
void CALLBACK AfterPoolTimer(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  g_log.Note("gui 201");
}

TEST_F(ClockVirtualTest, AdvanceRunsLoopAndPoolTimersInDueOrderAtOnceAfterTheWorkTheyStart) {
  // Set on the real clock, before the switch: they keep their due times (known to the
  // millisecond the real clock may pass while one is set).
  const uint64_t onceFrom = qx::ClockTickMs();
  SetTimer(nullptr, 0, 300, &OnceTimer);
  const uint64_t onceTo = qx::ClockTickMs();
  const uint64_t laterFrom = qx::ClockTickMs();
  ASSERT_TRUE(task_pool::queue_timer_task([] { g_log.Note("pool 600"); }, 600, kPool));
  const uint64_t laterTo = qx::ClockTickMs();
  DriverResult r = RunScript({L"clock virtual"});
  ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
  ASSERT_TRUE(qx::IsVirtualClock());
  ASSERT_LT(qx::ClockTickMs() - onceFrom, 40u) << "the switch came too late for the order below";

  // Set on the virtual clock, which stands still: due exactly then.
  g_log.base = qx::ClockTickMs();
  const UINT_PTR repeat = SetTimer(nullptr, 0, 250, &RepeatTimer);
  ASSERT_TRUE(task_pool::queue_timer_task(
      [] {
        g_log.Note("pool 200");
        // Work that takes real time (as input or output does): what falls due next waits for it.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        qx::gui::QueueTask([] { g_log.Note("pool 200 done, on the GUI"); });
      },
      200, kPool));
  SetTimer(nullptr, 0, 201, &AfterPoolTimer);
  task_pool::timer_handle every = task_pool::queue_timerex_task([] { g_log.Note("pool every 400"); }, 400, kPool);
  ASSERT_TRUE(every);

  const auto start = std::chrono::steady_clock::now();
  r = RunScript({L"advance 1000"});
  const double took = RealMs(start);
  ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
  KillTimer(nullptr, repeat);
  every.reset();

  std::vector<std::pair<std::string, uint64_t>> ran = g_log.Take();
  std::vector<std::string> order;
  for (const auto& [what, tick] : ran) order.push_back(what);
  EXPECT_EQ(order, (std::vector<std::string>{"pool 200", "pool 200 done, on the GUI", "gui 201", "gui every 250",
                                             "gui once", "pool every 400", "gui every 250", "pool 600",
                                             "gui every 250", "pool every 400", "gui every 250"}));
  ASSERT_EQ(ran.size(), 11u);
  const uint64_t base = g_log.base;
  const std::vector<uint64_t> exact = {200, 200, 201, 250, 0, 400, 500, 0, 750, 800, 1000};
  for (size_t i = 0; i < ran.size(); ++i) {
    if (exact[i]) {
      EXPECT_EQ(ran[i].second, exact[i]) << ran[i].first;
    }
  }
  // The timers set before the switch, at their own due times.
  EXPECT_GE(base + ran[4].second, onceFrom + 300);
  EXPECT_LE(base + ran[4].second, onceTo + 300);
  EXPECT_GE(base + ran[7].second, laterFrom + 600);
  EXPECT_LE(base + ran[7].second, laterTo + 600);
  EXPECT_LT(took, 600.0) << "a second of timers took " << took << " ms of real time";
}

TEST_F(ClockVirtualTest, WaitWindowRunsTheClockUntilTheWindowComesOrItsTimeIsUp) {
  SetLayoutOverride(L"test\\Later.xml",
                    R"(<layout><window id="ID_LATER_WND" Caption="Later" Width="100" Height="50"/></layout>)");
  IUIComponentPtr shown;
  // Known to the millisecond the real clock may pass while it is set.
  const uint64_t from = qx::ClockTickMs() + 2000 - g_log.base;
  ASSERT_TRUE(task_pool::queue_timer_task(
      [&] {
        qx::gui::QueueTask([&] {
          shown = Load(L"test\\Later.xml", L"ID_LATER_WND");
          g_log.Note("window");
        });
      },
      2000, kPool));
  const uint64_t to = qx::ClockTickMs() + 2000 - g_log.base;
  const auto start = std::chrono::steady_clock::now();
  DriverResult r = RunScript({L"clock virtual", L"wait-window ID_LATER_WND 5000", L"expect-window ID_LATER_WND"});
  ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
  std::vector<std::pair<std::string, uint64_t>> ran = g_log.Take();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].first, "window");
  EXPECT_GE(ran[0].second, from);
  EXPECT_LE(ran[0].second, to);
  EXPECT_EQ(qx::ClockTickMs() - g_log.base, ran[0].second) << "the wait ends when the window comes, not at its time-out";

  const uint64_t before = qx::ClockTickMs();
  r = RunScript({L"wait-window ID_NEVER_WND 500"});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"line 1: no window 'ID_NEVER_WND' after 500 ms");
  EXPECT_GE(qx::ClockTickMs() - before, 500u);
  EXPECT_LE(qx::ClockTickMs() - before, 501u);
  EXPECT_LT(RealMs(start), 1000.0) << "5.5 s of waiting ran on the virtual clock";
  shown = nullptr;
}

// An item on the GUI thread that waits on the clock (as the logout waits for the pools' drain)
// gets its time with no line asking for it: the pool's timer at 300 ms ends the wait.
TEST_F(ClockVirtualTest, AGuiItemWaitingOnTheClockGetsItsTime) {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(ready);
  // Known to the millisecond the real clock may pass while it is set.
  const uint64_t from = qx::ClockTickMs() + 300 - g_log.base;
  ASSERT_TRUE(task_pool::queue_timer_task([ready] { SetEvent(ready); }, 300, kPool));
  const uint64_t to = qx::ClockTickMs() + 300 - g_log.base;
  DWORD waited = WAIT_FAILED;
  DriverResult r = RunScript({L"clock virtual", L"expect-no-window ID_NONE"});
  ASSERT_TRUE(r.ok) << std::string(r.error.begin(), r.error.end());
  qx::gui::QueueTask([&] {
    waited = WaitForSingleObject(ready, 10000);
    g_log.Note("wait ended");
    PostQuitMessage(0);
  });
  const auto start = std::chrono::steady_clock::now();
  qx::gui::RunMessageLoop();
  EXPECT_EQ(waited, static_cast<DWORD>(WAIT_OBJECT_0));
  std::vector<std::pair<std::string, uint64_t>> ran = g_log.Take();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran[0].first, "wait ended");
  EXPECT_GE(ran[0].second, from);
  EXPECT_LE(ran[0].second, to);
  EXPECT_LT(RealMs(start), 250.0);
  CloseHandle(ready);
}

}  // namespace
}  // namespace qx::ui::test

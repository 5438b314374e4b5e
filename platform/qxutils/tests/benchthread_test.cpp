// Bench thread 0 is the GUI thread, whichever thread hands it a task.
#include <gtest/gtest.h>

#include <thread>

#include "platform/base/sync.h"
#include "platform/qxutils/benchthread.h"
#include "platform/zqcore/guiloop.h"

namespace {

TEST(BenchThreadTest, ThreadZeroRunsTasksOnTheGuiThreadInOrder) {
  qx::gui::ResetForTesting();
  const DWORD gui = GetCurrentThreadId();
  std::vector<int> order;
  // Neither vector needs a lock: the worker only posts, and the tasks that write to them run on
  // this thread inside RunUntilIdle, after the join.
  std::vector<DWORD> threads;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(BenchThread::PostTask(0, {"Worker", __FILE__}, [&, i] {
        order.push_back(i);
        threads.push_back(GetCurrentThreadId());
      }));
    }
  });
  // Joining first fixes the state checked next: all three tasks are posted and none has run.
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the loop does";
  qx::gui::RunUntilIdle();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  for (DWORD t : threads) EXPECT_EQ(t, gui);
}

TEST(BenchThreadTest, OtherThreadsAndEmptyTasksAreRefused) {
  qx::gui::ResetForTesting();
  bool ran = false;
  EXPECT_FALSE(BenchThread::PostTask(1, {"T", __FILE__}, [&] { ran = true; }));
  EXPECT_FALSE(BenchThread::PostTask(-1, {"T", __FILE__}, [&] { ran = true; }));
  EXPECT_FALSE(BenchThread::PostTask(0, {"T", __FILE__}, {}));
  EXPECT_FALSE(BenchThread::PostTask(0, {nullptr, nullptr}, {}));
  // The loop runs once more because a false result alone would not show that the task was kept out
  // of the queue.
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(ran);
}

}  // namespace

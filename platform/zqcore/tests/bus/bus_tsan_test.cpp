// Bus and GUI loop under several threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/comutil.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/tests/bus/test_handler.h"

namespace {

class BusThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::gui::ResetForTesting();
    qx::zqcore::CreateMessageBus(&bus_);
  }
  void TearDown() override {
    qx::gui::ResetForTesting();
    bus_->Release();
  }
  IMessageBus* bus_ = nullptr;
};

TEST_F(BusThreads, PostsFromWorkersAreDeliveredOnTheGuiThreadInEachWorkersOrder) {
  constexpr int kWorkers = 4, kEach = 2000;
  std::vector<int> lastSeen(kWorkers, -1);
  std::atomic<bool> outOfOrder{false}, wrongThread{false};
  const DWORD gui = GetCurrentThreadId();
  TestHandler* h = TestHandler::Create([&](TestHandler&, const Delivery& d, VARIANT_BOOL*) {
    if (d.thread != gui) wrongThread = true;
    // message: "w.<worker>.<n>"
    int worker = d.message[2] - L'0';
    int n = std::stoi(d.message.substr(4));
    if (n != lastSeen[worker] + 1) outOfOrder = true;
    lastSeen[worker] = n;
  });
  bus_->Subscribe(_bstr_t(L"w."), h, 3, VARIANT_TRUE);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([this, w] {
      for (int i = 0; i < kEach; ++i)
        bus_->Post(_bstr_t((L"w." + std::to_wstring(w) + L"." + std::to_wstring(i)).c_str()), nullptr, nullptr, 1);
    });
  }
  EXPECT_TRUE(qx::gui::RunUntil([&] { return h->Count() == kWorkers * kEach; }, 60000));
  for (auto& t : workers) t.join();
  EXPECT_FALSE(wrongThread.load());
  EXPECT_FALSE(outOfOrder.load());
  bus_->UnsubscribeAll(h);
  h->Release();
}

TEST_F(BusThreads, SendWhileSubscribersComeAndGo) {
  constexpr int kSenders = 3, kChurners = 3, kRounds = 3000;
  TestHandler* steady = TestHandler::Create();
  bus_->Subscribe(_bstr_t(L"c.msg"), steady, 3, VARIANT_TRUE);
  std::atomic<bool> stop{false};
  std::atomic<int> sends{0};
  std::latch start(kSenders + kChurners);
  std::vector<std::thread> threads;
  for (int i = 0; i < kSenders; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      while (!stop.load()) {
        bus_->Send(_bstr_t(L"c.msg"), nullptr, nullptr);
        sends.fetch_add(1);
      }
    });
  }
  for (int i = 0; i < kChurners; ++i) {
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      for (int r = 0; r < kRounds; ++r) {
        // Some leave cleanly, some just die and leave their weak reference behind.
        TestHandler* h = TestHandler::Create();
        bus_->Subscribe(_bstr_t(r % 2 ? L"c." : L"c.msg"), h, r % 4, VARIANT_TRUE);
        if ((r + i) % 3 == 0) bus_->UnsubscribeAll(h);
        h->Release();
      }
    });
  }
  for (int i = kSenders; i < kSenders + kChurners; ++i) threads[i].join();
  stop = true;
  for (int i = 0; i < kSenders; ++i) threads[i].join();
  EXPECT_EQ(steady->Count(), sends.load());
  EXPECT_EQ(g_liveHandlers.load(), 1);
  bus_->UnsubscribeAll(steady);
  steady->Release();
}

TEST_F(BusThreads, ASubscriberReleasedDuringDeliveryLivesUntilItsCallEnds) {
  // One thread delivers while another drops the last outside reference; the bus's own strong
  // reference for the call keeps the object whole.
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> inside{false}, release{false};
    TestHandler* h = TestHandler::Create([&](TestHandler& self, const Delivery&, VARIANT_BOOL*) {
      inside = true;
      while (!release.load()) std::this_thread::yield();
      EXPECT_NE(self.Weak(), nullptr);
    });
    bus_->Subscribe(_bstr_t(L"r"), h, 0, VARIANT_TRUE);
    std::thread sender([&] { bus_->Send(_bstr_t(L"r"), nullptr, nullptr); });
    while (!inside.load()) std::this_thread::yield();
    h->Release();
    release = true;
    sender.join();
    EXPECT_EQ(g_liveHandlers.load(), 0);
    bus_->Send(_bstr_t(L"r"), nullptr, nullptr);  // the dead weak reference is skipped
  }
}

TEST(GuiLoopThreads, ARealLoopRunsWorkQueuedFromOtherThreadsUntilQuit) {
  qx::gui::ResetForTesting();
  std::atomic<int> ran{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) qx::gui::QueueTask([&] { ran.fetch_add(1); });
    });
  }
  std::thread quitter([&] {
    for (auto& t : workers) t.join();
    qx::gui::QueueTask([] { PostQuitMessage(4); });
  });
  EXPECT_EQ(qx::gui::RunMessageLoop(), 4);
  quitter.join();
  EXPECT_EQ(ran.load(), 2000);
}

TEST(GuiLoopThreads, AWaitingLoopWakesWhenAnotherThreadAdvancesTheVirtualClock) {
  qx::gui::ResetForTesting();
  qx::UseVirtualClock(1700000000000LL);
  std::atomic<int> fired{0};
  HWND w = qx::gui::RegisterWindow([&](HWND, UINT msg, WPARAM, LPARAM) -> LRESULT {
    if (msg == WM_TIMER && fired.fetch_add(1) == 1) PostQuitMessage(0);
    return 0;
  });
  SetTimer(w, 1, 1800000, nullptr);
  std::thread driver([&] {
    for (int i = 0; i < 2; ++i) {
      // The loop has handled the last period and waits on the clock again.
      while (fired.load() != i || qx::ClockWaiterCount() == 0) std::this_thread::yield();
      qx::AdvanceClock(1800000);
    }
  });
  EXPECT_EQ(qx::gui::RunMessageLoop(), 0);
  driver.join();
  EXPECT_EQ(fired.load(), 2);
  qx::gui::UnregisterWindow(w);
  qx::UseRealClock();
}

}  // namespace

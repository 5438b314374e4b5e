// RunOnGuiThread and subscribers across threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <boost/intrusive_ptr.hpp>
#include <thread>
#include <vector>

#include "core/BusMessages.h"
#include "core/BusMsgHandler.h"
#include "core/GuiThread.h"
#include "platform/base/sync.h"
#include "platform/zqcore/guiloop.h"

namespace {

std::atomic<int> g_live{0};

class CCounter : public CBusMsgHandler<CCounter, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"gui.count.", &CCounter::OnCount, 3, true);
  }
  CCounter() { ++g_live; }
  ~CCounter() override { --g_live; }
  void OnCount(const _bstr_t& /*msg*/, IUnknownPtr) {
    if (GetCurrentThreadId() != qx::gui::GuiThreadId()) offThread = true;
    count.fetch_add(1);
  }
  std::atomic<int> count{0};
  std::atomic<bool> offThread{false};
};

// Made and dropped on worker threads while messages flow. It listens under a name nobody posts:
// a subscriber whose constructor has not finished must not be delivered to (the layer builds its
// self-registering subscribers on the GUI thread, where posted messages are delivered), but its
// registrations and removals still change the bus's routes under the posters' feet.
class CChurner : public CBusMsgHandler<CChurner, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"gui.churn.", &CChurner::OnChurn, 3, true);
  }
  CChurner() { ++g_live; }
  ~CChurner() override { --g_live; }
  void OnChurn(const _bstr_t&, IUnknownPtr) { count.fetch_add(1); }
  std::atomic<int> count{0};
};

class GuiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::gui::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
  }
  void TearDown() override {
    qx::gui::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    EXPECT_EQ(g_live.load(), 0);
  }
};

TEST_F(GuiThreadTest, WorkFromPoolThreadsRunsOnTheGuiThreadOnly) {
  const DWORD gui = GetCurrentThreadId();
  std::atomic<int> ran{0};
  std::atomic<bool> offThread{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        EXPECT_TRUE(RunOnGuiThread([&] {
          if (GetCurrentThreadId() != gui) offThread = true;
          ran.fetch_add(1);
        }));
      }
    });
  }
  EXPECT_TRUE(qx::gui::RunUntil([&] { return ran.load() == 1200; }, 60000));
  for (auto& t : workers) t.join();
  EXPECT_FALSE(offThread.load());
}

TEST_F(GuiThreadTest, ACallerOnTheGuiThreadHasReturnedBeforeItsTaskRuns) {
  bool returned = false, ranAfter = false;
  qx::gui::QueueTask([&] {
    RunOnGuiThread([&] { ranAfter = returned; });
    returned = true;
  });
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(ranAfter);
}

TEST_F(GuiThreadTest, PostsFromWorkersReachSubscribersOnTheGuiThreadWhileOthersComeAndGo) {
  CCounter* steady = new CCounter;
  steady->AddRef();
  constexpr int kPosts = 500, kChurn = 300;
  std::atomic<int> churned{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < 2; ++w) {
    threads.emplace_back([&, w] {
      IMessageBusPtr bus;
      GetMessageBus(bus, _bstr_t());
      for (int i = 0; i < kPosts; ++i)
        PostBusMessage(bus, (L"gui.count." + std::to_wstring(w * kPosts + i)).c_str(), nullptr, nullptr, true);
    });
  }
  threads.emplace_back([&] {
    // Subscribers made and dropped on another thread; a queued task keeps each alive a little longer.
    for (int i = 0; i < kChurn; ++i) {
      boost::intrusive_ptr<CChurner> keep(new CChurner);
      RunOnGuiThread([keep, &churned] {
        (void)keep->count.load();
        churned.fetch_add(1);
      });
    }
  });
  EXPECT_TRUE(qx::gui::RunUntil([&] { return steady->count.load() == 2 * kPosts && churned.load() == kChurn; },
                                60000));
  for (auto& t : threads) t.join();
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(steady->offThread.load());
  steady->Release();
}

}  // namespace

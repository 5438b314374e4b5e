// Bus and GUI loop under several threads (also run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/com/comutil.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/tests/bus/test_handler.h"
#include "platform/zqcore/tests/taskpool/test_util.h"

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

// Unsubscribe and UnsubscribeAll return only once a delivery running on another thread has left
// the handler: what the handler touches may be freed right after.
TEST_F(BusThreads, UnsubscribeWaitsForADeliveryRunningOnAnotherThread) {
  using Remove = std::function<HRESULT(IMessageBus*, TestHandler*)>;
  const std::pair<const char*, Remove> removals[] = {
      {"Unsubscribe", [](IMessageBus* bus, TestHandler* h) { return bus->Unsubscribe(_bstr_t(L"w."), h); }},
      {"UnsubscribeAll", [](IMessageBus* bus, TestHandler* h) { return bus->UnsubscribeAll(h); }},
  };
  for (const auto& [what, remove] : removals) {
    SCOPED_TRACE(what);
    std::latch entered(1);
    std::atomic<bool> release{false}, left{false};
    TestHandler* h = TestHandler::Create([&](TestHandler&, const Delivery&, VARIANT_BOOL*) {
      entered.count_down();
      while (!release.load()) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      left = true;
    });
    bus_->Subscribe(_bstr_t(L"w."), h, 3, VARIANT_TRUE);
    bus_->Subscribe(_bstr_t(L"w.msg"), h, 3, VARIANT_TRUE);
    std::thread sender([&] { bus_->Send(_bstr_t(L"w.msg"), nullptr, nullptr); });
    entered.wait();  // inside the first of its two deliveries, the one under "w."
    std::atomic<bool> returned{false};
    bool leftWhenReturned = false;
    std::thread remover([&] {
      EXPECT_EQ(remove(bus_, h), S_OK);
      leftWhenReturned = left.load();
      returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(returned.load()) << "returned while the handler was still running";
    release = true;
    remover.join();
    sender.join();
    EXPECT_TRUE(leftWhenReturned);
    h->Release();
  }
}

// The same under steady traffic from several threads: after Unsubscribe returns, no call of the
// handler is running and none starts.
TEST_F(BusThreads, NoDeliveryRunsOrStartsAfterUnsubscribeReturns) {
  constexpr int kSenders = 3, kRounds = 300;
  std::atomic<bool> stop{false};
  std::atomic<TestHandler*> current{nullptr};
  std::atomic<int> inside{0}, late{0};
  std::atomic<bool> removed{false};
  int stillInside = 0;
  auto hook = [&](TestHandler&, const Delivery&, VARIANT_BOOL*) {
    ++inside;
    if (removed.load()) ++late;
    std::this_thread::sleep_for(std::chrono::microseconds(20));
    --inside;
  };
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&] {
      while (!stop.load()) bus_->Send(_bstr_t(L"t.msg"), nullptr, nullptr);
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    removed = false;
    TestHandler* h = TestHandler::Create(hook);
    bus_->Subscribe(_bstr_t(r % 2 ? L"t." : L"t.msg"), h, 3, VARIANT_TRUE);
    while (h->Count() < 3) std::this_thread::yield();
    ASSERT_EQ(r % 3 ? bus_->Unsubscribe(_bstr_t(r % 2 ? L"t." : L"t.msg"), h) : bus_->UnsubscribeAll(h), S_OK);
    removed = true;
    if (inside.load() != 0) ++stillInside;
    h->Release();
  }
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_EQ(stillInside, 0) << "rounds whose handler was still running when Unsubscribe returned";
  EXPECT_EQ(late.load(), 0) << "calls that started after Unsubscribe returned";
}

// A handler may remove itself, and a handler nested in another delivery on the same thread may
// remove the outer one, without waiting for its own thread; a delivery of the same subscription on
// another thread is still waited for.
TEST_F(BusThreads, AHandlerRemovingItselfOrItsOuterDeliveryDoesNotWaitForItsOwnThread) {
  TestHandler* inner = nullptr;
  TestHandler* outer = TestHandler::Create([&](TestHandler&, const Delivery&, VARIANT_BOOL*) {
    bus_->Send(_bstr_t(L"n.inner"), nullptr, nullptr);
  });
  inner = TestHandler::Create([&](TestHandler& me, const Delivery&, VARIANT_BOOL*) {
    EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"n.outer"), outer), S_OK);
    EXPECT_EQ(bus_->UnsubscribeAll(&me), S_OK);
  });
  bus_->Subscribe(_bstr_t(L"n.outer"), outer, 3, VARIANT_TRUE);
  bus_->Subscribe(_bstr_t(L"n.inner"), inner, 3, VARIANT_TRUE);
  auto done = std::async(std::launch::async, [&] { bus_->Send(_bstr_t(L"n.outer"), nullptr, nullptr); });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the handler waited for itself";
  bus_->Send(_bstr_t(L"n.outer"), nullptr, nullptr);
  EXPECT_EQ(outer->Count(), 1);
  EXPECT_EQ(inner->Count(), 1);

  // Self-removal while another thread is inside the same subscription.
  std::latch bothInside(2);
  std::atomic<bool> otherLeft{false};
  std::atomic<int> calls{0};
  bool otherLeftFirst = false;
  TestHandler* twice = TestHandler::Create([&](TestHandler& me, const Delivery&, VARIANT_BOOL*) {
    const bool remover = ++calls == 1;
    bothInside.arrive_and_wait();
    if (remover) {
      EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"n.twice"), &me), S_OK);
      otherLeftFirst = otherLeft.load();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      otherLeft = true;
    }
  });
  bus_->Subscribe(_bstr_t(L"n.twice"), twice, 3, VARIANT_TRUE);
  std::thread a([&] { bus_->Send(_bstr_t(L"n.twice"), nullptr, nullptr); });
  std::thread b([&] { bus_->Send(_bstr_t(L"n.twice"), nullptr, nullptr); });
  a.join();
  b.join();
  EXPECT_TRUE(otherLeftFirst);
  for (TestHandler* h : {outer, inner, twice}) h->Release();
}

// The handler of another subscriber under a class name of its own, for what reports name.
class SlowSubscriber final : public IMsgHandler {
 public:
  explicit SlowSubscriber(TestHandler* inner) : inner_(inner) {}
  HRESULT QueryInterface(REFIID iid, void** ppv) override { return inner_->QueryInterface(iid, ppv); }
  ULONG AddRef() override { return inner_->AddRef(); }
  ULONG Release() override { return inner_->Release(); }
  HRESULT GetWeakRef(IZqWeakRef** weak) override { return inner_->GetWeakRef(weak); }
  HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender, VARIANT_BOOL* filtered) override {
    return inner_->OnMessage(registered, message, param, sender, filtered);
  }

 private:
  TestHandler* inner_;
};

// What the process writes to stderr while it lives (a file in place of descriptor 2).
class StderrFile {
 public:
  StderrFile() {
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_ = dup(2);
    dup2(fileno(file_), 2);
  }
  ~StderrFile() {
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::fclose(file_);
  }
  std::string Text() {
    std::fflush(stderr);
    std::string all;
    char buf[4096];
    for (ssize_t n; (n = pread(fileno(file_), buf, sizeof(buf), static_cast<off_t>(all.size()))) > 0;)
      all.append(buf, static_cast<size_t>(n));
    return all;
  }

 private:
  FILE* file_;
  int saved_;
};

// An unsubscribe from inside a delivery that waits over 5 s (platform clock) for another thread's
// delivery, as two handlers unsubscribing each other would for ever, names both deliveries, once.
TEST_F(BusThreads, AnUnsubscribeWaitingOverFiveSecondsNamesTheAwaitedDeliveryAndItsOwn) {
  qx::UseVirtualClock(1700000000000LL);
  StderrFile err;
  std::latch entered(1);
  std::atomic<bool> release{false};
  TestHandler* slow = TestHandler::Create([&](TestHandler&, const Delivery&, VARIANT_BOOL*) {
    entered.count_down();
    while (!release.load()) std::this_thread::yield();
  });
  SlowSubscriber named(slow);
  ASSERT_EQ(bus_->Subscribe(_bstr_t(L"slow.msg"), &named, 3, VARIANT_TRUE), S_OK);
  std::thread delivering([&] { bus_->Send(_bstr_t(L"slow.msg"), nullptr, nullptr); });
  entered.wait();
  HRESULT removed = E_FAIL;
  TestHandler* remover = TestHandler::Create([&](TestHandler&, const Delivery&, VARIANT_BOOL*) {
    removed = bus_->Unsubscribe(_bstr_t(L"slow.msg"), &named);
  });
  ASSERT_EQ(bus_->Subscribe(_bstr_t(L"remove.msg"), remover, 3, VARIANT_TRUE), S_OK);
  const int waiters = qx::ClockWaiterCount();
  std::thread waiting([&] { bus_->Send(_bstr_t(L"remove.msg"), nullptr, nullptr); });
  EXPECT_TRUE(qxtest::Eventually([&] { return qx::ClockWaiterCount() == waiters + 1; }));
  qx::AdvanceClock(5000);
  const std::string head = "message bus: an unsubscribe on thread ";
  EXPECT_TRUE(qxtest::Eventually([&] { return err.Text().find(head) != std::string::npos; }));
  release = true;
  waiting.join();
  delivering.join();
  EXPECT_EQ(removed, S_OK);
  const std::string text = err.Text();
  const size_t at = text.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::string line = text.substr(at, text.find('\n', at) - at);
  EXPECT_NE(line.find("has waited 5000 ms for the delivery of \"slow.msg\" to (anonymous namespace)::SlowSubscriber"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("the waiting thread delivers \"remove.msg\" to TestHandler"), std::string::npos) << line;
  EXPECT_EQ(text.find(head, at + 1), std::string::npos) << "one line per wait";
  bus_->UnsubscribeAll(remover);
  remover->Release();
  slow->Release();
  qx::UseRealClock();
}

// A handler called without a reference whose last outside reference goes on another thread
// during its call: that Release returns with the object whole, the call goes on, and the object
// ends on the delivering thread once the call is over.
TEST_F(BusThreads, ADirectSubscriberReleasedDuringItsCallEndsAfterItOnTheDeliveringThread) {
  for (int round = 0; round < 100; ++round) {
    std::atomic<bool> inside{false}, release{false};
    std::atomic<int> liveInside{-1};
    TestHandler* h = TestHandler::CreateDirect([&](TestHandler& self, const Delivery&, VARIANT_BOOL*) {
      inside = true;
      while (!release.load()) std::this_thread::yield();
      liveInside = g_liveHandlers.load();
      EXPECT_NE(self.Weak(), nullptr);
    });
    ASSERT_EQ(h->SubscribeDirect(bus_, L"dr"), S_OK);
    {
      std::lock_guard<std::mutex> lock(g_endedMu);
      g_endedOn.clear();
    }
    DWORD senderId = 0;
    std::thread sender([&] {
      senderId = GetCurrentThreadId();
      bus_->Send(_bstr_t(L"dr"), nullptr, nullptr);
    });
    while (!inside.load()) std::this_thread::yield();
    EXPECT_NE(h->Release(), 0u) << "the last reference went while the call ran: not ended here";
    EXPECT_EQ(g_liveHandlers.load(), 1);
    release = true;
    sender.join();
    EXPECT_EQ(liveInside.load(), 1);
    EXPECT_EQ(g_liveHandlers.load(), 0);
    {
      std::lock_guard<std::mutex> lock(g_endedMu);
      EXPECT_EQ(g_endedOn, (std::vector<DWORD>{senderId}));
    }
    bus_->Send(_bstr_t(L"dr"), nullptr, nullptr);  // the dead handler is skipped
  }
}

// A handler called without a reference whose last outside reference goes on another thread during
// its call, and which then takes a new reference to itself (its weak reference resolved, or a
// plain AddRef) that is given back during the call on a third thread or after it: the object lives
// while any reference is held and ends once, on the thread that gave back the last.
TEST_F(BusThreads, AReferenceADirectHandlerTakesAfterItsLastWentKeepsItOnAnyThread) {
  struct Case {
    const char* what;
    bool resolve;           // the weak reference resolved (else QueryInterface)
    bool backDuringCall;    // given back by a third thread while the call runs (else after it)
  } cases[] = {{"resolved, given back after the call", true, false},
               {"resolved, given back during the call", true, true},
               {"added, given back after the call", false, false},
               {"added, given back during the call", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int round = 0; round < 40; ++round) {
      std::atomic<bool> inside{false}, dropped{false}, givenBack{false};
      std::atomic<IMsgHandler*> taken{nullptr};
      std::atomic<HRESULT> took{E_FAIL};
      TestHandler* h = TestHandler::CreateDirect([&](TestHandler& self, const Delivery&, VARIANT_BOOL*) {
        inside = true;
        while (!dropped.load()) std::this_thread::yield();
        IMsgHandler* ref = nullptr;
        took = c.resolve ? self.Weak()->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&ref))
                         : self.QueryInterface(IID_IMsgHandler, reinterpret_cast<void**>(&ref));
        if (!ref) {
          givenBack = true;
          return;
        }
        taken = ref;
        if (c.backDuringCall)
          while (!givenBack.load()) std::this_thread::yield();
      });
      ASSERT_EQ(h->SubscribeDirect(bus_, L"rt"), S_OK);
      {
        std::lock_guard<std::mutex> lock(g_endedMu);
        g_endedOn.clear();
      }
      DWORD senderId = 0, backId = 0;
      std::thread sender([&] {
        senderId = GetCurrentThreadId();
        bus_->Send(_bstr_t(L"rt"), nullptr, nullptr);
      });
      while (!inside.load()) std::this_thread::yield();
      EXPECT_NE(h->Release(), 0u) << "the call runs: not ended by the outside release";
      dropped = true;
      if (c.backDuringCall) {
        std::thread back([&] {
          backId = GetCurrentThreadId();
          IMsgHandler* ref = nullptr;
          while (!(ref = taken.load()) && !givenBack.load()) std::this_thread::yield();
          if (ref) {
            EXPECT_NE(ref->Release(), 0u) << "the call still runs";
          }
          givenBack = true;
        });
        back.join();
        sender.join();
      } else {
        sender.join();
        EXPECT_EQ(g_liveHandlers.load(), 1) << "ended while the reference it took is held";
        backId = GetCurrentThreadId();
        if (IMsgHandler* ref = taken.load()) {
          EXPECT_EQ(ref->Release(), 0u);
        }
      }
      EXPECT_EQ(took.load(), S_OK) << "a reference could be taken during the call";
      EXPECT_EQ(g_liveHandlers.load(), 0);
      std::lock_guard<std::mutex> lock(g_endedMu);
      EXPECT_EQ(g_endedOn, (std::vector<DWORD>{c.backDuringCall ? senderId : backId}));
      if (HasFailure()) return;
    }
  }
}

// Under traffic from several threads, handlers called without a reference are dropped (their last
// reference released, some after an UnsubscribeAll): each ends exactly once and no call reaches it
// after (each call checks the handler's own canary, which its end clears).
TEST_F(BusThreads, DirectSubscribersDroppedUnderTrafficEndOnceAndGetNoLaterCall) {
  constexpr int kSenders = 3, kRounds = 200;
  std::atomic<bool> stop{false};
  std::atomic<int> afterEnd{0};
  struct Canary {
    std::atomic<bool> alive{true};
  };
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i) {
    senders.emplace_back([&, i] {
      const wchar_t* name = i % 2 ? L"dt.msg" : L"dt.other";
      while (!stop.load()) bus_->Send(_bstr_t(name), nullptr, nullptr);
    });
  }
  // The canary is cleared when the handler ends: its hook, and the watch in it, go with it.
  struct Watch {
    std::shared_ptr<Canary> c;
    ~Watch() {
      if (c) c->alive = false;
    }
  };
  std::vector<std::shared_ptr<Canary>> canaries;  // outlive their handlers
  const int liveBefore = g_liveHandlers.load();
  for (int r = 0; r < kRounds; ++r) {
    canaries.push_back(std::make_shared<Canary>());
    auto watch = std::make_shared<Watch>();
    watch->c = canaries.back();
    TestHandler* h = TestHandler::CreateDirect([&afterEnd, watch](TestHandler&, const Delivery&, VARIANT_BOOL*) {
      if (!watch->c->alive.load()) ++afterEnd;
    });
    watch.reset();
    ASSERT_EQ(h->SubscribeDirect(bus_, L"dt.msg"), S_OK);
    ASSERT_EQ(h->SubscribeDirect(bus_, L"dt.", 2), S_OK);
    while (h->Count() < 4) std::this_thread::yield();
    ASSERT_EQ(r % 3 == 0 ? bus_->UnsubscribeAll(h) : S_OK, S_OK);
    h->Release();
  }
  stop = true;
  for (auto& t : senders) t.join();
  EXPECT_EQ(g_liveHandlers.load(), liveBefore) << "every dropped handler ended";
  EXPECT_EQ(afterEnd.load(), 0) << "calls that reached a handler after its end";
  for (const auto& c : canaries) EXPECT_FALSE(c->alive.load());
}

// Posting threads keep a name's subscribers through their route caches. Whether the poster ends
// before or after its posts are delivered, lives on without ever delivering, or the GUI thread
// posts the same name too (and so keeps what it delivers), every message is delivered once and the
// subscribers' records are freed once the bus is gone and each thread has ended or moved on.
TEST_F(BusThreads, PostingThreadsLetGoOfTheNamesSubscribersWhenTheyEndOrMoveOn) {
  enum Poster { kEndsBeforeDelivery, kEndsAfterDelivery, kLivesOn };
  struct Case {
    const char* what;
    Poster poster;
    int workers;
    int each;
    int guiPosts;  // posts of the same name by the GUI thread, before and after the workers'
  };
  const Case cases[] = {
      {"posters end before delivery", kEndsBeforeDelivery, 3, 100, 0},
      {"posters end after delivery", kEndsAfterDelivery, 3, 100, 0},
      {"posters live on and never deliver", kLivesOn, 3, 100, 0},
      {"the GUI thread posts the name too", kEndsAfterDelivery, 2, 500, 10},
      {"one poster, a single post", kLivesOn, 1, 1, 0},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _bstr_t name((L"bank.thread." + std::to_wstring(round++)).c_str());
    IMessageBus* bus = nullptr;
    ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus), S_OK);
    TestHandler* h = TestHandler::Create();
    bus->Subscribe(name, h, 3, VARIANT_TRUE);
    for (int i = 0; i < c.guiPosts; ++i) bus->Post(name, nullptr, nullptr, 1);

    std::latch posted(c.workers), moveOn(1), movedOn(c.workers), end(1);
    std::vector<std::thread> workers;
    for (int w = 0; w < c.workers; ++w) {
      workers.emplace_back([&] {
        for (int i = 0; i < c.each; ++i) bus->Post(name, nullptr, nullptr, 1);
        posted.count_down();
        if (c.poster != kLivesOn) return;
        moveOn.wait();
        // The same name on another bus: this thread's memory of it moves on.
        IMessageBus* other = nullptr;
        qx::zqcore::CreateMessageBus(&other);
        other->Send(name, nullptr, nullptr);
        other->Release();
        movedOn.count_down();
        end.wait();
      });
    }
    posted.wait();
    if (c.poster == kEndsBeforeDelivery)
      for (auto& t : workers) t.join();
    for (int i = 0; i < c.guiPosts; ++i) bus->Post(name, nullptr, nullptr, 1);
    const int expected = c.workers * c.each + 2 * c.guiPosts;
    EXPECT_TRUE(qx::gui::RunUntil([&] { return h->Count() == expected; }, 60000));
    if (c.poster == kEndsAfterDelivery)
      for (auto& t : workers) t.join();
    bus->Release();
    if (c.poster == kLivesOn) {
      moveOn.count_down();
      movedOn.wait();
    }
    IMessageBus* other = nullptr;
    qx::zqcore::CreateMessageBus(&other);
    other->Send(name, nullptr, nullptr);  // the GUI thread moves on too
    other->Release();
    EXPECT_EQ(h->WeakRefs(), 1u) << "a subscription outlived every holder";
    EXPECT_EQ(h->Count(), expected);
    if (c.poster == kLivesOn) {
      end.count_down();
      for (auto& t : workers) t.join();
    }
    h->Release();
  }
}

// Items queued one after another by different threads (each waits for the one before: a relay
// among three workers and the GUI thread) run in exactly that order: while the queue is far
// past full, while the GUI thread pumps in between (its pumps stopping inside the excess), and
// with pumps on another thread.
TEST(GuiLoopThreads, ItemsQueuedInTurnByManyThreadsRunInThatOrderThroughAFullQueue) {
  struct Phase {
    int relayTo;     // items queued in turn, numbered on from the last phase
    size_t pumpMax;  // then a pump of at most this many
    bool pumpElsewhere;
  };
  struct Case {
    const char* what;
    std::vector<Phase> phases;
    bool pumpWhileRelaying;  // the GUI thread also pumps between its turns
  };
  const Case cases[] = {
      {"far past full before any pump", {{3000, SIZE_MAX, false}}, false},
      {"pumps stop inside the excess", {{1500, 700, false}, {2600, 1200, true}, {4000, SIZE_MAX, false}}, false},
      {"the GUI thread pumps between its turns", {{2500, 1100, false}, {5000, SIZE_MAX, false}}, true},
  };
  constexpr int kWorkers = 3, kTurns = kWorkers + 1;  // turn 0 is the GUI thread's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::gui::ResetForTesting();
    std::vector<int> ran;  // touched by the pumping thread only
    std::atomic<int> next{0}, limit{0};
    std::atomic<bool> stop{false};
    auto queueNext = [&](int n) {
      qx::gui::QueueTask([&ran, n] { ran.push_back(n); });
      next.store(n + 1, std::memory_order_release);
    };
    std::vector<std::thread> workers;
    for (int w = 1; w <= kWorkers; ++w) {
      workers.emplace_back([&, w] {
        while (!stop.load(std::memory_order_acquire)) {
          const int n = next.load(std::memory_order_acquire);
          if (n < limit.load(std::memory_order_acquire) && n % kTurns == w)
            queueNext(n);
          else
            std::this_thread::yield();
        }
      });
    }
    size_t pumpedTotal = 0;
    for (const Phase& p : c.phases) {
      limit.store(p.relayTo, std::memory_order_release);
      for (int n; (n = next.load(std::memory_order_acquire)) < p.relayTo;) {
        if (n % kTurns == 0)
          queueNext(n);
        else if (c.pumpWhileRelaying)
          pumpedTotal += qx::gui::RunUntilIdle(7);
        else
          std::this_thread::yield();
      }
      if (p.pumpElsewhere)
        std::thread([&] { pumpedTotal += qx::gui::RunUntilIdle(p.pumpMax); }).join();
      else
        pumpedTotal += qx::gui::RunUntilIdle(p.pumpMax);
      EXPECT_EQ(qx::gui::PendingCount(), p.relayTo - pumpedTotal);
    }
    stop = true;
    for (auto& t : workers) t.join();
    ASSERT_EQ(ran.size(), static_cast<size_t>(c.phases.back().relayTo));
    int outOfPlace = 0;
    for (size_t i = 0; i < ran.size(); ++i) outOfPlace += ran[i] != static_cast<int>(i);
    EXPECT_EQ(outOfPlace, 0);
  }
}

// A loop that has nothing to do sleeps, and a thread queueing to it wakes it: round after round,
// queued at any moment of its going to sleep, by one thread or several, to the application's loop
// or to a pump waiting for a condition. A lost wake-up shows as a round that stalls (the stall is
// then cut short by the next item, so the test ends).
TEST(GuiLoopThreads, ASleepingLoopWakesForEveryItemQueuedFromAnotherThread) {
  struct Case {
    const char* what;
    int threads;
    int rounds;  // per thread
    bool applicationLoop;  // else RunUntil
  };
  const Case cases[] = {
      {"one thread, the application's loop", 1, 3000, true},
      {"three threads, the application's loop", 3, 1000, true},
      {"two threads, a pump waiting for a condition", 2, 1000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qx::gui::ResetForTesting();
    std::atomic<int> done{0}, stalls{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c.threads; ++t) {
      threads.emplace_back([&, t] {
        std::mutex mu;
        std::condition_variable cv;
        int mine = 0;
        for (int r = 0; r < c.rounds; ++r) {
          // A varying pause, so items come while the loop is still at work, going to sleep, or asleep.
          for (int spin = (r * 7 + t * 13) % 50; spin > 0; --spin) std::this_thread::yield();
          qx::gui::QueueTask([&] {
            std::lock_guard<std::mutex> lock(mu);  // held while notifying: the waiter's cv lives on its stack
            ++mine;
            cv.notify_one();
          });
          std::unique_lock<std::mutex> lock(mu);
          if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return mine == r + 1; })) {
            ++stalls;
            lock.unlock();
            qx::gui::QueueTask([] {});  // wakes a loop that missed the item
            lock.lock();
            cv.wait(lock, [&] { return mine == r + 1; });
          }
        }
        if (done.fetch_add(1) + 1 == c.threads) qx::gui::QueueTask([] { PostQuitMessage(0); });
      });
    }
    if (c.applicationLoop)
      EXPECT_EQ(qx::gui::RunMessageLoop(), 0);
    else
      EXPECT_TRUE(qx::gui::RunUntil([&] { return done.load() == c.threads; }, 600000));
    for (auto& t : threads) t.join();
    EXPECT_EQ(stalls.load(), 0) << "rounds whose item waited for a later one";
    qx::gui::ResetForTesting();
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

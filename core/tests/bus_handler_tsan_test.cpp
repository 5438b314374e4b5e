// The subscriber base under several threads (also run under ThreadSanitizer): deliveries from many
// threads while the table changes under them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/BusMessages.h"
#include "core/BusMsgHandler.h"
#include "platform/zqcore/msgbus.h"

namespace {

class CFlipSubscriber : public CBusMsgHandler<CFlipSubscriber, 0> {
 public:
  void OnFirst(const _bstr_t&, IUnknownPtr) { first.fetch_add(1, std::memory_order_relaxed); }
  void OnSecond() { second.fetch_add(1, std::memory_order_relaxed); }
  void OnGone(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) { gone.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<long> first{0}, second{0}, gone{0};
};

// One name's handler is switched back and forth and another name comes and goes while senders
// run: every message of the switched name reaches exactly one of its two handlers, and the other
// name is never delivered once its removal has returned.
TEST(BusHandlerThreads, DeliveriesFollowTheTableWhileItChanges) {
  qx::zqcore::ResetDefaultBusForTesting();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t());
  auto* s = new CFlipSubscriber;
  s->AddRef();
  ASSERT_EQ(s->AddRegisterMessage(L"f.flip", &CFlipSubscriber::OnFirst, 3, true), S_OK);
  constexpr int kSenders = 3, kEach = 20000;
  std::atomic<int> running{kSenders};
  std::atomic<bool> goneLate{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kSenders; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) SendBusMessage(bus, _bstr_t(L"f.flip"), nullptr, nullptr);
      --running;
    });
  }
  std::thread other([&] {
    while (running.load() > 0) SendBusMessage(bus, _bstr_t(L"f.gone"), nullptr, nullptr);
  });
  for (int round = 0; running.load() > 0; ++round) {
    if (round % 2)
      s->AddRegisterMessage(L"f.flip", &CFlipSubscriber::OnFirst, 3, true);
    else
      s->AddRegisterMessage(L"f.flip", &CFlipSubscriber::OnSecond, 3, true);
    s->AddRegisterMessage(L"f.gone", &CFlipSubscriber::OnGone, 3, true);
    std::this_thread::yield();
    s->RemoveRegisteredMessage(L"f.gone");
    const long gone = s->gone.load();
    std::this_thread::yield();
    if (s->gone.load() != gone) goneLate = true;
  }
  for (auto& t : senders) t.join();
  other.join();
  EXPECT_FALSE(goneLate.load()) << "a removed name was delivered after its removal returned";
  EXPECT_EQ(s->first.load() + s->second.load(), long(kSenders) * kEach);
  s->RemoveAllRegisteredMessage();
  const long first = s->first.load(), second = s->second.load();
  SendBusMessage(bus, _bstr_t(L"f.flip"), nullptr, nullptr);
  EXPECT_EQ(s->first.load(), first);
  EXPECT_EQ(s->second.load(), second);
  s->Release();
  qx::zqcore::ResetDefaultBusForTesting();
}

// The last reference of a subscriber goes on another thread while its handler runs: the Release
// returns with the object whole, the handler finishes on a whole object, and the object ends on
// the delivering thread once the call is over.
class CHeldSubscriber : public CBusMsgHandler<CHeldSubscriber, 0> {
 public:
  explicit CHeldSubscriber(std::atomic<DWORD>* endedOn) : endedOn_(endedOn) {}
  ~CHeldSubscriber() override { endedOn_->store(GetCurrentThreadId()); }
  void OnHeld() {
    inside = true;
    while (!release.load()) std::this_thread::yield();
    members.push_back(1);  // touches the object after its last outside reference went
  }
  std::atomic<bool> inside{false}, release{false};
  std::vector<int> members;

 private:
  std::atomic<DWORD>* endedOn_;
};

TEST(BusHandlerThreads, ASubscriberReleasedDuringItsCallEndsAfterItOnTheDeliveringThread) {
  qx::zqcore::ResetDefaultBusForTesting();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t());
  for (int round = 0; round < 50; ++round) {
    std::atomic<DWORD> endedOn{0};
    auto* s = new CHeldSubscriber(&endedOn);
    s->AddRef();
    ASSERT_EQ(s->AddRegisterMessage(L"h.held", &CHeldSubscriber::OnHeld, 3, true), S_OK);
    std::atomic<DWORD> senderId{0};
    std::thread sender([&] {
      senderId = GetCurrentThreadId();
      SendBusMessage(bus, _bstr_t(L"h.held"), nullptr, nullptr);
    });
    while (!s->inside.load()) std::this_thread::yield();
    EXPECT_NE(s->Release(), 0u);
    EXPECT_EQ(endedOn.load(), 0u) << "ended while its handler ran";
    s->release = true;
    sender.join();
    EXPECT_EQ(endedOn.load(), senderId.load());
  }
  qx::zqcore::ResetDefaultBusForTesting();
}

}  // namespace

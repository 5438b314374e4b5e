// The message bus: matching, order, filtering, weak references, posting and the spy.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/com/comutil.h"
#include "platform/qxutils/busreg.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/tests/bus/test_handler.h"

using qx::zqcore::BusRecord;
using qx::zqcore::BusSpy;

namespace {

// Each test gets its own bus and drives the GUI loop itself: a Send is delivered before the call
// returns, a Post only when the test runs the loop. Handlers from Make belong to the fixture,
// which lets them go after the loop has been reset and then expects no live handler at all. A
// strong reference leaked by the bus or by a test therefore fails the test that leaked it.
class BusTest : public ::testing::Test {
 protected:
  // The loop is cleared before the bus is made, so that work left queued by an earlier test cannot
  // run in this one.
  void SetUp() override {
    qx::gui::ResetForTesting();
    ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus_), S_OK);
  }
  // The order matters. The reset drops posts that never ran, and each of those holds a reference
  // to its bus and its parameter. Then the fixture's own references to the handlers and the bus
  // go. The live count covers handlers made outside Make too, so a test that calls
  // TestHandler::Create directly must release the result itself or put it in handlers_.
  void TearDown() override {
    qx::gui::ResetForTesting();
    for (TestHandler* h : handlers_) h->Release();
    bus_->Release();
    EXPECT_EQ(g_liveHandlers.load(), 0);
  }
  // The pointer returned is borrowed: its one reference sits in handlers_ until TearDown. A test
  // that releases such a handler without an AddRef of its own would make TearDown release it once
  // too often.
  TestHandler* Make(TestHandler::Hook hook = nullptr) {
    handlers_.push_back(TestHandler::Create(std::move(hook)));
    return handlers_.back();
  }
  // Type 3 is the default and the highest entry type used in these tests, so such a subscriber is
  // called after those of types 0 to 2. The result is S_OK for a new subscription and S_FALSE when
  // the handler already has that name.
  HRESULT Sub(const wchar_t* name, TestHandler* h, LONG type = 3) {
    return bus_->Subscribe(_bstr_t(name), h, type, VARIANT_TRUE);
  }
  HRESULT Send(const wchar_t* name, IUnknown* param = nullptr) { return bus_->Send(_bstr_t(name), param, nullptr); }
  // The temporary _bstr_t is gone when this returns, long before the loop delivers the message.
  // Tests that post through here thus also rely on the bus keeping its own copy of the name.
  HRESULT Post(const wchar_t* name, IUnknown* param = nullptr, BYTE flag = 1) {
    return bus_->Post(_bstr_t(name), param, nullptr, flag);
  }

  // Holds the one reference given by CreateMessageBus; TearDown releases it.
  IMessageBus* bus_ = nullptr;
  // One reference per entry is released in TearDown. Tests also add handlers here that they
  // created themselves.
  std::vector<TestHandler*> handlers_;
};

// A registered name ending in "." matches every sent name that begins with it, dot included; a
// name without the dot matches only as a whole. So "im.biz.u2u.recv.offline.text.42" reaches the
// prefix subscriber and not the exact one, although both registered names are the same up to the
// dot.
TEST_F(BusTest, ExactAndPrefixNamesMatchAndTheHandlerGetsBothNames) {
  TestHandler* exact = Make();
  TestHandler* prefix = Make();
  TestHandler* other = Make();
  ASSERT_EQ(Sub(L"im.biz.u2u.recv.offline.text", exact), S_OK);
  ASSERT_EQ(Sub(L"im.biz.u2u.recv.offline.text.", prefix), S_OK);
  ASSERT_EQ(Sub(L"im.service.http.download.rsp.LinkToImage.", other), S_OK);

  struct Case {
    const wchar_t* sent;
    int exact, prefix, other;
  } cases[] = {
      {L"im.biz.u2u.recv.offline.text", 1, 0, 0},
      {L"im.biz.u2u.recv.offline.text.", 0, 1, 0},  // the prefix itself is an exact match
      {L"im.biz.u2u.recv.offline.text.42", 0, 1, 0},
      {L"im.biz.u2u.recv.offline.tex", 0, 0, 0},
      {L"im.service.http.download.rsp.LinkToImage.req-7", 0, 0, 1},
      {L"im.service.http.download.rsp.linktoimage.req-7", 0, 0, 0},  // case counts
      {L"im.service.http.download.rsp.LinkToImage", 0, 0, 0},       // the prefix needs its "."
  };
  // The handlers live through all the cases and their counts add up, so each case compares the
  // difference before and after its own send.
  for (const Case& c : cases) {
    int e = exact->Count(), p = prefix->Count(), o = other->Count();
    EXPECT_EQ(Send(c.sent), S_OK);
    EXPECT_EQ(exact->Count() - e, c.exact) << c.sent;
    EXPECT_EQ(prefix->Count() - p, c.prefix) << c.sent;
    EXPECT_EQ(other->Count() - o, c.other) << c.sent;
  }
  auto d = other->Deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].registered, L"im.service.http.download.rsp.LinkToImage.");
  EXPECT_EQ(d[0].message, L"im.service.http.download.rsp.LinkToImage.req-7");
  auto dp = prefix->Deliveries();
  // The prefix subscriber was reached twice, by the bare prefix and by the name ending in "42", so
  // index 1 is the second of these. It is told the name it registered and the name that was sent,
  // which differ here.
  ASSERT_EQ(dp.size(), 2u);
  EXPECT_EQ(dp[1].registered, L"im.biz.u2u.recv.offline.text.");
  EXPECT_EQ(dp[1].message, L"im.biz.u2u.recv.offline.text.42");
}

// One handler takes both names. If case were ignored, the second Subscribe would give S_FALSE, or
// the single Send would be delivered twice.
TEST_F(BusTest, NamesThatDifferOnlyByCaseAreTwoSubscriptions) {
  TestHandler* h = Make();
  ASSERT_EQ(Sub(L"UI.LoginTheme.Change", h), S_OK);
  ASSERT_EQ(Sub(L"ui.logintheme.change", h), S_OK);
  Send(L"UI.LoginTheme.Change");
  auto d = h->Deliveries();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].registered, L"UI.LoginTheme.Change");
}

// Each thread remembers names it used by a few of their characters: names of one length that
// agree there (and so meet in that memory) but differ in one other character are still two names,
// wherever that character is (first, inside a 16-character stretch, in the last few, for short and
// long names), sent or posted in turns.
TEST_F(BusTest, NamesAlikeButForOneCharacterReachOnlyTheirOwnSubscribers) {
  struct Case {
    size_t length;
    size_t differAt;
  };
  const Case cases[] = {{3, 0}, {4, 0}, {5, 1}, {6, 0}, {9, 2}, {16, 5}, {17, 0}, {20, 12}, {23, 3},
                        {37, 30}, {37, 33}, {64, 40}, {81, 70}};
  // With 13 cases the first letters run from "a" to "m" without repeating, so the two cases of
  // length 37 do not share a name.
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "length " << c.length << ", differing at " << c.differAt);
    // The two names agree everywhere but at differAt.
    std::wstring a(c.length, L'm');
    a[0] = static_cast<wchar_t>(L'a' + round++ % 26);
    std::wstring b = a;
    // "#" is neither the filler "m" nor one of the first letters, so the names differ even where
    // differAt is 0.
    b[c.differAt] = L'#';
    ASSERT_NE(a, b);
    TestHandler* ha = Make();
    TestHandler* hb = Make();
    Sub(a.c_str(), ha);
    Sub(b.c_str(), hb);
    // Each pass uses the names in the order a, b, b, a, b, so a remembered name is met both by its
    // twin and by itself. Three passes give a one send and one post each, 6 in all, and b two
    // sends and one post each, 9 in all. The totals differ on purpose: swapped subscribers would
    // show.
    for (int i = 0; i < 3; ++i) {
      Send(a.c_str());
      Send(b.c_str());
      Send(b.c_str());
      Post(a.c_str());
      Post(b.c_str());
    }
    qx::gui::RunUntilIdle();
    EXPECT_EQ(ha->Count(), 6);
    EXPECT_EQ(hb->Count(), 9);
    // The counts alone could come out right with messages mixed up between the two handlers, so
    // the name in each delivery is compared too.
    for (const Delivery& d : ha->Deliveries()) EXPECT_EQ(d.message, a);
    for (const Delivery& d : hb->Deliveries()) EXPECT_EQ(d.message, b);
    bus_->UnsubscribeAll(ha);
    bus_->UnsubscribeAll(hb);
  }
}

TEST_F(BusTest, DeliveryOrderIsEntryTypeThenRegistrationOrder) {
  std::vector<int> order;
  // The tag is captured by value because each handler needs its own, while the list is shared by
  // reference so that the calls of all handlers land in one sequence.
  auto tag = [&](int n) { return [&order, n](TestHandler&, const Delivery&, VARIANT_BOOL*) { order.push_back(n); }; };
  // (tag, type, name) in registration order
  struct Reg {
    int tag;
    LONG type;
    const wchar_t* name;
  } regs[] = {{1, 3, L"im.biz.vzlogin.logout"}, {2, 2, L"im.biz."},           {3, 0, L"im.biz.vzlogin.logout"},
              {4, 3, L"im.biz.vzlogin."},      {5, 2, L"im.biz.vzlogin.logout"}, {6, 0, L"im."}};
  for (const Reg& r : regs) ASSERT_EQ(Sub(r.name, Make(tag(r.tag)), r.type), S_OK);
  Send(L"im.biz.vzlogin.logout");
  // Type 0 holds tags 3 and 6, type 2 holds 2 and 5, type 3 holds 1 and 4, each pair in
  // registration order. Whether a name is exact or a prefix does not matter: the prefix "im.biz."
  // (tag 2) comes before the exact name (tag 5) because it was registered earlier.
  EXPECT_EQ(order, (std::vector<int>{3, 6, 2, 5, 1, 4}));
}

// Entry types 0, 1 and 3 put the refuser between the other two, so one message shows both sides:
// the handler called before the refusal keeps its delivery, and the later one gets none. Send
// still returns S_OK, so a sender cannot learn of a refusal from the result.
TEST_F(BusTest, FilteredFlagStopsDeliveryToTheRemainingSubscribers) {
  TestHandler* first = Make();
  TestHandler* refuser = Make([](TestHandler&, const Delivery&, VARIANT_BOOL* f) { *f = VARIANT_TRUE; });
  TestHandler* loginController = Make();
  Sub(L"im.biz.vzlogin.logout", first, 0);
  Sub(L"im.biz.vzlogin.logout", refuser, 1);
  Sub(L"im.biz.vzlogin.logout", loginController, 3);
  EXPECT_EQ(Send(L"im.biz.vzlogin.logout"), S_OK);
  EXPECT_EQ(first->Count(), 1);
  EXPECT_EQ(refuser->Count(), 1);
  EXPECT_EQ(loginController->Count(), 0) << "a refused request reaches no later subscriber";
  // The flag belongs to one delivery: the next message starts unfiltered.
  Send(L"im.biz.vzlogin.logout");
  EXPECT_EQ(first->Count(), 2);
  EXPECT_EQ(loginController->Count(), 0);
}

// The exception ends inside the bus: the next subscriber is still called and Send reports S_OK.
TEST_F(BusTest, AThrowingSubscriberDoesNotStopTheOthers) {
  TestHandler* thrower = Make([](TestHandler&, const Delivery&, VARIANT_BOOL*) { throw std::runtime_error("x"); });
  TestHandler* after = Make();
  Sub(L"a.b", thrower);
  Sub(L"a.b", after);
  EXPECT_EQ(Send(L"a.b"), S_OK);
  EXPECT_EQ(after->Count(), 1);
}

TEST_F(BusTest, AReleasedSubscriberGetsNothingAndDoesNotCrash) {
  TestHandler* kept = Make();
  // Made with Create and not Make, because this test gives up the handler's last reference itself
  // and TearDown must not release it again.
  TestHandler* gone = TestHandler::Create();
  // The weak reference is an object with its own count, so it can still be asked after its handler
  // has ended.
  IZqWeakRefPtr weak(gone->Weak());
  Sub(L"a.b", gone);
  Sub(L"a.b", kept);
  gone->Release();  // never unsubscribed
  // Only the kept handler is alive, which shows that a subscription holds no strong reference to
  // its handler.
  ASSERT_EQ(g_liveHandlers.load(), 1);
  EXPECT_EQ(Send(L"a.b"), S_OK);
  Post(L"a.b");
  qx::gui::RunUntilIdle();
  EXPECT_EQ(kept->Count(), 2);

  // Starting from a pointer that is not null proves that Resolve writes null when the handler is
  // gone, and does not just leave the output alone.
  IMsgHandler* resolved = reinterpret_cast<IMsgHandler*>(1);
  EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_FALSE);
  EXPECT_EQ(resolved, nullptr);
}

TEST_F(BusTest, WeakReferenceResolvesWhileAliveAndBindsOnce) {
  TestHandler* h = Make();
  IMsgHandler* got = nullptr;
  ASSERT_EQ(h->Weak()->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&got)), S_OK);
  EXPECT_EQ(got, static_cast<IMsgHandler*>(h));
  // Release returns the references left: 1 is the fixture's own, so Resolve had added one and no
  // more.
  EXPECT_EQ(got->Release(), 1u) << "Resolve took exactly one strong reference";
  IUnknown* unk = nullptr;
  ASSERT_EQ(h->Weak()->Resolve(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
  EXPECT_EQ(unk->Release(), 1u);
  LONG* counter = nullptr;
  // The handler's weak reference was bound while the handler was being built, and a second Bind is
  // refused.
  EXPECT_EQ(h->Weak()->Bind(h, &counter), E_UNEXPECTED);

  // Not yet counted (a subscriber still being built) resolves to nothing.
  IZqWeakRefPtr fresh;
  // This second weak reference has a counter of its own that starts at 0 and that h never raises.
  // Resolve goes by that counter, so it finds nothing even though h itself is alive.
  ASSERT_EQ(qx::zqcore::CreateWeakRefObject(&fresh), S_OK);
  ASSERT_EQ(fresh->Bind(h, &counter), S_OK);
  ASSERT_NE(counter, nullptr);
  EXPECT_EQ(*counter, 0);
  EXPECT_EQ(fresh->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&got)), S_FALSE);
}

// The reference a delivery holds goes back when the call ends: outside references are what they
// were, and a subscriber whose last outside reference its own handler drops ends only then.
TEST_F(BusTest, ADeliveryGivesItsReferenceBackAndALastOneEndsTheSubscriberAfterItsCall) {
  struct Case {
    const char* name;
    int outside;       // references held outside the bus
    bool dropInside;   // the handler drops all of them
  } cases[] = {{"one held", 1, false}, {"three held", 3, false}, {"the only one, dropped inside", 1, true},
               {"two, both dropped inside", 2, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays at -1 if the handler is never called, which the comparison after the Send would catch.
    int aliveInside = -1;
    TestHandler* h = TestHandler::Create([&](TestHandler& self, const Delivery&, VARIANT_BOOL*) {
      if (c.dropInside)
        for (int i = 0; i < c.outside; ++i) self.Release();
      // Read after the releases: in the cases that drop everything, the reference taken for this
      // delivery is the only one left and keeps the handler whole until the call returns.
      aliveInside = g_liveHandlers.load();
      EXPECT_NE(self.Weak(), nullptr) << "whole for the rest of its call";
    });
    for (int i = 1; i < c.outside; ++i) h->AddRef();
    const int before = g_liveHandlers.load();
    ASSERT_EQ(Sub(L"ref.msg", h), S_OK);
    EXPECT_EQ(Send(L"ref.msg"), S_OK);
    EXPECT_EQ(aliveInside, before) << "not ended inside its own handler";
    if (c.dropInside) {
      EXPECT_EQ(g_liveHandlers.load(), before - 1) << "ended once the call was over";
      EXPECT_EQ(Send(L"ref.msg"), S_OK);  // the dead weak reference is skipped
      continue;
    }
    EXPECT_EQ(g_liveHandlers.load(), before);
    // AddRef returns the new count. With three references held outside it must give 4; a reference
    // kept by the delivery would make it 5.
    EXPECT_EQ(h->AddRef(), static_cast<ULONG>(c.outside + 1)) << "the delivery's reference went back";
    h->Release();
    bus_->UnsubscribeAll(h);
    for (int i = 0; i < c.outside; ++i) h->Release();
    EXPECT_EQ(g_liveHandlers.load(), before - 1);
  }
}

TEST_F(BusTest, RemovalDuringDeliveryTakesEffectAtOnce) {
  TestHandler* later = Make();
  TestHandler* self = nullptr;
  // Both removals must give S_OK, which they can do only once, so the hook also relies on being
  // called a single time.
  self = Make([&](TestHandler& me, const Delivery&, VARIANT_BOOL*) {
    EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"a.b"), &me), S_OK);
    EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"a.b"), later), S_OK);
  });
  Sub(L"a.b", self);
  Sub(L"a.b", later);
  Send(L"a.b");
  EXPECT_EQ(self->Count(), 1);
  // The later handler was already due in the running delivery, yet it is not called: a
  // subscription is checked again just before its turn. This lets an owner unsubscribe and count
  // on no further call from the messages that follow on this thread.
  EXPECT_EQ(later->Count(), 0);
  Send(L"a.b");
  EXPECT_EQ(self->Count(), 1);
  EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"a.b"), self), S_FALSE);
}

// Subscribers reached through their direct call and through OnMessage share one order (entry
// type, then registration) and one filtered flag.
TEST_F(BusTest, DirectAndPlainSubscribersKeepOneOrderAndTheFilteredFlag) {
  struct Case {
    const char* what;
    int refuser;  // the tag whose handler sets the filtered flag, 0: none
    std::vector<int> order;
  } cases[] = {{"no refusal", 0, {3, 6, 2, 5, 1, 4}},
               {"a direct one refuses", 2, {3, 6, 2}},
               {"a plain one refuses", 5, {3, 6, 2, 5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own bus, so that the six subscriptions of one case do not answer the
    // message of the next.
    IMessageBusPtr bus;
    ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus), S_OK);
    std::vector<int> order;
    std::vector<bool> direct;
    struct Reg {
      int tag;
      LONG type;
      const wchar_t* name;
      bool direct;
    } regs[] = {{1, 3, L"im.biz.vzlogin.logout", true}, {2, 2, L"im.biz.", true},
                {3, 0, L"im.biz.vzlogin.logout", false}, {4, 3, L"im.biz.vzlogin.", true},
                {5, 2, L"im.biz.vzlogin.logout", false}, {6, 0, L"im.", true}};
    std::vector<TestHandler*> made;
    for (const Reg& r : regs) {
      const int tag = r.tag, refuser = c.refuser;
      // The hook outlives the loop pass that made it, so tag and refuser are copied. The two lists
      // live until the case ends, which is after the handlers have been unsubscribed and released.
      auto hook = [&order, &direct, tag, refuser](TestHandler&, const Delivery& d, VARIANT_BOOL* f) {
        order.push_back(tag);
        direct.push_back(d.direct);
        if (tag == refuser) *f = VARIANT_TRUE;
      };
      TestHandler* h = r.direct ? TestHandler::CreateDirect(hook) : TestHandler::Create(hook);
      made.push_back(h);
      ASSERT_EQ(r.direct ? h->SubscribeDirect(bus, r.name, r.type) : bus->Subscribe(_bstr_t(r.name), h, r.type, VARIANT_TRUE),
                S_OK);
    }
    EXPECT_EQ(bus->Send(_bstr_t(L"im.biz.vzlogin.logout"), nullptr, nullptr), S_OK);
    EXPECT_EQ(order, c.order);
    // Tags count from 1 in the order of regs, so tag 6 looks up regs[5]. Each handler that was
    // called must have been reached the way it subscribed.
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_EQ(direct[i], regs[order[i] - 1].direct) << "tag " << order[i] << " went the other way";
    for (TestHandler* h : made) {
      bus->UnsubscribeAll(h);
      h->Release();
    }
  }
}

// The same handler and name subscribed directly again: one subscription at its first place, with
// the new call; a plain Subscribe again keeps the call.
TEST_F(BusTest, SubscribingDirectlyAgainReplacesTheCallAndKeepsItsPlace) {
  // For a direct call the recorded name is the tag passed to SubscribeDirect, for OnMessage it is
  // the registered name. One string therefore shows which call was made and by which way.
  std::vector<std::wstring> seen;
  auto record = [&seen](TestHandler&, const Delivery& d, VARIANT_BOOL*) {
    seen.push_back(d.registered + (d.direct ? L"/direct" : L"/plain"));
  };
  TestHandler* a = TestHandler::CreateDirect(record);
  TestHandler* b = TestHandler::Create(record);
  handlers_ = {a, b};
  ASSERT_EQ(a->SubscribeDirect(bus_, L"r.msg", 3, L"first"), S_OK);
  ASSERT_EQ(Sub(L"r.msg", b), S_OK);
  Send(L"r.msg");
  ASSERT_EQ(seen, (std::vector<std::wstring>{L"first/direct", L"r.msg/plain"}));
  // S_FALSE says that no subscription was added. The next Send shows the new call in use, and
  // still ahead of b, which was registered later.
  ASSERT_EQ(a->SubscribeDirect(bus_, L"r.msg", 3, L"second"), S_FALSE);
  seen.clear();
  Send(L"r.msg");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"second/direct", L"r.msg/plain"}));
  // A plain Subscribe of a name already held changes nothing: the handler is still reached through
  // its direct call and not through OnMessage.
  EXPECT_EQ(Sub(L"r.msg", a), S_FALSE);
  seen.clear();
  Send(L"r.msg");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"second/direct", L"r.msg/plain"}));
  // Back and forth between calls already used, and on to a new one.
  for (const wchar_t* tag : {L"first", L"second", L"first", L"third", L"second"}) {
    // The sequence goes back to earlier calls as well as on to a new one, so a bus that kept calls
    // by first use, or skipped one it had seen before, would deliver the wrong tag.
    ASSERT_EQ(a->SubscribeDirect(bus_, L"r.msg", 3, tag), S_FALSE);
    seen.clear();
    Send(L"r.msg");
    EXPECT_EQ(seen, (std::vector<std::wstring>{std::wstring(tag) + L"/direct", L"r.msg/plain"}));
  }
  // One Unsubscribe is enough however often the name was subscribed, because there was a single
  // subscription all along.
  EXPECT_EQ(bus_->Unsubscribe(_bstr_t(L"r.msg"), a), S_OK);
  seen.clear();
  Send(L"r.msg");
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"r.msg/plain"}));
}

// A bus or a weak reference the core did not make cannot keep a call without a reference safe:
// the subscription falls back to Subscribe and OnMessage.
TEST_F(BusTest, ADirectSubscriptionFallsBackWhereTheCoreCannotGuardIt) {
  // Passes Resolve on to a real weak reference but is a class of its own, so the core can resolve
  // the handler through it and yet cannot reach the handler's count. It keeps its inner reference
  // alive and deletes itself at its last Release.
  class ForeignWeak final : public IZqWeakRef {
   public:
    explicit ForeignWeak(IZqWeakRef* inner) : inner_(inner) { inner_->AddRef(); }
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
      if (iid == IID_IUnknown || iid == IID_IZqWeakRef) {
        *ppv = static_cast<IZqWeakRef*>(this);
        AddRef();
        return S_OK;
      }
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ++refs_; }
    // Subscriptions cached by the bus may outlive the test's handler.
    ULONG Release() override {
      const ULONG left = --refs_;
      if (left == 0) delete this;
      return left;
    }
    HRESULT Bind(IMsgHandler*, LONG**) override { return E_UNEXPECTED; }
    HRESULT Resolve(REFIID iid, void** ppv) override { return inner_->Resolve(iid, ppv); }

   private:
    ~ForeignWeak() { inner_->Release(); }
    std::atomic<ULONG> refs_{1};
    IZqWeakRef* inner_;
  };
  // Lives on the stack and shares the count of its inner handler: AddRef and Release go there, so
  // reaching zero ends the inner handler and not this object. Only GetWeakRef gives something of
  // its own, which is what makes the core treat it as foreign.
  class ForeignHandler final : public IMsgHandler {
   public:
    explicit ForeignHandler(TestHandler* inner) : inner_(inner), weak_(new ForeignWeak(inner->Weak())) {}
    // Gives up only the reference from construction; the bus may still hold others to the same
    // weak object.
    ~ForeignHandler() { weak_->Release(); }
    HRESULT QueryInterface(REFIID iid, void** ppv) override { return inner_->QueryInterface(iid, ppv); }
    ULONG AddRef() override { return inner_->AddRef(); }
    ULONG Release() override { return inner_->Release(); }
    HRESULT GetWeakRef(IZqWeakRef** weak) override {
      weak_->AddRef();
      *weak = weak_;
      return S_OK;
    }
    HRESULT OnMessage(BSTR r, BSTR m, IUnknown* p, IUnknown* s, VARIANT_BOOL* f) override {
      return inner_->OnMessage(r, m, p, s, f);
    }
    TestHandler* inner_;
    ForeignWeak* weak_;
  };

  EXPECT_EQ(qx::zqcore::HandlerCountOf(nullptr), nullptr);
  TestHandler* inner = Make();
  ForeignHandler foreign(inner);
  // A null count is how the core reports that it cannot watch the handler's references, the same
  // answer as for no weak reference at all.
  EXPECT_EQ(qx::zqcore::HandlerCountOf(foreign.weak_), nullptr);
  qx::zqcore::DirectCall never;
  never.fn = [](void*, const void*, BSTR, IUnknown*, IUnknown*, VARIANT_BOOL*) {
    ADD_FAILURE() << "a call the core cannot guard was made";
  };
  // The caller still gets S_OK: the fallback is not reported, and shows only in how the message
  // arrives.
  ASSERT_EQ(qx::zqcore::SubscribeDirect(bus_, _bstr_t(L"f.msg"), &foreign, 3, VARIANT_TRUE, never), S_OK);
  Send(L"f.msg");
  ASSERT_EQ(inner->Count(), 1);
  EXPECT_FALSE(inner->Deliveries()[0].direct);
  // The handler is a local, so its subscription is removed before it goes out of scope.
  bus_->UnsubscribeAll(&foreign);

  // A bus of another module gets a plain Subscribe.
  struct OtherBus final : IMessageBus {
    HRESULT QueryInterface(REFIID iid, void** ppv) override {
      *ppv = iid == IID_IUnknown || iid == IID_IMessageBus ? this : nullptr;
      return *ppv ? S_OK : E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT Send(BSTR, IUnknown*, IUnknown*) override { return E_NOTIMPL; }
    HRESULT Post(BSTR, IUnknown*, IUnknown*, BYTE) override { return E_NOTIMPL; }
    // Writes down what it was asked as "name/type", with "/null" added if no handler came along.
    // "o.msg/2" thus shows that name, type and handler all passed through the fallback.
    HRESULT Subscribe(BSTR name, IMsgHandler* h, LONG type, VARIANT_BOOL) override {
      subscribed.push_back(std::wstring(name) + L"/" + std::to_wstring(type) + (h ? L"" : L"/null"));
      return S_OK;
    }
    HRESULT Unsubscribe(BSTR, IMsgHandler*) override { return S_FALSE; }
    HRESULT UnsubscribeAll(IMsgHandler*) override { return S_FALSE; }
    std::vector<std::wstring> subscribed;
  } other;
  TestHandler* direct = TestHandler::CreateDirect();
  handlers_.push_back(direct);
  EXPECT_EQ(direct->SubscribeDirect(&other, L"o.msg", 2), S_OK);
  EXPECT_EQ(other.subscribed, (std::vector<std::wstring>{L"o.msg/2"}));
}

// A handler called without a reference that drops its last one ends only once its call is over,
// on the delivering thread, before the next subscriber's call; a second subscription of it in the
// same delivery is skipped, and its weak reference never resolves again.
TEST_F(BusTest, ADirectSubscriberEndsRightAfterTheCallThatDropsItsLastReference) {
  struct Case {
    const char* what;
    int outside;         // references held outside the bus
    bool alsoPrefix;     // also subscribed under "d." (delivered after "d.msg")
    bool nested;         // drops them inside a nested delivery of "d.inner" to itself
  } cases[] = {{"the only reference", 1, false, false},
               {"two references", 2, false, false},
               {"subscribed twice in the delivery", 1, true, false},
               {"dropped in a nested delivery", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken before this case makes its two handlers, so later counts read as before + 2 while both
    // live and before + 1 once h has ended.
    const int before = g_liveHandlers.load();
    int aliveInside = -1, aliveAtNext = -1, calls = 0;
    TestHandler* h = TestHandler::CreateDirect([&](TestHandler& self, const Delivery& d, VARIANT_BOOL*) {
      ++calls;
      // In the nested case the outer call for "d.msg" sends "d.inner", and the references go in
      // that second call, while the outer one is still running. In the other cases the first call
      // drops them at once.
      const bool drop = c.nested ? d.message == L"d.inner" : d.message == L"d.msg";
      if (c.nested && d.message == L"d.msg") bus_->Send(_bstr_t(L"d.inner"), nullptr, nullptr);
      if (drop && calls <= 2)
        for (int i = 0; i < c.outside; ++i) self.Release();
      // Written at the end of each call, so in the nested case the last value comes from the outer
      // call, after the inner delivery has finished. That shows the handler stays until its
      // outermost call is over, not just the one that dropped it.
      aliveInside = g_liveHandlers.load();
      EXPECT_NE(self.Weak(), nullptr) << "whole for the rest of its call";
    });
    for (int i = 1; i < c.outside; ++i) h->AddRef();
    IZqWeakRefPtr weak(h->Weak());
    // Subscribed with type 3 against the type 1 of h, so it is called after every subscription of
    // h and can see whether h has already ended.
    TestHandler* next = Make([&](TestHandler&, const Delivery&, VARIANT_BOOL*) { aliveAtNext = g_liveHandlers.load(); });
    ASSERT_EQ(h->SubscribeDirect(bus_, L"d.msg", 1), S_OK);
    ASSERT_EQ(c.alsoPrefix ? h->SubscribeDirect(bus_, L"d.", 1) : S_OK, S_OK);
    ASSERT_EQ(c.nested ? h->SubscribeDirect(bus_, L"d.inner", 1) : S_OK, S_OK);
    ASSERT_EQ(Sub(L"d.msg", next, 3), S_OK);
    {
      // Handlers of earlier cases have left their entries here, so the list is emptied to leave
      // exactly one, written by the thread that sends below.
      std::lock_guard<std::mutex> lock(g_endedMu);
      g_endedOn.clear();
    }
    EXPECT_EQ(Send(L"d.msg"), S_OK);
    // With "d." subscribed as well, h matches the message twice, but it ended after the first
    // call, so the count stays 1. The nested case counts the outer and the inner call.
    EXPECT_EQ(calls, c.nested ? 2 : 1) << "the second subscription of an ended handler is skipped";
    EXPECT_EQ(aliveInside, before + 2) << "not ended inside its own call";
    EXPECT_EQ(aliveAtNext, before + 1) << "ended before the next subscriber's call";
    EXPECT_EQ(g_liveHandlers.load(), before + 1);
    {
      std::lock_guard<std::mutex> lock(g_endedMu);
      EXPECT_EQ(g_endedOn, (std::vector<DWORD>{GetCurrentThreadId()}));
    }
    IMsgHandler* resolved = reinterpret_cast<IMsgHandler*>(1);
    EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_FALSE);
    EXPECT_EQ(resolved, nullptr);
    // The subscriptions of h are still on the bus. They lead to a dead handler and are passed
    // over, while the other handler gets its second message.
    EXPECT_EQ(Send(L"d.msg"), S_OK);
    EXPECT_EQ(calls, c.nested ? 2 : 1);
    EXPECT_EQ(next->Count(), 2);
    // The hook of this handler writes to a local of this loop pass, but the handler itself lives
    // until TearDown. Left subscribed, it would be called by the next case's sends and write to a
    // variable that is gone.
    bus_->UnsubscribeAll(next);
  }
}

TEST_F(BusTest, SubscribeAndUnsubscribeResults) {
  TestHandler* h = Make();
  EXPECT_EQ(Sub(L"a.b", h, 3), S_OK);
  // The pair of handler and name decides, so asking again with another entry type adds nothing.
  EXPECT_EQ(Sub(L"a.b", h, 0), S_FALSE) << "the same handler and name stay one subscription";
  Send(L"a.b");
  EXPECT_EQ(h->Count(), 1);
  EXPECT_EQ(bus_->Subscribe(nullptr, h, 0, VARIANT_TRUE), E_INVALIDARG);
  EXPECT_EQ(bus_->Subscribe(_bstr_t(L"x"), nullptr, 0, VARIANT_TRUE), E_POINTER);
  EXPECT_EQ(bus_->Send(nullptr, nullptr, nullptr), E_INVALIDARG);
  EXPECT_EQ(bus_->Post(nullptr, nullptr, nullptr, 1), E_INVALIDARG);
  Sub(L"c.", h);
  EXPECT_EQ(bus_->UnsubscribeAll(h), S_OK);
  // The first call removed "a.b" and "c." together; S_FALSE now says that nothing was left to
  // remove.
  EXPECT_EQ(bus_->UnsubscribeAll(h), S_FALSE);
  Send(L"a.b");
  Send(L"c.d");
  EXPECT_EQ(h->Count(), 1);
}

TEST_F(BusTest, SubscriptionsAddedLaterAreSeenByCachedNames) {
  TestHandler* a = Make();
  TestHandler* b = Make();
  Sub(L"x.y.z", a);
  Send(L"x.y.z");
  // The first Send has made this thread remember who gets "x.y.z". A new prefix that matches the
  // name must undo that memory, or b would miss the second message.
  Sub(L"x.", b);
  Send(L"x.y.z");
  EXPECT_EQ(a->Count(), 2);
  EXPECT_EQ(b->Count(), 1);
  // Many distinct names (ids in names) keep working past the cache's size.
  for (int i = 0; i < 5000; ++i) Send((L"x.id." + std::to_wstring(i)).c_str());
  // 5000 names with ids plus the one "x.y.z" sent after b joined.
  EXPECT_EQ(b->Count(), 5001);
}

TEST_F(BusTest, AHandlerSendingManyOtherMessagesDoesNotDisturbTheDeliveryItRunsIn) {
  // The inner sends churn every cached name of this thread, and a subscription changes on the way.
  TestHandler* extra = Make();
  TestHandler* first = Make([&](TestHandler&, const Delivery& d, VARIANT_BOOL*) {
    // The same handler also receives the "inner." messages, so without this return each of them
    // would start another 300 sends and never end.
    if (d.message != L"outer.msg") return;
    for (int i = 0; i < 300; ++i) Send((L"inner." + std::to_wstring(i)).c_str());
    // Subscribing in the middle of a delivery does not lengthen it, unlike a removal, which counts
    // at once. On the second outer message this gives S_FALSE, and extra is called once as the
    // last subscriber.
    Sub(L"outer.msg", extra);
  });
  TestHandler* second = Make();
  TestHandler* third = Make();
  Sub(L"outer.msg", first);
  Sub(L"inner.", first);
  Sub(L"outer.msg", second);
  Sub(L"outer.msg", third);
  Send(L"outer.msg");
  // One outer message and the 300 inner ones.
  EXPECT_EQ(first->Count(), 301);
  EXPECT_EQ(second->Count(), 1);
  EXPECT_EQ(third->Count(), 1);
  EXPECT_EQ(extra->Count(), 0) << "joined after this delivery began";
  Send(L"outer.msg");
  EXPECT_EQ(extra->Count(), 1);
}

TEST_F(BusTest, ANewBusDoesNotInheritWhatAReleasedOneCached) {
  TestHandler* h = Make();
  TestHandler* other = Make();
  for (int round = 0; round < 20; ++round) {
    IMessageBus* bus = nullptr;
    ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus), S_OK);
    // Each bus makes one subscription, so each has seen as many changes as the first.
    if (round == 0)
      bus->Subscribe(_bstr_t(L"same.name"), h, 3, VARIANT_TRUE);
    else
      bus->Subscribe(_bstr_t(L"other.name"), other, 3, VARIANT_TRUE);
    // Only the first bus has a subscriber for this name. In the 19 rounds after it the message
    // must reach nobody, so a count above 1 means that a bus was answered from the memory of one
    // already released.
    bus->Send(_bstr_t(L"same.name"), nullptr, nullptr);
    bus->Release();  // with its subscription; the next bus may well get this address
  }
  EXPECT_EQ(h->Count(), 1);
}

TEST_F(BusTest, PostDeliversLaterFromTheLoopAndHoldsTheParameter) {
  TestHandler* h = Make();
  Sub(L"im.biz.login.loginok", h);
  auto* param = new TestParam;
  ASSERT_EQ(Post(L"im.biz.login.loginok", param), S_OK);
  EXPECT_EQ(h->Count(), 0) << "nothing before the loop runs";
  // One reference from new and one held by the queued message.
  EXPECT_EQ(param->refs.load(), 2u);
  TestHandler* late = Make();
  Sub(L"im.biz.login.loginok", late);  // subscribers of delivery time get it
  // The result counts queue items, not deliveries: a single message reached two handlers.
  EXPECT_EQ(qx::gui::RunUntilIdle(), 1u);
  ASSERT_EQ(h->Count(), 1);
  EXPECT_EQ(late->Count(), 1);
  EXPECT_EQ(h->Deliveries()[0].param, param);
  EXPECT_EQ(h->Deliveries()[0].thread, GetCurrentThreadId());
  EXPECT_EQ(param->refs.load(), 1u);

  // Dropped unrun: the references go too.
  Post(L"im.biz.login.loginok", param);
  EXPECT_EQ(param->refs.load(), 2u);
  // Drops the queued message without running it, and must still give back the parameter's
  // reference.
  qx::gui::ResetForTesting();
  EXPECT_EQ(param->refs.load(), 1u);
  EXPECT_EQ(h->Count(), 1);
  param->Release();
}

// A posted message owns its parameter, its sender and its bus: a bus whose last outside reference
// goes while a message is queued still delivers it, and each part is let go after the delivery or
// when the message is dropped.
TEST_F(BusTest, APostHoldsItsSenderAndItsBusUntilDeliveredOrDropped) {
  for (bool deliver : {true, false}) {
    SCOPED_TRACE(deliver ? "delivered" : "dropped");
    IMessageBus* bus = nullptr;
    ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus), S_OK);
    TestHandler* h = Make();
    bus->Subscribe(_bstr_t(L"p.msg"), h, 3, VARIANT_TRUE);
    auto* param = new TestParam;
    auto* sender = new TestParam;
    ASSERT_EQ(bus->Post(_bstr_t(L"p.msg"), param, sender, 1), S_OK);
    EXPECT_EQ(param->refs.load(), 2u);
    EXPECT_EQ(sender->refs.load(), 2u);
    bus->AddRef();
    // The AddRef before it serves only to read the count: Release returns 2, one for this test and
    // one for the queued message.
    EXPECT_EQ(bus->Release(), 2u) << "the queued message holds the bus";
    // From here the queued message alone keeps the bus alive. Delivering it uses the bus one last
    // time; dropping it releases the bus without a delivery.
    bus->Release();  // the queue's is the last one now
    if (deliver)
      EXPECT_EQ(qx::gui::RunUntilIdle(), 1u);
    else
      qx::gui::ResetForTesting();
    EXPECT_EQ(h->Count(), deliver ? 1 : 0);
    EXPECT_EQ(param->refs.load(), 1u);
    EXPECT_EQ(sender->refs.load(), 1u);
    param->Release();
    sender->Release();
  }
}

// Posts hold the name's subscribers through its route and the thread's route cache. Whichever way
// the messages go (delivered, dropped unrun, delivered to subscribers that changed after posting)
// and however the bus lets go of the name (its subscribers removed, the default bus cleared, the bus
// released), the subscribers' records are freed as soon as this thread has moved on from the name,
// and not while a message still needs them.
TEST_F(BusTest, PostsLetGoOfTheNamesSubscribersOnceNothingNeedsThem) {
  enum LetGo { kUnsubscribe, kClearDefaultBus, kReleaseBus };
  struct Case {
    const char* what;
    int posts;
    bool deliver;
    bool changeBeforeDelivery;  // one subscriber leaves while the posts are queued
    LetGo letGo;
  };
  const Case cases[] = {
      {"one post, delivered", 1, true, false, kUnsubscribe},
      {"64 posts, delivered", 64, true, false, kUnsubscribe},
      {"65 posts, delivered", 65, true, false, kUnsubscribe},
      {"300 posts, delivered", 300, true, false, kReleaseBus},
      {"dropped unrun", 65, false, false, kUnsubscribe},
      {"dropped unrun, then the bus released", 130, false, false, kReleaseBus},
      {"delivered after a subscriber left", 65, true, true, kUnsubscribe},
      {"dropped after a subscriber left", 65, false, true, kReleaseBus},
      {"default bus, delivered, then cleared", 100, true, false, kClearDefaultBus},
      {"default bus, dropped, then cleared", 100, false, true, kClearDefaultBus},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has a name of its own, so what the thread remembered in an earlier case cannot
    // hold or answer for the handlers of this one.
    const _bstr_t name((L"bank.msg." + std::to_wstring(round++)).c_str());
    IMessageBus* bus = nullptr;
    if (c.letGo == kClearDefaultBus) {
      IZqCore* core = nullptr;
      ASSERT_EQ(GetZqCore(&core), S_OK);
      ASSERT_EQ(core->GetDefaultBus(&bus), S_OK);
      core->Release();
    } else {
      ASSERT_EQ(qx::zqcore::CreateMessageBus(&bus), S_OK);
    }
    TestHandler* stays = Make();
    TestHandler* leaves = Make();
    bus->Subscribe(name, stays, 3, VARIANT_TRUE);
    bus->Subscribe(name, leaves, 3, VARIANT_TRUE);
    for (int i = 0; i < c.posts; ++i) ASSERT_EQ(bus->Post(name, nullptr, nullptr, 1), S_OK);
    // Two more than the 1 that is left at the end, when the subscribers' records are gone. It is
    // the same for 1 post as for 300, so queued posts share one record of the subscribers and do
    // not each take a reference.
    EXPECT_EQ(leaves->WeakRefs(), 3u);
    if (c.changeBeforeDelivery) {
      bus->Unsubscribe(name, leaves);
      EXPECT_EQ(leaves->WeakRefs(), 3u) << "the queued posts still hold the subscribers of their time";
    }
    if (c.deliver) {
      EXPECT_EQ(qx::gui::RunUntilIdle(), static_cast<size_t>(c.posts));
    } else {
      qx::gui::ResetForTesting();
    }
    EXPECT_EQ(stays->Count(), c.deliver ? c.posts : 0);
    // Delivery asks who is subscribed at that time, so a handler that left while the posts were
    // queued gets none of them, even though they kept its record.
    EXPECT_EQ(leaves->Count(), c.deliver && !c.changeBeforeDelivery ? c.posts : 0);
    if (c.deliver && c.changeBeforeDelivery) {
      EXPECT_EQ(leaves->WeakRefs(), 1u) << "delivered to the new subscribers, the old ones are let go";
    }

    switch (c.letGo) {
      case kUnsubscribe:
        bus->UnsubscribeAll(stays);
        bus->UnsubscribeAll(leaves);
        bus->Send(name, nullptr, nullptr);  // this thread moves on to the name's new subscribers
        break;
      case kClearDefaultBus:
        qx::zqcore::ResetDefaultBusForTesting();
        // The test still holds its reference, so this goes to the same bus object, now without
        // subscribers, and makes the thread replace what it remembered for the name.
        bus->Send(name, nullptr, nullptr);
        break;
      case kReleaseBus: {
        bus->Release();
        // Cleared so that the release at the end of the case does not give up the same reference
        // twice.
        bus = nullptr;
        IMessageBus* next = nullptr;
        ASSERT_EQ(qx::zqcore::CreateMessageBus(&next), S_OK);
        next->Send(name, nullptr, nullptr);  // the same name on another bus
        next->Release();
        break;
      }
    }
    // Down to the one reference that is not the bus's: the bus, the posts and this thread's memory
    // of the name have all let go.
    EXPECT_EQ(stays->WeakRefs(), 1u);
    EXPECT_EQ(leaves->WeakRefs(), 1u);
    EXPECT_EQ(stays->Count(), c.deliver ? c.posts : 0) << "nothing delivered after the subscriptions went";
    if (bus) bus->Release();
  }
}

TEST_F(BusTest, PostedMessagesKeepTheirOrderWithOtherGuiItems) {
  std::vector<std::wstring> seen;
  TestHandler* h = Make([&](TestHandler&, const Delivery& d, VARIANT_BOOL*) { seen.push_back(d.message); });
  Sub(L"m.", h);
  Post(L"m.1");
  // A plain task between two posts shows that messages and tasks wait in one queue; with separate
  // queues the task would come first or last.
  qx::gui::QueueTask([&] { seen.push_back(L"task"); });
  Post(L"m.2");
  qx::gui::RunUntilIdle();
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"m.1", L"task", L"m.2"}));
}

TEST_F(BusTest, SpyRecordsEverySendAndPost) {
  BusSpy spy;
  auto* param = new TestParam;
  Send(L"a.send", param);
  Post(L"a.post", nullptr, 0);
  Post(L"a.post", param, 1);
  qx::gui::RunUntilIdle();
  {
    BusSpy second;
    // Both spies are alive here and both record the message. The second began later, so it knows
    // nothing of the earlier ones.
    Send(L"b");
    EXPECT_EQ(second.Names(), (std::vector<std::wstring>{L"b"}));
  }
  EXPECT_EQ(spy.Names(), (std::vector<std::wstring>{L"a.send", L"a.post", L"a.post", L"b"}));
  EXPECT_EQ(spy.Count(L"a.post"), 2u);
  BusRecord last;
  // Two posts have this name. Last gives the newer one, recognised by its flag 1 and its
  // parameter; the older had flag 0 and none.
  ASSERT_TRUE(spy.Last(L"a.post", &last));
  EXPECT_EQ(last.kind, BusRecord::kPost);
  EXPECT_EQ(last.flag, 1);
  EXPECT_EQ(last.param.GetInterfacePtr(), param);
  EXPECT_EQ(last.bus, bus_);
  auto records = spy.Records();
  EXPECT_EQ(records[0].kind, BusRecord::kSend);
  EXPECT_EQ(records[1].flag, 0);
  EXPECT_FALSE(spy.Last(L"none", nullptr));
  // The copied records, the single record and the spy's own list each hold a reference to the
  // parameter. All three must let go before its count can be back at 1.
  records.clear();
  last = BusRecord{};
  spy.Clear();
  EXPECT_EQ(param->refs.load(), 1u);
  param->Release();
}

TEST_F(BusTest, ASpyRefusesThePostsOfTheNameItWasGivenAndNothingElse) {
  TestHandler* h = Make();
  // The prefix "a." matches every name in the table, so a missing delivery can only come from the
  // refusal.
  ASSERT_EQ(Sub(L"a.", h), S_OK);
  BusSpy spy;
  spy.RefusePost(L"a.refused", E_OUTOFMEMORY);
  struct Case {
    const wchar_t* name;
    bool post;
    HRESULT hr;
    int delivered;
  } cases[] = {
      {L"a.refused", true, E_OUTOFMEMORY, 0},
      {L"a.refused", false, S_OK, 1},  // a Send of the name still goes
      {L"a.other", true, S_OK, 1},
      {L"a.refused.more", true, S_OK, 1},  // names are compared whole
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << qx::WideToUtf8Std(c.name) << (c.post ? " posted" : " sent"));
    const int before = h->Count();
    EXPECT_EQ(c.post ? Post(c.name) : Send(c.name), c.hr);
    // Run after a refused post too, to show that nothing was queued in spite of the error.
    qx::gui::RunUntilIdle();
    EXPECT_EQ(h->Count() - before, c.delivered);
  }
  // One refused Post and one Send; "a.refused.more" is another name and is not counted.
  EXPECT_EQ(spy.Count(L"a.refused"), 2u) << "a refused post is still recorded";
}

// Runs without the fixture, so the handler and the core are released by hand. Asking twice for one
// name must give the same object, which the messages confirm: a subscription made through a1 is
// reached by a Send through a2.
TEST(BusCore, NamedBusesComeFromTheObjectTableAndTheDefaultBusFromTheCore) {
  IZqCore* core = nullptr;
  ASSERT_EQ(GetZqCore(&core), S_OK);
  IMessageBusPtr a1, a2, b, def1, def2;
  ASSERT_EQ(core->GetInstance(CLSID_MessageBus, L"a", IID_IMessageBus, reinterpret_cast<void**>(&a1)), S_OK);
  ASSERT_EQ(core->GetInstance(CLSID_MessageBus, L"a", IID_IMessageBus, reinterpret_cast<void**>(&a2)), S_OK);
  ASSERT_EQ(core->GetInstance(CLSID_MessageBus, L"b", IID_IMessageBus, reinterpret_cast<void**>(&b)), S_OK);
  ASSERT_EQ(core->GetDefaultBus(&def1), S_OK);
  ASSERT_EQ(core->GetDefaultBus(&def2), S_OK);
  EXPECT_EQ(a1.GetInterfacePtr(), a2.GetInterfacePtr());
  EXPECT_NE(a1.GetInterfacePtr(), b.GetInterfacePtr());
  EXPECT_EQ(def1.GetInterfacePtr(), def2.GetInterfacePtr());
  EXPECT_NE(def1.GetInterfacePtr(), a1.GetInterfacePtr());

  // Buses are separate: a subscriber of "a" hears nothing on "b".
  TestHandler* h = TestHandler::Create();
  a1->Subscribe(_bstr_t(L"n"), h, 0, VARIANT_TRUE);
  b->Send(_bstr_t(L"n"), nullptr, nullptr);
  EXPECT_EQ(h->Count(), 0);
  a2->Send(_bstr_t(L"n"), nullptr, nullptr);
  EXPECT_EQ(h->Count(), 1);
  a1->UnsubscribeAll(h);
  h->Release();

  IZqWeakRefPtr weak;
  EXPECT_EQ(core->CreateWeakRef(&weak), S_OK);
  EXPECT_TRUE(weak);
  core->Release();
  qx::zqcore::ResetForTesting();
}

TEST(BusRegistration, UtilityFunctionsWorkOnTheDefaultBus) {
  // The default bus is shared by the whole process, so subscriptions left by earlier tests are
  // cleared first.
  qx::zqcore::ResetDefaultBusForTesting();
  TestHandler* h = TestHandler::Create();
  EXPECT_EQ(qxutils::BusRegisterMessage(h, L"im.biz.x", 3, true), S_OK);
  EXPECT_EQ(qxutils::BusRegisterMessage(h, L"im.biz.y.", 3, true), S_OK);
  EXPECT_EQ(qxutils::BusRegisterMessage(h, L"", 3, true), E_INVALIDARG);
  EXPECT_EQ(qxutils::BusRegisterMessage(nullptr, L"a", 3, true), E_POINTER);
  IZqCore* core = nullptr;
  GetZqCore(&core);
  IMessageBusPtr bus;
  core->GetDefaultBus(&bus);
  core->Release();
  // Sent on the default bus taken from the core, so a delivery proves that the utility functions
  // registered there and not on a bus of their own.
  bus->Send(_bstr_t(L"im.biz.x"), nullptr, nullptr);
  bus->Send(_bstr_t(L"im.biz.y.1"), nullptr, nullptr);
  EXPECT_EQ(h->Count(), 2);
  EXPECT_EQ(qxutils::BusRemoveRegisteredMessage(h, L"im.biz.x"), S_OK);
  EXPECT_EQ(qxutils::BusRemoveRegisteredMessage(h, L"im.biz.x"), S_FALSE);
  bus->Send(_bstr_t(L"im.biz.x"), nullptr, nullptr);
  EXPECT_EQ(h->Count(), 2);
  // Only "im.biz.y." was still registered, so this removes the last one, and the send after it
  // must leave the count at 2.
  EXPECT_EQ(qxutils::BusRemoveAllRegisteredMessage(h), S_OK);
  bus->Send(_bstr_t(L"im.biz.y.1"), nullptr, nullptr);
  EXPECT_EQ(h->Count(), 2);
  h->Release();
}

}  // namespace

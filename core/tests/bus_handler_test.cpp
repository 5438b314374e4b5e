// The bus subscriber base: handler forms, names, removal during a call, filtering, exceptions and
// weak references, through the real default bus.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/BusMessages.h"
#include "core/BusMsgHandler.h"
#include "core/ComErr.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

// Number of live subscribers: their constructors raise it and their destructors lower it. Tests
// read it inside handlers to see the moment at which an object ends, and TearDown demands zero, so
// a leaked reference fails the test that caused it.
std::atomic<int> g_live{0};

// Puts the subscriber base at a non-zero offset, so a missing this adjustment shows.
struct PaddingBase {
  virtual ~PaddingBase() = default;
  virtual void Pad() {}
  // Known values that a handler running with a wrong this pointer could overwrite; the handler
  // form test reads padding[2] back after all five calls and expects 3.
  long long padding[3] = {1, 2, 3};
};

// The second template argument is 1 here and 0 in CLateSubscriber. With 1 the names in
// RegisterBusMessages are in place as soon as the object is made: tests send right after New,
// without registering anything themselves.
class CTestSubscriber : public PaddingBase, public CBusMsgHandler<CTestSubscriber, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"t.none", &CTestSubscriber::OnNone, 3, true);
    bus.AddRegisterMessage(L"t.msg", &CTestSubscriber::OnMsg, 3, true);
    bus.AddRegisterMessage(L"t.param", &CTestSubscriber::OnParam, 3, true);
    bus.AddRegisterMessage(L"t.sender", &CTestSubscriber::OnSender, 3, true);
    bus.AddRegisterMessage(L"t.filter", &CTestSubscriber::OnFilter, 3, true);
    // A name with a trailing dot also catches longer names that start with it. A message ending in
    // "LinkToImage.req-42" arrives here, and the handler gets the full name.
    bus.AddRegisterMessage(L"im.service.http.download.rsp.LinkToImage.", &CTestSubscriber::OnParam, 3, true);
    // This name and the next differ in case alone and have different handlers, so the log shows
    // which of the two entries was chosen: "msg:" for this one, "none" for the other.
    bus.AddRegisterMessage(L"UI.LoginTheme.Change", &CTestSubscriber::OnMsg, 3, true);
    bus.AddRegisterMessage(L"ui.logintheme.change", &CTestSubscriber::OnNone, 3, true);
    bus.AddRegisterMessage(L"im.biz.login.sessionerror", &CTestSubscriber::IgnoreBusMessage, 2, true);
  }
  CTestSubscriber() { ++g_live; }
  ~CTestSubscriber() override { --g_live; }

  // Returns HRESULT while the other handlers return void; registration takes both.
  HRESULT OnNone() {
    log.push_back(L"none");
    return S_OK;
  }
  void OnMsg(const _bstr_t& msg) { log.push_back(L"msg:" + std::wstring(msg)); }
  void OnParam(const _bstr_t& msg, IUnknownPtr param) {
    log.push_back(L"param:" + std::wstring(msg));
    // Only the address is kept. The by-value smart pointer gives its reference back when the
    // handler returns, and the test checks that the parameter's count is 1 again, so lastParam
    // must not be used after the parameter is gone.
    lastParam = param.GetInterfacePtr();
  }
  void OnSender(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender) {
    log.push_back(L"sender:" + std::wstring(msg));
    lastParam = param.GetInterfacePtr();
    lastSender = sender.GetInterfacePtr();
  }
  void OnFilter(const _bstr_t& msg, IUnknownPtr, IUnknownPtr, VARIANT_BOOL* filtered) {
    log.push_back(L"filter:" + std::wstring(msg));
    // Written just to refuse; otherwise the flag stays as the caller set it. VARIANT_TRUE keeps
    // the message from subscribers later in the order.
    if (refuse) *filtered = VARIANT_TRUE;
  }

  std::vector<std::wstring> log;
  IUnknown* lastParam = nullptr;
  IUnknown* lastSender = nullptr;
  bool refuse = false;
};

// Registers nothing by itself; handlers on a virtual base and on a sibling base.
struct VirtualHandlers {
  virtual ~VirtualHandlers() = default;
  void OnVirtual(const _bstr_t& msg, IUnknownPtr) { vlog.push_back(std::wstring(msg)); }
  std::vector<std::wstring> vlog;
};
struct SiblingHandlers {
  virtual ~SiblingHandlers() = default;
  void OnSibling() { ++siblingCalls; }
  int siblingCalls = 0;
};
// With SiblingHandlers listed first and VirtualHandlers as a virtual base, handlers live in three
// different subobjects. Calling one through the bus base therefore needs the right pointer
// adjustment, which for the virtual base is known only at run time.
class CLateSubscriber : public SiblingHandlers,
                        public CBusMsgHandler<CLateSubscriber, 0>,
                        public virtual VirtualHandlers {
 public:
  CLateSubscriber() { ++g_live; }
  ~CLateSubscriber() override { --g_live; }
  // The test's own handler body. The closure is stored inside the subscriber, so if the object
  // were destroyed during its own call, the code being run would lose its captures too. The tests
  // that drop references inside a hook depend on the end being put off until the call returns.
  std::function<void(CLateSubscriber&, const _bstr_t&)> hook;
  void OnHook(const _bstr_t& msg, IUnknownPtr) {
    // An empty hook is allowed: the message then counts as delivered and nothing happens.
    if (hook) hook(*this, msg);
  }
};

// A new subscriber starts with a count of zero, so the AddRef here creates the first reference.
// The caller owns it and has to match it with one Release, which ends the object if nobody else
// holds it.
template <class T>
T* New() {
  T* p = new T;
  p->AddRef();
  return p;
}

// Counts references but deletes nothing. It starts at 1 for the test itself, so a count of 1 after
// a send proves that every reference taken during the delivery was given back.
class CountedParam final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    *ppv = iid == IID_IUnknown ? this : nullptr;
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  ULONG refs = 1;
};

class BusHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    // Fetched after the reset, so the test works with the new default bus and no registrations
    // from an earlier test.
    GetMessageBus(bus_, _bstr_t());
  }
  void TearDown() override {
    // The loop is emptied before the live count is checked, because a message still queued can
    // hold a subscriber as its sender and keep it alive.
    qx::gui::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    EXPECT_EQ(g_live.load(), 0);
  }
  // Sending is synchronous: all handlers have run when this returns, so tests check their logs on
  // the next line.
  void Send(const wchar_t* name, IUnknown* param = nullptr, IUnknown* sender = nullptr) {
    SendBusMessage(bus_, name, param, sender);
  }
  IMessageBusPtr bus_;
};

TEST_F(BusHandlerTest, EachHandlerFormGetsItsArgumentsOnTheRightObject) {
  CTestSubscriber* s = New<CTestSubscriber>();
  CountedParam param, sender;
  Send(L"t.none");
  Send(L"t.msg");
  Send(L"t.param", &param);
  Send(L"t.sender", &param, &sender);
  Send(L"t.filter");
  EXPECT_EQ(s->log, (std::vector<std::wstring>{L"none", L"msg:t.msg", L"param:t.param", L"sender:t.sender",
                                               L"filter:t.filter"}));
  EXPECT_EQ(s->lastParam, &param);
  EXPECT_EQ(s->lastSender, &sender);
  EXPECT_EQ(param.refs, 1u) << "the handler's references are released when it returns";
  EXPECT_EQ(sender.refs, 1u);
  EXPECT_EQ(s->padding[2], 3);
  s->Release();
}

TEST_F(BusHandlerTest, PrefixSubscriberGetsTheFullNameAndCaseSelectsTheEntry) {
  CTestSubscriber* s = New<CTestSubscriber>();
  Send(L"im.service.http.download.rsp.LinkToImage.req-42");
  Send(L"UI.LoginTheme.Change");
  // A third spelling that equals neither registered name. Nobody gets it, which is why the log has
  // two entries after three sends.
  Send(L"Ui.LoginTheme.Change");
  EXPECT_EQ(s->log, (std::vector<std::wstring>{L"param:im.service.http.download.rsp.LinkToImage.req-42",
                                               L"msg:UI.LoginTheme.Change"}));
  // The subscriber looks its handler up by the registered name the bus hands it.
  s->log.clear();
  // The first argument is the registered name and the second the message. They are made to
  // disagree here: the lookup goes by the first, so OnNone runs although the message name belongs
  // to OnMsg.
  EXPECT_EQ(s->OnMessage(_bstr_t(L"ui.logintheme.change"), _bstr_t(L"UI.LoginTheme.Change"), nullptr, nullptr,
                         nullptr),
            S_OK);
  EXPECT_EQ(s->log, (std::vector<std::wstring>{L"none"}));
  s->Release();
}

TEST_F(BusHandlerTest, UnknownOrRemovedNamesAreDroppedWithSOk) {
  CTestSubscriber* s = New<CTestSubscriber>();
  EXPECT_EQ(s->OnMessage(_bstr_t(L"never.registered"), _bstr_t(L"never.registered"), nullptr, nullptr, nullptr), S_OK);
  // Null names are dropped with S_OK like unknown ones.
  EXPECT_EQ(s->OnMessage(nullptr, nullptr, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(s->RemoveRegisteredMessage(L"t.msg"), S_OK);
  // The second removal finds nothing and says so with S_FALSE, which is still a success code; a
  // caller that wants to know whether an entry was there has to compare with S_OK.
  EXPECT_EQ(s->RemoveRegisteredMessage(L"t.msg"), S_FALSE);
  EXPECT_EQ(s->OnMessage(_bstr_t(L"t.msg"), _bstr_t(L"t.msg"), nullptr, nullptr, nullptr), S_OK);
  Send(L"t.msg");
  EXPECT_TRUE(s->log.empty());
  EXPECT_EQ(s->RemoveAllRegisteredMessage(), S_OK);
  Send(L"t.none");
  EXPECT_TRUE(s->log.empty());
  s->Release();
}

TEST_F(BusHandlerTest, AHandlerMayRemoveItsOwnNameAndRegisterOthersDuringItsCall) {
  CLateSubscriber* s = New<CLateSubscriber>();
  int calls = 0;
  // The hook removes the very entry it was called through and then adds another to the same table.
  // The delivery must not lean on the old entry after the handler has started. The second
  // "late.once" then finds nobody, so calls stays 1, and "late.next" reaches the sibling once.
  s->hook = [&](CLateSubscriber& me, const _bstr_t& /*msg*/) {
    ++calls;
    EXPECT_EQ(me.RemoveRegisteredMessage(L"late.once"), S_OK);
    EXPECT_EQ(me.AddRegisterMessage(L"late.next", &CLateSubscriber::OnSibling, 3, true), S_OK);
  };
  ASSERT_EQ(s->AddRegisterMessage(L"late.once", &CLateSubscriber::OnHook, 3, true), S_OK);
  Send(L"late.once");
  Send(L"late.once");
  Send(L"late.next");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(s->siblingCalls, 1);
  s->Release();
}

// Deliveries reuse what an earlier lookup found; every change of the table must show at once: a
// name given a new handler, removed, registered again, and more names than are remembered at once.
TEST_F(BusHandlerTest, EveryChangeOfTheTableShowsInTheNextDelivery) {
  CLateSubscriber* s = New<CLateSubscriber>();
  std::vector<std::wstring> hooked;
  s->hook = [&](CLateSubscriber&, const _bstr_t& msg) { hooked.push_back(std::wstring(msg)); };
  struct Step {
    const char* what;
    std::function<void()> change;
    int hooks, siblings, virtuals;  // calls of each handler after two sends of "c.name"
  };
  // The steps build on one another and their order matters: each starts with the table the one
  // before left. Registering "c.name" again replaces its handler, so the second step expects 0
  // hook calls and 2 sibling calls, not 2 and 2.
  const Step steps[] = {
      {"registered", [&] { s->AddRegisterMessage(L"c.name", &CLateSubscriber::OnHook, 3, true); }, 2, 0, 0},
      {"given another handler", [&] { s->AddRegisterMessage(L"c.name", &CLateSubscriber::OnSibling, 3, true); }, 0, 2, 0},
      {"and another, on a virtual base",
       [&] { s->AddRegisterMessage(L"c.name", &VirtualHandlers::OnVirtual, 3, true); }, 0, 0, 2},
      {"removed", [&] { s->RemoveRegisteredMessage(L"c.name"); }, 0, 0, 0},
      {"registered again", [&] { s->AddRegisterMessage(L"c.name", &CLateSubscriber::OnHook, 3, true); }, 2, 0, 0},
      {"all removed", [&] { s->RemoveAllRegisteredMessage(); }, 0, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    hooked.clear();
    s->siblingCalls = 0;
    s->vlog.clear();
    step.change();
    // Two sends per step: the first must not use what was found before the change, and the second
    // may reuse what the first found. Both have to reach the same handler.
    Send(L"c.name");
    Send(L"c.name");
    EXPECT_EQ(int(hooked.size()), step.hooks);
    EXPECT_EQ(s->siblingCalls, step.siblings);
    EXPECT_EQ(int(s->vlog.size()), step.virtuals);
  }

  // Many names, each sent in turn several times: each reaches its own handler.
  hooked.clear();
  // All twelve names share OnHook, so what tells them apart is the message name it records.
  constexpr int kNames = 12;
  for (int i = 0; i < kNames; ++i)
    ASSERT_EQ(s->AddRegisterMessage((L"m." + std::to_wstring(i)).c_str(), &CLateSubscriber::OnHook, 3, true), S_OK);
  std::vector<std::wstring> expected;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < kNames; ++i) {
      // 5 and 12 have no common factor, so each round visits all twelve names once, in a scattered
      // order: round 0 goes 0, 5, 10, 3, 8 and so on, round 1 starts at 1. Neighbouring sends thus
      // ask for different names, and names return after others have been looked up in between.
      const std::wstring name = L"m." + std::to_wstring((i * 5 + round) % kNames);
      Send(name.c_str());
      expected.push_back(name);
    }
  }
  EXPECT_EQ(hooked, expected);
  s->Release();
}

// msg shows the bus's own string during the call; whatever a handler keeps of it is its own copy,
// valid after the string is gone.
TEST_F(BusHandlerTest, WhatAHandlerKeepsOfTheMessageNameOutlivesTheCall) {
  CLateSubscriber* s = New<CLateSubscriber>();
  _bstr_t copied, assigned;
  std::string narrow;
  const wchar_t* shown = nullptr;
  s->hook = [&](CLateSubscriber&, const _bstr_t& msg) {
    // Keeps the address the handler was shown. After the string is freed it is compared but no
    // longer read.
    shown = static_cast<const wchar_t*>(msg);
    // Three ways of keeping the name are tried: a copy that is copied once more, an assignment
    // straight from msg, and a narrow conversion.
    _bstr_t copy(msg);
    copied = copy;
    assigned = msg;
    narrow = static_cast<const char*>(msg);
  };
  ASSERT_EQ(s->AddRegisterMessage(L"k.", &CLateSubscriber::OnHook, 3, true), S_OK);
  BSTR message = SysAllocString(L"k.message-1");
  EXPECT_EQ(s->OnMessage(_bstr_t(L"k."), message, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(shown, message) << "the handler is shown the string itself";
  // The text is changed before it is freed. A kept value that still shared the buffer would begin
  // with X, so the sharing shows without relying on what freed memory contains.
  message[0] = L'X';
  SysFreeString(message);
  EXPECT_EQ(std::wstring(copied), L"k.message-1");
  EXPECT_EQ(std::wstring(assigned), L"k.message-1");
  EXPECT_EQ(narrow, "k.message-1");
  EXPECT_NE(static_cast<const wchar_t*>(copied), shown);
  s->Release();
}

TEST_F(BusHandlerTest, HandlersOnVirtualAndSiblingBasesReachTheirSubobject) {
  CLateSubscriber* s = New<CLateSubscriber>();
  // The handler belongs to the virtual base, yet is registered through the derived class. "v.1"
  // matches the prefix "v.", and vlog holds the full name.
  ASSERT_EQ(s->AddRegisterMessage(L"v.", &VirtualHandlers::OnVirtual, 3, true), S_OK);
  // The base's own form finds the sibling at run time.
  CBusMsgHandlerBase& base = *s;
  ASSERT_EQ(base.AddRegisterMessage(L"s.x", &SiblingHandlers::OnSibling, 3, true), S_OK);
  Send(L"v.1");
  Send(L"s.x");
  EXPECT_EQ(s->vlog, (std::vector<std::wstring>{L"v.1"}));
  EXPECT_EQ(s->siblingCalls, 1);
  s->Release();
}

TEST_F(BusHandlerTest, RegistrationFailuresLeaveNoEntry) {
  CLateSubscriber* s = New<CLateSubscriber>();
  // A typed null is needed, since a plain nullptr would not say which handler form is meant. A
  // null handler gives E_POINTER and an empty name E_INVALIDARG, and the check after them confirms
  // that "x" left no entry behind.
  void (CLateSubscriber::*none)() = nullptr;
  EXPECT_EQ(s->AddRegisterMessage(L"x", none, 3, true), E_POINTER);
  EXPECT_EQ(s->AddRegisterMessage(L"", &CLateSubscriber::OnSibling, 3, true), E_INVALIDARG);
  EXPECT_FALSE(s->HasRegisteredMessage(L"x"));
  // Registering a name again replaces its handler.
  s->AddRegisterMessage(L"r", &CLateSubscriber::OnHook, 3, true);
  s->AddRegisterMessage(L"r", &CLateSubscriber::OnSibling, 3, true);
  Send(L"r");
  EXPECT_EQ(s->siblingCalls, 1);
  s->Release();
}

TEST_F(BusHandlerTest, ARefusingHandlerStopsTheLaterSubscribers) {
  CLateSubscriber* controller = New<CLateSubscriber>();
  CTestSubscriber* frame = New<CTestSubscriber>();
  frame->refuse = true;
  int controllerCalls = 0;
  controller->hook = [&](CLateSubscriber&, const _bstr_t&) { ++controllerCalls; };
  // The controller registered first but with a later entry type.
  controller->AddRegisterMessage(L"t.filter", &CLateSubscriber::OnHook, 3, true);
  // The frame's own table has this name with type 3, the same as the controller's. It is taken out
  // and registered again with type 1, which puts the frame ahead even though the controller
  // registered first.
  frame->RemoveRegisteredMessage(L"t.filter");
  frame->AddRegisterMessage(L"t.filter", &CTestSubscriber::OnFilter, 1, true);
  Send(L"t.filter");
  EXPECT_EQ(frame->log, (std::vector<std::wstring>{L"filter:t.filter"}));
  EXPECT_EQ(controllerCalls, 0);
  // With the refusal gone the same order holds, but the message now goes on to the controller, so
  // its count moves from 0 to 1.
  frame->refuse = false;
  Send(L"t.filter");
  EXPECT_EQ(controllerCalls, 1);
  controller->Release();
  frame->Release();
}

TEST_F(BusHandlerTest, NothingAHandlerThrowsLeavesOnMessage) {
  CLateSubscriber* s = New<CLateSubscriber>();
  CTestSubscriber* after = New<CTestSubscriber>();
  int which = 0;
  s->hook = [&](CLateSubscriber&, const _bstr_t&) {
    switch (which) {
      // The three cases cover a COM error, a standard exception and a plain int; the last has no
      // common base class to catch it by.
      case 0: throw zq::ComErrEx(E_FAIL);
      case 1: throw std::runtime_error("boom");
      default: throw 17;
    }
  };
  // Type 0 places the throwing subscriber before the other one, whose entry has type 3. Otherwise
  // the later one would have been served before the throw and would prove nothing.
  s->AddRegisterMessage(L"t.msg", &CLateSubscriber::OnHook, 0, true);
  for (which = 0; which < 3; ++which) {
    // Called directly first, then through the bus. The direct call reaches s alone, so the other
    // subscriber hears 3 messages over the three rounds, not 6.
    EXPECT_EQ(s->OnMessage(_bstr_t(L"t.msg"), _bstr_t(L"t.msg"), nullptr, nullptr, nullptr), S_OK);
    EXPECT_NO_THROW(Send(L"t.msg"));
  }
  EXPECT_EQ(after->log.size(), 3u) << "the later subscriber still got every message";
  s->Release();
  after->Release();
}

TEST_F(BusHandlerTest, AReleasedSubscriberGetsNothing) {
  CTestSubscriber* s = New<CTestSubscriber>();
  IZqWeakRefPtr weak;
  // The weak reference does not count as an owner: the single Release on the next line still ends
  // the subscriber.
  ASSERT_EQ(s->GetWeakRef(&weak), S_OK);
  s->Release();
  EXPECT_EQ(g_live.load(), 0);
  EXPECT_NO_THROW(Send(L"t.none"));
  IMsgHandler* h = nullptr;
  // A dead target gives S_FALSE and a null pointer. S_FALSE passes SUCCEEDED, so callers must
  // compare with S_OK or test the pointer before using it.
  EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&h)), S_FALSE);
  EXPECT_EQ(h, nullptr);
}

// What one subscriber's handler changes of another's table during a delivery shows in the rest of
// that same delivery: a replaced handler is the one called, a removed name is not delivered, a
// name added is heard from the next message on.
TEST_F(BusHandlerTest, ChangesMadeDuringADeliveryShowInTheRestOfIt) {
  struct Case {
    const char* what;
    std::function<void(CLateSubscriber& later)> change;
    int hooks, siblings;                // the later subscriber's calls in this delivery
    int hooksNext, siblingsNext;        // and in the next one
  };
  const Case cases[] = {
      {"nothing", [](CLateSubscriber&) {}, 1, 0, 1, 0},
      {"its handler replaced",
       [](CLateSubscriber& l) { l.AddRegisterMessage(L"d.msg", &CLateSubscriber::OnSibling, 3, true); }, 0, 1, 0, 1},
      {"its name removed", [](CLateSubscriber& l) { l.RemoveRegisteredMessage(L"d.msg"); }, 0, 0, 0, 0},
      {"all its names removed", [](CLateSubscriber& l) { l.RemoveAllRegisteredMessage(); }, 0, 0, 0, 0},
      {"a prefix of the name added",
       [](CLateSubscriber& l) { l.AddRegisterMessage(L"d.", &CLateSubscriber::OnSibling, 3, true); }, 1, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLateSubscriber* first = New<CLateSubscriber>();
    CLateSubscriber* later = New<CLateSubscriber>();
    int hooks = 0;
    bool changed = false;
    first->hook = [&](CLateSubscriber&, const _bstr_t&) {
      // The change is made in the first delivery only. The second send then measures the lasting
      // effect, not the same change made twice.
      if (!changed) c.change(*later);
      changed = true;
    };
    later->hook = [&](CLateSubscriber&, const _bstr_t&) { ++hooks; };
    // Type 1 against 3 makes first run before later, so the change falls between the two calls of
    // one delivery. With the prefix "d." added, later gets 1 hook call and no sibling call now,
    // and 1 of each on the next send, when both entries match.
    ASSERT_EQ(first->AddRegisterMessage(L"d.msg", &CLateSubscriber::OnHook, 1, true), S_OK);
    ASSERT_EQ(later->AddRegisterMessage(L"d.msg", &CLateSubscriber::OnHook, 3, true), S_OK);
    Send(L"d.msg");
    EXPECT_EQ(hooks, c.hooks);
    EXPECT_EQ(later->siblingCalls, c.siblings);
    hooks = 0;
    later->siblingCalls = 0;
    Send(L"d.msg");
    EXPECT_EQ(hooks, c.hooksNext);
    EXPECT_EQ(later->siblingCalls, c.siblingsNext);
    first->Release();
    later->Release();
  }
}

// A subscriber whose own handler drops its last reference is whole for the rest of the call and
// ends right after it, before the next subscriber is called; its other names in the same delivery
// are not called.
TEST_F(BusHandlerTest, ASubscriberDroppedByItsOwnHandlerEndsRightAfterTheCall) {
  struct Case {
    const char* what;
    int references;
    bool alsoPrefix;  // also registered under "o." (after "o.msg" in the delivery)
    bool nested;      // dropped in a nested delivery of "o.inner"
  } cases[] = {{"its only reference", 1, false, false},
               {"both its references", 2, false, false},
               {"registered twice for the message", 1, true, false},
               {"in a nested delivery", 1, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLateSubscriber* s = New<CLateSubscriber>();
    // New already gave one reference, so the loop adds the rest; with references at 2 it runs
    // once.
    for (int i = 1; i < c.references; ++i) s->AddRef();
    CLateSubscriber* next = New<CLateSubscriber>();  // called after s
    int calls = 0, liveInside = -1, liveAtNext = -1;
    s->hook = [&](CLateSubscriber& me, const _bstr_t& msg) {
      ++calls;
      // In the nested case the outer call sends a second message to the same subscriber, and the
      // drop happens in the inner call. The object then has to last until the outer call returns
      // too, not just the inner one.
      if (c.nested && std::wstring(msg) == L"o.msg") Send(L"o.inner");
      if (std::wstring(msg) == (c.nested ? L"o.inner" : L"o.msg"))
        for (int i = 0; i < c.references; ++i) me.CBusMsgHandlerBase::Release();
      // Writes to a member after the last reference is gone, so an object destroyed too early is
      // used here, where memory checkers can see it; the live count on the next line catches it
      // without such a tool.
      me.vlog.push_back(L"still whole");
      liveInside = g_live.load();
    };
    next->hook = [&](CLateSubscriber&, const _bstr_t&) { liveAtNext = g_live.load(); };
    ASSERT_EQ(s->AddRegisterMessage(L"o.msg", &CLateSubscriber::OnHook, 1, true), S_OK);
    // The registration is made only in the row that needs it; otherwise the expression is plain
    // S_OK and the assertion passes.
    ASSERT_EQ(c.alsoPrefix ? s->AddRegisterMessage(L"o.", &CLateSubscriber::OnHook, 1, true) : S_OK, S_OK);
    ASSERT_EQ(c.nested ? s->AddRegisterMessage(L"o.inner", &CLateSubscriber::OnHook, 1, true) : S_OK, S_OK);
    // Type 2 places next behind both of s's entries, so the live count it reads shows whether s
    // ended before the delivery moved on.
    ASSERT_EQ(next->AddRegisterMessage(L"o.msg", &CLateSubscriber::OnHook, 2, true), S_OK);
    IZqWeakRefPtr weak;
    ASSERT_EQ(s->GetWeakRef(&weak), S_OK);
    CountedParam param;
    const int before = g_live.load();
    Send(L"o.msg", &param);
    // With "o." registered as well, a delivery that ignored the end would count 2 calls. The
    // nested row does expect 2: one for "o.msg" and one for "o.inner".
    EXPECT_EQ(calls, c.nested ? 2 : 1) << "an ended subscriber's other name is not called";
    EXPECT_EQ(liveInside, before) << "ended inside its own call";
    EXPECT_EQ(liveAtNext, before - 1) << "not ended before the next subscriber's call";
    EXPECT_EQ(g_live.load(), before - 1);
    // Ending a subscriber halfway through the delivery must not leave a reference on the
    // parameter.
    EXPECT_EQ(param.refs, 1u);
    IMsgHandler* resolved = nullptr;
    EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_FALSE);
    next->Release();
  }
}

// A handler that drops its subscriber's last reference and takes a new one before it returns (a
// smart pointer to itself, its weak reference resolved, itself posted as a message's sender): the
// subscriber lives while that reference is held, as it did when a delivery held one of its own,
// and ends once, when the reference goes.
TEST_F(BusHandlerTest, AReferenceTakenAfterTheLastDropInsideTheCallKeepsTheSubscriber) {
  struct Case {
    const char* what;
    // Returns the reference it took, or null when the taking is a post (the loop holds it).
    std::function<IUnknownPtr(IMessageBus* bus, CLateSubscriber& me, IZqWeakRef* weak)> take;
    bool posted;
  };
  const Case cases[] = {
      {"a smart pointer to itself",
       [](IMessageBus*, CLateSubscriber& me, IZqWeakRef*) { return IUnknownPtr(static_cast<IMsgHandler*>(&me)); },
       false},
      {"its weak reference resolved",
       [](IMessageBus*, CLateSubscriber&, IZqWeakRef* weak) {
         IMsgHandler* h = nullptr;
         EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&h)), S_OK) << "resolved during its call";
         // Resolve has already added a reference for the caller, so the smart pointer takes it
         // over with false instead of adding another, which would keep the subscriber alive for
         // good.
         return IUnknownPtr(h, false);
       },
       false},
      {"posted as a sender",
       [](IMessageBus* bus, CLateSubscriber& me, IZqWeakRef*) {
         PostBusMessage(bus, L"r.later", nullptr, static_cast<IMsgHandler*>(&me), true);
         return IUnknownPtr();
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLateSubscriber* s = New<CLateSubscriber>();
    IZqWeakRefPtr weak;
    ASSERT_EQ(s->GetWeakRef(&weak), S_OK);
    IUnknownPtr held;
    int later = 0;
    s->hook = [&](CLateSubscriber& me, const _bstr_t& msg) {
      // The posted message comes back to the same hook. Returning early keeps it from dropping a
      // reference a second time.
      if (std::wstring(msg) == L"r.later") {
        ++later;
        return;
      }
      // Between this line and the next the count is zero while the call still runs. The object
      // must stay usable, and the reference taken next must bring it back to an ordinary life
      // instead of leaving an end already decided.
      me.CBusMsgHandlerBase::Release();
      held = c.take(bus_, me, weak);
      me.vlog.push_back(L"still whole");
    };
    ASSERT_EQ(s->AddRegisterMessage(L"r.msg", &CLateSubscriber::OnHook, 1, true), S_OK);
    ASSERT_EQ(s->AddRegisterMessage(L"r.later", &CLateSubscriber::OnHook, 1, true), S_OK);
    const int before = g_live.load();
    Send(L"r.msg");
    EXPECT_EQ(g_live.load(), before) << "ended while a reference taken in its call is held";
    IMsgHandler* resolved = nullptr;
    EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_OK);
    // A successful Resolve hands over a reference. Without this Release the subscriber would
    // outlive the last one and the checks below would fail.
    if (resolved) resolved->Release();
    if (c.posted) {
      // One task runs: the posted message. The queue's reference to the sender goes with it, and
      // as nothing else holds the subscriber, it ends there.
      EXPECT_EQ(qx::gui::RunUntilIdle(), 1u);
      EXPECT_EQ(later, 1) << "the post's sender is a live subscriber when the loop delivers it";
    } else {
      held = nullptr;
    }
    EXPECT_EQ(g_live.load(), before - 1) << "not ended when the last reference went";
    resolved = nullptr;
    EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_FALSE);
  }
}

// What a subscriber's destructor does with references to itself (a smart pointer, a message it sends
// as the sender, its weak reference) ends it once, and its weak reference no longer resolves.
TEST_F(BusHandlerTest, ReferencesTheDestructorTakesToItsObjectEndItOnce) {
  struct Dying : CLateSubscriber {
    std::function<void(Dying&)> last;
    // This runs first in the destruction, while the CLateSubscriber part and its registrations are
    // still whole. A delivery at this point could really reach the hook, which gives the later
    // check for zero calls its meaning.
    ~Dying() override { last(*this); }
  };
  struct Case {
    const char* what;
    std::function<void(IMessageBus* bus, Dying& me)> inDestructor;
  };
  const Case cases[] = {
      {"a smart pointer to itself", [](IMessageBus*, Dying& me) { IUnknownPtr self(static_cast<IMsgHandler*>(&me)); }},
      {"sent as the sender of a message it is still subscribed to",
       [](IMessageBus* bus, Dying& me) { SendBusMessage(bus, L"d.gone", nullptr, static_cast<IMsgHandler*>(&me)); }},
      {"its weak reference resolved",
       [](IMessageBus*, Dying& me) {
         IZqWeakRefPtr weak;
         ASSERT_EQ(me.GetWeakRef(&weak), S_OK);
         IMsgHandler* h = nullptr;
         // Any result but S_OK will do. The object still exists in memory at this moment, but a
         // reference to it must no longer be given out.
         EXPECT_NE(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&h)), S_OK);
         EXPECT_EQ(h, nullptr);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto* s = new Dying;
    s->AddRef();
    int calls = 0;
    s->hook = [&](CLateSubscriber&, const _bstr_t&) { ++calls; };
    ASSERT_EQ(s->AddRegisterMessage(L"d.gone", &CLateSubscriber::OnHook, 1, true), S_OK);
    int ended = 0;
    s->last = [&](Dying& me) {
      ++ended;
      c.inDestructor(bus_, me);
    };
    const int before = g_live.load();
    // A reference taken and dropped in the destructor moves the count up and back to zero. That
    // second zero must not start another deletion; ended would then be 2.
    EXPECT_EQ(s->Release(), 0u);
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(g_live.load(), before - 1);
    EXPECT_EQ(calls, 0) << "called while it is being deleted";
  }
}

// A handler that drops another subscriber's last reference: that one ends at once, and is not
// called later in the same delivery, unless its own call runs further out on this thread (it sent
// the message): then it is whole, still called, and ends right after that outer call.
TEST_F(BusHandlerTest, AHandlerDroppingAnotherSubscribersLastReferenceEndsItWhenItsOwnCallIsOver) {
  struct Case {
    const char* what;
    LONG otherType;      // the other's entry type on "x.msg" (the dropper's is 2)
    bool otherSends;     // the other sends "x.msg" from its own handler of "x.outer"
    int otherCalls;      // the other's calls of "x.msg"
    bool endedInside;    // ended inside the dropper's call
  } cases[] = {{"called before it", 1, false, 1, true},
               {"to be called after it", 3, false, 0, true},
               {"its call runs further out", 3, true, 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CLateSubscriber* dropper = New<CLateSubscriber>();
    CLateSubscriber* other = New<CLateSubscriber>();
    IZqWeakRefPtr weak;
    ASSERT_EQ(other->GetWeakRef(&weak), S_OK);
    int otherCalls = 0, liveInDropper = -1, liveAfterSend = -1;
    bool whole = false;
    other->hook = [&](CLateSubscriber& me, const _bstr_t& msg) {
      // Anything other than "x.outer" is the inner "x.msg" and is just counted. The outer message
      // goes on to send "x.msg" from inside this call.
      if (std::wstring(msg) != L"x.outer") {
        ++otherCalls;
        return;
      }
      Send(L"x.msg");
      liveAfterSend = g_live.load();
      me.vlog.push_back(L"still whole");
      // True when the vector holds exactly the entry just added, so the object's members survived
      // the drop that happened during the send.
      whole = me.vlog.size() == 1;
    };
    const int before = g_live.load();
    dropper->hook = [&](CLateSubscriber&, const _bstr_t&) {
      // Gives up the one reference New made for other. That is why the test releases just the
      // dropper at the end.
      other->CBusMsgHandlerBase::Release();
      liveInDropper = g_live.load();
    };
    ASSERT_EQ(dropper->AddRegisterMessage(L"x.msg", &CLateSubscriber::OnHook, 2, true), S_OK);
    ASSERT_EQ(other->AddRegisterMessage(L"x.msg", &CLateSubscriber::OnHook, c.otherType, true), S_OK);
    ASSERT_EQ(other->AddRegisterMessage(L"x.outer", &CLateSubscriber::OnHook, 3, true), S_OK);
    // In the third row the chain is: other handles "x.outer" and sends "x.msg", the dropper (type
    // 2) lets go of other, then other (type 3) is still called for "x.msg". That gives 1 call and
    // an unchanged live count until the outer call returns.
    Send(c.otherSends ? L"x.outer" : L"x.msg");
    EXPECT_EQ(otherCalls, c.otherCalls);
    EXPECT_EQ(liveInDropper, c.endedInside ? before - 1 : before);
    if (c.otherSends) {
      EXPECT_EQ(liveAfterSend, before) << "ended while its own call ran";
      EXPECT_TRUE(whole);
    }
    EXPECT_EQ(g_live.load(), before - 1);
    IMsgHandler* resolved = nullptr;
    EXPECT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_FALSE);
    dropper->Release();
  }
}

TEST_F(BusHandlerTest, PostedMessageReachesTheSubscriberFromTheLoopUnlessItIsGone) {
  CTestSubscriber* s = New<CTestSubscriber>();
  PostBusMessage(bus_, L"t.msg", nullptr, nullptr, true);
  // Posting only queues the message; nothing arrives until the loop runs.
  EXPECT_TRUE(s->log.empty());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(s->log, (std::vector<std::wstring>{L"msg:t.msg"}));
  PostBusMessage(bus_, L"t.msg", nullptr, nullptr, true);
  // The queued message does not keep its future receivers alive. The subscriber ends here, and the
  // loop still counts one task when it runs the post.
  s->Release();
  EXPECT_EQ(qx::gui::RunUntilIdle(), 1u);  // delivered to nobody, no crash
}

TEST_F(BusHandlerTest, ComIdentityAndWeakReference) {
  CTestSubscriber* s = New<CTestSubscriber>();
  void* p = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_IMsgHandler, &p), S_OK);
  // IMsgHandler and IUnknown must both give this same address, since COM compares objects by their
  // IUnknown pointer. Each successful query added a reference, which is released through the
  // pointer it returned.
  EXPECT_EQ(p, static_cast<IMsgHandler*>(s));
  static_cast<IMsgHandler*>(p)->Release();
  EXPECT_EQ(s->QueryInterface(IID_IUnknown, &p), S_OK);
  EXPECT_EQ(p, static_cast<IMsgHandler*>(s));
  static_cast<IMsgHandler*>(p)->Release();
  // Starts as a non-null value, so the check below proves that a refused query clears the output.
  // GetWeakRef can be called on the class although its interface id is not answered.
  p = reinterpret_cast<void*>(1);
  EXPECT_EQ(s->QueryInterface(IID_ISupportWeakRef, &p), E_NOINTERFACE);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(s->GetWeakRef(nullptr), E_POINTER);
  IZqWeakRefPtr weak;
  ASSERT_EQ(s->GetWeakRef(&weak), S_OK);
  IMsgHandler* resolved = nullptr;
  ASSERT_EQ(weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&resolved)), S_OK);
  EXPECT_EQ(resolved, static_cast<IMsgHandler*>(s));
  // Resolve raised the count to 2, so this Release leaves the 1 that New made.
  EXPECT_EQ(resolved->Release(), 1u);

  {
    // The intrusive pointer takes a second reference. The explicit Release then leaves 1, and the
    // object ends when the scope closes.
    boost::intrusive_ptr<CBusMsgHandlerBase> keep(s);
    EXPECT_EQ(s->Release(), 1u);  // the intrusive pointer's reference remains
    EXPECT_EQ(g_live.load(), 1);
  }
  EXPECT_EQ(g_live.load(), 0);
}

TEST_F(BusHandlerTest, ConstructionNeedsTheCoresWeakReference) {
  // The old factory is kept and put back before the second half, so that the next failure can come
  // from the missing core alone.
  auto saved = qx::zqcore::SetWeakRefFactory(nullptr);
  try {
    new CLateSubscriber;
    ADD_FAILURE() << "no weak reference, no subscriber";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  qx::zqcore::SetWeakRefFactory(saved);

  qx::zqcore::SetCoreAvailableForTesting(false);
  try {
    new CLateSubscriber;
    ADD_FAILURE() << "no core, no subscriber";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), E_POINTER);
  }
  qx::zqcore::SetCoreAvailableForTesting(true);
  // The exception leaves before the body of the CLateSubscriber constructor, so the count was
  // never raised, and no destructor runs to lower it.
  EXPECT_EQ(g_live.load(), 0);
}

TEST(InvokeMsgHandlerEntry, IgnoresEntriesItCannotCall) {
  // This test does not use the fixture, so it resets the bus itself before a subscriber is made.
  qx::zqcore::ResetDefaultBusForTesting();
  CLateSubscriber* s = New<CLateSubscriber>();
  int calls = 0;
  s->hook = [&](CLateSubscriber&, const _bstr_t&) { ++calls; };
  // An entry as the table makes it, then spoiled one way at a time.
  MsgHandlerEntry good;
  good.kind = 2;
  good.invoke = [](CBusMsgHandlerBase* o, const void*, BSTR m, IUnknown* p, IUnknown*, VARIANT_BOOL*) {
    // The true argument makes the string object copy m. Its destructor then frees the copy and
    // leaves the caller's string alone.
    static_cast<CLateSubscriber*>(o)->OnHook(_bstr_t(m, true), p);
  };
  // The unspoiled entry must work first; otherwise the four calls that follow could be ignored for
  // some other reason.
  InvokeMsgHandlerEntry(good, s, _bstr_t(L"m"), nullptr, nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  MsgHandlerEntry badKind = good;
  // 5 and -1 lie on either side of the accepted kinds. Both entries still carry a working invoke,
  // so a call that skipped the kind check would raise calls above 1.
  badKind.kind = 5;
  MsgHandlerEntry noKind = good;
  noKind.kind = -1;
  MsgHandlerEntry noHandler = good;
  noHandler.invoke = nullptr;
  InvokeMsgHandlerEntry(badKind, s, _bstr_t(L"m"), nullptr, nullptr, nullptr);
  InvokeMsgHandlerEntry(noKind, s, _bstr_t(L"m"), nullptr, nullptr, nullptr);
  InvokeMsgHandlerEntry(noHandler, s, _bstr_t(L"m"), nullptr, nullptr, nullptr);
  // Here the entry is good and the object is missing. The lambda would use the null pointer at
  // once, so the check has to come before invoke.
  InvokeMsgHandlerEntry(good, nullptr, _bstr_t(L"m"), nullptr, nullptr, nullptr);
  EXPECT_EQ(calls, 1);
  s->Release();
}

TEST(CallUIObjectMethod22, RaisesForANullCore) {
  IZqWeakRef* weak = nullptr;
  // A null core is reported by an exception, not by a result code, so callers need a handler for
  // _com_error around this call.
  EXPECT_THROW(CallUIObjectMethod22(nullptr, &weak), _com_error);
}

}  // namespace

// The message bus of the core runtime, its subscribers' interface and their weak references.
//
// Send delivers on the caller's thread before it returns; Post queues the message to the GUI thread
// (guiloop.h), where it is delivered later. A registered name ending in "." is a prefix and receives
// every name beginning with it; names are compared exactly (case counts). Each subscriber gets
// OnMessage(registered name, full name, ...). Delivery order: entry type ascending, then order of
// registration; a handler that sets *pbFiltered stops delivery to the rest. The bus holds its
// subscribers by weak reference only: a subscriber that is gone is skipped.
//
// The default bus is IZqCore::GetDefaultBus; named buses come from the object table
// (GetInstance(CLSID_MessageBus, name, IID_IMessageBus)).
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/com/comip.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/zqcore/zqcore.h"

struct IMsgHandler;

// The weak reference of one subscriber. It also owns the subscriber's strong count: Bind hands the
// subscriber the address of that count, and the subscriber's AddRef/Release change it with
// interlocked operations. The reference can only be resolved while the count is above zero, so a
// subscriber whose count has reached 0 (being destroyed) is never handed out again.
struct IZqWeakRef : IUnknown {
  // Once only (E_UNEXPECTED after); *counter receives the address of the count, which starts at 0.
  virtual HRESULT Bind(IMsgHandler* object, LONG** counter) = 0;
  // A strong reference to the object asked for iid; S_FALSE and a null *ppv when it is gone (or
  // was never bound / has not been counted yet).
  virtual HRESULT Resolve(REFIID iid, void** ppv) = 0;
};
QX_DEFINE_IID(IZqWeakRef, "AD9935C2-647B-47F1-9269-DE3F5665FE4C");
#define IID_IZqWeakRef __uuidof(IZqWeakRef)

struct ISupportWeakRef : IUnknown {
  virtual HRESULT GetWeakRef(IZqWeakRef** weakRef) = 0;
};
QX_DEFINE_IID(ISupportWeakRef, "B05F6B18-E897-42AD-84BB-DFF06DA9F3D0");
#define IID_ISupportWeakRef __uuidof(ISupportWeakRef)

struct IMsgHandler : ISupportWeakRef {
  // registered: the name the subscriber registered (a prefix or the exact name); message: the full
  // name. pbFiltered: set to VARIANT_TRUE to stop delivery to the remaining subscribers.
  virtual HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender,
                            VARIANT_BOOL* pbFiltered) = 0;
};
QX_DEFINE_IID(IMsgHandler, "E09EE811-9BA1-4B2F-8B68-BA776961461B");
#define IID_IMsgHandler __uuidof(IMsgHandler)

struct IMessageBus : IUnknown {
  // E_INVALIDARG for an empty name. The receivers have run when Send returns.
  virtual HRESULT Send(BSTR name, IUnknown* param, IUnknown* sender) = 0;
  // Keeps a reference on param and sender until the message has been delivered on the GUI thread.
  // The flag is recorded (spy) and has no other effect.
  virtual HRESULT Post(BSTR name, IUnknown* param, IUnknown* sender, BYTE flag) = 0;
  // Keeps the handler's weak reference (GetWeakRef) under the name. The same handler under the same
  // name again: one subscription, its entry type and flag updated (S_FALSE).
  virtual HRESULT Subscribe(BSTR name, IMsgHandler* handler, LONG entryType, VARIANT_BOOL flag) = 0;
  // S_FALSE when the handler had no such subscription. No delivery of the name reaches the handler
  // once this has returned: deliveries running on other threads are waited for; one running on
  // the calling thread (a handler removing itself) goes on. Two threads whose handlers remove each
  // other's subscriptions while both are being delivered wait for each other for ever, and so does
  // a caller holding a lock that the handler being waited for takes: never unsubscribe while
  // holding a lock a handler takes. A wait that lasts over 5 s (platform clock) writes one line to
  // stderr naming the awaited delivery (message and subscriber class) and the one the waiting
  // thread is in.
  virtual HRESULT Unsubscribe(BSTR name, IMsgHandler* handler) = 0;
  // The same for every name of the handler (and the same rule).
  virtual HRESULT UnsubscribeAll(IMsgHandler* handler) = 0;
};
QX_DEFINE_IID(IMessageBus, "AD977E50-7269-4CE0-BA69-54E1E397E038");
#define IID_IMessageBus __uuidof(IMessageBus)

_COM_SMARTPTR_TYPEDEF(IMessageBus, __uuidof(IMessageBus));
_COM_SMARTPTR_TYPEDEF(IMsgHandler, __uuidof(IMsgHandler));
_COM_SMARTPTR_TYPEDEF(IZqWeakRef, __uuidof(IZqWeakRef));
_COM_SMARTPTR_TYPEDEF(ISupportWeakRef, __uuidof(ISupportWeakRef));

// The class id of named buses in the object table.
const CLSID& MessageBusClassId();
#define CLSID_MessageBus MessageBusClassId()

namespace qx::zqcore {

// A subscription the bus calls directly: fn(target, data, message, param, sender, pbFiltered) instead
// of the handler's OnMessage, with no reference taken on the handler for the call. For handlers
// whose weak reference is one of the core's (HandlerCountOf is not null) and whose Release gives
// each reference back through ReleaseHandlerCount, which keeps the handler whole while such a call
// runs. fn throws nothing; target lives as long as the handler.
struct DirectCall {
  using Fn = void (*)(void* target, const void* data, BSTR message, IUnknown* param, IUnknown* sender,
                      VARIANT_BOOL* pbFiltered);
  Fn fn = nullptr;
  void* target = nullptr;
  uint64_t data[2] = {};
};
// As bus->Subscribe, the call kept with the subscription (replaced by a later SubscribeDirect of
// the same handler and name). A bus other than this module's gets a plain Subscribe.
HRESULT SubscribeDirect(IMessageBus* bus, BSTR name, IMsgHandler* handler, LONG entryType, VARIANT_BOOL flag,
                        const DirectCall& call);

// The strong count behind one of the core's weak references.
struct HandlerCount;
// Null for a weak reference the core did not make.
HandlerCount* HandlerCountOf(IZqWeakRef* weak);
// Gives one reference back and returns how many are left; 0: the caller ends the object now. When
// the last goes while direct calls to the object still run, one reference is kept for them and it
// returns 1: the object stays counted (its weak reference resolves, AddRef keeps it) and the last
// of those calls gives that reference back through the object's Release after it returns.
ULONG ReleaseHandlerCount(HandlerCount* count);

// A new, unconnected bus (the object table's factory for CLSID_MessageBus uses this).
HRESULT CreateMessageBus(IMessageBus** bus);
// A new weak reference (IZqCore::CreateWeakRef uses this).
HRESULT CreateWeakRefObject(IZqWeakRef** weakRef);

// Tests: drops every subscription of the default bus.
void ResetDefaultBusForTesting();

// Records every Send and Post of every bus while it lives (several spies may be attached).
struct BusRecord {
  enum Kind { kSend, kPost };
  Kind kind;
  IMessageBus* bus;  // identity only, no reference
  std::wstring name;
  IUnknownPtr param;
  IUnknownPtr sender;
  BYTE flag;  // Post's flag; 0 for Send
  DWORD threadId;
};

// One Subscribe (or SubscribeDirect) a spy saw, refused ones included.
struct BusSubscription {
  IMessageBus* bus;         // identity only, no reference
  std::wstring name;
  IMsgHandler* handler;     // identity only, no reference
  LONG entryType;
  bool flag;
};

class BusSpy {
 public:
  BusSpy();
  ~BusSpy();
  BusSpy(const BusSpy&) = delete;
  BusSpy& operator=(const BusSpy&) = delete;

  std::vector<BusRecord> Records() const;
  // The names in call order.
  std::vector<std::wstring> Names() const;
  size_t Count(const wchar_t* name) const;
  // The last record of that name, or null.
  bool Last(const wchar_t* name, BusRecord* out) const;
  // From now on each Send and Post is handed to listener as it happens (on the caller's thread)
  // instead of being kept; an empty listener keeps them again.
  void SetListener(std::function<void(const BusRecord&)> listener);
  // The subscriptions made while the spy lives, in call order.
  std::vector<BusSubscription> Subscriptions() const;
  void Clear();
  // From now on a Post of that name is recorded but not queued and answers hr (a failure) instead,
  // as a bus that cannot take the message would.
  void RefusePost(const wchar_t* name, HRESULT hr);

  struct Impl;

 private:
  Impl* impl_;
};

}  // namespace qx::zqcore

// The bus subscriber base: a name-to-member-handler table behind one IMsgHandler.
//
//   class CFoo : public CBusMsgHandler<CFoo, 1>, ... {
//    public:
//     // Called by the base while it is built (N = 1); N = 0 registers later, at the class's choice.
//     static void RegisterBusMessages(BusBase& bus) {
//       bus.AddRegisterMessage(L"im.biz.login.loginok", &CFoo::OnLoginOK, 2, true);
//       bus.AddRegisterMessage(L"im.service.http.download.rsp.", &CFoo::OnDownloaded, 3, true);
//     }
//     void OnLoginOK(const _bstr_t& msg, IUnknownPtr param);
//     void OnDownloaded(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
//   };
//
// Handler forms (kind): () 0, (msg) 1, (msg, param) 2, (msg, param, sender) 3,
// (msg, param, sender, VARIANT_BOOL* filtered) 4. msg is the full message name; param and sender
// are new references for the call. Handlers may be members of any base of the class (the this
// adjustment goes through ordinary C++ conversions) and may return anything (ignored).
//
// The strong count lives in the weak-reference object the core makes for the subscriber; the
// subscriber is deleted when it reaches 0. Its table lock is held only to look a handler up, so a
// handler may register and remove names, its own included.
//
// Each name is subscribed with its handler's call, so the core's bus calls the handler itself,
// without OnMessage, the table or a reference per call; references are given back through the
// core's count for that (a delivery still running keeps the object whole). OnMessage serves any
// other caller: it looks the handler up, without the lock when it can: a few recent lookups are
// kept per subscriber, keyed by the registered-name string the bus hands over (the bus's own copy,
// which lives as long as the subscription, and which only this table's registrations make), and
// every change of the table forgets them all. msg is the bus's message name itself, shown through
// a borrowed _bstr_t.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <map>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/base/cstring.h"
#include "platform/base/sync.h"
#include "platform/com/com.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

// Delivery order on the bus (ascending).
typedef LONG HandlerEntryType;

// The weak-reference maker of the core's root object: core->CreateWeakRef(out), result ignored.
// A null core raises E_POINTER as a COM error.
void CallUIObjectMethod22(IZqCore* core, IZqWeakRef** out);

namespace zq {

// The object root of a subscriber whose count is kept elsewhere (in its weak-reference object).
template <class ThreadModel>
class CComWeakRefObjectRootEx : public ATL::CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  virtual ~CComWeakRefObjectRootEx() = default;
  // Once the object is being deleted, references its destructors take and drop count for nothing: the
  // count stays 0, so they neither delete it a second time nor let its weak reference resolve.
  virtual ULONG InternalAddRef() { return m_bDestroying ? 1 : ThreadModel::Increment(m_pRefCount); }
  virtual ULONG InternalRelease() {
    if (m_bDestroying) return 1;
    return m_pHandlerCount ? qx::zqcore::ReleaseHandlerCount(m_pHandlerCount) : ThreadModel::Decrement(m_pRefCount);
  }

 protected:
  // Set by the last Release just before it deletes the object.
  bool m_bDestroying = false;
  LONG m_dwZero = 0;
  LONG* m_pRefCount = nullptr;
  // The core's count behind m_pRefCount, when the weak reference is the core's (null otherwise).
  qx::zqcore::HandlerCount* m_pHandlerCount = nullptr;
};

// GetWeakRef over the weak-reference object the class holds (one reference).
template <class T, class I>
class ISupportWeakRefImplBase : public I {
 public:
  HRESULT GetWeakRef(IZqWeakRef** weakRef) override {
    if (!weakRef) return E_POINTER;
    *weakRef = m_pWeakRef;
    if (!m_pWeakRef) return E_UNEXPECTED;
    m_pWeakRef->AddRef();
    return S_OK;
  }

 protected:
  IZqWeakRef* m_pWeakRef = nullptr;
};

}  // namespace zq

class CBusMsgHandlerBase;

// One registered name: how to call its handler on a subscriber.
struct MsgHandlerEntry {
  using Invoker = void (*)(CBusMsgHandlerBase* object, const void* handler, BSTR message, IUnknown* param,
                           IUnknown* sender, VARIANT_BOOL* pbFiltered);
  CString name;
  LONG kind = -1;
  Invoker invoke = nullptr;
  // The same call in the bus's form (the object as void*); null: the bus goes through OnMessage.
  qx::zqcore::DirectCall::Fn direct = nullptr;
  // The member function pointer itself (with its this adjustment), as the invoker reads it.
  alignas(void*) unsigned char handler[2 * sizeof(void*)] = {};
};

// Calls the entry's handler on the object: nothing for a null object, a kind outside 0 to 4 or no
// handler. msg is made from the message name; param and sender get a reference each for the call.
// What the handler throws is logged and goes no further.
void InvokeMsgHandlerEntry(const MsgHandlerEntry& entry, CBusMsgHandlerBase* object, BSTR message, IUnknown* param,
                           IUnknown* sender, VARIANT_BOOL* pbFiltered);
inline bool IsCallableEntry(LONG kind, MsgHandlerEntry::Invoker invoke) { return kind >= 0 && kind <= 4 && invoke; }

namespace qxbus {
// Equality of n wide units, 8 bytes at a time (names are short and compared on every delivery).
inline bool SameUnits(const wchar_t* a, const wchar_t* b, size_t n) {
  const char* pa = reinterpret_cast<const char*>(a);
  const char* pb = reinterpret_cast<const char*>(b);
  size_t bytes = n * sizeof(wchar_t);
  for (; bytes >= 8; bytes -= 8, pa += 8, pb += 8) {
    uint64_t x, y;
    std::memcpy(&x, pa, 8);
    std::memcpy(&y, pb, 8);
    if (x != y) return false;
  }
  return bytes == 0 || std::memcmp(pa, pb, bytes) == 0;
}
// The handler table's order: length first, then the units. (Any strict order does for a table
// that is only looked up; this one settles most comparisons on the length alone.)
struct NameLess {
  using is_transparent = void;
  static bool Less(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
    if (na != nb) return na < nb;
    return !SameUnits(a, b, na) && std::wmemcmp(a, b, na) < 0;
  }
  bool operator()(const CString& a, const CString& b) const { return Less(a, a.GetLength(), b, b.GetLength()); }
  bool operator()(const CString& a, std::wstring_view b) const { return Less(a, a.GetLength(), b.data(), b.size()); }
  bool operator()(std::wstring_view a, const CString& b) const { return Less(a.data(), a.size(), b, b.GetLength()); }
};

template <class F>
struct MemberTraits;
template <class R, class C, class... A>
struct MemberTraits<R (C::*)(A...)> {
  using Class = C;
  static constexpr int kArity = sizeof...(A);
};

// Logs the exception being handled, which a handler of the message let out.
[[gnu::cold, gnu::noinline]] void HandlerFailed(BSTR message) noexcept;

// Calls fn on obj with the arguments of its arity. msg shows the message name for the call; a
// handler that keeps it makes a copy of its own.
template <class C, class F>
void CallWithKind(C* obj, F fn, BSTR message, IUnknown* param, IUnknown* sender, VARIANT_BOOL* pbFiltered) {
  constexpr int arity = MemberTraits<F>::kArity;
  if constexpr (arity == 0) {
    (obj->*fn)();
  } else {
    const qx::com::BorrowedBstr name(message);
    const _bstr_t& msg = name;
    if constexpr (arity == 1) {
      (obj->*fn)(msg);
    } else if constexpr (arity == 2) {
      (obj->*fn)(msg, IUnknownPtr(param));
    } else if constexpr (arity == 3) {
      (obj->*fn)(msg, IUnknownPtr(param), IUnknownPtr(sender));
    } else {
      (obj->*fn)(msg, IUnknownPtr(param), IUnknownPtr(sender), pbFiltered);
    }
  }
}

// The object a handler of class C runs on, from the base: static conversions when the layout
// allows them, dynamic_cast across (or through virtual) bases otherwise.
template <class Most, class C>
C* ObjectFor(CBusMsgHandlerBase* base);
}  // namespace qxbus

class CBusMsgHandlerBase : public zq::CComWeakRefObjectRootEx<ATL::CComMultiThreadModelNoCS>,
                           public zq::ISupportWeakRefImplBase<CBusMsgHandlerBase, IMsgHandler> {
 public:
  CBusMsgHandlerBase();
  ~CBusMsgHandlerBase() override;
  CBusMsgHandlerBase(const CBusMsgHandlerBase&) = delete;
  CBusMsgHandlerBase& operator=(const CBusMsgHandlerBase&) = delete;

  // IMsgHandler
  HRESULT QueryInterface(REFIID iid, void** ppv) override;
  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override {
    ULONG left = InternalRelease();
    if (left == 0) {
      m_bDestroying = true;
      delete this;
    }
    return left;
  }
  HRESULT OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender,
                    VARIANT_BOOL* pbFiltered) override;

  IMsgHandler* GetMsgHandler() { return this; }

  // Registers name on the default bus with a handler of any form (see the top of the file). A name
  // registered again gets the new handler. E_POINTER for a null handler, E_INVALIDARG for an
  // empty name; otherwise the bus's result (on failure the table keeps no entry for the name).
  template <class F>
    requires std::is_member_function_pointer_v<F>
  HRESULT AddRegisterMessage(const wchar_t* name, F handler, HandlerEntryType type, bool flag) {
    using C = typename qxbus::MemberTraits<F>::Class;
    return AddRegisterMessageAs<C, F>(name, handler, type, flag);
  }
  // S_FALSE when the name had no entry.
  HRESULT RemoveRegisteredMessage(const wchar_t* name);
  HRESULT RemoveAllRegisteredMessage();

  // The do-nothing handler for names a class receives and drops.
  void IgnoreBusMessage(const _bstr_t& /*msg*/, IUnknownPtr /*param*/) {}

  // Tests and diagnostics: whether the table has an entry for the name.
  bool HasRegisteredMessage(const wchar_t* name);

 protected:
  template <class Most, class F>
  HRESULT AddRegisterMessageAs(const wchar_t* name, F handler, HandlerEntryType type, bool flag) {
    using Traits = qxbus::MemberTraits<F>;
    static_assert(Traits::kArity <= 4, "a bus handler takes at most (msg, param, sender, pbFiltered)");
    static_assert(sizeof(F) <= sizeof(MsgHandlerEntry::handler) && std::is_trivially_copyable_v<F>);
    if (!handler) return E_POINTER;
    MsgHandlerEntry entry;
    entry.name = name ? name : L"";
    entry.kind = Traits::kArity;
    std::memcpy(entry.handler, &handler, sizeof(F));
    entry.direct = &CallHandler<Most, F>;
    entry.invoke = [](CBusMsgHandlerBase* object, const void* stored, BSTR message, IUnknown* param,
                      IUnknown* sender, VARIANT_BOOL* pbFiltered) {
      CallHandler<Most, F>(object, stored, message, param, sender, pbFiltered);
    };
    return AddEntry(std::move(entry), type, flag);
  }

  // One handler's call; object is the CBusMsgHandlerBase.
  template <class Most, class F>
  static void CallHandler(void* object, const void* stored, BSTR message, IUnknown* param, IUnknown* sender,
                          VARIANT_BOOL* pbFiltered) {
    using C = typename qxbus::MemberTraits<F>::Class;
    F fn;
    std::memcpy(&fn, stored, sizeof(F));
    // The bus is outside the layer: nothing a handler throws may reach it.
    try {
      if (C* target = qxbus::ObjectFor<Most, C>(static_cast<CBusMsgHandlerBase*>(object)))
        qxbus::CallWithKind(target, fn, message, param, sender, pbFiltered);
    } catch (...) {
      qxbus::HandlerFailed(message);
    }
  }

 private:
  // What a delivery needs of an entry (filled whole by the lookup).
  struct HandlerCall {
    LONG kind;
    MsgHandlerEntry::Invoker invoke;
    uint64_t handler[2];
  };
  // One remembered lookup of a callable entry, read without the lock: a sequence count, odd while
  // the slot is rewritten (under the table lock), around fields that are each atomic. The fields
  // are ordered against the count by fences; the ThreadSanitizer build (QX_TSAN_ATOMICS), which
  // models no fence, stores them with release and loads them with acquire instead.
#if QX_TSAN_ATOMICS
  static constexpr std::memory_order kFieldStore = std::memory_order_release;
  static constexpr std::memory_order kFieldLoad = std::memory_order_acquire;
#else
  static constexpr std::memory_order kFieldStore = std::memory_order_relaxed;
  static constexpr std::memory_order kFieldLoad = std::memory_order_relaxed;
#endif
  struct CachedLookup {
    std::atomic<uint64_t> seq{0};
    std::atomic<const wchar_t*> key{nullptr};  // null: empty
    std::atomic<MsgHandlerEntry::Invoker> invoke{nullptr};
    std::atomic<uint64_t> handler[2] = {};
  };
  static constexpr size_t kCachedLookups = 4;
  static size_t CacheSlotOf(const wchar_t* key) {
    return (reinterpret_cast<uintptr_t>(key) >> 4) & (kCachedLookups - 1);
  }
  static void FillLookup(CachedLookup& slot, const wchar_t* key, const HandlerCall& call);

  HRESULT AddEntry(MsgHandlerEntry&& entry, HandlerEntryType type, bool flag);
  void CreateHandlerWeakRef();
  // The remembered lookup of the name, when there is one.
  bool FindRemembered(BSTR registered, HandlerCall* out) {
    CachedLookup& slot = m_lookups[CacheSlotOf(registered)];
    const uint64_t seq = slot.seq.load(std::memory_order_acquire);
    const wchar_t* key = slot.key.load(kFieldLoad);
    out->invoke = slot.invoke.load(kFieldLoad);
    out->handler[0] = slot.handler[0].load(kFieldLoad);
    out->handler[1] = slot.handler[1].load(kFieldLoad);
#if !QX_TSAN_ATOMICS
    std::atomic_thread_fence(std::memory_order_acquire);
#endif
    out->kind = 0;  // only callable entries are remembered
    return key == registered && registered && !(seq & 1) && slot.seq.load(std::memory_order_relaxed) == seq;
  }
  // The table's entry for the name, under the lock (and remembered for the next time).
  bool FindInTable(BSTR registered, HandlerCall* out);
  // Under m_csHandlers, after every change of the table: forgets every remembered lookup.
  void TableChanged();

  // Right after the counter pointer: a delivery reads the object's first bytes only.
  CachedLookup m_lookups[kCachedLookups];
  CRITICAL_SECTION m_csHandlers;
  std::map<CString, MsgHandlerEntry, qxbus::NameLess> m_mapHandlers;
};

template <class Most, class C>
C* qxbus::ObjectFor(CBusMsgHandlerBase* base) {
  if constexpr (std::is_base_of_v<C, CBusMsgHandlerBase>) {
    return base;  // a handler of the base itself (IgnoreBusMessage)
  } else if constexpr (!std::is_same_v<Most, void> &&
                       requires { static_cast<Most*>(std::declval<CBusMsgHandlerBase*>()); }) {
    Most* most = static_cast<Most*>(base);
    if constexpr (requires { static_cast<C*>(most); }) {
      return static_cast<C*>(most);
    } else {
      return dynamic_cast<C*>(most);
    }
  } else {
    return dynamic_cast<C*>(base);
  }
}

// The base every subscriber class derives from. N = 1: T::RegisterBusMessages(BusBase&) runs
// while the base is built (only the table and the bus are touched then, so nothing of T is needed
// yet); N = 0: T registers later itself.
template <class T, int N = 1>
class CBusMsgHandler : public CBusMsgHandlerBase {
 public:
  typedef CBusMsgHandler<T, N> BusBase;

  CBusMsgHandler() {
    if constexpr (N == 1) T::RegisterBusMessages(*this);
  }

  // As the base's, with the this adjustment known statically from T.
  template <class F>
    requires std::is_member_function_pointer_v<F>
  HRESULT AddRegisterMessage(const wchar_t* name, F handler, HandlerEntryType type, bool flag) {
    return this->template AddRegisterMessageAs<T, F>(name, handler, type, flag);
  }
};

// boost::intrusive_ptr<CBusMsgHandlerBase-derived> keeps a subscriber alive (pool tasks).
inline void intrusive_ptr_add_ref(CBusMsgHandlerBase* p) { static_cast<IMsgHandler*>(p)->AddRef(); }
inline void intrusive_ptr_release(CBusMsgHandlerBase* p) { static_cast<IMsgHandler*>(p)->Release(); }

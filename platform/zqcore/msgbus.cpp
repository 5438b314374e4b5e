// The message bus and the weak references of its subscribers.
//
// Delivery path: each message name resolves to a Route, the ordered list of subscriptions that
// receive it (exact name plus every registered prefix of it), built once and cached per name. A
// route stays valid while the bus's generation (bumped by every subscription change) is the one it
// was built at, so a Send is one hash lookup under a shared lock, then a walk over the list with
// no lock and no allocation. Subscriptions are reference-counted and immutable for delivery; a
// removed one is marked inactive at once, so routes still in use skip it.
//
// Deliveries in flight: a delivering thread publishes, per nesting level, the subscription whose
// handler it is about to call (and that handler's weak reference), and checks that it is still
// active only then. Unsubscribe marks it inactive, makes that visible to every thread with one
// process-wide barrier (membarrier), then waits until no other thread publishes it. The delivery
// side so needs plain stores only, and the handler's own thread is never waited for (a handler may
// remove itself).
//
// Direct subscriptions (SubscribeDirect) are called with no reference on the handler: the same
// publication guards its life. The last ReleaseHandlerCount makes the count 0 visible with the same
// barrier and looks for the handler's weak reference among the published ones; while one is there,
// it puts one reference back for those deliveries, and the delivery that finishes last gives it
// back, on its thread, after its call: what the reference a delivery took used to do, so a handler
// may still take references to its object, or resolve its weak reference, after its last one went.
#include "platform/base/threadsafety.h"
#include "platform/zqcore/msgbus.h"

#include <cxxabi.h>

#include <functional>
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/sync.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/procbarrier.h"

const CLSID& MessageBusClassId() {
  static const CLSID id = qx::MakeGuid("790C2DCA-7C2F-4054-9888-48A18BEDB017");
  return id;
}

namespace qx::zqcore {

struct HandlerCount {};

namespace {

// Answered only by the weak references made here, so the bus can resolve them without a call.
const IID& WeakRefImplIid() {
  static const IID id = qx::MakeGuid("8E4B235F-C410-4C09-A1D4-BC893CB92805");
  return id;
}

// Answered only by the buses made here.
const IID& MessageBusImplIid() {
  static const IID id = qx::MakeGuid("3A0D6C61-2F0E-4B8B-9E4F-6C1D2B7A9E15");
  return id;
}

class WeakRefImpl final : public IZqWeakRef, public HandlerCount {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IZqWeakRef || iid == WeakRefImplIid()) {
      *ppv = static_cast<IZqWeakRef*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Bind(IMsgHandler* object, LONG** counter) override {
    if (!object || !counter) return E_POINTER;
    IMsgHandler* expected = nullptr;
    if (!object_.compare_exchange_strong(expected, object, std::memory_order_acq_rel)) return E_UNEXPECTED;
    *counter = &strong_;
    return S_OK;
  }

  // Takes a strong reference unless the count is 0: a count that has reached 0 never rises again.
  bool TryLock(IMsgHandler** out) {
    IMsgHandler* object = object_.load(std::memory_order_acquire);
    if (!object) return false;
    std::atomic_ref<LONG> count(strong_);
    LONG n = count.load(std::memory_order_relaxed);
    while (n > 0) {
      if (count.compare_exchange_weak(n, n + 1, std::memory_order_acquire, std::memory_order_relaxed)) {
        *out = object;
        return true;
      }
    }
    return false;
  }

  // Gives back a reference TryLock took. The count is the object's own, so a reference that is not
  // the last goes without a call; the last one is the object's Release (which ends it).
  void Unlock(IMsgHandler* object) {
    std::atomic_ref<LONG> count(strong_);
    LONG n = count.load(std::memory_order_relaxed);
    while (n > 1) {
      if (count.compare_exchange_weak(n, n - 1, std::memory_order_release, std::memory_order_relaxed)) return;
    }
    object->Release();
  }

  // Whether a call without a reference may start (read after the delivery is published).
  bool Alive() const {
    return std::atomic_ref<const LONG>(strong_).load(std::memory_order_acquire) > 0;
  }

  ULONG ReleaseCounted();
  // Whether the deliveries in flight hold the reference put back for them.
  bool Deferred() const { return fate_.load(std::memory_order_relaxed) == kDeferred; }
  // A delivery that was in flight when the last reference went has ended (its slot no longer
  // shows this object): the last one gives that reference back.
  void DeliveryEnded() {
    if (__builtin_expect(Deferred(), 0)) FinishDeferred();
  }

  HRESULT Resolve(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    IMsgHandler* object = nullptr;
    if (!TryLock(&object)) return S_FALSE;
    if (iid == IID_IMsgHandler) {
      *ppv = object;
      return S_OK;
    }
    HRESULT hr = object->QueryInterface(iid, ppv);
    object->Release();
    return hr;
  }

 private:
  ~WeakRefImpl() = default;
  void FinishDeferred();
  ULONG LastReleased();

  // kDeferred: the count reached 0 while calls without a reference ran, and one reference was put
  // back that those calls hold; whoever moves it back to kLive gives that reference back.
  enum Fate : int { kLive = 0, kDeferred = 1 };
  std::atomic<ULONG> refs_{1};
  alignas(std::atomic_ref<LONG>::required_alignment) LONG strong_ = 0;
  std::atomic<int> fate_{kLive};
  std::atomic<IMsgHandler*> object_{nullptr};
};

// What a delivery reads of a subscription comes first, in one cache line.
struct alignas(64) Subscription {
  // The direct call (null: OnMessage). A call once shown stays valid while the subscription lives:
  // a replaced one is kept (and reused when the same call comes again, so their number is that of
  // the handler's distinct calls).
  std::atomic<const DirectCall*> call{nullptr};
  WeakRefImpl* fast = nullptr;    // the weak reference when it is one of ours (owned)
  std::atomic<bool> active{true};
  std::atomic<bool> awaited{false};  // an Unsubscribe waits for its deliveries in flight
  DirectCall firstCall;           // written before it is shown
  BSTR name = nullptr;            // the registered name, handed to OnMessage

  std::atomic<int> refs{1};
  IZqWeakRef* weak = nullptr;     // owned
  const char* subscriber = "";    // the handler's class (mangled), for the long-wait report
  LONG type = 0;                  // read and written under the bus lock only
  bool flag = false;              // the same
  uint64_t seq = 0;
  std::vector<DirectCall*> laterCalls;  // the same

  void SetCall(const DirectCall& c) {  // under the bus lock (exclusive)
    auto same = [&c](const DirectCall& d) {
      return d.fn == c.fn && d.target == c.target && d.data[0] == c.data[0] && d.data[1] == c.data[1];
    };
    const DirectCall* shown = call.load(std::memory_order_relaxed);
    if (shown && same(*shown)) return;
    const DirectCall* next = nullptr;
    if (!shown) {
      firstCall = c;
      next = &firstCall;
    } else if (same(firstCall)) {
      next = &firstCall;
    } else {
      for (const DirectCall* d : laterCalls)
        if (same(*d)) next = d;
      if (!next) {
        laterCalls.push_back(new DirectCall(c));
        next = laterCalls.back();
      }
    }
    call.store(next, std::memory_order_release);
  }

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  ~Subscription() {
    for (DirectCall* d : laterCalls) delete d;
    SysFreeString(name);
    if (fast) fast->Release();
    if (weak) weak->Release();
  }
};
static_assert(offsetof(Subscription, name) + sizeof(BSTR) <= 64);

struct Route {
  std::atomic<int> refs{1};
  uint64_t generation = 0;
  BSTR name = nullptr;  // the message name
  UINT length = 0;
  std::vector<Subscription*> subs;  // delivery order, one reference each

  void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() {
    if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }
  [[gnu::noinline]] void Destroy() { delete this; }  // keeps the callers' hot paths small
  ~Route() {
    for (Subscription* s : subs) s->Release();
    SysFreeString(name);
  }
};

struct NameHash {
  using is_transparent = void;
  size_t operator()(std::wstring_view s) const noexcept { return std::hash<std::wstring_view>()(s); }
};
struct NameEq {
  using is_transparent = void;
  bool operator()(std::wstring_view a, std::wstring_view b) const noexcept { return a == b; }
};

// ---- spies ------------------------------------------------------------------------------------
struct SpyRegistry {
  qx::Mutex mu;
  std::vector<BusSpy::Impl*> spies QX_GUARDED_BY(mu);
};
SpyRegistry& Spies() {
  static SpyRegistry* r = new SpyRegistry;
  return *r;
}

}  // namespace

struct BusSpy::Impl {
  mutable qx::Mutex mu;
  std::vector<BusRecord> records QX_GUARDED_BY(mu);
  std::vector<BusSubscription> subscriptions QX_GUARDED_BY(mu);
  std::function<void(const BusRecord&)> listener QX_GUARDED_BY(mu);
  std::map<std::wstring, HRESULT> refusedPosts QX_GUARDED_BY(mu);
};

namespace {

// How many spies are attached (any: Send and Post record).
constinit std::atomic<int> g_spyCount{0};

// S_OK, or the failure a spy was told to answer a Post of that name with.
[[gnu::noinline]] HRESULT RecordForSpies(BusRecord::Kind kind, IMessageBus* bus, BSTR name, IUnknown* param,
                                         IUnknown* sender, BYTE flag) {
  SpyRegistry& r = Spies();
  BusRecord rec{kind, bus, std::wstring(name ? name : L"", SysStringLen(name)), IUnknownPtr(param),
                IUnknownPtr(sender), flag, GetCurrentThreadId()};
  HRESULT result = S_OK;
  std::vector<std::function<void(const BusRecord&)>> listeners;
  {
    qx::MutexLock lock(r.mu);
    for (BusSpy::Impl* spy : r.spies) {
      qx::MutexLock spyLock(spy->mu);
      if (spy->listener) {
        listeners.push_back(spy->listener);
      } else {
        spy->records.push_back(rec);
      }
      if (kind != BusRecord::kPost) continue;
      auto refused = spy->refusedPosts.find(rec.name);
      if (refused != spy->refusedPosts.end() && SUCCEEDED(result)) result = refused->second;
    }
  }
  // Told without the locks: a listener may look at the parameter or use the bus.
  for (const auto& listener : listeners) listener(rec);
  return result;
}

[[gnu::noinline]] void RecordSubscriptionForSpies(IMessageBus* bus, BSTR name, IMsgHandler* handler, LONG entryType,
                                                  VARIANT_BOOL flag) {
  SpyRegistry& r = Spies();
  BusSubscription sub{bus, std::wstring(name ? name : L"", SysStringLen(name)), handler, entryType, flag != VARIANT_FALSE};
  qx::MutexLock lock(r.mu);
  for (BusSpy::Impl* spy : r.spies) {
    qx::MutexLock spyLock(spy->mu);
    spy->subscriptions.push_back(sub);
  }
}

inline HRESULT NotifySpies(BusRecord::Kind kind, IMessageBus* bus, BSTR name, IUnknown* param, IUnknown* sender,
                           BYTE flag) {
  if (__builtin_expect(g_spyCount.load(std::memory_order_acquire) != 0, 0))
    return RecordForSpies(kind, bus, name, param, sender, flag);
  return S_OK;
}

// Generations come from one counter for all buses, so a (bus, generation) pair never repeats, not
// even for a new bus at the address of a released one.
std::atomic<uint64_t> g_generations{0};
uint64_t NextGeneration() { return g_generations.fetch_add(1, std::memory_order_relaxed) + 1; }

// Each thread remembers the routes it used last, so a repeated name needs no lock and no count.
// A route evicted while a Send on this thread still walks it (a handler sending other messages)
// is released when that Send ends.
struct RouteCache {
  struct Slot {
    const void* bus = nullptr;
    uint64_t generation = 0;
    Route* route = nullptr;  // one reference
  };
  static constexpr size_t kSlots = 64;
  Slot slots[kSlots];
  std::vector<Route*> inUse;    // routes of the Sends running on this thread, outermost first
  std::vector<Route*> retired;  // evicted while in use, one reference each

  RouteCache() { inUse.reserve(16); }
  bool InUse(const Route* r) const { return std::find(inUse.begin(), inUse.end(), r) != inUse.end(); }
  void Retire(Route* r) {
    if (!r) return;
    if (InUse(r))
      retired.push_back(r);
    else
      r->Release();
  }
  void BeginDelivery(Route* r) { inUse.push_back(r); }
  void EndDelivery() {
    inUse.pop_back();
    if (retired.empty()) return;
    std::vector<Route*> done;
    for (auto it = retired.begin(); it != retired.end();) {
      if (InUse(*it)) {
        ++it;
      } else {
        done.push_back(*it);
        it = retired.erase(it);
      }
    }
    for (Route* r : done) r->Release();
  }
  ~RouteCache() {
    for (Slot& s : slots)
      if (s.route) s.route->Release();
    for (Route* r : retired) r->Release();
  }
};

// Direct TLS access: the platform library is loaded with the program, never on its own later.
__attribute__((tls_model("initial-exec"))) thread_local RouteCache* tlsRouteCache = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool tlsRouteCacheGone = false;
struct RouteCacheOwner {
  RouteCache* cache = nullptr;
  ~RouteCacheOwner() {
    tlsRouteCache = nullptr;
    tlsRouteCacheGone = true;
    delete cache;
  }
};
thread_local RouteCacheOwner tlsRouteCacheOwner;

// Null once the thread's cache has been destroyed (thread exit): callers take the shared path.
[[gnu::noinline]] RouteCache* NewThreadRouteCache() {
  if (tlsRouteCacheGone) return nullptr;
  auto* c = new RouteCache;
  tlsRouteCacheOwner.cache = c;
  tlsRouteCache = c;
  return c;
}
[[gnu::always_inline]] inline RouteCache* ThreadRouteCache() {
  RouteCache* c = tlsRouteCache;
  if (__builtin_expect(c != nullptr, 1)) return c;
  return NewThreadRouteCache();
}

// Equality inline, 16 bytes at a time with one test at the end (names are short and compared on
// every Send and Post, and they differ only where slots collide; a library call costs more than the
// comparison). A wide character is 4 bytes here.
inline bool SameText(const wchar_t* held, UINT heldLen, const wchar_t* name, UINT len) {
  if (heldLen != len) return false;
  const char* a = reinterpret_cast<const char*>(held);
  const char* b = reinterpret_cast<const char*>(name);
  const size_t bytes = static_cast<size_t>(len) * sizeof(wchar_t);
#if defined(__SSE2__)
  if (bytes >= 16) {
    auto chunk = [](const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    __m128i diff = _mm_setzero_si128();
    // The last 16 bytes are read as one chunk, overlapping the one before when the length is no
    // multiple of 16.
    const size_t last = bytes - 16;
    for (size_t i = 0; i < last; i += 16) diff = _mm_or_si128(diff, _mm_xor_si128(chunk(a + i), chunk(b + i)));
    diff = _mm_or_si128(diff, _mm_xor_si128(chunk(a + last), chunk(b + last)));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xFFFF;
  }
#endif
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
  }
  for (; i < bytes; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Length, the last two characters and two from the middle (where dotted names differ most), read
// as words: cheap, and a collision only costs a cache miss.
inline size_t SlotOf(const wchar_t* s, size_t n) {
  uint64_t tail = 0, mid = 0;
  if (n >= 2) std::memcpy(&tail, s + n - 2, sizeof(tail));
  else if (n == 1) tail = static_cast<uint32_t>(s[0]);
  if (n >= 6) std::memcpy(&mid, s + n / 2 - 1, sizeof(mid));
  uint64_t h = (n * 0x9E3779B97F4A7C15ull) ^ (tail * 0xC2B2AE3D27D4EB4Full) ^ (mid * 0x165667B19E3779F9ull);
  h ^= h >> 29;
  h *= 0xBF58476D1CE4E5B9ull;
  return static_cast<size_t>(h >> 58) & (RouteCache::kSlots - 1);
}

// ---- deliveries in flight ---------------------------------------------------------------------
// The in-flight protocol's barriers (procbarrier.h): the delivery side takes the light one.

// One thread's published subscriptions, one slot per nesting level of Deliver. Only the owner
// writes the slots; the array is replaced (grown) by the owner under the registry lock, where the
// waiters read it.
struct InFlightSlot {
  std::atomic<Subscription*> sub{nullptr};
  std::atomic<WeakRefImpl*> weak{nullptr};  // sub's, read by a last release (never dereferenced)
};
struct InFlightRecord {
  InFlightSlot* slots = nullptr;
  size_t cap = 0;
  size_t depth = 0;  // owner only
  DWORD thread = 0;  // the owner, set under the registry lock
};

struct InFlightRegistry {
  qx::Mutex mu;
  std::condition_variable cv;
  std::vector<InFlightRecord*> all QX_GUARDED_BY(mu);  // never freed: a record is reused by later threads
  std::vector<InFlightRecord*> idle QX_GUARDED_BY(mu);
};
InFlightRegistry& InFlight() {
  static InFlightRegistry* r = new InFlightRegistry;
  return *r;
}

InFlightRecord* AcquireRecord() {
  InFlightRegistry& r = InFlight();
  qx::MutexLock lock(r.mu);
  if (!r.idle.empty()) {
    InFlightRecord* rec = r.idle.back();
    r.idle.pop_back();
    rec->thread = GetCurrentThreadId();
    return rec;
  }
  auto* rec = new InFlightRecord;
  rec->cap = 8;
  rec->slots = new InFlightSlot[rec->cap];
  rec->thread = GetCurrentThreadId();
  r.all.push_back(rec);
  return rec;
}

void GrowRecord(InFlightRecord* rec) {
  InFlightRegistry& r = InFlight();
  InFlightSlot* old;
  {
    qx::MutexLock lock(r.mu);
    const size_t cap = rec->cap * 2;
    auto* slots = new InFlightSlot[cap];
    for (size_t i = 0; i < rec->cap; ++i) {
      slots[i].sub.store(rec->slots[i].sub.load(std::memory_order_relaxed), std::memory_order_relaxed);
      slots[i].weak.store(rec->slots[i].weak.load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    old = rec->slots;
    rec->slots = slots;
    rec->cap = cap;
  }
  delete[] old;
}

// The thread's record. Plain pointers, so they stay readable while the thread's TLS is torn down;
// after the owner below has given the record back, each outermost Deliver borrows one.
__attribute__((tls_model("initial-exec"))) thread_local InFlightRecord* tlsInFlight = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool tlsInFlightGone = false;
struct InFlightOwner {
  InFlightRecord* rec = nullptr;
  ~InFlightOwner() {
    if (!rec) return;
    tlsInFlight = nullptr;
    tlsInFlightGone = true;
    InFlightRegistry& r = InFlight();
    qx::MutexLock lock(r.mu);
    r.idle.push_back(rec);
  }
};
thread_local InFlightOwner tlsInFlightOwner;

// One nesting level of Deliver: Enter(s) publishes s (and so ends the previous subscription's
// delivery); the destructor publishes nothing.
// The rare paths stay out of line, so a delivery's own code stays short.
class InFlightLevel {
 public:
  [[gnu::always_inline]] InFlightLevel() {
    rec_ = tlsInFlight;
    if (__builtin_expect(rec_ == nullptr, 0)) rec_ = FirstRecord(&borrowed_);
    if (__builtin_expect(rec_->depth == rec_->cap, 0)) GrowRecord(rec_);
    level_ = rec_->depth++;
  }
  [[gnu::always_inline]] ~InFlightLevel() {
    rec_->slots[level_].sub.store(nullptr, std::memory_order_release);
    rec_->slots[level_].weak.store(nullptr, std::memory_order_release);
    LightBarrier();
    Ended(current_);
    --rec_->depth;
    if (__builtin_expect(borrowed_, 0)) GiveBack(rec_);
  }
  InFlightLevel(const InFlightLevel&) = delete;
  InFlightLevel& operator=(const InFlightLevel&) = delete;

  // After this, s->active says whether s may still be delivered.
  void Enter(Subscription* s) {
    Subscription* prev = current_;
    current_ = s;
    if (__builtin_expect(prev && prev->fast && prev->fast->Deferred(), 0)) {
      // prev's object lost its last reference during the call: its end comes before the next call,
      // which may be to the same object (under another of its names).
      rec_->slots[level_].sub.store(nullptr, std::memory_order_release);
      rec_->slots[level_].weak.store(nullptr, std::memory_order_release);
      LightBarrier();
      Ended(prev);
      prev = nullptr;
    }
    rec_->slots[level_].sub.store(s, std::memory_order_release);
    rec_->slots[level_].weak.store(s->fast, std::memory_order_release);
    LightBarrier();
    Ended(prev);
  }

 private:
  static void Ended(Subscription* s) {
    if (!s) return;
    if (__builtin_expect(s->awaited.load(std::memory_order_relaxed), 0)) WakeWaiters();
    if (s->fast) s->fast->DeliveryEnded();
  }
  [[gnu::noinline]] static void WakeWaiters() {
    InFlightRegistry& r = InFlight();
    { qx::MutexLock lock(r.mu); }
    r.cv.notify_all();
  }
  // The thread's first delivery: a record of its own, or one borrowed per delivery once the
  // thread's TLS is being torn down.
  [[gnu::noinline]] static InFlightRecord* FirstRecord(bool* borrowed) {
    InFlightRecord* rec = AcquireRecord();
    if (tlsInFlightGone)
      *borrowed = true;
    else
      tlsInFlightOwner.rec = rec;
    tlsInFlight = rec;
    return rec;
  }
  [[gnu::noinline]] static void GiveBack(InFlightRecord* rec) {
    tlsInFlight = nullptr;
    InFlightRegistry& r = InFlight();
    qx::MutexLock lock(r.mu);
    r.idle.push_back(rec);
  }

  InFlightRecord* rec_;
  size_t level_;
  bool borrowed_ = false;
  Subscription* current_ = nullptr;
};

// A wait for a delivery longer than this is reported (platform clock).
constexpr uint64_t kLongWaitMs = 5000;

std::string Utf8(BSTR s) { return qx::WideToMultiByte(CP_UTF8, std::wstring(s ? s : L"", SysStringLen(s))); }
std::string Demangled(const char* mangled) {
  int status = 0;
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string out = status == 0 && plain ? plain : mangled;
  std::free(plain);
  return out;
}

// Two threads whose handlers unsubscribe each other wait for each other for ever; a wait that
// lasts says which delivery it waits for and which one its own thread is in.
[[gnu::noinline, gnu::cold]] void ReportLongWait(const Subscription& awaited, DWORD deliveringThread,
                                                 const InFlightRecord* own) {
  std::string inside = "is in no delivery";
  if (own && own->depth > 0) {
    if (const Subscription* mine = own->slots[own->depth - 1].sub.load(std::memory_order_relaxed))
      inside = "delivers \"" + Utf8(mine->name) + "\" to " + Demangled(mine->subscriber);
  }
  std::fprintf(stderr,
               "message bus: an unsubscribe on thread %u has waited %llu ms for the delivery of \"%s\" to %s on "
               "thread %u; the waiting thread %s (handlers that unsubscribe each other from two threads wait for "
               "ever: never unsubscribe while holding a lock a handler takes)\n",
               static_cast<unsigned>(GetCurrentThreadId()), static_cast<unsigned long long>(kLongWaitMs),
               Utf8(awaited.name).c_str(), Demangled(awaited.subscriber).c_str(),
               static_cast<unsigned>(deliveringThread), inside.c_str());
}

// Returns once no thread but this one is delivering any of the (already inactive) subscriptions.
void WaitForDeliveries(const std::vector<Subscription*>& removed) {
  if (removed.empty()) return;
  for (Subscription* s : removed) s->awaited.store(true, std::memory_order_relaxed);
  HeavyBarrier();
  InFlightRegistry& r = InFlight();
  const InFlightRecord* own = tlsInFlight;
  qx::MutexLock lock(r.mu);
  const Subscription* busy = nullptr;  // one still being delivered, and where
  DWORD busyOn = 0;
  auto none = [&]() QX_REQUIRES(r.mu) {
    for (const InFlightRecord* rec : r.all) {
      if (rec == own) continue;
      for (size_t i = 0; i < rec->cap; ++i) {
        Subscription* p = rec->slots[i].sub.load(std::memory_order_acquire);
        if (p && std::find(removed.begin(), removed.end(), p) != removed.end()) {
          busy = p;
          busyOn = rec->thread;
          return false;
        }
      }
    }
    return true;
  };
  if (none()) return;
  const uint64_t reportAt = qx::ClockTickMs() + kLongWaitMs;
  if (qx::ClockWaitUntil(lock.native(), r.cv, reportAt, none)) return;
  ReportLongWait(*busy, busyOn, own);
  qx::ClockWaitUntil(lock.native(), r.cv, qx::kClockNoDeadline, none);
}

// Whether any thread, this one included, publishes a delivery to the object of weak.
bool DeliveryPublished(const WeakRefImpl* weak) {
  InFlightRegistry& r = InFlight();
  qx::MutexLock lock(r.mu);
  for (const InFlightRecord* rec : r.all)
    for (size_t i = 0; i < rec->cap; ++i)
      if (rec->slots[i].weak.load(std::memory_order_acquire) == weak) return true;
  return false;
}

ULONG WeakRefImpl::ReleaseCounted() {
  std::atomic_ref<LONG> count(strong_);
  const LONG remaining = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (remaining != 0) return static_cast<ULONG>(remaining);
  return LastReleased();
}

// The count has just reached 0 (it cannot be deferred now: a deferred count holds its reference).
ULONG WeakRefImpl::LastReleased() {
  std::atomic_ref<LONG> count(strong_);
  // A delivery ending the object meanwhile ends the object's reference to this with it.
  AddRef();
  for (;;) {
    // Calls without a reference that read the count before it reached 0 are published by the
    // barrier's end; later ones see 0.
    HeavyBarrier();
    if (!DeliveryPublished(this)) {
      Release();
      return 0;
    }
    // Put back for the calls in flight. A delivery that ended before it could see kDeferred gave
    // nothing back: when none is left, take it back here.
    count.fetch_add(1, std::memory_order_relaxed);
    fate_.store(kDeferred, std::memory_order_release);
    HeavyBarrier();
    int expected = kDeferred;
    if (DeliveryPublished(this) || !fate_.compare_exchange_strong(expected, kLive, std::memory_order_acq_rel)) {
      Release();
      return 1;
    }
    const LONG remaining = count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining != 0) {  // a reference taken meanwhile
      Release();
      return static_cast<ULONG>(remaining);
    }
  }
}

void WeakRefImpl::FinishDeferred() {
  if (DeliveryPublished(this)) return;
  int expected = kDeferred;
  // The reference put back goes through the object's own Release, which ends it when it is the last.
  if (fate_.compare_exchange_strong(expected, kLive, std::memory_order_acq_rel))
    object_.load(std::memory_order_acquire)->Release();
}

// An owning pointer to one of the bus's counted objects (AddRef/Release).
template <class T>
class Counted {
 public:
  Counted() noexcept = default;
  explicit Counted(T* p) noexcept : p_(p) {
    if (p_) p_->AddRef();
  }
  static Counted Adopt(T* p) noexcept {
    Counted c;
    c.p_ = p;
    return c;
  }
  Counted(Counted&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Counted& operator=(Counted&& o) noexcept {
    if (this != &o) {
      if (p_) p_->Release();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  Counted(const Counted&) = delete;
  Counted& operator=(const Counted&) = delete;
  ~Counted() {
    if (p_) p_->Release();
  }
  T* get() const noexcept { return p_; }
  T* operator->() const noexcept { return p_; }

 private:
  T* p_ = nullptr;
};

// Route caches beyond this many names are dropped whole (names that carry ids are endless).
constexpr size_t kMaxCachedRoutes = 4096;

class MessageBus final : public IMessageBus {
 public:
  HRESULT QueryInterface(REFIID iid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IMessageBus || iid == MessageBusImplIid()) {
      *ppv = static_cast<IMessageBus*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT Send(BSTR name, IUnknown* param, IUnknown* sender) override {
    UINT len = SysStringLen(name);
    if (len == 0) return E_INVALIDARG;
    NotifySpies(BusRecord::kSend, this, name, param, sender, 0);
    RouteCache* cache = ThreadRouteCache();
    if (!cache) {
      Route* route = GetRoute(std::wstring_view(name, len));
      Deliver(route, param, sender);
      route->Release();
      return S_OK;
    }
    Route* route = CachedRoute(cache, name, len);
    cache->BeginDelivery(route);
    Deliver(route, param, sender);
    cache->EndDelivery();
    return S_OK;
  }

  HRESULT Post(BSTR name, IUnknown* param, IUnknown* sender, BYTE flag) override {
    UINT len = SysStringLen(name);
    if (len == 0) return E_INVALIDARG;
    if (HRESULT refused = NotifySpies(BusRecord::kPost, this, name, param, sender, flag); FAILED(refused))
      return refused;
    qx::gui::QueueTaskInPlace(PostedMessage{Counted<MessageBus>(this), Counted<Route>::Adopt(RouteWithRef(name, len)),
                                     IUnknownPtr(param), IUnknownPtr(sender)});
    return S_OK;
  }

  HRESULT Subscribe(BSTR name, IMsgHandler* handler, LONG entryType, VARIANT_BOOL flag) override {
    return SubscribeWith(name, handler, entryType, flag, nullptr);
  }

  // call: kept as the subscription's direct call when the handler's weak reference is ours.
  HRESULT SubscribeWith(BSTR name, IMsgHandler* handler, LONG entryType, VARIANT_BOOL flag, const DirectCall* call) {
    if (!handler) return E_POINTER;
    UINT len = SysStringLen(name);
    if (len == 0) return E_INVALIDARG;
    if (__builtin_expect(g_spyCount.load(std::memory_order_acquire) != 0, 0))
      RecordSubscriptionForSpies(this, name, handler, entryType, flag);
    IZqWeakRef* weak = nullptr;
    HRESULT hr = handler->GetWeakRef(&weak);
    if (FAILED(hr) || !weak) return FAILED(hr) ? hr : E_UNEXPECTED;
    WeakRefImpl* fast = nullptr;
    if (FAILED(weak->QueryInterface(WeakRefImplIid(), reinterpret_cast<void**>(&fast)))) fast = nullptr;

    qx::WriterLock lock(mu_);
    auto& list = byName_[std::wstring(name, len)];
    for (Subscription* s : list) {
      if (s->weak == weak) {
        s->type = entryType;
        s->flag = flag != VARIANT_FALSE;
        if (call && s->fast) s->SetCall(*call);
        Bump();
        lock.Unlock();
        if (fast) fast->Release();
        weak->Release();
        return S_FALSE;
      }
    }
    auto* s = new Subscription;
    s->name = SysAllocStringLen(name, len);
    s->subscriber = typeid(*handler).name();
    s->weak = weak;
    s->fast = fast;
    s->type = entryType;
    s->flag = flag != VARIANT_FALSE;
    s->seq = ++nextSeq_;
    if (call && fast) s->SetCall(*call);
    list.push_back(s);
    Bump();
    return S_OK;
  }

  HRESULT Unsubscribe(BSTR name, IMsgHandler* handler) override {
    if (!handler) return E_POINTER;
    UINT len = SysStringLen(name);
    if (len == 0) return E_INVALIDARG;
    IZqWeakRefPtr weak;
    if (FAILED(handler->GetWeakRef(&weak)) || !weak) return E_UNEXPECTED;
    Subscription* removed = nullptr;
    {
      qx::WriterLock lock(mu_);
      auto it = byName_.find(std::wstring_view(name, len));
      if (it == byName_.end()) return S_FALSE;
      auto& list = it->second;
      for (auto s = list.begin(); s != list.end(); ++s) {
        if ((*s)->weak == weak.GetInterfacePtr()) {
          removed = *s;
          removed->active.store(false, std::memory_order_seq_cst);
          list.erase(s);
          break;
        }
      }
      if (!removed) return S_FALSE;
      if (list.empty()) byName_.erase(it);
      Bump();
    }
    WaitForDeliveries({removed});
    removed->Release();
    return S_OK;
  }

  HRESULT UnsubscribeAll(IMsgHandler* handler) override {
    if (!handler) return E_POINTER;
    IZqWeakRefPtr weak;
    if (FAILED(handler->GetWeakRef(&weak)) || !weak) return E_UNEXPECTED;
    std::vector<Subscription*> removed;
    {
      qx::WriterLock lock(mu_);
      for (auto it = byName_.begin(); it != byName_.end();) {
        auto& list = it->second;
        for (auto s = list.begin(); s != list.end();) {
          if ((*s)->weak == weak.GetInterfacePtr()) {
            (*s)->active.store(false, std::memory_order_seq_cst);
            removed.push_back(*s);
            s = list.erase(s);
          } else {
            ++s;
          }
        }
        it = list.empty() ? byName_.erase(it) : std::next(it);
      }
      if (!removed.empty()) Bump();
    }
    WaitForDeliveries(removed);
    for (Subscription* s : removed) s->Release();
    return removed.empty() ? S_FALSE : S_OK;
  }

  void Clear() {
    std::vector<Subscription*> subs;
    std::vector<Route*> routes;
    {
      qx::WriterLock lock(mu_);
      for (auto& [name, list] : byName_) {
        for (Subscription* s : list) {
          s->active.store(false, std::memory_order_release);
          subs.push_back(s);
        }
      }
      byName_.clear();
      for (auto& [name, route] : routes_) routes.push_back(route);
      routes_.clear();
      Bump();
    }
    for (Subscription* s : subs) s->Release();
    for (Route* r : routes) r->Release();
  }

 private:
  ~MessageBus() {
    for (auto& [name, list] : byName_)
      for (Subscription* s : list) s->Release();
    for (auto& [name, route] : routes_) route->Release();
  }

  void Bump() { generation_.store(NextGeneration(), std::memory_order_release); }

  // The thread's cached route for the name (the cache keeps the reference); filled from the
  // shared routes when missing or out of date.
  [[gnu::always_inline]] Route* CachedRoute(RouteCache* cache, const wchar_t* name, UINT len) {
    RouteCache::Slot& slot = cache->slots[SlotOf(name, len)];
    const uint64_t gen = generation_.load(std::memory_order_acquire);
    Route* r = slot.route;
    if (__builtin_expect(r && slot.bus == this && slot.generation == gen && SameText(r->name, r->length, name, len), 1))
      return r;
    return FillSlot(cache, slot, name, len);
  }
  [[gnu::noinline]] Route* FillSlot(RouteCache* cache, RouteCache::Slot& slot, const wchar_t* name, UINT len) {
    Route* fresh = GetRoute(std::wstring_view(name, len));
    Route* old = slot.route;
    slot.bus = this;
    slot.generation = fresh->generation;
    slot.route = fresh;
    cache->Retire(old);
    return fresh;
  }

  // A route the caller keeps (a reference of its own).
  [[gnu::always_inline]] Route* RouteWithRef(const wchar_t* name, UINT len) {
    RouteCache* cache = ThreadRouteCache();
    if (!cache) return GetRoute(std::wstring_view(name, len));
    Route* r = CachedRoute(cache, name, len);
    r->AddRef();
    return r;
  }

  // The current route of a name, with a reference for the caller.
  Route* GetRoute(std::wstring_view name) {
    {
      qx::ReaderLock lock(mu_);
      auto it = routes_.find(name);
      if (it != routes_.end() && it->second->generation == generation_.load(std::memory_order_relaxed)) {
        it->second->AddRef();
        return it->second;
      }
    }
    qx::WriterLock lock(mu_);
    const uint64_t gen = generation_.load(std::memory_order_relaxed);
    auto it = routes_.find(name);
    if (it != routes_.end() && it->second->generation == gen) {
      it->second->AddRef();
      return it->second;
    }
    Route* route = Build(name, gen);
    if (it != routes_.end()) {
      it->second->Release();
      it->second = route;
    } else {
      if (routes_.size() >= kMaxCachedRoutes) {
        for (auto& [n, r] : routes_) r->Release();
        routes_.clear();
      }
      routes_.emplace(std::wstring(name), route);
    }
    route->AddRef();
    return route;
  }

  // Exact name first, then each prefix ("a.", "a.b.", ...) that the name continues.
  Route* Build(std::wstring_view name, uint64_t gen) QX_REQUIRES_SHARED(mu_) {
    auto* route = new Route;
    route->generation = gen;
    route->name = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    route->length = static_cast<UINT>(name.size());
    auto add = [&](std::wstring_view registered) QX_REQUIRES_SHARED(mu_) {
      auto it = byName_.find(registered);
      if (it == byName_.end()) return;
      for (Subscription* s : it->second) {
        s->AddRef();
        route->subs.push_back(s);
      }
    };
    add(name);
    for (size_t i = 0; i + 1 < name.size(); ++i)
      if (name[i] == L'.') add(name.substr(0, i + 1));
    std::stable_sort(route->subs.begin(), route->subs.end(), [](const Subscription* a, const Subscription* b) {
      return a->type != b->type ? a->type < b->type : a->seq < b->seq;
    });
    return route;
  }

  static void Deliver(Route* route, IUnknown* param, IUnknown* sender) {
    VARIANT_BOOL filtered = VARIANT_FALSE;
    InFlightLevel level;
    Subscription* const* subs = route->subs.data();
    const size_t n = route->subs.size();
    for (size_t i = 0; i < n; ++i) {
      Subscription* s = subs[i];
      level.Enter(s);
      if (!s->active.load(std::memory_order_acquire)) continue;
      if (const DirectCall* direct = s->call.load(std::memory_order_acquire)) {
        // Published above: the handler stays whole until this delivery has moved on.
        if (!s->fast->Alive()) continue;
        try {
          direct->fn(direct->target, direct->data, route->name, param, sender, &filtered);
        } catch (...) {
        }
        if (filtered != VARIANT_FALSE) break;
        continue;
      }
      IMsgHandler* handler = nullptr;
      if (s->fast) {
        if (!s->fast->TryLock(&handler)) continue;
      } else if (s->weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&handler)) != S_OK || !handler) {
        continue;
      }
      try {
        handler->OnMessage(s->name, route->name, param, sender, &filtered);
      } catch (...) {
        // A subscriber's failure is its own: the others still get the message.
      }
      if (s->fast)
        s->fast->Unlock(handler);
      else
        handler->Release();
      if (filtered != VARIANT_FALSE) break;
    }
  }

  // A posted message on its way to the GUI thread: it owns a reference to each of its parts, which
  // go when it has been delivered or is discarded.
  struct PostedMessage {
    using relocatable_by_copy = void;  // four owning pointers
    Counted<MessageBus> bus;
    Counted<Route> route;  // subscribers as of posting; refreshed if they changed since
    IUnknownPtr param;
    IUnknownPtr sender;

    void operator()() {
      MessageBus* b = bus.get();
      if (route->generation != b->generation_.load(std::memory_order_acquire))
        route = Counted<Route>::Adopt(b->RouteWithRef(route->name, route->length));
      Deliver(route.get(), param, sender);
    }
  };
  static_assert(sizeof(PostedMessage) <= qx::gui::GuiTask::kInlineSize, "a post must not allocate");

  std::atomic<ULONG> refs_{1};
  qx::SharedMutex mu_;
  std::atomic<uint64_t> generation_{NextGeneration()};  // written under mu_ (exclusive)
  uint64_t nextSeq_ QX_GUARDED_BY(mu_) = 0;
  std::unordered_map<std::wstring, std::vector<Subscription*>, NameHash, NameEq> byName_ QX_GUARDED_BY(mu_);
  std::unordered_map<std::wstring, Route*, NameHash, NameEq> routes_ QX_GUARDED_BY(mu_);
};

// The process's default bus: never destroyed (subscribers in other libraries may outlive exit).
MessageBus* DefaultBus() {
  static MessageBus* bus = new MessageBus;
  return bus;
}

struct Plug {
  Plug() {
    RegisterClass(CLSID_MessageBus, [](REFIID iid, void** ppv) -> HRESULT {
      IMessageBus* bus = nullptr;
      HRESULT hr = CreateMessageBus(&bus);
      if (FAILED(hr)) return hr;
      hr = bus->QueryInterface(iid, ppv);
      bus->Release();
      return hr;
    });
    SetDefaultBusProvider([](IMessageBus** out) -> HRESULT {
      MessageBus* bus = DefaultBus();
      bus->AddRef();
      *out = bus;
      return S_OK;
    });
    SetWeakRefFactory([](IZqWeakRef** out) -> HRESULT { return CreateWeakRefObject(out); });
  }
};
const Plug g_plug;

}  // namespace

HRESULT CreateMessageBus(IMessageBus** bus) {
  if (!bus) return E_POINTER;
  *bus = new MessageBus;
  return S_OK;
}

HRESULT SubscribeDirect(IMessageBus* bus, BSTR name, IMsgHandler* handler, LONG entryType, VARIANT_BOOL flag,
                        const DirectCall& call) {
  if (!bus) return E_POINTER;
  IMessageBus* own = nullptr;
  if (call.fn && SUCCEEDED(bus->QueryInterface(MessageBusImplIid(), reinterpret_cast<void**>(&own))) && own) {
    HRESULT hr = static_cast<MessageBus*>(own)->SubscribeWith(name, handler, entryType, flag, &call);
    own->Release();
    return hr;
  }
  return bus->Subscribe(name, handler, entryType, flag);
}

HandlerCount* HandlerCountOf(IZqWeakRef* weak) {
  if (!weak) return nullptr;
  WeakRefImpl* impl = nullptr;
  if (FAILED(weak->QueryInterface(WeakRefImplIid(), reinterpret_cast<void**>(&impl))) || !impl) return nullptr;
  impl->Release();  // the caller holds the weak reference
  return impl;
}

ULONG ReleaseHandlerCount(HandlerCount* count) { return static_cast<WeakRefImpl*>(count)->ReleaseCounted(); }

HRESULT CreateWeakRefObject(IZqWeakRef** weakRef) {
  if (!weakRef) return E_POINTER;
  *weakRef = new WeakRefImpl;
  return S_OK;
}

void ResetDefaultBusForTesting() { DefaultBus()->Clear(); }

// ---- spy ----------------------------------------------------------------------------------------
BusSpy::BusSpy() : impl_(new Impl) {
  SpyRegistry& r = Spies();
  qx::MutexLock lock(r.mu);
  r.spies.push_back(impl_);
  g_spyCount.fetch_add(1, std::memory_order_release);
}

BusSpy::~BusSpy() {
  {
    SpyRegistry& r = Spies();
    qx::MutexLock lock(r.mu);
    r.spies.erase(std::remove(r.spies.begin(), r.spies.end(), impl_), r.spies.end());
    g_spyCount.fetch_sub(1, std::memory_order_release);
  }
  delete impl_;
}

std::vector<BusRecord> BusSpy::Records() const {
  qx::MutexLock lock(impl_->mu);
  return impl_->records;
}

std::vector<std::wstring> BusSpy::Names() const {
  qx::MutexLock lock(impl_->mu);
  std::vector<std::wstring> names;
  names.reserve(impl_->records.size());
  for (const auto& r : impl_->records) names.push_back(r.name);
  return names;
}

size_t BusSpy::Count(const wchar_t* name) const {
  std::wstring n = name ? name : L"";
  qx::MutexLock lock(impl_->mu);
  return static_cast<size_t>(
      std::count_if(impl_->records.begin(), impl_->records.end(), [&](const BusRecord& r) { return r.name == n; }));
}

bool BusSpy::Last(const wchar_t* name, BusRecord* out) const {
  std::wstring n = name ? name : L"";
  qx::MutexLock lock(impl_->mu);
  for (auto it = impl_->records.rbegin(); it != impl_->records.rend(); ++it) {
    if (it->name == n) {
      if (out) *out = *it;
      return true;
    }
  }
  return false;
}

void BusSpy::SetListener(std::function<void(const BusRecord&)> listener) {
  qx::MutexLock lock(impl_->mu);
  impl_->listener = std::move(listener);
}

std::vector<BusSubscription> BusSpy::Subscriptions() const {
  qx::MutexLock lock(impl_->mu);
  return impl_->subscriptions;
}

void BusSpy::RefusePost(const wchar_t* name, HRESULT hr) {
  qx::MutexLock lock(impl_->mu);
  impl_->refusedPosts[name ? name : L""] = hr;
}

void BusSpy::Clear() {
  std::vector<BusRecord> dropped;
  {
    qx::MutexLock lock(impl_->mu);
    dropped.swap(impl_->records);
  }
  // Released here: a parameter's destructor may use the bus again.
}

}  // namespace qx::zqcore

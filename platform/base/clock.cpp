#include "platform/base/clock.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/threadsafety.h"

namespace qx {
namespace {

// One registered ClockWaitUntil call; lives on the waiting thread's stack.
struct Waiter {
  std::mutex* mu;
  std::condition_variable* cv;
  uint64_t deadline;
  Waiter* prev = nullptr;
  Waiter* next = nullptr;
};

// Guards the listener list and each listener's alive and inflight. Constant-initialized with
// nothing to destroy, so callers late in the process's exit still find it whole.
constinit Mutex g_listenersMu;

struct Listener {
  uint64_t id;
  std::function<void()> fn;
  bool alive QX_GUARDED_BY(g_listenersMu) = true;
  int inflight QX_GUARDED_BY(g_listenersMu) = 0;
};

struct ClockState {
  // Guards the waiter list; held across mode switches and advances while waiters are woken, so a
  // waiter cannot leave (and take its mutex with it) while it is being notified.
  Mutex mu;
  Waiter* head QX_GUARDED_BY(mu) = nullptr;
  std::atomic<int> waiters{0};
  std::atomic<bool> virt{false};
  std::atomic<uint64_t> vtick{0};
  std::atomic<int64_t> vwall{0};

  std::condition_variable lcv;  // a listener call ended
  std::vector<std::shared_ptr<Listener>> listeners QX_GUARDED_BY(g_listenersMu);
  uint64_t nextListener QX_GUARDED_BY(g_listenersMu) = 1;
};

// Never destroyed: worker threads may still wait on the clock while the process exits.
ClockState& S() {
  static ClockState* s = new ClockState;
  return *s;
}

// Listeners being called on this thread (a listener that removes itself must not wait for itself).
thread_local std::vector<Listener*> t_calling;

uint64_t RealTick() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

int64_t RealWall() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Taking each waiter's mutex before notifying closes the window between the waiter's deadline
// check and its wait.
void WakeLocked(ClockState& s, bool dueOnly) QX_REQUIRES(s.mu) {
  uint64_t now = s.vtick.load();
  for (Waiter* w = s.head; w; w = w->next) {
    if (dueOnly && w->deadline > now) continue;
    std::lock_guard<std::mutex> g(*w->mu);
    w->cv->notify_all();
  }
}

void Register(Waiter* w) {
  ClockState& s = S();
  MutexLock g(s.mu);
  w->prev = nullptr;
  w->next = s.head;
  if (s.head) s.head->prev = w;
  s.head = w;
  s.waiters.fetch_add(1);
}

void Unregister(Waiter* w) {
  ClockState& s = S();
  MutexLock g(s.mu);
  if (w->prev) w->prev->next = w->next;
  else s.head = w->next;
  if (w->next) w->next->prev = w->prev;
  s.waiters.fetch_sub(1);
}

// Keeps the waiter registered for one stretch of waiting; registration happens with the caller's
// lock released, so the clock never takes the list lock and a waiter's mutex in the other order.
class Registration {
 public:
  Registration(std::unique_lock<std::mutex>& lk, Waiter* w) : lk_(lk), w_(w) {
    lk_.unlock();
    Register(w_);
    lk_.lock();
  }
  ~Registration() {
    lk_.unlock();
    Unregister(w_);
    lk_.lock();
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  std::unique_lock<std::mutex>& lk_;
  Waiter* w_;
};

void CallListeners();

void SwitchClock(bool virt, int64_t wall, uint64_t tick) {
  ClockState& s = S();
  {
    MutexLock g(s.mu);
    s.vtick.store(tick);
    s.vwall.store(wall);
    s.virt.store(virt);
    WakeLocked(s, false);
  }
  CallListeners();
}

// On the calling thread, outside every clock lock.
void CallListeners() {
  ClockState& s = S();
  std::vector<std::shared_ptr<Listener>> list;
  {
    MutexLock g(g_listenersMu);
    list = s.listeners;
  }
  for (auto& l : list) {
    {
      MutexLock g(g_listenersMu);
      if (!l->alive) continue;
      ++l->inflight;
    }
    t_calling.push_back(l.get());
    struct Done {
      ClockState& s;
      Listener* l;
      ~Done() {
        t_calling.pop_back();
        MutexLock g(g_listenersMu);
        --l->inflight;
        s.lcv.notify_all();
      }
    } done{s, l.get()};
    l->fn();
  }
}

// A real-clock deadline further away than this is waited for as no deadline: the time point
// would overflow, and nobody waits for 35 years.
constexpr uint64_t kFarMs = 1ULL << 40;

// Under the real clock the tick is the steady clock's milliseconds.
std::chrono::steady_clock::time_point RealTimePoint(uint64_t tick) {
  return std::chrono::steady_clock::time_point(std::chrono::milliseconds(tick));
}

int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

constexpr int64_t kMaxMkTime = 32535215999LL;     // 3000-12-31 23:59:59 UTC
constexpr int64_t kMaxLocalTime = 32535244799LL;  // leaves room for every zone to reach the year's end

void FillInvalid(struct tm* t) {
  t->tm_sec = t->tm_min = t->tm_hour = t->tm_mday = t->tm_mon = t->tm_year = -1;
  t->tm_wday = t->tm_yday = t->tm_isdst = -1;
}
}  // namespace

uint64_t ClockTickMs() {
  ClockState& s = S();
  return s.virt.load() ? s.vtick.load() : RealTick();
}

int64_t ClockWallMs() {
  ClockState& s = S();
  return s.virt.load() ? s.vwall.load() : RealWall();
}

int64_t ClockTimeT() { return FloorDiv(ClockWallMs(), 1000); }

void UseVirtualClock(int64_t wallStartMs, uint64_t tickStartMs) { SwitchClock(true, wallStartMs, tickStartMs); }

void UseRealClock() { SwitchClock(false, 0, 0); }

bool IsVirtualClock() { return S().virt.load(); }

void AdvanceClock(uint64_t ms) {
  ClockState& s = S();
  {
    MutexLock g(s.mu);
    if (!s.virt.load()) return;
    s.vtick.fetch_add(ms);
    s.vwall.fetch_add(static_cast<int64_t>(ms));
    WakeLocked(s, true);
  }
  CallListeners();
}

uint64_t AddClockListener(std::function<void()> fn) {
  ClockState& s = S();
  auto l = std::make_shared<Listener>();
  l->fn = std::move(fn);
  MutexLock g(g_listenersMu);
  l->id = s.nextListener++;
  s.listeners.push_back(l);
  return l->id;
}

void RemoveClockListener(uint64_t id) {
  ClockState& s = S();
  MutexLock g(g_listenersMu);
  for (auto it = s.listeners.begin(); it != s.listeners.end(); ++it) {
    if ((*it)->id != id) continue;
    std::shared_ptr<Listener> l = *it;
    l->alive = false;
    s.listeners.erase(it);
    int own = 0;
    for (Listener* c : t_calling) own += c == l.get();
    while (l->inflight > own) g.Wait(s.lcv);
    return;
  }
}

bool ClockWaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadlineTick,
                    const std::function<bool()>& pred) {
  if (pred()) return true;
  if (ClockTickMs() >= deadlineTick) return false;
  Waiter w{lk.mutex(), &cv, deadlineTick};
  for (;;) {
    {
      Registration reg(lk, &w);
      for (;;) {
        if (pred()) break;
        uint64_t now = ClockTickMs();
        if (now >= deadlineTick) break;
        // Asleep until the deadline itself: a switch of the clock or an advance wakes the wait.
        if (IsVirtualClock() || deadlineTick - now > kFarMs) cv.wait(lk);
        else cv.wait_until(lk, RealTimePoint(deadlineTick));
      }
    }
    // The lock was let go while leaving the list: decide again on what holds now.
    if (pred()) return true;
    if (ClockTickMs() >= deadlineTick) return false;
  }
}

int ClockWaiterCount() { return S().waiters.load(); }

bool ToLocalTime(int64_t unixSeconds, std::tm* out) {
  if (!out) return false;
  // tzset rewrites the C library's zone globals: one caller at a time.
  static constinit Mutex tzMutex;
  MutexLock g(tzMutex);
  // Without TZ every tzset looks at the system's zone file again, one file look per time stamp:
  // a TZ the process changed is taken at once, the system's zone again after a second of the clock.
  struct ZoneSeen {
    bool any = false;
    bool hadTz = false;
    std::string tz;
    uint64_t tick = 0;
  };
  static ZoneSeen* seen = new ZoneSeen;  // never destroyed: log lines come late in the exit too
  const char* tz = std::getenv("TZ");
  uint64_t now = ClockTickMs();
  if (!seen->any || seen->hadTz != (tz != nullptr) || (tz && seen->tz != tz) || now < seen->tick ||
      now - seen->tick >= 1000) {
    tzset();
    seen->any = true;
    seen->hadTz = tz != nullptr;
    seen->tz = tz ? tz : "";
    seen->tick = now;
  }
  time_t t = static_cast<time_t>(unixSeconds);
  return localtime_r(&t, out) != nullptr;
}
}  // namespace qx

DWORD GetTickCount() { return static_cast<DWORD>(qx::ClockTickMs()); }

__time64_t _time64(__time64_t* out) {
  __time64_t t = qx::ClockTimeT();
  if (out) *out = t;
  return t;
}

__time64_t _mktime64(struct tm* t) {
  if (!t) return -1;
  time_t r = mktime(t);
  if (r < 0 || r > qx::kMaxMkTime) return -1;
  return r;
}

errno_t _localtime64_s(struct tm* out, const __time64_t* t) {
  if (!out) return EINVAL;
  if (!t || *t < 0 || *t > qx::kMaxLocalTime || !qx::ToLocalTime(*t, out)) {
    qx::FillInvalid(out);
    return EINVAL;
  }
  return 0;
}

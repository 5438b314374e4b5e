#include "platform/zqcore/taskpool.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/threadsafety.h"
#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "platform/base/guid.h"
#include "platform/base/handles.h"

namespace task_pool {
namespace {

constexpr auto kSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Guards the pool table and each pool's count of owners. Constant-initialized with nothing to
// destroy: worker threads outlive static destruction.
constinit qx::Mutex g_poolsMu;

// Pool threads alive, of all pools.
struct ThreadCount {
  qx::Mutex mu;
  std::condition_variable cv;
  unsigned live QX_GUARDED_BY(mu) = 0;
};
ThreadCount& Threads() {
  static ThreadCount* t = new ThreadCount;  // outlives static destruction, as the threads
  return *t;
}

// Items are claimed before they are taken: a thread that spins outside the lock claims one with
// a compare-and-swap on the count of unclaimed items and only then takes the lock, so a new item
// draws one spinning thread to the lock instead of all of them, and a thread holding the lock
// never takes an item that a spinning thread has claimed. Items start in queueing order whoever
// claims them, since the one taken is always the front.
//
// The unclaimed items and the spinning threads still looking share one atomic word, and a spinner
// stops looking in the same step as it claims: a queuer then never counts on a spinner that has
// already claimed another item (it would leave the new item behind that one, however long it runs,
// while other threads sleep).
struct CorePool : std::enable_shared_from_this<CorePool> {
  CorePool(std::string n, unsigned max) : name(std::move(n)), maxThreads(max), done(std::make_shared<CEvent>()) {}

  // Writes its line once the pool's lock is let go: nothing bounds a queue, and one that a pool
  // cannot keep up with shows here.
  struct CrowdedLine {
    const std::string& pool;
    bool due = false;
    ~CrowdedLine() {
      if (due) std::fprintf(stderr, "task pool %s: more than %zu work items wait\n", pool.c_str(), kCrowdedItems);
    }
  };
  static constexpr size_t kCrowdedItems = 100000;

  // False when the pool is ending.
  bool Queue(task_func&& fn) {
    CrowdedLine crowded{name};
    qx::MutexLock lk(mu, qx::MutexLock::Spin());
    if (stopping) return false;
    queue.push_back(std::move(fn));
    // Items come one by one: each crossing, once.
    crowded.due = queue.size() == kCrowdedItems + 1;
    qx::ClockWorkBegin();  // ended by the thread that runs it
    const uint64_t counts = work.fetch_add(1, std::memory_order_release) + 1;
    const uint64_t open = Open(counts), looking = Looking(counts);
    // Spinning threads take items without a wake-up; a sleeping one is woken only for an item
    // that they leave.
    bool wake = idle > 0 && open > looking;
    bool spawn = open > idle + looking && threads < maxThreads;
    if (!spawn) {
      lk.Unlock();
      if (wake) cv.notify_one();
      return true;
    }
    if (wake) cv.notify_one();
    ++threads;
    lk.Unlock();
    try {
      {
        qx::MutexLock g(Threads().mu);
        ++Threads().live;
      }
      std::thread([self = shared_from_this()]() mutable {
        self->NameThisThread();
        self->WorkerLoop();
        self.reset();
        ThreadCount& t = Threads();
        qx::MutexLock g(t.mu);
        if (--t.live == 0) t.cv.notify_all();
      }).detach();
    } catch (const std::system_error&) {
      {
        qx::MutexLock g(Threads().mu);
        --Threads().live;
      }
      lk.Lock();
      if (--threads == 0) {  // nobody would ever run it
        for (size_t i = 0; i < queue.size(); ++i) qx::ClockWorkEnd();
        queue.clear();
        work.store(0, std::memory_order_relaxed);  // no thread: none spins either
        return false;
      }
    }
    return true;
  }

  static constexpr uint64_t kLooker = 1ULL << 32;
  static uint64_t Open(uint64_t counts) { return counts & (kLooker - 1); }
  static uint64_t Looking(uint64_t counts) { return counts >> 32; }

  bool TryClaim() {
    uint64_t v = work.load(std::memory_order_acquire);
    while (Open(v) > 0) {
      if (work.compare_exchange_weak(v, v - 1, std::memory_order_acquire)) return true;
    }
    return false;
  }
  // A spinner's claim: one item fewer and one looker fewer, at once.
  bool TryClaimLooking() {
    uint64_t v = work.load(std::memory_order_acquire);
    while (Open(v) > 0) {
      if (work.compare_exchange_weak(v, v - 1 - kLooker, std::memory_order_acquire)) return true;
    }
    return false;
  }

  // A thread whose queue ran dry looks a little longer, outside the lock, before it sleeps: a
  // steady stream of items then costs no wake-up per item. The look is bounded in real time, once
  // per dry spell, so an idle pool goes to sleep right after it. Lock held on entry and exit;
  // true when an item was claimed. (The analysis cannot follow a lock let go and taken again
  // through a caller's scoped lock.)
  bool SpinForWork(qx::MutexLock& lk) QX_REQUIRES(mu) QX_NO_THREAD_SAFETY_ANALYSIS {
    work.fetch_add(kLooker, std::memory_order_relaxed);
    lk.Unlock();
    auto until = std::chrono::steady_clock::now() + kSpin;
    bool claimed = false;
    for (int i = 1; !stopFlag.load(std::memory_order_relaxed); ++i) {
      if (TryClaimLooking()) {
        claimed = true;
        break;
      }
      CpuRelax();
      if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
    // Giving up looks again under the lock (the caller's TryClaim) before it sleeps.
    if (!claimed) work.fetch_sub(kLooker, std::memory_order_relaxed);
    lk.Lock();
    return claimed;
  }

  // "pool " and the pool's name after its last dot, cut to the 15 characters a thread name holds.
  void NameThisThread() const {
    const size_t dot = name.rfind('.');
    const std::string thread = ("pool " + name.substr(dot == std::string::npos ? 0 : dot + 1)).substr(0, 15);
    pthread_setname_np(pthread_self(), thread.c_str());
  }

  void WorkerLoop() {
    qx::MutexLock lk(mu);
    for (;;) {
      bool claimed = TryClaim() || (!stopping && SpinForWork(lk));
      while (!claimed) {
        if (TryClaim()) break;
        if (stopping) goto ended;  // nothing left that another thread has not claimed
        ++idle;
        cv.wait(lk.native());
        --idle;
      }
      {
        qx::ClockWorkThread work(true);  // the item's unit, begun when it was queued
        task_func fn = std::move(queue.front());
        queue.pop_front();
        lk.Unlock();
        try {
          fn();
        } catch (...) {
          // A work item's exception must not end the thread (and with it the process).
        }
        fn = nullptr;  // what it holds goes outside the lock
      }
      lk.LockSpinning();
    }
  ended:
    bool last = --threads == 0;
    lk.Unlock();
    if (last) done->set();
  }

  // Caller has removed the pool from the table.
  void Stop() {
    qx::MutexLock lk(mu);
    stopping = true;
    stopFlag.store(true, std::memory_order_relaxed);
    cv.notify_all();
    bool none = threads == 0;
    lk.Unlock();
    if (none) done->set();
  }

  const std::string name;
  const unsigned maxThreads;
  int owners QX_GUARDED_BY(g_poolsMu) = 1;
  const std::shared_ptr<CEvent> done;

  qx::Mutex mu;
  std::condition_variable cv;
  std::deque<task_func> queue QX_GUARDED_BY(mu);
  unsigned threads QX_GUARDED_BY(mu) = 0;
  unsigned idle QX_GUARDED_BY(mu) = 0;      // threads asleep on cv
  bool stopping QX_GUARDED_BY(mu) = false;
  // Low half: queued items no thread has claimed yet; high half: threads in SpinForWork that have
  // claimed none yet.
  std::atomic<uint64_t> work{0};
  std::atomic<bool> stopFlag{false};  // stopping, for the spinning threads' looks
};

struct Registry {
  std::map<std::string, std::shared_ptr<CorePool>, std::less<>> pools QX_GUARDED_BY(g_poolsMu);
  std::atomic<uint64_t> generation{0};  // raised under g_poolsMu whenever pools are added or ended
};

Registry& Pools() {
  static Registry* r = new Registry;  // worker threads outlive static destruction
  return *r;
}

std::shared_ptr<CorePool> FindPool(const char* name) {
  if (!name) return nullptr;
  Registry& r = Pools();
  qx::MutexLock g(g_poolsMu);
  auto it = r.pools.find(std::string_view(name));
  return it == r.pools.end() ? nullptr : it->second;
}

// The pool last looked up on this thread, kept until the table changes: queueing work, which a
// busy pool does for every task, then takes no table lock. Null when there is no such pool.
CorePool* FindPoolCached(const char* name) {
  struct Last {
    uint64_t generation = UINT64_MAX;
    std::string name;
    std::shared_ptr<CorePool> pool;
  };
  thread_local Last last;
  if (!name) return nullptr;
  Registry& r = Pools();
  if (last.generation == r.generation.load(std::memory_order_acquire) && last.name == name) return last.pool.get();
  qx::MutexLock g(g_poolsMu);
  auto it = r.pools.find(std::string_view(name));
  last.generation = r.generation.load(std::memory_order_relaxed);
  last.name = name;
  last.pool = it == r.pools.end() ? nullptr : it->second;
  return last.pool.get();
}

// ---- timers -------------------------------------------------------------------------------
// Guards the timer service and every timer entry. Constant-initialized with nothing to destroy,
// as the timer thread outlives static destruction.
constinit qx::Mutex g_timersMu;

struct TimerEntry {
  std::shared_ptr<CorePool> pool;  // set before the entry is shared, never changed
  // Null once cancelled; a running fire holds its own reference.
  std::shared_ptr<task_func> fn QX_GUARDED_BY(g_timersMu);
  uint64_t interval = 0;  // 0: one-shot; set before the entry is shared, never changed
  uint64_t due QX_GUARDED_BY(g_timersMu) = 0;
  uint64_t seq QX_GUARDED_BY(g_timersMu) = 0;
  bool scheduled QX_GUARDED_BY(g_timersMu) = false;
  bool cancelled QX_GUARDED_BY(g_timersMu) = false;
  uint64_t pendingFires QX_GUARDED_BY(g_timersMu) = 0;  // fires due and not yet run
  bool runnerQueued QX_GUARDED_BY(g_timersMu) = false;
};

struct TimerService {
  std::condition_variable cv;
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<TimerEntry>> schedule QX_GUARDED_BY(g_timersMu);
  uint64_t nextSeq QX_GUARDED_BY(g_timersMu) = 1;
  uint64_t generation QX_GUARDED_BY(g_timersMu) = 0;
  // The tick at which the sleeping thread looks again by itself: kNever while it sleeps without a
  // deadline, 0 while it is awake (it looks at the schedule before it sleeps again).
  static constexpr uint64_t kNever = UINT64_MAX;
  uint64_t wakesAt QX_GUARDED_BY(g_timersMu) = 0;
  // Timers taken off the schedule as due and not yet handed to their pools.
  size_t handing QX_GUARDED_BY(g_timersMu) = 0;
};
TimerService& Timers() {
  static TimerService* t = new TimerService;
  return *t;
}

// Caller holds the service lock; a timer is now due at `due`. True when the thread must be woken
// for it (the caller notifies after letting the lock go, so that the thread does not wake into it).
// A timer removed needs no wake: the thread then looks at its old due time, finds nothing and sleeps
// on, which costs one wake-up then instead of one per change (a timer restarted on every key press
// would otherwise wake it twice a key).
bool NeedsWakeLocked(TimerService& t, uint64_t due) QX_REQUIRES(g_timersMu) {
  if (due >= t.wakesAt) return false;
  ++t.generation;
  t.wakesAt = 0;
  return true;
}

void RunFires(const std::shared_ptr<TimerEntry>& entry);

// Caller holds the service lock.
void ScheduleLocked(TimerService& t, const std::shared_ptr<TimerEntry>& entry) QX_REQUIRES(g_timersMu) {
  entry->seq = t.nextSeq++;
  entry->scheduled = true;
  t.schedule.emplace(std::make_pair(entry->due, entry->seq), entry);
}

// Caller holds the service lock. Gives back the callable so that it is destroyed outside it.
std::shared_ptr<task_func> CancelLocked(TimerService& t, TimerEntry& entry) QX_REQUIRES(g_timersMu) {
  entry.cancelled = true;
  if (entry.scheduled) {
    t.schedule.erase(std::make_pair(entry.due, entry.seq));
    entry.scheduled = false;
  }
  return std::move(entry.fn);
}

// Wakes the timer thread after every advance of the virtual clock and every switch of the clock.
void OnClockChanged() {
  TimerService& t = Timers();
  qx::MutexLock g(g_timersMu);
  ++t.generation;
  t.cv.notify_all();
}

// The timer thread does not wait inside ClockWaitUntil: due times are fixed when a timer is queued,
// so it need not count among the clock's waiters, and tests that wait for "their" waiter before
// advancing are not misled by it. It sleeps until the first due time (under the virtual clock, until
// the clock moves) and is woken when a timer is added that is due before that time, and by the
// clock's listener after each advance and switch.
void WaitForNextDue(TimerService& t, qx::MutexLock& lk) QX_REQUIRES(g_timersMu) {
  // A due time further away than this is slept on as none: the time point would overflow.
  constexpr uint64_t kFarMs = 1ULL << 40;
  uint64_t seen = t.generation;
  auto changed = [&]() QX_REQUIRES(g_timersMu) { return t.generation != seen; };
  if (t.schedule.empty()) {
    t.wakesAt = TimerService::kNever;
    t.cv.wait(lk.native(), changed);
  } else {
    uint64_t due = t.schedule.begin()->first.first;
    uint64_t now = qx::ClockTickMs();
    if (now >= due) return;
    t.wakesAt = due;
    if (qx::IsVirtualClock() || due - now > kFarMs) {
      t.cv.wait(lk.native(), changed);
    } else {
      // The real clock's tick is the steady clock's milliseconds.
      t.cv.wait_until(lk.native(), std::chrono::steady_clock::time_point(std::chrono::milliseconds(due)), changed);
    }
  }
  t.wakesAt = 0;
}

void TimerLoop() {
  pthread_setname_np(pthread_self(), "pool timers");
  TimerService& t = Timers();
  qx::MutexLock lk(g_timersMu);
  for (;;) {
    WaitForNextDue(t, lk);
    uint64_t now = qx::ClockTickMs();
    std::vector<std::shared_ptr<TimerEntry>> toQueue;
    while (!t.schedule.empty() && t.schedule.begin()->first.first <= now) {
      std::shared_ptr<TimerEntry> e = std::move(t.schedule.begin()->second);
      t.schedule.erase(t.schedule.begin());
      e->scheduled = false;
      if (e->interval == 0) {
        e->pendingFires = 1;
      } else {
        uint64_t periods = (now - e->due) / e->interval + 1;
        e->pendingFires += periods;
        e->due += periods * e->interval;
        ScheduleLocked(t, e);
      }
      if (!e->runnerQueued) {
        e->runnerQueued = true;
        toQueue.push_back(std::move(e));
      }
    }
    if (toQueue.empty()) continue;
    t.handing = toQueue.size();
    lk.Unlock();
    for (auto& e : toQueue) {
      std::shared_ptr<CorePool> pool = e->pool;
      if (!pool->Queue([e] { RunFires(e); })) {
        qx::MutexLock g(g_timersMu);
        e->runnerQueued = false;
      }
    }
    toQueue.clear();
    lk.Lock();
    t.handing = 0;
  }
}

// One runner per timer at a time, so the runs of a repeating timer never overlap.
void RunFires(const std::shared_ptr<TimerEntry>& entry) {
  for (;;) {
    std::shared_ptr<task_func> fn;
    {
      qx::MutexLock g(g_timersMu);
      if (entry->cancelled || entry->pendingFires == 0 || !entry->fn) {
        entry->runnerQueued = false;
        return;
      }
      --entry->pendingFires;
      fn = entry->fn;
      if (entry->interval == 0) entry->fn.reset();
    }
    try {
      if (*fn) (*fn)();
    } catch (...) {
    }
  }
}

std::shared_ptr<TimerEntry> AddTimer(task_func&& fn, uint64_t delay, uint64_t interval, const char* name) {
  std::shared_ptr<CorePool> pool = FindPool(name);
  if (!pool) return nullptr;
  auto e = std::make_shared<TimerEntry>();
  e->pool = std::move(pool);
  auto callable = std::make_shared<task_func>(std::move(fn));
  e->interval = interval;
  TimerService& t = Timers();
  static std::once_flag started;
  std::call_once(started, [] {
    qx::AddClockListener(&OnClockChanged);
    // The stepper of a host's virtual clock: the next due time, and due timers not yet handed on.
    qx::AddClockSource({[] {
                          TimerService& ts = Timers();
                          qx::MutexLock g(g_timersMu);
                          return ts.handing > 0 ||
                                 (!ts.schedule.empty() && ts.schedule.begin()->first.first <= qx::ClockTickMs());
                        },
                        [] {
                          TimerService& ts = Timers();
                          qx::MutexLock g(g_timersMu);
                          return ts.schedule.empty() ? qx::kClockNoDeadline : ts.schedule.begin()->first.first;
                        }});
    std::thread(TimerLoop).detach();
  });
  bool wake;
  {
    qx::MutexLock g(g_timersMu);
    e->fn = std::move(callable);
    uint64_t now = qx::ClockTickMs();
    e->due = delay > qx::kClockNoDeadline - 1 - now ? qx::kClockNoDeadline - 1 : now + delay;
    ScheduleLocked(t, e);
    wake = NeedsWakeLocked(t, e->due);
  }
  if (wake) t.cv.notify_all();
  return e;
}

// Drops the timers of an ended pool.
void CancelTimersOf(const CorePool* pool) {
  TimerService& t = Timers();
  std::vector<std::shared_ptr<TimerEntry>> entries;
  std::vector<std::shared_ptr<task_func>> dropped;  // destroyed after the lock
  qx::MutexLock g(g_timersMu);
  for (auto& [key, e] : t.schedule) {
    if (e->pool.get() == pool) entries.push_back(e);
  }
  for (auto& e : entries) dropped.push_back(CancelLocked(t, *e));
}
}  // namespace

namespace {
// Whether a repeating timer's callable runs now, and on which thread: the release of its last
// handle waits for that run, so what the callable captured may go once the release returns.
struct TimerRuns {
  qx::Mutex mu;
  std::condition_variable cv;
  bool released QX_GUARDED_BY(mu) = false;
  bool running QX_GUARDED_BY(mu) = false;
  std::thread::id runner QX_GUARDED_BY(mu);

  // The callable as the timer runs it: not at all once released (a run may already have been
  // handed its copy when the release comes).
  static task_func Wrap(std::shared_ptr<TimerRuns> runs, task_func fn) {
    return [runs = std::move(runs), fn = std::move(fn)] {
      {
        qx::MutexLock g(runs->mu);
        if (runs->released) return;
        runs->running = true;
        runs->runner = std::this_thread::get_id();
      }
      struct Ended {
        TimerRuns& r;
        ~Ended() {
          qx::MutexLock g(r.mu);
          r.running = false;
          r.cv.notify_all();
        }
      } ended{*runs};
      if (fn) fn();
    };
  }
};
}  // namespace

class CTimerTask {
 public:
  CTimerTask(std::shared_ptr<TimerEntry> e, std::shared_ptr<TimerRuns> runs)
      : entry_(std::move(e)), runs_(std::move(runs)) {}
  ~CTimerTask() {
    TimerService& t = Timers();
    std::shared_ptr<task_func> fn;  // goes last, outside both locks
    {
      qx::MutexLock g(g_timersMu);
      fn = CancelLocked(t, *entry_);
    }
    // A run under way is waited for, unless this is that run letting its own timer go.
    TimerRuns& r = *runs_;
    const std::thread::id self = std::this_thread::get_id();
    qx::MutexLock lk(r.mu);
    r.released = true;
    r.cv.wait(lk.native(), [&]() QX_REQUIRES(r.mu) { return !r.running || r.runner == self; });
  }
  CTimerTask(const CTimerTask&) = delete;
  CTimerTask& operator=(const CTimerTask&) = delete;

 private:
  std::shared_ptr<TimerEntry> entry_;
  std::shared_ptr<TimerRuns> runs_;
};

// ---- the event ----------------------------------------------------------------------------
CEvent::CEvent() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
CEvent::~CEvent() {
  if (handle_) CloseHandle(handle_);
}
bool CEvent::wait(DWORD ms) const { return WaitForSingleObject(handle_, ms) == WAIT_OBJECT_0; }
void CEvent::set() { SetEvent(handle_); }

// ---- the functions ------------------------------------------------------------------------
bool add_custom_taskpool(unsigned int maxThreads, const char* name) {
  if (!name || !*name || maxThreads == 0) return false;
  Registry& r = Pools();
  qx::MutexLock g(g_poolsMu);
  auto it = r.pools.find(std::string_view(name));
  if (it != r.pools.end()) {
    ++it->second->owners;
    return true;
  }
  r.pools.emplace(name, std::make_shared<CorePool>(name, maxThreads));
  r.generation.fetch_add(1, std::memory_order_release);
  return true;
}

bool queue_work_task(task_func fn, const char* name, bool flag) {
  CorePool* pool = FindPoolCached(name);
  return pool && pool->Queue(std::move(fn));
}

bool queue_timer_task(task_func fn, DWORD delayMs, const char* name) {
  return AddTimer(std::move(fn), delayMs, 0, name) != nullptr;
}

timer_handle queue_timerex_task(task_func fn, DWORD intervalMs, const char* name) {
  uint64_t interval = intervalMs == 0 ? 1 : intervalMs;
  auto runs = std::make_shared<TimerRuns>();
  std::shared_ptr<TimerEntry> e = AddTimer(TimerRuns::Wrap(runs, std::move(fn)), interval, interval, name);
  if (!e) return nullptr;
  return std::make_shared<CTimerTask>(std::move(e), std::move(runs));
}

std::shared_ptr<CEvent> shutdown_custom_taskpool(const char* name) {
  if (!name) return nullptr;
  std::shared_ptr<CorePool> ended;
  std::shared_ptr<CEvent> done;
  {
    Registry& r = Pools();
    qx::MutexLock g(g_poolsMu);
    auto it = r.pools.find(std::string_view(name));
    if (it == r.pools.end()) return nullptr;
    done = it->second->done;
    if (--it->second->owners > 0) return done;
    ended = std::move(it->second);
    r.pools.erase(it);
    r.generation.fetch_add(1, std::memory_order_release);
  }
  CancelTimersOf(ended.get());
  ended->Stop();
  return done;
}

bool wait_pool_threads_for_testing(DWORD ms) {
  ThreadCount& t = Threads();
  qx::MutexLock lk(t.mu);
  auto none = [&]() QX_REQUIRES(t.mu) { return t.live == 0; };
  if (ms == INFINITE) {
    t.cv.wait(lk.native(), none);
    return true;
  }
  return t.cv.wait_for(lk.native(), std::chrono::milliseconds(ms), none);
}

}  // namespace task_pool

std::wstring CreateUniqueUUID() {
  GUID g{};
  CoCreateGuid(&g);
  return qx::GuidToString(g);
}

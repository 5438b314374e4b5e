// The GUI queue: a bounded ring that any thread queues to with one atomic operation, a list under
// the queue's mutex for what comes while the ring is full (and until that list has been taken, so
// the order holds), window timers kept beside them, and the registered windows in a table of their
// own. Small items are never allocated.
//
// Order: the pumping thread runs what it took before (`taken`), then the ring, then the locked list,
// which it takes whole and only once the ring is empty; while the list holds anything, new items
// join it. A loop that goes to sleep marks itself waiting and passes the heavy process barrier
// before it looks at the ring a last time; a thread queueing to the ring passes the light one
// before it looks for a waiting loop: one of them sees the other.
#include "platform/base/threadsafety.h"
#include "platform/zqcore/guiloop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/handles.h"
#include "platform/zqcore/procbarrier.h"

namespace qx::gui {

// Waiting items past which the queue warns.
constexpr size_t kCrowdedItems = 100000;

struct LoopAccess {
  static int& Code(MessageLoop& l) { return l.code_; }
  static bool& EndedByQuit(MessageLoop& l) { return l.endedByQuit_; }
};

namespace {

class Ring {
 public:
  size_t Size() const { return count_; }
  void Push(GuiTask&& task) {
    if (count_ == buf_.size()) Grow();
    buf_[(head_ + count_) & (buf_.size() - 1)] = std::move(task);
    ++count_;
  }
  bool Pop(GuiTask* out) {
    if (count_ == 0) return false;
    *out = std::move(buf_[head_]);
    head_ = (head_ + 1) & (buf_.size() - 1);
    --count_;
    return true;
  }
  void Swap(Ring& o) noexcept {
    buf_.swap(o.buf_);
    std::swap(head_, o.head_);
    std::swap(count_, o.count_);
  }
  std::vector<GuiTask> TakeAll() {
    std::vector<GuiTask> all;
    all.reserve(count_);
    GuiTask t;
    while (Pop(&t)) all.push_back(std::move(t));
    return all;
  }

 private:
  void Grow() {
    std::vector<GuiTask> bigger(buf_.empty() ? 256 : buf_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(buf_[(head_ + i) & (buf_.size() - 1)]);
    buf_.swap(bigger);
    head_ = 0;
  }
  std::vector<GuiTask> buf_;
  size_t head_ = 0;
  size_t count_ = 0;
};

// The lock-free part of the queue: cells claimed by any thread in order (one compare-and-swap of
// the tail), taken by the pumping thread alone. A cell's sequence number says whose turn it is:
// pos for the thread queueing position pos, pos + 1 once its item is in, and pos + kCells when the
// pump has taken it and the cell is free for the next round.
class FastRing {
 public:
  static constexpr uint64_t kCells = 1024;

  FastRing() : cells_(new Cell[kCells]) {
    for (uint64_t i = 0; i < kCells; ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }
  // Any thread. The next free cell (its task empty), claimed: the caller fills it and publishes it
  // with Publish(*pos) at once. Null when the ring is full.
  GuiTask* Claim(uint64_t* pos) {
    uint64_t p = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Cell& c = cells_[p & (kCells - 1)];
      const uint64_t seq = c.seq.load(std::memory_order_acquire);
      const auto turn = static_cast<int64_t>(seq - p);
      if (turn == 0) {
        if (tail_.compare_exchange_weak(p, p + 1, std::memory_order_relaxed, std::memory_order_relaxed)) {
          *pos = p;
          return &c.task;
        }
      } else if (turn < 0) {
        return nullptr;  // the cell still holds the item of the round before
      } else {
        p = tail_.load(std::memory_order_relaxed);
      }
    }
  }
  void Publish(uint64_t pos) { cells_[pos & (kCells - 1)].seq.store(pos + 1, std::memory_order_release); }
  // False (the task kept) when the ring is full.
  bool TryPush(GuiTask& task) {
    uint64_t pos;
    GuiTask* cell = Claim(&pos);
    if (!cell) return false;
    *cell = std::move(task);
    Publish(pos);
    return true;
  }
  // The pumping thread. The next item, left in its cell to be run there: its cell stays taken
  // until Done(*pos), and threads that reach it meanwhile (the ring gone round while the item runs
  // a nested loop) find the ring full. Null when empty. When a thread has claimed the next cell but
  // not filled it yet, waits for it (a few instructions away), as later items must not pass it.
  GuiTask* Take(uint64_t* pos) {
    const uint64_t p = head_.load(std::memory_order_relaxed);
    Cell& c = cells_[p & (kCells - 1)];
    if (__builtin_expect(c.seq.load(std::memory_order_acquire) != p + 1, 0)) {
      if (tail_.load(std::memory_order_acquire) == p) return nullptr;
      while (c.seq.load(std::memory_order_acquire) != p + 1) std::this_thread::yield();
    }
    head_.store(p + 1, std::memory_order_relaxed);
    *pos = p;
    return &c.task;
  }
  // The item at pos has run (and let go of what it held): its cell is free.
  void Done(uint64_t pos) { cells_[pos & (kCells - 1)].seq.store(pos + kCells, std::memory_order_release); }
  // The pumping thread, for items that are dropped.
  bool Pop(GuiTask* out) {
    uint64_t pos;
    GuiTask* task = Take(&pos);
    if (!task) return false;
    *out = std::move(*task);
    Done(pos);
    return true;
  }
  // Whether any item is in or on its way (any thread; exact for the pumping thread).
  bool Claimed() const { return tail_.load(std::memory_order_acquire) != head_.load(std::memory_order_relaxed); }
  size_t Count() const {
    return static_cast<size_t>(tail_.load(std::memory_order_relaxed) - head_.load(std::memory_order_relaxed));
  }

 private:
  struct Cell {
    std::atomic<uint64_t> seq{0};
    GuiTask task;
  };
  std::unique_ptr<Cell[]> cells_;
  alignas(64) std::atomic<uint64_t> tail_{0};  // the next position to claim
  alignas(64) std::atomic<uint64_t> head_{0};  // the next position to take (the pump writes it)
};

struct Timer {
  UINT elapse = 1;
  TIMERPROC proc = nullptr;
  uint64_t due = 0;
  uint64_t serial = 0;
};
using TimerKey = std::pair<HWND, UINT_PTR>;

struct Fired {
  TimerKey key;
  uint64_t serial;
};

struct Window {
  WindowProc proc;
};

struct IdleTask {
  uint64_t after;  // runs once more than this many items and timers have run
  GuiTask task;
};

struct State {
  FastRing ring;
  // Set while `queue` holds items queued past a full ring; everything queued then joins them.
  std::atomic<bool> overflowed{false};
  // Loops waiting for work (waiters, for the threads that queue to the ring without the lock).
  std::atomic<int> sleeping{0};

  qx::Mutex mu;
  std::condition_variable cv;
  Ring queue QX_GUARDED_BY(mu);
  int waiters QX_GUARDED_BY(mu) = 0;
  uint64_t stamp QX_GUARDED_BY(mu) = 0;  // bumped by every change a waiting loop must look at
  bool quitPending QX_GUARDED_BY(mu) = false;
  int quitCode QX_GUARDED_BY(mu) = 0;
  std::vector<MessageLoop*> loops QX_GUARDED_BY(mu);  // running, innermost last
  std::map<TimerKey, Timer> timers QX_GUARDED_BY(mu);
  uint64_t timerSerial QX_GUARDED_BY(mu) = 0;
  UINT_PTR nextThreadTimerId QX_GUARDED_BY(mu) = 0x7FFF0000;
  std::vector<IdleTask> idleTasks QX_GUARDED_BY(mu);
  // A loop asleep for its next item, and the stamp it went to sleep on (the clock's stepper asks).
  bool loopAsleep QX_GUARDED_BY(mu) = false;
  uint64_t asleepStamp QX_GUARDED_BY(mu) = 0;

  std::atomic<DWORD> guiThread{0};
  // The items the pumping thread took from the queue at once (one lock for many items); it alone
  // touches them, and runs them before anything queued since. Empty whenever no pump runs: a pump
  // that ends with some left puts them in `front`, where the next pump (on any thread) takes them.
  Ring taken;
  std::atomic<size_t> takenCount{0};
  Ring front QX_GUARDED_BY(mu);
  std::atomic<bool> frontHeld{false};
  // Items and timers run so far; written by the GUI thread only (a plain add, no locked one).
  std::atomic<uint64_t> ran{0};

  qx::SharedMutex winMu;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows QX_GUARDED_BY(winMu);
  uintptr_t nextWindow QX_GUARDED_BY(winMu) = 0x00010000;
};

// Never destroyed: items may still be queued at exit. Made on first use; after that, one load.
std::atomic<State*> g_state{nullptr};
[[gnu::noinline]] State* MakeState() {
  static State* s = new State;
  g_state.store(s, std::memory_order_release);
  return s;
}
[[gnu::always_inline]] inline State& S() {
  State* s = g_state.load(std::memory_order_acquire);
  return __builtin_expect(s != nullptr, 1) ? *s : *MakeState();
}

thread_local int tlsPumps = 0;
std::atomic<int> g_pumping{0};  // loops and pumps running now, on every thread

void GiveBackTaken(State& s);
void TakeFront(State& s);
void WatchForStepper();

// Marks the calling thread as the GUI thread for the scope; a pumping loop is work the clock's
// stepper waits for, except while it sleeps on the clock.
class PumpScope {
 public:
  PumpScope() {
    CheckGuiThread("the GUI loop");
    WatchForStepper();
    State& s = S();
    s.guiThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    if (tlsPumps == 0 && s.frontHeld.load(std::memory_order_acquire)) TakeFront(s);
    ++tlsPumps;
    g_pumping.fetch_add(1, std::memory_order_relaxed);
  }
  ~PumpScope() {
    if (tlsPumps == 1) GiveBackTaken(S());
    g_pumping.fetch_sub(1, std::memory_order_relaxed);
    --tlsPumps;
  }

 private:
  qx::ClockWorkThread work_;
};

// The pumping thread's next item from what it took earlier; no lock.
bool PopTaken(State& s, GuiTask* out) {
  if (!s.taken.Pop(out)) return false;
  s.takenCount.store(s.taken.Size(), std::memory_order_relaxed);
  return true;
}

// The locked list's first item, the rest taken along for the next pops; only once the ring is
// empty (what it holds came first). Under the lock, with nothing taken.
bool PopQueuedLocked(State& s, GuiTask* out) QX_REQUIRES(s.mu) {
  if (s.queue.Size() == 0 || s.ring.Claimed()) return false;
  s.taken.Swap(s.queue);
  s.taken.Pop(out);
  s.takenCount.store(s.taken.Size(), std::memory_order_relaxed);
  s.overflowed.store(false, std::memory_order_relaxed);  // from now on the ring again
  return true;
}

void Invoke(GuiTask& task);
void Completed(State& s, uint64_t n);

// Runs the pumping thread's next item that needs no lock: what it took, else the ring's (run in
// its cell). False when there is none.
bool RunUnlocked(State& s) {
  GuiTask call;
  if (PopTaken(s, &call)) {
    Invoke(call);
  } else {
    uint64_t pos;
    GuiTask* task = s.ring.Take(&pos);
    if (!task) return false;
    Invoke(*task);
    s.ring.Done(pos);
  }
  Completed(s, 1);
  return true;
}

// A pump that ends with taken items left (an exit or a bounded pump) puts them in front, so that
// any thread's next pump starts with them.
void GiveBackTaken(State& s) {
  if (s.taken.Size() == 0) return;
  qx::MutexLock lock(s.mu);
  Ring merged;
  GuiTask t;
  while (s.taken.Pop(&t)) merged.Push(std::move(t));
  while (s.front.Pop(&t)) merged.Push(std::move(t));
  s.front.Swap(merged);
  s.takenCount.store(0, std::memory_order_relaxed);
  s.frontHeld.store(true, std::memory_order_release);
}

// An outermost pump starts with what the last one left.
void TakeFront(State& s) {
  qx::MutexLock lock(s.mu);
  GuiTask t;
  while (s.front.Pop(&t)) s.taken.Push(std::move(t));
  s.takenCount.store(s.taken.Size(), std::memory_order_relaxed);
  s.frontHeld.store(false, std::memory_order_relaxed);
}

// Before a loop sleeps: marks it waiting, then (after the heavy barrier) whether the ring got
// anything meanwhile. Under the lock.
bool RingQuietForSleep(State& s) QX_REQUIRES(s.mu) {
  ++s.waiters;
  s.sleeping.store(s.waiters, std::memory_order_relaxed);
  qx::zqcore::HeavyBarrier();
  return !s.ring.Claimed();
}
void DoneSleeping(State& s) QX_REQUIRES(s.mu) {
  --s.waiters;
  s.sleeping.store(s.waiters, std::memory_order_relaxed);
}

void WakeLocked(State& s) QX_REQUIRES(s.mu) {
  ++s.stamp;
  if (s.waiters) s.cv.notify_all();
}

void Completed(State& s, uint64_t n) { s.ran.store(s.ran.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

// The idle tasks whose item or timer has run since they were queued.
void TakeIdleTasksLocked(State& s, std::vector<GuiTask>* out) QX_REQUIRES(s.mu) {
  if (s.idleTasks.empty()) return;
  const uint64_t ran = s.ran.load(std::memory_order_relaxed);
  for (auto it = s.idleTasks.begin(); it != s.idleTasks.end();) {
    if (it->after < ran) {
      out->push_back(std::move(it->task));
      it = s.idleTasks.erase(it);
    } else {
      ++it;
    }
  }
}


void RunIdleTasks(std::vector<GuiTask>& tasks) {
  for (GuiTask& t : tasks) Invoke(t);
  tasks.clear();
}

// Under the virtual clock, window timers fall due when another thread advances it: a waiting
// pump is woken then, as for new work.
void WatchClock() {
  static std::once_flag once;
  std::call_once(once, [] {
    AddClockListener([] {
      State& s = S();
      qx::MutexLock lock(s.mu);
      WakeLocked(s);
    });
  });
}

uint64_t NextDueLocked(const State& s) QX_REQUIRES(s.mu);

// The stepper of a host's virtual clock sees a loop that sleeps while it has work waiting (woken,
// not yet running) as busy.
void WatchForStepper() {
  static std::once_flag once;
  std::call_once(once, [] {
    qx::AddClockSource({[] {
                          State& s = S();
                          qx::MutexLock lock(s.mu);
                          if (!s.loopAsleep) return false;
                          return s.stamp != s.asleepStamp || s.queue.Size() > 0 || s.ring.Claimed() ||
                                 NextDueLocked(s) <= ClockTickMs();
                        },
                        nullptr});
  });
}

// Runs the task and lets go of what it holds, both outside the queue's lock.
void Invoke(GuiTask& task) {
  try {
    task();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "GUI queue: an item ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "GUI queue: an item ended with an exception\n");
  }
  task.Reset();
}

std::shared_ptr<Window> FindWindow(HWND hwnd) {
  if (!hwnd) return nullptr;
  State& s = S();
  qx::ReaderLock lock(s.winMu);
  auto it = s.windows.find(hwnd);
  return it == s.windows.end() ? nullptr : it->second;
}

LRESULT CallWindow(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  std::shared_ptr<Window> w = FindWindow(hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(hwnd, msg, wp, lp);
}

// Timers due at `now`, rescheduled one period from now. Under the lock.
void CollectDue(State& s, uint64_t now, std::vector<Fired>* fired, const std::unordered_set<uint64_t>* skip)
    QX_REQUIRES(s.mu) {
  for (auto& [key, t] : s.timers) {
    if (t.due > now) continue;
    if (skip && skip->count(t.serial)) continue;
    t.due = now + t.elapse;
    fired->push_back({key, t.serial});
  }
}

uint64_t NextDueLocked(const State& s) QX_REQUIRES(s.mu) {
  uint64_t next = kClockNoDeadline;
  for (const auto& [key, t] : s.timers) next = std::min(next, t.due);
  return next;
}

void Fire(State& s, const Fired& f) {
  TIMERPROC proc;
  {
    qx::MutexLock lock(s.mu);
    auto it = s.timers.find(f.key);
    if (it == s.timers.end() || it->second.serial != f.serial) return;  // killed or restarted meanwhile
    proc = it->second.proc;
  }
  HWND hwnd = f.key.first;
  UINT_PTR id = f.key.second;
  try {
    if (proc)
      proc(hwnd, WM_TIMER, id, static_cast<DWORD>(ClockTickMs()));
    else if (hwnd)
      CallWindow(hwnd, WM_TIMER, id, 0);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "GUI queue: a timer ended with an exception: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "GUI queue: a timer ended with an exception\n");
  }
}

// One step of a pump: one queued item, else the due timers. False when there was nothing.
// `firedSerials` (when given) keeps each timer to one firing per pump.
size_t Step(State& s, std::unordered_set<uint64_t>* firedSerials) {
  if (RunUnlocked(s)) return 1;
  GuiTask call;
  std::vector<Fired> fired;
  for (;;) {
    if (RunUnlocked(s)) return 1;
    qx::MutexLock lock(s.mu);
    if (PopQueuedLocked(s, &call)) break;
    if (s.ring.Claimed()) continue;  // queued to the ring meanwhile: it comes first
    if (s.timers.empty()) return 0;
    CollectDue(s, ClockTickMs(), &fired, firedSerials);
    if (fired.empty()) return 0;
    break;
  }
  if (fired.empty()) {
    Invoke(call);
    Completed(s, 1);
    return 1;
  }
  for (const Fired& f : fired) {
    if (firedSerials) firedSerials->insert(f.serial);
    Fire(s, f);
  }
  Completed(s, fired.size());
  return fired.size();
}

}  // namespace

void CheckGuiThread(const char* entry) {
#if QX_GUI_THREAD_CHECKS
  // Only a loop running now says for sure which thread is the GUI thread.
  if (tlsPumps > 0 || g_pumping.load(std::memory_order_relaxed) == 0) return;
  const DWORD gui = S().guiThread.load(std::memory_order_relaxed);
  const DWORD self = GetCurrentThreadId();
  if (gui == self) return;
  std::fprintf(stderr, "GUI-thread-only %s called on thread %u while thread %u runs the GUI loop\n", entry,
               static_cast<unsigned>(self), static_cast<unsigned>(gui));
  std::abort();
#else
  (void)entry;
#endif
}

// ---- windows ------------------------------------------------------------------------------------
HWND RegisterWindow(WindowProc proc) {
  State& s = S();
  auto w = std::make_shared<Window>();
  w->proc = std::move(proc);
  qx::WriterLock lock(s.winMu);
  HWND hwnd = reinterpret_cast<HWND>(s.nextWindow);
  s.nextWindow += 2;
  s.windows.emplace(hwnd, std::move(w));
  return hwnd;
}

BOOL UnregisterWindow(HWND hwnd) {
  State& s = S();
  std::shared_ptr<Window> gone;
  {
    qx::WriterLock lock(s.winMu);
    auto it = s.windows.find(hwnd);
    if (it == s.windows.end()) return FALSE;
    gone = std::move(it->second);
    s.windows.erase(it);
  }
  {
    qx::MutexLock lock(s.mu);
    for (auto it = s.timers.begin(); it != s.timers.end();)
      it = it->first.first == hwnd ? s.timers.erase(it) : std::next(it);
    WakeLocked(s);
  }
  return TRUE;  // the procedure (and what it holds) goes with the last call still running it
}

bool IsRegisteredWindow(HWND hwnd) { return FindWindow(hwnd) != nullptr; }

// ---- queue --------------------------------------------------------------------------------------
namespace {
// After an item went into the ring without the lock: wakes a loop that went to sleep meanwhile.
[[gnu::always_inline]] inline void WakeForRing(State& s) {
  qx::zqcore::LightBarrier();
  if (__builtin_expect(s.sleeping.load(std::memory_order_relaxed) != 0, 0)) {
    qx::MutexLock lock(s.mu);
    WakeLocked(s);
  }
}
}  // namespace

namespace detail {
GuiTask* ClaimCell(uint64_t* pos) noexcept {
  State& s = S();
  return s.overflowed.load(std::memory_order_relaxed) ? nullptr : s.ring.Claim(pos);
}
void CommitCell(uint64_t pos) noexcept {
  State& s = S();
  s.ring.Publish(pos);
  WakeForRing(s);
}
}  // namespace detail

bool QueueTask(GuiTask task) {
  if (!task) return false;
  State& s = S();
  if (!s.overflowed.load(std::memory_order_relaxed) && s.ring.TryPush(task)) {
    WakeForRing(s);
    return true;
  }
  bool crowded = false;
  {
    qx::MutexLock lock(s.mu);
    // The list decides under the lock: a pump that took it whole has turned back to the ring.
    if (s.overflowed.load(std::memory_order_relaxed) || !s.ring.TryPush(task)) {
      s.queue.Push(std::move(task));
      s.overflowed.store(true, std::memory_order_relaxed);
      // The list only grows one by one and empties whole: this is each crossing, once.
      crowded = s.queue.Size() == kCrowdedItems + 1;
    }
    if (s.waiters) {
      ++s.stamp;
      s.cv.notify_all();
    }
  }
  // Nothing bounds the list: a GUI thread that stalls shows here.
  if (crowded)
    std::fprintf(stderr, "GUI queue: more than %zu items wait (is the GUI thread stalled?)\n", kCrowdedItems);
  return true;
}

void QueueIdleTask(GuiTask task) {
  if (!task) return;
  State& s = S();
  qx::MutexLock lock(s.mu);
  s.idleTasks.push_back({s.ran.load(std::memory_order_relaxed), std::move(task)});
}

// ---- loops --------------------------------------------------------------------------------------
int MessageLoop::Run() {
  State& s = S();
  PumpScope scope;
  endedByQuit_ = false;
  int code = 0;
  {
    qx::MutexLock lock(s.mu);
    s.loops.push_back(this);
  }
  std::vector<GuiTask> idle;
  for (;;) {
    GuiTask call;
    std::vector<Fired> fired;
    if (!exit_.load(std::memory_order_acquire) && RunUnlocked(s)) continue;
    {
      qx::MutexLock lk(s.mu);
      if (exit_.load(std::memory_order_relaxed)) {
        code = code_;
        break;
      }
      if (!PopQueuedLocked(s, &call)) {
        if (s.ring.Claimed()) continue;  // queued to the ring meanwhile (before a quit, perhaps)
        if (s.quitPending) {
          endedByQuit_ = true;
          code = s.quitCode;
          break;
        }
        if (!s.timers.empty()) CollectDue(s, ClockTickMs(), &fired, nullptr);
        if (fired.empty()) TakeIdleTasksLocked(s, &idle);
        if (fired.empty() && idle.empty()) {
          const uint64_t seen = s.stamp;
          const uint64_t deadline = NextDueLocked(s);
          if (RingQuietForSleep(s)) {
            qx::ClockLoopWait asleep;
            s.loopAsleep = true;
            s.asleepStamp = seen;
            ClockWaitUntil(lk.native(), s.cv, deadline, [&]() QX_REQUIRES(s.mu) {
              return exit_.load(std::memory_order_relaxed) || s.stamp != seen || s.queue.Size() > 0 ||
                     s.ring.Claimed();
            });
            s.loopAsleep = false;
          }
          DoneSleeping(s);
          continue;
        }
      }
    }
    if (!idle.empty()) {
      RunIdleTasks(idle);
    } else if (fired.empty()) {
      Invoke(call);
      Completed(s, 1);
    } else {
      for (const Fired& f : fired) Fire(s, f);
      Completed(s, fired.size());
    }
  }
  {
    qx::MutexLock lock(s.mu);
    s.loops.erase(std::find(s.loops.begin(), s.loops.end(), this));
    exit_.store(false, std::memory_order_relaxed);
    // The outermost loop takes the quit away; nested ones leave it for the loops around them.
    if (endedByQuit_ && s.loops.empty() && tlsPumps == 1) s.quitPending = false;
  }
  return code;
}

void MessageLoop::Exit(int code) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  code_ = code;
  exit_.store(true, std::memory_order_release);
  WakeLocked(s);
}

int RunMessageLoop() {
  MessageLoop loop;
  return loop.Run();
}

int LoopDepth() {
  State& s = S();
  qx::MutexLock lock(s.mu);
  return static_cast<int>(s.loops.size());
}

DWORD GuiThreadId() { return S().guiThread.load(std::memory_order_relaxed); }

// ---- pumps --------------------------------------------------------------------------------------
size_t RunUntilIdle(size_t maxItems) {
  State& s = S();
  PumpScope scope;
  std::unordered_set<uint64_t> firedSerials;
  size_t ran = 0;
  while (ran < maxItems) {
    size_t n = Step(s, &firedSerials);
    if (n == 0) break;
    ran += n;
  }
  return ran;
}

size_t AdvanceClockAndRun(uint64_t ms) {
  size_t ran = RunUntilIdle();
  if (!IsVirtualClock()) return ran;
  State& s = S();
  const uint64_t target = ClockTickMs() + ms;
  for (;;) {
    uint64_t now = ClockTickMs();
    uint64_t next;
    {
      qx::MutexLock lock(s.mu);
      next = NextDueLocked(s);
    }
    uint64_t stepTo = std::min(next, target);
    if (stepTo > now) AdvanceClock(stepTo - now);
    ran += RunUntilIdle();
    if (stepTo >= target) break;
  }
  return ran;
}

bool RunUntil(const std::function<bool()>& done, uint64_t realTimeoutMs) {
  State& s = S();
  PumpScope scope;
  WatchClock();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(realTimeoutMs);
  constexpr uint64_t kFirstLookMs = 1, kLastLookMs = 250;
  uint64_t lookMs = kFirstLookMs;
  std::vector<GuiTask> idle;
  for (;;) {
    RunUntilIdle();
    if (done()) return true;
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    bool woken = false;
    {
      qx::MutexLock lk(s.mu);
      TakeIdleTasksLocked(s, &idle);
      if (idle.empty()) {
        const uint64_t seen = s.stamp;
        auto changed = [&]() QX_REQUIRES(s.mu) { return s.stamp != seen || s.queue.Size() > 0 || s.ring.Claimed(); };
        const uint64_t left = static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const uint64_t sleepMs = std::min(left, lookMs);
        if (!RingQuietForSleep(s)) {
          woken = true;
        } else if (IsVirtualClock()) {
          // The clock's listener wakes the wait when an advance may have made a timer due.
          woken = s.cv.wait_for(lk.native(), std::chrono::milliseconds(sleepMs), changed);
        } else {
          const uint64_t until = std::min(NextDueLocked(s), ClockTickMs() + sleepMs);
          woken = ClockWaitUntil(lk.native(), s.cv, until, changed);
        }
        DoneSleeping(s);
      }
    }
    if (!idle.empty()) {
      RunIdleTasks(idle);
      woken = true;
    }
    lookMs = woken ? kFirstLookMs : std::min(lookMs * 2, kLastLookMs);
  }
}

bool QuitPending(int* exitCode) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  if (exitCode) *exitCode = s.quitPending ? s.quitCode : 0;
  return s.quitPending;
}

bool TimerRunning(HWND hwnd, UINT_PTR id) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  return s.timers.count({hwnd, id}) != 0;
}

size_t PendingCount() {
  State& s = S();
  qx::MutexLock lock(s.mu);
  return s.queue.Size() + s.front.Size() + s.takenCount.load(std::memory_order_relaxed) + s.ring.Count();
}

void ResetForTesting() {
  State& s = S();
  std::vector<GuiTask> dropped;
  {
    qx::MutexLock lock(s.mu);
    dropped = s.taken.TakeAll();
    s.takenCount.store(0, std::memory_order_relaxed);
    for (GuiTask& t : s.front.TakeAll()) dropped.push_back(std::move(t));
    s.frontHeld.store(false, std::memory_order_relaxed);
    for (GuiTask item; s.ring.Pop(&item);) dropped.push_back(std::move(item));
    for (GuiTask& t : s.queue.TakeAll()) dropped.push_back(std::move(t));
    s.overflowed.store(false, std::memory_order_relaxed);
    for (IdleTask& t : s.idleTasks) dropped.push_back(std::move(t.task));
    s.idleTasks.clear();
    s.timers.clear();
    s.quitPending = false;
    s.quitCode = 0;
    WakeLocked(s);
  }
  // Discarded here, outside the lock: what a task held may queue again or call the bus.
  for (GuiTask& t : dropped) t.Reset();
}

}  // namespace qx::gui

using namespace qx::gui;

bool queue_gui_task(const wchar_t* name, std::function<void()> task, HWND hwnd, DWORD flags) {
  if (!task || !IsRegisteredWindow(hwnd)) return false;
  return QueueTask(std::move(task));
}

HWND gui_hwnd(DWORD threadId) {
  static HWND window = RegisterWindow([](HWND, UINT, WPARAM, LPARAM) -> LRESULT { return 0; });
  return window;
}

BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!IsRegisteredWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  QueueTask([hwnd, msg, wParam, lParam] { CallWindow(hwnd, msg, wParam, lParam); });
  return TRUE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return CallWindow(hwnd, msg, wParam, lParam); }

void PostQuitMessage(int exitCode) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  s.quitPending = true;
  s.quitCode = exitCode;
  WakeLocked(s);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  if (hwnd && !IsRegisteredWindow(hwnd)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  State& s = S();
  qx::MutexLock lock(s.mu);
  if (!hwnd && !s.timers.count({nullptr, id})) {
    do {
      id = s.nextThreadTimerId++;
      if (s.nextThreadTimerId == 0) s.nextThreadTimerId = 0x7FFF0000;
    } while (id == 0 || s.timers.count({nullptr, id}));
  }
  Timer& t = s.timers[{hwnd, id}];
  t.elapse = elapse ? elapse : 1;
  t.proc = proc;
  t.due = qx::ClockTickMs() + t.elapse;
  t.serial = ++s.timerSerial;
  WakeLocked(s);
  return id ? id : 1;
}

bool qx::gui::HasProcTimer(HWND hwnd) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  for (const auto& [key, timer] : s.timers)
    if (key.first == hwnd && timer.proc) return true;
  return false;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  if (s.timers.erase({hwnd, id}) == 0) return FALSE;
  WakeLocked(s);
  return TRUE;
}

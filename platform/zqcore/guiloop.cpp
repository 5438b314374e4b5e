// The GUI queue: a ring of tasks under one mutex (no allocation per small item once it has grown),
// window timers kept beside it, and the registered windows in a table of their own.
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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/sync.h"
#include "platform/base/handles.h"

namespace qx::gui {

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

  std::atomic<DWORD> guiThread{0};
  // The items the pumping thread took from the queue at once (one lock for many items); it alone
  // touches them, and runs them before anything queued since. Empty whenever no pump runs.
  Ring taken;
  std::atomic<size_t> takenCount{0};
  // Items and timers run so far; written by the GUI thread only (a plain add, no locked one).
  std::atomic<uint64_t> ran{0};

  qx::SharedMutex winMu;
  std::unordered_map<HWND, std::shared_ptr<Window>> windows QX_GUARDED_BY(winMu);
  uintptr_t nextWindow QX_GUARDED_BY(winMu) = 0x00010000;
};

State& S() {
  static State* s = new State;  // never destroyed: items may still be queued at exit
  return *s;
}

thread_local int tlsPumps = 0;
std::atomic<int> g_pumping{0};  // loops and pumps running now, on every thread

void GiveBackTaken(State& s);

// Marks the calling thread as the GUI thread for the scope.
class PumpScope {
 public:
  PumpScope() {
    CheckGuiThread("the GUI loop");
    S().guiThread.store(GetCurrentThreadId(), std::memory_order_relaxed);
    ++tlsPumps;
    g_pumping.fetch_add(1, std::memory_order_relaxed);
  }
  ~PumpScope() {
    if (tlsPumps == 1) GiveBackTaken(S());
    g_pumping.fetch_sub(1, std::memory_order_relaxed);
    --tlsPumps;
  }
};

// The pumping thread's next item from what it took earlier; no lock.
bool PopTaken(State& s, GuiTask* out) {
  if (!s.taken.Pop(out)) return false;
  s.takenCount.store(s.taken.Size(), std::memory_order_relaxed);
  return true;
}

// The queue's first item, the rest taken along for the next pops. Under the lock, with nothing taken.
bool PopQueuedLocked(State& s, GuiTask* out) QX_REQUIRES(s.mu) {
  if (s.queue.Size() == 0) return false;
  s.taken.Swap(s.queue);
  s.taken.Pop(out);
  s.takenCount.store(s.taken.Size(), std::memory_order_relaxed);
  return true;
}

// A pump that ends with taken items left (an exit or a bounded pump) puts them back in front of the
// queue, so that any thread's next pump starts with them.
void GiveBackTaken(State& s) {
  if (s.taken.Size() == 0) return;
  qx::MutexLock lock(s.mu);
  Ring merged;
  GuiTask t;
  while (s.taken.Pop(&t)) merged.Push(std::move(t));
  while (s.queue.Pop(&t)) merged.Push(std::move(t));
  s.queue.Swap(merged);
  s.takenCount.store(0, std::memory_order_relaxed);
}

void WakeLocked(State& s) QX_REQUIRES(s.mu) {
  ++s.stamp;
  if (s.waiters) s.cv.notify_all();
}

void Completed(State& s, uint64_t n = 1) { s.ran.store(s.ran.load(std::memory_order_relaxed) + n, std::memory_order_relaxed); }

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

void Invoke(GuiTask& task);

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
  GuiTask call;
  std::vector<Fired> fired;
  if (PopTaken(s, &call)) {
    Invoke(call);
    Completed(s);
    return 1;
  }
  {
    qx::MutexLock lock(s.mu);
    if (!PopQueuedLocked(s, &call)) {
      if (s.timers.empty()) return 0;
      CollectDue(s, ClockTickMs(), &fired, firedSerials);
      if (fired.empty()) return 0;
    }
  }
  if (fired.empty()) {
    Invoke(call);
    Completed(s);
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
bool QueueTask(GuiTask task) {
  if (!task) return false;
  State& s = S();
  qx::MutexLock lock(s.mu);
  s.queue.Push(std::move(task));
  if (s.waiters) {
    ++s.stamp;
    s.cv.notify_all();
  }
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
    if (!exit_.load(std::memory_order_acquire) && PopTaken(s, &call)) {
      Invoke(call);
      Completed(s);
      continue;
    }
    {
      qx::MutexLock lk(s.mu);
      if (exit_.load(std::memory_order_relaxed)) {
        code = code_;
        break;
      }
      if (!PopQueuedLocked(s, &call)) {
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
          ++s.waiters;
          ClockWaitUntil(lk.native(), s.cv, deadline, [&]() QX_REQUIRES(s.mu) {
            return exit_.load(std::memory_order_relaxed) || s.stamp != seen || s.queue.Size() > 0;
          });
          --s.waiters;
          continue;
        }
      }
    }
    if (!idle.empty()) {
      RunIdleTasks(idle);
    } else if (fired.empty()) {
      Invoke(call);
      Completed(s);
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
        auto changed = [&]() QX_REQUIRES(s.mu) { return s.stamp != seen || s.queue.Size() > 0; };
        const uint64_t left = static_cast<uint64_t>(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
        const uint64_t sleepMs = std::min(left, lookMs);
        ++s.waiters;
        if (IsVirtualClock()) {
          // The clock's listener wakes the wait when an advance may have made a timer due.
          woken = s.cv.wait_for(lk.native(), std::chrono::milliseconds(sleepMs), changed);
        } else {
          const uint64_t until = std::min(NextDueLocked(s), ClockTickMs() + sleepMs);
          woken = ClockWaitUntil(lk.native(), s.cv, until, changed);
        }
        --s.waiters;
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

size_t PendingCount() {
  State& s = S();
  qx::MutexLock lock(s.mu);
  return s.queue.Size() + s.takenCount.load(std::memory_order_relaxed);
}

void ResetForTesting() {
  State& s = S();
  std::vector<GuiTask> dropped;
  {
    qx::MutexLock lock(s.mu);
    dropped = s.taken.TakeAll();
    s.takenCount.store(0, std::memory_order_relaxed);
    for (GuiTask& t : s.queue.TakeAll()) dropped.push_back(std::move(t));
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

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = S();
  qx::MutexLock lock(s.mu);
  if (s.timers.erase({hwnd, id}) == 0) return FALSE;
  WakeLocked(s);
  return TRUE;
}

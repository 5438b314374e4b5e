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

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <pthread.h>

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
  long tid = 0;
  bool work = false;      // the thread carries work (its unit does not count while it is parked)
  bool loopWait = false;  // a message loop's wait for its next item
  // Asleep in the wait; a wake-up by the clock or by NotifyClockWaiters clears it under the list
  // lock, the waiter sets it again just before it sleeps once more.
  std::atomic<bool> parked{false};
};

// A thread that carries work (see ClockWorkThread).
struct WorkSlot {
  long tid = 0;
  std::atomic<bool> active{false};
  std::atomic<int> realWaits{0};  // inside ClockRealWait
};

thread_local int t_workDepth = 0;
thread_local int t_loopWait = 0;

long ThreadId() {
  thread_local long id = static_cast<long>(syscall(SYS_gettid));
  return id;
}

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

  // Units of work at work now (see ClockWorkBegin), and a count of every change of them or of a
  // wait, so that the stepper can tell a still moment from one it looked at while things moved.
  std::atomic<long> atWork{0};
  std::atomic<uint64_t> epoch{0};
  // Threads carrying no work that a step woke: at work until they wait again or sleep.
  std::map<long, bool> released QX_GUARDED_BY(mu);
  // Every thread that has carried work, each with whether it does now (set by itself alone).
  std::vector<struct WorkSlot*> workSlots QX_GUARDED_BY(mu);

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
// The stepper asleep with no work going on is woken when work starts again.
std::atomic<bool> g_stepperIdle{false};
void WakeIdleStepper();
void AddWork(ClockState& s) {
  if (s.atWork.fetch_add(1) == 0 && g_stepperIdle.load()) WakeIdleStepper();
}

// A waiter woken to go on: at work from now until it waits again.
void UnparkLocked(ClockState& s, Waiter* w) QX_REQUIRES(s.mu) {
  if (!w->parked.exchange(false)) return;
  if (w->work) AddWork(s);
  else s.released[w->tid] = true;
  s.epoch.fetch_add(1);
}

void WakeLocked(ClockState& s, bool dueOnly) QX_REQUIRES(s.mu) {
  uint64_t now = s.vtick.load();
  for (Waiter* w = s.head; w; w = w->next) {
    if (dueOnly && w->deadline > now) continue;
    if (dueOnly) UnparkLocked(s, w);
    std::lock_guard<std::mutex> g(*w->mu);
    w->cv->notify_all();
  }
}

// The waiter goes to sleep (its mutex held).
void Park(ClockState& s, Waiter* w) {
  if (w->parked.exchange(true)) return;
  if (w->work) s.atWork.fetch_sub(1);
  s.epoch.fetch_add(1);
}

void NoteGuiWait(const Waiter* w);

void Register(Waiter* w) {
  ClockState& s = S();
  MutexLock g(s.mu);
  s.released.erase(w->tid);
  s.epoch.fetch_add(1);
  NoteGuiWait(w);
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
  if (w->parked.exchange(false) && w->work) AddWork(s);
  s.epoch.fetch_add(1);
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
  w.tid = ThreadId();
  w.work = t_workDepth > 0;
  w.loopWait = t_loopWait > 0;
  ClockState& s = S();
  for (;;) {
    {
      Registration reg(lk, &w);
      for (;;) {
        if (pred()) break;
        uint64_t now = ClockTickMs();
        if (now >= deadlineTick) break;
        // Asleep until the deadline itself: a switch of the clock or an advance wakes the wait.
        Park(s, &w);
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

// ---- work, sources and the stepper ----------------------------------------------------------------
void ClockWorkBegin() {
  ClockState& s = S();
  AddWork(s);
  s.epoch.fetch_add(1);
}

void ClockWorkEnd() {
  ClockState& s = S();
  s.atWork.fetch_sub(1);
  s.epoch.fetch_add(1);
}

namespace {
// Registered once per thread, so that carrying work costs a pool item no lock.
struct WorkSlotHolder {
  WorkSlot slot;
  WorkSlotHolder() {
    slot.tid = ThreadId();
    ClockState& s = S();
    MutexLock g(s.mu);
    s.workSlots.push_back(&slot);
  }
  ~WorkSlotHolder() {
    ClockState& s = S();
    MutexLock g(s.mu);
    s.workSlots.erase(std::find(s.workSlots.begin(), s.workSlots.end(), &slot));
  }
};

WorkSlot& OwnSlot() {
  thread_local WorkSlotHolder holder;
  return holder.slot;
}

void NoteWorkThread(bool at) { OwnSlot().active.store(at); }
}  // namespace

ClockRealWait::ClockRealWait() {
  OwnSlot().realWaits.fetch_add(1);
  S().epoch.fetch_add(1);
}
ClockRealWait::~ClockRealWait() {
  OwnSlot().realWaits.fetch_sub(1);
  S().epoch.fetch_add(1);
}

ClockWorkThread::ClockWorkThread(bool adopt) : own_(adopt || t_workDepth == 0) {
  if (own_ && !adopt) ClockWorkBegin();
  if (t_workDepth++ == 0) NoteWorkThread(true);
}

ClockWorkThread::~ClockWorkThread() {
  if (--t_workDepth == 0) NoteWorkThread(false);
  if (own_) ClockWorkEnd();
}

ClockLoopWait::ClockLoopWait() { ++t_loopWait; }
ClockLoopWait::~ClockLoopWait() { --t_loopWait; }

void NotifyClockWaiters(std::condition_variable& cv) {
  ClockState& s = S();
  {
    MutexLock g(s.mu);
    for (Waiter* w = s.head; w; w = w->next)
      if (w->cv == &cv) UnparkLocked(s, w);
  }
  cv.notify_all();
}

namespace {
struct RunRequest {
  uint64_t id;
  uint64_t until;
  std::function<void()> reached;
};

// The stepper's own state; never destroyed (its thread runs until the process ends).
struct Stepper {
  Mutex mu;
  std::condition_variable cv;
  bool running QX_GUARDED_BY(mu) = false;
  long guiTid QX_GUARDED_BY(mu) = 0;
  std::atomic<long> guiTidSeen{0};
  uint64_t nextId QX_GUARDED_BY(mu) = 1;
  std::vector<RunRequest> requests QX_GUARDED_BY(mu);
  uint64_t changes QX_GUARDED_BY(mu) = 0;
  std::vector<ClockSource> sources QX_GUARDED_BY(mu);
};
Stepper& St() {
  static Stepper* st = new Stepper;
  return *st;
}

// Under the list lock: a GUI-thread wait outside its loop wakes the stepper, which may have to move
// the clock for it.
void NoteGuiWait(const Waiter* w) {
  const long gui = St().guiTidSeen.load();
  if (gui == 0 || w->tid != gui || w->loopWait) return;
  // Taken under the list lock: the stepper never takes the list lock while it holds its own.
  Stepper& st = St();
  MutexLock g(st.mu);
  ++st.changes;
  st.cv.notify_all();
}

void WakeIdleStepper() {
  Stepper& st = St();
  MutexLock g(st.mu);
  ++st.changes;
  st.cv.notify_all();
}

// Whether the thread sleeps in the kernel (for a lock or a condition only, with forThread: waiting
// for another thread, not for input or output) and has not run since a look a millisecond or more
// ago: a thread held a moment on a lock (the stepper's own, say) runs on. A thread that has ended
// is still. Called on the stepper thread only.
bool ThreadStill(long tid, bool forThread) {
  struct Seen {
    std::string switches;
    std::chrono::steady_clock::time_point since;
  };
  static std::map<long, Seen>* seen = new std::map<long, Seen>;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
  FILE* f = std::fopen(path, "re");
  if (!f) {
    seen->erase(tid);
    return true;
  }
  char buf[512];
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* close = std::strrchr(buf, ')');
  bool asleep = close && close[1] == ' ' && close[2] != 'R';
  if (asleep && forThread) {
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/syscall", tid);
    f = std::fopen(path, "re");
    long nr = -1;
    asleep = f && std::fscanf(f, "%ld", &nr) == 1 && nr == SYS_futex;
    if (f) std::fclose(f);
  }
  if (!asleep) {
    seen->erase(tid);
    return false;
  }
  std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
  f = std::fopen(path, "re");
  if (!f) return false;
  std::string switches;
  char line[256];
  while (std::fgets(line, sizeof line, f))
    if (std::strstr(line, "ctxt_switches")) switches += line;
  std::fclose(f);
  const auto now = std::chrono::steady_clock::now();
  auto it = seen->find(tid);
  if (it == seen->end() || it->second.switches != switches) {
    (*seen)[tid] = {switches, now};
    return false;
  }
  return now - it->second.since >= std::chrono::milliseconds(1);
}

// Every other thread of the process, each with its run state and context-switch counts: two
// equal pictures a millisecond apart with no thread running show a process that is still, which
// also covers threads the stepper does not know (woken by a plain condition, say).
std::string ProcessPicture(long self, bool* running) {
  std::string picture;
  *running = false;
  DIR* dir = opendir("/proc/self/task");
  if (!dir) return picture;
  while (dirent* e = readdir(dir)) {
    const long tid = std::strtol(e->d_name, nullptr, 10);
    if (tid <= 0 || tid == self) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/status", tid);
    FILE* f = std::fopen(path, "re");
    if (!f) continue;
    char line[256];
    picture += e->d_name;
    while (std::fgets(line, sizeof line, f)) {
      if (std::strncmp(line, "State:", 6) == 0) {
        if (std::strchr(line, 'R')) *running = true;
        picture += line;
      } else if (std::strstr(line, "ctxt_switches")) {
        picture += line;
      }
    }
    std::fclose(f);
  }
  closedir(dir);
  return picture;
}

struct Snapshot {
  bool settled = false;
  uint64_t nextDue = kClockNoDeadline;
  bool guiHeld = false;  // the GUI thread waits on the clock inside an item
  uint64_t epoch = 0;
};

Snapshot Look(const std::vector<ClockSource>& sources, long guiTid) {
  ClockState& s = S();
  Snapshot snap;
  snap.epoch = s.epoch.load();
  long atWork = s.atWork.load();
  bool settled = true;
  const uint64_t now = ClockTickMs();
  std::vector<long> left, working;
  {
    MutexLock g(s.mu);
    for (Waiter* w = s.head; w; w = w->next) {
      if (w->deadline != kClockNoDeadline && w->deadline > now) snap.nextDue = std::min(snap.nextDue, w->deadline);
      if (w->tid == guiTid && !w->loopWait && w->parked.load()) snap.guiHeld = true;
    }
    if (atWork > 0) {
      for (const WorkSlot* slot : s.workSlots) {
        if (!slot->active.load() || slot->realWaits.load() > 0) continue;
        const long tid = slot->tid;
        bool parked = false;
        for (Waiter* w = s.head; w; w = w->next) parked = parked || (w->tid == tid && w->parked.load());
        if (!parked) working.push_back(tid);
      }
    }
    for (auto it = s.released.begin(); it != s.released.end();) {
      bool waiting = false, registered = false;
      for (Waiter* w = s.head; w; w = w->next) {
        if (w->tid != it->first) continue;
        registered = true;
        waiting = waiting || w->parked.load();
      }
      if (waiting) {
        it = s.released.erase(it);
        continue;
      }
      if (registered) settled = false;
      else left.push_back(it->first);
      ++it;
    }
  }
  for (long tid : left) {
    if (!ThreadStill(tid, false)) {
      settled = false;
      continue;
    }
    MutexLock g(s.mu);
    bool registered = false;
    for (Waiter* w = s.head; w; w = w->next) registered = registered || w->tid == tid;
    if (!registered) s.released.erase(tid);
  }
  // A thread at work that sleeps waiting for another thread waits, in the end, for one that waits
  // on the clock (every other thread is settled when this counts): time must pass for it.
  for (long tid : working) {
    if (atWork <= 0) break;
    if (!ThreadStill(tid, true)) continue;
    --atWork;
    if (tid == guiTid) snap.guiHeld = true;
  }
  if (atWork > 0) settled = false;
  for (const ClockSource& src : sources) {
    if (settled && src.busy && src.busy()) settled = false;
    if (src.nextDue) {
      const uint64_t due = src.nextDue();
      if (due > now) snap.nextDue = std::min(snap.nextDue, due);
    }
  }
  snap.settled = settled && s.epoch.load() == snap.epoch;
  return snap;
}

void StepperMain() {
  pthread_setname_np(pthread_self(), "clock stepper");
  Stepper& st = St();
  for (;;) {
    std::vector<ClockSource> sources;
    long guiTid = 0;
    uint64_t seen = 0;  // taken before the look: a change during it is not missed
    {
      MutexLock g(st.mu);
      sources = st.sources;
      guiTid = st.guiTid;
      seen = st.changes;
    }
    // Nothing asks for time: asleep until a request, or a GUI thread held up (on the clock, or on
    // another thread that waits on it). That is looked at again now and then while work goes on,
    // and once work starts; with no work going on the stepper sleeps.
    Snapshot snap = Look(sources, guiTid);
    if (!snap.guiHeld || snap.nextDue == kClockNoDeadline) {
      MutexLock g(st.mu);
      if (st.requests.empty()) {
        auto changed = [&]() QX_REQUIRES(st.mu) { return st.changes != seen; };
        g_stepperIdle.store(true);
        if (snap.guiHeld || S().atWork.load() > 0) st.cv.wait_for(g.native(), std::chrono::milliseconds(20), changed);
        else st.cv.wait(g.native(), changed);
        g_stepperIdle.store(false);
        continue;
      }
    }
    // Work in progress settles first: short real-time looks, growing while it goes on.
    int looks = 0;
    const long self = ThreadId();
    for (;;) {
      snap = Look(sources, guiTid);
      if (snap.settled) {
        // Settled once more a millisecond later, with the whole process still meanwhile: a thread
        // just woken has had its turn.
        bool running = false;
        const std::string before = ProcessPicture(self, &running);
        if (!running) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const std::string after = ProcessPicture(self, &running);
          Snapshot again = Look(sources, guiTid);
          if (!running && after == before && again.settled && again.epoch == snap.epoch) break;
        }
        ++looks;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        continue;
      }
      ++looks;
      std::this_thread::sleep_for(std::chrono::microseconds(looks < 20 ? 50 : looks < 200 ? 500 : 2000));
    }
    const uint64_t now = ClockTickMs();
    std::vector<std::function<void()>> reached;
    uint64_t limit = 0;
    bool any = false;
    {
      MutexLock g(st.mu);
      for (auto it = st.requests.begin(); it != st.requests.end();) {
        if (it->until <= now) {
          if (it->reached) reached.push_back(std::move(it->reached));
          it = st.requests.erase(it);
        } else {
          limit = std::max(limit, it->until);
          any = true;
          ++it;
        }
      }
    }
    if (!reached.empty()) {
      for (auto& fn : reached) fn();
      continue;  // what they start settles first
    }
    uint64_t step = 0;
    if (any) step = std::min(snap.nextDue, limit);
    else if (snap.guiHeld) step = snap.nextDue;
    if (step != kClockNoDeadline && step > now) AdvanceClock(step - now);
  }
}
}  // namespace

void AddClockSource(ClockSource source) {
  Stepper& st = St();
  MutexLock g(st.mu);
  st.sources.push_back(std::move(source));
}

void StartClockStepper() {
  // Tick and wall time go on from where the real clock is: timers already set keep their due times.
  if (!IsVirtualClock()) UseVirtualClock(RealWall(), RealTick());
  Stepper& st = St();
  {
    MutexLock g(st.mu);
    if (st.running) return;
    st.running = true;
    st.guiTid = ThreadId();
    st.guiTidSeen.store(st.guiTid);
  }
  std::thread(StepperMain).detach();
}

bool ClockStepperRunning() {
  Stepper& st = St();
  MutexLock g(st.mu);
  return st.running;
}

uint64_t RequestClockRun(uint64_t until, std::function<void()> reached) {
  Stepper& st = St();
  MutexLock g(st.mu);
  const uint64_t id = st.nextId++;
  st.requests.push_back({id, until, std::move(reached)});
  ++st.changes;
  st.cv.notify_all();
  return id;
}

void CancelClockRun(uint64_t id) {
  Stepper& st = St();
  MutexLock g(st.mu);
  for (auto it = st.requests.begin(); it != st.requests.end(); ++it) {
    if (it->id != id) continue;
    st.requests.erase(it);
    break;
  }
  ++st.changes;
}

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

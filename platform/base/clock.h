// The one clock: tick counts, wall time and local time, real in the host, virtual in tests.
//
// Every timer of the platform (window timers, pool timers, delayed tasks) waits through
// ClockWaitUntil, so under the virtual clock AdvanceClock releases exactly the waits that fell due.
// Local time follows the process time zone (TZ).
#pragma once
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

#include "platform/base/wintypes.h"

namespace qx {
// Milliseconds since an arbitrary start (the system's uptime under the real clock).
uint64_t ClockTickMs();
// Milliseconds since 1970-01-01 00:00:00 UTC.
int64_t ClockWallMs();
// Whole seconds since 1970 (what time() / _time64 give).
int64_t ClockTimeT();

// The tick a virtual clock starts at unless told otherwise: far enough from 0 that code comparing
// "now - 500" with a stamp of 0 behaves as on a machine that has been up for a while.
constexpr uint64_t kVirtualTickStartMs = 1000000;
// A deadline that never comes: ClockWaitUntil then waits for its predicate only.
constexpr uint64_t kClockNoDeadline = UINT64_MAX;

// Switches the process to a virtual clock that stands still until AdvanceClock. Calling it again
// resets the virtual time. Every waiter re-checks its deadline against the new clock.
void UseVirtualClock(int64_t wallStartMs, uint64_t tickStartMs = kVirtualTickStartMs);
void UseRealClock();
bool IsVirtualClock();
// Moves the virtual clock forward, releases every ClockWaitUntil whose deadline is now reached,
// then calls the listeners on this thread. No effect under the real clock.
// Must not be called while holding a mutex that a clock waiter waits with.
void AdvanceClock(uint64_t ms);

// Listeners run after each advance and after each switch between the real and the virtual clock
// (UseVirtualClock, UseRealClock), on the advancing or switching thread, outside every clock lock;
// a listener may add or remove listeners (itself included). RemoveClockListener waits for a call of that
// listener running on another thread to finish.
uint64_t AddClockListener(std::function<void()> fn);
void RemoveClockListener(uint64_t id);

// Waits on cv (lk must hold its mutex) until pred() is true or the clock reaches deadlineTick.
// Returns pred()'s last value, evaluated under the lock; false means the deadline passed.
// pred is evaluated under the lock, after every wake-up (notify, clock advance or switch).
bool ClockWaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadlineTick,
                    const std::function<bool()>& pred);
inline bool ClockWaitFor(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t ms,
                         const std::function<bool()>& pred) {
  uint64_t now = ClockTickMs();
  uint64_t deadline = ms >= kClockNoDeadline - now ? kClockNoDeadline : now + ms;
  return ClockWaitUntil(lk, cv, deadline, pred);
}
// How many threads are inside ClockWaitUntil now: lets a test advance only once a timer waits.
int ClockWaiterCount();

// ---- the virtual clock of a running host ("clock virtual") ---------------------------------------
// A stepper thread moves the virtual clock while time is asked for (RequestClockRun) or while the
// GUI thread waits on the clock inside an item: to the earliest due time of every timer and clock
// wait, one due time after the other, and each only once the work in progress has settled: no
// thread carrying work (pool items queued or running, a pumping GUI loop) is at work outside
// ClockWaitUntil, no source says it is busy, every thread that a step woke has gone back to a wait
// or to sleep, and no thread of the process has run for a millisecond. A thread at work that sleeps
// on a lock or a condition counts as waiting (for a thread that waits on the clock). Real input and
// output (a download, a child process) is thus waited for as it happens, in real time. Linux: the
// threads' states are read from /proc/self/task.

// One unit of work in progress (a queued pool item), counted until ClockWorkEnd. Any thread.
void ClockWorkBegin();
void ClockWorkEnd();
// The calling thread carries work for the scope (adopt: the unit begun by ClockWorkBegin, ended
// with the scope; otherwise the scope begins its own when it is the thread's outermost). The unit
// does not count while the thread waits in ClockWaitUntil.
class ClockWorkThread {
 public:
  explicit ClockWorkThread(bool adopt = false);
  ~ClockWorkThread();
  ClockWorkThread(const ClockWorkThread&) = delete;
  ClockWorkThread& operator=(const ClockWorkThread&) = delete;

 private:
  bool own_;
};
// A wait for real input or output that sleeps on a lock or a condition (the end of a child
// process): a thread carrying work stays at work for the stepper while inside.
class ClockRealWait {
 public:
  ClockRealWait();
  ~ClockRealWait();
  ClockRealWait(const ClockRealWait&) = delete;
  ClockRealWait& operator=(const ClockRealWait&) = delete;
};
// A message loop's wait for its next item (its source says when it has work): within the scope,
// the GUI thread waiting on the clock is not held up on it.
class ClockLoopWait {
 public:
  ClockLoopWait();
  ~ClockLoopWait();
  ClockLoopWait(const ClockLoopWait&) = delete;
  ClockLoopWait& operator=(const ClockLoopWait&) = delete;
};
// A part with timers or a queue of its own that no ClockWaitUntil shows (the GUI loop, the pools'
// timer thread). busy: it has work it takes up now. nextDue: its earliest due tick, or
// kClockNoDeadline. Both are called on the stepper thread, outside every clock lock. Sources stay for
// the process's life.
struct ClockSource {
  std::function<bool()> busy;
  std::function<uint64_t()> nextDue;
};
void AddClockSource(ClockSource source);
// Wakes the threads waiting in ClockWaitUntil on cv for a change of their predicate, counting them
// at work until they wait again: call it (without their mutex) after the change, instead of
// cv.notify_all().
void NotifyClockWaiters(std::condition_variable& cv);

// Moves the process onto the virtual clock at the current tick and wall time (when it is not on it
// already) and starts the stepper once; the thread that starts it is the GUI thread.
void StartClockStepper();
bool ClockStepperRunning();
// Lets the clock run to tick `until`; once it is there and settled, reached runs on the stepper
// thread (it may be empty). Returns an id for CancelClockRun, which drops the request (reached is
// then never called; it may be running on the stepper already).
uint64_t RequestClockRun(uint64_t until, std::function<void()> reached);
void CancelClockRun(uint64_t id);

// The calendar time in the process time zone; false when the time cannot be represented.
bool ToLocalTime(int64_t unixSeconds, std::tm* out);
}  // namespace qx

// glibc already names a 64-bit __time64_t (a macro on 64-bit targets).
#ifndef __time64_t
typedef int64_t __time64_t;
#endif

DWORD GetTickCount();

// The Microsoft run-time's 64-bit time functions: valid from 1970 to the end of year 3000 (UTC);
// outside that range _mktime64 gives -1 and the conversions fail with EINVAL.
__time64_t _time64(__time64_t* out);
__time64_t _mktime64(struct tm* t);
errno_t _localtime64_s(struct tm* out, const __time64_t* t);

// The core runtime's named task pools: real worker threads per pool, one-shot and repeating
// timers on the platform clock (a test advances the virtual clock instead of sleeping).
//
// Pool names are 8-bit strings. A name may be added more than once; the pool then ends at the
// matching number of shutdowns, so owners that come and go under one name do not end each
// other's pool.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/base/wintypes.h"

namespace task_pool {

typedef std::function<void()> task_func;

// Signalled once every thread of an ended pool has finished its last work item.
class CEvent {
 public:
  CEvent();
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  HANDLE handle() const { return handle_; }
  // True when signalled within ms (platform clock; INFINITE waits for ever).
  bool wait(DWORD ms) const;
  void set();

 private:
  HANDLE handle_;
};

// A repeating timer; only the core knows what is inside.
class CTimerTask;
typedef std::shared_ptr<CTimerTask> timer_handle;

// Creates the pool (at most maxThreads threads, started as work arrives) or counts one more
// owner of an existing one. False for an empty name or no threads.
bool add_custom_taskpool(unsigned int maxThreads, const char* name);

// Runs fn once on a thread of the pool; work items start in the order they were queued. False,
// and fn dropped, when the pool does not exist or is ending. The flag is accepted for the
// callers' sake and changes nothing.
bool queue_work_task(task_func fn, const char* name, bool flag);

// Runs fn once on the pool delayMs after now. False when the pool does not exist.
bool queue_timer_task(task_func fn, DWORD delayMs, const char* name);

// Runs fn on the pool every intervalMs (0 counts as 1) for as long as a reference to the returned
// handle lives; runs of one timer never overlap, and an advance of the clock over several periods
// gives one run per period. Empty when the pool does not exist. Releasing the last reference waits
// for a run in progress (not when the run itself releases it), so what fn captured may go once the
// release returns: never release it holding a lock that fn takes.
timer_handle queue_timerex_task(task_func fn, DWORD intervalMs, const char* name);

// Drops one owner of the pool; the last one ends it: no new work is accepted, queued work still
// runs, timers that have not fired are dropped, and the returned event is signalled when the
// threads have finished. Null for a name without a pool. Never waits, so a pool's own thread may
// end it.
std::shared_ptr<CEvent> shutdown_custom_taskpool(const char* name);

// Tests: waits (real time) until no pool thread is left, which is once every pool has ended and
// its threads have finished: a process must not exit under a worker still running its last item.
// False when ms passed first.
bool wait_pool_threads_for_testing(DWORD ms);

}  // namespace task_pool

// A new unique id as text: a GUID in registry form ("{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}").
std::wstring CreateUniqueUUID();

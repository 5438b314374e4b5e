// One named pool of background workers over the core runtime's pool of the same name. The core
// only runs what it is handed; the order of waiting tasks, the thread limit, delayed user tasks and
// the logout drain are decided here.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "idl/ITaskPoolMgr.h"
#include "platform/base/sync.h"
#include "platform/zqcore/taskpool.h"

// One Windows event (manual reset, unsignalled at first), closed with the object.
class CWinApiEvent {
 public:
  CWinApiEvent();
  ~CWinApiEvent();
  CWinApiEvent(const CWinApiEvent&) = delete;
  CWinApiEvent& operator=(const CWinApiEvent&) = delete;

  HANDLE Handle() const { return m_hEvent; }
  void Set();

 private:
  HANDLE m_hEvent;
};

struct PendingTask {
  uint64_t ullSequence = 0;
  TaskFunction task;
  INT32 nPriority = TaskPriority_Normal;
  bool bGlobal = false;
  bool bBlockLogout = false;
  std::wstring strContactID;
  uint64_t ullContactStamp = 0;

  // A user task posted with the flag: the one test for taking, dropping and draining.
  bool IsBlocking() const { return !bGlobal && bBlockLogout; }
};

// The records of one run, first in first out, in a ring that grows by doubling: a busy queue takes
// and gives back no memory per task. An emptied ring lets go of a large buffer.
class PendingTaskRing {
 public:
  PendingTaskRing() = default;
  PendingTaskRing(PendingTaskRing&&) noexcept = default;
  PendingTaskRing& operator=(PendingTaskRing&&) noexcept = default;

  bool Empty() const { return m_nCount == 0; }
  size_t Size() const { return m_nCount; }
  PendingTask& Front() { return m_slots[m_nHead]; }
  void PushBack(PendingTask&& task);
  void PopFront();
  // Takes out the records for which pred holds, in order, and hands each to sink; the others keep
  // their order.
  template <class Pred, class Sink>
  void RemoveIf(const Pred& pred, const Sink& sink);

 private:
  PendingTask& At(size_t i) { return m_slots[(m_nHead + i) & (m_nCapacity - 1)]; }
  void Release();

  std::unique_ptr<PendingTask[]> m_slots;
  size_t m_nCapacity = 0;  // a power of two, or 0
  size_t m_nHead = 0;
  size_t m_nCount = 0;
};

// The waiting tasks. The first record runs next: higher priority (signed), then the later contact
// stamp, then the lower sequence (posting order). Records of equal priority and stamp form one
// first-in first-out run: a pool numbers its records under its lock, so each new record of a run
// comes after every record already in it, and a re-stamp moves records into a run of their own.
// Posting and taking are then constant time however long the queue is.
class PendingTaskQueue {
 public:
  std::wstring strCurrentContact;
  uint64_t ullCurrentStamp = 0;

  bool Empty() const { return m_nSize == 0; }
  size_t Size() const { return m_nSize; }
  // Waiting records that block logout.
  size_t Blocking() const { return m_nBlocking; }
  // The record's sequence must be above every sequence in the queue.
  void Insert(PendingTask&& task);
  // Takes out the first record; the queue must not be empty.
  PendingTask TakeFirst();
  // Gives every record of the contact the stamp (above every stamp in the queue), in posting order.
  void Restamp(const std::wstring& contactID, uint64_t stamp);
  // Drops the records that are neither global nor blocking.
  void DropWaitingUserTasks();

 private:
  struct RunKey {
    INT32 nPriority;
    uint64_t ullContactStamp;
    bool operator<(const RunKey& o) const {
      if (nPriority != o.nPriority) return nPriority > o.nPriority;
      return ullContactStamp > o.ullContactStamp;
    }
  };
  typedef std::map<RunKey, PendingTaskRing> Runs;
  static constexpr int kPlainRuns = TaskPriority_Highest + 1;
  // The unstamped run at a priority of the type library (index: the priority), or null.
  PendingTaskRing* PlainRun(INT32 priority, uint64_t stamp) {
    return stamp == 0 && priority >= 0 && priority < kPlainRuns ? &m_plain[priority] : nullptr;
  }
  // Takes what the visit removed off the counts and forgets a run it emptied.
  template <class Pred, class Sink>
  void RemoveFromAll(const Pred& pred, const Sink& sink);

  // Nearly every record is in one of these: five runs refilled all the time, kept in place.
  PendingTaskRing m_plain[kPlainRuns];
  unsigned m_nPlainFilled = 0;  // bit p: m_plain[p] holds records
  // Every other run (stamped, or at another priority); none is empty.
  Runs m_runs;
  size_t m_nSize = 0;
  size_t m_nBlocking = 0;
};

class CTaskPool : public std::enable_shared_from_this<CTaskPool> {
 public:
  // Registers the core runtime's pool of that name.
  static std::shared_ptr<CTaskPool> Create(const std::wstring& name, uint32_t maxThreads);
  ~CTaskPool();
  CTaskPool(const CTaskPool&) = delete;
  CTaskPool& operator=(const CTaskPool&) = delete;

  void PostGlobalTask(const TaskFunction& task, INT32 priority);
  void PostUserTask(const TaskFunction& task, INT32 priority, bool blockLogout, const std::wstring& contactID);
  // Runs on the core runtime's pool after the delay, outside the queue, the limit and the drain.
  void PostDelayedGlobalTask(const TaskFunction& task, DWORD delayMs);
  // Enters the queue as a normal user task when the delay expires, unless a logout came first.
  void PostDelayedUserTask(const TaskFunction& task, DWORD delayMs);
  // Repeats on the core runtime's pool, outside the queue, while the handle is held.
  TaskTimerHandle PostTimerTask(const TaskFunction& task, DWORD intervalMs);
  void SetCurrentContact(const std::wstring& contactID);
  void SetMaxThreads(uint32_t count);
  // Drops the waiting user tasks that do not block logout and the delayed user tasks; gives the
  // event that is signalled once no blocking task waits or runs (empty when none does now).
  std::shared_ptr<CWinApiEvent> PrepareLogout();

  const std::wstring& Name() const { return m_strName; }
  // For tests and diagnostics.
  uint32_t CurrentMaxThreads();
  uint32_t RunningWorkers();
  size_t WaitingTasks();

 private:
  CTaskPool(const std::wstring& name, uint32_t maxThreads);
  // Takes the intake lock; numbers the task, gives a user task of the current contact that
  // contact's stamp, queues it and starts a worker when one is due.
  void Enqueue(PendingTask&& task);
  // Intake lock held. Starts at most one more worker: counts it now and hands its work item to
  // the core once the locks are let go.
  void StartRunTaskProc();
  // Takes no lock unless the core refuses the item. The pool must not be touched once the item is
  // queued: it may already have run and let the pool go.
  void HandOverWorker();
  class Deferred;
  struct WorkItem;
  // Lock held: moves what was posted meanwhile into the ordered queue, in posting order.
  void TakeIntake();
  // Lock held.
  void CheckDrain();
  // Intake lock held: one worker place less.
  std::shared_ptr<CTaskPool> ReleasePlace();
  // The body of one core-runtime work item: one task, then the next item is queued behind
  // whatever the core got meanwhile (timers, delayed tasks).
  void WorkerProc();
  // Runs the first waiting task, if any.
  void RunTask();

  // Two locks, so that posters and workers do not queue behind each other: the lock guards the
  // ordered queue, the drain and the delayed tasks; the intake lock guards what was posted and
  // not yet ordered, the current contact, and the workers' count and limit. A thread that holds
  // both took the lock first. The next task is always taken from both, so the order is the same
  // as with one queue.
  CRITICAL_SECTION m_cs;
  CRITICAL_SECTION m_csIntake;
  const std::wstring m_strName;
  const std::string m_strCoreName;  // the name as the core runtime takes it
  const uint32_t m_nConfiguredMax;
  // Changed under the intake lock only; a finishing worker reads them without it (WorkerProc).
  std::atomic<uint32_t> m_nCurrentMax;
  std::atomic<uint32_t> m_nRunningWorkers{0};
  // Records posted and not yet taken or dropped, wherever they wait.
  std::atomic<size_t> m_nWaiting{0};
  // Intake lock. Held while any work item is counted: the items themselves carry a plain
  // pointer, which the core keeps without allocating.
  std::shared_ptr<CTaskPool> m_spSelfWhileRunning;
  // Intake lock: numbered and stamped, in posting order.
  std::vector<PendingTask> m_intake;
  std::atomic<size_t> m_nIntake{0};
  std::wstring m_strCurrentContact;  // intake lock; the queue's copy is the lock's
  uint64_t m_ullCurrentStamp = 0;
  std::vector<PendingTask> m_taken;  // lock: the intake being ordered, kept for its memory
  std::shared_ptr<CWinApiEvent> m_spDrainEvent;
  uint32_t m_nRunningBlocking = 0;
  PendingTaskQueue m_queue;
  std::map<std::wstring, TaskFunction> m_delayedTasks;
};

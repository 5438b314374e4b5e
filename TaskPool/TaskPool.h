// One named pool of background workers over the core runtime's pool of the same name. The core
// only runs what it is handed; the order of waiting tasks, the thread limit, delayed user tasks and
// the logout drain are decided here.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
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

// The first record runs next: higher priority, then the later contact stamp, then posting order.
struct PendingTaskOrder {
  bool operator()(const PendingTask& a, const PendingTask& b) const {
    if (a.nPriority != b.nPriority) return a.nPriority > b.nPriority;
    if (a.ullContactStamp != b.ullContactStamp) return a.ullContactStamp > b.ullContactStamp;
    return a.ullSequence < b.ullSequence;
  }
};

struct PendingTaskQueue {
  std::wstring strCurrentContact;
  uint64_t ullCurrentStamp = 0;
  std::set<PendingTask, PendingTaskOrder> tasks;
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
  // Takes the lock; numbers the task, gives a user task of the current contact that contact's
  // stamp, queues it and starts a worker when one is due.
  void Enqueue(PendingTask&& task);
  // Lock held. Starts at most one more worker.
  void StartRunTaskProc();
  // Lock held.
  void CheckDrain();
  // The body of one core-runtime work item.
  void WorkerProc();
  // Runs the first waiting task, if any; false when there was none.
  bool RunTask();
  // Spins briefly until a task waits (or the time is up); takes no lock.
  void SpinForWork();

  CRITICAL_SECTION m_cs;
  const std::wstring m_strName;
  const std::string m_strCoreName;  // the name as the core runtime takes it
  const uint32_t m_nConfiguredMax;
  uint32_t m_nCurrentMax;
  uint32_t m_nRunningWorkers = 0;
  std::shared_ptr<CWinApiEvent> m_spDrainEvent;
  uint32_t m_nRunningBlocking = 0;
  PendingTaskQueue m_queue;
  std::map<std::wstring, TaskFunction> m_delayedTasks;

  // Tasks a worker runs before it lets the core's other work items go first.
  static constexpr int kWorkerBatch = 64;
  static constexpr size_t kMaxSpareNodes = 1024;
  std::vector<std::set<PendingTask, PendingTaskOrder>::node_type> m_spareNodes;
  uint32_t m_nIdleWorkers = 0;  // running workers looking for a task outside the lock
  std::atomic<size_t> m_nWaitingHint{0};  // the queue's size, for those lock-free looks
};

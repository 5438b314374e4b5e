#include "TaskPool/TaskPool.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "core/Logging.h"
#include "platform/base/codepage.h"
#include "platform/base/event.h"
#include "platform/com/comerror.h"
#include "platform/win/handles.h"

QX_DEFINE_LOGGER(g_log, L"TaskPool");

namespace {
// Shared by every pool; each posted task and each re-stamp takes the value after the increment.
std::atomic<uint64_t> g_taskSequence{0};
std::atomic<uint64_t> g_contactStamp{0};

// The "limit reached" line is written after the pool's lock is released, so that a busy pool's
// posters and workers do not queue behind the log file. Declared before the lock in each entry
// point; the outermost scope of the thread writes.
struct LimitLine {
  const std::wstring* name = nullptr;
  uint32_t max = 0, running = 0;
  size_t waiting = 0;
};
thread_local int t_logScopes = 0;
thread_local LimitLine t_limitLine;

class DeferredLimitLog {
 public:
  DeferredLimitLog() { ++t_logScopes; }
  ~DeferredLimitLog() {
    if (--t_logScopes > 0 || !t_limitLine.name) return;
    LimitLine l = t_limitLine;
    t_limitLine = LimitLine();
    Write(l);
  }
  DeferredLimitLog(const DeferredLimitLog&) = delete;
  DeferredLimitLog& operator=(const DeferredLimitLog&) = delete;

  static void Note(const std::wstring& name, uint32_t max, uint32_t running, size_t waiting) {
    LimitLine l{&name, max, running, waiting};
    if (t_logScopes > 0) t_limitLine = l;
    else Write(l);
  }

 private:
  static void Write(const LimitLine& l) {
    LogWrite(g_log, 3,
             L"CTaskPool::StartRunTaskProc %s, current max thread = %d, running thread : %d, task count : %d",
             l.name->c_str(), static_cast<int>(l.max), static_cast<int>(l.running), static_cast<int>(l.waiting));
  }
};

// How long a worker that found the queue empty keeps looking before it gives its thread back. A
// short spin saves the wake-up of a sleeping thread for each task of a steady stream.
constexpr auto kIdleSpin = std::chrono::microseconds(50);

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}
}  // namespace

// ---- CWinApiEvent -------------------------------------------------------------------------
CWinApiEvent::CWinApiEvent() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
CWinApiEvent::~CWinApiEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}
void CWinApiEvent::Set() { SetEvent(m_hEvent); }

// ---- CTaskPool ----------------------------------------------------------------------------
std::shared_ptr<CTaskPool> CTaskPool::Create(const std::wstring& name, uint32_t maxThreads) {
  return std::shared_ptr<CTaskPool>(new CTaskPool(name, maxThreads));
}

CTaskPool::CTaskPool(const std::wstring& name, uint32_t maxThreads)
    : m_strName(name),
      m_strCoreName(qx::WideToMultiByte(CP_THREAD_ACP, name)),
      m_nConfiguredMax(maxThreads),
      m_nCurrentMax(maxThreads) {
  InitializeCriticalSection(&m_cs);
  task_pool::add_custom_taskpool(maxThreads, m_strCoreName.c_str());
}

CTaskPool::~CTaskPool() {
  // Not waited for: the last reference may go on one of the pool's own threads.
  task_pool::shutdown_custom_taskpool(m_strCoreName.c_str());
  m_queue.tasks.clear();
  m_spareNodes.clear();
  m_delayedTasks.clear();
  DeleteCriticalSection(&m_cs);
}

void CTaskPool::Enqueue(PendingTask&& task) {
  DeferredLimitLog log;
  CAutoLock lock(m_cs);
  task.ullSequence = ++g_taskSequence;
  if (!task.bGlobal && task.strContactID == m_queue.strCurrentContact) task.ullContactStamp = m_queue.ullCurrentStamp;
  if (m_spareNodes.empty()) {
    m_queue.tasks.insert(std::move(task));
  } else {
    // A node of a task that already ran: no allocation on the hot path.
    auto node = std::move(m_spareNodes.back());
    m_spareNodes.pop_back();
    node.value() = std::move(task);
    m_queue.tasks.insert(std::move(node));
  }
  m_nWaitingHint.store(m_queue.tasks.size(), std::memory_order_relaxed);
  StartRunTaskProc();
}

void CTaskPool::PostGlobalTask(const TaskFunction& task, INT32 priority) {
  PendingTask t;
  t.task = task;
  t.nPriority = priority;
  t.bGlobal = true;
  Enqueue(std::move(t));
}

void CTaskPool::PostUserTask(const TaskFunction& task, INT32 priority, bool blockLogout,
                             const std::wstring& contactID) {
  PendingTask t;
  t.task = task;
  t.nPriority = priority;
  t.bBlockLogout = blockLogout;
  t.strContactID = contactID;
  Enqueue(std::move(t));
}

void CTaskPool::PostDelayedGlobalTask(const TaskFunction& task, DWORD delayMs) {
  task_pool::queue_timer_task(task, delayMs, m_strCoreName.c_str());
}

void CTaskPool::PostDelayedUserTask(const TaskFunction& task, DWORD delayMs) {
  CAutoLock lock(m_cs);
  std::wstring id = CreateUniqueUUID();
  m_delayedTasks[id] = task;
  std::shared_ptr<CTaskPool> self = shared_from_this();
  bool queued = task_pool::queue_timer_task(
      [self, id] {
        DeferredLimitLog log;
        CAutoLock lock(self->m_cs);
        auto it = self->m_delayedTasks.find(id);
        if (it == self->m_delayedTasks.end()) return;  // a logout cancelled it
        TaskFunction t = std::move(it->second);
        self->m_delayedTasks.erase(it);
        self->PostUserTask(t, TaskPriority_Normal, false, std::wstring());
      },
      delayMs, m_strCoreName.c_str());
  // A timer the core refused would keep the task in the table for ever.
  if (!queued) m_delayedTasks.erase(id);
}

TaskTimerHandle CTaskPool::PostTimerTask(const TaskFunction& task, DWORD intervalMs) {
  return task_pool::queue_timerex_task(task, intervalMs, m_strCoreName.c_str());
}

void CTaskPool::SetCurrentContact(const std::wstring& contactID) {
  CAutoLock lock(m_cs);
  m_queue.strCurrentContact = contactID;
  m_queue.ullCurrentStamp = ++g_contactStamp;
  // Re-stamped records keep their sequence, so among themselves they stay in posting order.
  std::vector<decltype(m_queue.tasks)::node_type> restamped;
  for (auto it = m_queue.tasks.begin(); it != m_queue.tasks.end();) {
    auto next = std::next(it);
    if (it->strContactID == contactID) restamped.push_back(m_queue.tasks.extract(it));
    it = next;
  }
  for (auto& node : restamped) {
    node.value().ullContactStamp = m_queue.ullCurrentStamp;
    m_queue.tasks.insert(std::move(node));
  }
}

void CTaskPool::SetMaxThreads(uint32_t count) {
  DeferredLimitLog log;
  CAutoLock lock(m_cs);
  uint32_t old = m_nCurrentMax;
  m_nCurrentMax = count < m_nConfiguredMax ? count : m_nConfiguredMax;
  if (m_nCurrentMax > old) StartRunTaskProc();
}

std::shared_ptr<CWinApiEvent> CTaskPool::PrepareLogout() {
  CAutoLock lock(m_cs);
  for (auto it = m_queue.tasks.begin(); it != m_queue.tasks.end();) {
    if (!it->bGlobal && !it->IsBlocking()) it = m_queue.tasks.erase(it);
    else ++it;
  }
  m_nWaitingHint.store(m_queue.tasks.size(), std::memory_order_relaxed);
  m_delayedTasks.clear();
  m_spDrainEvent = std::make_shared<CWinApiEvent>();
  CheckDrain();
  return m_spDrainEvent;
}

void CTaskPool::StartRunTaskProc() {
  if (m_nRunningWorkers >= m_nCurrentMax) {
    DeferredLimitLog::Note(m_strName, m_nCurrentMax, m_nRunningWorkers, m_queue.tasks.size());
    return;
  }
  // Idle workers still looking for work take these; a new one would only be woken for nothing.
  if (m_queue.tasks.size() <= m_nIdleWorkers) return;
  ++m_nRunningWorkers;
  std::shared_ptr<CTaskPool> self = shared_from_this();
  // A refused work item never runs, so it must not hold a worker place.
  if (!task_pool::queue_work_task([self] { self->WorkerProc(); }, m_strCoreName.c_str(), true)) --m_nRunningWorkers;
}

void CTaskPool::CheckDrain() {
  if (!m_spDrainEvent || m_nRunningBlocking != 0) return;
  for (const PendingTask& t : m_queue.tasks) {
    if (t.IsBlocking()) return;
  }
  m_spDrainEvent->Set();
  m_spDrainEvent.reset();
}

void CTaskPool::WorkerProc() {
  // A worker that finishes while tasks wait and the limit allows would at once be started again;
  // it goes on instead, and after a batch it goes back to the end of the core's queue so that the
  // timers and delayed tasks queued there get their turn. One that finds the queue empty looks a
  // little longer before it gives its thread back.
  for (int ran = 0;;) {
    if (RunTask()) ++ran;
    bool idle = false;
    {
      DeferredLimitLog log;
      CAutoLock lock(m_cs);
      if (m_nRunningWorkers <= m_nCurrentMax) {
        if (!m_queue.tasks.empty()) {
          if (ran < kWorkerBatch) continue;
          std::shared_ptr<CTaskPool> self = shared_from_this();
          if (task_pool::queue_work_task([self] { self->WorkerProc(); }, m_strCoreName.c_str(), true)) return;
        } else {
          ++m_nIdleWorkers;
          idle = true;
        }
      }
      if (!idle) {
        --m_nRunningWorkers;
        StartRunTaskProc();
        return;
      }
    }
    SpinForWork();
    DeferredLimitLog log;
    CAutoLock lock(m_cs);
    --m_nIdleWorkers;
    if (m_nRunningWorkers <= m_nCurrentMax && !m_queue.tasks.empty()) continue;
    --m_nRunningWorkers;
    StartRunTaskProc();
    return;
  }
}

void CTaskPool::SpinForWork() {
  auto until = std::chrono::steady_clock::now() + kIdleSpin;
  for (int i = 1;; ++i) {
    if (m_nWaitingHint.load(std::memory_order_relaxed) > 0) return;
    CpuRelax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return;
  }
}

bool CTaskPool::RunTask() {
  LogWrite(g_log, 0, L"CTaskPool::RunTask %s, thread id = %d", m_strName.c_str(),
           static_cast<int>(GetCurrentThreadId()));
  TaskFunction task;
  bool blocking = false;
  {
    CAutoLock lock(m_cs);
    if (m_queue.tasks.empty()) return false;
    auto node = m_queue.tasks.extract(m_queue.tasks.begin());
    m_nWaitingHint.store(m_queue.tasks.size(), std::memory_order_relaxed);
    task = std::move(node.value().task);
    node.value().task = nullptr;
    blocking = node.value().IsBlocking();
    if (blocking) ++m_nRunningBlocking;
    if (m_spareNodes.size() < kMaxSpareNodes) {
      node.value().strContactID.clear();
      m_spareNodes.push_back(std::move(node));
    }
  }
  // Whatever the task throws stays here: the counts and the drain below must still be right.
  try {
    if (task) task();
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CTaskPool::RunTask %s, task failed!hr:%x", m_strName.c_str(), e.Error());
  } catch (const std::exception& e) {
    LogWrite(g_log, 4, L"CTaskPool::RunTask %s, task failed: %S", m_strName.c_str(), e.what());
  } catch (...) {
    LogWrite(g_log, 4, L"CTaskPool::RunTask %s, task failed", m_strName.c_str());
  }
  task = nullptr;  // what the task holds goes before the counts say it has finished
  if (blocking) {
    CAutoLock lock(m_cs);
    --m_nRunningBlocking;
    CheckDrain();
  }
  return true;
}

uint32_t CTaskPool::CurrentMaxThreads() {
  CAutoLock lock(m_cs);
  return m_nCurrentMax;
}

uint32_t CTaskPool::RunningWorkers() {
  CAutoLock lock(m_cs);
  return m_nRunningWorkers;
}

size_t CTaskPool::WaitingTasks() {
  CAutoLock lock(m_cs);
  return m_queue.tasks.size();
}

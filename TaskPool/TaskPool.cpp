#include "TaskPool/TaskPool.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <exception>
#include <iterator>
#include <utility>
#include <vector>

#include "core/Logging.h"
#include "platform/base/codepage.h"
#include "platform/base/event.h"
#include "platform/com/comerror.h"
#include "platform/base/handles.h"

QX_DEFINE_LOGGER(g_log, L"TaskPool");

namespace {
// Shared by every pool; each posted task and each re-stamp takes the value after the increment.
std::atomic<uint64_t> g_taskSequence{0};
std::atomic<uint64_t> g_contactStamp{0};

}  // namespace

// ---- CWinApiEvent -------------------------------------------------------------------------
CWinApiEvent::CWinApiEvent() : m_hEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
CWinApiEvent::~CWinApiEvent() {
  if (m_hEvent) CloseHandle(m_hEvent);
}
void CWinApiEvent::Set() { SetEvent(m_hEvent); }

// ---- work left for after the lock ---------------------------------------------------------
// The "limit reached" line and the hand-over of a new work item to the core happen once the pool's
// lock is let go, so that a busy pool's posters and workers do not queue behind the log file or the
// core's own queue. The decision (count raised, line due) is taken under the lock; one scope is
// declared before the lock in each entry point, and the outermost scope of the thread acts.
namespace {
// Holds a copy of the name: a worker writes the line after its place is given up, and by then the
// last reference to the pool may have gone with another worker's end.
struct LimitLine {
  bool due = false;
  std::wstring name;
  uint32_t max = 0, running = 0;
  size_t waiting = 0;
};
thread_local int t_deferDepth = 0;
thread_local LimitLine t_limitLine;
// Nothing bounds a pool's queue: one that its workers cannot keep up with shows in the log, once
// each time its waiting tasks pass this.
constexpr size_t kCrowdedTasks = 100000;
thread_local std::wstring t_crowdedPool;
thread_local bool t_crowdedDue = false;
thread_local std::vector<CTaskPool*> t_handOvers;

void WriteLimitLine(const LimitLine& l) {
  LogWrite(g_log, 3,
           L"CTaskPool::StartRunTaskProc %s, current max thread = %d, running thread : %d, task count : %d",
           l.name.c_str(), static_cast<int>(l.max), static_cast<int>(l.running), static_cast<int>(l.waiting));
}

void WriteCrowdedLine(const std::wstring& name) {
  LogWrite(g_log, 3, L"CTaskPool::Enqueue %s, more than %d tasks wait", name.c_str(), static_cast<int>(kCrowdedTasks));
}
}  // namespace

class CTaskPool::Deferred {
 public:
  Deferred() { ++t_deferDepth; }
  ~Deferred() {
    if (--t_deferDepth > 0) return;
    if (t_limitLine.due) {
      LimitLine l = std::move(t_limitLine);
      t_limitLine = LimitLine();
      WriteLimitLine(l);
    }
    if (t_crowdedDue) {
      t_crowdedDue = false;
      WriteCrowdedLine(std::exchange(t_crowdedPool, std::wstring()));
    }
    while (!t_handOvers.empty()) {
      CTaskPool* pool = t_handOvers.back();
      t_handOvers.pop_back();
      pool->HandOverWorker();
    }
  }
  Deferred(const Deferred&) = delete;
  Deferred& operator=(const Deferred&) = delete;

  static void LimitReached(const std::wstring& name, uint32_t max, uint32_t running, size_t waiting) {
    LimitLine l{true, name, max, running, waiting};
    if (t_deferDepth > 0) t_limitLine = std::move(l);
    else WriteLimitLine(l);
  }
  static void Crowded(const std::wstring& name) {
    if (t_deferDepth == 0) return WriteCrowdedLine(name);
    t_crowdedPool = name;
    t_crowdedDue = true;
  }
  // The pool is alive until the scope ends: every entry point runs on a pool its caller holds.
  static void HandOver(CTaskPool* pool) {
    if (t_deferDepth > 0) t_handOvers.push_back(pool);
    else pool->HandOverWorker();
  }
};

// ---- PendingTaskRing ----------------------------------------------------------------------
namespace {
constexpr size_t kRingFirstCapacity = 16;
// An emptied ring above this keeps nothing: a burst must not hold its memory for the pool's life.
constexpr size_t kRingKeptCapacity = 1024;
}  // namespace

void PendingTaskRing::PushBack(PendingTask&& task) {
  if (m_nCount == m_nCapacity) {
    size_t capacity = m_nCapacity ? m_nCapacity * 2 : kRingFirstCapacity;
    std::unique_ptr<PendingTask[]> slots(new PendingTask[capacity]);
    for (size_t i = 0; i < m_nCount; ++i) slots[i] = std::move(At(i));
    m_slots = std::move(slots);
    m_nCapacity = capacity;
    m_nHead = 0;
  }
  At(m_nCount) = std::move(task);
  ++m_nCount;
}

void PendingTaskRing::PopFront() {
  Front() = PendingTask();
  m_nHead = (m_nHead + 1) & (m_nCapacity - 1);
  if (--m_nCount == 0) {
    m_nHead = 0;
    if (m_nCapacity > kRingKeptCapacity) Release();
  }
}

void PendingTaskRing::Release() {
  m_slots.reset();
  m_nCapacity = m_nHead = m_nCount = 0;
}

template <class Pred, class Sink>
void PendingTaskRing::RemoveIf(const Pred& pred, const Sink& sink) {
  size_t kept = 0;
  for (size_t i = 0; i < m_nCount; ++i) {
    PendingTask& t = At(i);
    if (pred(t)) {
      sink(std::move(t));
      t = PendingTask();
    } else {
      if (kept != i) At(kept) = std::move(t);
      ++kept;
    }
  }
  m_nCount = kept;
  if (m_nCount == 0) {
    m_nHead = 0;
    if (m_nCapacity > kRingKeptCapacity) Release();
  }
}

// ---- PendingTaskQueue ---------------------------------------------------------------------
void PendingTaskQueue::Insert(PendingTask&& task) {
  if (task.IsBlocking()) ++m_nBlocking;
  ++m_nSize;
  if (PendingTaskRing* plain = PlainRun(task.nPriority, task.ullContactStamp)) {
    m_nPlainFilled |= 1u << task.nPriority;
    plain->PushBack(std::move(task));
    return;
  }
  m_runs.try_emplace(RunKey{task.nPriority, task.ullContactStamp}).first->second.PushBack(std::move(task));
}

PendingTask PendingTaskQueue::TakeFirst() {
  // A stamped run goes ahead of the unstamped one of its priority.
  int plainTop = static_cast<int>(std::bit_width(m_nPlainFilled)) - 1;
  if (!m_runs.empty() && (plainTop < 0 || m_runs.begin()->first.nPriority >= plainTop)) {
    auto it = m_runs.begin();
    PendingTask t = std::move(it->second.Front());
    it->second.PopFront();
    if (it->second.Empty()) m_runs.erase(it);
    --m_nSize;
    if (t.IsBlocking()) --m_nBlocking;
    return t;
  }
  PendingTaskRing& run = m_plain[plainTop];
  PendingTask t = std::move(run.Front());
  run.PopFront();
  if (run.Empty()) m_nPlainFilled &= ~(1u << plainTop);
  --m_nSize;
  if (t.IsBlocking()) --m_nBlocking;
  return t;
}

template <class Pred, class Sink>
void PendingTaskQueue::RemoveFromAll(const Pred& pred, const Sink& sink) {
  auto counted = [&](PendingTask&& t) {
    --m_nSize;
    if (t.IsBlocking()) --m_nBlocking;
    sink(std::move(t));
  };
  for (int p = 0; p < kPlainRuns; ++p) {
    m_plain[p].RemoveIf(pred, counted);
    if (m_plain[p].Empty()) m_nPlainFilled &= ~(1u << p);
  }
  for (auto it = m_runs.begin(); it != m_runs.end();) {
    it->second.RemoveIf(pred, counted);
    it = it->second.Empty() ? m_runs.erase(it) : std::next(it);
  }
}

void PendingTaskQueue::Restamp(const std::wstring& contactID, uint64_t stamp) {
  std::vector<PendingTask> moved;
  RemoveFromAll([&](const PendingTask& t) { return t.strContactID == contactID; },
                [&](PendingTask&& t) { moved.push_back(std::move(t)); });
  // Records keep their sequence, so among themselves they stay in posting order.
  std::sort(moved.begin(), moved.end(),
            [](const PendingTask& a, const PendingTask& b) { return a.ullSequence < b.ullSequence; });
  for (PendingTask& t : moved) {
    t.ullContactStamp = stamp;
    Insert(std::move(t));
  }
}

void PendingTaskQueue::DropWaitingUserTasks() {
  RemoveFromAll([](const PendingTask& t) { return !t.bGlobal && !t.IsBlocking(); }, [](PendingTask&&) {});
}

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
  InitializeCriticalSection(&m_csIntake);
  task_pool::add_custom_taskpool(maxThreads, m_strCoreName.c_str());
}

CTaskPool::~CTaskPool() {
  // Not waited for: the last reference may go on one of the pool's own threads.
  task_pool::shutdown_custom_taskpool(m_strCoreName.c_str());
  m_queue = PendingTaskQueue();
  m_intake.clear();
  m_delayedTasks.clear();
  DeleteCriticalSection(&m_csIntake);
  DeleteCriticalSection(&m_cs);
}

void CTaskPool::Enqueue(PendingTask&& task) {
  Deferred deferred;
  CAutoLock lock(m_csIntake);
  task.ullSequence = ++g_taskSequence;
  if (!task.bGlobal && task.strContactID == m_strCurrentContact) task.ullContactStamp = m_ullCurrentStamp;
  m_intake.push_back(std::move(task));
  m_nIntake.store(m_intake.size(), std::memory_order_release);
  // Tasks are added one by one: each crossing, once.
  if (m_nWaiting.fetch_add(1, std::memory_order_relaxed) == kCrowdedTasks) Deferred::Crowded(m_strName);
  StartRunTaskProc();
}

namespace {
// Taken intake above this many records gives its memory back: a burst must not hold it for the
// pool's life.
constexpr size_t kIntakeKeptCapacity = 4096;
}  // namespace

void CTaskPool::TakeIntake() {
  if (m_nIntake.load(std::memory_order_acquire) == 0) return;
  {
    CAutoLock lock(m_csIntake);
    m_taken.swap(m_intake);
    m_nIntake.store(0, std::memory_order_relaxed);
  }
  // Numbered under the intake lock, so each comes after every record already ordered.
  for (PendingTask& t : m_taken) m_queue.Insert(std::move(t));
  if (m_taken.capacity() > kIntakeKeptCapacity) std::vector<PendingTask>().swap(m_taken);
  else m_taken.clear();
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
        Deferred deferred;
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
  uint64_t stamp;
  {
    // Whatever is posted from now on is stamped for the new contact; what was posted before is
    // ordered and re-stamped below.
    CAutoLock intake(m_csIntake);
    TakeIntake();
    stamp = ++g_contactStamp;
    m_strCurrentContact = contactID;
    m_ullCurrentStamp = stamp;
  }
  m_queue.strCurrentContact = contactID;
  m_queue.ullCurrentStamp = stamp;
  m_queue.Restamp(contactID, stamp);
}

void CTaskPool::SetMaxThreads(uint32_t count) {
  Deferred deferred;
  CAutoLock lock(m_csIntake);
  uint32_t old = m_nCurrentMax.load(std::memory_order_relaxed);
  uint32_t now = count < m_nConfiguredMax ? count : m_nConfiguredMax;
  m_nCurrentMax.store(now, std::memory_order_relaxed);
  if (now > old) StartRunTaskProc();
}

std::shared_ptr<CWinApiEvent> CTaskPool::PrepareLogout() {
  CAutoLock lock(m_cs);
  TakeIntake();
  size_t before = m_queue.Size();
  m_queue.DropWaitingUserTasks();
  m_nWaiting.fetch_sub(before - m_queue.Size(), std::memory_order_relaxed);
  m_delayedTasks.clear();
  m_spDrainEvent = std::make_shared<CWinApiEvent>();
  CheckDrain();
  return m_spDrainEvent;
}

void CTaskPool::StartRunTaskProc() {
  uint32_t running = m_nRunningWorkers.load(std::memory_order_relaxed);
  uint32_t max = m_nCurrentMax.load(std::memory_order_relaxed);
  if (running >= max) {
    Deferred::LimitReached(m_strName, max, running, m_nWaiting.load(std::memory_order_relaxed));
    return;
  }
  if (m_nWaiting.load(std::memory_order_relaxed) == 0) return;
  if (m_nRunningWorkers.fetch_add(1, std::memory_order_relaxed) == 0) m_spSelfWhileRunning = shared_from_this();
  Deferred::HandOver(this);
}

struct CTaskPool::WorkItem {
  CTaskPool* pool;
  void operator()() const { pool->WorkerProc(); }
};

void CTaskPool::HandOverWorker() {
  bool queued = false;
  try {
    queued = task_pool::queue_work_task(WorkItem{this}, m_strCoreName.c_str(), true);
  } catch (const std::exception&) {
  }
  if (queued) return;
  // A refused work item never runs, so it must not hold a worker place.
  std::shared_ptr<CTaskPool> last;
  CAutoLock lock(m_csIntake);
  last = ReleasePlace();
}

std::shared_ptr<CTaskPool> CTaskPool::ReleasePlace() {
  if (m_nRunningWorkers.fetch_sub(1, std::memory_order_relaxed) == 1) return std::move(m_spSelfWhileRunning);
  return nullptr;
}

void CTaskPool::CheckDrain() {
  if (!m_spDrainEvent) return;
  TakeIntake();  // a blocking task may have been posted meanwhile
  if (m_nRunningBlocking || m_nRunningBlocking != 0 || m_queue.Blocking() != 0) return;
  m_spDrainEvent->Set();
  m_spDrainEvent.reset();
}

void CTaskPool::WorkerProc() {
  RunTask();
  // While tasks wait and this worker's place is within the limit, giving the place up under the
  // lock would only take it again: it is kept for the next item. A stale look costs at most an
  // item that finds the queue empty; every other case is decided under the lock.
  if (m_nWaiting.load(std::memory_order_relaxed) != 0 &&
      m_nRunningWorkers.load(std::memory_order_relaxed) <= m_nCurrentMax.load(std::memory_order_relaxed)) {
    HandOverWorker();
    return;
  }
  std::shared_ptr<CTaskPool> last;  // goes after the hand-over below
  Deferred deferred;
  CAutoLock lock(m_csIntake);
  last = ReleasePlace();
  StartRunTaskProc();
}

void CTaskPool::RunTask() {
  LogWrite(g_log, 0, L"CTaskPool::RunTask %s, thread id = %d", m_strName.c_str(),
           static_cast<int>(GetCurrentThreadId()));
  TaskFunction task;
  bool blocking = false;
  {
    CAutoLock lock(m_cs);
    TakeIntake();
    if (m_queue.Empty()) return;
    PendingTask next = m_queue.TakeFirst();
    m_nWaiting.fetch_sub(1, std::memory_order_relaxed);
    task = std::move(next.task);
    blocking = next.IsBlocking();
    if (blocking) ++m_nRunningBlocking;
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
}

uint32_t CTaskPool::CurrentMaxThreads() {
  CAutoLock lock(m_csIntake);
  return m_nCurrentMax.load(std::memory_order_relaxed);
}

uint32_t CTaskPool::RunningWorkers() {
  CAutoLock lock(m_csIntake);
  return m_nRunningWorkers.load(std::memory_order_relaxed);
}

size_t CTaskPool::WaitingTasks() {
  CAutoLock lock(m_cs);
  TakeIntake();
  return m_queue.Size();
}

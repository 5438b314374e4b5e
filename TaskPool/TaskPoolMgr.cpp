/*
 * Routes posted tasks to named pools and decides when user tasks are accepted. The posting methods
 * check their pointers, take m_cs, look the pool up by name and forward the task. The same lock
 * guards m_bLoggedIn, which the login events set and OnPrelogout clears before it waits for
 * blocking tasks to finish. Plugin navigation lowers the network pool's thread limit for a while,
 * and a delayed task on that pool raises it again.
 */
#include "TaskPool/TaskPoolMgr.h"

#include <boost/intrusive_ptr.hpp>

#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "platform/base/event.h"

QX_DEFINE_LOGGER(g_log, L"TaskPoolMgr");

namespace {
constexpr wchar_t kNetPool[] = L"TaskPool.Net";
// Both the count the pool is created with and the limit restored later; a pool caps SetMaxThreads
// at its created count.
constexpr uint32_t kNetPoolThreads = 16;
constexpr uint32_t kNetPoolThrottledThreads = 8;
constexpr DWORD kNetPoolRestoreDelayMs = 10000;

const wchar_t* PoolNameText(BSTR name) { return name ? name : L""; }

// The LONG* carries the address of a TaskFunction, so it must point to a live one in this process
// until the post returns.
const TaskFunction& TaskAt(LONG* pTask) { return *reinterpret_cast<const TaskFunction*>(pTask); }
}  // namespace

void CTaskPoolMgr::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"vz.plugin.navigate", &CTaskPoolMgr::OnPluginNavigate, 3, false);
}

CTaskPoolMgr::CTaskPoolMgr() {
  InitializeCriticalSection(&m_cs);
  m_pools[L"TaskPool.Default"] = CTaskPool::Create(L"TaskPool.Default", 20);
  m_pools[kNetPool] = CTaskPool::Create(kNetPool, kNetPoolThreads);
  m_pools[L"TaskPool.PortraitInfoFile"] = CTaskPool::Create(L"TaskPool.PortraitInfoFile", 1);
}

CTaskPoolMgr::~CTaskPoolMgr() {
  {
    // The inner block ends the lock before the critical section is deleted. Clearing drops only
    // this map's references: a pool with a running task lives until that task ends.
    CAutoLock lock(m_cs);
    m_pools.clear();
  }
  DeleteCriticalSection(&m_cs);
}

std::shared_ptr<CTaskPool> CTaskPoolMgr::FindPool(BSTR name) {
  auto it = m_pools.find(PoolNameText(name));
  return it == m_pools.end() ? nullptr : it->second;
}

HRESULT CTaskPoolMgr::PostGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority) {
  if (!pTask) return E_POINTER;
  CAutoLock lock(m_cs);
  std::shared_ptr<CTaskPool> pool = FindPool(bstrTaskPoolID);
  if (!pool) return E_FAIL;
  pool->PostGlobalTask(TaskAt(pTask), enPriority);
  return S_OK;
}

HRESULT CTaskPoolMgr::PostUserTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority,
                                   VARIANT_BOOL vbBlockLogout, BSTR bstrContactID) {
  if (!pTask) return E_POINTER;
  CAutoLock lock(m_cs);
  // Checked under the same lock hold as the post, so a user task is either queued before
  // OnPrelogout prepares the pools or refused.
  if (!m_bLoggedIn) {
    LogWrite(g_log, 4, L"CTaskPoolMgr::PostUserTask %s, post user task when logout.", PoolNameText(bstrTaskPoolID));
    return E_FAIL;
  }
  std::shared_ptr<CTaskPool> pool = FindPool(bstrTaskPoolID);
  if (!pool) return E_FAIL;
  pool->PostUserTask(TaskAt(pTask), enPriority, vbBlockLogout != 0, PoolNameText(bstrContactID));
  return S_OK;
}

HRESULT CTaskPoolMgr::PostDelayedGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) {
  if (!pTask) return E_POINTER;
  CAutoLock lock(m_cs);
  std::shared_ptr<CTaskPool> pool = FindPool(bstrTaskPoolID);
  if (!pool) return E_FAIL;
  pool->PostDelayedGlobalTask(TaskAt(pTask), ulDelay);
  return S_OK;
}

HRESULT CTaskPoolMgr::PostDelayedUserTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) {
  if (!pTask) return E_POINTER;
  CAutoLock lock(m_cs);
  if (!m_bLoggedIn) {
    LogWrite(g_log, 4, L"CTaskPoolMgr::PostDelayedUserTask %s, post delayed user task when logout.",
             PoolNameText(bstrTaskPoolID));
    return E_FAIL;
  }
  std::shared_ptr<CTaskPool> pool = FindPool(bstrTaskPoolID);
  if (!pool) return E_FAIL;
  pool->PostDelayedUserTask(TaskAt(pTask), ulDelay);
  return S_OK;
}

// pTimer is the address of a TaskTimerHandle. It is assigned only on success; every failure path
// leaves it untouched.
HRESULT CTaskPoolMgr::PostTimerTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay, LONG* pTimer) {
  if (!pTask || !pTimer) return E_POINTER;
  CAutoLock lock(m_cs);
  std::shared_ptr<CTaskPool> pool = FindPool(bstrTaskPoolID);
  if (!pool) return E_FAIL;
  *reinterpret_cast<TaskTimerHandle*>(pTimer) = pool->PostTimerTask(TaskAt(pTask), ulDelay);
  return S_OK;
}

HRESULT CTaskPoolMgr::SetCurrentContact(BSTR bstrContactID) {
  CAutoLock lock(m_cs);
  for (auto& [name, pool] : m_pools) pool->SetCurrentContact(PoolNameText(bstrContactID));
  return S_OK;
}

HRESULT CTaskPoolMgr::OnVZLogined(BSTR /*userId*/) {
  CAutoLock lock(m_cs);
  m_bLoggedIn = true;
  return S_OK;
}

HRESULT CTaskPoolMgr::OnQXLogined(BSTR /*userId*/, IXParam* /*param*/) {
  CAutoLock lock(m_cs);
  m_bLoggedIn = true;
  return S_OK;
}

HRESULT CTaskPoolMgr::OnPrelogout(BSTR /*userId*/, int /*offlineReason*/) {
  std::vector<std::shared_ptr<CWinApiEvent>> events;
  {
    CAutoLock lock(m_cs);
    // Cleared before the pools are prepared, in one lock hold, so no new user task gets in behind
    // PrepareLogout. Global tasks are still accepted.
    m_bLoggedIn = false;
    for (auto& [name, pool] : m_pools) events.push_back(pool->PrepareLogout());
  }
  // Without the lock: tasks that post while they finish must not wait for this wait.
  PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, L"zorvz_taskpool_logout", {}, L"" __FILE__,
                       L"CTaskPoolMgr::OnPrelogout", __LINE__);
  LogWrite(g_log, 3, L"CTaskPoolMgr::OnPrelogout wait for events begin");
  // The result is S_OK even when the timeout ends the wait with tasks still running.
  WaitForDrainEvents(events, kLogoutDrainTimeoutMs);
  LogWrite(g_log, 3, L"CTaskPoolMgr::OnPrelogout wait for events end");
  return S_OK;
}

void CTaskPoolMgr::OnPluginNavigate() {
  CAutoLock lock(m_cs);
  auto it = m_pools.find(kNetPool);
  if (it == m_pools.end()) return;
  // Running workers are not stopped: with 12 busy, no new one starts until fewer than 8 remain.
  it->second->SetMaxThreads(kNetPoolThrottledThreads);
  // The reference held by the task keeps this manager alive until the restore has run.
  boost::intrusive_ptr<CTaskPoolMgr> self(this);
  it->second->PostDelayedGlobalTask([self] { self->RestoreNetPool(); }, kNetPoolRestoreDelayMs);
}

void CTaskPoolMgr::RestoreNetPool() {
  CAutoLock lock(m_cs);
  auto it = m_pools.find(kNetPool);
  if (it != m_pools.end()) it->second->SetMaxThreads(kNetPoolThreads);
}

void WaitForDrainEvents(const std::vector<std::shared_ptr<CWinApiEvent>>& events, DWORD timeoutMs) {
  std::vector<HANDLE> handles;
  for (const auto& e : events) {
    if (e && e->Handle()) handles.push_back(e->Handle());
  }
  // WaitForMultipleObjects fails on a count of zero, and pools with nothing blocking give no
  // event.
  if (handles.empty()) return;
  WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, timeoutMs);
}

HRESULT CreateTaskPoolMgrObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CTaskPoolMgr>(outer, riid, ppv);
}

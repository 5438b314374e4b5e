/*
 * Turns the task-pool manager's COM calls into plain functions that answer with a bool or a timer
 * handle. The helpers that take a task build the COM arguments as locals, then make one call
 * through WithManager. A failure HRESULT becomes false or an empty handle, so callers cannot tell
 * a missing manager from an unknown pool name.
 */
#include "TaskPool/TaskPoolHelpers.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"

namespace {
// The call on the shared manager, which is let go afterwards; E_POINTER when the core or the
// manager cannot be had.
template <class Call>
HRESULT WithManager(const Call& call) {
  ITaskPoolMgrPtr mgr = GetDefaultService<ITaskPoolMgrPtr>(CLSID_TaskPoolMgr);
  return mgr ? call(mgr.GetInterfacePtr()) : E_POINTER;
}
}  // namespace

bool PostTaskToPool(const TaskFunction& task, const wchar_t* poolName, INT32 priority) {
  // The manager gets the address of this copy, so it must stay a local that outlives the call
  // below.
  TaskFunction copy = task;
  _bstr_t pool(poolName);
  return SUCCEEDED(WithManager([&](ITaskPoolMgr* mgr) {
    return mgr->PostGlobalTask(TaskArg(&copy), pool, static_cast<TaskPriority>(priority));
  }));
}

bool PostDelayedTaskToPool(const TaskFunction& task, const wchar_t* poolName, DWORD delayMs) {
  TaskFunction copy = task;
  _bstr_t pool(poolName);
  return SUCCEEDED(WithManager([&](ITaskPoolMgr* mgr) { return mgr->PostDelayedGlobalTask(TaskArg(&copy), pool, delayMs); }));
}

// Also false while no user is logged in, because the manager then refuses user tasks.
bool PostUserTaskToPool(const TaskFunction& task, const wchar_t* poolName, INT32 priority, bool blockLogout,
                        const wchar_t* contactID) {
  TaskFunction copy = task;
  _bstr_t pool(poolName);
  _bstr_t contact(contactID);
  return SUCCEEDED(WithManager([&](ITaskPoolMgr* mgr) {
    return mgr->PostUserTask(TaskArg(&copy), pool, static_cast<TaskPriority>(priority),
                             blockLogout ? VARIANT_TRUE : VARIANT_FALSE, contact);
  }));
}

TaskTimerHandle PostTimerTaskToPool(const TaskFunction& task, const wchar_t* poolName, DWORD intervalMs) {
  TaskFunction copy = task;
  _bstr_t pool(poolName);
  TaskTimerHandle timer;
  HRESULT hr = WithManager(
      [&](ITaskPoolMgr* mgr) { return mgr->PostTimerTask(TaskArg(&copy), pool, intervalMs, TimerArg(&timer)); });
  if (FAILED(hr)) timer.reset();
  return timer;
}

void PostDefaultPoolTask(const CString& messageName, DWORD delayMs) {
  PostDelayedTaskToPool(PostNamedBusMessageTask(messageName), L"TaskPool.Default", delayMs);
}

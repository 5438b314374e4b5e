// How the layer posts background work: each helper fetches the task-pool manager from the core
// runtime, hands it the task (copied there) and lets the manager go again.
#pragma once
#include "idl/ITaskPoolMgr.h"
#include "platform/base/cstring.h"

// True when the manager took the task; false when it is not available or refused it.
bool PostTaskToPool(const TaskFunction& task, const wchar_t* poolName, INT32 priority);
bool PostDelayedTaskToPool(const TaskFunction& task, const wchar_t* poolName, DWORD delayMs);
bool PostUserTaskToPool(const TaskFunction& task, const wchar_t* poolName, INT32 priority, bool blockLogout,
                        const wchar_t* contactID);
// The timer runs while the returned handle is held; empty when the manager is not available or
// refused it.
TaskTimerHandle PostTimerTaskToPool(const TaskFunction& task, const wchar_t* poolName, DWORD intervalMs);
// After the delay, a task on "TaskPool.Default" posts the message on the default bus (no
// parameter, no sender, flag 1).
void PostDefaultPoolTask(const CString& messageName, DWORD delayMs);

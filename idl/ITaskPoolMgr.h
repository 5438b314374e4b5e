// The task-pool manager's interface: every component of the client runs background work through it.
#pragma once
#include <functional>

#include "platform/com/comip.h"
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"
#include "platform/zqcore/taskpool.h"

// A larger value runs first.
enum TaskPriority : INT32 {
  TaskPriority_Lowest = 0,
  TaskPriority_BelowNormal = 1,
  TaskPriority_Normal = 2,
  TaskPriority_AboveNormal = 3,
  TaskPriority_Highest = 4,
};

// The task callable that crosses the interface (by address, so only inside the process).
typedef std::function<void()> TaskFunction;
// The handle of a repeating timer task: the timer runs while a reference to it lives.
typedef task_pool::timer_handle TaskTimerHandle;

// pTask is the address of the caller's TaskFunction and pTimer the address of the caller's
// TaskTimerHandle, passed as LONG* as the type library declares them; the manager copies the task
// before it returns. A null pTask or pTimer gives E_POINTER.
// Dispatch ids 1 to 6, in this order.
struct ITaskPoolMgr : IDispatch {
  virtual HRESULT PostGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority) = 0;
  virtual HRESULT PostUserTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority, VARIANT_BOOL vbBlockLogout,
                               BSTR bstrContactID) = 0;
  virtual HRESULT PostDelayedGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) = 0;
  virtual HRESULT PostDelayedUserTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) = 0;
  virtual HRESULT PostTimerTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay, LONG* pTimer) = 0;
  virtual HRESULT SetCurrentContact(BSTR bstrContactID) = 0;
};
QX_DEFINE_IID(ITaskPoolMgr, "C9032675-C81F-41CD-BB86-16D71C441154");
#define IID_ITaskPoolMgr __uuidof(ITaskPoolMgr)
_COM_SMARTPTR_TYPEDEF(ITaskPoolMgr, __uuidof(ITaskPoolMgr));

struct TaskPoolMgr;
QX_DEFINE_IID(TaskPoolMgr, "2F2CC6CD-7247-4C5E-BB2F-F046C7CFD4EC");
#define CLSID_TaskPoolMgr __uuidof(TaskPoolMgr)

// The forms the interface takes its by-address arguments in.
inline LONG* TaskArg(const TaskFunction* task) { return reinterpret_cast<LONG*>(const_cast<TaskFunction*>(task)); }
inline LONG* TimerArg(TaskTimerHandle* timer) { return reinterpret_cast<LONG*>(timer); }

// The one object through which every component runs background work: three named pools, user
// tasks only while a user is logged in, the drain before logout, and the network pool's throttle
// after plugin navigation.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TaskPool/TaskPool.h"
#include "core/BizEventSink.h"
#include "core/BusMsgHandler.h"
#include "idl/ITaskPoolMgr.h"
#include "platform/base/sync.h"
#include "platform/com/com.h"

inline const CLSID kTaskPoolMgrClassId = CLSID_TaskPoolMgr;

class CTaskPoolMgr : public CBusMsgHandler<CTaskPoolMgr, 1>,
                     public IDispatchImpl<ITaskPoolMgr>,
                     public CBizEventSinkImpl,
                     public CComCoClass<CTaskPoolMgr, &kTaskPoolMgrClassId> {
 public:
  BEGIN_COM_MAP(CTaskPoolMgr)
    COM_INTERFACE_ENTRY(ITaskPoolMgr)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IBizEventSink)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase& bus);

  CTaskPoolMgr();
  ~CTaskPoolMgr() override;

  // ITaskPoolMgr
  HRESULT PostGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority) override;
  HRESULT PostUserTask(LONG* pTask, BSTR bstrTaskPoolID, TaskPriority enPriority, VARIANT_BOOL vbBlockLogout,
                       BSTR bstrContactID) override;
  HRESULT PostDelayedGlobalTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) override;
  HRESULT PostDelayedUserTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay) override;
  HRESULT PostTimerTask(LONG* pTask, BSTR bstrTaskPoolID, ULONG ulDelay, LONG* pTimer) override;
  HRESULT SetCurrentContact(BSTR bstrContactID) override;

  // Login events
  HRESULT OnVZLogined(BSTR userId) override;
  HRESULT OnQXLogined(BSTR userId, IXParam* param) override;
  HRESULT OnPrelogout(BSTR userId, int offlineReason) override;

  // "vz.plugin.navigate"
  void OnPluginNavigate();
  void RestoreNetPool();

  // How long the pre-logout event waits for the tasks that block logout.
  static constexpr DWORD kLogoutDrainTimeoutMs = 10000;

 private:
  // Lock held. Null for a name that is not one of the pools (exact comparison).
  std::shared_ptr<CTaskPool> FindPool(BSTR name);

  CRITICAL_SECTION m_cs;
  bool m_bLoggedIn = false;
  std::map<std::wstring, std::shared_ptr<CTaskPool>> m_pools;
};

// Waits for all the events together (empty entries skipped, none left: no wait) up to timeoutMs.
void WaitForDrainEvents(const std::vector<std::shared_ptr<CWinApiEvent>>& events, DWORD timeoutMs);

// The class factory's creation function of TaskPoolMgr (plain or aggregated).
HRESULT CreateTaskPoolMgrObject(IUnknown* outer, REFIID riid, void** ppv);

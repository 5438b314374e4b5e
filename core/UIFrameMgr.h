// The UI frame manager: the one object that owns the layer's top-level user interface for the whole
// run. The application object makes it during InitInstance and calls StartUI once; from then on it
// switches between the login state (no main window) and the working state (a toolbar adapter as
// the main window), tears the windows of a lost login down, runs the exit sequence that ends the
// message loop, answers a few UI requests on the bus, and sees every window message of the process
// as the UI core's global message pre-processor (for the idle detector and the debug-key hook).
//
// The object and its members belong to the GUI thread. The background tasks declared below (the
// memory report, the old auto-start cleanup, the daily update) and CheckCloudPlan run on pool or
// bench threads; CheckCloudPlan reaches the object only through the GUI queue and a weak
// reference. Log channel "UIFrameMgr".
#pragma once
#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "core/BusMsgHandler.h"
#include "core/IdleDetector.h"
#include "idl/IVZMainframeBaseAdapter.h"
#include "platform/com/com.h"
#include "platform/ui/uiinterfaces.h"

class CVZSystemTray;
class CCloudPlanDlg;
class CConfirmDlg;
class CVZLoginViewBiz;
class CVZToolWndMgr;
class CMsgNotifyMgr;
class CVZMsgCenterMgr;

_COM_SMARTPTR_TYPEDEF(IVZMainframeBaseAdapter, __uuidof(IVZMainframeBaseAdapter));

// Background tasks the frame manager schedules (pool threads unless noted).
// The ids of the client and of the four render processes, handed from step to step.
using ProcessIdList = std::shared_ptr<std::vector<DWORD>>;
// Timer task: starts one memory report.
void AppMemoryCollect();
// On the utility library's bench thread 0: fills the list from the client and the render-process
// bus messages, then posts ReportProcessMemory.
void CollectRenderProcessIds(ProcessIdList ids);
// Measures the five processes and sends "app_memory_collect" to the usage tracking.
void ReportProcessMemory(ProcessIdList ids);
// Removes the auto-start value of earlier versions when it names this executable.
void DeleteOldRun();
// Runs "ZorEntry" of the version directory's "DailyUpdate.dll" when there is one.
void DailyUpdate();
// Whether the cloud-plan question has been answered on this machine (its cop.ini exists).
bool CopIniExists();

namespace qxframe_detail {
// The pre-processor side of the frame manager: it answers no interface and counts with the
// subscriber side.
class CGlobalPreProcessSide : public IGlobalUIMessagePreProcess {
 public:
  HRESULT QueryInterface(REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return SideAddRef(); }
  ULONG Release() override { return SideRelease(); }

 protected:
  virtual ~CGlobalPreProcessSide() = default;
  virtual ULONG SideAddRef() = 0;
  virtual ULONG SideRelease() = 0;
};
}  // namespace qxframe_detail

class CUIFrameMgr : public CBusMsgHandler<CUIFrameMgr, 1>, public qxframe_detail::CGlobalPreProcessSide {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CUIFrameMgr();
  ~CUIFrameMgr() override;

  // Once, on the GUI thread, after the skins and the data directory are set up. Every step is
  // taken; the result is the failure to bring up the main frame object (the login window still
  // comes), else S_OK.
  HRESULT StartUI();

  // IGlobalUIMessagePreProcess: never consumes a message (*handled = FALSE, S_OK).
  HRESULT PreProcessMessage(IUIComponent* component, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                            BOOL* handled) override;

  // Bus handlers.
  void OnVZLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnQXLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnSessionLost(const _bstr_t& msg, IUnknownPtr param);
  void OnAuthFail(const _bstr_t& msg, IUnknownPtr param);
  void OnLogoutOK(const _bstr_t& msg, IUnknownPtr param);
  void OnLogoutReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnExitReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnShellExitReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnShowMainFrame(const _bstr_t& msg, IUnknownPtr param);
  void OnShowCustomFrame(const _bstr_t& msg, IUnknownPtr param);
  void OnQXSiteChanged(const _bstr_t& msg, IUnknownPtr param);
  void OnHideMainFrame(const _bstr_t& msg, IUnknownPtr param);
  void OnChatWndReopen(const _bstr_t& msg, IUnknownPtr param);
  void OnChangeToolbarMode(const _bstr_t& msg, IUnknownPtr param);
  void OnOpenActivation(const _bstr_t& msg);

  // State, for the application object and tests.
  bool IsWorkingState() const { return m_spMainFrame != nullptr; }
  bool IsExiting() const { return m_bExiting; }
  IVZMainframeBaseAdapter* GetMainFrame() const { return m_spMainFrame; }
  CVZLoginViewBiz* GetLoginViewBiz() const { return m_spLoginViewBiz.get(); }
  CVZSystemTray* GetTray() const { return m_spTray.get(); }
  CMsgNotifyMgr* GetMsgNotifyMgr() const { return m_spMsgNotifyMgr.get(); }
  CUIIdleDetector* GetIdleDetector() const { return m_spIdleDetector.get(); }
  IUIAdapter* GetMainFrameObject() const { return m_spMainFrameObject; }

  // Tests: the once-per-process step of the first login (the web control's crash-dump switch)
  // is due again.
  static void ResetProcessStateForTesting();

  // Cloud plan. Pool thread: offers the dialog (on the GUI thread) while cop.ini is missing and
  // the frame manager behind the weak reference is still there. The task holds the frame manager
  // only weakly, so the last reference never goes on a pool thread.
  static void CheckCloudPlan(const IZqWeakRefPtr& frameMgr);
  // GUI thread: runs the dialog modally, or brings the open one forward.
  void ShowCloudPlanDlg();
  CCloudPlanDlg* GetCloudPlanDlg() const { return m_spCloudPlanDlg.get(); }

  // Tray setup. Runs the notice modally, or brings the open one forward; false only when it could
  // not be made. Confirmed: "TraySetup" follows the account's mode; any other end opens the
  // settings window and leaves the option as it was.
  bool ShowTraySetupNotice();
  CConfirmDlg* GetTraySetupDlg() const { return m_spTraySetupDlg.get(); }

 protected:
  ULONG SideAddRef() override { return CBusMsgHandlerBase::AddRef(); }
  ULONG SideRelease() override { return CBusMsgHandlerBase::Release(); }

 private:
  void Go2WorkingStatus();
  // fromTray: the tray's request, with the tray-setup notice and action.
  void ShowMainFrame(bool fromTray);
  void CreateMainFrame();
  void DestroyMainFrame();
  void ResetSessionUI();
  bool CanCloseEServiceDialog();
  bool IsRecoveryQueryPending();
  void ShowLoginPageAfterLogout();

  boost::intrusive_ptr<CVZSystemTray> m_spTray;
  IVZMainframeBaseAdapterPtr m_spMainFrame;
  boost::intrusive_ptr<CVZLoginViewBiz> m_spLoginViewBiz;
  boost::intrusive_ptr<CVZToolWndMgr> m_spToolWndMgr;
  boost::intrusive_ptr<CMsgNotifyMgr> m_spMsgNotifyMgr;
  boost::intrusive_ptr<CVZMsgCenterMgr> m_spMsgCenterMgr;
  std::shared_ptr<CUIIdleDetector> m_spIdleDetector;
  IUIAdapterPtr m_spMainFrameObject;
  bool m_bExiting = false;
  boost::intrusive_ptr<CCloudPlanDlg> m_spCloudPlanDlg;
  boost::intrusive_ptr<CConfirmDlg> m_spTraySetupDlg;
};

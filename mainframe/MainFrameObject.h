// The hidden main frame object: created once at start-up and kept for the whole run, the owner of
// the program-wide frame window (never shown) and of its window timers, the listener of the bus
// messages no window owns, and a filter of a few program-wide keys.
//
// Threads: everything runs on the GUI thread (the UI layer's calls, window events and timers, the
// bus handlers), except ReduceWorkingSetIfIdle and ReduceWorkingSet, which the hourly idle task
// runs on a pool thread; they touch no member.
#pragma once
#include <vector>

#include "core/UIBases.h"
#include "idl/IDownloadSrvMgr.h"
#include "idl/ISendToDialog.h"
#include "idl/ITaskPoolMgr.h"
#include "idl/ITribeProtocolManager.h"
#include "idl/ITribeShellReceiver.h"
#include "platform/com/com.h"
#include "platform/services/contextmode.h"

struct MainFrameObject;
QX_DEFINE_IID(MainFrameObject, "9DDD0246-34CE-4EE5-ABB0-62E32DEF7583");
#define CLSID_MainFrameObject __uuidof(MainFrameObject)
inline const CLSID kMainFrameObjectClassId = CLSID_MainFrameObject;

// The frame window's timers.
enum MainFrameTimer : UINT_PTR {
  kTimerSession24 = 1015,
  kTimerStartupTrim = 1018,
  kTimerDailyNews = 1021,
  kTimerBusThreadStart = 1023,
  kTimerForceExit = 1027,
  kTimerSystemDetail = 1031,
  kTimerScreenCapture = 1032,
  kTimerLinkToImage = 1035,
  kTimerSecureEdit = 1040,
};

// Window events of the frame that other modules send.
inline constexpr LONG kDenyAnyoneEvent = 6026;
// lParam: a wchar_t[] from new[] (null: no text), which the frame deletes.
inline constexpr LONG kContactNotExistEvent = 6027;
// lParam: a wide text, valid while the event is sent: the send-to dialog's initial id.
inline constexpr LONG kSendToEvent = 5028;
inline constexpr LONG kSwallowedEvent = 5045;
inline constexpr LONG kDisplayChangeEvent = 126;
inline constexpr LONG kSettingChangeEvent = 26;
inline constexpr LONG kSysCommandEvent = 274;
// The system command that stores whether the frame stays on top (lParam non-zero: yes).
inline constexpr WPARAM kTopMostSysCommand = 0xFF00;

class CMainFrameObject : public CBusMsgHandler<CMainFrameObject, 0>,
                         public ISupportErrorInfo,
                         public CUIAdapterEventImpl<CMainFrameObject>,
                         public CUIAdapterImpl<CMainFrameObject>,
                         public CUIMessageFilterImpl<CMainFrameObject>,
                         public CComCoClass<CMainFrameObject, &kMainFrameObjectClassId> {
 public:
  BEGIN_COM_MAP(CMainFrameObject)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IUIWin32MessageFilter)
  END_COM_MAP()

  CMainFrameObject();

  // ISupportErrorInfo: S_OK for IUIAdapter only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // Subscribes the bus map, then loads the hidden frame window and reads its title; the load's
  // result (the map stays when the load fails).
  HRESULT OnInitialize() override;
  // Kills the timers 1015, 1018, 1023, 1027 and 1031, then the proxy's unregistration. The
  // window and the bus map stay.
  HRESULT UnregisterAdapter(IUnknown* param) override;
  // "GetCloseFlag": S_OK with a tree holding 1; a null name 0x80030057; others E_FAIL.
  HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) override;
  // Passes the colour to the outside windows that exist, posts "im.ui.SkinColorChanged", then the
  // UI base's own colour change.
  HRESULT ChangeSkinColor(ULONG color) override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  // Ctrl+T (key-down or system key-down of 'T' with Control down) opens the send-to dialog with an
  // empty id and no parent, and is handled; every other message passes.
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  // The frame window (null before OnInitialize).
  HWND GetFrameWnd() const { return m_hFrameWnd; }
  const CString& GetFrameTitle() const { return m_strFrameTitle; }

  // ---- bus map (registered in OnInitialize, in this order) ----
  void OnReqLogout(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // Hides the frame and starts the forced-exit fallback (1027).
  void onReqExit(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnDisplayDailyNews(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // ("uiParent", "strInitId"): the send-to dialog, modal, owned by the given component or else the
  // frame window.
  void OnDisplayAssignSend(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnLoginOK(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // The session's outside windows close.
  void OnKicked(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // The tribe shell receiver and protocol manager go.
  void OnLoginSessionError(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // Timers 1023 and 1031 stop; the session's outside windows close.
  void OnLogoutOK(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // The tribe shell receiver and protocol manager of the new session replace the old ones; the
  // tribe shell verbs are announced.
  void OnContactManagerInitOK(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnPromotePopShow(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnHotkeyChatDialog(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnHotkeyTribeChat(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // "Alpha": the frame's transparency, saved as the global setting.
  void OnTransparenceChange(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnSetSession24Timer(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnKillSession24Timer(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // Starts 1018, 1023 and 1031, and the hourly idle trim once per run.
  void OnUILogined(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnCycleReduceWindowSet(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnUserNotActivated(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnTransImgToBin(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnGraffitiInvite(const _bstr_t& msg, IUnknownPtr param);
  void OnGraffitiEditImage(const _bstr_t& msg, IUnknownPtr param);
  // Remote assistance notices ("SessionID"): one box per session at a time.
  void OnRemoteAssistEnd(const _bstr_t& msg, IUnknownPtr param);
  void OnRemoteAssistInitFail(const _bstr_t& msg, IUnknownPtr param);
  void OnRemoteAssistErrorUnknown(const _bstr_t& msg, IUnknownPtr param);
  void OnRemoteAssistNetError(const _bstr_t& msg, IUnknownPtr param);
  void OnRemoteAssistDestVersionTooLow(const _bstr_t& msg, IUnknownPtr param);
  void OnRemoteAssistSelfVersionTooLow(const _bstr_t& msg, IUnknownPtr param);
  void OnProfileTooLarge(const _bstr_t& msg, IUnknownPtr param);
  void OnSkinChangedRoam(const _bstr_t& msg, IUnknownPtr param);
  void OnSystemSettingRoam();
  void OnEServiceTribeMergeRoam(const _bstr_t& msg, IUnknownPtr param);
  void OnOpenLogonRecord(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnHotkeyScreenCapture(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnScreenCapatured(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnScreenCapCancel(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnScreenCapBegin(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnLocalContactRemoved(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnEServiceAddBlack(const _bstr_t& msg, IUnknownPtr param);
  // Handed to the download service as received (dropped while the service cannot be had).
  void OnHttpDownloadReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnHttpDownloadReqTry(const _bstr_t& msg, IUnknownPtr param);
  void OnLinkToImage(const _bstr_t& msg, IUnknownPtr param);
  void OnCheckAddUserConfig();
  void OnShowEServiceDlg();
  void OnWorkbenchRecovery(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnRenderMemoryOverflow(const _bstr_t& msg, IUnknownPtr param);
  void OnOpenChatWndForTasks(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnOpenHistoryMsg(const _bstr_t& msg, IUnknownPtr param);
  // Added when the frame window is made.
  void OnDenyAll(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  void OnContactNotExist(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);

  // ---- window side ----
  LONG OnCreateComponentFinish(IUIComponent* component, WPARAM created);
  void OnDestroy();
  void OnTimer(UINT_PTR id);
  // SetTimer / KillTimer on the component's window.
  void SetFrameTimer(UINT_PTR id, UINT delayMs);
  void KillFrameTimer(UINT_PTR id);

  // The send-to dialog, modal, owned by parent or else the frame window; returns when it closes.
  void ShowSendToDialog(IUIComponent* parent, const CString& initId);
  // The outside windows of the session close; the tribe shell receiver and protocol manager go.
  void CloseSessionWindows();

  // ---- working set, system details, secure input, skin colour ----
  static void TrimWorkingSet(float factor, UINT limitMb);
  static void ReduceWorkingSet();
  // The hourly idle task: the working set is reduced while no chat dialog is open.
  static void ReduceWorkingSetIfIdle();
  void RunSystemDetailStamp();
  void UpdateSecureEditControl();
  static void ApplySkinColor(ULONG color);
  void SetFrameAlpha(BYTE alpha);
  // The saved transparency ("im.ui.main.transparence") on the frame window.
  void ApplySavedTransparency();

  // ---- factories: a new object with its first reference in out; false when none was made ----
  static bool CreateTribeProtocolManager(IUnknownPtr& out);
  static bool CreateTribeShellReceiver(ITribeShellReceiverPtr& out);
  static bool CreateSendToDialog(ISendToDialogPtr& out);

  // The session's objects (null while nobody is signed in or before the contacts are ready).
  IUnknown* GetTribeProtocolManager() const { return m_pTribeProtocolMgr.GetInterfacePtr(); }
  ITribeShellReceiver* GetTribeShellReceiver() const { return m_pTribeShellReceiver.GetInterfacePtr(); }
  bool HasIdleTrimTask() const { return static_cast<bool>(m_spIdleTrimTask); }

 private:
  void ReleaseSessionObjects();

  TaskTimerHandle m_spIdleTrimTask;
  HWND m_hFrameWnd = nullptr;
  CString m_strFrameTitle;
  IContextModePtr m_spContextMode;
  IDownloadSrvMgrPtr m_pDownloadSrv;
  IUnknownPtr m_pTribeProtocolMgr;
  ITribeShellReceiverPtr m_pTribeShellReceiver;
};

// The class factory's creation function of MainFrameObject.
HRESULT CreateMainFrameObject(IUnknown* outer, REFIID riid, void** ppv);

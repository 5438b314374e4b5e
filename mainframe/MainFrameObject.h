// The hidden main frame object: created once at start-up and kept for the whole run, the owner of
// the program-wide frame window (never shown) and of its window timers, the listener of the bus
// messages no window owns, and a filter of a few program-wide keys.
//
// Threads: everything runs on the GUI thread (the UI layer's calls, window events and timers, the
// bus handlers), except ReduceWorkingSetIfIdle and ReduceWorkingSet, which the hourly idle task
// runs on a pool thread; they touch no member.
#pragma once
#include <utility>
#include <vector>

#include "core/MessageHelpers.h"
#include "core/UIBases.h"
#include "idl/IDownloadSrvMgr.h"
#include "idl/ISendToDialog.h"
#include "idl/ITaskPoolMgr.h"
#include "idl/ITribeProtocolManager.h"
#include "idl/ITribeShellReceiver.h"
#include "platform/com/com.h"
#include "platform/services/contextmode.h"
#include "platform/win/registry.h"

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

// A row of the incoming-message list: a text, then six numbers made 0, 1, 0, 1, 0, 0.
struct MessageComingRowInfo {
  CString text;
  LONG values[6] = {0, 1, 0, 1, 0, 0};
};

// One tribe tab to open: the open request's fields (eservice tab 0, unread count -1 when made).
struct ContactCountEntry : TribeChatOpenParam {
  ContactCountEntry() : TribeChatOpenParam(CString()) {
    tabId.Empty();
    bMinimize = 0;
    nEServiceLeftTab = 0;
    nUnreadCount = -1;
  }
};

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
  // "Alpha" (a number; anything else changes nothing): the frame's opacity, its low byte.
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
  // Factor 1 or more: nothing; 0 or less: the working set is emptied; otherwise the bounds
  // (1 MB, the larger of limit and factor x the working set) once the working set reaches limit.
  static void TrimWorkingSet(float factor, UINT limitMb);
  // TrimWorkingSet with the percentage of "pws_per.xml" in the configuration directory (50 when
  // it is missing, damaged, 0 or no number) and the limit 50 MB.
  static void ReduceWorkingSet();
  // The hourly idle task: the working set is reduced while no chat dialog is open.
  static void ReduceWorkingSetIfIdle();
  // The weekly stamp "UAC_SysDeteil": at least 168 hours after the last (or with none), the stamp
  // is rewritten and the system details are collected.
  void RunSystemDetailStamp();
  static void CollectSystemDetail();
  // Installs or updates the secure-input control silently when the installation's copy is newer
  // than the registry's "ZorEditVersion"; the version is written once the installer started.
  void UpdateSecureEditControl();
  // The directory above the executable that holds "DedUdiderivo.ini" (with its version folder),
  // searched upwards and only through directories nobody else can write; empty (and searched
  // again next time) when there is none.
  CString GetInstallVersionDir();
  // A REG_SZ or REG_EXPAND_SZ value that ends with its terminator; false for anything else.
  static bool ReadRegString(HKEY root, const wchar_t* key, const wchar_t* name, CString& out);
  static bool WriteRegString(HKEY root, const wchar_t* key, const wchar_t* name, const CString& text);
  static void ApplySkinColor(ULONG color);
  void SetFrameAlpha(BYTE alpha);
  // The saved transparency ("im.ui.main.transparence") on the frame window.
  void ApplySavedTransparency();

  // ---- unread lists for the incoming-message list ----
  // The contacts with unread messages (filter: only that contact, without regard to case; open
  // chats only with includeOpen); always 1.
  static LONG CollectUnreadContactEntries(std::vector<UnreadTribeEntry>& out, LONG includeOpen, const CString& filter);
  // Opens the tribe's chat (the first pair's when tribeId is empty), then a tab per pair with the
  // pair's number as its unread count; E_INVALIDARG for no pairs.
  static HRESULT OpenTribeChatTabs(const CString& tribeId, const std::vector<std::pair<CString, LONG>>& pairs);
  static bool CompareByTimeDesc(const UnreadTribeEntry& a, const UnreadTribeEntry& b) { return a.sortTime > b.sortTime; }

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
  // One box per remote-assistance session: textKey's text ("xx" replaced by name when given).
  void ShowAssistNotice(IUnknownPtr param, const wchar_t* textKey, bool withName);

  TaskTimerHandle m_spIdleTrimTask;
  HWND m_hFrameWnd = nullptr;
  CString m_strFrameTitle;
  IContextModePtr m_spContextMode;
  IDownloadSrvMgrPtr m_pDownloadSrv;
  IUnknownPtr m_pTribeProtocolMgr;
  ITribeShellReceiverPtr m_pTribeShellReceiver;
  _bstr_t m_bstrLastAssistSession{L""};
  CString m_strInstallVersionDir;
};

// The class factory's creation function of MainFrameObject.
HRESULT CreateMainFrameObject(IUnknown* outer, REFIID riid, void** ppv);

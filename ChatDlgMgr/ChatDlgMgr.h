// The chat dialog manager of person chats (coclass ChatDialogMgr): finds, creates, feeds and
// destroys the client's chat dialog objects, holds messages while only a notice is wanted, reopens
// the previous run's chats after login and follows the client's login events.
#pragma once
#include <atomic>
#include <list>
#include <memory>
#include <map>
#include <utility>
#include <vector>

#include "ChatDlgMgr/ChatDlgMgrRecords.h"
#include "core/BizEventSink.h"
#include "core/BusMsgHandler.h"
#include "idl/IChatDialogMgr.h"
#include "platform/base/sync.h"
#include "platform/com/com.h"
#include "platform/services/chatdialog.h"
#include "platform/services/qxparams_im.h"
#include "platform/ui/uiinterfaces.h"

// Declares IChatDialogPtr, the counting pointer used throughout for dialogs. Copying one adds a
// reference, so a dialog taken from the list under the lock can be used after the lock is
// released.
_COM_SMARTPTR_TYPEDEF(IChatDialog, __uuidof(IChatDialog));

// A named object with external linkage, because the class template below takes the address of the
// class id as a template argument.
inline const CLSID kChatDialogMgrClassId = CLSID_ChatDialogMgr;

// Kinds of the first-not-notified store.
enum FirstNotNotifyKind : LONG {
  // The kind chooses the replay path: texts go through AppendIMText, while the other two are
  // passed to a named method of the dialog. A kind without a branch in ReplayFirstNotNotify would
  // be dropped there, so a new value needs one.
  kFirstNotNotifyText = 0,
  kFirstNotNotifyFileRequest = 1,
  kFirstNotNotifyOfflineFile = 2,
};

inline constexpr USHORT kMsgTypeNoDialog = 0x4002;   // never held, never opens a dialog
inline constexpr USHORT kMsgTypeOfflineSkip = 0x6000;  // left out of the offline batches
inline constexpr ULONG kMsgFlagForwardIdType = 0x10000;
// Passed when a dialog is opened for a background call, and the default for a pending verification
// that names no tab.
inline constexpr LONG kKeepEServiceLeftTab = 6;
// Counts the entries taken from the queue in one pass, including those skipped. A larger value
// finishes the rebuild sooner but blocks the GUI thread longer each time.
inline constexpr size_t kRebuildPassSize = 50;
inline constexpr size_t kOfflineBatchContacts = 10;
// The pause before each rebuild pass. Three passes thus add about 150 ms of waiting, during which
// the message loop can serve the user.
inline constexpr UINT kChatTimerMs = 50;
inline constexpr DWORD kInputStatusReportMs = 10000;
inline constexpr DWORD kSubscriptionRepostMs = 100;
inline constexpr size_t kSubscriptionRepostCount = 5;

// One object serves as the COM interface, the bus handler and the sink for login events. The
// stores for held items belong to the object, each with its own critical section, while the dialog
// list and the rebuild queue are process-wide. Bus subscriptions are not made at construction but
// follow the login events.
class CChatDlgMgr : public CBusMsgHandler<CChatDlgMgr, 0>,
                    public CComCoClass<CChatDlgMgr, &kChatDialogMgrClassId>,
                    public ISupportErrorInfo,
                    public IDispatchImpl<IChatDialogMgr>,
                    public CBizEventSinkImpl {
 public:
  DECLARE_NOT_AGGREGATABLE(CChatDlgMgr)
  BEGIN_COM_MAP(CChatDlgMgr)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IChatDialogMgr)
    COM_INTERFACE_ENTRY2(IDispatch, IChatDialogMgr)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IBizEventSink)
  END_COM_MAP()

  CChatDlgMgr();
  ~CChatDlgMgr() override;
  // Runs after the constructor, once the object is fully built. It reports success even if the
  // status report could not be scheduled, since OnQXLogined tries that again.
  HRESULT FinalConstruct();

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // ---- IChatDialogMgr ----
  HRESULT GetChatDialog(BSTR bstrContactID, ULONG nFlags, VARIANT_BOOL bMinimize, IUnknown* pParam,
                        VARIANT_BOOL bCheckBlackList, IUnknown** ppChatDialog, VARIANT_BOOL bActive,
                        LONG nEServiceLeftTab) override;
  HRESULT DestroyChatDialog(IUnknown* pUser) override;
  HRESULT GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) override;
  HRESULT FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) override;
  HRESULT FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) override;
  HRESULT GetChatDlgCount(LONG* plValue) override;
  HRESULT IsWorkbenchActive(VARIANT_BOOL* pbValue) override;
  // Shows and raises the head dialog or a new one. E_FAIL means that no dialog was open and none
  // could be started.
  HRESULT CreateEServiceDlg() override;
  HRESULT GetEServiceDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight, LONG* pnBottom,
                             LONG* pnStatus) override;
  HRESULT SetEServiceDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom, LONG nStatus) override;
  HRESULT GetEServiceDlg(IUnknown** ppChatDialog) override;
  HRESULT GetGroupSendDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight,
                              LONG* pnBottom) override;
  HRESULT SetGroupSendDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) override;
  HRESULT SetActiveGroupSendDlg(BSTR bstrId) override;
  HRESULT GetActiveGroupSendDlg(BSTR* pbstrId) override;
  HRESULT SetDropSendFileParam(IUnknown* pSendFileParam) override;
  // Expected once the contact's chat can take events. It returns S_OK whether or not anything was
  // held, and delivered entries are gone even if the dialog rejected them.
  HRESULT PostUnHandleEvents(BSTR bstrContactID) override;
  HRESULT IsScreenCapturing(VARIANT_BOOL* pbCapturing) override;
  HRESULT GetOnlineChatLog(IUnknown** ppReminder) override;
  HRESULT SetSendIMShortcutKey(LONG nKey) override;
  HRESULT GetSendIMShortcutKey(LONG* pKey) override;
  HRESULT put_ChatDialogMergeOption(LONG lAutoMerge, LONG lDisableDragMerge) override;
  HRESULT get_ChatDialogMergeOption(LONG* plAutoMerge, LONG* plDisableDragMerge) override;
  // Needs no open dialog, as one is started when the list is empty.
  HRESULT SwitchEServiceDlgLeftTab(LONG nEServiceLeftTab) override;
  HRESULT GetFirstNotNotifyMsgCount(LONG* pCount) override;
  // Discards the held messages without showing them, unlike ReplayFirstNotNotify. An error code
  // refers to the refresh notice only.
  HRESULT ClearFirstNotNotifyMsg() override;
  HRESULT StopRecieveMsg() override;

  // ---- login events ----
  HRESULT OnBizEventId9(BSTR userId) override;
  // May come before or after OnQXUILogined; both orders must end with the rebuild messages
  // subscribed, which is why each of the two registers them.
  HRESULT OnQXLogined(BSTR userId, IXParam* param) override;
  HRESULT OnQXUILogined(BSTR userId) override;
  // The arguments are not used: whatever the reason, the same EndSession runs.
  HRESULT OnPrelogout(BSTR userId, int offlineReason) override;
  // Tells the open dialogs through a task on the GUI thread, so it need not be called on that
  // thread itself.
  HRESULT OnBizEventId20(BSTR userId, IXParam* param) override;

  // ---- dialogs (GUI thread) ----
  HRESULT RegisterBusMessages();
  // On success dialog holds the host of the contact, found or new. The order is an exact host
  // first, then the active or head dialog, then a new one.
  HRESULT FindOrCreateChatDialog(IChatDialogPtr& dialog, const CString& contactId, IXParam* param, int mode);
  HRESULT CreateChatDialog(IChatDialogPtr& dialog, const CString& contactId, IXParam* param, int mode);
  // Does not check whether some dialog already hosts the contact; FindOrCreateChatDialog does that
  // before it comes here.
  HRESULT CreateEServiceDlgImpl(IChatDialogPtr& dialog, const CString& contactId, IXParam* param);
  // The no-contact form: the head of the list, or a new dialog.
  IChatDialogPtr CreateEServiceDlgImpl(IXParam* param);
  // Adds the new dialog to the list but neither shows it nor selects a contact. A null param is
  // allowed and is used when no contact is wanted.
  HRESULT StartEServiceDlg(IChatDialogPtr& dialog, IXParam* param);
  // Opens the chat without the checks for oneself, the blacklist and strangers, which are made in
  // GetChatDialog. On success ppAdapter, if given, receives a reference that the caller must
  // release.
  HRESULT GetChatDialog_raw(const CString& contactId, int mode, bool bActive, bool bMinimize, IXParam* param,
                            IUnknown** ppAdapter, LONG nEServiceLeftTab);
  HRESULT GetChatDialogNoContact(IUnknown** ppAdapter);
  // Returns the result of the named method, or the error that kept the dialog from being reached.
  // The dialog is opened if needed, so this is not suited to mere notifications.
  HRESULT CallChatDialogMethod(const CString& contactId, const wchar_t* method, IUnknown* param, int mode,
                               bool bActive, IChatDialogPtr* outDialog, bool bMinimize);
  // For news that matters only to a chat already on screen or in a tab; E_FAIL means that no
  // dialog hosts the contact and nothing was changed.
  HRESULT CallMethodIfDialogOpen(const CString& contactId, const wchar_t* method, IUnknown* param);
  // Stricter than the form above: the contact must also be the selected one, as for status updates
  // that only the current chat displays.
  HRESULT CallMethodIfChatActive(const CString& contactId, const wchar_t* method, IUnknown* param);
  // Adds without checking for duplicates, so a message stored twice is replayed twice.
  void AddFirstNotNotify(const CString& contactId, IUnknown* param, LONG kind);
  // Safe to call on every opening of a dialog, since an empty store makes it return at once,
  // without a refresh notice.
  void ReplayFirstNotNotify();
  HRESULT AppendIMText(const CIMTextMessage& message, int mode, bool bActive, IChatDialogPtr* outDialog,
                       bool bMinimize);

  // ---- lookups ----
  HRESULT CallMethodOnAllDialogs(const wchar_t* method, IUnknown* param);
  bool FindDialogOfContact(const CString& contactId, bool* isActive = nullptr);
  bool IsFirstNotNotifyMode();
  bool IsWebMsgContact(const CString& contactId);
  // What is needed to open the chat later, once the verification answer is there: the original
  // request and the tab that was asked for. GetChatDialog returns before a dialog exists, so both
  // would be lost otherwise.
  struct VerifyPending {
    ChatDlgCreateParam request;
    LONG nEServiceLeftTab = kKeepEServiceLeftTab;
  };
  const VerifyPending* FindVerifyPending(const CString& contactId);
  bool AddVerifyPending(const CString& contactId, IXParam* param, LONG nEServiceLeftTab);
  bool RemoveVerifyPending(const CString& contactId);

  // ---- bus handlers ----
  // Both session errors end the session's state as a logout does (EndSession).
  void OnSessionError(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnWorkbenchSessionError(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnSelfPortraitUpdate(const _bstr_t& msg, IUnknownPtr param);
  void OnSdkSendMsg(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnContactCountAboveThree();
  void OnActiveChatAdapter(const _bstr_t& msg, IUnknownPtr param);
  void OnChatAdapterOfflineFileReceived(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvIMText(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnRecvIMTextEx(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnRecvOfflineIMText(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnRecvQuietText(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvQuietTextEx(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvOfflineQuietText(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvAckTimeout(const _bstr_t& msg, IUnknownPtr param);
  void OnGroupMsgSent(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender);
  void OnRecvFocusTalk(const _bstr_t& msg, IUnknownPtr param);
  void OnSubscriptionMessage(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvOfflineAllMsgs(const _bstr_t& msg, IUnknownPtr param);
  void OnStatusSubscribeResult(const _bstr_t& msg, IUnknownPtr param);
  void OnScreenCapBegin(const _bstr_t& msg, IUnknownPtr param);
  void OnScreenCapCancel(const _bstr_t& msg, IUnknownPtr param);
  void OnSetMergeOption(const _bstr_t& msg, IUnknownPtr param);
  // Only fills the queue and arms the timer; no dialog is touched until the next handler runs.
  void OnRebuildChatDlg(const _bstr_t& msg, IUnknownPtr param);
  // Handles one batch and arms the timer for the next. Its message carries no data, because the
  // contacts wait in the process-wide queue.
  void OnPartRebuildChatDlg(const _bstr_t& msg, IUnknownPtr param);
  // File, folder, picture, capture and writing events.
  void OnRecvFileTransmissionRequest(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvFolderTransmissionRequest(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvFileTransmissionDecline(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvFolderTransmissionDecline(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvOfflineFile(const _bstr_t& msg, IUnknownPtr param);
  void OnSendOfflineFile(const _bstr_t& msg, IUnknownPtr param);
  void OnSendFileTooLarge(const _bstr_t& msg, IUnknownPtr param);
  void OnPictureTransmissionMsg(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvWritingNotify(const _bstr_t& msg, IUnknownPtr param);
  void OnRecvStopWritingNotify(const _bstr_t& msg, IUnknownPtr param);
  void OnScreenCaptured(const _bstr_t& msg, IUnknownPtr param);
  // Contact, status and verification events.
  void OnContactVerifyInfo(const _bstr_t& msg, IUnknownPtr param);
  void OnContactAdded(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnContactRefresh(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnContactDeleted(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnContactMoved(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  void OnContactDisplayNameUpdate(const _bstr_t& msg, IUnknownPtr param);
  void OnResponseChangePortrait(const _bstr_t& msg, IUnknownPtr param);
  void OnContactSignatureUpdate(const _bstr_t& msg, IUnknownPtr param);
  void OnContactWatchInfo(const _bstr_t& msg, IUnknownPtr param);
  void OnUserPeerInfoUpdate(const _bstr_t& msg, IUnknownPtr param);
  void OnContactStatusUpdated(const _bstr_t& msg, IUnknownPtr param);
  void OnContactTpMobileInfo(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* filtered);
  // Shell commands, registered at the IM login.
  void RegisterShellCommands();
  void OnShellSendMsg(const _bstr_t& msg, IUnknownPtr param);
  void GetRealSendImMsgCIdProCSite();
  void OnShellSendFile(const _bstr_t& msg, IUnknownPtr param);
  void OnShellOpenSystemSettings(const _bstr_t& msg, IUnknownPtr param);
  void OpenSystemSettingsPage(LONG page);
  void OnShellViewChatHistory(const _bstr_t& msg, IUnknownPtr param);
  HRESULT OpenChatLog(const CString& conversationId, const wchar_t* second);
  void OnShellAddIntoAntiSpam(const _bstr_t& msg, IUnknownPtr param);
  void OnShellReportToMessage(const _bstr_t& msg, IUnknownPtr param);
  void OnShellInfoTabChanged(const _bstr_t& msg, IUnknownPtr param);
  // Contact selection for a file.
  void SelectContactsForFile(const CString& path);
  void OpenSelectWindow(const CString& requestId, LONG number);
  CString TakeSelectRequest(const CString& messageName);
  void OnSelContacts(const _bstr_t& msg, IUnknownPtr param);
  void OnSelectWindowClosed(const _bstr_t& msg, IUnknownPtr param);
  HRESULT OpenSendFileDialog(const CString& contactId, const CString& path);
  size_t PendingSelectionsForTesting() const { return m_vecSelectRequests.size(); }

  // ---- timers ----
  void ScheduleSubscriptionRepost();
  HRESULT ScheduleInputStatusReport();
  void InputStatusReportTimerProc();
  // endDialogs: the open dialogs are told to log out too.
  void LogoutReset(bool endDialogs = true);
  // Called from both login events, so it must be possible to run it twice in one login.
  void RegisterRebuildMessages();
  // At the session's end, however it ends: everything held for the user goes, then LogoutReset.
  void EndSession();

  // Tests and the process-wide state.
  static size_t RebuildQueueSizeForTesting();
  static size_t OfflineBatchCountForTesting();
  static void ResetProcessStateForTesting();
  const CString& CurrentUserId() const { return m_strCurrentUserId; }
  LONG ScreenCaptureCountForTesting() const { return m_nScreenCaptureCount; }

 private:
  // The front of the list is the dialog that was added first among those still open, as new ones
  // are appended. Empty when none is open.
  IChatDialogPtr HeadDialog();
  bool IsDialogVisible(IChatDialog* dialog);
  bool PopChatDialog();  // "popchatdlg" is "1"
  // False while the "popchatdlg" setting is off, so it cannot be used as a plain test for a hidden
  // window.
  bool PopHidden();
  void PostPrompt(const wchar_t* name);
  // The peer of a transfer session: the party that is not the current user; empty without one.
  CString TransferPeer(bool folder, const CString& sessionId, bool* found);
  void RecvTransferRequest(bool folder, IUnknownPtr param);
  void RecvTransferDecline(bool folder, IUnknownPtr param);
  void ForwardByKey(IUnknownPtr param, const wchar_t* key, const wchar_t* method, bool activeOnly,
                    const wchar_t* logName);
  void KeepRectOnScreen(RECT& rc);
  void CascadeRect(RECT& rc);

  // Guards the process-wide dialog list although it belongs to the object, so it protects the list
  // only as long as one manager works on it. StartEServiceDlg relies on the section being
  // re-entrant.
  CRITICAL_SECTION m_csChatDlgList;
  CRITICAL_SECTION m_csVerifyPending;
  std::map<CString, VerifyPending> m_mapVerifyPending;
  std::vector<std::pair<CString, CString>> m_vecSelectRequests;
  // Replaced by an empty record at the session's end, so that a file dropped by one user is not
  // offered to the next.
  SendFileDlgParam m_dropSendFileParam;
  CRITICAL_SECTION m_csPendingPicEvents;
  // Each event is paired with its contact id and stays in order of arrival, so PostUnHandleEvents
  // can pick out one contact and leave the others waiting.
  std::list<std::pair<CString, IXParamPtr>> m_lstPendingPicEvents;
  CRITICAL_SECTION m_csPendingCardPages;
  // The contact is read from the message itself, so no separate key is stored as there is for
  // pictures.
  std::list<FocusTalkMsg> m_lstPendingCardPages;
  CRITICAL_SECTION m_csSendMsgParam;
  ChatDlgCreateParam m_sendMsgParam;
  // Empty until the IM login or until GetChatDialog needs it, whichever comes first. While it is
  // empty the check against chatting with oneself is skipped.
  CString m_strCurrentUserId;
  LONG m_lAutoMerge = -1;
  LONG m_lDisableDragMerge = -1;
  // Set back to zero together with the rectangle below at each IM login, so one user's window
  // placement does not carry over to the next.
  LONG m_nEServiceDlgStatus = 0;
  RECT m_rcEServiceDlg{0, 0, 0, 0};
  // Owned by the object and freed in the destructor, so a new value must be an own copy and the
  // old one must be freed first.
  BSTR m_bstrActiveGroupSendDlg = nullptr;
  RECT m_rcGroupSendDlg{0, 0, 0, 0};
  LONG m_lSendIMShortcutKey = -1;
  LONG m_nScreenCaptureCount = 0;
  // Per contact, the pairs of kind and message in order of arrival. Use it only under the lock
  // that follows, and do not call a dialog while holding that lock; the replay swaps the map out
  // for this reason.
  std::map<CString, std::vector<std::pair<LONG, IUnknownPtr>>> m_mapFirstNotNotify;
  CRITICAL_SECTION m_csFirstNotNotify;
  std::list<IUnknownPtr> m_lstPendingSubscriptionMsgs;
  CRITICAL_SECTION m_csPendingSubscriptionMsgs;
  // Cleared by the destructor: queued tasks hold it instead of the manager.
  std::shared_ptr<std::atomic<CChatDlgMgr*>> m_alive;
  // Tells OnQXLogined whether the report still has to be scheduled, so repeated logins do not
  // start a second one.
  bool m_bInputStatusScheduled = false;  // GUI thread
  // Event 14 of this login has come (cleared at event 15). GUI thread. The client may raise it
  // before event 10, whose reset must then keep the rebuild subscriptions it made.
  bool m_bUILogined = false;
  // Nothing of an earlier session is left (none yet, or EndSession ran since): the reset of a
  // new IM login then leaves the dialogs alone, for they hold this login's chats only.
  bool m_bSessionEnded = true;
};

// Makes the manager and returns the interface asked for. As usual in COM, the caller owns the
// reference received in ppv.
HRESULT CreateChatDialogMgrObject(IUnknown* outer, REFIID riid, void** ppv);

// The system-settings window ("SystemSettingAdapter"), made on first need, opened on the page.
void OpenSystemSettingsWindow(LONG page);

// The chat dialog manager's core: the dialog list, creating and showing dialogs, the
// first-not-notified store, the rebuild of last run's chats and the login events; its COM object
// and bus subscriptions.
#include "ChatDlgMgr/ChatDlgMgr.h"

#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/UiText.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"ChatDlgMgr");
QX_DEFINE_LOGGER(g_msgLog, L"qxmsglog");

namespace chatdlg {
// The list lives on the heap and is not freed, so no dialog is released by static destruction at
// process exit, when the COM objects behind the pointers may already be gone. It is shared by the
// whole process, and its front entry serves as the fallback window for new chats.
std::list<IChatDialogPtr>& Dialogs() {
  static auto* list = new std::list<IChatDialogPtr>;
  return *list;
}
// Keyed by contact id, so a contact waits here at most once and the rebuild takes contacts in key
// order. Like the dialog list it is not destroyed at exit. No lock guards it: the timer, the bus
// handlers and the session end are expected to run on one thread.
std::map<CString, RecoveryMsgInfo>& RebuildQueue() {
  static auto* queue = new std::map<CString, RecoveryMsgInfo>;
  return *queue;
}
// Zero means that no rebuild timer is armed. Each place that kills the timer also sets this back
// to zero or overwrites it, so a stale id is not killed twice.
UINT_PTR g_uRebuildTimer = 0;

LogChannel& Log() { return g_log; }
LogChannel& MsgLog() { return g_msgLog; }

// Gives an empty pointer for a null object or one without the interface, so callers test the
// result instead of an HRESULT. QueryInterface adds a reference that the smart pointer takes over
// and releases.
IUIAdapterPtr AdapterOf(IUnknown* dialog) {
  IUIAdapterPtr adapter;
  if (dialog) dialog->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
  return adapter;
}
IChatDialogPtr ChatDialogOf(IUnknown* object) {
  IChatDialogPtr dialog;
  if (object) object->QueryInterface(IID_IChatDialog, reinterpret_cast<void**>(&dialog));
  return dialog;
}
// A null dialog, a failed call and a zero answer all read as "not hosted". A dialog that cannot
// answer is therefore passed over in a search instead of ending it.
bool HostsContact(IChatDialog* dialog, const CString& contactId) {
  LONG has = 0;
  _bstr_t id(static_cast<const wchar_t*>(contactId));
  return dialog && SUCCEEDED(dialog->HasContact(id.GetBSTR(), &has)) && has != 0;
}
// The returned BSTR belongs to this function: its text is copied before it is freed, and
// SysFreeString accepts null. An empty result alone is ambiguous, so ok separates a failed call
// from a dialog that has no active contact.
CString ActiveContactOf(IChatDialog* dialog, bool* ok) {
  BSTR id = nullptr;
  HRESULT hr = dialog ? dialog->GetActiveContactId(&id) : E_POINTER;
  CString out = id ? id : L"";
  SysFreeString(id);
  if (ok) *ok = SUCCEEDED(hr);
  return out;
}
// The null check lets callers pass the result of AdapterOf straight in, and they get E_POINTER
// when the dialog has no adapter. Nothing is collected from the called method except its HRESULT.
HRESULT CallNamed(IUIAdapter* adapter, const wchar_t* method, IUnknown* param) {
  if (!adapter) return E_POINTER;
  _bstr_t name(method);
  return adapter->CallMethod(name.GetBSTR(), param, nullptr);
}
// Building a _bstr_t can throw _com_error when memory runs out, so callers that must not let an
// exception escape, such as the timer callback, wrap this call in a catch.
void PostOnBus(const wchar_t* name, IUnknown* param) {
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  PostBusMessage(bus, _bstr_t(name), param, nullptr, true);
}
void PostPromptType8(const wchar_t* name) {
  MsgPromptItem item;
  item.nMsgType = 8;
  IXParamPtr tree = MakeMsgPromptXParam(item);
  PostOnBus(name, tree.GetInterfacePtr());
}
}  // namespace chatdlg

using namespace chatdlg;

namespace {
// Declared ahead because the starter below needs its address, while the callback itself leads,
// through the bus, back to the starter.
void CALLBACK RecoveryUserToUITimer(HWND, UINT, UINT_PTR, DWORD);

void StartRebuildTimer() {
  // With a null window SetTimer makes a new timer on every call and ignores the id passed in.
  // Without this kill a second start would leave the first timer running with its id lost.
  if (g_uRebuildTimer) KillTimer(nullptr, g_uRebuildTimer);
  g_uRebuildTimer = SetTimer(nullptr, 0, kChatTimerMs, &RecoveryUserToUITimer);
}

void CALLBACK RecoveryUserToUITimer(HWND, UINT, UINT_PTR, DWORD) {
  LogWrite(g_log, 1, L"CChatDlgMgr::RecoveryUserToUITimer");
  // A Windows timer repeats until it is killed. Killing it first makes it a one-shot, and the next
  // pass arms a new one if contacts are left.
  if (g_uRebuildTimer) KillTimer(nullptr, g_uRebuildTimer);
  g_uRebuildTimer = 0;
  // The queue can have been emptied between arming and firing, for example by a rebuild record
  // that could not be read. Nothing is posted then.
  if (RebuildQueue().empty()) return;
  try {
    // The work is not done in the callback but handed to OnPartRebuildChatDlg through the bus, so
    // it runs only while that subscription exists.
    PostOnBus(L"im.biz.rebuildchatdlgpart", nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CChatDlgMgr::RecoveryUserToUITimer post failed!hr:%x", e.Error());
  }
}
}  // namespace

// ---- object ---------------------------------------------------------------------------------------

CChatDlgMgr::CChatDlgMgr() {
  for (CRITICAL_SECTION* cs : {&m_csChatDlgList, &m_csVerifyPending, &m_csPendingPicEvents, &m_csPendingCardPages,
                               &m_csSendMsgParam, &m_csFirstNotNotify, &m_csPendingSubscriptionMsgs})
    InitializeCriticalSection(cs);
  // Queued tasks capture this shared cell instead of the manager. The cell outlives the object, so
  // a late task can still read it and learn whether the manager is there.
  m_alive = std::make_shared<std::atomic<CChatDlgMgr*>>(this);
}

CChatDlgMgr::~CChatDlgMgr() {
  // Cleared before anything else is torn down, so a task that starts from here on finds null and
  // does nothing.
  m_alive->store(nullptr);
  SysFreeString(m_bstrActiveGroupSendDlg);
  m_bstrActiveGroupSendDlg = nullptr;
  // The held COM references are released while the critical sections still exist, and the sections
  // are deleted last. The dialog list is process-wide and is left as it is.
  m_lstPendingSubscriptionMsgs.clear();
  m_mapFirstNotNotify.clear();
  m_lstPendingCardPages.clear();
  m_lstPendingPicEvents.clear();
  m_mapVerifyPending.clear();
  for (CRITICAL_SECTION* cs : {&m_csPendingSubscriptionMsgs, &m_csFirstNotNotify, &m_csSendMsgParam,
                               &m_csPendingCardPages, &m_csPendingPicEvents, &m_csVerifyPending, &m_csChatDlgList})
    DeleteCriticalSection(cs);
}

// Without the task pools the report cannot start yet; the manager is still made (no chat could be
// opened otherwise) and the IM login tries again.
HRESULT CChatDlgMgr::FinalConstruct() {
  // The object starts with no bus subscriptions. They are added later by the login events, through
  // RegisterBusMessages and RegisterRebuildMessages.
  RemoveAllRegisteredMessage();
  if (FAILED(ScheduleInputStatusReport()))
    LogWrite(g_log, 4, L"CChatDlgMgr::FinalConstruct input-status report not scheduled");
  return S_OK;
}

HRESULT CChatDlgMgr::InterfaceSupportsErrorInfo(REFIID riid) {
  // S_OK tells a COM client that a failed call on this interface may have left an error object to
  // fetch. For other interfaces S_FALSE says that there is none.
  return riid == IID_IChatDialogMgr ? S_OK : S_FALSE;
}

HRESULT CreateChatDialogMgrObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CChatDlgMgr>(outer, riid, ppv);
}

// ---- helpers ------------------------------------------------------------------------------------

IChatDialogPtr CChatDlgMgr::HeadDialog() {
  // The copy is made under the lock and carries its own reference, so the dialog stays alive for
  // the caller even if it is taken off the list right afterwards.
  CAutoLock lock(m_csChatDlgList);
  return Dialogs().empty() ? IChatDialogPtr() : Dialogs().front();
}

bool CChatDlgMgr::IsDialogVisible(IChatDialog* dialog) {
  // Without an adapter, or when the visibility call fails, the dialog counts as hidden.
  IUIAdapterPtr adapter = AdapterOf(dialog);
  SHORT visible = 0;
  return adapter && SUCCEEDED(adapter->IsUIComponentVisible(&visible)) && visible != 0;
}

bool CChatDlgMgr::PopChatDialog() { return IMCU_GetConfig(L"popchatdlg", L"") == L"1"; }

// With the setting off the answer is false whatever the windows do. With it on, the answer is true
// when there is no dialog at all or when the head dialog is hidden; other dialogs in the list are
// not looked at.
bool CChatDlgMgr::PopHidden() {
  if (!PopChatDialog()) return false;
  IChatDialogPtr head = HeadDialog();
  return !head || !IsDialogVisible(head);
}

// ---- finding and creating dialogs -------------------------------------------------------------

HRESULT CChatDlgMgr::FindOrCreateChatDialog(IChatDialogPtr& dialog, const CString& contactId, IXParam* param,
                                            int mode) {
  {
    // The lock covers the search and the hand-over of the parameters to the dialog found. It ends
    // with the inner block, so creating a dialog below runs without it.
    CAutoLock lock(m_csChatDlgList);
    for (const IChatDialogPtr& d : Dialogs()) {
      if (!HostsContact(d, contactId)) continue;
      // A dialog that already hosts the contact still receives the new parameters. The result of
      // the call is ignored, so the dialog is returned even if it does not take them.
      CallNamed(AdapterOf(d), L"OpenChatDlgParam", param);
      dialog = d;
      return S_OK;
    }
  }
  return CreateChatDialog(dialog, contactId, param, mode);
}

HRESULT CChatDlgMgr::CreateChatDialog(IChatDialogPtr& dialog, const CString& contactId, IXParam* param, int) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CreateChatDialog", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::CreateChatDialog", __LINE__);
  return CreateEServiceDlgImpl(dialog, contactId, param);
}

// One window normally hosts many chats: the active dialog, or else the head of the list, is asked
// to open the contact, and a new dialog is started only if there is none or it refuses. On success
// dialog holds the host; on failure, including an empty contact id, it is null.
HRESULT CChatDlgMgr::CreateEServiceDlgImpl(IChatDialogPtr& dialog, const CString& contactId, IXParam* param) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CreateEServiceDlgImpl", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::CreateEServiceDlgImpl", __LINE__);
  dialog = nullptr;
  if (contactId.IsEmpty()) return E_FAIL;
  IChatDialogPtr reference;
  BSTR active = nullptr;
  IUnknownPtr activeAdapter;
  if (SUCCEEDED(GetActiveChatDialog(&active, &activeAdapter)) && activeAdapter) reference = ChatDialogOf(activeAdapter);
  // The active contact's id is not needed here, but the call hands over ownership of the string,
  // so it is freed on success and failure alike.
  SysFreeString(active);
  if (!reference) reference = HeadDialog();
  _bstr_t id(static_cast<const wchar_t*>(contactId));
  if (reference && SUCCEEDED(reference->OpenContact(id.GetBSTR(), param))) {
    dialog = reference;
  } else {
    StartEServiceDlg(dialog, param);
  }
  if (!dialog) return E_FAIL;
  // Held messages are replayed only now, when a dialog exists to receive them. The replay can lead
  // back into this method, which ends quickly because the store has been emptied by then.
  ReplayFirstNotNotify();
  return S_OK;
}

IChatDialogPtr CChatDlgMgr::CreateEServiceDlgImpl(IXParam* param) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CreateEServiceDlgImpl", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::CreateEServiceDlgImpl", __LINE__);
  // Held from the look at the list to the creation, so two callers cannot both find it empty and
  // each start a dialog. StartEServiceDlg enters the same critical section again, which Windows
  // allows for the owning thread.
  CAutoLock lock(m_csChatDlgList);
  IChatDialogPtr dialog = Dialogs().empty() ? IChatDialogPtr() : Dialogs().front();
  if (!dialog) StartEServiceDlg(dialog, param);
  // Runs for an existing head as well as for a new dialog, so any call of this form also delivers
  // what was held.
  if (dialog) ReplayFirstNotNotify();
  return dialog;
}

HRESULT CChatDlgMgr::StartEServiceDlg(IChatDialogPtr& dialog, IXParam* param) {
  ScenarioMark(L"zorvz_chatdlg_create", true, L"CChatDlgMgr::StartEServiceDlg", __LINE__, L"" __FILE__);
  dialog = nullptr;
  IChatDialogPtr created;
  // Success with a null object is treated as a failure. Both return before the list is touched, so
  // it does not get an empty entry from here.
  if (FAILED(GetDefaultInstance(CLSID_ChatDialogObject, &created)) || !created) return E_FAIL;
  LogWrite(g_log, 0, L"CChatDlgMgr::StartEServiceDlg");
  {
    CAutoLock lock(m_csChatDlgList);
    // The dialog joins the list before RegisterAdapter runs, so lookups made during its
    // registration already find it. The lock is released first, because registration calls into
    // the dialog. Showing the window is left to the callers.
    Dialogs().push_back(created);
  }
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"StartEServiceDlg", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::StartEServiceDlg", __LINE__);
  if (IUIAdapterPtr adapter = AdapterOf(created)) adapter->RegisterAdapter(param);
  dialog = created;
  return S_OK;
}

HRESULT CChatDlgMgr::GetChatDialog_raw(const CString& contactId, int mode, bool bActive, bool bMinimize,
                                       IXParam* param, IUnknown** ppAdapter, LONG nEServiceLeftTab) {
  IChatDialogPtr dialog;
  // The HRESULT is not needed, since a null dialog already says that neither finding nor creating
  // worked.
  FindOrCreateChatDialog(dialog, contactId, param, mode);
  if (!dialog) return E_FAIL;
  IUIAdapterPtr adapter = AdapterOf(dialog);
  if (!adapter) return E_FAIL;
  if (ppAdapter) {
    // The caller gets a reference of its own, because the smart pointer drops its one at return.
    // No path after this point fails, so a caller that sees an error has nothing to release.
    adapter.AddRef();
    *ppAdapter = adapter.GetInterfacePtr();
  }
  _bstr_t id(static_cast<const wchar_t*>(contactId));
  // The contact is selected before the window is shown, so that the window comes up on the right
  // chat.
  if (bActive) dialog->ActivateContact(id.GetBSTR());
  SHORT visible = 0;
  adapter->IsUIComponentVisible(&visible);
  if (bMinimize) {
    // A visible window is left untouched here, so a call made for an incoming event neither
    // minimizes what the user is reading nor takes the focus.
    if (!visible) adapter->ShowUIComponent(7);
  } else {
    HWND hwnd = nullptr;
    // Visible is not enough: the dialog must also report a handle that is the foreground window. A
    // chat hidden behind another program is therefore shown and raised, while one already in front
    // is not disturbed.
    const bool inFront = visible && SUCCEEDED(dialog->GetWindowHandle(&hwnd)) && hwnd && hwnd == GetForegroundWindow();
    if (!inFront) {
      adapter->ShowUIComponent(5);
      adapter->BringUIComponentToTop();
      CallNamed(adapter, L"ShowChatAdapter", nullptr);
    }
  }
  // The tab changes only when the caller both activates the chat and lets it come to the front, so
  // background calls leave the user's tab alone.
  if (bActive && !bMinimize) {
    IXParamPtr tab = MakeEServiceLeftTabXParam(nEServiceLeftTab);
    CallNamed(adapter, L"Tab_Change", tab.GetInterfacePtr());
  }
  return S_OK;
}

HRESULT CChatDlgMgr::CallChatDialogMethod(const CString& contactId, const wchar_t* method, IUnknown* param, int mode,
                                          bool bActive, IChatDialogPtr* outDialog, bool bMinimize) {
  // The contact goes in as a creation tree, so this call opens a dialog for the contact when none
  // hosts it yet. Callers that must not open one use the two guarded forms below.
  IXParamPtr tree = MakeChatDlgCreateXParam(contactId);
  IUnknownPtr result;
  HRESULT hr = GetChatDialog_raw(contactId, mode, bActive, bMinimize, tree, &result, kKeepEServiceLeftTab);
  if (FAILED(hr)) return hr;
  IUIAdapterPtr adapter = AdapterOf(result);
  if (!adapter) return E_UNEXPECTED;
  // Set only when the dialog was obtained, and before the method runs, so it is filled even if the
  // named method then fails.
  if (outDialog) *outDialog = ChatDialogOf(adapter);
  return CallNamed(adapter, method, param);
}

HRESULT CChatDlgMgr::CallMethodIfDialogOpen(const CString& contactId, const wchar_t* method, IUnknown* param) {
  // Looking first keeps the call from creating a dialog. The flags that follow leave the selected
  // chat and a visible window as they are.
  if (!FindDialogOfContact(contactId)) return E_FAIL;
  return CallChatDialogMethod(contactId, method, param, 0, false, nullptr, true);
}

HRESULT CChatDlgMgr::CallMethodIfChatActive(const CString& contactId, const wchar_t* method, IUnknown* param) {
  bool active = false;
  // Being hosted is not enough: in a window with chats A and B where A is selected, a call for B
  // returns E_FAIL.
  if (!FindDialogOfContact(contactId, &active) || !active) return E_FAIL;
  return CallChatDialogMethod(contactId, method, param, 0, false, nullptr, true);
}

// ---- first-not-notified store ---------------------------------------------------------------------

void CChatDlgMgr::AddFirstNotNotify(const CString& contactId, IUnknown* param, LONG kind) {
  CAutoLock lock(m_csFirstNotNotify);
  // The first entry of a contact creates its vector and later ones are appended, so each contact's
  // messages keep their order of arrival. The smart pointer holds a reference until the entry is
  // replayed or cleared.
  m_mapFirstNotNotify[contactId].emplace_back(kind, IUnknownPtr(param));
}

void CChatDlgMgr::ReplayFirstNotNotify() {
  std::map<CString, std::vector<std::pair<LONG, IUnknownPtr>>> held;
  {
    CAutoLock lock(m_csFirstNotNotify);
    if (m_mapFirstNotNotify.empty()) return;
    // Everything is taken out in one swap and delivered without the lock. Delivery can open a
    // dialog, which calls this method again; the inner call finds an empty map and returns, so
    // nothing is delivered twice.
    held.swap(m_mapFirstNotNotify);
  }
  for (auto& [contact, entries] : held) {
    for (auto& [kind, param] : entries) {
      if (kind == kFirstNotNotifyText) {
        // The cast hands out a counted object, hence the Release after use. An entry that turns
        // out not to be a text message is skipped.
        if (CIMTextMessageObject* m = AsIMTextMessage(param)) {
          AppendIMText(m->message, 0, false, nullptr, false);
          m->Release();
        }
      } else if (kind == kFirstNotNotifyFileRequest) {
        CallChatDialogMethod(contact, L"RecvFileTransmissionRequest", param, 0, false, nullptr, true);
      } else if (kind == kFirstNotNotifyOfflineFile) {
        CallChatDialogMethod(contact, L"RecvOfflineFile", param, 0, false, nullptr, true);
      }
      // Drops the reference as soon as the entry is handled, instead of keeping all messages alive
      // until the whole replay is over.
      param = nullptr;
    }
  }
  try {
    // Posted once after all entries, so listeners refresh when the store has been emptied and not
    // once per message. An empty store returns earlier and posts nothing.
    PostPromptType8(L"im.biz.ui.refreshimmsg");
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CChatDlgMgr::ReplayFirstNotNotify post failed!hr:%x", e.Error());
  }
}

HRESULT CChatDlgMgr::ClearFirstNotNotifyMsg() {
  CAutoLock lock(m_csFirstNotNotify);
  m_mapFirstNotNotify.clear();
  try {
    // Posted even if nothing was held. A failed post is reported to the caller, but the store is
    // already empty by then.
    PostPromptType8(L"im.biz.ui.refreshimmsg");
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

// Delivers the held picture events and card pages of a contact whose chat is now ready. The
// entries are taken out under their locks first: a dialog may call back while it is handed one.
HRESULT CChatDlgMgr::PostUnHandleEvents(BSTR bstrContactID) {
  const CString contact = bstrContactID ? bstrContactID : L"";
  std::vector<IXParamPtr> pictures;
  {
    CAutoLock lock(m_csPendingPicEvents);
    for (auto it = m_lstPendingPicEvents.begin(); it != m_lstPendingPicEvents.end();) {
      if (it->first == contact) {
        pictures.push_back(it->second);
        // erase returns the following entry, so the iterator moves on by itself only in the other
        // branch; advancing in both would skip the entry after each match.
        it = m_lstPendingPicEvents.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const IXParamPtr& p : pictures)
    CallChatDialogMethod(contact, L"OnPictureTransmissionEvent", p.GetInterfacePtr(), 0, false, nullptr, true);
  std::vector<FocusTalkMsg> cards;
  {
    CAutoLock lock(m_csPendingCardPages);
    for (auto it = m_lstPendingCardPages.begin(); it != m_lstPendingCardPages.end();) {
      // Card pages are matched without regard to letter case, so a page held for "u1" is delivered
      // to "U1".
      if (it->uid_.CompareNoCase(contact) == 0) {
        cards.push_back(*it);
        it = m_lstPendingCardPages.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const FocusTalkMsg& card : cards) {
    IXParamPtr tree;
    // A card that cannot be turned into a parameter tree is dropped, since it has already left the
    // list; the remaining cards are still delivered.
    if (SUCCEEDED(ZqXParamFromClass(&tree, card)))
      CallChatDialogMethod(contact, L"ChangeCardPage", tree.GetInterfacePtr(), 0, false, nullptr, true);
  }
  return S_OK;
}

// ---- rebuild of last run's chats ----------------------------------------------------------------

void CChatDlgMgr::OnRebuildChatDlg(const _bstr_t&, IUnknownPtr param) {
  LogWrite(g_log, 1, L"CChatDlgMgr::OnRebuildChatDlg");
  // A new record replaces the old queue instead of adding to it. Clearing comes before the read,
  // so an unreadable record leaves nothing of the previous one behind.
  RebuildQueue().clear();
  RecoveryMsgInfoMap map;
  if (FAILED(ReadRecordFromParam(param, map))) return;
  RebuildQueue() = std::move(map.items);
  // The first pass also waits for the timer, so the windows are not built inside this bus handler.
  if (!RebuildQueue().empty()) StartRebuildTimer();
}

void CChatDlgMgr::OnPartRebuildChatDlg(const _bstr_t&, IUnknownPtr) {
  LogWrite(g_log, 1, L"CChatDlgMgr::OnPartRebuildChatDlg");
  IChatRebuildService* service = nullptr;
  if (FAILED(GetDefaultInstance(__uuidof(ChatRebuildService), &service)) || !service) return;
  // Only the presence of the service matters, so the reference is given back at once. Without the
  // service the pass ends here, with the queue kept and no new timer armed.
  service->Release();
  auto& queue = RebuildQueue();
  size_t taken = 0;
  // Limits one pass, so that the message loop gets a turn between passes. With 120 queued contacts
  // the passes take 50, 50 and 20.
  while (!queue.empty() && taken < kRebuildPassSize) {
    auto it = queue.begin();
    // Contact and times are copied because the entry is erased before any dialog is called. Each
    // contact is thus tried once, even if restoring it fails.
    const CString contact = it->first;
    const RecoveryMsgInfo info = it->second;
    queue.erase(it);
    // Skipped entries count as well, so the limit is on entries taken, not on chats restored.
    ++taken;
    if (contact.IsEmpty() || contact == m_strCurrentUserId) continue;
    // A chat is unread when its last message is later than the last one read: times 200 and 150
    // give unread, 150 and 150 do not.
    const bool unread = info.lastMsgTime > info.lastReadedMsgTime;
    IChatDialogPtr reference;
    BSTR active = nullptr;
    IUnknownPtr activeAdapter;
    // The host is looked up again for every contact. If the first contact had to start a dialog,
    // the following ones find it in the list and join it instead of opening windows of their own.
    if (SUCCEEDED(GetActiveChatDialog(&active, &activeAdapter)) && activeAdapter)
      reference = ChatDialogOf(activeAdapter);
    SysFreeString(active);
    if (!reference) reference = HeadDialog();
    IXParamPtr tree = MakeChatDlgCreateXParam(contact);
    _bstr_t id(static_cast<const wchar_t*>(contact));
    if (reference) {
      reference->RestoreContact(id.GetBSTR(), tree);
      if (unread) reference->MarkRestoredUnread(id.GetBSTR(), 0);
    } else {
      IChatDialogPtr created;
      StartEServiceDlg(created, tree);
      if (!created) continue;
      if (IUIAdapterPtr adapter = AdapterOf(created)) adapter->ShowUIComponent(5);
      // The creation tree already reached the new dialog through its registration, so no
      // parameters are passed again.
      created->RestoreContact(id.GetBSTR(), nullptr);
      if (unread) created->MarkRestoredUnread(id.GetBSTR(), 0);
      // A window made here has no earlier choice of chat to respect, so the contact that caused it
      // is selected. Contacts restored into an existing window leave its selection alone.
      created->SelectRestoredContact(id.GetBSTR());
    }
  }
  // The timer is armed again only if the limit stopped the loop. With exactly 50 contacts the
  // queue is empty after the pass and no timer starts.
  if (taken == kRebuildPassSize && !queue.empty()) StartRebuildTimer();
}

// ---- login events -------------------------------------------------------------------------------

HRESULT CChatDlgMgr::OnBizEventId9(BSTR) {
  RegisterBusMessages();
  return S_OK;
}

// The reset comes before the subscriptions, the shell commands and the user id are set up again.
// After a proper session end the flag is true, so false is passed and open dialogs stay; a second
// login without an end in between passes true and ends them.
HRESULT CChatDlgMgr::OnQXLogined(BSTR, IXParam*) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CChatDlgMgr::OnQXLogined", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::OnQXLogined", __LINE__);
  // A dialog open now was opened by this login (a text during the restore question): the end of
  // the previous session closed the others already.
  LogoutReset(!std::exchange(m_bSessionEnded, false));
  // The IM user interface of this login came up first (a nested loop ran it): its rebuild stays
  // wanted, for a yes to the restore question may still be on its way.
  if (m_bUILogined) RegisterRebuildMessages();
  m_nEServiceDlgStatus = 0;
  m_rcEServiceDlg = RECT{0, 0, 0, 0};
  CString user;
  IMCU_GetCurrentUserID(user);
  // Kept so that GetChatDialog can refuse a chat with oneself and the rebuild can leave out the
  // user's own id.
  m_strCurrentUserId = user;
  RegisterShellCommands();
  IShellCmdService* shell = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(ShellCmdService), &shell)) && shell) {
    // Started after the shell commands are registered, so that a command it raises finds its
    // handler.
    shell->Start();
    shell->Release();
  }
  IMCM_FetchRecentContact();
  // The second chance for the report that FinalConstruct could not schedule; the flag keeps it
  // from being scheduled twice.
  if (!m_bInputStatusScheduled) ScheduleInputStatusReport();
  return S_OK;
}

HRESULT CChatDlgMgr::OnQXUILogined(BSTR) {
  LogWrite(g_log, 1, L"CChatDlgMgr::OnQXUILogined");
  // Remembered because OnQXLogined may run after this event, and its reset would otherwise lose
  // the subscriptions made on the next line.
  m_bUILogined = true;
  RegisterRebuildMessages();
  return S_OK;
}

void CChatDlgMgr::RegisterRebuildMessages() {
  AddRegisterMessage(L"im.biz.rebuildchatdlg", &CChatDlgMgr::OnRebuildChatDlg, 3, true);
  AddRegisterMessage(L"im.biz.rebuildchatdlgpart", &CChatDlgMgr::OnPartRebuildChatDlg, 3, true);
}

HRESULT CChatDlgMgr::OnPrelogout(BSTR, int) {
  EndSession();
  return S_OK;
}

// What the manager holds for the signed-in user must not reach the next one: held texts and
// events, chats waiting for a verification answer or for the rebuild, the subscription messages
// not yet re-posted, a dropped file. A session error ends it as a logout or a kick does (the
// session-error path raises no logout event).
void CChatDlgMgr::EndSession() {
  // Cleared first, so the next login subscribes to the rebuild only once its own user interface
  // has come up.
  m_bUILogined = false;
  KillOfflineBatches();
  if (g_uRebuildTimer) KillTimer(nullptr, g_uRebuildTimer);
  g_uRebuildTimer = 0;
  RebuildQueue().clear();
  {
    // Each store is emptied in a block of its own, so two of these locks are not held at once and
    // no locking order among them has to be kept.
    CAutoLock lock(m_csFirstNotNotify);
    m_mapFirstNotNotify.clear();
  }
  {
    CAutoLock lock(m_csVerifyPending);
    m_mapVerifyPending.clear();
  }
  {
    CAutoLock lock(m_csPendingPicEvents);
    m_lstPendingPicEvents.clear();
  }
  {
    CAutoLock lock(m_csPendingCardPages);
    m_lstPendingCardPages.clear();
  }
  {
    CAutoLock lock(m_csPendingSubscriptionMsgs);
    m_lstPendingSubscriptionMsgs.clear();
  }
  {
    CAutoLock lock(m_csSendMsgParam);
    m_sendMsgParam = ChatDlgCreateParam{};
  }
  m_dropSendFileParam = SendFileDlgParam{};
  LogoutReset();
  // Set last, after LogoutReset has told the open dialogs to log out. The next OnQXLogined
  // consumes it and then leaves the dialogs it finds alone.
  m_bSessionEnded = true;
}

HRESULT CChatDlgMgr::OnBizEventId20(BSTR, IXParam*) {
  // The task captures a copy of the shared cell and not this, because it may run after the manager
  // is gone. The pointer is read when the task runs, not when it is queued.
  std::shared_ptr<std::atomic<CChatDlgMgr*>> alive = m_alive;
  RunOnGuiThread([alive] {
    if (CChatDlgMgr* self = alive->load()) self->CallMethodOnAllDialogs(L"ContactInitSuccessfully", nullptr);
  });
  IMCM_FetchRecentContact();
  return S_OK;
}

// ---- bus subscriptions --------------------------------------------------------------------------

HRESULT CChatDlgMgr::RegisterBusMessages() {
  // Rows whose result is not looked at go through `any`; the others stop at the first failure.
  auto failed = [](HRESULT hr, const wchar_t* name) {
    // Logs every failure with its message name, so rows that do not stop the registration still
    // leave a trace.
    if (SUCCEEDED(hr)) return false;
    LogWrite(g_log, 4, L"CChatDlgMgr::RegisterBusMessages %s failed!hr:%x", name, hr);
    return true;
  };
  HRESULT hr = S_OK;
// Returns from the enclosing method on failure, so rows further down are then not subscribed while
// earlier ones stay in place. The order of the rows therefore matters.
#define QX_TESTED(name, handler)                                                \
  hr = AddRegisterMessage(name, handler, 3, true);                              \
  if (failed(hr, name)) return hr;
// The result goes only to the log and not into hr, so the method can return S_OK although such a
// row failed.
#define QX_UNTESTED(name, handler) failed(AddRegisterMessage(name, handler, 3, true), name);
  // The session-error rows stand first, so a failure in a later row cannot keep them from being
  // tried.
  QX_UNTESTED(L"im.biz.login.sessionerror", &CChatDlgMgr::OnSessionError)
  QX_UNTESTED(L"im.biz.login.vzsessionerror", &CChatDlgMgr::OnWorkbenchSessionError)
  QX_TESTED(L"im.biz.u2u.sdk.sendmsg", &CChatDlgMgr::OnSdkSendMsg)
  QX_TESTED(L"im.biz.u2u.sdk.sendwebmsg", &CChatDlgMgr::OnSdkSendMsg)
  QX_TESTED(L"im.biz.u2u.recv.text", &CChatDlgMgr::OnRecvIMText)
  QX_TESTED(L"im.biz.u2u.recv.text_ex", &CChatDlgMgr::OnRecvIMTextEx)
  QX_TESTED(L"im.biz.u2u.recv.offline.allmsgs", &CChatDlgMgr::OnRecvOfflineAllMsgs)
  QX_TESTED(L"im.biz.u2u.recv.offline.text.", &CChatDlgMgr::OnRecvOfflineIMText)
  QX_TESTED(L"im.biz.u2u.recv.offline.text", &CChatDlgMgr::OnRecvOfflineIMText)
  QX_TESTED(L"im.biz.u2u.send.offline_file", &CChatDlgMgr::OnSendOfflineFile)
  QX_TESTED(L"im.biz.u2u.send.file_too_large", &CChatDlgMgr::OnSendFileTooLarge)
  QX_TESTED(L"im.biz.u2u.recv.offline_file", &CChatDlgMgr::OnRecvOfflineFile)
  QX_UNTESTED(L"im.biz.u2u.groupmsgsent", &CChatDlgMgr::OnGroupMsgSent)
  QX_TESTED(L"im.biz.u2u.recv.focus_talk", &CChatDlgMgr::OnRecvFocusTalk)
  QX_TESTED(L"im.biz.u2u.recv.notify.writting_message.", &CChatDlgMgr::OnRecvWritingNotify)
  QX_TESTED(L"im.biz.u2u.recv.notify.stop_writting.", &CChatDlgMgr::OnRecvStopWritingNotify)
  QX_TESTED(L"im.biz.u2u.recv_ack_timeout.", &CChatDlgMgr::OnRecvAckTimeout)
  QX_TESTED(L"im.biz.recv.file_transfer.request.", &CChatDlgMgr::OnRecvFileTransmissionRequest)
  QX_TESTED(L"im.biz.recv.file_transfer.decline.", &CChatDlgMgr::OnRecvFileTransmissionDecline)
  QX_TESTED(L"im.biz.recv.folder_transfer.request.", &CChatDlgMgr::OnRecvFolderTransmissionRequest)
  QX_TESTED(L"im.biz.recv.folder_transfer.decline.", &CChatDlgMgr::OnRecvFolderTransmissionDecline)
  QX_TESTED(L"im.biz.u2u.recv.quiettext", &CChatDlgMgr::OnRecvQuietText)
  QX_TESTED(L"im.biz.u2u.recv.quiettext_ex", &CChatDlgMgr::OnRecvQuietTextEx)
  QX_TESTED(L"im.biz.u2u.recv.offline.quiettext", &CChatDlgMgr::OnRecvOfflineQuietText)
  QX_TESTED(L"im.biz.subscription_message", &CChatDlgMgr::OnSubscriptionMessage)
  QX_TESTED(L"im.biz.active_chat_adapter", &CChatDlgMgr::OnActiveChatAdapter)
  QX_TESTED(L"ims.biz.cm.statussubscriberesult", &CChatDlgMgr::OnStatusSubscribeResult)
  QX_TESTED(L"ims.biz.cm.responsechangesignature", &CChatDlgMgr::OnContactSignatureUpdate)
  QX_TESTED(L"ims.biz.cm.notifyWathcInfo", &CChatDlgMgr::OnContactWatchInfo)
  QX_UNTESTED(L"ims.biz.fetchcontacttpmobileinfo.ok", &CChatDlgMgr::OnContactTpMobileInfo)
  QX_UNTESTED(L"ims.biz.cm.contactadded", &CChatDlgMgr::OnContactAdded)
  QX_UNTESTED(L"ims.biz.cm.contactrefresh", &CChatDlgMgr::OnContactRefresh)
  QX_UNTESTED(L"ims.biz.cm.rspdelcontact", &CChatDlgMgr::OnContactDeleted)
  QX_UNTESTED(L"ims.biz.cm.movecontact", &CChatDlgMgr::OnContactMoved)
  QX_TESTED(L"ims.biz.cm.responsechangeportrait", &CChatDlgMgr::OnResponseChangePortrait)
  QX_TESTED(L"ims.biz.cm.changecontactdispname", &CChatDlgMgr::OnContactDisplayNameUpdate)
  QX_TESTED(L"ims.biz.cm.userverifyinfoupdate", &CChatDlgMgr::OnContactVerifyInfo)
  QX_TESTED(L"ims.biz.cu.responsechangeportrait", &CChatDlgMgr::OnSelfPortraitUpdate)
  QX_TESTED(L"im.ui.picture_transmssion.event.", &CChatDlgMgr::OnPictureTransmissionMsg)
  QX_TESTED(L"im.ui.screencap", &CChatDlgMgr::OnScreenCaptured)
  QX_TESTED(L"im.ui.screencap.begin", &CChatDlgMgr::OnScreenCapBegin)
  QX_TESTED(L"im.ui.screencap.cancel", &CChatDlgMgr::OnScreenCapCancel)
  QX_TESTED(L"im.ui.set.merge_option", &CChatDlgMgr::OnSetMergeOption)
  QX_TESTED(L"im.biz.contact_cnt_large_than_3", &CChatDlgMgr::OnContactCountAboveThree)
  QX_UNTESTED(L"im.biz.chat.userpeerinfoupdate", &CChatDlgMgr::OnUserPeerInfoUpdate)
  QX_UNTESTED(L"im.biz.chat.contactstatusupdated", &CChatDlgMgr::OnContactStatusUpdated)
#undef QX_TESTED
#undef QX_UNTESTED
  return S_OK;
}

// ---- GetChatDialog and the e-service dialog -------------------------------------------------------

HRESULT CChatDlgMgr::GetChatDialog(BSTR bstrContactID, ULONG nFlags, VARIANT_BOOL bMinimize, IUnknown* pParam,
                                   VARIANT_BOOL bCheckBlackList, IUnknown** ppChatDialog, VARIANT_BOOL bActive,
                                   LONG nEServiceLeftTab) {
  // A null id is read as an empty one, and both lead to the form that shows the dialog without
  // choosing a contact.
  const CString contact = bstrContactID ? bstrContactID : L"";
  if (contact.IsEmpty()) return GetChatDialogNoContact(ppChatDialog);
  // A caller may come before the login event has stored the id, so it is fetched on demand. An
  // empty answer is not stored, and the next call asks again.
  if (m_strCurrentUserId.IsEmpty()) {
    CString user;
    IMCU_GetCurrentUserID(user);
    if (!user.IsEmpty()) m_strCurrentUserId = user;
  }
  // Flags 0 to 3 pass through as the mode and anything larger becomes 0. The value 4 thus gives
  // mode 0, but it also skips the contact check further down.
  const int mode = nFlags <= 3 ? static_cast<int>(nFlags) : 0;
  if (!m_strCurrentUserId.IsEmpty() && contact.CompareNoCase(m_strCurrentUserId) == 0) {
    MessageBoxW(GetActiveWindow(), LoadUiText(_bstr_t(L"can_not_chat_with_u_self_tip")),
                LoadUiText(_bstr_t(L"ApplicationName")), 0x30);
    return E_INVALIDARG;
  }
  if (bCheckBlackList && IMCM_isInBlack(contact)) {
    MessageBoxW(GetActiveWindow(), LoadUiText(_bstr_t(L"can_not_chat_with_blacklist_tip")),
                LoadUiText(_bstr_t(L"ApplicationName")), 0x30);
    return E_INVALIDARG;
  }
  // Without an output pointer the call is only a question: S_OK if a dialog hosts the contact,
  // S_FALSE if not, and nothing is opened.
  if (!ppChatDialog) return FindDialogOfContact(contact) ? S_OK : S_FALSE;
  IXParamPtr param = QueryXParam(pParam);
  // Kept apart because param may be replaced by a default tree, while a pending verification
  // should store what the caller passed, which may be null.
  IXParamPtr callerTree = param;
  if (!param) param = MakeChatDlgCreateXParam(contact);
  // Someone who is neither a contact nor known from web messages gets no dialog yet. Unless the
  // request asks for a split dialog, the user's verification data is asked for, the request is
  // stored only if that call succeeded, and S_FALSE is returned.
  if (nFlags != 4 && !IMCM_isContact(contact) && !IsWebMsgContact(contact)) {
    ChatDlgCreateParam request;
    ZqXParamToClass(param.GetInterfacePtr(), request);
    if (request.bSplitDlg == 0) {
      if (SUCCEEDED(IMCM_GetUserVerifyInfo(contact, 1)))
        AddVerifyPending(contact, callerTree.GetInterfacePtr(), nEServiceLeftTab);
      return S_FALSE;
    }
  }
  return GetChatDialog_raw(contact, mode, bActive != VARIANT_FALSE, bMinimize != VARIANT_FALSE, param, ppChatDialog,
                           nEServiceLeftTab);
}

HRESULT CChatDlgMgr::GetChatDialogNoContact(IUnknown** ppAdapter) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"GetChatDialogNoContact", {}, L"ChatDlgMgr\\ChatDlgMgr",
                       L"CChatDlgMgr::GetChatDialogNoContact", __LINE__);
  // Set to null before anything can fail, so the caller does not find an old pointer after an
  // error.
  if (ppAdapter) *ppAdapter = nullptr;
  IChatDialogPtr dialog = CreateEServiceDlgImpl(nullptr);
  if (!dialog) return E_FAIL;
  IUIAdapterPtr adapter = AdapterOf(dialog);
  if (!adapter) return E_FAIL;
  if (ppAdapter) {
    adapter.AddRef();
    *ppAdapter = adapter.GetInterfacePtr();
  }
  SHORT visible = 0;
  adapter->IsUIComponentVisible(&visible);
  bool inFront = false;
  if (visible) {
    HWND hwnd = nullptr;
    inFront = SUCCEEDED(dialog->GetWindowHandle(&hwnd)) && hwnd && hwnd == GetForegroundWindow();
  } else {
    // A hidden dialog is switched to its recent list before it is shown; a visible one keeps the
    // tab the user is on.
    CallNamed(adapter, L"Tab_ChangeToRecent", nullptr);
  }
  if (!inFront) {
    adapter->ShowUIComponent(5);
    adapter->BringUIComponentToTop();
  }
  return S_OK;
}

HRESULT CChatDlgMgr::CreateEServiceDlg() {
  IChatDialogPtr head = Dialogs().empty() ? IChatDialogPtr() : Dialogs().front();
  // An existing head is shown and raised even if it is already in front; a new dialog is started
  // only when the list is empty.
  if (head) {
    if (IUIAdapterPtr adapter = AdapterOf(head)) {
      adapter->ShowUIComponent(5);
      adapter->BringUIComponentToTop();
    }
  } else {
    IChatDialogPtr created;
    StartEServiceDlg(created, nullptr);
    if (!created) return E_FAIL;
    if (IUIAdapterPtr adapter = AdapterOf(created)) {
      LogWrite(g_log, 0, L"Init CreateEServiceDlg show");
      adapter->ShowUIComponent(5);
      LogWrite(g_log, 0, L"Init CreateEServiceDlg BringToTop");
      adapter->BringUIComponentToTop();
    }
  }
  // Done after the window is shown, so held messages arrive in a dialog the user can see.
  ReplayFirstNotNotify();
  return S_OK;
}

HRESULT CChatDlgMgr::SwitchEServiceDlgLeftTab(LONG nEServiceLeftTab) {
  // Starts a dialog if there is none, but does not itself show or raise the window; it only
  // changes the tab.
  IChatDialogPtr dialog = CreateEServiceDlgImpl(nullptr);
  if (!dialog) return E_FAIL;
  IUIAdapterPtr adapter = AdapterOf(dialog);
  if (!adapter) return E_FAIL;
  IXParamPtr tab = MakeEServiceLeftTabXParam(nEServiceLeftTab);
  CallNamed(adapter, L"Tab_Change", tab.GetInterfacePtr());
  return S_OK;
}

void CChatDlgMgr::OnStatusSubscribeResult(const _bstr_t&, IUnknownPtr param) {
  StatusSubscribeResult result;
  if (FAILED(ReadRecordFromParam(param, result))) return;
  for (const ContactStatusParam& item : result.StatusList) {
    IXParamPtr tree;
    // One status that cannot be converted is skipped without losing the rest of the list.
    if (FAILED(ZqXParamFromClass(&tree, item))) continue;
    // The update reaches only a chat that is currently selected in its dialog. For other contacts
    // the call returns E_FAIL, which is ignored.
    CallMethodIfChatActive(item.strUID, L"ContactStatusUpdate", tree.GetInterfacePtr());
  }
}

// ---- process-wide state for tests ---------------------------------------------------------------

size_t CChatDlgMgr::RebuildQueueSizeForTesting() { return RebuildQueue().size(); }
size_t CChatDlgMgr::OfflineBatchCountForTesting() { return OfflineBatchCount(); }

// Static because this state outlives any single manager. The dialogs are only released here, not
// told to log out, and a test that skips this step would inherit the previous test's dialogs and
// queue.
void CChatDlgMgr::ResetProcessStateForTesting() {
  Dialogs().clear();
  RebuildQueue().clear();
  if (g_uRebuildTimer) KillTimer(nullptr, g_uRebuildTimer);
  g_uRebuildTimer = 0;
  KillOfflineBatches();
}

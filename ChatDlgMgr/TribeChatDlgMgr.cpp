// The tribe chat dialog manager: its COM object, the process-wide dialog list, finding, opening
// and showing tribe dialogs, and the bus messages that feed them.
#include "ChatDlgMgr/TribeChatDlgMgr.h"

#include <cwctype>
#include <list>

#include "ChatDlgMgr/ChatDlgMgrRecords.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "platform/services/chatdialog.h"
#include "platform/services/imcu.h"
#include "platform/services/shellwindows.h"

QX_DEFINE_LOGGER(g_log, L"TribeChatDlgMgr");

_COM_SMARTPTR_TYPEDEF(IChatLogDBService, __uuidof(IChatLogDBService));

namespace {

// Created once, never destroyed before exit; GUI thread only, so without a lock.
std::list<ITribeChatDialogPtr>& TribeDialogs() {
  static auto* list = new std::list<ITribeChatDialogPtr>;
  return *list;
}

// Null when object is null or lacks the interface, so callers test the result rather than an error
// code.
IUIAdapterPtr AdapterOf(IUnknown* object) {
  IUIAdapterPtr adapter;
  if (object) object->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
  return adapter;
}
ITribeChatDialogPtr TribeDialogOf(IUnknown* object) {
  ITribeChatDialogPtr dialog;
  if (object) object->QueryInterface(IID_ITribeChatDialog, reinterpret_cast<void**>(&dialog));
  return dialog;
}
// A failed call counts as not hosting.
bool HostsTribe(ITribeChatDialog* dialog, const CString& tribeId) {
  VARIANT_BOOL has = VARIANT_FALSE;
  _bstr_t id(tribeId.GetString());
  return dialog && SUCCEEDED(dialog->HasTribe(id.GetBSTR(), &has)) && has == VARIANT_TRUE;
}
// A null adapter gives E_POINTER, which lets callers pass the result of AdapterOf without a test
// of their own.
HRESULT CallNamed(IUIAdapter* adapter, const wchar_t* method, IUnknown* param) {
  if (!adapter) return E_POINTER;
  _bstr_t name(method);
  return adapter->CallMethod(name.GetBSTR(), param, nullptr);
}
// Results of the posts are not looked at; a failure is logged.
void Post(const wchar_t* name) {
  try {
    PostOnDefaultBus(_bstr_t(name));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"post %s failed!hr:%x", name, e.Error());
  }
}
// The tribe id a sender appended to the message name.
CString TribeIdOfName(const _bstr_t& msg) {
  const CString name = static_cast<const wchar_t*>(msg) ? static_cast<const wchar_t*>(msg) : L"";
  // The id is whatever follows the last dot, so the encoded suffix must not hold a dot itself. In
  // im.biz.tribe.imntftribemsg.123 the part "123" goes to DecodeNameSuffix; a name without a dot
  // gives an empty id.
  const int dot = name.ReverseFind(L'.');
  if (dot < 0) return CString();
  return DecodeNameSuffix(name.Mid(dot + 1));
}

// Filled through Serialize by ReadRecordFromParam. OnOperationTip uses contactId_ to find the
// dialog and forwards the original tree, not this record.
struct OperationTipMsg {
  CString contactId_, content_, saveUUID_;
  LONGLONG time_ = 0;
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"contactId_", &contactId_});
    ReadStringField(r, {L"content_", &content_});
    ReadInt64Field(r, {L"time_", &time_});
    ReadStringField(r, {L"saveUUID_", &saveUUID_});
  }
};
struct TribeBulletinParam {
  CString tribeid, uid;
  LONG status = 0;
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"tribeid", &tribeid});
    ReadStringField(r, {L"uid", &uid});
    ReadLongField(r, {L"status", &status});
  }
};

}  // namespace

// ---- object ---------------------------------------------------------------------------------------

CTribeChatDlgMgr::CTribeChatDlgMgr() {
  InitializeCriticalSection(&m_csAdverts);
  InitializeCriticalSection(&m_csPageView);
}

CTribeChatDlgMgr::~CTribeChatDlgMgr() {
  m_vecAdverts.clear();
  m_spTribeService = nullptr;
  DeleteCriticalSection(&m_csPageView);
  DeleteCriticalSection(&m_csAdverts);
}

HRESULT CTribeChatDlgMgr::FinalConstruct() {
  // A failure code returned from here makes the creation of the COM object fail. The session error
  // and billboard registrations are not checked, so the manager is still created without them; the
  // chain in between stops at its first failure.
  RemoveAllRegisteredMessage();
  AddRegisterMessage(L"im.biz.login.sessionerror", &CTribeChatDlgMgr::OnSessionError, 3, true);
  const CString shell = L"im.biz.cmddisp.shellnotify";
  const CString history = shell + L".zorim.view_chat_history", bulletin = shell + L".zorim.adjusttribebulletin";
  HRESULT hr = AddRegisterMessage(history.GetString(), &CTribeChatDlgMgr::OnViewChatHistory, 3, true);
  if (SUCCEEDED(hr)) hr = AddRegisterMessage(bulletin.GetString(), &CTribeChatDlgMgr::OnAdjustTribeBulletin, 3, true);
  if (SUCCEEDED(hr)) hr = AddRegisterMessage(L"im.biz.tribe.imntftribemsg.", &CTribeChatDlgMgr::OnTribeMsgNotify, 3, true);
  if (SUCCEEDED(hr))
    hr = AddRegisterMessage(L"im.biz.tribe.imntftribemsgquiet.", &CTribeChatDlgMgr::OnTribeMsgNotifyQuiet, 3, true);
  if (SUCCEEDED(hr)) hr = AddRegisterMessage(L"im.biz.operation_tip.", &CTribeChatDlgMgr::OnOperationTip, 3, true);
  if (SUCCEEDED(hr)) hr = AddRegisterMessage(L"im.ui.screencap", &CTribeChatDlgMgr::OnTribeScreenCaptured, 3, true);
  if (FAILED(hr)) return hr;
  const CString billboard = CString(L"im.biz.billboard.changed.") + L"tribeAD";
  AddRegisterMessage(billboard.GetString(), &CTribeChatDlgMgr::OnBillboardChanged, 3, false);
  // Marks the key as not yet known. It equals neither 0 nor 1, so a first SetSendIMShortcutKey is
  // not mistaken for an unchanged value and does write the option.
  m_lSendIMShortcutKey = -1;
  ITribeService* service = nullptr;
  hr = GetDefaultInstance(CLSID_TribeService, &service);
  if (FAILED(hr)) return hr;
  if (!service) return E_POINTER;
  // Attach takes over the reference that GetDefaultInstance returned without adding another.
  m_spTribeService.Attach(service);
  return S_OK;
}

HRESULT CTribeChatDlgMgr::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_ITribeChatDialogMgr ? S_OK : S_FALSE;
}

HRESULT CreateTribeChatDialogMgrObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CTribeChatDlgMgr>(outer, riid, ppv);
}

void CTribeChatDlgMgr::ResetProcessStateForTesting() { TribeDialogs().clear(); }

// ---- ITribeChatDialogMgr --------------------------------------------------------------------------

HRESULT CTribeChatDlgMgr::GetChatDialog(IUnknown* pUserId, ULONG nFlags, VARIANT_BOOL bMinimize,
                                        IUnknown** ppChatDialog) {
  // pUserId has to be a tribe message object; anything else is refused with E_INVALIDARG before a
  // dialog is looked for.
  ITribeMsgObjectPtr tribe;
  if (!pUserId || FAILED(pUserId->QueryInterface(__uuidof(ITribeMsgObject), reinterpret_cast<void**>(&tribe))) ||
      !tribe)
    return E_INVALIDARG;
  BSTR id = nullptr;
  if (FAILED(tribe->GetTribeId(&id))) {
    SysFreeString(id);
    return E_INVALIDARG;
  }
  const CString tribeId = id ? id : L"";
  SysFreeString(id);
  // A null ppChatDialog turns the call into a question: S_OK when a dialog hosts the tribe,
  // S_FALSE when none does, and nothing is opened. OnTribeMsgNotifyQuiet relies on this.
  if (!ppChatDialog) return HasTribeDialog(tribeId) ? S_OK : S_FALSE;
  return ShowTribeDialog(tribeId, nFlags, bMinimize == VARIANT_TRUE, ppChatDialog);
}

HRESULT CTribeChatDlgMgr::DestroyChatDialog(IUnknown* pUser) {
  // pUser is the dialog object itself, not a user. The steps below run even when it is not one of
  // the listed dialogs.
  if (ITribeChatDialogPtr dialog = TribeDialogOf(pUser)) RemoveTribeDialog(dialog);
  Post(L"im.ui.closechatdlg.event");
  {
    CAutoLock lock(m_csPageView);
    FlushPageViewCount(m_pageView);
  }
  // The recycle starts once no tribe dialog is left in the list, so this has to come after the
  // removal above.
  if (TribeDialogs().empty()) G_StartDllRecycle(3000);
  return S_OK;
}

HRESULT CTribeChatDlgMgr::GetSendIMShortcutKey(LONG* pKey) {
  if (!pKey) return E_POINTER;
  *pKey = CachedSendIMShortcutKey(m_lSendIMShortcutKey);
  return S_OK;
}

HRESULT CTribeChatDlgMgr::SetSendIMShortcutKey(LONG nKey) {
  if (nKey != 0 && nKey != 1) return E_INVALIDARG;
  // An unchanged key returns here without writing the option again.
  if (nKey == m_lSendIMShortcutKey) return S_OK;
  m_lSendIMShortcutKey = nKey;
  return SetIntOption(_bstr_t(L"SendIMShortcutKey"), nKey);
}

HRESULT CTribeChatDlgMgr::GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) {
  if (!pUserId) return E_INVALIDARG;
  for (const ITribeChatDialogPtr& d : TribeDialogs()) {
    IUIAdapterPtr adapter = AdapterOf(d);
    // The dialog answers through its result code: every success code counts as active, S_FALSE
    // included.
    if (!adapter || FAILED(CallNamed(adapter, L"IsActiveWindow", nullptr))) continue;
    // The caller owns the returned string and frees it, as OpenTribeDialog does.
    d->GetActiveTribeId(pUserId);
    if (ppAdapter) {
      // The local smart pointer gives up its own reference at the end of the scope; this extra one
      // belongs to the caller. What is returned is the adapter, while FindChatDialog returns the
      // dialog interface.
      adapter.AddRef();
      *ppAdapter = adapter.GetInterfacePtr();
    }
    return S_OK;
  }
  return E_FAIL;
}

// Looks through the open dialogs and opens none. E_FAIL means no dialog hosts the id; with a null
// ppChatDialog the result code is the whole answer.
HRESULT CTribeChatDlgMgr::FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) {
  const CString tribeId = bstrContactID ? bstrContactID : L"";
  for (const ITribeChatDialogPtr& d : TribeDialogs()) {
    if (!HostsTribe(d, tribeId)) continue;
    if (ppChatDialog) {
      ITribeChatDialog* p = d.GetInterfacePtr();
      p->AddRef();
      *ppChatDialog = p;
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CTribeChatDlgMgr::FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) {
  for (const ITribeChatDialogPtr& d : TribeDialogs()) {
    HWND h = nullptr;
    // A dialog whose handle cannot be read is passed over like one with a different window.
    if (FAILED(d->GetWindowHandle(&h)) || h != hWnd) continue;
    if (ppChatDialog) {
      ITribeChatDialog* p = d.GetInterfacePtr();
      p->AddRef();
      *ppChatDialog = p;
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CTribeChatDlgMgr::PostUnHandleEvents(BSTR) { return S_OK; }

HRESULT CTribeChatDlgMgr::GetChatDlgCount(LONG* plValue) {
  if (!plValue) return E_POINTER;
  *plValue = static_cast<LONG>(TribeDialogs().size());
  return S_OK;
}

// ---- login events -------------------------------------------------------------------------------

HRESULT CTribeChatDlgMgr::OnBizEventId20(BSTR, IXParam*) {
  // The task holds a counted reference to the manager.
  IUnknownPtr self(static_cast<ITribeChatDialogMgr*>(this));
  // The dialog list has no lock and belongs to the GUI thread, so the walk over it is moved there.
  RunOnGuiThread([this, self] { NotifyContactInitToTribeDialogs(); });
  return S_OK;
}

void CTribeChatDlgMgr::NotifyContactInitToTribeDialogs() {
  CallMethodOnAllTribeDialogs(L"ContactInitSuccessfully", nullptr);
}

// ---- dialogs --------------------------------------------------------------------------------------

bool CTribeChatDlgMgr::HasTribeDialog(const CString& tribeId) {
  for (const ITribeChatDialogPtr& d : TribeDialogs())
    if (HostsTribe(d, tribeId)) return true;
  return false;
}

// Prefers a window that already exists: the active dialog, or else the first in the list, is asked
// to take in the tribe. A new dialog is created when there is none or when that one refuses. The
// result is null when the tribe's info cannot be fetched or the dialog object cannot be created.
ITribeChatDialogPtr CTribeChatDlgMgr::OpenTribeDialog(const CString& tribeId) {
  _bstr_t id(tribeId.GetString());
  ITribePtr info;
  if (!m_spTribeService || FAILED(m_spTribeService->GetTribeInfo(id.GetBSTR(), &info))) return nullptr;

  ITribeChatDialogPtr reference;
  BSTR active = nullptr;
  IUnknownPtr activeAdapter;
  if (SUCCEEDED(GetActiveChatDialog(&active, &activeAdapter)) && activeAdapter)
    reference = TribeDialogOf(activeAdapter);
  // The active tribe's id is not needed here, but GetActiveChatDialog demands a place for it and
  // the string has to be freed.
  SysFreeString(active);
  if (!reference && !TribeDialogs().empty()) reference = TribeDialogs().front();
  if (reference && SUCCEEDED(reference->OpenTribe(id.GetBSTR()))) return reference;

  ITribeChatDialogPtr created;
  if (FAILED(GetDefaultInstance(CLSID_ChatDialogObject, &created)) || !created) return nullptr;
  IUIAdapterPtr adapter = AdapterOf(created);
  ITribeMsgObjectPtr tribe;
  try {
    tribe = CreateTribeMsgObject();
    ThrowIfFailed(tribe->SetTribeId(id.GetBSTR()));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"OpenTribeDialog: no tribe object for %s, hr:%x", tribeId.GetString(), e.Error());
    return created;
  }
  // Listed before RegisterAdapter runs, so calls that come back to the manager during registration
  // already see this dialog in the list.
  TribeDialogs().push_back(created);
  try {
    IXParamPtr param = NewXParamPtr();
    param->SetObjectByName(L"", tribe);
    // An exception while the tree is built or passed is logged and nothing more: the dialog stays
    // in the list and is returned.
    if (adapter) adapter->RegisterAdapter(param);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"OpenTribeDialog: creation tree not made, hr:%x", e.Error());
  }
  return created;
}

ITribeChatDialogPtr CTribeChatDlgMgr::FindOrOpenTribeDialog(const CString& tribeId) {
  for (const ITribeChatDialogPtr& d : TribeDialogs())
    if (HostsTribe(d, tribeId)) return d;
  return OpenTribeDialog(tribeId);
}

// Finds or opens the dialog and, when nFlags is 0, also shows it. With any other value the window
// is left as it is and bMinimize has no effect. The caller receives a counted reference to the
// adapter, not to the dialog interface.
HRESULT CTribeChatDlgMgr::ShowTribeDialog(const CString& tribeId, ULONG nFlags, bool bMinimize, IUnknown** ppAdapter) {
  ITribeChatDialogPtr dialog = FindOrOpenTribeDialog(tribeId);
  if (!dialog) return E_FAIL;
  IUIAdapterPtr adapter = AdapterOf(dialog);
  if (!adapter) return E_FAIL;
  if (ppAdapter) {
    adapter.AddRef();
    *ppAdapter = adapter.GetInterfacePtr();
  }
  if (nFlags == 0) {
    if (bMinimize) {
      adapter->ShowUIComponent(0);
    } else {
      _bstr_t id(tribeId.GetString());
      // One window can host several tribes, so this one is made current before the window is shown
      // and raised.
      dialog->ActivateTribe(id.GetBSTR());
      adapter->ShowUIComponent(5);
      adapter->BringUIComponentToTop();
      CallNamed(adapter, L"ShowChatAdapter", nullptr);
    }
  }
  return S_OK;
}

HRESULT CTribeChatDlgMgr::CallTribeDialogMethod(const CString& tribeId, const wchar_t* method, IUnknown* param) {
  IUnknown* adapter = nullptr;
  // The flag 1 gets the dialog without showing it, so a method call does not bring a window to the
  // front. If no dialog hosts the tribe, one is opened for the call.
  ShowTribeDialog(tribeId, 1, true, &adapter);
  if (!adapter) return E_UNEXPECTED;
  // held takes its own reference first; the raw one from ShowTribeDialog can then be released
  // while the adapter stays alive for the call.
  IUIAdapterPtr held(AdapterOf(adapter));
  adapter->Release();
  return held ? CallNamed(held, method, param) : E_UNEXPECTED;
}

// Unlike CallTribeDialogMethod this opens nothing: S_FALSE says that no dialog hosts the tribe and
// the method was not called.
HRESULT CTribeChatDlgMgr::CallTribeMethodIfOpen(const CString& tribeId, const wchar_t* method, IUnknown* param) {
  return HasTribeDialog(tribeId) ? CallTribeDialogMethod(tribeId, method, param) : S_FALSE;
}

void CTribeChatDlgMgr::CallMethodOnAllTribeDialogs(const wchar_t* method, IUnknown* param) {
  // A dialog may close while it is called: walk a copy.
  const std::list<ITribeChatDialogPtr> dialogs = TribeDialogs();
  // Results are ignored, so a dialog that fails the call does not keep the others from getting it.
  for (const ITribeChatDialogPtr& d : dialogs) CallNamed(AdapterOf(d), method, param);
}

bool CTribeChatDlgMgr::RemoveTribeDialog(ITribeChatDialog* dialog) {
  auto& list = TribeDialogs();
  for (auto it = list.begin(); it != list.end(); ++it) {
    // Compares ITribeChatDialog pointers, the same interface type the list stores;
    // DestroyChatDialog therefore converts its argument with TribeDialogOf first.
    if (it->GetInterfacePtr() != dialog) continue;
    // Erasing drops the list's reference and makes the iterator invalid, hence the return right
    // after it. The caller's own pointer keeps the dialog alive until the call is over.
    list.erase(it);
    return true;
  }
  return false;
}

// ---- tribe messages -------------------------------------------------------------------------------

void CTribeChatDlgMgr::OnTribeMsgNotify(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr) {
  const CString tribeId = TribeIdOfName(msg);
  IXParamPtr tree = QueryXParam(param);
  // A normal tribe message opens a dialog if none hosts the tribe yet; OnTribeMsgNotifyQuiet
  // stores its messages instead.
  CallTribeDialogMethod(tribeId, L"Tribe_AppendInstantMessage", tree.GetInterfacePtr());
}

// Messages for a tribe with an open dialog are appended there. Otherwise the tribe's receive mode
// decides whether they go to the message box and which notices are posted. A tribe that the
// service does not know ends the handler with nothing stored.
void CTribeChatDlgMgr::OnTribeMsgNotifyQuiet(const _bstr_t& msg, IUnknownPtr param) {
  if (!param) return;
  CIMTextMessageVector* vector = AsIMTextMessageVector(param);
  if (!vector) return;
  IUnknownPtr held;
  // held takes over the vector's reference, so each of the returns below releases it.
  held.Attach(static_cast<IUnknown*>(vector));
  bool anyText = false;
  // One message with text is enough to go on; a batch in which all texts are empty is dropped.
  for (const CIMTextMessage& m : vector->messages) anyText = anyText || !m.text.IsEmpty();
  if (!anyText) return;

  const CString tribeId = TribeIdOfName(msg);
  ITribeMsgObjectPtr tribe;
  ITribePtr info;
  try {
    tribe = CreateTribeMsgObject();
    ThrowIfFailed(tribe->SetTribeId(_bstr_t(tribeId.GetString())));
    if (!m_spTribeService) return;
    ThrowIfFailed(m_spTribeService->GetTribeInfo(_bstr_t(tribeId.GetString()), &info));
    if (!info) return;
  } catch (const _com_error&) {
    return;
  }
  // Must be compared with S_OK: the answer for a closed dialog is S_FALSE, which is also a success
  // code and would pass a SUCCEEDED test.
  if (GetChatDialog(tribe, 0, 1, nullptr) == S_OK) {
    AppendQuietTribeMessages(tribeId, *vector);
    return;
  }
  LONG mode = 0;
  // An unreadable mode is handled as 0, the mode with all notices. Mode 0 stores the messages and
  // makes all three posts, mode 1 stores them with flags set to 1 and makes just the portrait
  // post, and mode 2 neither stores nor posts.
  if (FAILED(info->GetMsgRecvMode(&mode))) mode = 0;
  if (mode != 2) {
    std::vector<CIMTextMessage> kept;
    for (const CIMTextMessage& original : vector->messages) {
      if (original.type != 1) continue;
      // Works on a copy because the vector came with the bus message and is not this handler's to
      // change.
      CIMTextMessage m = original;
      m.tag = L"TM";
      CString name;
      // The sender's name in the message is kept when no display name can be found.
      if (IMTribeMember_GetDispName(m.contactId, m.senderId, name, true)) m.senderName = name;
      m.robotReply = 0;
      if (mode == 1) m.flags = 1;
      kept.push_back(m);
    }
    if (!kept.empty()) {
      if (auto store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService))
        store->AddMessages(MessageKind_Tribe, kept.data(), static_cast<ULONG>(kept.size()));
    }
  }
  if (mode == 0) {
    Post(L"im.biz.ui.notifytribemsg");
    Post(L"im.biz.tribe.recv.msgnotify");
  }
  if (mode == 0 || mode == 1) Post(L"im.biz.ui.tribelistportraitchange");
}

// Builds the tree that the dialog method expects, with the tribe id as "contactid" and the
// messages as "msgs". Messages without text are left out, so of three messages with one empty the
// dialog gets two.
HRESULT CTribeChatDlgMgr::AppendQuietTribeMessages(const CString& tribeId, const CIMTextMessageVector& messages) {
  IUnknownPtr kept;
  auto* copy = new CIMTextMessageVector;
  kept.Attach(static_cast<IUnknown*>(copy));
  for (const CIMTextMessage& m : messages.messages)
    if (!m.text.IsEmpty()) copy->messages.push_back(m);
  IXParam* raw = nullptr;
  if (FAILED(CreateXParamObject(&raw)) || !raw) return E_FAIL;
  IXParamPtr tree;
  // Attach takes over the new tree's reference, so the tree is released on the failure returns as
  // well.
  tree.Attach(raw);
  if (FAILED(tree->SetStringByName(L"contactid", tribeId.GetString())) ||
      FAILED(tree->SetObjectByName(L"msgs", kept)))
    return E_FAIL;
  return CallTribeDialogMethod(tribeId, L"Tribe_AppendInstantMessage", tree);
}

// ---- other handlers -------------------------------------------------------------------------------

void CTribeChatDlgMgr::OnTribeScreenCaptured(const _bstr_t&, IUnknownPtr param) {
  try {
    IXParamPtr tree = QueryXParam(param);
    if (!tree) return;
    const CString uid = GetXParamStringOrEmpty(tree, L"uid");
    const CString path = GetXParamStringOrEmpty(tree, L"path");
    // A uid counts as a tribe id when its first character is a digit; a capture for any other uid,
    // such as "abc", is ignored here.
    if (uid.IsEmpty() || !std::iswdigit(uid[0])) return;
    CallTribeMethodIfOpen(uid, L"Tribe_ScreenCaptured", MakeStringXParam(path));
  } catch (const _com_error&) {
  }
}

void CTribeChatDlgMgr::OnOperationTip(const _bstr_t&, IUnknownPtr param) {
  OperationTipMsg tip;
  if (FAILED(ReadRecordFromParam(param, tip))) return;
  IXParamPtr tree = QueryXParam(param);
  // The whole tree is forwarded, so the dialog can read fields that the record does not hold. A
  // tip for a tribe without an open dialog is dropped.
  CallTribeMethodIfOpen(tip.contactId_, L"Tribe_SystemOperationTip", tree.GetInterfacePtr());
}

void CTribeChatDlgMgr::OnViewChatHistory(const _bstr_t&, IUnknownPtr param) {
  ShellViewHistoryParam cmd;
  if (SUCCEEDED(ReadRecordFromParam(param, cmd))) OpenTribeChatHistory(cmd.cid);
}

HRESULT CTribeChatDlgMgr::OpenTribeChatHistory(const CString& tribeId) {
  // Returns S_OK without opening anything, so success from this method does not prove that a
  // history window is showing.
  if (IsAlertAutoImportDB() != 0) return S_OK;
  VARIANT_BOOL existed = VARIANT_FALSE;
  IChatLogDBServicePtr history;
  HRESULT hr = GetOrCreateCoreObject(&existed, &history, __uuidof(ChatLogDBService), _bstr_t(L""));
  if (FAILED(hr)) return hr;
  if (!history) return E_POINTER;
  _bstr_t id(tribeId.GetString());
  // An object that existed before just needs its window shown; a new one is first set up through
  // RegisterAdapter. Both ways must succeed before the tribe's history is requested below.
  if (existed != VARIANT_FALSE) {
    hr = history->ShowWindow();
  } else {
    IUIAdapterPtr adapter = AdapterOf(history);
    hr = adapter ? adapter->RegisterAdapter(nullptr) : E_NOINTERFACE;
  }
  if (FAILED(hr)) return hr;
  return history->ShowTribeHistory(id.GetBSTR());
}

void CTribeChatDlgMgr::OnAdjustTribeBulletin(const _bstr_t&, IUnknownPtr param) {
  TribeBulletinParam bulletin;
  if (FAILED(ReadRecordFromParam(param, bulletin))) return;
  // Opens a dialog if the tribe has none, but does not show or raise it. When that fails dialog is
  // null, AdapterOf passes the null on and the test below ends the handler.
  ITribeChatDialogPtr dialog = FindOrOpenTribeDialog(bulletin.tribeid);
  IUIAdapterPtr adapter = AdapterOf(dialog);
  if (!adapter) return;
  try {
    IXParamPtr tree = NewXParamPtr();
    ThrowIfFailed(tree->SetIntByName(L"adjustatus", bulletin.status));
    CallNamed(adapter, L"Tribe_AdjustBulletinPage", tree);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"OnAdjustTribeBulletin: tree not made, hr:%x", e.Error());
  }
}

void CTribeChatDlgMgr::OnSessionError(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // The error concerns the whole session rather than one tribe, so every listed dialog is told and
  // no parameter is passed.
  CallMethodOnAllTribeDialogs(L"NetError", nullptr);
}

// The chat dialog manager's queries, window placement and options, and the small shared lookups
// (all dialogs, the dialog of a contact, notify-only mode, web-message contacts, the requests
// waiting for a verification).
#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/Options.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/win/files.h"

using namespace chatdlg;

namespace {
// Four zeros stand for a rectangle that hasn't been loaded yet; both placement getters test for
// this before they turn to the stored options.
bool AllZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }
LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }
void ReadInt(IOptionStore* store, const wchar_t* key, LONG* value) { store->GetInt(key, value); }
// Turns a missing store into the same exception type as other COM failures, so the placement
// methods need just one catch block.
IOptionStorePtr RequireOptionStore() {
  IOptionStorePtr store = GetOptionStore();
  if (!store) ThrowIfFailed(E_POINTER);
  return store;
}
}  // namespace

// ---- lookups -------------------------------------------------------------------------------------

HRESULT CChatDlgMgr::CallMethodOnAllDialogs(const wchar_t* method, IUnknown* param) {
  // The lock is held across the calls to keep other threads from changing the list. A dialog
  // method called from here must not add or remove dialogs on this thread, because the loop is
  // still walking the list.
  CAutoLock lock(m_csChatDlgList);
  for (const IChatDialogPtr& d : Dialogs())
    if (IUIAdapterPtr adapter = AdapterOf(d)) CallNamed(adapter, method, param);
  // Dialogs without an adapter are passed over and the results of the calls are not collected, so
  // the return value says nothing about delivery.
  return S_OK;
}

// A dialog can host a contact without showing it. The return value answers the first question and
// *isActive the second: a dialog hosting "a" and "b" with "b" in front gives true and false for
// "a". When no dialog is found *isActive is not written, so callers must set it beforehand.
bool CChatDlgMgr::FindDialogOfContact(const CString& contactId, bool* isActive) {
  CAutoLock lock(m_csChatDlgList);
  for (const IChatDialogPtr& d : Dialogs()) {
    if (!HostsContact(d, contactId)) continue;
    if (isActive) {
      bool ok = false;
      const CString active = ActiveContactOf(d, &ok);
      *isActive = ok && active == contactId;
    }
    return true;
  }
  return false;
}

// True when popchatdlg is "2" and no chat window is visible. A dialog object or window handle that
// can't be obtained counts as not visible, so in doubt messages are queued and not shown.
bool CChatDlgMgr::IsFirstNotNotifyMode() {
  if (IMCU_GetConfig(L"popchatdlg", L"") != L"2") return false;
  IChatDialogPtr dialog;
  if (FAILED(GetDefaultInstance(CLSID_ChatDialogObject, &dialog)) || !dialog) return true;
  HWND hwnd = nullptr;
  if (FAILED(dialog->GetWindowHandle(&hwnd)) || !hwnd) return true;
  return !IsWindowVisible(hwnd);
}

// A service that can't be obtained and a failed query both give false, so a caller can't tell them
// from a contact that is not known.
bool CChatDlgMgr::IsWebMsgContact(const CString& contactId) {
  IWebMsgService* service = nullptr;
  if (FAILED(GetDefaultInstance(__uuidof(WebMsgService), &service)) || !service) return false;
  VARIANT_BOOL known = VARIANT_FALSE;
  _bstr_t id(static_cast<const wchar_t*>(contactId));
  const bool ok = SUCCEEDED(service->IsWebMsgContact(id.GetBSTR(), &known)) && known != VARIANT_FALSE;
  service->Release();
  return ok;
}

// The pointer leads into the map, and the lock ends with this method. Callers should copy what
// they need at once, as OnContactVerifyInfo does. Null means that nothing is waiting.
const CChatDlgMgr::VerifyPending* CChatDlgMgr::FindVerifyPending(const CString& contactId) {
  CAutoLock lock(m_csVerifyPending);
  auto it = m_mapVerifyPending.find(contactId);
  return it == m_mapVerifyPending.end() ? nullptr : &it->second;
}

// A second request for the same contact replaces the first, tab included. If the parameter is null
// or can't be parsed, an entry with the contact id is still stored, so the result is true in each
// case.
bool CChatDlgMgr::AddVerifyPending(const CString& contactId, IXParam* param, LONG nEServiceLeftTab) {
  VerifyPending entry;
  entry.request.strContactID = contactId;
  if (param) {
    ZqXParamToClass(param, entry.request);
    // Set again because parsing can overwrite it; the id in the request has to agree with the map
    // key.
    entry.request.strContactID = contactId;
  }
  entry.nEServiceLeftTab = nEServiceLeftTab;
  // Taken only now, so that the parsing above doesn't hold up other users of the map.
  CAutoLock lock(m_csVerifyPending);
  m_mapVerifyPending.insert_or_assign(contactId, std::move(entry));
  return true;
}

bool CChatDlgMgr::RemoveVerifyPending(const CString& contactId) {
  CAutoLock lock(m_csVerifyPending);
  return m_mapVerifyPending.erase(contactId) != 0;
}

void CChatDlgMgr::OnSessionError(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // The dialogs are told before the session ends. OnWorkbenchSessionError ends the session without
  // telling them.
  CallMethodOnAllDialogs(L"NetError", nullptr);
  EndSession();
}

void CChatDlgMgr::OnWorkbenchSessionError(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) { EndSession(); }

void CChatDlgMgr::OnSelfPortraitUpdate(const _bstr_t&, IUnknownPtr param) {
  // A parameter that isn't a tree is not filtered out here: the dialogs are still called, with
  // null.
  IXParamPtr tree = QueryXParam(param);
  CallMethodOnAllDialogs(L"OnSelfPortraitUpdate", tree.GetInterfacePtr());
}

void CChatDlgMgr::OnSdkSendMsg(const _bstr_t&, IUnknownPtr param, IUnknownPtr) {
  // Takes a text message to two places: the web-message service and then a dialog that hosts the
  // contact. A parameter of another type is ignored. The reference obtained here is given back at
  // the end.
  CIMTextMessageObject* obj = AsIMTextMessage(param);
  if (!obj) return;
  const CIMTextMessage m = obj->message;
  IWebMsgService* service = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(WebMsgService), &service)) && service) {
    VARIANT time;
    time.vt = VT_DATE;
    time.date = static_cast<double>(m.time);
    _bstr_t id(static_cast<const wchar_t*>(m.contactId)), text(static_cast<const wchar_t*>(m.text));
    service->OnSdkMessage(id.GetBSTR(), text.GetBSTR(), 0, time, m.uuid, 0, 0,
                          m.robotReply ? VARIANT_TRUE : VARIANT_FALSE);
    service->Release();
  }
  {
    CAutoLock lock(m_csChatDlgList);
    // The first dialog that both hosts the contact and has an adapter is served, and the loop
    // stops there. A host without an adapter doesn't end the search.
    for (const IChatDialogPtr& d : Dialogs()) {
      if (!HostsContact(d, m.contactId)) continue;
      IUIAdapterPtr adapter = AdapterOf(d);
      if (!adapter) continue;
      IXParamPtr tree;
      if (SUCCEEDED(CreateXParamObject(&tree)) && tree) {
        // Only this result decides whether the dialog is called, as the call is pointless without
        // the message object; the two values after it are extras.
        const HRESULT hr = tree->SetObjectByName(L"appmsg", static_cast<IUnknown*>(obj));
        tree->SetStringByName(L"contactId", m.contactId);
        tree->SetBoolByName(L"robot_reply", m.robotReply ? VARIANT_TRUE : VARIANT_FALSE);
        if (SUCCEEDED(hr)) CallNamed(adapter, L"SendWebMsg", tree.GetInterfacePtr());
      }
      break;
    }
  }
  // Must stay last, because the loop above still puts the object into the tree. Both steps before
  // it fall through to here, so the reference is given back whether or not the service or a dialog
  // was found.
  obj->Release();
}

void CChatDlgMgr::OnContactCountAboveThree() {
  CString user;
  // Nothing is shown while no user is known.
  if (FAILED(IMCU_GetCurrentUserID(user)) || user.IsEmpty()) return;
  IContactReminderWindow* window = nullptr;
  if (FAILED(GetDefaultInstance(__uuidof(ContactReminderWindow), &window)) || !window) return;
  window->SetReminderKind(0);
  if (IUIAdapterPtr adapter = AdapterOf(window)) adapter->RegisterAdapter(nullptr);
  window->Release();
}

void CChatDlgMgr::OnActiveChatAdapter(const _bstr_t&, IUnknownPtr param) {
  ActiveChatAdapterParam record;
  ReadRecordFromParam(param, record);
  _bstr_t id(static_cast<const wchar_t*>(record.id_));
  IUnknownPtr dialog;
  GetChatDialog(id.GetBSTR(), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog, VARIANT_FALSE, kKeepEServiceLeftTab);
  if (IUIAdapterPtr adapter = AdapterOf(dialog)) adapter->BringUIComponentToTop();
}

void CChatDlgMgr::OnChatAdapterOfflineFileReceived(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  const CString info = GetXParamStringOrEmpty(tree, L"info");
  const CString touid = GetXParamStringOrEmpty(tree, L"touid");
  // Both texts are needed: touid says where to send, info is what is sent.
  if (info.IsEmpty() || touid.IsEmpty()) return;
  IXParamPtr value;
  // The text is sent as the root value of a new tree, so the receiver doesn't look for a key named
  // info.
  MakeBstrXParam(value, _bstr_t(static_cast<const wchar_t*>(info)));
  IWebMsgService* service = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(WebMsgService), &service)) && service) {
    _bstr_t to(static_cast<const wchar_t*>(touid));
    service->SendOfflineFileInfo(to.GetBSTR(), value.GetInterfacePtr());
    service->Release();
  }
}

// ---- dialog queries ----------------------------------------------------------------------------

HRESULT CChatDlgMgr::GetActiveChatDialog(BSTR* pUserId, IUnknown** ppAdapter) {
  if (!pUserId) return E_INVALIDARG;
  CAutoLock lock(m_csChatDlgList);
  for (const IChatDialogPtr& d : Dialogs()) {
    IUIAdapterPtr adapter = AdapterOf(d);
    // The answer lies in the HRESULT: success means that the window is active. A failure of
    // whatever kind moves on to the next dialog.
    if (!adapter || FAILED(CallNamed(adapter, L"IsActiveWindow", nullptr))) continue;
    d->GetActiveContactId(pUserId);
    if (ppAdapter) {
      // The caller gets a reference of its own and must release it; the one held by the smart
      // pointer ends with this pass of the loop.
      adapter.AddRef();
      *ppAdapter = adapter.GetInterfacePtr();
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CChatDlgMgr::FindChatDialog(BSTR bstrContactID, IUnknown** ppChatDialog) {
  // A null id is searched for as an empty text.
  const CString contact = bstrContactID ? bstrContactID : L"";
  CAutoLock lock(m_csChatDlgList);
  for (const IChatDialogPtr& d : Dialogs()) {
    if (!HostsContact(d, contact)) continue;
    // Callers that only want to know whether a dialog exists can pass null. On E_FAIL the pointer
    // is not written, so it should be set to null before the call.
    if (ppChatDialog) {
      IChatDialog* p = d.GetInterfacePtr();
      p->AddRef();
      *ppChatDialog = p;
    }
    return S_OK;
  }
  return E_FAIL;
}

// Same contract as FindChatDialog, with the window handle as key: the result carries a reference
// for the caller and stays unwritten when nothing matches.
HRESULT CChatDlgMgr::FindChatDialogByHWND(HWND hWnd, IUnknown** ppChatDialog) {
  CAutoLock lock(m_csChatDlgList);
  for (const IChatDialogPtr& d : Dialogs()) {
    HWND h = nullptr;
    if (FAILED(d->GetWindowHandle(&h)) || h != hWnd) continue;
    if (ppChatDialog) {
      IChatDialog* p = d.GetInterfacePtr();
      p->AddRef();
      *ppChatDialog = p;
    }
    return S_OK;
  }
  return E_FAIL;
}

HRESULT CChatDlgMgr::GetChatDlgCount(LONG* plValue) {
  if (!plValue) return E_POINTER;
  CAutoLock lock(m_csChatDlgList);
  *plValue = static_cast<LONG>(Dialogs().size());
  return S_OK;
}

HRESULT CChatDlgMgr::IsWorkbenchActive(VARIANT_BOOL* pbValue) {
  if (!pbValue) return E_FAIL;
  *pbValue = VARIANT_FALSE;
  // Outside workbench mode the answer is a plain no with S_OK, not an error.
  if (!IMCU_IsWorkBench()) return S_OK;
  CAutoLock lock(m_csChatDlgList);
  if (Dialogs().empty()) return S_OK;
  HWND h = nullptr;
  // In workbench mode the first dialog in the list stands for the workbench. GetActiveWindow sees
  // just the windows of the calling thread, so a call from another thread would yield false.
  if (SUCCEEDED(Dialogs().front()->GetWindowHandle(&h)) && h && h == GetActiveWindow()) *pbValue = VARIANT_TRUE;
  return S_OK;
}

HRESULT CChatDlgMgr::GetEServiceDlg(IUnknown** ppChatDialog) {
  if (!ppChatDialog) return E_FAIL;
  *ppChatDialog = nullptr;
  // Unlike IsWorkbenchActive, this reports an error outside workbench mode and for an empty list.
  // The result was set to null above, so callers can test either.
  if (!IMCU_IsWorkBench()) return E_FAIL;
  CAutoLock lock(m_csChatDlgList);
  if (Dialogs().empty()) return E_FAIL;
  IChatDialogPtr head = Dialogs().front();
  // This reference is the caller's; the one that head holds ends with the method.
  head.AddRef();
  *ppChatDialog = head.GetInterfacePtr();
  return S_OK;
}

HRESULT CChatDlgMgr::GetFirstNotNotifyMsgCount(LONG* pCount) {
  if (!pCount) return E_POINTER;
  CAutoLock lock(m_csFirstNotNotify);
  *pCount = static_cast<LONG>(m_mapFirstNotNotify.size());
  return S_OK;
}

HRESULT CChatDlgMgr::IsScreenCapturing(VARIANT_BOOL* pbCapturing) {
  // A count instead of a flag keeps overlapping captures apart: two begins and one cancel leave 1,
  // which still reports a running capture.
  if (pbCapturing) *pbCapturing = m_nScreenCaptureCount > 0 ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CChatDlgMgr::DestroyChatDialog(IUnknown* pUser) {
  if (!pUser) return E_POINTER;
  IChatDialogPtr dialog = ChatDialogOf(pUser);
  bool empty = false;
  {
    // Only the list change runs under the lock. The recycling and the card service are called
    // after it, so no outside code runs while the list is locked.
    CAutoLock lock(m_csChatDlgList);
    auto& list = Dialogs();
    for (auto it = list.begin(); it != list.end(); ++it) {
      // Dialogs are matched by interface pointer. A pUser that yields no dialog matches nothing
      // and leaves the list as it is.
      if (dialog && it->GetInterfacePtr() == dialog.GetInterfacePtr()) {
        list.erase(it);
        // Set only when an entry was really removed, so a second call for the same dialog doesn't
        // start the recycling again, even though the list is empty.
        empty = list.empty();
        break;
      }
    }
  }
  if (empty) G_StartDllRecycle(2000);
  // Told on each call that passes the null check, also when the dialog wasn't in the list.
  ICardPageService* cards = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(CardPageService), &cards)) && cards) {
    cards->OnChatDialogDestroyed();
    cards->Release();
  }
  return S_OK;
}

HRESULT CChatDlgMgr::GetOnlineChatLog(IUnknown** ppReminder) {
  try {
    const CString path = GetVersionDir() + L"Configurations\\OnlineMsgReminder.xml";
    // A missing file is no error. This and the failures below return S_OK with *ppReminder
    // unwritten, so callers must set it to null first and test it afterwards.
    if (!PathFileExistsW(path)) return S_OK;
    IXParamPtr tree;
    if (FAILED(CreateXParamObject(&tree)) || !tree) return S_OK;
    LoadXParamFile(tree, _bstr_t(static_cast<const wchar_t*>(path)));
    // Detach hands the tree's reference to the caller, who has to release it.
    if (ppReminder) *ppReminder = tree.Detach();
  } catch (...) {
  }
  return S_OK;
}

// Kept until the next verification result: OnContactVerifyInfo sends the file if the contact
// matches and then clears the path and the contact id.
HRESULT CChatDlgMgr::SetDropSendFileParam(IUnknown* pSendFileParam) {
  return ReadRecordFromParam(pSendFileParam, m_dropSendFileParam);
}

HRESULT CChatDlgMgr::StopRecieveMsg() {
  RemoveAllRegisteredMessage();
  return S_OK;
}

// Each begin is balanced by OnScreenCapCancel or OnScreenCaptured, which take one off again but
// never go below zero.
void CChatDlgMgr::OnScreenCapBegin(const _bstr_t&, IUnknownPtr) { ++m_nScreenCaptureCount; }
void CChatDlgMgr::OnScreenCapCancel(const _bstr_t&, IUnknownPtr) {
  if (m_nScreenCaptureCount > 0) --m_nScreenCaptureCount;
}

// ---- placement -----------------------------------------------------------------------------------

void CChatDlgMgr::KeepRectOnScreen(RECT& rc) {
  // Moves the rectangle and never resizes it. Past the left or top edge it is pushed back to that
  // edge; past the right or bottom it returns to the left or top, so a cascade starts over. On a
  // screen from 0 to 1080, top 500 and bottom 1100 become 0 and 600. One taller than the screen
  // still hangs over at the bottom.
  const RECT v = MultiMonitor::GetVirtualScreenRect();
  if (rc.left < v.left) OffsetRect(&rc, v.left - rc.left, 0);
  if (rc.top < v.top) OffsetRect(&rc, 0, v.top - rc.top);
  if (rc.bottom > v.bottom) OffsetRect(&rc, 0, v.top - rc.top);
  if (rc.right > v.right) OffsetRect(&rc, v.left - rc.left, 0);
}

void CChatDlgMgr::CascadeRect(RECT& rc) {
  // Twenty units right and down, so that the next window doesn't cover the last one exactly.
  OffsetRect(&rc, 20, 20);
  KeepRectOnScreen(rc);
}

HRESULT CChatDlgMgr::GetEServiceDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight,
                                        LONG* pnBottom, LONG* pnStatus) {
  // The rectangle in memory is used only if it is set and at least 815 by 630; otherwise the
  // stored values are read.
  const bool cached = !AllZero(m_rcEServiceDlg) && Width(m_rcEServiceDlg) >= 815 && Height(m_rcEServiceDlg) >= 630;
  if (!cached) {
    try {
      IOptionStorePtr store = RequireOptionStore();
      ReadInt(store, L"im.ui.eservicedlg.left.ex", &m_rcEServiceDlg.left);
      ReadInt(store, L"im.ui.eservicedlg.top.ex", &m_rcEServiceDlg.top);
      ReadInt(store, L"im.ui.eservicedlg.right.ex", &m_rcEServiceDlg.right);
      ReadInt(store, L"im.ui.eservicedlg.bottom.ex", &m_rcEServiceDlg.bottom);
      ReadInt(store, L"im.ui.eservicedlg.status.ex", &m_nEServiceDlgStatus);
      const RECT v = MultiMonitor::GetVirtualScreenRect();
      const RECT& r = m_rcEServiceDlg;
      // At least 10 units must lie on the virtual screen in both directions, so a window saved on
      // a monitor that is now gone is refused. With the screen's left edge at 0, a right edge of 8
      // fails. The size must also reach the minimum and fit the screen.
      const bool valid = r.right >= v.left + 10 && r.bottom >= v.top + 10 && r.left <= v.right - 10 &&
                         r.top <= v.bottom - 10 && Width(r) >= 815 && Height(r) >= 630 && Width(r) <= Width(v) &&
                         Height(r) <= Height(v);
      if (!valid) {
        // The parameters work both ways: what the caller put in serves as the default when the
        // stored placement is refused. A null pointer counts as 0.
        m_rcEServiceDlg = RECT{pnLeft ? *pnLeft : 0, pnTop ? *pnTop : 0, pnRight ? *pnRight : 0,
                               pnBottom ? *pnBottom : 0};
        m_nEServiceDlgStatus = pnStatus ? *pnStatus : 0;
        // Too small a default grows to the right and downwards, with the top left corner fixed:
        // left 100 and right 300 give a right edge of 700.
        if (Width(m_rcEServiceDlg) < 600) m_rcEServiceDlg.right = m_rcEServiceDlg.left + 600;
        if (Height(m_rcEServiceDlg) < 532) m_rcEServiceDlg.bottom = m_rcEServiceDlg.top + 532;
      }
    } catch (const _com_error& e) {
      // A failing store is not fatal: the method goes on and returns what the member holds at this
      // point.
      LogWrite(Log(), 4, L"CChatDlgMgr::GetEServiceDlgRect Fail:%x", e.Error());
    }
  }
  if (pnLeft) *pnLeft = m_rcEServiceDlg.left;
  if (pnTop) *pnTop = m_rcEServiceDlg.top;
  if (pnRight) *pnRight = m_rcEServiceDlg.right;
  if (pnBottom) *pnBottom = m_rcEServiceDlg.bottom;
  if (pnStatus) *pnStatus = m_nEServiceDlgStatus;
  // Shifted after the values were copied out, so this caller gets the current place and the next
  // one a place 20 units further on. The shift stays in memory and isn't written to the options.
  if (bAutoOffset) CascadeRect(m_rcEServiceDlg);
  return S_OK;
}

HRESULT CChatDlgMgr::SetEServiceDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom, LONG nStatus) {
  m_rcEServiceDlg = RECT{nLeft, nTop, nRight, nBottom};
  m_nEServiceDlgStatus = nStatus;
  // Corrected before it is stored, so the options receive the adjusted rectangle and not the
  // caller's.
  KeepRectOnScreen(m_rcEServiceDlg);
  // The members are already up to date, so if the store fails the placement still holds for this
  // run and the method returns S_OK.
  try {
    IOptionStorePtr store = RequireOptionStore();
    store->SetInt(L"im.ui.eservicedlg.left.ex", m_rcEServiceDlg.left);
    store->SetInt(L"im.ui.eservicedlg.top.ex", m_rcEServiceDlg.top);
    store->SetInt(L"im.ui.eservicedlg.right.ex", m_rcEServiceDlg.right);
    store->SetInt(L"im.ui.eservicedlg.bottom.ex", m_rcEServiceDlg.bottom);
    store->SetInt(L"im.ui.eservicedlg.status.ex", m_nEServiceDlgStatus);
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"CChatDlgMgr::SetEServiceDlgRect Fail:%x", e.Error());
  }
  return S_OK;
}

HRESULT CChatDlgMgr::GetGroupSendDlgRect(VARIANT_BOOL bAutoOffset, LONG* pnLeft, LONG* pnTop, LONG* pnRight,
                                         LONG* pnBottom) {
  // Here only an unset rectangle triggers loading; unlike GetEServiceDlgRect, no minimum size is
  // asked for.
  if (AllZero(m_rcGroupSendDlg)) {
    try {
      IOptionStorePtr store = RequireOptionStore();
      ReadInt(store, L"im.ui.groupsenddlg.left", &m_rcGroupSendDlg.left);
      ReadInt(store, L"im.ui.groupsenddlg.top", &m_rcGroupSendDlg.top);
      ReadInt(store, L"im.ui.groupsenddlg.right", &m_rcGroupSendDlg.right);
      ReadInt(store, L"im.ui.groupsenddlg.bottom", &m_rcGroupSendDlg.bottom);
      const RECT v = MultiMonitor::GetVirtualScreenRect();
      const RECT& r = m_rcGroupSendDlg;
      // The same 10-unit overlap as for the other window, written as the reasons to refuse. The
      // caller's own values then take over, without a minimum size.
      if (r.right < v.left + 10 || r.bottom < v.top + 10 || r.left > v.right - 10 || r.top > v.bottom - 10)
        m_rcGroupSendDlg = RECT{pnLeft ? *pnLeft : 0, pnTop ? *pnTop : 0, pnRight ? *pnRight : 0,
                                pnBottom ? *pnBottom : 0};
    } catch (const _com_error& e) {
      LogWrite(Log(), 4, L"CChatDlgMgr::GetGroupSendDlgRect Fail:%x", e.Error());
    }
  }
  if (pnLeft) *pnLeft = m_rcGroupSendDlg.left;
  if (pnTop) *pnTop = m_rcGroupSendDlg.top;
  if (pnRight) *pnRight = m_rcGroupSendDlg.right;
  if (pnBottom) *pnBottom = m_rcGroupSendDlg.bottom;
  if (bAutoOffset) CascadeRect(m_rcGroupSendDlg);
  return S_OK;
}

HRESULT CChatDlgMgr::SetGroupSendDlgRect(LONG nLeft, LONG nTop, LONG nRight, LONG nBottom) {
  m_rcGroupSendDlg = RECT{nLeft, nTop, nRight, nBottom};
  // As in SetEServiceDlgRect, the correction comes before the saving, and a store failure is
  // logged without failing the call.
  KeepRectOnScreen(m_rcGroupSendDlg);
  try {
    IOptionStorePtr store = RequireOptionStore();
    store->SetInt(L"im.ui.groupsenddlg.left", m_rcGroupSendDlg.left);
    store->SetInt(L"im.ui.groupsenddlg.top", m_rcGroupSendDlg.top);
    store->SetInt(L"im.ui.groupsenddlg.right", m_rcGroupSendDlg.right);
    store->SetInt(L"im.ui.groupsenddlg.bottom", m_rcGroupSendDlg.bottom);
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"CChatDlgMgr::SetGroupSendDlgRect Fail:%x", e.Error());
  }
  return S_OK;
}

HRESULT CChatDlgMgr::SetActiveGroupSendDlg(BSTR bstrId) {
  // The old text is freed before the new one is copied, so bstrId must not be the member itself.
  // SysFreeString accepts null, which covers the first call.
  SysFreeString(m_bstrActiveGroupSendDlg);
  // Copied by length, so the caller keeps its string and embedded null characters survive. Passing
  // null clears the id.
  m_bstrActiveGroupSendDlg = bstrId ? SysAllocStringLen(bstrId, SysStringLen(bstrId)) : nullptr;
  return S_OK;
}

HRESULT CChatDlgMgr::GetActiveGroupSendDlg(BSTR* pbstrId) {
  // An id that was never set, was cleared or is empty gives E_FAIL. On success the caller receives
  // a copy and must free it with SysFreeString.
  if (!pbstrId || !m_bstrActiveGroupSendDlg || SysStringLen(m_bstrActiveGroupSendDlg) == 0) return E_FAIL;
  *pbstrId = SysAllocStringLen(m_bstrActiveGroupSendDlg, SysStringLen(m_bstrActiveGroupSendDlg));
  return *pbstrId ? S_OK : E_OUTOFMEMORY;
}

// ---- options -------------------------------------------------------------------------------------

HRESULT CChatDlgMgr::SetSendIMShortcutKey(LONG nKey) {
  if (nKey != 0 && nKey != 1) return E_INVALIDARG;
  // An unchanged key ends here, so it causes neither a write nor the two messages.
  if (nKey == m_lSendIMShortcutKey) return S_OK;
  m_lSendIMShortcutKey = nKey;
  // The messages go out even if saving fails, because the new key already applies in memory; the
  // caller learns of the failure from the return value.
  const HRESULT hr = SetIntOption(L"SendIMShortcutKey", nKey);
  try {
    PostOnBus(L"im.biz.systemsetting.roam", nullptr);
    PostOnBus(L"im.biz.sendmsg.shortcut.updated", nullptr);
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"CChatDlgMgr::SetSendIMShortcutKey post failed!hr:%x", e.Error());
  }
  return hr;
}

HRESULT CChatDlgMgr::GetSendIMShortcutKey(LONG* pKey) {
  if (!pKey) return E_POINTER;
  *pKey = CachedSendIMShortcutKey(m_lSendIMShortcutKey);
  return S_OK;
}

HRESULT CChatDlgMgr::put_ChatDialogMergeOption(LONG lAutoMerge, LONG lDisableDragMerge) {
  // Each option is written only when it changes, and independently of the other.
  if (lAutoMerge != m_lAutoMerge) {
    m_lAutoMerge = lAutoMerge;
    SetIntOption(L"ChatDialogMergeOption", lAutoMerge);
  }
  if (lDisableDragMerge != m_lDisableDragMerge) {
    m_lDisableDragMerge = lDisableDragMerge;
    SetIntOption(L"DisableDragMerge", lDisableDragMerge);
  }
  return S_OK;
}

HRESULT CChatDlgMgr::get_ChatDialogMergeOption(LONG* plAutoMerge, LONG* plDisableDragMerge) {
  // Loads an option on first use and keeps it. The value -1 means not loaded yet, so it can't
  // serve as an option value here.
  auto load = [](LONG& cache, const wchar_t* key, LONG fallback) {
    if (cache != -1) return;
    int value = 0;
    HRESULT hr = E_FAIL;
    try {
      hr = GetIntOption(_bstr_t(key), value);
    } catch (const _com_error& e) {
      hr = e.Error();
    }
    // Everything but an exact S_OK gives the fallback, which is cached too, so a failed read isn't
    // repeated. The fallbacks are 0 for merging and 1 for the drag option.
    cache = hr == S_OK ? value : fallback;
  };
  if (plAutoMerge) {
    load(m_lAutoMerge, L"ChatDialogMergeOption", 0);
    *plAutoMerge = m_lAutoMerge;
  }
  if (plDisableDragMerge) {
    load(m_lDisableDragMerge, L"DisableDragMerge", 1);
    *plDisableDragMerge = m_lDisableDragMerge;
  }
  return S_OK;
}

void CChatDlgMgr::OnSetMergeOption(const _bstr_t&, IUnknownPtr param) {
  MergeOptionParam record;
  if (FAILED(ReadRecordFromParam(param, record))) return;
  // The sender's tree gets the old option back, so this has to come before the member is
  // overwritten. If it were done afterwards, the sender would read its own new value.
  if (IXParamPtr tree = QueryXParam(param)) tree->SetIntByName(L"nOption_", m_lAutoMerge);
  // Changes the value in memory only; put_ChatDialogMergeOption is the method that stores it.
  m_lAutoMerge = record.nOption_;
}

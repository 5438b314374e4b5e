// Events of the network side and the contact service that the manager turns into named calls on
// the chat dialogs: transfers, offline files, pictures, typing, captures, contact changes and the
// result of a stranger's verification.
#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "core/BusMessages.h"
#include "core/Crypto.h"
#include "core/ServiceHelpers.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "platform/services/imcu.h"
#include "platform/services/transfer.h"
#include "platform/ui/uibase.h"

using namespace chatdlg;

namespace {

// The text value of that name; false when the tree has no such text.
bool ReadStringKey(IXParam* tree, const wchar_t* name, CString* out) {
  // A null tree reads as a missing value, so the lookup below is not attempted on it.
  if (!tree) return false;
  // The typed read can throw; turning that into false gives callers a single failure path for a
  // missing, mistyped or empty value.
  try {
    _variant_t v = GetXParamValueAs(tree, name, VT_BSTR);
    // An empty text counts as absent. Callers therefore get either true with at least one
    // character, or false with *out left as it was.
    if (v.vt != VT_BSTR || !v.bstrVal || SysStringLen(v.bstrVal) == 0) return false;
    *out = CString(v.bstrVal, static_cast<int>(SysStringLen(v.bstrVal)));
    return true;
  } catch (const _com_error&) {
    return false;
  }
}

// The tree's own (root) text value.
bool ReadRootString(IUnknown* param, CString* out) {
  // Read into a local first, so that *out keeps its old value when the record can't be read or is
  // empty.
  CString value;
  if (FAILED(ReadRecordFromParam(param, value)) || value.IsEmpty()) return false;
  *out = value;
  return true;
}

// Returns what follows the last dot: "a.b.QUJD" gives "QUJD". A name without a dot and one that
// ends in a dot both give an empty text; hasDot, which may be null, tells these two apart.
CString NameSuffix(const _bstr_t& msg, bool* hasDot) {
  // An empty _bstr_t can hand out a null pointer, so a literal takes its place before the
  // conversion.
  const CString name = msg.length() ? static_cast<const wchar_t*>(msg) : L"";
  const int dot = name.ReverseFind(L'.');
  if (hasDot) *hasDot = dot >= 0;
  return dot < 0 ? CString() : name.Mid(dot + 1);
}

void SendOnDefaultBus(const wchar_t* name) {
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  SendBusMessage(bus, _bstr_t(name), nullptr, nullptr);
}

}  // namespace

// ---- transfers ------------------------------------------------------------------------------------

CString CChatDlgMgr::TransferPeer(bool folder, const CString& sessionId, bool* found) {
  *found = false;
  // Reads both party ids of the session and returns the one that isn't the current user. An empty
  // result has two meanings, which *found separates: false means there is no such session, true
  // means that the session exists but the current user or the peer's id is unknown.
  ITransferSession* session = nullptr;
  _bstr_t id(static_cast<const wchar_t*>(sessionId));
  // Starts as a failure so that a service that can't be obtained ends at the same exit as a
  // session that isn't found.
  HRESULT hr = E_FAIL;
  if (folder) {
    IFolderTransferService* service = nullptr;
    if (SUCCEEDED(GetDefaultInstance(__uuidof(FolderTransferService), &service)) && service) {
      hr = service->FindSession(id.GetBSTR(), &session);
      // The service can go at once: the session pointer carries its own reference, which is
      // released further down after both ids are read.
      service->Release();
    }
  } else {
    IFileTransferService* service = nullptr;
    if (SUCCEEDED(GetDefaultInstance(__uuidof(FileTransferService), &service)) && service) {
      hr = service->FindSession(id.GetBSTR(), &session);
      service->Release();
    }
  }
  if (FAILED(hr) || !session) return CString();
  *found = true;
  // Both start as null, so that a getter that fails leaves no garbage pointer for the conversion
  // below.
  BSTR first = nullptr, second = nullptr;
  session->GetFirstPartyId(&first);
  session->GetSecondPartyId(&second);
  session->Release();
  const CString a = TakeBstr(first), b = TakeBstr(second);
  CString me;
  if (FAILED(IMCU_GetCurrentUserID(me)) || me.IsEmpty()) return CString();
  // With me = "u1", the pairs "u1","u2" and "u2","u1" both give "u2". If neither id is the current
  // user's, the first one is returned.
  return a == me ? b : a;
}

// A request names only its session. The contact is worked out through TransferPeer, and then the
// tree is either queued for later or handed to that contact's dialog. Each step that fails logs
// its own reason and drops the request.
void CChatDlgMgr::RecvTransferRequest(bool folder, IUnknownPtr param) {
  const wchar_t* name = folder ? L"OnRecvFolderTransmissionRequest" : L"OnRecvFileTransmissionRequest";
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"%s: pParam == NULL", name);
    return;
  }
  CString sessionId;
  if (!ReadStringKey(tree, L"sessionId_", &sessionId)) {
    LogWrite(Log(), 4, L"%s: cannot get sessionId_.", name);
    return;
  }
  bool found = false;
  const CString peer = TransferPeer(folder, sessionId, &found);
  if (!found) {
    LogWrite(Log(), 4, L"%s: cannot get file transmission session.", name);
    return;
  }
  if (peer.IsEmpty()) {
    LogWrite(Log(), 4, L"%s: cannot get peer id.", name);
    return;
  }
  // Just file requests are held back in notify-only mode; a folder request goes on to the dialog
  // call in either mode.
  if (!folder && IsFirstNotNotifyMode()) {
    // A prompt that fails is logged and no more, so the request still reaches the queue below.
    try {
      PostPromptType8(L"im.biz.ui.notifyimmsg");
    } catch (const _com_error& e) {
      LogWrite(Log(), 4, L"%s: notify failed!hr:%x", name, e.Error());
    }
    // Queued under the peer's id. The kind sets this entry apart from the offline files that
    // OnRecvOfflineFile puts in the same queue with the same call.
    AddFirstNotNotify(peer, tree.GetInterfacePtr(), kFirstNotNotifyFileRequest);
    return;
  }
  CallChatDialogMethod(peer, folder ? L"RecvFolderTransmissionRequest" : L"RecvFileTransmissionRequest",
                       tree.GetInterfacePtr(), 0, false, nullptr, true);
}

// Unlike a request, a decline carries the contact id itself, so no session lookup is needed, and
// notify-only mode does not hold it back.
void CChatDlgMgr::RecvTransferDecline(bool folder, IUnknownPtr param) {
  const wchar_t* name = folder ? L"OnRecvFolderTransmissionDecline" : L"OnRecvFileTransmissionDecline";
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"%s: pParam == NULL", name);
    return;
  }
  CString contact;
  if (!ReadStringKey(tree, L"contactId_", &contact)) {
    LogWrite(Log(), 4, L"%s: cannot get contactId_.", name);
    return;
  }
  CallChatDialogMethod(contact, folder ? L"RecvFolderTransmissionDecline" : L"RecvFileTransmissionDecline",
                       tree.GetInterfacePtr(), 0, false, nullptr, true);
}

// These four handlers differ in the folder flag alone, which selects the log name and the dialog
// method and, for requests, the service that is asked for the session.
void CChatDlgMgr::OnRecvFileTransmissionRequest(const _bstr_t&, IUnknownPtr param) { RecvTransferRequest(false, param); }
void CChatDlgMgr::OnRecvFolderTransmissionRequest(const _bstr_t&, IUnknownPtr param) { RecvTransferRequest(true, param); }
void CChatDlgMgr::OnRecvFileTransmissionDecline(const _bstr_t&, IUnknownPtr param) { RecvTransferDecline(false, param); }
void CChatDlgMgr::OnRecvFolderTransmissionDecline(const _bstr_t&, IUnknownPtr param) { RecvTransferDecline(true, param); }

void CChatDlgMgr::OnRecvOfflineFile(const _bstr_t&, IUnknownPtr param) {
  IOfflineFileService* service = nullptr;
  if (FAILED(GetDefaultInstance(__uuidof(OfflineFileService), &service)) || !service) return;
  // Releases the service on each of the returns below. It is set up after the null check above, so
  // p can be used without a test.
  struct Release {
    IUnknown* p;
    ~Release() { p->Release(); }
  } hold{service};
  VARIANT_BOOL takes = VARIANT_FALSE;
  // Asked before anything is created, so a parameter the service doesn't take leaves no session
  // behind.
  if (FAILED(service->CanHandle(param, &takes)) || takes != VARIANT_TRUE) return;
  OfflineFileInfo info;
  if (FAILED(ReadRecordFromParam(param, info))) return;
  IOfflineFileSession* session = nullptr;
  _bstr_t contact(static_cast<const wchar_t*>(info.contactid));
  if (FAILED(service->CreateRecvSession(contact.GetBSTR(), &session)) || !session) return;
  // The id is fetched while the session pointer is still held; it is the part of the session that
  // goes into the parameter built below.
  BSTR sid = nullptr;
  session->GetSessionId(&sid);
  // These locals own the strings during the SetFileData call; GetBSTR only lends the pointers, so
  // the locals must outlive it.
  _bstr_t name(static_cast<const wchar_t*>(info.offFileName)), url(static_cast<const wchar_t*>(info.offfileDownUrl)),
      ext(static_cast<const wchar_t*>(info.offFileExt)), md5(static_cast<const wchar_t*>(info.offFileMd5));
  // File data and expiry are filled in before a dialog or the queue learns the session id, so
  // whoever looks the session up finds it complete.
  session->SetFileData(info.type, name.GetBSTR(), url.GetBSTR(), ext.GetBSTR(), md5.GetBSTR(), info.offFileSize);
  session->SetExpire(info.offFileExpire);
  session->Release();
  // The dialog gets just the contact and session ids; name, address, size and checksum stay with
  // the session.
  ContactSessionParam cs;
  cs.strContactID = info.contactid;
  cs.strSessionID = TakeBstr(sid);
  IXParamPtr tree;
  if (FAILED(ZqXParamFromClass(&tree, cs))) return;
  // Same detour as for a file request. The session already exists here, so the queued tree refers
  // to one that has its data.
  if (IsFirstNotNotifyMode()) {
    try {
      PostPromptType8(L"im.biz.ui.notifyimmsg");
    } catch (const _com_error& e) {
      LogWrite(Log(), 4, L"OnRecvOfflineFile: notify failed!hr:%x", e.Error());
    }
    AddFirstNotNotify(info.contactid, tree.GetInterfacePtr(), kFirstNotNotifyOfflineFile);
    return;
  }
  CallChatDialogMethod(info.contactid, L"RecvOfflineFile", tree.GetInterfacePtr(), 0, false, nullptr, true);
}

// The record is read only to learn the contact; the parameter itself is passed on unchanged.
void CChatDlgMgr::OnSendOfflineFile(const _bstr_t&, IUnknownPtr param) {
  ContactSessionParam cs;
  if (FAILED(ReadRecordFromParam(param, cs))) return;
  CallChatDialogMethod(cs.strContactID, L"SendOfflineFile", param, 0, false, nullptr, true);
}

// The parameter is a bare text, the contact id. It picks the dialog and is not passed on, so the
// dialog method gets null.
void CChatDlgMgr::OnSendFileTooLarge(const _bstr_t&, IUnknownPtr param) {
  CString contact;
  if (!ReadRootString(param, &contact)) return;
  CallChatDialogMethod(contact, L"SendFileTooLarge", nullptr, 0, false, nullptr, true);
}

// ---- pictures, typing, captures ------------------------------------------------------------------

void CChatDlgMgr::OnPictureTransmissionMsg(const _bstr_t& msg, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  std::string bytes;
  // The contact id travels in the message name, as Base64 after the last dot, because the
  // parameter holds the event itself. A name ending in ".MTIz" decodes to the contact "123".
  // Decoding and widening must use the same code page, 936.
  Base64DecodeText(bytes, NameSuffix(msg, nullptr), 936);
  const CString contact = NarrowToWide(bytes, 936);
  // A picture event is delivered at once only where a dialog already hosts the contact; checking
  // first keeps the event from going to the dialog call otherwise.
  if (FindDialogOfContact(contact)) {
    CallChatDialogMethod(contact, L"OnPictureTransmissionEvent", tree.GetInterfacePtr(), 0, false, nullptr, true);
    return;
  }
  {
    // Without a dialog the event is kept with its contact. The lock covers just the append and is
    // gone before the configuration is read and a message posted.
    CAutoLock lock(m_csPendingPicEvents);
    m_lstPendingPicEvents.emplace_back(contact, tree);
  }
  // The message below is posted only when silentmode is "1"; in other modes the event just stays
  // in the list.
  if (IMCU_GetConfig(L"silentmode", L"") != L"1") return;
  PictureTransmissionEvent event;
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), event))) return;
  // Building the tree and posting can throw. The event is already in the list by then, so a
  // failure costs no more than this message.
  try {
    IXParamPtr finished = NewXParamPtr();
    PutXParamValue(finished, L"uid", _variant_t(static_cast<const wchar_t*>(event.peer_contact_id)));
    PutXParamValue(finished, L"imgname", _variant_t(static_cast<const wchar_t*>(event.image_id)));
    PutXParamValue(finished, L"type", _variant_t(0L));
    PostOnBus(L"im.image.download.finish", finished.GetInterfacePtr());
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"OnPictureTransmissionMsg: post failed!hr:%x", e.Error());
  }
}

// The parameter's root text is the contact id. The dialog method is found by its text, so the
// spelling RecvWrittingNotify has to match the dialog's.
void CChatDlgMgr::OnRecvWritingNotify(const _bstr_t&, IUnknownPtr param) {
  CString contact;
  if (!ReadRootString(param, &contact)) return;
  CallMethodIfDialogOpen(contact, L"RecvWrittingNotify", param);
}

void CChatDlgMgr::OnRecvStopWritingNotify(const _bstr_t&, IUnknownPtr param) {
  CString contact;
  if (!ReadRootString(param, &contact)) return;
  CallMethodIfDialogOpen(contact, L"RecvStopWriteNotify", param);
}

void CChatDlgMgr::OnScreenCaptured(const _bstr_t&, IUnknownPtr param) {
  // Lowered before the filters below, since the capture is over whoever it was for. The floor
  // matters: at -1 the next begin would give 0, and IsScreenCapturing would deny a running
  // capture.
  if (m_nScreenCaptureCount > 0) --m_nScreenCaptureCount;
  IXParamPtr tree = QueryXParam(param);
  const CString uid = GetXParamStringOrEmpty(tree, L"uid");
  const CString path = GetXParamStringOrEmpty(tree, L"path");
  // Contacts of these forms are not handled here: "12345" is dropped for its leading digit and
  // "MultiChat7" for its nine-letter prefix, while "ab12" goes on. The empty test comes first, so
  // that uid[0] is read only when there is a character.
  if (uid.IsEmpty() || iswdigit(uid[0]) || uid == L"scontactMyDevice" || uid.Left(9) == L"MultiChat") return;
  IXParamPtr capture;
  // Only the path goes to the dialog, as the root value of a new tree; the uid has done its work
  // in choosing the dialog.
  HRESULT hr = ZqXParamFromClass(&capture, path);
  if (FAILED(hr)) {
    LogWrite(Log(), 4, L"fail to ScreenCaptured!:%d", hr);
    return;
  }
  CallChatDialogMethod(uid, L"ScreenCaptured", capture.GetInterfacePtr(), 0, true, nullptr, true);
}

// ---- verification ---------------------------------------------------------------------------------

void CChatDlgMgr::OnContactVerifyInfo(const _bstr_t&, IUnknownPtr param) {
  UserVerifyInfo info;
  if (FAILED(ReadRecordFromParam(param, info))) return;
  try {
    // Two ids are in play from here on: info.UID stays the key of the waiting request, and
    // chatContact is the id the chat opens under. They differ when a bound id replaces the first.
    CString chatContact = info.UID;
    if (!info.BindingID.IsEmpty()) {
      // For a UID of the site quexo the bound id becomes the chat contact, and the cache maps it
      // back to the UID. With BindingID "ab" the chat opens as "ab".
      if (GetUserIdSite(CreateUserIdObject(_bstr_t(static_cast<const wchar_t*>(info.UID)))) == L"quexo") {
        chatContact = info.BindingID;
        singleton_base<CId2QuexNumMapCache>::instance().InserQuexNum(info.BindingID, info.UID);
      } else if (info.BindingID != info.UID) {
        singleton_base<CId2QuexNumMapCache>::instance().InserQuexNum(info.UID, L"quexo" + info.BindingID);
      }
    }
    // The result is acted on only if a request for this UID is waiting. Otherwise just the id
    // mapping above and the clearing at the end take effect.
    const VerifyPending* found = FindVerifyPending(info.UID);
    if (found) {
      // Copied because the pointer leads into the map, whose entry can be replaced or removed
      // during the calls below, and because the contact id in the request is changed before use.
      VerifyPending kept = *found;
      IXParamPtr uidTree = MakeStringXParam(info.UID);
      switch (info.VerifyFlag) {
        // Success: announce it, close the prompt, then open the chat and send a file that was
        // dropped before the verification.
        case 0: {
          PostOnBus(L"im.biz.contact.verify.sucsess", uidTree.GetInterfacePtr());
          SendOnDefaultBus(L"im.biz.ui.sendtoonedlgclose");
          // The bound id can turn out to be the user's own. The announcement has gone out by then;
          // a tip takes the place of the dialog, and the break still leads to the removal of the
          // request.
          if (chatContact.CompareNoCase(m_strCurrentUserId) == 0) {
            CUICallHelper::UIMessageBox(nullptr, LoadUiText(_bstr_t(L"can_not_chat_with_u_self_tip")),
                                        LoadUiText(_bstr_t(L"ApplicationName")), 0x30);
            break;
          }
          // The request was stored under the UID, while the dialog opens under chatContact, so the
          // two have to be brought in line first.
          kept.request.strContactID = chatContact;
          IXParamPtr request = MakeRecordXParam(kept.request);
          IUnknownPtr adapter;
          GetChatDialog_raw(chatContact, 0, true, false, request, &adapter, kept.nEServiceLeftTab);
          // The dropped file is sent only if a dialog came back and the drop was meant for this
          // very contact.
          if (adapter && !m_dropSendFileParam.m_strPathFile.IsEmpty() &&
              m_dropSendFileParam.m_strContactID == chatContact) {
            IXParamPtr drop = MakeRecordXParam(m_dropSendFileParam);
            CallNamed(AdapterOf(adapter), m_dropSendFileParam.m_bShowSelectSendType == 1 ? L"SendFile" : L"SendFolder",
                      drop.GetInterfacePtr());
          }
          break;
        }
        // Both flags lead to the add-contact dialog, with the addresses kept from the request;
        // only 16 also passes the question to be answered.
        case 1:
        case 16:
          PostOnBus(L"im.biz.contact.verify.failed", uidTree.GetInterfacePtr());
          SendOnDefaultBus(L"im.biz.ui.sendtoonedlgclose");
          IMAddContact_ShowAddContactDlg(chatContact, 0, info.VerifyFlag, kept.request.url1, kept.request.url2, 0,
                                         info.VerifyFlag == 16 ? info.VevityQuestion : CString());
          break;
        // Here no dialog is opened; the refusal is reported by the two messages alone.
        case 2:
          PostOnBus(L"im.biz.contact.verify.failed", uidTree.GetInterfacePtr());
          PostOnBus(L"im.biz.ui.denyall", nullptr);
          break;
        case 3: {
          PostOnBus(L"im.biz.contact.verify.failed", uidTree.GetInterfacePtr());
          IXParamPtr notice;
          // If no tree can be made, only this notice is dropped; the failure has already been
          // posted.
          if (SUCCEEDED(CreateXParamObject(&notice)) && notice) {
            const CString nick = GetUserIdNick(CreateUserIdObject(_bstr_t(static_cast<const wchar_t*>(info.UID))));
            const CString text = FormatTextChecked(LoadUiText(_bstr_t(L"this_user_not_exist")), {nick});
            // The key uid carries the finished sentence with the nick in it, not an id, so
            // receivers of this message have to treat it as display text.
            PutXParamValue(notice, L"uid", _variant_t(static_cast<const wchar_t*>(text)));
            PostOnBus(L"im.biz.ui.contactnotexist", notice.GetInterfacePtr());
          }
          break;
        }
        default:
          LogWrite(Log(), 4, L"CChatDlgMgr::OnContactVerifyInfo info.m_lVerifyFlag=%d", info.VerifyFlag);
          break;
      }
      // Reached from each case, including the unknown flag and the user's own id, so one result
      // uses up the waiting request.
      RemoveVerifyPending(info.UID);
    }
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"OnContactVerifyInfo Fail:%x, %s", e.Error(), static_cast<const wchar_t*>(info.UID));
  }
  // Also runs after an exception and when no request was waiting, so a later verification can't
  // send this dropped file.
  m_dropSendFileParam.m_strPathFile.Empty();
  m_dropSendFileParam.m_strContactID.Empty();
}

// ---- contact changes ------------------------------------------------------------------------------

namespace {
// A contact record passed on, as the tree, to the contact's open dialog.
template <class R>
void ForwardRecord(CChatDlgMgr* self, IUnknownPtr param, const wchar_t* method, const wchar_t* logName) {
  // R must have a strUID member. The record is parsed only to find the dialog; what the dialog
  // receives is the original tree.
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"%s: pParam == NULL", logName);
    return;
  }
  R r;
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), r))) return;
  self->CallMethodIfDialogOpen(r.strUID, method, tree.GetInterfacePtr());
}
}  // namespace

// This handler and the next two differ in record type and method name. Their last two parameters
// are left unused, so nothing is reported back to the sender.
void CChatDlgMgr::OnContactAdded(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  ForwardRecord<ContactAddedResult>(this, param, L"ContactAdded", L"OnContactAdded");
}
void CChatDlgMgr::OnContactDeleted(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  ForwardRecord<DelContactResult>(this, param, L"ContactDeleted", L"OnContactDeleted");
}
void CChatDlgMgr::OnContactMoved(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  ForwardRecord<MoveContactResult>(this, param, L"ContactMoved", L"OnContactMoved");
}

void CChatDlgMgr::OnContactRefresh(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"OnContactRefresh: pParam == NULL");
    return;
  }
  ContactAddedResultList list;
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), list))) return;
  // Here ContactAdded is called with null, while OnContactAdded passes a tree, so the dialogs'
  // method has to accept both.
  for (const ContactAddedResult& item : list.items) CallMethodIfDialogOpen(item.strUID, L"ContactAdded", nullptr);
}

// For parameters where one text value names the contact, so no record type is needed. The key is
// an argument because senders spell it differently, strUID or strUid.
void CChatDlgMgr::ForwardByKey(IUnknownPtr param, const wchar_t* key, const wchar_t* method, bool activeOnly,
                               const wchar_t* logName) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) {
    LogWrite(Log(), 4, L"%s: pParam == NULL", logName);
    return;
  }
  CString contact;
  if (!ReadStringKey(tree, key, &contact)) {
    LogWrite(Log(), 4, L"%s: cannot get strUID.", logName);
    return;
  }
  // Chosen per handler: a display name goes to an open dialog of the contact, while portrait and
  // signature changes need the contact's chat to be the active one.
  if (activeOnly)
    CallMethodIfChatActive(contact, method, tree.GetInterfacePtr());
  else
    CallMethodIfDialogOpen(contact, method, tree.GetInterfacePtr());
}

void CChatDlgMgr::OnContactDisplayNameUpdate(const _bstr_t&, IUnknownPtr param) {
  ForwardByKey(param, L"strUID", L"ContactDisplayNameUpdate", false, L"OnContactDisplayNameUpdate");
}
void CChatDlgMgr::OnResponseChangePortrait(const _bstr_t&, IUnknownPtr param) {
  ForwardByKey(param, L"strUID", L"ResponseChangePortrait", true, L"OnResponseChangePortrait");
}
void CChatDlgMgr::OnContactSignatureUpdate(const _bstr_t&, IUnknownPtr param) {
  ForwardByKey(param, L"strUID", L"ContactSignatureUpdate", true, L"OnContactSignatureUpdate");
}
// Shares the dialog method of OnContactSignatureUpdate, but the tree names its contact under
// strUid. That method therefore gets trees with either spelling.
void CChatDlgMgr::OnContactWatchInfo(const _bstr_t&, IUnknownPtr param) {
  ForwardByKey(param, L"strUid", L"ContactSignatureUpdate", true, L"OnContactSignatureUpdate");
}

// The parameter is the bare contact id, and it is passed on as it came.
void CChatDlgMgr::OnUserPeerInfoUpdate(const _bstr_t&, IUnknownPtr param) {
  CString contact;
  if (!ReadRootString(param, &contact)) return;
  CallMethodIfChatActive(contact, L"ContactVersionUpdate", param);
}

// The same list as a subscription result.
void CChatDlgMgr::OnContactStatusUpdated(const _bstr_t& msg, IUnknownPtr param) { OnStatusSubscribeResult(msg, param); }

void CChatDlgMgr::OnContactTpMobileInfo(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  ContactTpMobileInfoMap map;
  if (FAILED(ReadRecordFromParam(param, map))) return;
  // The map's keys are the contact ids. The dialog gets null, so the call is a signal that the
  // information changed and carries none of it.
  for (const auto& entry : map.mapContactTpMobileInfos)
    CallMethodIfChatActive(entry.first, L"ContactExtrainInfoUpdate", nullptr);
}

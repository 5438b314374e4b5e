// Received instant messages: into the contacts' chat dialogs, or held with a notice while only a
// notice is wanted; quiet texts, acknowledgement time-outs, group-send echoes, focus-talk card
// pages and the batched re-post of subscription messages.
#include <boost/intrusive_ptr.hpp>
#include <cstdio>
#include <memory>

#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "ChatDlgMgr/ChatDlgMgrTrace.h"
#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "idl/IOldMessageNotifyView.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"

using namespace chatdlg;

namespace {
// The parameter as a message vector (with a reference), or null.
CIMTextMessageVector* VectorOf(const IUnknownPtr& param) { return AsIMTextMessageVector(param); }

// Takes over the reference that VectorOf returns and gives it back when the handler leaves,
// whichever return it takes. A null vector is allowed, so handlers can build the holder first and
// test v afterwards. Keep one holder per reference, because a copy would release the same vector
// again.
struct VectorHold {
  explicit VectorHold(CIMTextMessageVector* v) : v(v) {}
  ~VectorHold() {
    if (v) v->Release();
  }
  CIMTextMessageVector* v;
};

// A missing service, a failed call and a stored zero all give false, which the callers pass on as
// bMinimize. Only a successful read of a non-zero value asks for a minimized dialog.
bool PictureMinimizeFlag() {
  IPictureService* service = nullptr;
  if (FAILED(GetDefaultInstance(__uuidof(PictureService), &service)) || !service) return false;
  LONG value = 0;
  const bool ok = SUCCEEDED(service->GetMinimizeFlag(&value)) && value != 0;
  service->Release();
  return ok;
}

// Notice-only mode: a text is held in the first-not-notified store, except one of type 0x4002.
void HoldText(CChatDlgMgr* self, const CIMTextMessage& m) {
  if (m.type == kMsgTypeNoDialog) return;
  auto* obj = new CIMTextMessageObject(m);
  self->AddFirstNotNotify(m.contactId, static_cast<IUnknown*>(obj), kFirstNotNotifyText);
  // Drops the reference that came with new. From here the object lives only through references
  // taken inside AddFirstNotNotify.
  obj->Release();
}

// The handlers call this before their loop, so a vector of 20 texts gives one prompt.
// PostPromptType8 raises on failure, and the catch keeps that from ending the handler before the
// texts are held.
void NotifyOnce() {
  try {
    PostPromptType8(L"im.biz.ui.notifyimmsg");
  } catch (const _com_error& e) {
    LogWrite(MsgLog(), 4, L"CChatDlgMgr notify post failed!hr:%x", e.Error());
  }
}
}  // namespace

// Gets the contact's dialog from GetChatDialog_raw, then calls AppendInstantMessage on its adapter
// with the message wrapped as the object "appmsg". The callers here pass mode 1 for offline texts
// and 0 for the rest. They ignore the returned HRESULT, so for them the log lines are the only
// sign of a failed step.
HRESULT CChatDlgMgr::AppendIMText(const CIMTextMessage& message, int mode, bool bActive, IChatDialogPtr* outDialog,
                                  bool bMinimize) {
  const CString contact = message.contactId;
  IXParamPtr tree = MakeChatDlgCreateXParam(contact, bActive ? 1 : 0);
  IUnknownPtr result;
  HRESULT hr = GetChatDialog_raw(contact, mode, bActive, bMinimize, tree, &result, kKeepEServiceLeftTab);
  if (FAILED(hr) || !result) {
    LogWrite(MsgLog(), 4, L"CChatDlgMgr::AppendIMText GetChatDialog_raw failed");
    return E_FAIL;
  }
  // Filled before the adapter is checked, so the caller can receive a dialog even when the append
  // then fails.
  if (outDialog) *outDialog = ChatDialogOf(result);
  // Posted before the append, so the contact id goes out even if the text never reaches the
  // dialog.
  if (message.flags & kMsgFlagForwardIdType) {
    IXParamPtr id;
    MakeBstrXParam(id, _bstr_t(static_cast<const wchar_t*>(contact)));
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, _bstr_t(L"im.biz.eservice.forward_id_type"), id.GetInterfacePtr(), nullptr);
  }
  IUIAdapterPtr adapter = AdapterOf(result);
  if (!adapter) {
    LogWrite(MsgLog(), 4, L"CChatDlgMgr::AppendIMText spAdapter is null");
    return E_UNEXPECTED;
  }
  IXParamPtr call;
  hr = CreateXParamObject(&call);
  if (SUCCEEDED(hr) && call) {
    auto* obj = new CIMTextMessageObject(message);
    hr = call->SetObjectByName(L"appmsg", static_cast<IUnknown*>(obj));
    obj->Release();
  } else if (SUCCEEDED(hr)) {
    // A success code with no object becomes an error, so the shared check below handles it and the
    // call is never made without its parameter.
    hr = E_POINTER;
  }
  if (FAILED(hr)) {
    LogWrite(MsgLog(), 4, L"CChatDlgMgr::AppendIMText error");
    return hr;
  }
  return CallNamed(adapter, L"AppendInstantMessage", call.GetInterfacePtr());
}

// Delivers a vector of live texts. A contact with a dialog gets the text there, minimized; one
// without gets a new dialog, minimized unless PopChatDialog says otherwise. In notice-only mode no
// dialog is touched and HoldText stores the texts instead.
void CChatDlgMgr::OnRecvIMText(const _bstr_t&, IUnknownPtr param, IUnknownPtr) {
  std::wstring begin, traced;
  GetPerfTraceSetting(L"zorvz_recv_msgBegin", &begin);
  GetPerfTraceSetting(L"zorvz_recv_msgparam", &traced);
  if (!begin.empty() && CString(begin.c_str()).CompareNoCase(L"1") == 0) {
    wchar_t address[32];
    std::swprintf(address, 32, L"%p", static_cast<void*>(param.GetInterfacePtr()));
    // The trace follows one particular parameter object, identified by its address as text. Other
    // messages arriving while the trace is armed do not match and leave it armed.
    if (CString(traced.c_str()).CompareNoCase(address) == 0) {
      ScenarioMark(L"zorvz_recv_msg", false, L"CChatDlgMgr::OnRecvIMText", __LINE__, L"" __FILE__);
      // Both settings are reset so the mark fires once. A later parameter allocated at the same
      // address would otherwise match again.
      SetPerfTraceSetting(L"zorvz_recv_msgBegin", L"0");
      SetPerfTraceSetting(L"zorvz_recv_msgparam", L"");
    }
  }
  if (!param) {
    LogWrite(MsgLog(), 3, L"CChatDlgMgr::OnRecvIMText pParam == NULL");
    return;
  }
  VectorHold hold(VectorOf(param));
  if (!hold.v || hold.v->messages.empty()) {
    LogWrite(MsgLog(), 3, L"CChatDlgMgr::OnRecvIMText no msg");
    return;
  }
  // Held across the whole loop, so the dialog found by FindDialogOfContact cannot leave the list
  // before AppendIMText asks for it. The two modes below are also read once, which gives every
  // text of the vector the same treatment.
  CAutoLock lock(m_csChatDlgList);
  const bool notifyOnly = IsFirstNotNotifyMode();
  if (notifyOnly) NotifyOnce();
  const bool pop = PopChatDialog();
  for (const CIMTextMessage& m : hold.v->messages) {
    LogWrite(MsgLog(), 1, L"CChatDlgMgr::OnRecvIMText uuid:%I64d, type:%d.", m.uuid, static_cast<int>(m.type));
    if (notifyOnly) {
      LogWrite(MsgLog(), 3, L"CChatDlgMgr::OnRecvIMText IsFirstNotNoify");
      HoldText(this, m);
    } else if (FindDialogOfContact(m.contactId)) {
      // Texts of type 0x4002 take this branch too: they are added to a dialog that exists but
      // never open one.
      AppendIMText(m, 0, false, nullptr, true);
    } else if (m.type != kMsgTypeNoDialog) {
      MarkChatDialogOpenTrace();
      // With pop true the new dialog is requested with bMinimize false, with pop false it is true.
      AppendIMText(m, 0, false, nullptr, !pop);
    }
  }
}

// Same routing as OnRecvIMText, but PopHidden and the picture service decide about minimizing. If
// PopHidden is true, bMinimize is false for old and new dialogs alike; otherwise
// PictureMinimizeFlag gives the value, asked again for each text.
void CChatDlgMgr::OnRecvIMTextEx(const _bstr_t&, IUnknownPtr param, IUnknownPtr) {
  VectorHold hold(VectorOf(param));
  if (!hold.v || hold.v->messages.empty()) return;
  CAutoLock lock(m_csChatDlgList);
  const bool notifyOnly = IsFirstNotNotifyMode();
  if (notifyOnly) NotifyOnce();
  const bool popHidden = PopHidden();
  for (const CIMTextMessage& m : hold.v->messages) {
    if (notifyOnly) {
      HoldText(this, m);
    } else if (FindDialogOfContact(m.contactId)) {
      if (popHidden) {
        // Called only for a contact that already has a dialog, and before the append; the branch
        // for new dialogs goes straight to AppendIMText.
        CreateEServiceDlg();
        AppendIMText(m, 0, false, nullptr, false);
      } else {
        AppendIMText(m, 0, false, nullptr, PictureMinimizeFlag());
      }
    } else if (m.type != kMsgTypeNoDialog) {
      AppendIMText(m, 0, false, nullptr, popHidden ? false : PictureMinimizeFlag());
    }
  }
}

// Appends with mode 1. A null or empty vector skips delivery but still reaches the timing report
// at the end, so such a call can close the trace as well.
void CChatDlgMgr::OnRecvOfflineIMText(const _bstr_t&, IUnknownPtr param, IUnknownPtr) {
  VectorHold hold(VectorOf(param));
  if (hold.v && !hold.v->messages.empty()) {
    const bool notifyOnly = IsFirstNotNotifyMode();
    if (notifyOnly) NotifyOnce();
    const bool popHidden = PopHidden();
    for (const CIMTextMessage& m : hold.v->messages) {
      if (notifyOnly) {
        HoldText(this, m);
        continue;
      }
      if (m.type == kMsgTypeNoDialog && !FindDialogOfContact(m.contactId)) continue;
      IChatDialogPtr out;
      // addressof gives the address of the smart pointer itself. The pointer's own operator& would
      // give the address of the raw interface inside, which is not what AppendIMText takes.
      AppendIMText(m, 1, false, std::addressof(out), !popHidden);
    }
  }
  // The timing is reported only once no offline messages remain, not after each vector, and
  // carries the count kept in the "offlinemsgcnt" setting.
  if (IsOfflineMsgEmpty()) {
    std::wstring count;
    GetPerfTraceSetting(L"offlinemsgcnt", &count);
    PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, L"zorvz_recv_offlinemsg", {count}, L"" __FILE__,
                         L"CChatDlgMgr::OnRecvOfflineIMText", __LINE__, false);
    scope.NotifyEnd();
  }
}

namespace {
// kOffline switches the append to mode 1, kEx activates the contact after the append, and kPlain
// does neither.
enum class QuietKind { kPlain, kEx, kOffline };
}

// Adds texts only to dialogs that already exist and never opens one. With five texts, two of them
// for contacts without a dialog, three are appended and "showtray" is posted once. The skipped
// texts are not stored here.
static void DeliverQuiet(CChatDlgMgr* self, const IUnknownPtr& param, QuietKind kind) {
  VectorHold hold(VectorOf(param));
  if (!hold.v) return;
  bool dropped = false;
  for (const CIMTextMessage& m : hold.v->messages) {
    if (!self->FindDialogOfContact(m.contactId)) {
      dropped = true;
      continue;
    }
    IChatDialogPtr dialog;
    self->AppendIMText(m, kind == QuietKind::kOffline ? 1 : 0, false, std::addressof(dialog), true);
    // AppendIMText leaves the dialog null when it could not get one, so there is nothing to
    // activate then.
    if (kind == QuietKind::kEx && dialog) {
      _bstr_t id(static_cast<const wchar_t*>(m.contactId));
      dialog->ActivateContact(id.GetBSTR());
    }
  }
  if (dropped) {
    try {
      PostOnBus(L"im.biz.ui.showtray", nullptr);
    } catch (const _com_error& e) {
      LogWrite(MsgLog(), 4, L"CChatDlgMgr quiet text: showtray post failed!hr:%x", e.Error());
    }
  }
}

void CChatDlgMgr::OnRecvQuietText(const _bstr_t&, IUnknownPtr param) { DeliverQuiet(this, param, QuietKind::kPlain); }
void CChatDlgMgr::OnRecvQuietTextEx(const _bstr_t&, IUnknownPtr param) { DeliverQuiet(this, param, QuietKind::kEx); }
void CChatDlgMgr::OnRecvOfflineQuietText(const _bstr_t&, IUnknownPtr param) {
  DeliverQuiet(this, param, QuietKind::kOffline);
}

// The contact id is read only to choose the dialog; the parameter itself is passed on unchanged to
// RecvAckTimeout.
void CChatDlgMgr::OnRecvAckTimeout(const _bstr_t&, IUnknownPtr param) {
  if (!param) {
    LogWrite(Log(), 4, L"OnRecvAckTimeout: pParam == NULL");
    return;
  }
  IXParamPtr tree = QueryXParam(param);
  const CString contact = GetXParamStringOrEmpty(tree, L"contact_id_");
  if (contact.IsEmpty()) {
    LogWrite(Log(), 4, L"OnRecvAckTimeout: cannot get contact_id_.");
    return;
  }
  CallChatDialogMethod(contact, L"RecvAckTimeout", param, 0, false, nullptr, true);
}

void CChatDlgMgr::OnGroupMsgSent(const _bstr_t&, IUnknownPtr param, IUnknownPtr) {
  BinStringList* list = AsBinStringList(param);
  if (!list) return;
  // The ids are copied and the list released before the first call, so an exception from a dialog
  // cannot leak the list.
  const std::vector<CString> ids = list->items;
  list->Release();
  for (const CString& id : ids) CallMethodIfChatActive(id, L"AppendSentMessage", nullptr);
}

// Sets the focus message and shows the card whether or not a dialog exists. An existing dialog
// then gets the original parameter; otherwise the decoded record is queued under its own lock.
void CChatDlgMgr::OnRecvFocusTalk(const _bstr_t&, IUnknownPtr param) {
  FocusTalkMsg focus;
  if (FAILED(ReadRecordFromParam(param, focus))) return;
  IMCM_SetUserFocusMsg(focus.uid_, focus.content_, 1, 0, 1);
  ICardPageService* cards = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(CardPageService), &cards)) && cards) {
    _bstr_t uid(static_cast<const wchar_t*>(focus.uid_)), content(static_cast<const wchar_t*>(focus.content_));
    cards->ShowCard(uid.GetBSTR(), content.GetBSTR(), -1, -1);
    cards->Release();
  }
  if (FindDialogOfContact(focus.uid_)) {
    CallChatDialogMethod(focus.uid_, L"ChangeCardPage", param, 0, false, nullptr, true);
  } else {
    CAutoLock lock(m_csPendingCardPages);
    m_lstPendingCardPages.push_back(focus);
  }
}

void CChatDlgMgr::OnSubscriptionMessage(const _bstr_t&, IUnknownPtr param) {
  ISubscriptionMsgService* service = nullptr;
  // Starts as false, so a missing service or a failed call drops the message just as a disabled
  // notice does.
  VARIANT_BOOL enabled = VARIANT_FALSE;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(SubscriptionMsgService), &service)) && service) {
    service->IsNoticeEnabled(&enabled);
    service->Release();
  }
  if (enabled != VARIANT_TRUE) return;
  VARIANT_BOOL existed = VARIANT_FALSE;
  // Must be asked before GetDefaultInstance, which can create the view. Asked afterwards, a new
  // view would look old and RegisterAdapter would be skipped.
  HasCoreObject(CLSID_OldMessageNotifyView, _bstr_t(L""), &existed);
  IUIAdapter* viewer = nullptr;
  if (SUCCEEDED(GetDefaultInstance(CLSID_OldMessageNotifyView, &viewer)) && viewer) {
    if (existed != VARIANT_TRUE) viewer->RegisterAdapter(nullptr);
    viewer->Release();
  }
  bool schedule = false;
  {
    CAutoLock lock(m_csPendingSubscriptionMsgs);
    // Tested before the push: only the message that finds the list empty starts a run. A non-empty
    // list already has a run posted, which reposts itself until the list is drained.
    schedule = m_lstPendingSubscriptionMsgs.empty();
    m_lstPendingSubscriptionMsgs.push_back(param);
  }
  if (schedule) ScheduleSubscriptionRepost();
}

// At most five per run, 100 ms apart from the start of each run; the task holds the manager. The
// next run is posted before this one's messages go, so it is due 100 ms after this run began.
void CChatDlgMgr::ScheduleSubscriptionRepost() {
  boost::intrusive_ptr<CBusMsgHandlerBase> hold(this);
  PostDelayedTaskToPool(
      [this, hold] {
        CAutoLock lock(m_csPendingSubscriptionMsgs);
        std::vector<IUnknownPtr> batch;
        while (batch.size() < kSubscriptionRepostCount && !m_lstPendingSubscriptionMsgs.empty()) {
          batch.push_back(m_lstPendingSubscriptionMsgs.front());
          m_lstPendingSubscriptionMsgs.pop_front();
        }
        // Twelve queued messages go out as 5, 5 and 2. The third run empties the list and posts no
        // successor, so the next arrival starts the chain again.
        if (!m_lstPendingSubscriptionMsgs.empty()) ScheduleSubscriptionRepost();
        for (const IUnknownPtr& p : batch) {
          // Caught per message, because the batch has already left the list and one failed post
          // would otherwise lose the rest.
          try {
            PostOnBus(L"im.ui.subscription_message", p.GetInterfacePtr());
          } catch (const _com_error& e) {
            LogWrite(Log(), 4, L"CChatDlgMgr subscription re-post failed!hr:%x", e.Error());
          }
        }
      },
      L"TaskPool.Default", kSubscriptionRepostMs);
}

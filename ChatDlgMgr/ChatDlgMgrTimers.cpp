// Work the chat dialog manager spreads over time: offline messages in batches 50 ms apart, the
// dialogs' input-status report every 10 s, and the reset before logout and before each IM login.
#include <cwchar>

#include "ChatDlgMgr/ChatDlgMgrInternal.h"
#include "ChatDlgMgr/ChatDlgMgrTrace.h"
#include "TaskPool/TaskPoolHelpers.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/PerfTraceScope.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/zqcore/guiloop.h"

using namespace chatdlg;

namespace {
// The vector is allocated once and never deleted, so no COM pointers are released from it during
// static destruction at process exit.
std::vector<IUnknownPtr>& OfflineBatches() {
  static auto* v = new std::vector<IUnknownPtr>;
  return *v;
}
// Zero means that no batch timer is pending.
UINT_PTR g_uOfflineBatchTimer = 0;

// Posts one batch for each tick. The timer is stopped first, since a Windows timer repeats, and
// set again at the end only if batches remain, so the pause starts after the post has returned.
void CALLBACK OfflineTextBatchTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (g_uOfflineBatchTimer) KillTimer(nullptr, g_uOfflineBatchTimer);
  g_uOfflineBatchTimer = 0;
  auto& batches = OfflineBatches();
  if (batches.empty()) return;
  // Batches leave from the back, so the last one queued is posted first. The local pointer keeps
  // the batch alive after pop_back has released the queue's reference.
  IUnknownPtr batch = batches.back();
  batches.pop_back();
  const bool last = batches.empty();
  // The marker is set before the last batch is posted, so code reacting to that post already sees
  // it as set.
  if (last) SetOfflineMsgEmpty(true);
  // The batch has left the queue: a failed post loses it, the others still go.
  try {
    PostOnBus(L"im.biz.u2u.recv.offline.text", batch.GetInterfacePtr());
  } catch (const _com_error& e) {
    LogWrite(Log(), 4, L"CChatDlgMgr::OfflineTextBatchTimerProc post failed!hr:%x", e.Error());
  }
  if (!last) g_uOfflineBatchTimer = SetTimer(nullptr, 0, kChatTimerMs, &OfflineTextBatchTimerProc);
}

// Text that is not a number also counts as zero, because wcstol returns 0 for it.
bool ZeroOrAbsent(const std::wstring& v) { return v.empty() || std::wcstol(v.c_str(), nullptr, 10) == 0; }
}  // namespace

namespace chatdlg {
// Stops the pending timer and discards the queue; messages in batches not yet posted are dropped
// with it.
void KillOfflineBatches() {
  if (g_uOfflineBatchTimer) KillTimer(nullptr, g_uOfflineBatchTimer);
  g_uOfflineBatchTimer = 0;
  OfflineBatches().clear();
}
size_t OfflineBatchCount() { return OfflineBatches().size(); }
}  // namespace chatdlg

// ---- trace markers -----------------------------------------------------------------------------

void SetPerfTraceNumber(const wchar_t* key, LONG value) {
  // The longest value, -2147483648, takes 11 characters plus the terminator, so 16 are enough.
  wchar_t text[16];
  std::swprintf(text, 16, L"%ld", static_cast<long>(value));
  SetPerfTraceSetting(key, text);
}
std::wstring GetPerfTraceText(const wchar_t* key) {
  std::wstring v;
  GetPerfTraceSetting(key, &v);
  return v;
}
bool IsOpenChatDlgCountZero() { return ZeroOrAbsent(GetPerfTraceText(L"openchatdlgcnt")); }
LONG GetEServiceStates() {
  const std::wstring v = GetPerfTraceText(L"eservicestates");
  // An absent setting reads as -1, the same value that SetEServiceStates treats as a reset.
  return v.empty() ? -1 : static_cast<LONG>(std::wcstol(v.c_str(), nullptr, 10));
}
void SetEServiceStates(LONG value) {
  SetPerfTraceNumber(L"eservicestates", value);
  // Resetting the state also puts both finished flags back to "0", so they do not carry over into
  // the next measured opening.
  if (value == -1) {
    SetPerfTraceSetting(L"eserviceopen_chatviewfinished", L"0");
    SetPerfTraceSetting(L"eserviceopen_pluginfinished", L"0");
  }
}
bool IsOfflineMsgEmpty() {
  const std::wstring v = GetPerfTraceText(L"offlinemsgempty");
  // An absent setting counts as empty, the opposite reading to a stored "0".
  return v.empty() || std::wcstol(v.c_str(), nullptr, 10) != 0;
}
void SetOfflineMsgEmpty(bool empty) { SetPerfTraceSetting(L"offlinemsgempty", empty ? L"1" : L"0"); }

void MarkChatDialogOpenTrace() {
  // The test is for any text at all, not for a value: once a state has been written, even -1, the
  // start is not marked again. The call at the end writes 1 and so closes this door itself.
  if (!GetPerfTraceText(L"eservicestates").empty()) return;
  ScenarioMark(IsOpenChatDlgCountZero() ? L"zorvz_chatdlg_open_first" : L"zorvz_chatdlg_open", true,
               L"CChatDlgMgr::OnRecvIMText", __LINE__, L"" __FILE__);
  SetEServiceStates(1);
}

// ---- offline batching ----------------------------------------------------------------------------

void CChatDlgMgr::OnRecvOfflineAllMsgs(const _bstr_t&, IUnknownPtr param) {
  CIMTextMessageVector* all = AsIMTextMessageVector(param);
  if (!all) return;
  // Grouping by contact sorts the contacts by id, while the messages of one contact keep the order
  // in which they arrived.
  std::map<CString, std::vector<CIMTextMessage>> byContact;
  for (const CIMTextMessage& m : all->messages)
    if (m.type != kMsgTypeOfflineSkip) byContact[m.contactId].push_back(m);
  all->Release();
  auto push = [](std::vector<CIMTextMessage>& acc) {
    auto* batch = new CIMTextMessageVector;
    // The swap leaves the accumulator empty for the next batch. The queue takes its own reference,
    // so the one from new is released right after.
    batch->messages.swap(acc);
    OfflineBatches().emplace_back(static_cast<IUnknown*>(batch));
    batch->Release();
  };
  std::vector<CIMTextMessage> acc;
  size_t contacts = 0;
  for (auto& [contact, messages] : byContact) {
    acc.insert(acc.end(), messages.begin(), messages.end());
    // A batch is cut only between contacts, so one contact's messages from this call are never
    // split. With a limit of N, 2N + 1 contacts give two full batches and a third with one
    // contact.
    if (++contacts % kOfflineBatchContacts == 0) push(acc);
  }
  if (!acc.empty()) push(acc);
  // A timer left from an earlier call is replaced, so a single timer serves the whole queue,
  // including older batches still in it.
  if (g_uOfflineBatchTimer) KillTimer(nullptr, g_uOfflineBatchTimer);
  g_uOfflineBatchTimer = SetTimer(nullptr, 0, kChatTimerMs, &OfflineTextBatchTimerProc);
}

// ---- input-status report -------------------------------------------------------------------------

// The task holds the manager weakly: it ends with the manager, or when the GUI loop takes no more.
HRESULT CChatDlgMgr::ScheduleInputStatusReport() {
  // The pointer is checked on the pool thread to save a needless post, and again on the GUI
  // thread, because the manager may have gone in between.
  std::shared_ptr<std::atomic<CChatDlgMgr*>> alive = m_alive;
  const bool posted = PostDelayedTaskToPool(
      [alive] {
        if (!alive->load()) return;
        RunOnGuiThread([alive] {
          if (CChatDlgMgr* self = alive->load()) self->InputStatusReportTimerProc();
        });
      },
      L"TaskPool.Default", kInputStatusReportMs);
  m_bInputStatusScheduled = posted;
  return posted ? S_OK : E_FAIL;
}

void CChatDlgMgr::InputStatusReportTimerProc() {
  {
    CAutoLock lock(m_csChatDlgList);
    for (const IChatDialogPtr& d : Dialogs())
      if (IUIAdapterPtr adapter = AdapterOf(d)) CallNamed(adapter, L"InputStatusReportTimerProc", nullptr);
  }
  // The delayed task runs once, so each report schedules the next. This happens after the block
  // above has released the dialog list lock.
  ScheduleInputStatusReport();
}

// ---- logout reset ----------------------------------------------------------------------------------

void CChatDlgMgr::LogoutReset(bool endDialogs) {
  IShellCmdService* shell = nullptr;
  if (SUCCEEDED(GetDefaultInstance(__uuidof(ShellCmdService), &shell)) && shell) {
    // The shell command service is stopped before its handlers are removed below.
    shell->Stop();
    shell->Release();
  }
  static const wchar_t* const kShellVerbs[] = {L".zorim.sendmsg",         L".zorim.send_file",
                                              L".zorim.open_system_settings", L".zorim.view_chat_history",
                                              L".zorim.add_into_anti_spam", L".zorim.report_to_message"};
  for (const wchar_t* verb : kShellVerbs) RemoveRegisteredMessage(CString(L"im.biz.cmddisp.shellnotify") + verb);
  CString infoTab;
  infoTab.Format(L"%s.zorim.infotabchanged", L"im.biz.cmddisp.shellnotify");
  RemoveRegisteredMessage(infoTab);
  RemoveRegisteredMessage(L"im.ui.chat_adapter.offline_file_received");
  // A selection made after a change of user would send the previous user's file.
  for (const auto& [path, id] : m_vecSelectRequests) {
    RemoveRegisteredMessage(CString(L"ui.multiselmgr.selcontacts.") + id);
    RemoveRegisteredMessage(CString(L"ui.multiselmgr.closed.") + id);
  }
  m_vecSelectRequests.clear();
  RemoveRegisteredMessage(L"im.biz.rebuildchatdlg");
  RemoveRegisteredMessage(L"im.biz.rebuildchatdlgpart");
  if (endDialogs) CallMethodOnAllDialogs(L"Logout", nullptr);
  // Cleared after the dialogs' Logout call, so the user id is still set while they handle it.
  m_strCurrentUserId.Empty();
  singleton_base<CId2QuexNumMapCache>::instance().Clear();
  // -1 marks the cached option as unread, so the next use reads it again instead of keeping the
  // previous user's key.
  m_lSendIMShortcutKey = -1;
}

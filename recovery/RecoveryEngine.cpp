/*
 * Remembers, per contact, the times of the last message and the last read one, so that open chats
 * can be offered again at the next login. Contact and message calls change m_mapMsgInfo, a
 * background thread copies it to the user's file, and a login loads that file, asks the question
 * and posts the rebuild message once the answer is yes and the user interface is up. m_mapSaveInfo
 * holds a snapshot set aside from the live map, m_mapRecoveredInfo the times as last recovered.
 * m_csMap guards the maps and session state, while m_csFile serialises the writes.
 */
#include "recovery/RecoveryEngine.h"

#include <pthread.h>

#include <boost/intrusive_ptr.hpp>
#include <mutex>
#include <optional>
#include <vector>

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "platform/services/clientutils.h"
#include "platform/services/imcu.h"
#include "platform/base/handles.h"
#include "recovery/QueryDialog.h"

QX_DEFINE_LOGGER(g_log, L"RecoveryEngine");

namespace {

// The time of the last save, for the process (unset until the save thread first gets that far).
std::mutex g_lastSaveMutex;
std::optional<DWORD> g_lastSaveTick;

std::mutex g_observerMutex;
// Allocated once and not freed, so a save still running at process exit does not meet a destroyed
// function object.
std::function<void(const CString&, const RecoveryMsgMap&)>& WriteObserver() {
  static auto* observer = new std::function<void(const CString&, const RecoveryMsgMap&)>;
  return *observer;
}

// One element of the file as read: the times and the id.
struct RecoveryFileItem {
  RecoveryMsgInfo info{0, kRecoveryNothingRead};
  CString id;
  void Serialize(const XParamNodeReader& r) {
    info.Serialize(r);
    ReadStringField(r, {L"id", &id});
  }
};

CString BstrText(BSTR text) { return CString(text ? text : L""); }

}  // namespace

void CRecoveryEngine::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(kRecoveryQueryMsg, &CRecoveryEngine::OnQuery, 3, true);
  bus.AddRegisterMessage(kRecoveryLastContactMsg, &CRecoveryEngine::OnRecoveryLastContact, 3, true);
}

CRecoveryEngine::CRecoveryEngine() {
  InitializeCriticalSection(&m_csMap);
  InitializeCriticalSection(&m_csFile);
  // Both events are auto-reset: several changes made before the thread wakes fold into a single
  // wake-up.
  m_hSaveEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  m_hStopEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Started last, because the thread uses the critical sections and events at once.
  m_saveThread = std::thread([this] { SaveThreadProc(); });
}

CRecoveryEngine::~CRecoveryEngine() {
  // The thread may be writing: it is waited for to the end, so it never outlives the object.
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  // The thread uses the handles and critical sections released below, so the join has to come
  // first.
  if (m_saveThread.joinable()) m_saveThread.join();
  if (m_hSaveEvent) CloseHandle(m_hSaveEvent);
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  DeleteCriticalSection(&m_csFile);
  DeleteCriticalSection(&m_csMap);
}

// ---- IRecoveryEngine ------------------------------------------------------------------------------

bool CRecoveryEngine::IsRefusedContact(const CString& id) {
  // Refused are ids that begin with a digit and the current user's own id. When no user id is
  // known, the second test is skipped, so an empty contact id does not match it.
  if (!id.IsEmpty() && id[0] >= L'0' && id[0] <= L'9') return true;
  CString self;
  IMCU_GetCurrentUserID(self);
  return !self.IsEmpty() && id == self;
}

// The caller holds m_csMap. The data counts as unsaved while m_dwStamp differs from
// m_dwSavedStamp; the event wakes the save thread, which may be sleeping without a time-out. With
// a saved stamp of 5000 and a tick count of 5000, the new stamp becomes 5001.
void CRecoveryEngine::MarkChangedLocked() {
  m_dwStamp = GetTickCount();
  // A change in the very tick of the last save must still count as unsaved.
  if (m_dwStamp == m_dwSavedStamp) ++m_dwStamp;
  if (m_hSaveEvent) SetEvent(m_hSaveEvent);
}

HRESULT CRecoveryEngine::AddContact(BSTR ContactId) {
  try {
    const CString id = BstrText(ContactId);
    if (IsRefusedContact(id)) return E_FAIL;
    CAutoLock lock(&m_csMap);
    // A contact already present keeps its times, and the S_FALSE answer leaves the data unmarked.
    if (!m_mapMsgInfo.emplace(id, RecoveryMsgInfo{0, kRecoveryNothingRead}).second) return S_FALSE;
    MarkChangedLocked();
    return S_OK;
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::AddContact exception.");
    return E_FAIL;
  }
}

HRESULT CRecoveryEngine::DeleteContact(BSTR ContactId) {
  const CString id = BstrText(ContactId);
  CAutoLock lock(&m_csMap);
  // Only the live map loses the contact; its entries in the snapshot and in the recovered times
  // stay.
  if (m_mapMsgInfo.erase(id) == 0) return S_FALSE;
  MarkChangedLocked();
  return S_OK;
}

HRESULT CRecoveryEngine::AddMsgInfo(BSTR ContactId, VARIANT_BOOL vbReaded, IUnknown* Msg) {
  try {
    const CString id = BstrText(ContactId);
    if (IsRefusedContact(id)) return E_FAIL;
    CIMTextMessageVector* messages = nullptr;
    if (!Msg || FAILED(Msg->QueryInterface(__uuidof(CIMTextMessageVector), reinterpret_cast<void**>(&messages))) ||
        !messages)
      return E_FAIL;
    // Takes over the reference QueryInterface returned without adding another, so it is released
    // on every way out.
    IUnknownPtr hold(static_cast<IUnknown*>(messages), false);
    if (messages->messages.empty()) return E_FAIL;
    CAutoLock lock(&m_csMap);
    bool changed = false;
    for (const CIMTextMessage& message : messages->messages) {
      const LONGLONG t = message.time;
      auto it = m_mapMsgInfo.find(id);
      // Messages do not create contacts: without an earlier AddContact or a recovered entry they
      // are passed over, and the call still answers S_OK.
      if (it == m_mapMsgInfo.end()) continue;
      RecoveryMsgInfo& info = it->second;
      if (vbReaded == VARIANT_TRUE) {
        // The read time only moves forward. The nothing-read marker is tested by itself, since it
        // is not a time to compare with.
        if (info.lastReadedMsgTime == kRecoveryNothingRead || t > info.lastReadedMsgTime) {
          info.lastReadedMsgTime = t;
          changed = true;
        }
      } else {
        if (t > info.lastMsgTime) {
          info.lastMsgTime = t;
          changed = true;
        }
        // The first unread message places the read time just before it. Unread messages at 100 and
        // then 105 for a new contact give a read time of 99 and a last message time of 105; the
        // second message leaves the 99 alone.
        if (info.lastReadedMsgTime == kRecoveryNothingRead) info.lastReadedMsgTime = info.lastMsgTime - 1;
      }
    }
    if (changed) MarkChangedLocked();
    return S_OK;
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::AddMsgInfo exception.");
    return E_FAIL;
  }
}

HRESULT CRecoveryEngine::GetLastReadMsgTime(BSTR ContactId, ULONGLONG* MsgTime) {
  if (!MsgTime) return E_POINTER;
  const CString id = BstrText(ContactId);
  CAutoLock lock(&m_csMap);
  // Answers from the times as they were recovered, so messages that arrive later in the session do
  // not change the result.
  auto it = m_mapRecoveredInfo.find(id);
  if (it == m_mapRecoveredInfo.end()) {
    *MsgTime = 0;
    return S_FALSE;
  }
  *MsgTime = static_cast<ULONGLONG>(it->second.lastReadedMsgTime);
  return S_OK;
}

HRESULT CRecoveryEngine::SnapShot(VARIANT_BOOL vbSnapUnReaded) {
  CAutoLock lock(&m_csMap);
  LogWrite(g_log, 1, L"CRecoveryEngine::SnapShot");
  // The earlier snapshot goes first, so calling this with an empty live map leaves no snapshot at
  // all.
  m_mapSaveInfo.clear();
  LogWrite(g_log, 1, L"CRecoveryEngine::SnapShotm_mapMsgInfo size = %d", static_cast<int>(m_mapMsgInfo.size()));
  if (m_mapMsgInfo.empty()) return S_OK;
  for (const auto& [id, info] : m_mapMsgInfo)
    if (vbSnapUnReaded != VARIANT_TRUE || info.IsUnread()) m_mapSaveInfo.emplace(id, info);
  // The contacts have moved to the snapshot; those filtered out as read are now in neither map.
  // The stamp is not touched, so this step does not itself ask for a write.
  m_mapMsgInfo.clear();
  LogWrite(g_log, 1, L"CRecoveryEngine::SnapShotm_mapSaveInfo size = %d", static_cast<int>(m_mapSaveInfo.size()));
  return S_OK;
}

HRESULT CRecoveryEngine::UnSnapShot() {
  CAutoLock lock(&m_csMap);
  // Drops the snapshot without putting its contacts back into the live map; Save is the call that
  // does that.
  m_mapSaveInfo.clear();
  return S_OK;
}

HRESULT CRecoveryEngine::Save() {
  CAutoLock lock(&m_csMap);
  // Replaces the whole live map, including contacts added since the snapshot, and keeps the
  // snapshot. Nothing is written here: the mark below leaves that to the save thread.
  m_mapMsgInfo = m_mapSaveInfo;
  MarkChangedLocked();
  return S_OK;
}

HRESULT CRecoveryEngine::IsQueryRecovery(VARIANT_BOOL* pvbQuery) {
  if (!pvbQuery) return E_POINTER;
  *pvbQuery = m_bQueryPending.load() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

// ---- the file -------------------------------------------------------------------------------------

CString CRecoveryEngine::RecoveryFilePath(const CString& userId) { return GetUserDir(userId) + kRecoveryFileName; }

IXParamPtr CRecoveryEngine::MakeRecoveryTree(const RecoveryMsgMap& map) {
  IXParamPtr tree;
  if (FAILED(ZqXParamFromClass(&tree, XParamField<const RecoveryMsgMap>{L"item", &map}))) return nullptr;
  return tree;
}

bool CRecoveryEngine::ReadRecoveryTree(IXParam* tree, RecoveryMsgMap* map) {
  if (!tree || !map) return false;
  // Read into a separate list first, so the caller's map is untouched when this answers false. A
  // null tree, a failed read and an empty list all do so.
  std::vector<RecoveryFileItem> items;
  if (FAILED(ZqXParamToClass(tree, XParamField<std::vector<RecoveryFileItem>>{L"item", &items})) || items.empty())
    return false;
  map->clear();
  // If an id occurs twice, the first element wins.
  for (const RecoveryFileItem& item : items) map->emplace(item.id, item.info);
  return true;
}

void CRecoveryEngine::Save2File(const CString& userId, const RecoveryMsgMap& map, uint64_t copyNumber) {
  LogWrite(g_log, 1, L"CRecoveryEngine::Save2File");
  // Callers pass a copy and do not hold m_csMap, so slow file work does not block the contact and
  // message calls.
  CAutoLock lock(&m_csFile);
  // A copy taken before the one already written is out of date (a save-thread copy that lost the
  // race against pre-logout).
  if (copyNumber <= m_writtenCopyNumber) return;
  // Set before the write, so an older copy is refused even if this write fails. If the save thread
  // took copy 7 and logout wrote copy 8 first, 7 is dropped here.
  m_writtenCopyNumber = copyNumber;
  try {
    IXParamPtr tree = MakeRecoveryTree(map);
    if (!tree) throw zq::ComErrEx(E_FAIL);
    const HRESULT hr = tree->SaveToFile(_bstr_t(RecoveryFilePath(userId)), L"\t", L"\r\n", L"utf-8");
    if (FAILED(hr)) throw zq::ComErrEx(hr);
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::Save2FileToXmlFile exception.");
    return;
  }
  // The observer is copied and then called outside its mutex, so it may replace itself. It still
  // runs under m_csFile, and only after a successful write.
  std::function<void(const CString&, const RecoveryMsgMap&)> observer;
  {
    std::lock_guard<std::mutex> guard(g_observerMutex);
    observer = WriteObserver();
  }
  if (observer) observer(userId, map);
}

void CRecoveryEngine::SaveThreadProc() {
  pthread_setname_np(pthread_self(), "RecoverySave");
  const HANDLE handles[2] = {m_hSaveEvent, m_hStopEvent};
  for (;; ++m_saveWakes) {
    // With nothing unsaved the time-outs would find nothing to write: the thread sleeps until a
    // change or the stop, and on waking moves the last save time on as those time-outs would have
    // (to the last whole interval slept), so a change is written exactly when it would be anyway.
    bool unsaved;
    {
      CAutoLock lock(&m_csMap);
      unsaved = m_dwStamp != m_dwSavedStamp;
    }
    const DWORD waitStart = GetTickCount();
    // The event stays set until a wait consumes it, so a change made after the check above still
    // ends an endless wait.
    const DWORD wait = WaitForMultipleObjects(2, handles, FALSE, unsaved ? kRecoverySaveIntervalMs : INFINITE);
    // The stop event or a failed wait ends the thread without a final write. If both events are
    // set, the lower index is reported first and the stop is taken on a later pass.
    if (wait != WAIT_OBJECT_0 && wait != WAIT_TIMEOUT) return;
    const DWORD now = GetTickCount();
    {
      std::lock_guard<std::mutex> guard(g_lastSaveMutex);
      const DWORD slept = now - waitStart;
      // Whole intervals only: after a sleep of 2.5 intervals the last save time becomes waitStart
      // plus 2, so half an interval is already used up.
      if (!unsaved && slept >= kRecoverySaveIntervalMs)
        g_lastSaveTick = waitStart + slept / kRecoverySaveIntervalMs * kRecoverySaveIntervalMs;
      if (!g_lastSaveTick) g_lastSaveTick = now;
      // Too early: the next pass sees unsaved data and waits with a time-out. With a save at 0 and
      // one change at 0.4 intervals, the write comes at 1.4, or sooner if another change wakes the
      // thread once a full interval has passed.
      if (now - *g_lastSaveTick < kRecoverySaveIntervalMs) continue;
      g_lastSaveTick = now;
    }
    CString userId;
    RecoveryMsgMap copy;
    uint64_t copyNumber = 0;
    {
      CAutoLock lock(&m_csMap);
      if (m_dwStamp == m_dwSavedStamp) continue;
      LogWrite(g_log, 1, L"CRecoveryEngine::SaveThreadProcuid = %s, m_mapSaveInfo size = %d.", m_strUserId.GetString(),
               static_cast<int>(m_mapSaveInfo.size()));
      // Without a user there is no file to write to. The saved stamp stays as it was, so the data
      // remains unsaved until a load sets the user.
      if (m_strUserId.IsEmpty()) continue;
      userId = m_strUserId;
      copy = m_mapMsgInfo;
      // Copy, stamp and copy number belong to one locked step: a change made during the write
      // gives a new stamp and is saved later, and the numbers follow the order of the copies.
      m_dwSavedStamp = m_dwStamp;
      copyNumber = m_nextCopyNumber++;
    }
    Save2File(userId, copy, copyNumber);
  }
}

// ---- loading and the question ---------------------------------------------------------------------

void CRecoveryEngine::DoLoadRecoveryData(const CString& userId) {
  LogWrite(g_log, 1, L"CRecoveryEngine::DoLoadRecoveryData");
  // A session that ended without the logout event (a session error) left its user's chats held:
  // they are kept in that user's file and never offered to another.
  CString held;
  {
    CAutoLock lock(&m_csMap);
    held = m_strUserId;
  }
  // Must run before the new user is set below, since it clears the maps and the session flags. Ids
  // that differ only in case count as the same user, whose held chats stay.
  if (!held.IsEmpty() && held.CompareNoCase(userId) != 0) EndSessionOf(held);
  IXParamPtr tree;
  try {
    tree = NewXParamPtr();
    LoadXParamFile(tree, _bstr_t(RecoveryFilePath(userId)));
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::DoLoadRecoveryDataFromXmlFile exception.");
    tree = nullptr;
  }
  RecoveryMsgMap loaded;
  const bool any = ReadRecoveryTree(tree, &loaded);
  bool ask = false;
  {
    CAutoLock lock(&m_csMap);
    m_strUserId = userId;
    m_bUILogined = false;
    // When the file gave nothing, chats still held for the same user remain and are offered too.
    if (any) m_mapMsgInfo = std::move(loaded);
    m_mapRecoveredInfo = m_mapMsgInfo;
    ask = !m_mapMsgInfo.empty();
  }
  if (!ask) return;
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    // Sent after the lock is released, because OnQuery opens a modal dialog and must not keep
    // m_csMap held while it waits.
    SendBusMessage(bus, kRecoveryQueryMsg, nullptr, nullptr);
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::DoLoadRecoveryData query not sent");
  }
}

void CRecoveryEngine::PostRebuild(const RecoveryMsgMap& map) {
  try {
    IXParamPtr tree = MakeRecoveryTree(map);
    if (!tree) return;
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    PostBusMessage(bus, kRebuildChatDlgMsg, tree, nullptr, true);
  } catch (...) {
    LogWrite(g_log, 4, L"CRecoveryEngine::PostRebuild exception.");
  }
}

void CRecoveryEngine::OnQuery(const _bstr_t&, IUnknownPtr) {
  LogWrite(g_log, 1, L"CRecoveryEngine::OnQuery");
  {
    CAutoLock lock(&m_csMap);
    // A yes left over from an earlier question must not trigger a rebuild for this one.
    m_bRecoverAccepted = false;
  }
  boost::intrusive_ptr<CQueryDialog> dlg(new (std::nothrow) CQueryDialog());
  if (!dlg) {
    LogWrite(g_log, 4, L"CRecoveryEngine::Check CQueryDialog Create Error");
    return;
  }
  {
    CAutoLock lock(&m_csMap);
    m_bQueryPending = true;
  }
  dlg->SetContent(LoadUiTextOrEmpty(L"Recovery.Content1"));
  // No lock is held while the dialog is open, so contacts, saves and login events go on and the
  // maps may have changed by the time it returns.
  const int result = CDialogHelper(nullptr, kQueryDialogLayout, kQueryDialogId).DoModal(dlg.get(), 0);
  if (result == IDYES) {
    std::optional<RecoveryMsgMap> rebuildNow;
    {
      CAutoLock lock(&m_csMap);
      m_bQueryPending = false;
      // The IM user interface came up while the question was open: its event has passed, so the
      // chats are rebuilt now.
      if (m_bUILogined) {
        if (!m_mapMsgInfo.empty()) rebuildNow = m_mapMsgInfo;
      } else {
        // OnQXUILogined picks this up. Both sides test and set their flags under m_csMap, so
        // whichever comes second posts the rebuild and it is not posted twice.
        m_bRecoverAccepted = true;
      }
    }
    if (rebuildNow) PostRebuild(*rebuildNow);
    return;
  }
  {
    CAutoLock lock(&m_csMap);
    // Any result other than yes gives up the chats, including those added while the question was
    // open. Marking the change gets the emptied map written, so the old chats are not offered
    // again at the next login.
    m_mapMsgInfo.clear();
    MarkChangedLocked();
    m_bQueryPending = false;
  }
  LogWrite(g_log, 3, L"CRecoveryEngine::Check give up recovery");
}

void CRecoveryEngine::OnRecoveryLastContact(const _bstr_t&, IUnknownPtr) {
  LogWrite(g_log, 1, L"CRecoveryEngine::OnRecoveryLastContact");
  RecoveryMsgMap snapshot;
  {
    CAutoLock lock(&m_csMap);
    if (m_mapSaveInfo.empty()) return;
    m_mapRecoveredInfo = m_mapSaveInfo;
    bool added = false;
    // A contact already live keeps its newer entry; only the missing ones are added from the
    // snapshot.
    for (const auto& [id, info] : m_mapSaveInfo) added |= m_mapMsgInfo.emplace(id, info).second;
    if (added) MarkChangedLocked();
    // Empties the snapshot as it is taken, so a second message finds nothing and returns early.
    snapshot.swap(m_mapSaveInfo);
  }
  PostRebuild(snapshot);
}

// ---- login events ---------------------------------------------------------------------------------

HRESULT CRecoveryEngine::OnVZLogined(BSTR userId) {
  const CString uid = BstrText(userId);
  LogWrite(g_log, 1, L"CRecoveryEngine::OnVZLogineduid = %s", uid.GetString());
  int reLogin = 0;
  VZCU_IsVZLogined(&reLogin);
  // Loads only for a first login with the other login chosen but not yet done; reLogin stays 0
  // unless the call sets it.
  if (!VZCU_IsQXLogined() && VZCU_IsCheckedLoginQX() && reLogin == 0) DoLoadRecoveryData(uid);
  return S_OK;
}

HRESULT CRecoveryEngine::OnQXLogined(BSTR userId, IXParam*) {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CRecoveryEngine::OnQXLogined", {}, L"recovery\\RecoveryEngine",
                       L"CRecoveryEngine::OnQXLogined", 317);
  const CString uid = BstrText(userId);
  LogWrite(g_log, 1, L"CRecoveryEngine::OnQXLogineduid = %s", uid.GetString());
  // With VZ logged in, loading is left to OnVZLogined, so one sign-in does not ask twice.
  if (!VZCU_IsVZLogined()) DoLoadRecoveryData(uid);
  return S_OK;
}

HRESULT CRecoveryEngine::OnQXUILogined(BSTR userId) {
  const CString uid = BstrText(userId);
  LogWrite(g_log, 1, L"CRecoveryEngine::OnQXUILogineduid = %s", uid.GetString());
  std::optional<RecoveryMsgMap> rebuild;
  {
    CAutoLock lock(&m_csMap);
    m_bUILogined = true;
    if (m_bRecoverAccepted) {
      // The acceptance is used up here, so a repeated event does not rebuild the chats again.
      m_bRecoverAccepted = false;
      if (!m_mapMsgInfo.empty()) rebuild = m_mapMsgInfo;
    }
  }
  if (rebuild) PostRebuild(*rebuild);
  return S_OK;
}

HRESULT CRecoveryEngine::OnPrelogout(BSTR userId, int) {
  const CString uid = BstrText(userId);
  LogWrite(g_log, 1, L"CRecoveryEngine::OnPrelogoutuid = %s", uid.GetString());
  // The data then stays held; a later load for another user stores it through EndSessionOf.
  if (!VZCU_IsCheckedLoginQX()) return S_OK;
  EndSessionOf(uid);
  return S_OK;
}

// The user's unread chats go to his file and nothing of his stays held.
void CRecoveryEngine::EndSessionOf(const CString& uid) {
  RecoveryMsgMap copy;
  uint64_t copyNumber = 0;
  {
    CAutoLock lock(&m_csMap);
    LogWrite(g_log, 1, L"CRecoveryEngine::OnPrelogoutuid = %s, m_mapSaveInfo size = %d.", uid.GetString(),
             static_cast<int>(m_mapSaveInfo.size()));
    for (const auto& [id, info] : m_mapMsgInfo)
      if (info.IsUnread()) m_mapSaveInfo.insert_or_assign(id, info);
    copy = m_mapSaveInfo;
    m_strUserId.Empty();
    m_mapMsgInfo.clear();
    m_mapSaveInfo.clear();
    // Equal stamps mean nothing is unsaved, so the save thread does not write the emptied map over
    // the file.
    m_dwStamp = 0;
    m_dwSavedStamp = 0;
    m_bQueryPending = false;
    m_bRecoverAccepted = false;
    m_bUILogined = false;
    // Drawn under the same lock as the copy, so it is higher than that of any save-thread copy
    // taken before, and Save2File lets this one win.
    copyNumber = m_nextCopyNumber++;
  }
  // With an empty id nothing is written, though the held data has been cleared all the same.
  if (!uid.IsEmpty()) Save2File(uid, copy, copyNumber);
}

// ---- tests ----------------------------------------------------------------------------------------

RecoveryMsgMap CRecoveryEngine::GetMsgInfoForTesting() {
  CAutoLock lock(&m_csMap);
  return m_mapMsgInfo;
}
RecoveryMsgMap CRecoveryEngine::GetSaveInfoForTesting() {
  CAutoLock lock(&m_csMap);
  return m_mapSaveInfo;
}
RecoveryMsgMap CRecoveryEngine::GetRecoveredInfoForTesting() {
  CAutoLock lock(&m_csMap);
  return m_mapRecoveredInfo;
}
CString CRecoveryEngine::GetUserIdForTesting() {
  CAutoLock lock(&m_csMap);
  return m_strUserId;
}
bool CRecoveryEngine::HasUnsavedChangesForTesting() {
  CAutoLock lock(&m_csMap);
  return m_dwStamp != m_dwSavedStamp;
}
void CRecoveryEngine::SetFileWriteObserverForTesting(std::function<void(const CString&, const RecoveryMsgMap&)> observer) {
  std::lock_guard<std::mutex> guard(g_observerMutex);
  WriteObserver() = std::move(observer);
}
void CRecoveryEngine::ResetSaveClockForTesting() {
  std::lock_guard<std::mutex> guard(g_lastSaveMutex);
  // The save thread then starts a fresh interval on its next pass instead of writing at once.
  g_lastSaveTick.reset();
}

HRESULT CreateRecoveryEngineObject(IUnknown* outer, REFIID riid, void** ppv) {
  if (ppv) *ppv = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  return qx::com::CreateObject<CRecoveryEngine>(nullptr, riid, ppv);
}

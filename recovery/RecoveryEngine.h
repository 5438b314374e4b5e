// The chat-window recovery engine: per contact the time of the last message and of the last one
// read, kept current by the chat dialogs, written by a save thread to the user's "recovery.xml",
// read back at login and offered for reopening through the query dialog.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <thread>

#include "core/BizEventSink.h"
#include "core/XParamRecords.h"
#include "core/BusMsgHandler.h"
#include "idl/IRecoveryEngine.h"
#include "platform/base/cstring.h"
#include "platform/base/sync.h"
#include "platform/com/com.h"

// "Nothing read yet" in RecoveryMsgInfo::lastReadedMsgTime (0xFFFFFFFF as a 64-bit value, not -1).
inline constexpr LONGLONG kRecoveryNothingRead = 4294967295LL;

// By contact id.
using RecoveryMsgMap = std::map<CString, RecoveryMsgInfo>;

inline constexpr wchar_t kRecoveryQueryMsg[] = L"biz.recoveryengine.query";
inline constexpr wchar_t kRecoveryLastContactMsg[] = L"biz.recovery_last_contact";
inline constexpr wchar_t kRebuildChatDlgMsg[] = L"im.biz.rebuildchatdlg";
inline constexpr wchar_t kRecoveryFileName[] = L"recovery.xml";

inline constexpr DWORD kRecoverySaveIntervalMs = 10000;

inline const CLSID kRecoveryEngineClassId = CLSID_RecoveryEngine;

class CRecoveryEngine : public CBusMsgHandler<CRecoveryEngine, 1>,
                        public IDispatchImpl<IRecoveryEngine>,
                        public CBizEventSinkImpl,
                        public CComCoClass<CRecoveryEngine, &kRecoveryEngineClassId> {
 public:
  BEGIN_COM_MAP(CRecoveryEngine)
    COM_INTERFACE_ENTRY(IRecoveryEngine)
    COM_INTERFACE_ENTRY(IDispatch)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IBizEventSink)
  END_COM_MAP()

  static void RegisterBusMessages(BusBase& bus);

  CRecoveryEngine();
  ~CRecoveryEngine() override;

  // IRecoveryEngine
  HRESULT AddContact(BSTR ContactId) override;
  HRESULT DeleteContact(BSTR ContactId) override;
  HRESULT AddMsgInfo(BSTR ContactId, VARIANT_BOOL vbReaded, IUnknown* Msg) override;
  HRESULT GetLastReadMsgTime(BSTR ContactId, ULONGLONG* MsgTime) override;
  HRESULT SnapShot(VARIANT_BOOL vbSnapUnReaded) override;
  HRESULT UnSnapShot() override;
  HRESULT Save() override;
  HRESULT IsQueryRecovery(VARIANT_BOOL* pvbQuery) override;

  // Login events
  HRESULT OnVZLogined(BSTR userId) override;
  HRESULT OnQXLogined(BSTR userId, IXParam* param) override;
  HRESULT OnQXUILogined(BSTR userId) override;
  HRESULT OnPrelogout(BSTR userId, int offlineReason) override;

  // Bus handlers
  void OnQuery(const _bstr_t& msg, IUnknownPtr param);
  void OnRecoveryLastContact(const _bstr_t& msg, IUnknownPtr param);

  // Reads the user's file into the live set and asks the user when it held entries.
  void DoLoadRecoveryData(const CString& userId);
  // Writes the map as the user's file, unless a copy taken later has been written already
  // (copies are numbered under the map lock in the order they are taken).
  void Save2File(const CString& userId, const RecoveryMsgMap& map, uint64_t copyNumber);
  // The end of the user's session: his unread chats are written to his file, the held maps and
  // marks are emptied (the logout event, or the next user's load after a session error).
  void EndSessionOf(const CString& userId);

  // The user's file: the user directory of the id followed by "recovery.xml".
  static CString RecoveryFilePath(const CString& userId);
  // The tree of "item" elements of the map (the file's and the rebuild message's form); null when
  // no tree can be made.
  static IXParamPtr MakeRecoveryTree(const RecoveryMsgMap& map);
  // The entries of a loaded tree; of an id held twice the first counts, one without "id" loads
  // under the empty id. False when the tree holds no "item" element.
  static bool ReadRecoveryTree(IXParam* tree, RecoveryMsgMap* map);

  // Tests: copies of the state under the map lock.
  RecoveryMsgMap GetMsgInfoForTesting();
  RecoveryMsgMap GetSaveInfoForTesting();
  RecoveryMsgMap GetRecoveredInfoForTesting();
  CString GetUserIdForTesting();
  bool HasUnsavedChangesForTesting();
  // Tests: how many times the save thread has been through its loop (woken and gone on).
  uint64_t SaveThreadWakesForTesting() const { return m_saveWakes.load(); }
  // Tests: called after every file write with the user id and what was written.
  static void SetFileWriteObserverForTesting(std::function<void(const CString&, const RecoveryMsgMap&)> observer);
  // Tests: the process-wide time of the last save is taken anew at the next wake.
  static void ResetSaveClockForTesting();

 private:
  void SaveThreadProc();
  // Map lock held: the change stamp (never equal to the saved stamp after a change) and the save event.
  void MarkChangedLocked();
  // The user's own id or one beginning with a digit.
  static bool IsRefusedContact(const CString& id);
  void PostRebuild(const RecoveryMsgMap& map);

  CRITICAL_SECTION m_csMap;   // the maps, the user id, the flags, the stamps, the copy numbers
  CRITICAL_SECTION m_csFile;  // held only while the file is written; never taken under m_csMap
  RecoveryMsgMap m_mapMsgInfo;
  RecoveryMsgMap m_mapSaveInfo;
  RecoveryMsgMap m_mapRecoveredInfo;
  CString m_strUserId;
  bool m_bRecoverAccepted = false;
  // Event 14 of this login has been handled: a yes given after it rebuilds at once.
  bool m_bUILogined = false;
  std::atomic<bool> m_bQueryPending{false};
  DWORD m_dwStamp = 0;
  DWORD m_dwSavedStamp = 0;
  uint64_t m_nextCopyNumber = 1;     // under m_csMap
  uint64_t m_writtenCopyNumber = 0;  // under m_csFile
  HANDLE m_hSaveEvent = nullptr;
  HANDLE m_hStopEvent = nullptr;
  std::atomic<uint64_t> m_saveWakes{0};
  std::thread m_saveThread;
};

// The class factory's creation function of RecoveryEngine (the aggregated form is refused).
HRESULT CreateRecoveryEngineObject(IUnknown* outer, REFIID riid, void** ppv);

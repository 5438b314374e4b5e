// The utility library's functions of the IM side: the current user's id and option store
// (IMCU_), the contact tests and requests (IMCM_), the library recycling and the id-to-account
// number cache. Contacts come from install/sim/contacts.json:
//   {"USERID": {"contacts": ["ID", ...], "black": ["ID", ...]}, ...}
// user options start from the "config" object of the user's entry in the login service's accounts
// file (install/sim/accounts.json) and live for the run.
#pragma once
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"
#include "platform/com/oleauto.h"
#include "platform/services/calllog.h"

// The signed-in IM user's id (site + account); E_FAIL and an empty id while the IM side is out.
HRESULT IMCU_GetCurrentUserID(CString& userId);
// The signed-in IM user's display name; empty while the IM side is out.
CString IMCU_GetName();
// The current user's option; the default when it was never set (or nobody is signed in).
CString IMCU_GetConfig(const wchar_t* key, const wchar_t* defaultValue = L"");
// False while nobody is signed in.
bool IMCU_SetConfig(const wchar_t* key, const wchar_t* value);
// The workbench edition (this client) rather than the classic one.
bool IMCU_IsWorkBench();

bool IMCM_isContact(const CString& contactId);
bool IMCM_isInBlack(const CString& contactId);
// Asks the contact service for the contact's verification information (recorded); S_OK.
HRESULT IMCM_GetUserVerifyInfo(const CString& contactId, int flag);
void IMCM_FetchRecentContact();
// The real user id behind a long user id (site + nick); the simulated side has no other ids, so
// it is the long id itself. E_INVALIDARG for an empty id.
HRESULT IMCM_GetRealUid(const CString& longId, CString& realId);
// The portrait file of a user (type 0 of a real id, 2 of a long id or a nick): a path under the
// client's "portrait" folder (recorded); empty for an empty id.
CString IMCM_GetPortrait(const CString& id, int type, int format, int a, int b, int c);
// Shows the add-contact dialog for the contact (recorded).
void IMAddContact_ShowAddContactDlg(const CString& contactId, LONGLONG groupId, LONG authFlag, const CString& text1,
                                    const CString& text2, LONG number, const CString& text3);
// Non-zero while the chat history is being imported (0 unless a test sets it).
int IsAlertAutoImportDB();
void IMCM_SetUserFocusMsg(const CString& uid, const CString& content, int a, int b, int c);
// The client is the workbench's partner edition (qx::services::SetVentroVZVersion; false by
// default).
bool IsVentroVZVersion();
// A command to the customer-service side (recorded; said as "sim: customer-service command N [TEXT]").
void SendCorvixCmd(int command, const CString& text);
// Checks the installation for libraries that no longer belong to it (recorded; said as
// "sim: installation checked for libraries that no longer belong to it").
void CheckRedundantDlls();
// The clock's tick count when the process started.
DWORD GetProcessStartupTime();
// The local portrait of a long user id (site + nick): "portrait.png" in the user's folder
// ("<machine root>\Users\<long id>\") when the file exists, else an empty text (recorded).
CString IMCM_GetPortraitEx(BSTR longUserId, int kind, int format, int a, int b, int c, int d);
// Unloads the client's idle libraries after the delay (recorded).
void G_StartDllRecycle(DWORD delayMs);

// Account numbers by contact id, filled by the contact modules.
class CId2QuexNumMapCache {
 public:
  CId2QuexNumMapCache() = default;
  CId2QuexNumMapCache(const CId2QuexNumMapCache& other);
  CId2QuexNumMapCache& operator=(const CId2QuexNumMapCache& other);
  virtual ~CId2QuexNumMapCache() = default;
  void Set(const CString& id, const CString& number);
  void InserQuexNum(const CString& id, const CString& number) { Set(id, number); }
  bool Get(const CString& id, CString* number) const;
  void Clear();
  size_t Size() const;

 private:
  mutable std::mutex m_mu;
  std::map<CString, CString> m_map;
};

// One object per type for the process, made on first use and never destroyed. The state word:
// 0 not made, 1 being made, 2 ready; a caller that finds 1 sleeps 1 ms at a time.
template <class T>
class singleton_base {
 public:
  static T& instance() {
    int expected = 0;
    if (state_.load(std::memory_order_acquire) != 2) {
      if (state_.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        object_ = new T();
        state_.store(2, std::memory_order_release);
      } else {
        while (state_.load(std::memory_order_acquire) != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    return *object_;
  }
  static void finalize() {}
  singleton_base& operator=(const singleton_base&) { return *this; }

 private:
  static inline std::atomic<int> state_{0};
  static inline T* object_ = nullptr;
};

namespace qx::services {
// ops "GetUserVerifyInfo" {id} {flag}, "FetchRecentContact", "GetRealUid" {id}, "GetPortrait" {id}
// {type, format}, "ShowAddContactDlg" {id, text1, text2, text3} {group (low 31 bits), auth flag,
// number}, "SetUserFocusMsg" {uid, content},
// "StartDllRecycle" {} {ms}, "SendCorvixCmd" {text} {command}, "CheckRedundantDlls",
// "GetPortraitEx" {id} {kind, format, a, b, c, d}.
std::vector<ServiceCall> GetClientUtilCalls();
void SetAlertAutoImportDB(int value);
void SetVentroVZVersion(bool partner);
}  // namespace qx::services

// The signed-in IM user's id without the site (the account); empty while the IM side is out.
CString IMCU_GetCurrentUserShortID();
// IMCM_GetPortrait with the options the contact lists pass.
CString IMCM_GetPortraitEx(const CString& id, int type, int format, int a, int b, int c, int d);
// A contact's display name: the account part of the id after the 8-character site; empty for an
// id without one.
CString IMCM_GetDispName(const CString& contactId);

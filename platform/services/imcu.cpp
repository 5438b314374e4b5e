/*
 * Answers the client's questions about the logged-in user, that user's contacts and options, and
 * records many of the other requests without acting on them. The current user comes from the login
 * session at each call and is the key to the lists and options. These are loaded from JSON files
 * on first need and then kept in memory under one mutex. Answers about strangers take another
 * path: they wait in a queue until a timer posts them as a bus message.
 */
#include "platform/services/imcu.h"

#include <fstream>
#include <iterator>
#include <set>

#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/services/loginservice.h"
#include "platform/base/clock.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/imcu.h"

namespace {
std::atomic<int> g_alertAutoImportDB{0};
std::atomic<bool> g_partnerEdition{false};
// Taken when the statics are initialised, so it lies slightly after the real start of the process.
const DWORD g_startTick = GetTickCount();
}

namespace qx::services {
namespace {

// One user's people. The sets hold each id once and in sorted order, whatever the order in the
// file.
struct Lists {
  std::set<std::wstring> contacts;
  std::set<std::wstring> black;
  std::map<std::wstring, LONG> strangers;  // id -> the verification flag the contact service answers
};

struct State {
  // Guards the lists, the options and contactsLoaded. Entries are added to the log without holding
  // it.
  std::mutex mu;
  CallLog log;
  bool contactsLoaded = false;
  std::map<std::wstring, Lists> lists;  // by user id
  std::map<std::wstring, std::map<std::wstring, std::wstring>> options;  // by user id
};
State& St() {
  static auto* s = new State;
  return *s;
}

bool ReadJson(const std::string& path, json_spirit::wmValue* root) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // False covers both an unopenable file and text that does not parse; callers must still check
  // the type of the root.
  return json_spirit::read(qx::Utf8ToWideStd(bytes), *root);
}
std::string SimFile(const char* name) { return qx::NativePath(qx::GetExecutableDir()) + "sim/" + name; }

std::set<std::wstring> TextSet(const json_spirit::wmObject& o, const wchar_t* key) {
  std::set<std::wstring> out;
  auto it = o.find(key);
  // A key that is absent or holds no array counts as an empty list, and elements that are not
  // strings are skipped.
  if (it == o.end() || it->second.type() != json_spirit::array_type) return out;
  for (const auto& v : it->second.get_array())
    if (v.type() == json_spirit::str_type) out.insert(v.get_str());
  return out;
}

// Under St().mu.
void LoadContacts() {
  State& s = St();
  if (s.contactsLoaded) return;
  // Set before reading, so a file that is absent or broken is not tried again at every question;
  // ResetClientUtilsForTesting allows a new attempt.
  s.contactsLoaded = true;
  json_spirit::wmValue root;
  if (!ReadJson(SimFile("contacts.json"), &root) || root.type() != json_spirit::obj_type) return;
  for (const auto& [user, v] : root.get_obj()) {
    // A user who already has lists, set through SetSimContacts before the first load, keeps them;
    // the file only fills in the others.
    if (v.type() != json_spirit::obj_type || s.lists.count(user)) continue;
    s.lists[user] = Lists{TextSet(v.get_obj(), L"contacts"), TextSet(v.get_obj(), L"black"), {}};
    auto st = v.get_obj().find(L"strangers");
    if (st != v.get_obj().end() && st->second.type() == json_spirit::obj_type)
      for (const auto& [id, flag] : st->second.get_obj())
        if (flag.type() == json_spirit::int_type) s.lists[user].strangers[id] = static_cast<LONG>(flag.get_int());
  }
}

// Under St().mu: the user's options, first filled from the account list's "config".
std::map<std::wstring, std::wstring>& OptionsOf(const std::wstring& user) {
  State& s = St();
  auto it = s.options.find(user);
  if (it != s.options.end()) return it->second;
  // The entry is made before the file is read, so a user without a usable account record gets
  // empty options and the file is not searched again. The returned reference is into shared state
  // and may be used only while the lock is held.
  auto& opts = s.options[user];
  json_spirit::wmValue root;
  if (ReadJson(LoginAccountsFilePath(), &root) && root.type() == json_spirit::array_type) {
    for (const auto& v : root.get_array()) {
      if (v.type() != json_spirit::obj_type) continue;
      const auto& o = v.get_obj();
      auto acc = o.find(L"account");
      auto site = o.find(L"site");
      if (acc == o.end() || acc->second.type() != json_spirit::str_type) continue;
      // An id is the site followed by the account. With no site given, the account "shop1" becomes
      // "dodaveroshop1".
      std::wstring id = (site != o.end() && site->second.type() == json_spirit::str_type ? site->second.get_str()
                                                                                          : std::wstring(L"dodavero")) +
                        acc->second.get_str();
      if (id != user) continue;
      auto cfg = o.find(L"config");
      // The first account with this id decides; if its config is no object, the options stay empty
      // and no later entry is tried.
      if (cfg == o.end() || cfg->second.type() != json_spirit::obj_type) break;
      for (const auto& [k, val] : cfg->second.get_obj())
        if (val.type() == json_spirit::str_type) opts[k] = val.get_str();
      break;
    }
  }
  return opts;
}

std::wstring CurrentUser() {
  LoginSession session = GetLoginSession();
  // Without a login the id is empty, which callers take to mean that there is no user.
  return session.qxLogined ? session.site + session.account : std::wstring();
}

bool InList(const CString& id, bool black) {
  // The session is asked before the lock is taken, so the login code is not entered while this
  // mutex is held.
  const std::wstring user = CurrentUser();
  std::lock_guard<std::mutex> lock(St().mu);
  LoadContacts();
  auto it = St().lists.find(user);
  if (it == St().lists.end()) return false;
  const auto& set = black ? it->second.black : it->second.contacts;
  return set.count(std::wstring(static_cast<const wchar_t*>(id))) != 0;
}

}  // namespace

std::vector<ServiceCall> GetClientUtilCalls() { return St().log.Calls(); }

void SetSimContacts(const std::wstring& userId, const std::vector<std::wstring>& contacts,
                    const std::vector<std::wstring>& black) {
  std::lock_guard<std::mutex> lock(St().mu);
  // Replaces the whole entry, so the user's strangers are emptied along with the old contacts and
  // black list.
  St().lists[userId] = Lists{{contacts.begin(), contacts.end()}, {black.begin(), black.end()}};
}

std::vector<std::wstring> SimContactsOfCurrentUser() {
  const std::wstring user = CurrentUser();
  std::lock_guard<std::mutex> lock(St().mu);
  LoadContacts();
  auto it = St().lists.find(user);
  if (it == St().lists.end()) return {};
  return {it->second.contacts.begin(), it->second.contacts.end()};
}

void SetAlertAutoImportDB(int value) { g_alertAutoImportDB = value; }
void SetVentroVZVersion(bool partner) { g_partnerEdition = partner; }
void ResetClientUtilsForTesting() {
  g_alertAutoImportDB = 0;
  g_partnerEdition = false;
  std::lock_guard<std::mutex> lock(St().mu);
  St().log.Clear();
  // Clearing this flag together with the lists makes the next question read contacts.json again;
  // the options are likewise refilled from the account file.
  St().contactsLoaded = false;
  St().lists.clear();
  St().options.clear();
}

}  // namespace qx::services

using qx::services::St;
using qx::services::CurrentUser;
using qx::services::LoadContacts;

HRESULT IMCU_GetCurrentUserID(CString& userId) {
  const std::wstring user = qx::services::CurrentUser();
  // The output is written in either case, so on E_FAIL the caller's string is empty rather than
  // left as it was.
  userId = user.c_str();
  return user.empty() ? E_FAIL : S_OK;
}

CString IMCU_GetName() {
  const qx::services::LoginSession session = qx::services::GetLoginSession();
  return session.qxLogined ? CString(session.nick.c_str()) : CString();
}

CString IMCU_GetConfig(const wchar_t* key, const wchar_t* defaultValue) {
  const std::wstring user = qx::services::CurrentUser();
  const wchar_t* def = defaultValue ? defaultValue : L"";
  // The default also serves when nobody is logged in or the key is null. A null default becomes an
  // empty string.
  if (user.empty() || !key) return def;
  std::lock_guard<std::mutex> lock(St().mu);
  auto& opts = qx::services::OptionsOf(user);
  auto it = opts.find(key);
  return it == opts.end() ? CString(def) : CString(it->second.c_str());
}

bool IMCU_SetConfig(const wchar_t* key, const wchar_t* value) {
  const std::wstring user = qx::services::CurrentUser();
  if (user.empty() || !key) return false;
  std::lock_guard<std::mutex> lock(St().mu);
  // The value changes only in memory and is not written back to the account file. A null value is
  // stored as an empty string, which IMCU_GetConfig then returns instead of the caller's default.
  qx::services::OptionsOf(user)[key] = value ? value : L"";
  return true;
}

bool IMCU_IsWorkBench() { return true; }

bool IMCM_isContact(const CString& contactId) { return qx::services::InList(contactId, false); }
bool IMCM_isInBlack(const CString& contactId) { return qx::services::InList(contactId, true); }

namespace {
std::vector<std::pair<std::wstring, LONG>>& VerifyAnswers() {
  static auto* q = new std::vector<std::pair<std::wstring, LONG>>;  // GUI thread
  return *q;
}
void PostVerifyAnswer(const std::wstring& id, LONG flag) {
  IZqCore* core = nullptr;
  IXParam* tree = nullptr;
  if (SUCCEEDED(GetZqCore(&core)) && core) {
    core->CreateXParamObject(&tree);
    core->Release();
  }
  // Without a tree there is nothing to carry the answer, so no message is posted at all.
  if (!tree) return;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* node = nullptr;
    if (root->CreateNode(&node) && node) {
      node->SetName(L"UID", -1);
      node->SetText(id.c_str(), static_cast<int>(id.size()));
      root->AppendChild(node);
      node->Release();
    }
    // The pointer still holds the node just released; resetting it keeps a failed CreateNode from
    // passing that old pointer through the check below.
    node = nullptr;
    if (root->CreateNode(&node) && node) {
      node->SetName(L"VerifyFlag", -1);
      node->SetLong(flag);
      root->AppendChild(node);
      node->Release();
    }
    root->Release();
  }
  qx::services::PostSimMessage(L"ims.biz.cm.userverifyinfoupdate", tree);
  tree->Release();
}
void CALLBACK VerifyAnswerTimer(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer set with SetTimer repeats until killed, and each one stands for a single answer.
  KillTimer(nullptr, id);
  if (VerifyAnswers().empty()) return;
  // The answer is copied and removed before posting, so the queue is already consistent if a
  // receiver asks about another contact and adds to it.
  auto answer = VerifyAnswers().front();
  VerifyAnswers().erase(VerifyAnswers().begin());
  PostVerifyAnswer(answer.first, answer.second);
}
}  // namespace

HRESULT IMCM_GetUserVerifyInfo(const CString& contactId, int flag) {
  // The request is logged whether or not the contact is known. For an unknown one S_OK is still
  // returned, but no message follows.
  St().log.Add({"GetUserVerifyInfo", {static_cast<const wchar_t*>(contactId)}, {flag}});
  LONG answer = 0;
  bool known = false;
  const std::wstring user = CurrentUser();
  {
    std::lock_guard<std::mutex> lock(St().mu);
    LoadContacts();
    auto it = St().lists.find(user);
    if (it != St().lists.end()) {
      auto s = it->second.strangers.find(static_cast<const wchar_t*>(contactId));
      if (s != it->second.strangers.end()) {
        known = true;
        answer = s->second;
      }
    }
  }
  // The contact service answers a stranger of the user's list 100 ms later.
  if (known) {
    VerifyAnswers().emplace_back(static_cast<const wchar_t*>(contactId), answer);
    // With no window, each call creates a timer of its own, so two requests give two timers and
    // each takes the oldest answer in the queue. They fire only while this thread dispatches
    // messages.
    SetTimer(nullptr, 0, 100, &VerifyAnswerTimer);
  }
  return S_OK;
}
void IMCM_FetchRecentContact() { St().log.Add({"FetchRecentContact", {}, {}}); }
HRESULT IMCM_GetRealUid(const CString& longId, CString& realId) {
  St().log.Add({"GetRealUid", {static_cast<const wchar_t*>(longId)}, {}});
  if (longId.IsEmpty()) return E_INVALIDARG;
  // The long id is handed back unchanged as the real one.
  realId = longId;
  return S_OK;
}
CString IMCM_GetPortrait(const CString& id, int type, int format, int, int, int) {
  St().log.Add({"GetPortrait", {static_cast<const wchar_t*>(id)}, {type, format}});
  if (id.IsEmpty()) return CString();
  CString path;
  // The path is relative and only composed, without checking that the file exists: id "shop1" with
  // type 2 gives "portrait\shop1_2.png".
  path.Format(L"portrait\\%s_%d.png", static_cast<const wchar_t*>(id), type);
  return path;
}
bool IsVentroVZVersion() { return g_partnerEdition.load(); }

void SendCorvixCmd(int command, const CString& text) {
  St().log.Add({"SendCorvixCmd", {static_cast<const wchar_t*>(text)}, {command}});
  // The text is added after a space only when there is one, so a bare command prints just its
  // number.
  qx::services::SimSay("customer-service command " + std::to_string(command) +
         (text.IsEmpty() ? std::string() : " " + qx::WideToUtf8Std(static_cast<const wchar_t*>(text))));
}

void CheckRedundantDlls() {
  St().log.Add({"CheckRedundantDlls", {}, {}});
  qx::services::SimSay("installation checked for libraries that no longer belong to it");
}

DWORD GetProcessStartupTime() { return g_startTick; }

CString IMCM_GetPortraitEx(BSTR longUserId, int kind, int format, int a, int b, int c, int d) {
  const std::wstring id = longUserId ? std::wstring(longUserId) : std::wstring();
  St().log.Add({"GetPortraitEx", {id}, {kind, format, a, b, c, d}});
  // The id names a folder: nothing that could lead out of the users' folder.
  if (id.empty() || id.find_first_of(L"\\/:") != std::wstring::npos || id == L"." || id == L"..") return CString();
  const std::wstring path = qx::GetMachineRoot() + L"\\Users\\" + id + L"\\portrait.png";
  // A path is returned only if the picture exists; otherwise the caller gets an empty string. The
  // kind, format and remaining numbers affect the log entry alone.
  return PathFileExistsW(path.c_str()) ? CString(path.c_str()) : CString();
}

void IMAddContact_ShowAddContactDlg(const CString& contactId, LONGLONG groupId, LONG authFlag, const CString& text1,
                                    const CString& text2, LONG number, const CString& text3) {
  // Nothing is shown on screen; the call is only recorded. The 64-bit group id is cut to its low
  // 31 bits to fit a LONG without turning negative, so 0x100000005 is logged as 5.
  St().log.Add({"ShowAddContactDlg",
                {static_cast<const wchar_t*>(contactId), static_cast<const wchar_t*>(text1),
                 static_cast<const wchar_t*>(text2), static_cast<const wchar_t*>(text3)},
                {static_cast<LONG>(groupId & 0x7fffffff), authFlag, number}});
}
int IsAlertAutoImportDB() { return g_alertAutoImportDB.load(); }
void IMCM_SetUserFocusMsg(const CString& uid, const CString& content, int a, int b, int c) {
  St().log.Add({"SetUserFocusMsg", {static_cast<const wchar_t*>(uid), static_cast<const wchar_t*>(content)}, {a, b, c}});
}
void G_StartDllRecycle(DWORD delayMs) { St().log.Add({"StartDllRecycle", {}, {static_cast<LONG>(delayMs)}}); }

CId2QuexNumMapCache::CId2QuexNumMapCache(const CId2QuexNumMapCache& other) {
  // Only the source needs locking, since no other thread can know the object still being
  // constructed.
  std::lock_guard<std::mutex> lock(other.m_mu);
  m_map = other.m_map;
}
CId2QuexNumMapCache& CId2QuexNumMapCache::operator=(const CId2QuexNumMapCache& other) {
  if (this == &other) return *this;
  // Copying through a local means the two locks are never held together. Otherwise a = b on one
  // thread and b = a on another could each wait for the other for good.
  std::map<CString, CString> copy;
  {
    std::lock_guard<std::mutex> lock(other.m_mu);
    copy = other.m_map;
  }
  std::lock_guard<std::mutex> lock(m_mu);
  m_map = std::move(copy);
  return *this;
}
void CId2QuexNumMapCache::Set(const CString& id, const CString& number) {
  std::lock_guard<std::mutex> lock(m_mu);
  m_map[id] = number;
}
bool CId2QuexNumMapCache::Get(const CString& id, CString* number) const {
  std::lock_guard<std::mutex> lock(m_mu);
  auto it = m_map.find(id);
  if (it == m_map.end()) return false;
  // A null number just asks whether the id is known. On a miss the caller's string is left
  // untouched.
  if (number) *number = it->second;
  return true;
}
void CId2QuexNumMapCache::Clear() {
  std::lock_guard<std::mutex> lock(m_mu);
  m_map.clear();
}
size_t CId2QuexNumMapCache::Size() const {
  std::lock_guard<std::mutex> lock(m_mu);
  // The count is a snapshot; another thread may change the map as soon as the lock is gone.
  return m_map.size();
}

CString IMCU_GetCurrentUserShortID() {
  const qx::services::LoginSession session = qx::services::GetLoginSession();
  // This is the account without the site prefix that IMCU_GetCurrentUserID puts before it.
  return session.qxLogined ? CString(session.account.c_str()) : CString();
}

CString IMCM_GetPortraitEx(const CString& id, int type, int format, int a, int b, int c, int) {
  // Drops the last number and goes through IMCM_GetPortrait, so the log shows "GetPortrait" with
  // the type and format only.
  return IMCM_GetPortrait(id, type, format, a, b, c);
}

CString IMCM_GetDispName(const CString& contactId) {
  constexpr int kSiteLength = 8;
  // Cuts off a site prefix of eight characters, the length of "dodavero": "dodaveroshop1" gives
  // "shop1". An id of eight characters or fewer has nothing after the prefix and gives an empty
  // name.
  return contactId.GetLength() > kSiteLength ? contactId.Mid(kSiteLength) : CString();
}

/*
 * Simulates the tribe directory and the message store behind the client's tribe services, with
 * adverts and the tribe window beside them. All services share one State: tribes come from a JSON
 * file read at the first lookup, and messages sit in a box per user. Incoming messages are filed
 * through AddMessages, grouped into entries by InfosLocked and counted as seen by
 * NotifyChatOpened. The mutex is not recursive, so the signed-in user is asked for before locking
 * and notices are posted after unlocking. Calls are logged for tests.
 */
#include "platform/services/tribestore.h"

#include <algorithm>
#include <fstream>

#include "platform/services/endsession.h"
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/services/comobject.h"
#include "platform/services/imcu.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/tribeutils.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/tribestore.h"

// The class answers to its own id, so code that holds only the IUnknown from GetMessageInfos can
// get back to the concrete vector and its infos.
HRESULT CMessagesInfoVector::QueryInterface(REFIID riid, void** ppv) {
  if (ppv && riid == __uuidof(CMessagesInfoVector)) {
    AddRef();
    *ppv = this;
    return S_OK;
  }
  return IUnknownImpl::QueryInterface(riid, ppv);
}

namespace qx::services {
namespace {

// Copied whole out of the shared state by FindTribe, so users of a copy need no lock.
struct SimTribe {
  std::wstring name;
  LONG recvMode = 0;
  LONG state = 0;
  std::map<std::wstring, std::wstring> members;  // id -> display name
};
using TribeMap = std::map<std::wstring, SimTribe>;  // by tribe id

// One user's stored messages and requests: nobody else's query ever reads them.
struct UserBox {
  // By kind, each list in order of arrival. InfosLocked relies on that order when it takes the
  // last text as the latest.
  std::map<LONG, std::vector<CIMTextMessage>> stored;
  std::map<LONG, std::map<std::wstring, size_t>> seen;  // kind -> id -> messages there when last opened
};

// mu guards the tribes, paths, switches and boxes. Functions named Locked expect it to be held
// already; FindTribe takes it itself and must not be called under it.
struct State {
  std::mutex mu;
  CallLog log;
  bool loaded = false;
  std::map<std::wstring, TribeMap> tribes;  // by user id
  std::wstring tribesFile;
  std::wstring billboardFolder;
  bool reportFails = false;
  std::wstring lastTribe;  // the tribe last asked about (QueryTribeObject)
  std::map<std::wstring, UserBox> boxes;  // by user id
};
// Created on first use and never destroyed, so registration at start-up and late calls at exit
// both find it alive.
State& St() {
  static auto* s = new State;
  return *s;
}

// The signed-in IM user; empty while nobody is. Asked before St().mu is taken.
std::wstring SignedInUser() {
  CString user;
  if (FAILED(IMCU_GetCurrentUserID(user))) return std::wstring();
  return static_cast<const wchar_t*>(user);
}

// Under St().mu: the user's box; null for nobody, or (without create) for a user with none yet.
UserBox* BoxOf(const std::wstring& user, bool create) {
  if (user.empty()) return nullptr;
  auto& boxes = St().boxes;
  auto it = boxes.find(user);
  if (it != boxes.end()) return &it->second;
  return create ? &boxes[user] : nullptr;
}

void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

// The name is appended directly, so this counts on the executable's folder ending in a separator.
std::string SimPath(const char* name) { return qx::NativePath(qx::GetExecutableDir()) + "sim/" + name; }

// Under St().mu.
void LoadLocked() {
  State& s = St();
  if (s.loaded) return;
  // Set before the file is opened, so a missing or malformed file is not tried again at each
  // lookup. SetTribesFile and the reset allow a new attempt.
  s.loaded = true;
  const std::string path = s.tribesFile.empty() ? SimPath("tribes.json") : qx::NativePath(s.tribesFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::obj_type) return;
  // The layout is user id, then tribe id, then an object with "name", "recvMode", "state" and
  // "members" (member id to display name). An entry of the wrong type is skipped and its
  // neighbours are still read.
  for (const auto& [user, list] : root.get_obj()) {
    if (list.type() != json_spirit::obj_type) continue;
    for (const auto& [id, entry] : list.get_obj()) {
      if (entry.type() != json_spirit::obj_type) continue;
      SimTribe t;
      const auto& o = entry.get_obj();
      // A key that is missing or of another type falls back to the empty string here and to 0 in
      // number below, so "recvMode": "1" in quotes counts as 0.
      auto text = [&](const wchar_t* key) {
        auto it = o.find(key);
        return it != o.end() && it->second.type() == json_spirit::str_type ? it->second.get_str() : std::wstring();
      };
      auto number = [&](const wchar_t* key) {
        auto it = o.find(key);
        return it != o.end() && it->second.type() == json_spirit::int_type ? static_cast<LONG>(it->second.get_int()) : 0;
      };
      t.name = text(L"name");
      t.recvMode = number(L"recvMode");
      t.state = number(L"state");
      auto members = o.find(L"members");
      if (members != o.end() && members->second.type() == json_spirit::obj_type)
        for (const auto& [mid, mname] : members->second.get_obj())
          if (mname.type() == json_spirit::str_type) t.members[mid] = mname.get_str();
      s.tribes[user][id] = std::move(t);
    }
  }
}

// The signed-in user's tribe; false when he is not in it.
bool FindTribe(const std::wstring& id, SimTribe* out) {
  CString user;
  // Asked before the lock is taken, as SignedInUser requires of its callers too.
  IMCU_GetCurrentUserID(user);
  std::lock_guard<std::mutex> lock(St().mu);
  LoadLocked();
  auto u = St().tribes.find(static_cast<const wchar_t*>(user));
  if (u == St().tribes.end()) return false;
  auto t = u->second.find(id);
  if (t == u->second.end()) return false;
  // A copy leaves the lock with the caller; out may be null when only membership matters.
  if (out) *out = t->second;
  return true;
}

// A snapshot of the tribe as it was at lookup. Loading another tribes file later does not change
// objects already handed out.
class Tribe final : public ComObject<ITribe> {
 public:
  Tribe(std::wstring id, SimTribe tribe) : id_(std::move(id)), tribe_(std::move(tribe)) {}
  HRESULT GetState(LONG* state) override {
    if (!state) return E_POINTER;
    *state = tribe_.state;
    return S_OK;
  }
  HRESULT GetMsgRecvMode(LONG* mode) override {
    if (!mode) return E_POINTER;
    *mode = tribe_.recvMode;
    return S_OK;
  }
  HRESULT FillTribeInfo(TribeInfoRecord* info) override {
    if (!info) return E_POINTER;
    // The record carries GBK bytes, the same encoding the tribe packets use for ids and texts.
    info->text1 = qx::WideToMultiByte(936, id_);
    info->text2 = qx::WideToMultiByte(936, tribe_.name);
    // Narrowed to one byte, so a state of 256 would arrive as 0, unlike in GetState.
    info->state = static_cast<BYTE>(tribe_.state);
    return S_OK;
  }

 private:
  std::wstring id_;
  SimTribe tribe_;
};

class TribeServiceImpl final : public ComObject<ITribeService> {
 public:
  HRESULT GetTribeInfo(BSTR tribeId, ITribe** tribe) override {
    if (!tribe) return E_POINTER;
    *tribe = nullptr;
    const std::wstring id = Text(tribeId);
    SimTribe t;
    // Looked up before the call is logged, so the log entry can carry 1 for found and 0 for not
    // found.
    const bool found = FindTribe(id, &t);
    Record("Tribe.GetTribeInfo", {id}, {found ? 1 : 0});
    if (!found) return E_FAIL;
    {
      // Only a successful lookup is remembered; after a failed one QueryTribeObject still refers
      // to the tribe before it. The block ends the lock early.
      std::lock_guard<std::mutex> lock(St().mu);
      St().lastTribe = id;
    }
    *tribe = new Tribe(id, std::move(t));
    return S_OK;
  }
  HRESULT QueryTribeObject(LONG a, LONG b, ITribe** tribe) override {
    if (!tribe) return E_POINTER;
    *tribe = nullptr;
    // The two numbers are logged and do not choose the tribe; that is the one GetTribeInfo last
    // found.
    Record("Tribe.QueryTribeObject", {}, {a, b});
    std::wstring id;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      id = St().lastTribe;
    }
    SimTribe t;
    // The tribe is looked up again for whoever is signed in now, so after a change of user this
    // fails unless the new user is in that tribe too.
    if (id.empty() || !FindTribe(id, &t)) return E_FAIL;
    *tribe = new Tribe(id, std::move(t));
    return S_OK;
  }
  HRESULT JoinTribe(BSTR tribeId, LONG flag, BSTR text) override {
    Record("Tribe.JoinTribe", {Text(tribeId), Text(text)}, {flag});
    return S_OK;
  }
  HRESULT VisitTribe(BSTR tribeId) override {
    Record("Tribe.VisitTribe", {Text(tribeId)});
    return S_OK;
  }
  HRESULT OnLogout() override {
    Record("Tribe.OnLogout");
    std::lock_guard<std::mutex> lock(St().mu);
    // After this QueryTribeObject fails until GetTribeInfo has found a tribe again.
    St().lastTribe.clear();
    return S_OK;
  }
};

constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x800704DD);  // ERROR_NOT_LOGGED_ON

// Requests are shown under their sender, messages under their conversation.
std::wstring InfoId(LONG kind, const CIMTextMessage& m) {
  return static_cast<const wchar_t*>(kind == MessageKind_AddFriend || kind == MessageKind_AddTribe ? m.senderId
                                                                                                   : m.contactId);
}
// Entries are kept apart by this: a join request by its tribe and applicant (one person may ask to
// join several tribes), everything else by its id.
std::wstring EntryKey(LONG kind, const CIMTextMessage& m) {
  if (kind != MessageKind_AddTribe) return InfoId(kind, m);
  // The line break keeps the two ids apart: tribe "1" with applicant "23" and tribe "12" with
  // applicant "3" would otherwise both give "123".
  return std::wstring(m.groupId.GetString()) + L'\n' + m.senderId.GetString();
}
// Whether opening (id, secondId) of the kind sees the message: no id, every one; a join request by
// its applicant and, when given, its tribe.
bool OpenedSees(LONG kind, const std::wstring& id, const std::wstring& secondId, const CIMTextMessage& m) {
  if (id.empty()) return true;
  if (InfoId(kind, m) != id) return false;
  return kind != MessageKind_AddTribe || secondId.empty() || secondId == m.groupId.GetString();
}

// The entries of a kind of one user, as GetMessageInfos hands them out. Under St().mu.
std::vector<CMessagesInfo> InfosLocked(UserBox& box, LONG kind) {
  std::vector<CMessagesInfo> infos;
  std::vector<std::wstring> keys;
  auto it = box.stored.find(kind);
  if (it == box.stored.end()) return infos;
  for (const CIMTextMessage& m : it->second) {
    const std::wstring key = EntryKey(kind, m);
    // keys and infos grow together, so the position of a key is also the position of its entry.
    auto at = std::find(keys.begin(), keys.end(), key);
    if (at == keys.end()) {
      keys.push_back(key);
      infos.push_back(CMessagesInfo{});
      infos.back().id = InfoId(kind, m).c_str();
      if (kind == MessageKind_AddTribe) {
        infos.back().applicantId = m.senderId;
        infos.back().tribeId = m.groupId;
      }
      at = keys.end() - 1;
    }
    CMessagesInfo& info = infos[static_cast<size_t>(at - keys.begin())];
    ++info.pendingCount;
    // The time is the largest found, whereas the sender and text below come from the message
    // stored last, whatever its time.
    info.lastTime = std::max(info.lastTime, m.time);
    info.text1 = m.senderId;
    info.text2 = m.text;
  }
  // The second counter holds the messages that came since the chat was last opened (the first,
  // messages shown but not read, stays 0 here).
  for (size_t i = 0; i < infos.size(); ++i) {
    CMessagesInfo& info = infos[i];
    const size_t seen = box.seen[kind][keys[i]];
    // With 5 messages stored and 3 seen, pendingCount becomes 2 and flags 1. The comparison guards
    // the unsigned subtraction, which would wrap to a huge count. An entry with nothing new stays
    // in the list with 0.
    info.pendingCount = info.pendingCount > seen ? info.pendingCount - static_cast<ULONG>(seen) : 0;
    info.flags = info.pendingCount ? 1 : 0;
  }
  return infos;
}

class Store final : public ComObject<IMessageBoxService> {
 public:
  // Hands out add-friend requests only. Having none, or nobody being signed in, is a success with
  // a null object, so callers must test the pointer as well as the result.
  HRESULT GetPendingMessages(IUnknown** messages) override {
    if (!messages) return E_POINTER;
    const std::wstring user = SignedInUser();
    std::lock_guard<std::mutex> lock(St().mu);
    *messages = nullptr;
    UserBox* box = BoxOf(user, false);
    if (!box) return S_OK;
    auto it = box->stored.find(MessageKind_AddFriend);
    if (it == box->stored.end() || it->second.empty()) return S_OK;
    auto* v = new CIMTextMessageVector;
    // The list is copied, so the caller can walk it without the lock while new requests arrive.
    v->messages = it->second;
    *messages = v;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG kind, IUnknown** infos) override {
    if (!infos) return E_POINTER;
    *infos = nullptr;
    const std::wstring user = SignedInUser();
    std::lock_guard<std::mutex> lock(St().mu);
    UserBox* box = BoxOf(user, false);
    if (!box) return S_OK;
    // Grouping and counting happen under the lock held here; the finished list is then moved into
    // the object.
    std::vector<CMessagesInfo> list = InfosLocked(*box, kind);
    if (list.empty()) return S_OK;
    auto* v = new CMessagesInfoVector;
    v->infos = std::move(list);
    *infos = v;
    return S_OK;
  }
  HRESULT AddMessages(LONG kind, const CIMTextMessage* messages, ULONG count) override {
    if (!messages && count) return E_POINTER;
    // In the log the kind comes first among the texts and numbers. Message i has its text at
    // args[1 + i] and its flags and robotReply at numbers[2 + 2i] and numbers[3 + 2i].
    std::vector<std::wstring> args{std::to_wstring(kind)};
    std::vector<LONG> numbers{kind, static_cast<LONG>(count)};
    const std::wstring user = SignedInUser();
    std::lock_guard<std::mutex> lock(St().mu);
    // The one place that creates a box; the other methods look it up and leave a user without
    // messages as he was.
    UserBox* box = BoxOf(user, true);
    for (ULONG i = 0; i < count; ++i) {
      const CIMTextMessage& m = messages[i];
      // With nobody signed in the messages are not kept, but the loop goes on so that the log
      // still shows what was handed over.
      if (box) box->stored[kind].push_back(m);
      args.push_back(std::wstring(m.contactId.GetString()) + L"|" + m.senderId.GetString() + L"|" +
                     m.senderName.GetString() + L"|" + m.tag.GetString() + L"|" + m.text.GetString());
      numbers.push_back(static_cast<LONG>(m.flags));
      numbers.push_back(m.robotReply);
    }
    St().log.Add({"Store.AddMessages", std::move(args), std::move(numbers)});
    // Messages belong to a user: with nobody signed in there is no store to file them in.
    return box ? S_OK : kNotSignedIn;
  }
  // No id: every chat of the kind was seen.
  HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR secondId, LONG flag) override {
    Record("Store.NotifyChatOpened", {Text(id), Text(secondId)}, {kind, flag});
    const std::wstring user = SignedInUser();
    {
      std::lock_guard<std::mutex> lock(St().mu);
      UserBox* box = BoxOf(user, false);
      if (!box) return kNotSignedIn;
      auto& seen = box->seen[kind];
      const std::wstring opened = Text(id), second = Text(secondId);
      // Two passes, because an entry can hold several messages. With 5 stored and 3 seen, the
      // first pass sets the counter to 0 and the second counts it up to 5; without the first it
      // would end at 8. Two messages arriving later then show as 2 pending.
      for (const CIMTextMessage& m : box->stored[kind])
        if (OpenedSees(kind, opened, second, m)) seen[EntryKey(kind, m)] = 0;
      for (const CIMTextMessage& m : box->stored[kind])
        if (OpenedSees(kind, opened, second, m)) ++seen[EntryKey(kind, m)];
    }
    // Posted after the block has released the lock, since a listener that queries the store takes
    // the same mutex. Other kinds post nothing here.
    if (kind == MessageKind_Tribe) PostSimMessage(L"im.biz.ui.refreshtribemsg", nullptr);
    return S_OK;
  }
  HRESULT RemovePendingRequest(BSTR contactId) override {
    const std::wstring id = Text(contactId);
    Record("Store.RemovePendingRequest", {id});
    const std::wstring user = SignedInUser();
    {
      std::lock_guard<std::mutex> lock(St().mu);
      UserBox* box = BoxOf(user, false);
      if (!box) return kNotSignedIn;
      auto& requests = box->stored[MessageKind_AddFriend];
      // Removes every request of this sender, not just the latest. An id that matches nothing is
      // no error, and the notice is still posted.
      std::erase_if(requests, [&](const CIMTextMessage& m) { return InfoId(MessageKind_AddFriend, m) == id; });
      // The seen counter has to go with the messages. If 2 were seen and removed, a new request
      // would count as 1 against 2 and show nothing pending.
      box->seen[MessageKind_AddFriend].erase(id);
    }
    PostSimMessage(L"im.biz.ui.refreshaddfrdmsg", nullptr);
    return S_OK;
  }
  HRESULT RemoveAllPendingRequests() override {
    Record("Store.RemoveAllPendingRequests");
    const std::wstring user = SignedInUser();
    {
      std::lock_guard<std::mutex> lock(St().mu);
      UserBox* box = BoxOf(user, false);
      if (!box) return kNotSignedIn;
      // Messages and seen counters are dropped together, for the same reason as in
      // RemovePendingRequest.
      box->stored.erase(MessageKind_AddFriend);
      box->seen.erase(MessageKind_AddFriend);
    }
    PostSimMessage(L"im.biz.ui.refreshaddfrdmsg", nullptr);
    return S_OK;
  }
  // The user sees the request; he answers it there, so the store keeps it until told to drop it.
  HRESULT OpenPendingRequest(BSTR contactId) override {
    const std::wstring id = Text(contactId);
    Record("Store.OpenPendingRequest", {id});
    const std::wstring user = SignedInUser();
    {
      std::lock_guard<std::mutex> lock(St().mu);
      UserBox* box = BoxOf(user, false);
      // Opening changes neither the messages nor the seen counters. A null list means there is no
      // box, and the return value below tells nobody signed in apart from an id with no request.
      const auto* requests = box ? &box->stored[MessageKind_AddFriend] : nullptr;
      // Only the signed-in user's own request is shown to him.
      if (!requests || std::none_of(requests->begin(), requests->end(), [&](const CIMTextMessage& m) {
            return InfoId(MessageKind_AddFriend, m) == id;
          }))
        return user.empty() ? kNotSignedIn : E_INVALIDARG;
    }
    SimSay("store: the add-friend request of " + qx::WideToUtf8Std(id) + " is shown");
    return S_OK;
  }
};

// Carries a tribe id from one caller to another, so unlike the other services here it has state of
// its own and is registered to be made new for each request.
class TribeMsgObjectImpl final : public ComObject<ITribeMsgObject> {
 public:
  HRESULT IsValid(VARIANT_BOOL* valid) override {
    if (!valid) return E_POINTER;
    *valid = !id_.empty() && iswdigit(id_[0]) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetTribeId(BSTR tribeId) override {
    id_ = Text(tribeId);
    return S_OK;
  }
  HRESULT GetTribeId(BSTR* tribeId) override { return HandOutText(id_, tribeId); }

 private:
  std::wstring id_;
};

class AdService final : public ComObject<ITribeAdService> {
 public:
  // A key that is refused and a file that cannot be opened give the same outcome, an empty path,
  // so callers should test the text and not just the result.
  HRESULT GetBillboardFile(BSTR key, LONG flag, BSTR* path) override {
    if (!path) return E_POINTER;
    const std::wstring name = Text(key);
    Record("Ad.GetBillboardFile", {name}, {flag});
    std::wstring folder;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      // Copied out so that the file check below runs without holding the lock.
      folder = St().billboardFolder;
    }
    if (folder.empty()) folder = qx::Utf8ToWideStd(SimPath("billboard"));
    // Only plain names: a key never leads out of the billboard folder.
    const bool plain = !name.empty() && name.find_first_of(L"/\\.") == std::wstring::npos;
    // The key "a" becomes "a.xml" in the folder. The extension is added here, so a key that brings
    // its own has a dot and is refused.
    std::wstring file = plain ? folder + L"/" + name + L".xml" : std::wstring();
    if (!file.empty() && !std::ifstream(qx::NativePath(file)).good()) file.clear();
    return HandOutText(file, path);
  }
  HRESULT ReportPageView(BSTR category, BSTR ids, LONG count) override {
    Record("Ad.ReportPageView", {Text(category), Text(ids)}, {count});
    SimSay("adverts: " + std::to_string(count) + " views of " + qx::WideToUtf8Std(Text(ids)) + " reported");
    std::lock_guard<std::mutex> lock(St().mu);
    // The report is logged and announced before this result is chosen, so a test sees the attempt
    // even when failure was switched on.
    return St().reportFails ? E_FAIL : S_OK;
  }
  HRESULT EndSession() override {
    // Goes into the separate end-session record under this service's class id, not into the log
    // used by the other methods.
    RecordEndSession(__uuidof(TribeAdService));
    return S_OK;
  }
};

// Opens no real window: each request is logged, and the page calls also print a line so that a
// person at the simulation can follow.
class SettingWnd final : public ComObject<ITribeSettingWnd> {
 public:
  HRESULT ShowTribeManagePage(BSTR tribeId, LONG page, BSTR text) override {
    Record("TribeWnd.ShowTribeManagePage", {Text(tribeId), Text(text)}, {page});
    SimSay("tribe window: page " + std::to_string(page) + " of " + qx::WideToUtf8Std(Text(tribeId)));
    return S_OK;
  }
  HRESULT ShowTribeInfo(BSTR tribeId, BSTR tribeName, BSTR extension) override {
    Record("TribeWnd.ShowTribeInfo", {Text(tribeId), Text(tribeName), Text(extension)});
    SimSay("tribe window: information of " + qx::WideToUtf8Std(Text(tribeId)));
    return S_OK;
  }
  HRESULT SetSkinColor(ULONG color) override {
    Record("TribeWnd.SetSkinColor", {}, {static_cast<LONG>(color)});
    return S_OK;
  }
};

// Runs while static objects are built. Apart from the tribe message object these classes keep
// their data in St(), so it does not matter how many instances exist.
struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(CLSID_TribeService, [](REFIID iid, void** ppv) { return HandOut(new TribeServiceImpl, iid, ppv); });
    RegisterClass(CLSID_MessageBoxService, [](REFIID iid, void** ppv) { return HandOut(new Store, iid, ppv); });
    RegisterClass(
        CLSID_TribeMsgObject, [](REFIID iid, void** ppv) { return HandOut(new TribeMsgObjectImpl, iid, ppv); },
        qx::zqcore::kNewInstanceEveryRequest);
    RegisterClass(CLSID_TribeAdService, [](REFIID iid, void** ppv) { return HandOut(new AdService, iid, ppv); });
    RegisterClass(CLSID_TribeSettingWnd, [](REFIID iid, void** ppv) { return HandOut(new SettingWnd, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetTribeStoreCalls() { return St().log.Calls(); }
void ClearTribeStoreCalls() { St().log.Clear(); }

// The user is found out before the call, because GetStoredMessagesOf takes the lock.
std::vector<CIMTextMessage> GetStoredMessages(LONG kind) { return GetStoredMessagesOf(SignedInUser(), kind); }

std::vector<CIMTextMessage> GetStoredMessagesOf(const std::wstring& userId, LONG kind) {
  std::lock_guard<std::mutex> lock(St().mu);
  UserBox* box = BoxOf(userId, false);
  if (!box) return {};
  auto it = box->stored.find(kind);
  // A copy, so tests can inspect it while the store changes. An unknown user and an unused kind
  // both give an empty list.
  return it == box->stored.end() ? std::vector<CIMTextMessage>() : it->second;
}

std::vector<std::wstring> DescribeStore() {
  // First one line per stored message, as kind, contact, sender, tag in brackets and text, then
  // one line per join request with its pending count. All of it is for the signed-in user and
  // empty without one.
  std::vector<std::wstring> out;
  const std::wstring user = SignedInUser();
  std::lock_guard<std::mutex> lock(St().mu);
  UserBox* box = BoxOf(user, false);
  if (!box) return out;
  for (const auto& [kind, messages] : box->stored)
    for (const CIMTextMessage& m : messages)
      out.push_back(std::to_wstring(kind) + L" " + m.contactId.GetString() + L" " + m.senderId.GetString() + L" [" +
                    m.tag.GetString() + L"] " + m.text.GetString());
  for (const CMessagesInfo& info : InfosLocked(*box, MessageKind_AddTribe))
    out.push_back(L"join request of " + std::wstring(info.applicantId.GetString()) + L" to " +
                  info.tribeId.GetString() + L": " + std::to_wstring(info.pendingCount) + L" pending \"" +
                  info.text2.GetString() + L"\"");
  return out;
}

void SetTribesFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().tribesFile = path;
  // Nothing is read here; clearing the mark makes the next lookup load the new file. Stored
  // messages are not touched, and an empty path goes back to the default file.
  St().loaded = false;
  St().tribes.clear();
}
void SetBillboardFolder(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().billboardFolder = path;
}
void SetReportPageViewFails(bool fails) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().reportFails = fails;
}
// Returns the state to that of a fresh start while keeping the State object itself, so the
// references and the mutex stay usable.
void ResetTribeStoreForTesting() {
  std::lock_guard<std::mutex> lock(St().mu);
  State& s = St();
  s.log.Clear();
  s.loaded = false;
  s.tribes.clear();
  s.tribesFile.clear();
  s.billboardFolder.clear();
  s.reportFails = false;
  s.lastTribe.clear();
  s.boxes.clear();
}

}  // namespace qx::services

// False when nobody's tribe matches or the member is not listed, and name is then left as it was,
// so the caller can put a default there beforehand.
bool IMTribeMember_GetDispName(const CString& tribeId, const CString& memberId, CString& name, bool) {
  qx::services::SimTribe t;
  if (!qx::services::FindTribe(static_cast<const wchar_t*>(tribeId), &t)) return false;
  auto it = t.members.find(static_cast<const wchar_t*>(memberId));
  if (it == t.members.end()) return false;
  name = it->second.c_str();
  return true;
}

// The empty string stands both for a tribe the user is not in and for one whose file entry has no
// name.
CString IMT_GetTribeName(const CString& tribeId) {
  qx::services::SimTribe t;
  if (!qx::services::FindTribe(static_cast<const wchar_t*>(tribeId), &t)) return CString();
  return CString(t.name.c_str());
}

// Uses the same clock that stamps the simulated messages, so the two can be compared; the argument
// makes no difference.
LONGLONG IMCM_GetLocalSvrTime(int) { return qx::ClockTimeT(); }

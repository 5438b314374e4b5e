#include "platform/services/tribestore.h"

#include <algorithm>
#include <fstream>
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

struct SimTribe {
  std::wstring name;
  LONG recvMode = 0;
  LONG state = 0;
  std::map<std::wstring, std::wstring> members;  // id -> display name
};
using TribeMap = std::map<std::wstring, SimTribe>;  // by tribe id

struct State {
  std::mutex mu;
  CallLog log;
  bool loaded = false;
  std::map<std::wstring, TribeMap> tribes;  // by user id
  std::wstring tribesFile;
  std::wstring billboardFolder;
  bool reportFails = false;
  std::wstring lastTribe;  // the tribe last asked about (QueryTribeObject)
  std::map<LONG, std::vector<CIMTextMessage>> stored;
  std::map<LONG, std::map<std::wstring, size_t>> seen;  // kind -> id -> messages there when last opened
};
State& St() {
  static auto* s = new State;
  return *s;
}

void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

std::string SimPath(const char* name) { return qx::NativePath(qx::GetExecutableDir()) + "sim/" + name; }

// Under St().mu.
void LoadLocked() {
  State& s = St();
  if (s.loaded) return;
  s.loaded = true;
  const std::string path = s.tribesFile.empty() ? SimPath("tribes.json") : qx::NativePath(s.tribesFile);
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::obj_type) return;
  for (const auto& [user, list] : root.get_obj()) {
    if (list.type() != json_spirit::obj_type) continue;
    for (const auto& [id, entry] : list.get_obj()) {
      if (entry.type() != json_spirit::obj_type) continue;
      SimTribe t;
      const auto& o = entry.get_obj();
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
  IMCU_GetCurrentUserID(user);
  std::lock_guard<std::mutex> lock(St().mu);
  LoadLocked();
  auto u = St().tribes.find(static_cast<const wchar_t*>(user));
  if (u == St().tribes.end()) return false;
  auto t = u->second.find(id);
  if (t == u->second.end()) return false;
  if (out) *out = t->second;
  return true;
}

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
    info->text1 = qx::WideToMultiByte(936, id_);
    info->text2 = qx::WideToMultiByte(936, tribe_.name);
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
    const bool found = FindTribe(id, &t);
    Record("Tribe.GetTribeInfo", {id}, {found ? 1 : 0});
    if (!found) return E_FAIL;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      St().lastTribe = id;
    }
    *tribe = new Tribe(id, std::move(t));
    return S_OK;
  }
  HRESULT QueryTribeObject(LONG a, LONG b, ITribe** tribe) override {
    if (!tribe) return E_POINTER;
    *tribe = nullptr;
    Record("Tribe.QueryTribeObject", {}, {a, b});
    std::wstring id;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      id = St().lastTribe;
    }
    SimTribe t;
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
    St().lastTribe.clear();
    return S_OK;
  }
};

// Requests are kept under their sender, messages under their conversation.
std::wstring InfoId(LONG kind, const CIMTextMessage& m) {
  return static_cast<const wchar_t*>(kind == MessageKind_AddFriend || kind == MessageKind_AddTribe ? m.senderId
                                                                                                   : m.contactId);
}

class Store final : public ComObject<IMessageBoxService> {
 public:
  HRESULT GetPendingMessages(IUnknown** messages) override {
    if (!messages) return E_POINTER;
    std::lock_guard<std::mutex> lock(St().mu);
    auto it = St().stored.find(MessageKind_AddFriend);
    *messages = nullptr;
    if (it == St().stored.end() || it->second.empty()) return S_OK;
    auto* v = new CIMTextMessageVector;
    v->messages = it->second;
    *messages = v;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG kind, IUnknown** infos) override {
    if (!infos) return E_POINTER;
    *infos = nullptr;
    std::lock_guard<std::mutex> lock(St().mu);
    auto it = St().stored.find(kind);
    if (it == St().stored.end() || it->second.empty()) return S_OK;
    auto* v = new CMessagesInfoVector;
    for (const CIMTextMessage& m : it->second) {
      const std::wstring id = InfoId(kind, m);
      auto info = std::find_if(v->infos.begin(), v->infos.end(),
                               [&](const CMessagesInfo& i) { return std::wstring(i.id.GetString()) == id; });
      if (info == v->infos.end()) {
        v->infos.push_back(CMessagesInfo{});
        info = v->infos.end() - 1;
        info->id = id.c_str();
      }
      ++info->pendingCount;
      info->lastTime = std::max(info->lastTime, m.time);
      info->text1 = m.senderId;
      info->text2 = m.text;
    }
    // The second counter holds the messages that came since the chat was last opened (the first,
    // messages shown but not read, stays 0 here).
    for (CMessagesInfo& info : v->infos) {
      const size_t seen = St().seen[kind][static_cast<const wchar_t*>(info.id)];
      info.pendingCount = info.pendingCount > seen ? info.pendingCount - static_cast<ULONG>(seen) : 0;
      info.flags = info.pendingCount ? 1 : 0;
    }
    *infos = v;
    return S_OK;
  }
  HRESULT AddMessages(LONG kind, const CIMTextMessage* messages, ULONG count) override {
    if (!messages && count) return E_POINTER;
    std::vector<std::wstring> args{std::to_wstring(kind)};
    std::vector<LONG> numbers{kind, static_cast<LONG>(count)};
    std::lock_guard<std::mutex> lock(St().mu);
    for (ULONG i = 0; i < count; ++i) {
      const CIMTextMessage& m = messages[i];
      St().stored[kind].push_back(m);
      args.push_back(std::wstring(m.contactId.GetString()) + L"|" + m.senderId.GetString() + L"|" +
                     m.senderName.GetString() + L"|" + m.tag.GetString() + L"|" + m.text.GetString());
      numbers.push_back(static_cast<LONG>(m.flags));
      numbers.push_back(m.robotReply);
    }
    St().log.Add({"Store.AddMessages", std::move(args), std::move(numbers)});
    return S_OK;
  }
  // No id: every chat of the kind was seen.
  HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR secondId, LONG flag) override {
    Record("Store.NotifyChatOpened", {Text(id), Text(secondId)}, {kind, flag});
    {
      std::lock_guard<std::mutex> lock(St().mu);
      auto& seen = St().seen[kind];
      const std::wstring opened = Text(id);
      for (const CIMTextMessage& m : St().stored[kind]) {
        const std::wstring chat = InfoId(kind, m);
        if (opened.empty() || chat == opened) seen[chat] = 0;
      }
      for (const CIMTextMessage& m : St().stored[kind]) {
        const std::wstring chat = InfoId(kind, m);
        if (opened.empty() || chat == opened) ++seen[chat];
      }
    }
    if (kind == MessageKind_Tribe) PostSimMessage(L"im.biz.ui.refreshtribemsg", nullptr);
    return S_OK;
  }
  HRESULT RemovePendingRequest(BSTR contactId) override {
    const std::wstring id = Text(contactId);
    Record("Store.RemovePendingRequest", {id});
    {
      std::lock_guard<std::mutex> lock(St().mu);
      auto& requests = St().stored[MessageKind_AddFriend];
      std::erase_if(requests, [&](const CIMTextMessage& m) { return InfoId(MessageKind_AddFriend, m) == id; });
      St().seen[MessageKind_AddFriend].erase(id);
    }
    PostSimMessage(L"im.biz.ui.refreshaddfrdmsg", nullptr);
    return S_OK;
  }
  HRESULT RemoveAllPendingRequests() override {
    Record("Store.RemoveAllPendingRequests");
    {
      std::lock_guard<std::mutex> lock(St().mu);
      St().stored.erase(MessageKind_AddFriend);
      St().seen.erase(MessageKind_AddFriend);
    }
    PostSimMessage(L"im.biz.ui.refreshaddfrdmsg", nullptr);
    return S_OK;
  }
  // The user sees the request; he answers it there, so the store keeps it until told to drop it.
  HRESULT OpenPendingRequest(BSTR contactId) override {
    const std::wstring id = Text(contactId);
    Record("Store.OpenPendingRequest", {id});
    SimSay("store: the add-friend request of " + qx::WideToUtf8Std(id) + " is shown");
    return S_OK;
  }
};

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
  HRESULT GetBillboardFile(BSTR key, LONG flag, BSTR* path) override {
    if (!path) return E_POINTER;
    const std::wstring name = Text(key);
    Record("Ad.GetBillboardFile", {name}, {flag});
    std::wstring folder;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      folder = St().billboardFolder;
    }
    if (folder.empty()) folder = qx::Utf8ToWideStd(SimPath("billboard"));
    // Only plain names: a key never leads out of the billboard folder.
    const bool plain = !name.empty() && name.find_first_of(L"/\\.") == std::wstring::npos;
    std::wstring file = plain ? folder + L"/" + name + L".xml" : std::wstring();
    if (!file.empty() && !std::ifstream(qx::NativePath(file)).good()) file.clear();
    return HandOutText(file, path);
  }
  HRESULT ReportPageView(BSTR category, BSTR ids, LONG count) override {
    Record("Ad.ReportPageView", {Text(category), Text(ids)}, {count});
    SimSay("adverts: " + std::to_string(count) + " views of " + qx::WideToUtf8Std(Text(ids)) + " reported");
    std::lock_guard<std::mutex> lock(St().mu);
    return St().reportFails ? E_FAIL : S_OK;
  }
};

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
};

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

std::vector<CIMTextMessage> GetStoredMessages(LONG kind) {
  std::lock_guard<std::mutex> lock(St().mu);
  auto it = St().stored.find(kind);
  return it == St().stored.end() ? std::vector<CIMTextMessage>() : it->second;
}

std::vector<std::wstring> DescribeStore() {
  std::vector<std::wstring> out;
  std::lock_guard<std::mutex> lock(St().mu);
  for (const auto& [kind, messages] : St().stored)
    for (const CIMTextMessage& m : messages)
      out.push_back(std::to_wstring(kind) + L" " + m.contactId.GetString() + L" " + m.senderId.GetString() + L" [" +
                    m.tag.GetString() + L"] " + m.text.GetString());
  return out;
}

void SetTribesFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().tribesFile = path;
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
  s.stored.clear();
  s.seen.clear();
}

}  // namespace qx::services

bool IMTribeMember_GetDispName(const CString& tribeId, const CString& memberId, CString& name, bool) {
  qx::services::SimTribe t;
  if (!qx::services::FindTribe(static_cast<const wchar_t*>(tribeId), &t)) return false;
  auto it = t.members.find(static_cast<const wchar_t*>(memberId));
  if (it == t.members.end()) return false;
  name = it->second.c_str();
  return true;
}

CString IMT_GetTribeName(const CString& tribeId) {
  qx::services::SimTribe t;
  if (!qx::services::FindTribe(static_cast<const wchar_t*>(tribeId), &t)) return CString();
  return CString(t.name.c_str());
}

LONGLONG IMCM_GetLocalSvrTime(int) { return qx::ClockTimeT(); }

// The float manager's merge, its latest-item search and the count updates it posts.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ChatDlgMgr/ChatFloatMsgMgr.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"
#include "core/tests/fake_chat_dialog_mgr.h"
#include "platform/services/comobject.h"
#include "platform/services/imcu.h"
#include "platform/services/loginservice.h"
#include "platform/services/tribestore.h"
#include "platform/services/uitext.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/tribestore.h"

namespace {

ChatPromptItem Item(UINT type, const wchar_t* id, LONGLONG time, LONG unread = 0, INT32 atMe = 0, INT32 concern = 0,
                    const wchar_t* desc = L"") {
  ChatPromptItem item;
  item.uType = type;
  item.strId = id;
  item.timeLasting = time;
  item.lUnReadNum = unread;
  item.bAtMe = atMe;
  item.bConcern = concern;
  item.strDesc = desc;
  return item;
}

ChatPromptItemMap Map(std::initializer_list<ChatPromptItem> items) {
  ChatPromptItemMap map;
  for (const ChatPromptItem& i : items) map[i.strId] = i;
  return map;
}

// The manager made with no reference: the fixture takes the first.
class FloatMgrFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::zqcore::ResetDefaultBusForTesting();
    mgr = new CChatFloatMsgMgr;
    mgr->AddRef();
  }
  void TearDown() override {
    mgr->Release();
    qx::zqcore::ResetDefaultBusForTesting();
  }
  void Fill(const ChatPromptItemMap& items) {
    for (UINT kind : {1u, 2u, 3u}) {
      ChatPromptItemMap ofKind;
      for (const auto& [id, item] : items)
        if (item.uType == kind) ofKind[id] = item;
      mgr->MergeItems(kind, ofKind);
    }
  }
  ChatPromptItemMap Items() const {
    ChatPromptItemMap items;
    mgr->GetFloatItems(items);
    return items;
  }
  CChatFloatMsgMgr* mgr = nullptr;
};

TEST_F(FloatMgrFixture, MergeReplacesOneKindKeepsRaisedFlagsAndLeavesOtherKinds) {
  const struct {
    const char* what;
    ChatPromptItemMap before;
    UINT kind;
    ChatPromptItemMap fresh;
    ChatPromptItemMap after;
    bool countChanged;
  } cases[] = {
      {"new items are added", {}, 3, Map({Item(3, L"10001", 5, 2)}), Map({Item(3, L"10001", 5, 2)}), true},
      {"an item of the kind takes the new numbers and summary",
       Map({Item(3, L"10001", 5, 2, 0, 0, L"old")}), 3, Map({Item(3, L"10001", 9, 4, 0, 0, L"new")}),
       Map({Item(3, L"10001", 9, 4, 0, 0, L"new")}), false},
      {"a raised at-me or attention flag stays raised", Map({Item(3, L"10001", 5, 1, 1, 1)}), 3,
       Map({Item(3, L"10001", 6, 2, 0, 0)}), Map({Item(3, L"10001", 6, 2, 1, 1)}), false},
      {"a flag rises with the new item", Map({Item(3, L"10001", 5, 1, 0, 0)}), 3, Map({Item(3, L"10001", 6, 2, 1, 0)}),
       Map({Item(3, L"10001", 6, 2, 1, 0)}), false},
      {"an item missing from the new map goes", Map({Item(2, L"dezodirebob", 3), Item(2, L"dezodirecarol", 4)}), 2,
       Map({Item(2, L"dezodirecarol", 4)}), Map({Item(2, L"dezodirecarol", 4)}), true},
      {"an empty (failed) read empties its kind only",
       Map({Item(1, L"Messages", 1, 2), Item(2, L"dezodirebob", 3), Item(3, L"10001", 5)}), 2, {},
       Map({Item(1, L"Messages", 1, 2), Item(3, L"10001", 5)}), true},
      {"other kinds stay untouched by a refresh", Map({Item(1, L"Messages", 1, 2), Item(3, L"10001", 5, 7, 1, 0)}), 1,
       Map({Item(1, L"Messages", 1, 5)}), Map({Item(1, L"Messages", 1, 5), Item(3, L"10001", 5, 7, 1, 0)}), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mgr->MergeItems(1, {});
    mgr->MergeItems(2, {});
    mgr->MergeItems(3, {});
    Fill(c.before);
    EXPECT_EQ(mgr->MergeItems(c.kind, c.fresh), c.countChanged);
    EXPECT_EQ(Items(), c.after);
    EXPECT_EQ(mgr->GetPromptCount(), static_cast<LONG>(c.after.size()));
  }
}

TEST_F(FloatMgrFixture, LatestItemIsTheStrictlyGreatestPositiveTimeOfTheKind) {
  const struct {
    const char* what;
    ChatPromptItemMap items;
    UINT kind;
    bool found;
    const wchar_t* id;
  } cases[] = {
      {"the later of two tribes", Map({Item(3, L"10001", 5), Item(3, L"10002", 9)}), 3, true, L"10002"},
      {"equal times: the first in id order", Map({Item(3, L"10002", 7), Item(3, L"10001", 7)}), 3, true, L"10001"},
      {"times of 0 never qualify", Map({Item(3, L"10001", 0), Item(3, L"10002", 0)}), 3, false, L""},
      {"negative times never qualify", Map({Item(2, L"dezodirebob", -4)}), 2, false, L""},
      {"other kinds are not looked at", Map({Item(2, L"dezodirebob", 50), Item(3, L"10001", 2)}), 3, true, L"10001"},
      {"kind 0 finds nothing", Map({Item(3, L"10001", 5)}), 0, false, L""},
      {"an empty map finds nothing", {}, 3, false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (UINT k : {1u, 2u, 3u}) mgr->MergeItems(k, {});
    Fill(c.items);
    ChatPromptItem out = Item(9, L"untouched", 1);
    EXPECT_EQ(mgr->FindLatestItem(out, c.kind), c.found);
    EXPECT_EQ(out.strId, CString(c.found ? c.id : L"untouched"));
  }
}

TEST_F(FloatMgrFixture, GetFloatItemsLeavesTheCallersMapAloneWhenEmpty) {
  ChatPromptItemMap callers = Map({Item(2, L"kept", 1)});
  EXPECT_FALSE(mgr->GetFloatItems(callers));
  EXPECT_EQ(callers, Map({Item(2, L"kept", 1)}));
  Fill(Map({Item(3, L"10001", 5)}));
  EXPECT_TRUE(mgr->GetFloatItems(callers));
  EXPECT_EQ(callers, Map({Item(3, L"10001", 5)}));
}

TEST(ChatPromptItems, TravelAsItemTreesAndMissingFieldsKeepTheDefaults) {
  const ChatPromptItemMap items = Map({Item(1, L"Messages", 1, 2), Item(3, L"10001", 1234567890123LL, 3, 1, 1, L"hi")});
  ChatPromptItemMap back;
  ASSERT_EQ(ReadChatPromptItemsXParam(MakeChatPromptItemsXParam(items), back), S_OK);
  EXPECT_EQ(back, items);

  // An "item" with only its id and kind; one without id is skipped.
  struct Partial {
    void Serialize(XParamNodeWriter& w) const {
      XParamNodeWriter first = w.Child(L"item");
      CString id = L"10009";
      UINT type = 3;
      WriteStringField(first, {L"id", &id});
      WriteUIntField(first, {L"uType", &type});
      XParamNodeWriter second = first.Sibling();
      WriteUIntField(second, {L"uType", &type});
    }
  };
  ASSERT_EQ(ReadChatPromptItemsXParam(MakeXParamFrom(Partial{}), back), S_OK);
  ChatPromptItem expected;
  expected.uType = 3;
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back.begin()->first, CString(L"10009"));
  EXPECT_EQ(back.begin()->second, expected);
}

// The chat dialog manager answers the first-not-notified count a test sets.
LONG g_heldCount = 0;
class HeldCountManager final : public ChatDialogMgrNotImpl<fakechat::DispatchBase<IChatDialogMgr>> {
 public:
  HRESULT GetFirstNotNotifyMsgCount(LONG* count) override {
    *count = g_heldCount;
    return S_OK;
  }
};

class FloatCountFixture : public FloatMgrFixture {
 protected:
  void Refresh(LONG held) {
    g_heldCount = held;
    PostOnDefaultBus(L"im.biz.ui.notifyimmsg");
    qx::gui::RunUntilIdle();
  }
  qx::zqcore::ScopedClassOverride manager_{
      CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) { return qx::services::HandOut(new HeldCountManager, iid, ppv); }};
  // No store: the add-friend and tribe reads are empty.
  qx::zqcore::ScopedClassOverride store_{CLSID_MessageBoxService, [](REFIID, void** ppv) {
                                           *ppv = nullptr;
                                           return CLASS_E_CLASSNOTAVAILABLE;
                                         }};
};

TEST_F(FloatCountFixture, CountUpdatesArePostedOnlyWhenTheNumberOfItemsChanges) {
  qx::zqcore::BusSpy spy;
  const struct {
    LONG held;
    size_t posts;     // "biz.qxchat.promptcnt.update" so far
    LONG unread;      // of the instant-message item; -1 when there is none
  } steps[] = {{3, 1, 3}, {5, 1, 5}, {5, 1, 5}, {0, 2, -1}, {0, 2, -1}, {1, 3, 1}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.held);
    Refresh(s.held);
    EXPECT_EQ(spy.Count(L"biz.qxchat.promptcnt.update"), s.posts);
    ChatPromptItemMap items = Items();
    if (s.unread < 0) {
      EXPECT_TRUE(items.empty());
      continue;
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, CString(L"Messages")) << "keyed by the text of chatfloat.immsg";
    EXPECT_EQ(items.begin()->second, Item(1, L"Messages", 1, s.unread));
  }
  qx::zqcore::BusRecord last;
  ASSERT_TRUE(spy.Last(L"biz.qxchat.promptcnt.update", &last));
  LONG count = -1;
  ASSERT_EQ(ZqXParamToClass(QueryXParam(last.param), count), S_OK);
  EXPECT_EQ(count, 1) << "the count as the tree's single value";
}

// ---- the reads behind the refreshes, over a message store and a tribe side that answer as set ----

struct StoreWorld {
  std::vector<CMessagesInfo> tribes;
  std::vector<CIMTextMessage> pending;  // add-friend requests, all waiting
  std::map<std::wstring, LONG> tribeStates;
};
StoreWorld* g_store = nullptr;

class StoreStub final : public qx::services::ComObject<IMessageBoxService> {
 public:
  HRESULT GetPendingMessages(IUnknown** messages) override {
    auto* v = new CIMTextMessageVector;
    v->messages = g_store->pending;
    *messages = v;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG kind, IUnknown** infos) override {
    auto* v = new CMessagesInfoVector;
    if (kind == MessageKind_Tribe) v->infos = g_store->tribes;
    if (kind == MessageKind_AddFriend) {
      for (const CIMTextMessage& m : g_store->pending) {
        CMessagesInfo info;
        info.id = m.contactId;
        info.flags = 1;
        v->infos.push_back(info);
      }
    }
    *infos = v;
    return S_OK;
  }
  HRESULT NotifyChatOpened(LONG, BSTR, BSTR, LONG) override { return S_OK; }
};

class TribeStub final : public qx::services::ComObject<ITribe> {
 public:
  explicit TribeStub(LONG state) : state_(state) {}
  HRESULT GetState(LONG* state) override {
    *state = state_;
    return S_OK;
  }

 private:
  LONG state_;
};

class TribeSideStub final : public qx::services::ComObject<ITribeService> {
 public:
  HRESULT GetTribeInfo(BSTR id, ITribe** tribe) override {
    *tribe = nullptr;
    auto it = g_store->tribeStates.find(id ? id : L"");
    if (it == g_store->tribeStates.end()) return E_FAIL;
    *tribe = new TribeStub(it->second);
    return S_OK;
  }
};

class FloatReadsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    g_store = &world_;
    qx::services::LoginSession session;
    session.vzLogined = session.qxLogined = true;
    session.site = L"dodavero";
    session.account = L"alice";
    qx::services::SetLoginSessionForTesting(session);
    ASSERT_TRUE(IMCU_SetConfig(L"TribeConcern", L"10001/dezodirecarol, 10002/dezodirebob"));
    qx::services::SetUiTextOverride(L"", L"TribeAtNoitfyPicText", std::wstring(L"[P]"));
  }
  void TearDown() override {
    IMCU_SetConfig(L"TribeConcern", L"");
    qx::services::ClearUiTextOverrides();
    qx::services::SetLoginSessionForTesting(qx::services::LoginSession());
    qx::zqcore::ResetForTesting();  // the stubs' instances go with the test
    g_store = nullptr;
  }
  static CMessagesInfo Tribe(const wchar_t* id, const wchar_t* sender, const wchar_t* html, LONGLONG time,
                             ULONG unread, ULONG pending) {
    CMessagesInfo info;
    info.id = id;
    info.text1 = sender;
    info.text2 = html;
    info.lastTime = time;
    info.unreadCount = unread;
    info.pendingCount = pending;
    info.flags = 1;
    return info;
  }
  StoreWorld world_;
  qx::zqcore::ScopedClassOverride store_{
      CLSID_MessageBoxService, [](REFIID iid, void** ppv) { return qx::services::HandOut(new StoreStub, iid, ppv); }};
  qx::zqcore::ScopedClassOverride tribes_{
      CLSID_TribeService, [](REFIID iid, void** ppv) { return qx::services::HandOut(new TribeSideStub, iid, ppv); }};
};

TEST_F(FloatReadsFixture, TribeItemsCarryTheSummaryTheMentionAndTheAttentionFlag) {
  world_.tribeStates = {{L"10001", 0}, {L"10002", 0}, {L"10003", 0}, {L"10004", 2}};
  world_.tribes = {
      Tribe(L"10001", L"dezodirecarol", L"@alice look <b>here</b>", 5, 1, 2),
      Tribe(L"10002", L"dezodiremallory", L"", 9, 0, 1),
      Tribe(L"10003", L"dezodirebob", L"<img src=\"pic:picture|x.png\">@<b>alice</b>x &lt;b&gt;", 7, 0, 4),
      Tribe(L"10004", L"dezodirebob", L"closed tribe", 8, 0, 1),  // not a normal tribe: no item
  };
  EXPECT_EQ(ReadTribeItems(),
            Map({Item(3, L"10001", 5, 3, 1, 1, L"@alice look here"),
                 // An empty content takes no summary; the flag is the sender's, not someone else's.
                 Item(3, L"10002", 9, 1, 0, 0, L""),
                 // Mentions are read from the summary text as it stands.
                 Item(3, L"10003", 7, 4, 1, 0, L"[P]@alicex &lt;b&gt;")}));
}

TEST_F(FloatReadsFixture, AddFriendItemsAreKeyedByTheRequesterWithTheRequestTime) {
  auto request = [](const wchar_t* contact, LONGLONG time) {
    CIMTextMessage m;
    m.contactId = contact;
    m.time = time;
    return m;
  };
  world_.pending = {request(L"dezodiredave", 3), request(L"", 4), request(L"dezodireerin", 6)};
  EXPECT_EQ(ReadAddFriendItems(), Map({Item(2, L"dezodiredave", 3), Item(2, L"dezodireerin", 6)}));
  world_.pending.clear();
  EXPECT_TRUE(ReadAddFriendItems().empty());
}

// ---- the same reads over the client's message store (the stand-in the host runs) ----------------

class FloatStoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    qx::zqcore::ResetForTesting();  // no instance of an earlier test's store
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetTribeStoreForTesting();
    qx::services::LoginSession session;
    session.vzLogined = session.qxLogined = true;
    session.site = L"dodavero";
    session.account = L"alice";
    qx::services::SetLoginSessionForTesting(session);
    store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService);
    ASSERT_TRUE(store);
  }
  void TearDown() override {
    store = nullptr;
    qx::services::ResetTribeStoreForTesting();
    qx::services::SetLoginSessionForTesting(qx::services::LoginSession());
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
  }
  void File(LONG kind, const wchar_t* conversation, const wchar_t* sender, const wchar_t* text, LONGLONG time) {
    CIMTextMessage m;
    m.contactId = conversation;
    m.senderId = sender;
    m.text = text;
    m.time = time;
    ASSERT_EQ(store->AddMessages(kind, &m, 1), S_OK);
  }
  // The tribe items as "id count desc".
  static std::vector<std::wstring> Tribes() {
    std::vector<std::wstring> out;
    for (const auto& [id, item] : ReadTribeItems())
      out.push_back(std::wstring(id.GetString()) + L" " + std::to_wstring(item.lUnReadNum) + L" " +
                    item.strDesc.GetString());
    return out;
  }
  IMessageBoxServicePtr store;
};

TEST_F(FloatStoreFixture, ATribeCountsItsMessagesSinceItsChatWasLastOpened) {
  qx::zqcore::BusSpy spy;
  File(MessageKind_Tribe, L"10001", L"dezodirebob", L"one", 5);
  File(MessageKind_Tribe, L"10001", L"dezodirebob", L"<i>two</i>", 6);
  File(MessageKind_Tribe, L"99999", L"dezodirebob", L"not alice's tribe", 7);
  EXPECT_EQ(Tribes(), std::vector<std::wstring>{L"10001 2 two"});
  ASSERT_EQ(store->NotifyChatOpened(MessageKind_Tribe, _bstr_t(L"10001"), nullptr, 0), S_OK);
  EXPECT_TRUE(Tribes().empty());
  File(MessageKind_Tribe, L"10001", L"dezodirebob", L"three", 8);
  EXPECT_EQ(Tribes(), std::vector<std::wstring>{L"10001 1 three"});
  ASSERT_EQ(store->NotifyChatOpened(MessageKind_Tribe, nullptr, nullptr, 0), S_OK) << "no id: every tribe";
  EXPECT_TRUE(Tribes().empty());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy.Count(L"im.biz.ui.refreshtribemsg"), 2u);
}

TEST_F(FloatStoreFixture, RequestsLeaveTheStoreOneByOneOrAll) {
  qx::zqcore::BusSpy spy;
  File(MessageKind_AddFriend, L"dezodiredave", L"dezodiredave", L"hi", 3);
  File(MessageKind_AddFriend, L"dezodireerin", L"dezodireerin", L"hello", 4);
  EXPECT_EQ(ReadAddFriendItems(), Map({Item(2, L"dezodiredave", 3), Item(2, L"dezodireerin", 4)}));
  ASSERT_EQ(store->OpenPendingRequest(_bstr_t(L"dezodiredave")), S_OK);
  EXPECT_EQ(ReadAddFriendItems().size(), 2u) << "showing a request keeps it";
  ASSERT_EQ(store->RemovePendingRequest(_bstr_t(L"dezodiredave")), S_OK);
  EXPECT_EQ(ReadAddFriendItems(), Map({Item(2, L"dezodireerin", 4)}));
  ASSERT_EQ(store->RemoveAllPendingRequests(), S_OK);
  EXPECT_TRUE(ReadAddFriendItems().empty());
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy.Count(L"im.biz.ui.refreshaddfrdmsg"), 2u);
}

}  // namespace

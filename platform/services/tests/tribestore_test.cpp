// The message-store stand-in as the layer reaches it: each user's stored messages, requests and
// counts are his own; whoever is signed in is the only one any query or change reaches.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/services/sim/loginservice.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/tests/object_table_fixture.h"
#include "platform/services/sim/tribestore.h"

using qx::services::testing::Bstr;
using qx::services::testing::Ref;

namespace {

// The cast turns the unsigned literal into the negative value a failing HRESULT has. It is what
// the store's changing calls return while nobody is signed in.
constexpr HRESULT kNotSignedIn = static_cast<HRESULT>(0x800704DD);

// Both ids are an eight-letter site followed by the account, because SignIn cuts them by position:
// "dodaveroalice" becomes site "dodavero" and account "alice".
const std::wstring kAlice = L"dodaveroalice";
const std::wstring kBob = L"dezodirebob";

class TribeStoreTest : public qx::services::testing::ObjectTableTest {
 protected:
  TribeStoreTest() : ObjectTableTest("tribestore") {}

  // The store and the login session are shared by the whole process, so both are wiped before a
  // test as well as after it; what an earlier test filed would otherwise show up in the counts.
  void SetUp() override {
    ObjectTableTest::SetUp();
    qx::services::ResetTribeStoreForTesting();
    qx::services::SetLoginSessionForTesting({});
    Get(CLSID_MessageBoxService, store_);
  }
  void TearDown() override {
    // The service reference goes before the base fixture takes its own set-up down.
    store_.reset();
    qx::services::SetLoginSessionForTesting({});
    qx::services::ResetTribeStoreForTesting();
    ObjectTableTest::TearDown();
  }

  // "" signs everybody out; otherwise the site user id of a demo account.
  static void SignIn(const std::wstring& user) {
    // A default session has no login flag set, so an empty user simply skips the block below and
    // signs everybody out.
    qx::services::LoginSession s;
    if (!user.empty()) {
      constexpr size_t kSiteLength = 8;  // "dodavero", "dezodire"
      s.vzLogined = s.qxLogined = s.checkedLoginQX = true;
      s.site = user.substr(0, kSiteLength);
      s.account = user.substr(kSiteLength);
    }
    // The session is replaced as a whole: signing bob in signs alice out, and no field of hers is
    // left over.
    qx::services::SetLoginSessionForTesting(s);
  }

  // The store's result is returned unchecked so that a test can also expect a refusal. For an
  // add-friend request the callers pass the same id as conversation and sender.
  HRESULT File(LONG kind, const std::wstring& conversation, const std::wstring& sender, const std::wstring& text) {
    CIMTextMessage m;
    m.contactId = conversation.c_str();
    m.senderId = sender.c_str();
    m.text = text.c_str();
    // Each message is one tick later than the one before (1001, 1002, ...), so "last text" has one
    // clear answer.
    m.time = ++time_;
    return store_->AddMessages(kind, &m, 1);
  }

  // "ID=COUNT LASTTEXT" per entry of the kind, in the store's order.
  std::vector<std::wstring> Infos(LONG kind) {
    IUnknown* raw = nullptr;
    // The query has to succeed even with nobody signed in; a null object and an empty vector both
    // come out as an empty list.
    EXPECT_EQ(store_->GetMessageInfos(kind, &raw), S_OK);
    std::vector<std::wstring> out;
    if (!raw) return out;
    CMessagesInfoVector* v = nullptr;
    if (SUCCEEDED(raw->QueryInterface(__uuidof(CMessagesInfoVector), reinterpret_cast<void**>(&v))) && v) {
      for (const CMessagesInfo& i : v->infos)
        out.push_back(std::wstring(i.id.GetString()) + L"=" + std::to_wstring(i.pendingCount) + L" " +
                      i.text2.GetString());
      v->Release();
    }
    // The vector was reached through a second reference, so both that one and the raw one are
    // given back.
    raw->Release();
    return out;
  }

  // The senders of the pending add-friend requests.
  std::vector<std::wstring> Requests() {
    IUnknown* raw = nullptr;
    // As in Infos, S_OK is required for every user, and no object means no requests.
    EXPECT_EQ(store_->GetPendingMessages(&raw), S_OK);
    std::vector<std::wstring> out;
    if (!raw) return out;
    CIMTextMessageVector* v = nullptr;
    if (SUCCEEDED(raw->QueryInterface(__uuidof(CIMTextMessageVector), reinterpret_cast<void**>(&v))) && v) {
      for (const CIMTextMessage& m : v->messages) out.push_back(m.senderId.GetString());
      v->Release();
    }
    raw->Release();
    return out;
  }

  // alice: two messages of tribe 10001 and erin's request; bob: one of the same tribe and dave's.
  void FileBothUsers() {
    // Leaves nobody signed in, so a test must call SignIn before it queries. A failing ASSERT here
    // ends only this helper, not the test that called it.
    SignIn(kAlice);
    ASSERT_EQ(File(MessageKind_Tribe, L"10001", L"dezodirebob", L"alice one"), S_OK);
    ASSERT_EQ(File(MessageKind_Tribe, L"10001", L"dezodirebob", L"alice two"), S_OK);
    ASSERT_EQ(File(MessageKind_AddFriend, L"dezodireerin", L"dezodireerin", L"add me"), S_OK);
    SignIn(kBob);
    ASSERT_EQ(File(MessageKind_Tribe, L"10001", L"dodaveroalice", L"bob one"), S_OK);
    ASSERT_EQ(File(MessageKind_AddFriend, L"dezodiredave", L"dezodiredave", L"add me too"), S_OK);
    SignIn(L"");
  }

  Ref<IMessageBoxService> store_;
  // Runs on through both users' messages; each test has a fresh fixture and so starts at 1000
  // again.
  LONGLONG time_ = 1000;
};

using Lines = std::vector<std::wstring>;

TEST_F(TribeStoreTest, EveryQueryAnswersTheSignedInUsersOwnMessagesRequestsAndCountsOnly) {
  FileBothUsers();
  struct Row {
    // A described line reads kind, conversation, sender, brackets, text; in these rows 1 is a
    // tribe message and 2 an add-friend request.
    std::wstring user;
    Lines tribes;
    Lines requests;
    Lines described;
  } rows[] = {
      {kAlice, {L"10001=2 alice two"}, {L"dezodireerin"},
       {L"1 10001 dezodirebob [] alice one", L"1 10001 dezodirebob [] alice two",
        L"2 dezodireerin dezodireerin [] add me"}},
      {kBob, {L"10001=1 bob one"}, {L"dezodiredave"},
       {L"1 10001 dodaveroalice [] bob one", L"2 dezodiredave dezodiredave [] add me too"}},
      {L"", {}, {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.user.empty() ? std::wstring(L"nobody") : r.user);
    SignIn(r.user);
    EXPECT_EQ(Infos(MessageKind_Tribe), r.tribes);
    // Each request here comes from a different contact, so the number of entries equals the number
    // of requests.
    EXPECT_EQ(Infos(MessageKind_AddFriend).size(), r.requests.size());
    EXPECT_EQ(Requests(), r.requests);
    EXPECT_EQ(qx::services::DescribeStore(), r.described);
    // Alice's two messages share one tribe, which gives one entry above but two stored messages
    // here; bob has one and nobody has none.
    EXPECT_EQ(qx::services::GetStoredMessages(MessageKind_Tribe).size(), r.tribes.empty() ? 0u : r.user == kAlice ? 2u : 1u);
  }
  // The stores stay each user's for the run: alice, back, finds hers as she left them.
  EXPECT_EQ(qx::services::GetStoredMessagesOf(kAlice, MessageKind_Tribe).size(), 2u);
  // The loop ended with nobody signed in, so these checks name the user instead of relying on the
  // session.
  EXPECT_EQ(qx::services::GetStoredMessagesOf(kBob, MessageKind_Tribe).size(), 1u);
}

TEST_F(TribeStoreTest, AChangeReachesOnlyTheSignedInUsersStore) {
  // "by" is the user who makes the change; the four lists are what both users must see afterwards.
  // Opening a chat only brings the pending count to 0 and keeps the last text ("10001=0 bob one"),
  // and a null conversation id stands for every conversation of the kind.
  struct Row {
    const char* name;
    std::wstring by;
    std::function<HRESULT(IMessageBoxService*)> change;
    Lines aliceTribes, aliceRequests, bobTribes, bobRequests;
  } rows[] = {
      {"bob opens the tribe's chat", kBob,
       [](IMessageBoxService* s) { return s->NotifyChatOpened(MessageKind_Tribe, Bstr(L"10001"), nullptr, 0); },
       {L"10001=2 alice two"}, {L"dezodireerin"}, {L"10001=0 bob one"}, {L"dezodiredave"}},
      {"alice sees every tribe chat", kAlice,
       [](IMessageBoxService* s) { return s->NotifyChatOpened(MessageKind_Tribe, nullptr, nullptr, 0); },
       {L"10001=0 alice two"}, {L"dezodireerin"}, {L"10001=1 bob one"}, {L"dezodiredave"}},
      {"bob drops his requests", kBob, [](IMessageBoxService* s) { return s->RemoveAllPendingRequests(); },
       {L"10001=2 alice two"}, {L"dezodireerin"}, {L"10001=1 bob one"}, {}},
      {"bob cannot drop alice's request", kBob,
       [](IMessageBoxService* s) { return s->RemovePendingRequest(Bstr(L"dezodireerin")); },
       {L"10001=2 alice two"}, {L"dezodireerin"}, {L"10001=1 bob one"}, {L"dezodiredave"}},
      {"alice drops erin's request", kAlice,
       [](IMessageBoxService* s) { return s->RemovePendingRequest(Bstr(L"dezodireerin")); },
       {L"10001=2 alice two"}, {}, {L"10001=1 bob one"}, {L"dezodiredave"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row starts from the same filed state; without the reset the changes of earlier rows
    // would add up and the messages would be filed twice.
    qx::services::ResetTribeStoreForTesting();
    FileBothUsers();
    SignIn(r.by);
    // S_OK is expected even where bob names alice's request: removing a request that he does not
    // have succeeds and changes nothing.
    EXPECT_EQ(r.change(store_.p), S_OK);
    SignIn(kAlice);
    EXPECT_EQ(Infos(MessageKind_Tribe), r.aliceTribes);
    EXPECT_EQ(Requests(), r.aliceRequests);
    SignIn(kBob);
    EXPECT_EQ(Infos(MessageKind_Tribe), r.bobTribes);
    EXPECT_EQ(Requests(), r.bobRequests);
  }
}

TEST_F(TribeStoreTest, WithNobodySignedInNothingIsFiledAndNothingChanges) {
  FileBothUsers();
  SignIn(L"");
  // Filing and all four kinds of change are refused with the same result, whether or not the named
  // request exists in some user's store.
  EXPECT_EQ(File(MessageKind_Tribe, L"10001", L"dezodirebob", L"nobody's"), kNotSignedIn);
  EXPECT_EQ(store_->NotifyChatOpened(MessageKind_Tribe, nullptr, nullptr, 0), kNotSignedIn);
  EXPECT_EQ(store_->RemoveAllPendingRequests(), kNotSignedIn);
  EXPECT_EQ(store_->RemovePendingRequest(Bstr(L"dezodireerin")), kNotSignedIn);
  EXPECT_EQ(store_->OpenPendingRequest(Bstr(L"dezodireerin")), kNotSignedIn);
  // The refusals alone do not prove that nothing changed, so both users' stores are looked at
  // again.
  SignIn(kAlice);
  EXPECT_EQ(Infos(MessageKind_Tribe), Lines{L"10001=2 alice two"});
  EXPECT_EQ(Requests(), Lines{L"dezodireerin"});
  SignIn(kBob);
  EXPECT_EQ(Infos(MessageKind_Tribe), Lines{L"10001=1 bob one"});
}

TEST_F(TribeStoreTest, OnlyTheSignedInUsersOwnRequestIsShownToHim) {
  FileBothUsers();
  SignIn(kBob);
  EXPECT_EQ(store_->OpenPendingRequest(Bstr(L"dezodiredave")), S_OK);
  // Opening a request that is not in the user's own store is an error, unlike removing one, which
  // is accepted silently.
  EXPECT_EQ(store_->OpenPendingRequest(Bstr(L"dezodireerin")), E_INVALIDARG);
  SignIn(kAlice);
  // The id refused to bob works for alice, so the refusal depended on who was signed in and not on
  // the id.
  EXPECT_EQ(store_->OpenPendingRequest(Bstr(L"dezodireerin")), S_OK);
}

}  // namespace

// The recovery engine on the client's login road: the sinks file brings it the login events, the
// chats it was told of are written at logout, and the next run of the client on the same machine
// root asks whether to reopen them.
#include <algorithm>
#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"
#include "core/tests/frame_fixture.h"
#include "notify/OldMessageNotifyView.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/services/qxparams_im.h"
#include "recovery/QueryDialog.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/tests/rebuild_records.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/chatservices.h"
#include "platform/services/sim/imcu.h"

namespace {

constexpr wchar_t kAlice[] = L"dodaveroalice";

class RecoveryRoadTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    CRecoveryEngine::ResetSaveClockForTesting();
  }

  // Ends this run of the client and starts the next one on the same machine root.
  void Restart() {
    spy_.reset();
    mgr_->CBusMsgHandlerBase::Release();
    mgr_ = nullptr;
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    ResetStandIns();
    CUIFrameMgr::ResetProcessStateForTesting();
    CRecoveryEngine::ResetSaveClockForTesting();
    WriteAccounts(std::nullopt);
    mgr_ = new CUIFrameMgr();
    mgr_->CBusMsgHandlerBase::AddRef();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    Start();
  }

  static IRecoveryEnginePtr Engine() { return GetDefaultService<IRecoveryEnginePtr>(CLSID_RecoveryEngine); }

  // What a chat dialog reports: its chat opened and a message came that the user has not read.
  static void ChatWithUnread(const wchar_t* id, LONGLONG time) {
    IRecoveryEnginePtr engine = Engine();
    ASSERT_TRUE(engine);
    ASSERT_EQ(engine->AddContact(_bstr_t(id)), S_OK);
    CIMTextMessageVector* v = new CIMTextMessageVector();
    CIMTextMessage m;
    m.contactId = id;
    m.time = time;
    v->messages.push_back(m);
    IUnknownPtr messages(static_cast<IUnknown*>(v), false);
    ASSERT_EQ(engine->AddMsgInfo(_bstr_t(id), VARIANT_FALSE, messages), S_OK);
  }

  RecoveryMsgMap FileContent() const {
    RecoveryMsgMap map;
    IXParamPtr tree = NewXParamPtr();
    try {
      LoadXParamFile(tree, _bstr_t(CRecoveryEngine::RecoveryFilePath(kAlice)));
    } catch (...) {
      return map;
    }
    CRecoveryEngine::ReadRecoveryTree(tree, &map);
    return map;
  }

  std::vector<std::vector<std::wstring>> Rebuilds() const { return qxtest::PostedRebuilds(*spy_); }

  // Logs alice in with the IM side; the question (if it comes) gets this answer.
  bool LoginAnswering(int answer) {
    bool asked = false;
    qx::ui::ScriptDialogAction(kQueryDialogId, [&asked, answer] {
      asked = true;
      qx::ui::AnswerOpen(answer);
    });
    LoginAlice(/*alsoIm=*/true);
    qx::gui::RunUntilIdle();
    if (!asked) qx::ui::ResetMessageBoxesForTesting();  // the unused action must not answer a later dialog
    return asked;
  }

  void Logout() {
    ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
    qx::gui::RunUntilIdle();
    ASSERT_TRUE(LoginWindow());
  }

  qx::zqcore::ScopedClassOverride engine_{CLSID_RecoveryEngine, qxtest::Factory(CreateRecoveryEngineObject)};
};

TEST_F(RecoveryRoadTest, UnreadChatsOfOneRunAreOfferedInTheNextAndAnsweredNoOnlyOnce) {
  Start();
  EXPECT_FALSE(LoginAnswering(IDYES)) << "no file yet: no question";
  ASSERT_TRUE(MainWindow());
  ChatWithUnread(L"bob", 100);
  ChatWithUnread(L"carol", 200);
  Logout();
  EXPECT_EQ(FileContent(), (RecoveryMsgMap{{L"bob", {100, 99}}, {L"carol", {200, 199}}}));

  // The next run: yes reopens both chats once the IM user interface is up.
  Restart();
  EXPECT_TRUE(LoginAnswering(IDYES));
  EXPECT_EQ(Rebuilds(), (std::vector<std::vector<std::wstring>>{{L"bob", L"carol"}}));
  ULONGLONG readUpTo = 0;
  EXPECT_EQ(Engine()->GetLastReadMsgTime(_bstr_t(L"bob"), &readUpTo), S_OK);
  EXPECT_EQ(readUpTo, 99u) << "the reopened chat shows what is unread";
  Logout();
  EXPECT_EQ(FileContent().size(), 2u) << "still unread, so still kept";

  // The run after: no drops them, and the run after that offers nothing.
  Restart();
  EXPECT_TRUE(LoginAnswering(IDNO));
  EXPECT_TRUE(Rebuilds().empty());
  Logout();
  EXPECT_TRUE(FileContent().empty());
  Restart();
  EXPECT_FALSE(LoginAnswering(IDYES));
  EXPECT_TRUE(Rebuilds().empty());
}

TEST_F(RecoveryRoadTest, WorkbenchOnlySignInNeitherAsksNorWrites) {
  const RecoveryMsgMap earlier = {{L"bob", {100, 99}}};
  IXParamPtr tree = CRecoveryEngine::MakeRecoveryTree(earlier);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->SaveToFile(_bstr_t(CRecoveryEngine::RecoveryFilePath(kAlice)), L"\t", L"\r\n", L"utf-8"), S_OK);
  Start();
  bool asked = false;
  qx::ui::ScriptDialogAction(kQueryDialogId, [&asked] {
    asked = true;
    qx::ui::AnswerOpen(IDNO);
  });
  LoginAlice(/*alsoIm=*/false);
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(asked) << "the IM box was not ticked";
  ASSERT_TRUE(MainWindow());
  Logout();
  EXPECT_EQ(FileContent(), earlier) << "pre-logout writes only when the IM side was asked for";
}

// The chat windows of the simulated client report to the engine; the chat dialog manager reopens
// what the engine offers. As chat.script and chat-restart.script do through the host.
class RecoveryChatRoadTest : public RecoveryRoadTest {
 protected:
  void SetUp() override {
    RecoveryRoadTest::SetUp();
    ResetChats();
  }
  void TearDown() override {
    ResetChats();
    RecoveryRoadTest::TearDown();
  }
  static void ResetChats() {
    CChatDlgMgr::ResetProcessStateForTesting();
    qx::services::ResetChatDialogsForTesting();
    qx::services::ResetClientUtilsForTesting();
    qx::services::ResetChatServicesForTesting();
    qx::ui::ResetMessageBoxesForTesting();
    qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol"}, {});
  }
  void Text(const wchar_t* contact, const wchar_t* text) {
    CIMTextMessage m;
    m.contactId = contact;
    m.text = text;
    m.time = qx::ClockTimeT();
    auto* v = new CIMTextMessageVector;
    v->messages.push_back(m);
    Post(L"im.biz.u2u.recv.text", static_cast<IUnknown*>(v));
    v->Release();
  }
  // "contact:unread" of every chat of every chat window.
  static std::vector<std::wstring> Chats() {
    std::vector<std::wstring> out;
    for (const auto& d : qx::services::GetSimChatDialogs())
      for (const auto& c : d.chats) out.push_back(c.contactId + L":" + std::to_wstring(c.unread));
    return out;
  }
  void RestartChats() {
    ResetChats();
    Restart();
  }

  qx::zqcore::ScopedClassOverride realChats_{CLSID_ChatDialogMgr, qxtest::Factory(CreateChatDialogMgrObject)};
  qx::zqcore::ScopedClassOverride viewer_{CLSID_OldMessageNotifyView, qxtest::Factory(CreateOldMessageNotifyView)};
};

TEST_F(RecoveryChatRoadTest, ChatsLeftUnreadAreReopenedMarkedUnreadAfterARestart) {
  Start();
  EXPECT_FALSE(LoginAnswering(IDYES));
  ASSERT_TRUE(MainWindow());
  Text(L"dezodirebob", L"Hello");
  Text(L"dezodirecarol", L"Are you there?");
  ASSERT_EQ(Chats(), (std::vector<std::wstring>{L"dezodirebob:1", L"dezodirecarol:1"}));
  IRecoveryEnginePtr engine = Engine();
  ASSERT_TRUE(engine);
  const RecoveryMsgMap live = static_cast<CRecoveryEngine*>(engine.GetInterfacePtr())->GetMsgInfoForTesting();
  ASSERT_EQ(live.size(), 2u);
  for (const auto& [id, info] : live) EXPECT_TRUE(info.IsUnread()) << id.GetString();
  engine = nullptr;
  Logout();
  EXPECT_EQ(FileContent().size(), 2u);

  RestartChats();
  EXPECT_TRUE(Chats().empty());
  EXPECT_TRUE(LoginAnswering(IDYES));
  qx::AdvanceClock(2000);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Chats(), (std::vector<std::wstring>{L"dezodirebob:1", L"dezodirecarol:1"}));
}

}  // namespace

namespace {

// The user closes one chat and answers another: the engine forgets the first and counts the second
// as read, so the next run reopens only the chat still unread.
TEST_F(RecoveryChatRoadTest, AClosedChatAndAnAnsweredChatAreNotOfferedAgain) {
  qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}, {});
  Start();
  EXPECT_FALSE(LoginAnswering(IDYES));
  ASSERT_TRUE(MainWindow());
  Text(L"dezodirebob", L"Hello");
  Text(L"dezodirecarol", L"Are you there?");
  Text(L"dezodiredave", L"Hi");
  ASSERT_EQ(Chats(), (std::vector<std::wstring>{L"dezodirebob:1", L"dezodirecarol:1", L"dezodiredave:1"}));
  ASSERT_TRUE(Do(L"select ID_CHATDIALOG_TABS 1").ok);
  ASSERT_EQ(qx::services::GetSimChatDialogs()[0].active, L"dezodirecarol");
  ASSERT_TRUE(Do(L"click ID_CHATDIALOG_CLOSECHAT").ok);
  ASSERT_TRUE(Do(L"select ID_CHATDIALOG_TABS 1").ok);
  ASSERT_EQ(qx::services::GetSimChatDialogs()[0].active, L"dezodiredave");
  ASSERT_TRUE(Do(L"type ID_CHATDIALOG_INPUT On my way").ok);
  ASSERT_TRUE(Do(L"click ID_CHATDIALOG_SEND").ok);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Chats(), (std::vector<std::wstring>{L"dezodirebob:1", L"dezodiredave:0"}));

  IRecoveryEnginePtr engine = Engine();
  ASSERT_TRUE(engine);
  const RecoveryMsgMap live = static_cast<CRecoveryEngine*>(engine.GetInterfacePtr())->GetMsgInfoForTesting();
  engine = nullptr;
  EXPECT_EQ(live.count(L"dezodirecarol"), 0u) << "a closed chat is forgotten";
  ASSERT_EQ(live.count(L"dezodiredave"), 1u);
  EXPECT_FALSE(live.at(L"dezodiredave").IsUnread()) << "sending from a chat reads it";
  Logout();
  const RecoveryMsgMap saved = FileContent();
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved.count(L"dezodirebob"), 1u) << "only the chat still unread is kept";

  RestartChats();
  EXPECT_TRUE(LoginAnswering(IDYES));
  qx::AdvanceClock(2000);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Chats(), (std::vector<std::wstring>{L"dezodirebob:1"}));
}

}  // namespace

namespace {

// The question stays open while the rest of the login runs; however long the user takes, yes
// reopens the last run's chats marked unread, and what is received meanwhile is not lost.
TEST_F(RecoveryChatRoadTest, YesReopensTheChatsWhenEverItComesAndTextsDuringTheQuestionAreKept) {
  qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}, {});
  const auto restOfLogin = [] {
    qx::gui::RunUntilIdle();
    qx::AdvanceClock(3000);
    qx::gui::RunUntilIdle();
  };
  struct Case {
    const char* name;
    bool textDuringQuestion;
    // Inside the question's loop: what happens before the yes (the rest of the login runs in it).
    std::function<void()> beforeYes;
    bool answerItself;  // the countdown answers
    std::vector<std::wstring> chats;
    const wchar_t* popChatDialog = nullptr;  // "popchatdlg" for the text (none: the default)
    LONG held = 0;                           // contacts whose texts wait in the held store
  } cases[] = {
      {"yes at once", false, [] {}, false, {L"dezodirebob:1", L"dezodirecarol:1"}},
      {"yes after the rest of the login ran", false,
       [] {
         qx::gui::RunUntilIdle();
         qx::AdvanceClock(3000);
         qx::gui::RunUntilIdle();
       },
       false, {L"dezodirebob:1", L"dezodirecarol:1"}},
      {"nobody answers: yes by itself at 60 s", false,
       [] {
         qx::gui::RunUntilIdle();
         qx::AdvanceClock(30000);
         qx::gui::RunUntilIdle();
         qx::AdvanceClock(30000);
       },
       true, {L"dezodirebob:1", L"dezodirecarol:1"}},
      {"a text while the question is open, then yes", true, restOfLogin, false,
       {L"dezodiredave:1", L"dezodirebob:1", L"dezodirecarol:1"}},
      {"a text held by the notice-only setting while the question is open, then yes", true, restOfLogin, false,
       {L"dezodirebob:1", L"dezodirecarol:1"}, L"2", 1},
  };
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecoveryMsgMap lastRun = {{L"dezodirebob", {100, 99}}, {L"dezodirecarol", {200, 199}}};
    IXParamPtr tree = CRecoveryEngine::MakeRecoveryTree(lastRun);
    ASSERT_TRUE(tree);
    ASSERT_EQ(tree->SaveToFile(_bstr_t(CRecoveryEngine::RecoveryFilePath(kAlice)), L"\t", L"\r\n", L"utf-8"), S_OK);
    RestartChats();
    bool asked = false;
    qx::ui::ScriptDialogAction(kQueryDialogId, [&] {
      asked = true;
      c.beforeYes();
      if (c.textDuringQuestion) {
        if (c.popChatDialog) {
          EXPECT_TRUE(IMCU_SetConfig(L"popchatdlg", c.popChatDialog));
        }
        Text(L"dezodiredave", L"Still there?");
        qx::gui::RunUntilIdle();
      }
      if (!c.answerItself) qx::ui::AnswerOpen(IDYES);
    });
    LoginAlice(/*alsoIm=*/true);
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(asked);
    ASSERT_TRUE(MainWindow());
    qx::AdvanceClock(2000);
    qx::gui::RunUntilIdle();
    // Which chats are open with what is unread; the window order depends on when the question's
    // text arrived relative to the session's reset.
    std::vector<std::wstring> open = Chats(), want = c.chats;
    std::sort(open.begin(), open.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(open, want);
    IChatDialogMgrPtr chats = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr);
    ASSERT_TRUE(chats);
    LONG held = -1;
    EXPECT_EQ(chats->GetFirstNotNotifyMsgCount(&held), S_OK);
    EXPECT_EQ(held, c.held);
    chats = nullptr;
    if (c.popChatDialog) {
      ASSERT_TRUE(IMCU_SetConfig(L"popchatdlg", L""));
    }
    Logout();
  }
}

}  // namespace

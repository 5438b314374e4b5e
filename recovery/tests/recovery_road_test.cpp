// The recovery engine on the client's login road: the sinks file brings it the login events, the
// chats it was told of are written at logout, and the next run of the client on the same machine
// root asks whether to reopen them.
#include "core/CoreAccess.h"
#include "core/MessageHelpers.h"
#include "core/tests/frame_fixture.h"
#include "recovery/QueryDialog.h"
#include "recovery/RecoveryEngine.h"
#include "recovery/tests/rebuild_records.h"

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

}  // namespace

// The end of alice's session, however it ends, takes with it what the chat manager held for her:
// her held texts, her chat waiting for a stranger's verification (an answer that arrives afterwards
// opens nothing) and her chat windows.
#include "ChatDlgMgr/tests/chat_fixture.h"

namespace {

struct End {
  const char* name;
  const wchar_t* message;  // what ends the session
};

class SessionEnd : public ChatFixture, public ::testing::WithParamInterface<End> {
 protected:
  // A stranger's chat, which waits for the contact service's verification answer.
  void AskForStranger(const wchar_t* id) {
    IUnknownPtr dialog;
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(id), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog, VARIANT_TRUE, 0),
              S_FALSE);
    ASSERT_TRUE(Impl()->FindVerifyPending(id));
  }
  void Answer(const wchar_t* uid, LONG flag) {
    IXParamPtr p = Record({{{L"UID", uid}}, {{L"VerifyFlag", flag}}});
    Post(L"ims.biz.cm.userverifyinfoupdate", p.GetInterfacePtr());
  }
};

TEST_P(SessionEnd, DropsTheHeldTextsAndThePendingChats) {
  SignIn();
  Config(L"popchatdlg", L"2");
  Text(L"dezodirecarol", L"held");
  ASSERT_EQ(HeldContacts(), 1);
  AskForStranger(L"dezodirezed");

  Post(GetParam().message);
  EXPECT_EQ(HeldContacts(), 0) << "no held text of hers is counted for the next user";
  EXPECT_FALSE(Impl()->FindVerifyPending(L"dezodirezed"));
  qx::services::ClearChatDialogCalls();
  Answer(L"dezodirezed", 0);
  EXPECT_TRUE(GetSimChatDialogs().empty()) << "the late answer opens nothing";
  EXPECT_TRUE(DialogCalls("RegisterAdapter").empty());
}

TEST_P(SessionEnd, ClosesHerChatWindows) {
  SignIn();
  Text(L"dezodirebob", L"opens her chat window");
  Text(L"dezodirecarol", L"and another chat");
  ASSERT_EQ(GetSimChatDialogs().size(), 1u);
  LONG dialogs = -1;
  ASSERT_EQ(Manager()->GetChatDlgCount(&dialogs), S_OK);
  ASSERT_EQ(dialogs, 1);

  Post(GetParam().message);
  ASSERT_EQ(Manager()->GetChatDlgCount(&dialogs), S_OK);
  EXPECT_EQ(dialogs, 0);
  EXPECT_TRUE(GetSimChatDialogs().empty());
}

INSTANTIATE_TEST_SUITE_P(EveryEnd, SessionEnd,
                         ::testing::Values(End{"logout", L"im.ui.reqlogout"}, End{"kick", L"sim.net.kick"},
                                           End{"expiry", L"sim.net.expire"},
                                           End{"session_error", L"sim.net.sessionerror"},
                                           End{"im_session_error", L"sim.net.imsessionerror"}),
                         [](const ::testing::TestParamInfo<End>& info) { return std::string(info.param.name); });

}  // namespace

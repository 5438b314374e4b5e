// The toolbar's float on the client's road: alice signs in, a quiet tribe message from a member
// she watches gives a tribe row, and the row's parts and the history button open what is behind
// them through the real tribe chat dialog manager and the tool-window manager's stand-in.
#include "ChatDlgMgr/tests/tribe_fixture.h"
#include "platform/services/helpplugin.h"
#include "platform/services/sim/tribedialog.h"

namespace {

constexpr wchar_t kList[] = L"ID_VZTOOLBAR_CHATFLOAT_LISTVIEW";
constexpr wchar_t kFloat[] = L"ID_VZCHATFLOAT_PAGE";

class FloatRoad : public TribeFixture {
 protected:
  void SetUp() override {
    TribeFixture::SetUp();
    SignIn();
    qx::services::ClearHelpCenterOpenings();
    Config(L"TribeConcern", L"10001/dezodirebob");
  }
  // A tribe row for 10001 in the float, shown.
  void TribeRow() {
    Drive(L"post sim.tribe.quiet 10001 dezodirebob Stock is in");
    Drive(L"advance 100");
    ASSERT_TRUE(FloatShown()) << qx::WideToUtf8Std(Do(L"dump all").output);
    qx::services::ClearTribeDialogCalls();
    qx::services::ClearTribeStoreCalls();
  }
  // The float is a child of the main window.
  bool FloatShown() { return Do(std::wstring(L"expect-visible ") + kFloat).ok; }
  static std::vector<std::wstring> Methods() {
    std::vector<std::wstring> out;
    for (auto& c : TribeCalls("CallMethod")) {
      std::wstring line;
      for (const std::wstring& a : c.args) line += (line.empty() ? L"" : L" ") + a;
      out.push_back(line);
    }
    return out;
  }
  static std::vector<std::wstring> ChatOpenedNotices() {
    std::vector<std::wstring> out;
    for (auto& c : StoreCalls("Store.NotifyChatOpened"))
      out.push_back(std::to_wstring(c.numbers[0]) + L" " + c.args[0]);
    return out;
  }
};

TEST_F(FloatRoad, TribeRowPartsOpenTheTribeAndShowWhatTheyName) {
  const struct {
    const char* what;
    const wchar_t* part;
    std::vector<std::wstring> methods;  // on the tribe dialog after it was opened
    std::vector<std::wstring> notices;  // message-store "chat opened" (kind, tribe)
    const wchar_t* shown;               // the tribe's note in the dialog
  } cases[] = {
      {"the row itself", L"", {L"ShowChatAdapter"}, {L"1 10001", L"1 10001"}, L""},
      {"the at-me part", L" atme", {L"ShowChatAdapter", L"ShowChatAdapter", L"Tribe_ShowAtMyself 10001"},
       {L"1 10001"}, L"at me"},
      {"the special-attention part", L" concern",
       {L"ShowChatAdapter", L"ShowChatAdapter", L"Tribe_ShowSA 10001"}, {L"1 10001"}, L"special attention"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TribeRow();
    Drive(std::wstring(L"list-click ") + kList + L" 0" + c.part);
    EXPECT_EQ(Methods(), c.methods);
    EXPECT_EQ(ChatOpenedNotices(), c.notices);
    auto dialogs = GetSimTribeDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].visible);
    EXPECT_EQ(dialogs[0].active, L"10001");
    ASSERT_EQ(dialogs[0].chats.size(), 1u);
    EXPECT_EQ(dialogs[0].chats[0].notice, c.shown);
    EXPECT_FALSE(FloatShown());
    Drive(L"close ID_TRIBECHATDIALOG");
  }
}

TEST_F(FloatRoad, TheHistoryButtonAsksTheToolWindowsForTheHistoryAndHides) {
  TribeRow();
  spy_->Clear();
  Drive(L"click ID_VZTOOLBAR_HISTORYMSG_BTN");
  EXPECT_EQ(PostsAmong({L"vz.ui.vztoolwndmgr.openhismsgmgr"}).size(), 1u);
  EXPECT_EQ(qx::services::GetHelpCenterOpenings(), std::vector<std::wstring>{L"history message manager"});
  EXPECT_FALSE(FloatShown());
  EXPECT_TRUE(GetSimTribeDialogs().empty()) << "no chat is opened";
}

}  // namespace

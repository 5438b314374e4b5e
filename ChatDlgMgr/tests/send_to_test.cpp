// The send-to dialog on the client's road: alice signed in, the main frame object asked to show
// it, the installation's script (or one of the test's) deciding the sites, and the user's
// confirmation opening a chat.
#include <gtest/gtest.h>

#include <fstream>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "ChatDlgMgr/SendToSomePerson.h"
#include "core/Logging.h"
#include "core/tests/frame_fixture.h"
#include "platform/services/chatdialog.h"
#include "platform/services/contextmode.h"
#include "platform/services/imcu.h"
#include "platform/services/urlconfig.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/contextmode.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/loginservice.h"
#include "platform/win/tests/test_root.h"

namespace {

using Sites = std::vector<std::wstring>;

Sites Texts(const std::vector<CString>& v) {
  Sites out;
  for (const CString& s : v) out.emplace_back(static_cast<const wchar_t*>(s));
  return out;
}
std::vector<CString> CStrings(const Sites& v) { return {v.begin(), v.end()}; }

class SendToTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    Reset();
    Start();
    LoginAlice(/*alsoIm=*/true);
    ASSERT_TRUE(MainWindow());
    ForgetOpened();
    qx::ui::ClearMessageBoxRecords();
  }
  void TearDown() override {
    if (zorlog::ILogModule* log = GetLogModuleInterface()) log->SetLogDirectory((root_ / "log-after").wstring().c_str());
    Reset();
    FrameMgrFixture::TearDown();
  }
  static void Reset() {
    CChatDlgMgr::ResetProcessStateForTesting();
    qx::services::ResetChatDialogsForTesting();
    qx::services::ResetContextModeForTesting();
    qx::services::SetUrlConfigFile(L"");
  }
  // What the chat manager did with the chats asked for since ForgetOpened: a contact's chat is
  // opened at once, a stranger's after the verification it asks for.
  std::vector<std::wstring> Opened() const {
    std::vector<std::wstring> out;
    for (const auto& c : qx::services::GetChatDialogCalls())
      if ((c.op == "OpenContact" || c.op == "ActivateContact") && !c.args.empty()) out.push_back(c.args[0]);
    const auto utils = qx::services::GetClientUtilCalls();
    for (size_t i = verifyMark_; i < utils.size(); ++i)
      if (utils[i].op == "GetUserVerifyInfo" && !utils[i].args.empty()) out.push_back(L"verify " + utils[i].args[0]);
    return out;
  }
  void ForgetOpened() {
    qx::services::ClearChatDialogCalls();
    verifyMark_ = qx::services::GetClientUtilCalls().size();
  }
  size_t verifyMark_ = 0;

  CString Script(const std::string& name, const std::string& body) {
    fs::path p = root_ / (name + ".lua");
    std::ofstream(p, std::ios::trunc) << body;
    return CString(p.wstring().c_str());
  }

  struct Outcome {
    bool shown = false;
    Sites entries;
    int selected = -2;
    std::wstring idText;
    int selStart = -1, selEnd = -1;
    bool open = false;  // still open after the actions
    int shows = 0;
  };
  // Shows the dialog the way the client asks for it and runs actions inside its loop.
  Outcome Show(const std::wstring& initId, const std::function<void()>& actions = {}) {
    return ShowBy(
        [&] {
          IXParamPtr tree = CreateIXParam();
          tree->SetStringByName(L"strInitId", initId.c_str());
          Post(L"im.ui.diplayassignsend", tree);
        },
        actions);
  }
  // The same with another opener (a key, a window event).
  Outcome ShowBy(const std::function<void()>& opener, const std::function<void()>& actions = {}) {
    Outcome out;
    qx::ui::ScriptDialogAction(kSendToDialogId, [&] {
      ++out.shows;
      out.shown = true;
      out.entries = Entries();
      out.selected = GetChildUIPropertyInt(driver_.FindWindow(L"ID_SENDTO_DLG"), L"ID_SENDTO_SITES_COMBOBOX",
                                           L"Select", -2);
      out.idText = static_cast<const wchar_t*>(GetChildPropertyText(
          driver_.FindWindow(L"ID_SENDTO_DLG"), L"ID_SENDTO_USERID_EDIT", L"Caption", CString(L"<none>")));
      IUIComponentPtr field = driver_.FindControl(L"ID_SENDTO_DLG/ID_SENDTO_USERID_EDIT");
      out.selStart = GetChildUIPropertyInt(field, L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT", L"SelStart", -1);
      out.selEnd = GetChildUIPropertyInt(field, L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT", L"SelEnd", -1);
      if (actions) actions();
      // Runs in the dialog's loop only if the dialog has not ended by then.
      qx::gui::QueueTask([this, &out] {
        if (!Shown(L"ID_SENDTO_DLG")) return;
        out.open = true;
        driver_.Close(L"ID_SENDTO_DLG");
      });
    });
    opener();
    qx::gui::RunUntilIdle();
    return out;
  }
  // The list's entries as the dump shows them.
  Sites Entries() const {
    std::wstring dump = driver_.Dump();
    const size_t line = dump.find(L"ID_SENDTO_SITES_COMBOBOX");
    Sites out;
    if (line == std::wstring::npos) return out;
    size_t at = dump.find(L"entries=\"", line);
    if (at == std::wstring::npos || at > dump.find(L'\n', line)) return out;
    at += 9;
    size_t end = dump.find(L'"', at);
    std::wstring all = dump.substr(at, end - at);
    for (size_t p = 0; p <= all.size();) {
      size_t bar = all.find(L'|', p);
      if (bar == std::wstring::npos) bar = all.size();
      out.push_back(all.substr(p, bar - p));
      p = bar + 1;
    }
    return out;
  }
  // Lines of the lua log written since the last call.
  size_t NewLuaLogLines() {
    std::error_code ec;
    size_t n = 0;
    qxtest::FlushModuleFiles();  // the log module holds lines for up to a second
    for (const auto& e : fs::directory_iterator(root_ / "log", ec)) {
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);)
        if (line.find("Log_Lua") != std::string::npos) ++n;
    }
    size_t fresh = n - luaLogSeen_;
    luaLogSeen_ = n;
    return fresh;
  }
  size_t luaLogSeen_ = 0;

  std::vector<std::wstring> BoxTexts() const {
    std::vector<std::wstring> out;
    for (const auto& r : qx::ui::MessageBoxRecords()) out.push_back(r.caption + L": " + r.text);
    return out;
  }

  qx::zqcore::ScopedClassOverride realChats_{CLSID_ChatDialogMgr, qxtest::Factory(CreateChatDialogMgrObject)};
};

// The script's answers against alice (site "dodavero"); a failing or greedy script keeps nothing, a
// failing call keeps its site.
TEST_F(SendToTest, SiteFilterFollowsTheSandboxedScript) {
  const Sites all = {L"dezodire", L"dodavero", L"quexo", L"\x7AD9\x70B9"};
  struct Case {
    const char* name;
    bool include;
    std::string script;
    Sites expected;
    size_t logLines = 0;
  } cases[] = {
      {"include own site only", true, "function is_include(u, s) return u == s end", {L"dodavero"}},
      {"exclude answering nil", false, "function is_exclude(u, s) end", all},
      {"exclude by UTF-8 name", false, "function is_exclude(u, s) return s == '\xE7\xAB\x99\xE7\x82\xB9' end",
       {L"dezodire", L"dodavero", L"quexo"}},
      {"exclude raising", false, "function is_exclude(u, s) error('no') end", all, 4},
      {"include missing function", true, "x = 1", all, 4},
      {"syntax error", false, "function is_exclude(", {}, 1},
      {"chunk raising", false, "error('at load')", {}, 1},
      {"endless chunk", false, "while true do end", {}, 1},
      {"endless chunk catching the limit", false, "while true do pcall(function() while true do end end) end",
       {}, 1},
      {"endless call keeps its site", false,
       "function is_exclude(u, s) if s == 'quexo' then while true do end end return true end", {L"quexo"}, 1},
      {"huge string", false, "local s = string.rep('x', 64 * 1024 * 1024)", {}, 1},
      {"nothing reaches files or compiles chunks", false,
       "function is_exclude(u, s) return io ~= nil or os ~= nil or package ~= nil or debug ~= nil or "
       "dofile ~= nil or loadfile ~= nil or load ~= nil or loadstring ~= nil or require ~= nil end",
       all},
      {"libraries the script may use", true,
       "function is_include(u, s) return string.len(s) > 0 and math.max(1, 2) == 2 and "
       "table.concat({'a','b'}) == 'ab' and type(IsQuexNumLogined()) == 'boolean' and "
       "type(IsBindQuexNum()) == 'boolean' end",
       all},
  };
  zorlog::ILogModule* log = GetLogModuleInterface();
  ASSERT_NE(log, nullptr);
  log->SetLogDirectory((root_ / "log").wstring().c_str());
  NewLuaLogLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(FilterSendToSites(c.include, CStrings(all), Script("s", c.script))), c.expected);
    EXPECT_EQ(NewLuaLogLines(), c.logLines);
  }
  EXPECT_TRUE(FilterSendToSites(false, CStrings(all), CString((root_ / "missing.lua").wstring().c_str())).empty());
  EXPECT_EQ(NewLuaLogLines(), 1u);
  // The installation's script excludes nothing, in either form.
  EXPECT_EQ(Texts(FilterSendToSites(false, CStrings(all))), all);
  EXPECT_EQ(Texts(FilterSendToSites(true, CStrings(all))), all);
}

TEST_F(SendToTest, AccountFlagsReachTheScript) {
  qx::services::LoginSession session = qx::services::GetLoginSession();
  const CString script = Script("flags", "function is_include(u, s) "
                                         "if s == 'a' then return IsQuexNumLogined() end return IsBindQuexNum() end");
  for (auto [logined, bind] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    session.quexNumLogined = logined;
    session.bindQuexNum = bind;
    qx::services::SetLoginSessionForTesting(session);
    Sites expected;
    if (logined) expected.push_back(L"a");
    if (bind) expected.push_back(L"b");
    EXPECT_EQ(Texts(FilterSendToSites(true, CStrings({L"a", L"b"}), script)), expected) << logined << bind;
  }
}

// The list on the road: configured sites, the context mode's choice, own site selected, the id
// field filled from the opener.
TEST_F(SendToTest, OpensWithFilteredSitesOwnSiteSelectedAndTheInitialId) {
  Outcome o = Show(L"abc");
  ASSERT_TRUE(o.shown);
  EXPECT_EQ(o.entries, (Sites{L"Dezodire", L"Dodavero"}));
  EXPECT_EQ(o.selected, 1);
  EXPECT_EQ(o.idText, L"abc");
  EXPECT_EQ(o.selStart, 3) << "the caret after the last character";
  EXPECT_EQ(o.selEnd, 3) << "nothing selected";
  EXPECT_TRUE(Opened().empty());
}

TEST_F(SendToTest, ConfirmationOpensTheChatAndClosesOnlyForReachablePeople) {
  qx::services::SetSimContacts(L"dodaveroalice", {L"dezodirebob"}, {});
  struct Case {
    const char* name;
    const wchar_t* initId;
    int site;
    const wchar_t* typed;
    std::vector<std::wstring> opened;
    std::vector<std::wstring> boxes;
    bool open;
  } cases[] = {
      {"blanks", L"", 0, L"   ", {}, {L"Send a message: Please enter the account of the person to send to."}, true},
      {"contact with spaces", L"", 0, L" bob ", {L"dezodirebob"}, {}, false},
      {"other site", L"", 1, L"bob", {L"verify dodaverobob"}, {}, true},
      {"stranger", L"", 0, L"zed", {L"verify dezodirezed"}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForgetOpened();
    qx::ui::ClearMessageBoxRecords();
    Outcome o = Show(c.initId, [&] {
      ASSERT_TRUE(Do(L"select ID_SENDTO_SITES_COMBOBOX " + std::to_wstring(c.site)).ok);
      ASSERT_TRUE(driver_.Type(L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT", c.typed));
      ASSERT_TRUE(Do(L"click ID_SENDTO").ok);
    });
    ASSERT_TRUE(o.shown);
    EXPECT_EQ(Opened(), c.opened);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_EQ(o.open, c.open);
  }
}

TEST_F(SendToTest, WithoutSitesTheOpenersIdIsUsed) {
  qx::services::SetSimContacts(L"dodaveroalice", {L"dezodirebob"}, {});
  // No site configured: the list stays empty and nothing is selected.
  const fs::path config = root_ / "urlconfig.ini";
  std::ofstream(config, std::ios::trunc) << "[default]\nMessageCenter=https://msg.example/center\n";
  qx::services::SetUrlConfigFile(config.wstring());
  struct Case {
    const wchar_t* initId;
    std::vector<std::wstring> opened;
    bool open;
  } cases[] = {{L"dezodirebob", {L"dezodirebob"}, false}, {L"", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.initId));
    ForgetOpened();
    Outcome o = Show(c.initId, [&] {
      ASSERT_TRUE(driver_.Type(L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT", L"ignored"));
      ASSERT_TRUE(Do(L"click ID_SENDTO").ok);
    });
    ASSERT_TRUE(o.shown);
    EXPECT_EQ(o.entries, Sites{});
    EXPECT_EQ(Opened(), c.opened);
    EXPECT_EQ(o.open, c.open);
  }
}

// Answers of other components while the dialog is open: the texts shown verbatim.
TEST_F(SendToTest, RefusalsAndUnknownPeopleShowTheirBoxesAndKeepTheDialog) {
  Outcome o = Show(L"", [&] {
    IXParamPtr tree = CreateIXParam();
    tree->SetStringByName(L"uid", L"%s%d no such person");
    Post(L"im.biz.ui.contactnotexist", tree);
    Post(L"im.biz.ui.denyall");
    Post(L"im.biz.ui.contactnotexist", CreateIXParam());
  });
  ASSERT_TRUE(o.shown);
  EXPECT_TRUE(o.open);
  EXPECT_EQ(BoxTexts(), (std::vector<std::wstring>{L"DedUdiderivo: %s%d no such person",
                                                   L"DedUdiderivo: This user does not accept contact requests.",
                                                   L"DedUdiderivo: "}));
  // Another component closing it (the chat manager once it knows the person): result 1, and the
  // dialog no longer listens.
  Outcome closed = Show(L"", [&] { Post(L"im.biz.ui.sendtoonedlgclose"); });
  EXPECT_FALSE(closed.open);
  qx::ui::ClearMessageBoxRecords();
  Post(L"im.biz.ui.denyall");
  EXPECT_TRUE(BoxTexts().empty());
}

// The main frame's own entries open the dialog without a parent: Ctrl+T anywhere in the client
// with an empty id, and the frame window's event 5028 from another module with the id it carries.
TEST_F(SendToTest, CtrlTAndTheFramesWindowEventOpenIt) {
  struct Case {
    const char* name;
    const wchar_t* line;
    bool shown;
    const wchar_t* idText;
  } cases[] = {
      {"Ctrl+T", L"key ID_CurVZOperator ctrl+t", true, L""},
      {"T alone", L"key ID_CurVZOperator t", false, L""},
      {"Ctrl+R", L"key ID_CurVZOperator ctrl+r", false, L""},
      {"event 5028 with an id", L"post sim.ui.sendto dezodirebob", true, L"dezodirebob"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = ShowBy([&] { ASSERT_TRUE(Do(c.line).ok); },
                       [&] {
                         // Control was let go: typing a "t" in the dialog opens no second one.
                         ASSERT_TRUE(driver_.Type(L"ID_SENDTO_USERID_EDIT_EDIT_COMPONENT", L"dezodirestranger"));
                       });
    EXPECT_EQ(o.shown, c.shown);
    EXPECT_EQ(o.shows, c.shown ? 1 : 0);
    if (c.shown) {
      EXPECT_EQ(o.idText, c.idText);
    }
    EXPECT_EQ(GetKeyState(VK_CONTROL) & 0x8000, 0);
  }
}

}  // namespace

// The manager's shell commands on the client's road: registered at the IM login, served through
// the bus as the command dispatcher sends them.
#include <gtest/gtest.h>

#include <fstream>

#include "ChatDlgMgr/tests/chat_fixture.h"
#include "core/Logging.h"
#include "core/UiText.h"
#include "platform/services/loginservice.h"
#include "platform/services/tests/http_test_server.h"
#include "platform/services/urlconfig.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/shellwindows.h"
#include "platform/win/tests/test_root.h"

namespace {

// Posts shell commands on the bus as a signed-in user's client would receive them, and judges them
// by what the simulated dialogs, tool windows and downloader recorded. A test signs in first,
// since the login registers the commands, then clears the recorders, posts a command and compares
// the recorded calls. Contact selection, confirmation and the id lookup finish through the message
// loop, so those tests run it until idle before they read results. Tests with table rows that need
// a new client call TearDown and SetUp between rows, while the others keep one session and clear
// the recorders instead.
class Shell : public ChatFixture {
 protected:
  // The CString makes the plus a string concatenation, as two plain literals could not be joined
  // this way. The verb brings its own leading dot: ".zorim.sendmsg" becomes
  // "im.biz.cmddisp.shellnotify.zorim.sendmsg".
  void Command(const wchar_t* verb, IXParam* param) { Post((CString(L"im.biz.cmddisp.shellnotify") + verb), param); }
  // The method name is itself the first argument of a recorded CallMethod, so in these results
  // args[1] is the target contact and args[2] the file path.
  static std::vector<qx::services::ServiceCall> SendFiles() { return DialogCalls("CallMethod", L"SendFile"); }
  // Filters the shared recorder by operation name and keeps the recorded order. The recorder holds
  // calls for the selection window and the history window together, hence the prefixes "Select."
  // and "ChatLog.".
  static std::vector<qx::services::ServiceCall> WindowCalls(const char* op) {
    std::vector<qx::services::ServiceCall> out;
    for (auto& c : qx::services::GetShellWindowCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }
  // The stream is a temporary, so the file is written and closed at the end of that statement,
  // before a command can check it. The path is returned exactly as built because the tests compare
  // it character for character with the path in the SendFile call.
  std::wstring TempFile(const wchar_t* name) {
    const std::wstring path = root_.wstring() + L"/" + name;
    std::ofstream(qx::WideToUtf8Std(path)) << "data";
    return path;
  }
  // An omitted fenliu or tabid is sent as an empty string rather than left out of the record. The
  // second group of the record, which holds numbers, stays empty.
  void SendMsg(const wchar_t* touid, const wchar_t* fenliu = L"", const wchar_t* tabid = L"") {
    IXParamPtr p = Record({{{L"touid", touid}, {L"fenliu", fenliu}, {L"tabid", tabid}}, {}});
    Command(L".zorim.sendmsg", p);
  }
};

// Registration is wider than announcement: send_file, for instance, must be registered below but
// must not be among the four announced names.
TEST_F(Shell, LoginRegistersEachCommandOnceAndAnnouncesFourInOrder) {
  SignIn();
  std::vector<std::wstring> announced;
  for (const auto& r : spy_->Records())
    // The tribe verbs are the tribe shell receiver's announcements.
    if (r.kind == qx::zqcore::BusRecord::kPost && r.name.rfind(L"im.biz.cmddisp.ready4shell", 0) == 0 &&
        r.name.find(L".zorim.tribe") == std::wstring::npos)
      announced.push_back(r.name);
  // Comparing whole vectors fixes the order and the count together, so a fifth announcement or a
  // repeated one fails here too.
  EXPECT_EQ(announced, (std::vector<std::wstring>{L"im.biz.cmddisp.ready4shell.zorim.view_chat_history",
                                                  L"im.biz.cmddisp.ready4shell.zorim.sendmsg",
                                                  L"im.biz.cmddisp.ready4shell.zorim.invite",
                                                  L"im.biz.cmddisp.ready4shell.zorim.chatdlg_nonavigate"}));
  for (const wchar_t* verb : {L".zorim.sendmsg", L".zorim.send_file", L".zorim.open_system_settings",
                              L".zorim.view_chat_history", L".zorim.add_into_anti_spam", L".zorim.report_to_message",
                              L".zorim.infotabchanged"})
    EXPECT_TRUE(Impl()->HasRegisteredMessage(CString(L"im.biz.cmddisp.shellnotify") + verb)) << verb;
  // A second IM login resets first, so one command reaches the dialog once.
  ASSERT_EQ(Impl()->OnQXLogined(_bstr_t(kAlice), nullptr), S_OK);
  // InfoTabChanged is delivered to an open chat, so bob's dialog has to exist before the command
  // is posted.
  IUnknownPtr dialog;
  ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog,
                                     VARIANT_TRUE, 0),
            S_OK);
  // Clearing comes after the dialog is opened, so that calls made while opening it are not mixed
  // with those of the command.
  qx::services::ClearChatDialogCalls();
  IXParamPtr tab = Keyed({{L"touid", L"dezodirebob"}});
  Command(L".zorim.infotabchanged", tab);
  // Had the second login added its registrations to the first ones, the single command would be
  // counted twice here.
  EXPECT_EQ(DialogCalls("CallMethod", L"InfoTabChanged").size(), 1u);
  // The logout reset removes them.
  ASSERT_EQ(Impl()->OnPrelogout(_bstr_t(kAlice), 0), S_OK);
  EXPECT_FALSE(Impl()->HasRegisteredMessage(L"im.biz.cmddisp.shellnotify.zorim.sendmsg"));
}

// A send needs both an acceptable target and an existing regular file. Each refused row spoils one
// of the two: the folder and the missing file keep bob as target, and the invalid target keeps the
// good file.
TEST_F(Shell, SendFileChecksTargetAndPath) {
  SignIn();
  const std::wstring file = TempFile(L"a.txt");
  struct Case {
    const char* name;
    const wchar_t* target;
    std::wstring path;
    size_t sends;
  } cases[] = {
      {"a file to bob", L"dezodirebob", file, 1},
      {"a folder", L"dezodirebob", root_.wstring(), 0},
      {"a missing file", L"dezodirebob", root_.wstring() + L"/none.txt", 0},
      {"an invalid target", L"bob", file, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One session serves the four rows, so without this the first row's send would still be
    // counted in the rows that expect none.
    qx::services::ClearChatDialogCalls();
    IXParamPtr p = Record({{{L"target_id", c.target}, {L"file", c.path.c_str()}}, {}});
    Command(L".zorim.send_file", p);
    auto sends = SendFiles();
    // This must be an ASSERT, because the next step indexes the first send.
    ASSERT_EQ(sends.size(), c.sends);
    if (c.sends) {
      EXPECT_EQ(sends[0].args, (std::vector<std::wstring>{L"SendFile", c.target, c.path}));
    }
  }
}

// With no target the command opens a contact selection instead of sending. The file is kept as a
// pending request under the window's id until the picks come back, and then one SendFile goes out
// for each picked contact.
TEST_F(Shell, SendFileWithoutTargetSelectsContactsAndSendsToEach) {
  SignIn();
  qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}, {});
  const std::wstring file = TempFile(L"b.txt");
  // The path is checked before a window is opened, so a folder leaves no selection behind. That is
  // also why exactly one id is expected after the second command.
  IXParamPtr folder = Record({{{L"file", root_.wstring().c_str()}}, {}});
  Command(L".zorim.send_file", folder);
  EXPECT_TRUE(qx::services::SimSelectionIds().empty());

  IXParamPtr p = Record({{{L"file", file.c_str()}}, {}});
  Command(L".zorim.send_file", p);
  auto ids = qx::services::SimSelectionIds();
  ASSERT_EQ(ids.size(), 1u);
  // 32 hexadecimal digits, 4 hyphens and 2 braces make 38 characters.
  EXPECT_EQ(ids[0].size(), 38u);  // a braced GUID
  auto created = WindowCalls("Select.Create");
  ASSERT_EQ(created.size(), 1u);
  // The first two numbers are the centred position of the 400x300 window: 760 + 400 + 760 = 1920
  // across and 390 + 300 + 390 = 1080 down.
  EXPECT_EQ(created[0].numbers, (std::vector<LONG>{760, 390, -1, -1, 0}));
  auto registered = WindowCalls("Select.RegisterAdapter");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].args, (std::vector<std::wstring>{L"OK", L"im.ui.chatdlgmgr.selectwnd."}));
  EXPECT_EQ(WindowCalls("Select.SetNumber")[0].numbers, (std::vector<LONG>{20}));

  // Confirming reports the picks through the message loop, so the sends can be read after the loop
  // has run. Answering the request also consumes it, which the pending count at the end checks.
  ASSERT_TRUE(qx::services::ConfirmSimSelection(ids[0], {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}));
  qx::gui::RunUntilIdle();
  auto sends = SendFiles();
  ASSERT_EQ(sends.size(), 3u);
  EXPECT_EQ(sends[0].args[1], L"dezodirebob");
  EXPECT_EQ(sends[2].args[1], L"dezodiredave");
  for (auto& s : sends) EXPECT_EQ(s.args[2], file);
  EXPECT_EQ(Impl()->PendingSelectionsForTesting(), 0u);
}

// The selection window as the user works it: it lists the user's contacts centred on the screen,
// "Add" picks the selected one, "Remove" takes a pick back, the confirm button sends the file to the
// picks; cancelling or closing the window drops the request.
TEST_F(Shell, TheSelectionWindowSendsToTheContactsTheUserPicks) {
  // The row numbers in the lines index the contact list in the order given to SetSimContacts: 0
  // bob, 1 carol, 2 dave. In "a pick taken back" bob and carol are picked, row 0 of the picked
  // list is bob, and removing him leaves carol. Picking carol twice yields one send, so picks hold
  // no duplicates. Confirming without a pick sends nothing and leaves the window open.
  struct Case {
    const char* name;
    std::vector<std::wstring> lines;
    std::vector<std::wstring> sentTo;
    bool stillOpen;
  } cases[] = {
      {"two picked",
       {L"select ID_SELECTWND_CONTACTS 0", L"click ID_SELECTWND_ADD", L"select ID_SELECTWND_CONTACTS 2",
        L"click ID_SELECTWND_ADD", L"click ID_SELECTWND_OK"},
       {L"dezodirebob", L"dezodiredave"},
       false},
      {"one contact picked twice",
       {L"select ID_SELECTWND_CONTACTS 1", L"click ID_SELECTWND_ADD", L"click ID_SELECTWND_ADD",
        L"click ID_SELECTWND_OK"},
       {L"dezodirecarol"},
       false},
      {"a pick taken back",
       {L"select ID_SELECTWND_CONTACTS 0", L"click ID_SELECTWND_ADD", L"select ID_SELECTWND_CONTACTS 1",
        L"click ID_SELECTWND_ADD", L"select ID_SELECTWND_PICKED 0", L"click ID_SELECTWND_REMOVE",
        L"click ID_SELECTWND_OK"},
       {L"dezodirecarol"},
       false},
      {"Add without a selection", {L"click ID_SELECTWND_ADD", L"click ID_SELECTWND_OK"}, {}, true},
      {"cancelled", {L"select ID_SELECTWND_CONTACTS 0", L"click ID_SELECTWND_ADD", L"click ID_SELECTWND_CANCEL"}, {},
       false},
      {"closed", {L"select ID_SELECTWND_CONTACTS 0", L"click ID_SELECTWND_ADD", L"close ID_SELECTWND"}, {}, false},
  };
  SignIn();
  qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}, {});
  const std::wstring file = TempFile(L"d.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one session, so the sends of the row before must be dropped or they would be
    // added to this row's list.
    qx::services::ClearChatDialogCalls();
    IXParamPtr p = Record({{{L"file", file.c_str()}}, {}});
    Command(L".zorim.send_file", p);
    ASSERT_TRUE(driver_.FindWindow(L"ID_SELECTWND"));
    const std::wstring dump = driver_.Dump();
    // The position is the same centring as in the Select.Create call, seen here in the real
    // window's dump.
    EXPECT_NE(dump.find(L"ID_SELECTWND (sim\\SelectWnd.xml) at 760,390 400x300"), std::wstring::npos) << dump;
    EXPECT_NE(dump.find(L"entries=\"dezodirebob|dezodirecarol|dezodiredave\""), std::wstring::npos) << dump;
    for (const std::wstring& line : c.lines) ASSERT_TRUE(Do(line).ok) << qx::WideToUtf8Std(line);
    qx::gui::RunUntilIdle();
    std::vector<std::wstring> sentTo;
    for (auto& send : SendFiles()) {
      sentTo.push_back(send.args[1]);
      EXPECT_EQ(send.args[2], file);
    }
    EXPECT_EQ(sentTo, c.sentTo);
    EXPECT_EQ(static_cast<bool>(driver_.FindWindow(L"ID_SELECTWND")), c.stillOpen);
    // The request lives exactly as long as its window: one is pending while the window is open and
    // none after a confirm, a cancel or a close.
    EXPECT_EQ(Impl()->PendingSelectionsForTesting(), c.stillOpen ? 1u : 0u);
    // The row that leaves its window open has to cancel it here. Otherwise the next row would find
    // two selection windows and two pending requests.
    if (c.stillOpen) {
      ASSERT_TRUE(Do(L"click ID_SELECTWND_CANCEL").ok);
      qx::gui::RunUntilIdle();
      EXPECT_EQ(Impl()->PendingSelectionsForTesting(), 0u);
    }
  }
}

// A request's number bounds how many contacts the window lets the user pick.
TEST_F(Shell, TheSelectionWindowPicksNoMoreThanItsNumber) {
  SignIn();
  qx::services::SetSimContacts(kAlice, {L"dezodirebob", L"dezodirecarol", L"dezodiredave"}, {});
  const std::wstring file = TempFile(L"e.txt");
  IXParamPtr p = Record({{{L"file", file.c_str()}}, {}});
  Command(L".zorim.send_file", p);
  auto ids = qx::services::SimSelectionIds();
  ASSERT_EQ(ids.size(), 1u);
  Impl()->OpenSelectWindow(ids[0].c_str(), 2);  // the open window again, with another number
  // With a limit of 2 the clicks for bob and carol are taken and the third, for dave, adds nothing
  // although the click itself succeeds. The confirm then sends to two contacts, carol being the
  // second.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Do(L"select ID_SELECTWND_CONTACTS " + std::to_wstring(i)).ok);
    ASSERT_TRUE(Do(L"click ID_SELECTWND_ADD").ok);
  }
  ASSERT_TRUE(Do(L"click ID_SELECTWND_OK").ok);
  qx::gui::RunUntilIdle();
  ASSERT_EQ(SendFiles().size(), 2u);
  EXPECT_EQ(SendFiles()[1].args[1], L"dezodirecarol");
}

// The history window shows the conversation asked for; closed by the user, the next request shows
// it again with its new conversation, without a second registration.
TEST_F(Shell, TheHistoryWindowShowsTheConversationAskedFor) {
  SignIn();
  // Reads the conversation out of the window dump, or gives a fixed text when the window is not in
  // it, so that a closed window can be told from one with an empty conversation.
  const auto conversation = [&] {
    const std::wstring dump = driver_.Dump();
    const size_t at = dump.find(L"ID_CHATLOG_CONVERSATION text=\"");
    if (at == std::wstring::npos) return std::wstring(L"(not shown)");
    // 30 is the length of the searched text, from the control's name up to and including the
    // opening quote. It has to change together with that text.
    const size_t from = at + 30;
    return dump.substr(from, dump.find(L'"', from) - from);
  };
  IXParamPtr bob = Record({{{L"uid", kAlice}, {L"cid", L"dezodirebob"}}, {}});
  Command(L".zorim.view_chat_history", bob);
  EXPECT_EQ(conversation(), L"dezodirebob");
  ASSERT_TRUE(Do(L"close ID_CHATLOG").ok);
  EXPECT_EQ(conversation(), L"(not shown)");
  IXParamPtr carol = Record({{{L"uid", kAlice}, {L"cid", L"dezodirecarol"}}, {}});
  Command(L".zorim.view_chat_history", carol);
  EXPECT_EQ(conversation(), L"dezodirecarol");
  size_t registrations = 0;
  // The comparison adds 1 for a registration and 0 for any other call.
  for (auto& c : qx::services::GetShellWindowCalls()) registrations += c.op == "ChatLog.RegisterAdapter";
  EXPECT_EQ(registrations, 1u);
}

// Two equal commands give two independent requests, as each window has its own id and that id ends
// the names of its two bus messages. Closing the second must therefore leave the first one's
// request and registrations in place.
TEST_F(Shell, ClosingASelectionDropsOnlyItsRequestAndRegistrations) {
  SignIn();
  const std::wstring file = TempFile(L"c.txt");
  IXParamPtr p = Record({{{L"file", file.c_str()}}, {}});
  Command(L".zorim.send_file", p);
  Command(L".zorim.send_file", p);
  auto ids = qx::services::SimSelectionIds();
  ASSERT_EQ(ids.size(), 2u);
  ASSERT_EQ(Impl()->PendingSelectionsForTesting(), 2u);
  // The close notice also comes through the message loop, so the counts are read after it has run.
  qx::services::CloseSimSelection(ids[1]);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Impl()->PendingSelectionsForTesting(), 1u);
  EXPECT_FALSE(Impl()->HasRegisteredMessage(CString(L"ui.multiselmgr.selcontacts.") + ids[1].c_str()));
  EXPECT_FALSE(Impl()->HasRegisteredMessage(CString(L"ui.multiselmgr.closed.") + ids[1].c_str()));
  EXPECT_TRUE(Impl()->HasRegisteredMessage(CString(L"ui.multiselmgr.selcontacts.") + ids[0].c_str()));
  // A bare id (no ".") names the request as well.
  EXPECT_EQ(Impl()->TakeSelectRequest(ids[0].c_str()), CString(file.c_str()));
  // Taking a request removes it: the first call returns the file path and a repeated call returns
  // an empty string.
  EXPECT_EQ(Impl()->TakeSelectRequest(ids[0].c_str()), CString());
  // Re-opening an existing window brings it up and passes the number again, no second registration.
  Impl()->OpenSelectWindow(ids[0].c_str(), 20);
  EXPECT_EQ(WindowCalls("Select.RegisterAdapter").size(), 2u);
  EXPECT_EQ(WindowCalls("Select.BringToTop").size(), 1u);
  // Two numbers were set when the windows were created and the third by the repeated open, while
  // the registrations stay at two.
  EXPECT_EQ(WindowCalls("Select.SetNumber").size(), 3u);
  // A change of user drops what is pending.
  ASSERT_EQ(Impl()->OnPrelogout(_bstr_t(kAlice), 0), S_OK);
  EXPECT_EQ(Impl()->PendingSelectionsForTesting(), 0u);
}

// The command's uid has to be the signed-in user and the chat has to be open already. An empty uid
// does not count as the current user.
TEST_F(Shell, ReportAndAntiSpamOnlyForTheCurrentUserAndAnOpenChat) {
  struct Case {
    const char* name;
    const wchar_t* verb;
    const wchar_t* method;
    const wchar_t* uid;
    bool open;
    size_t calls;
  } cases[] = {
      {"report, me, open", L".zorim.report_to_message", L"ReportToMessage", kAlice, true, 1},
      {"report, other user", L".zorim.report_to_message", L"ReportToMessage", L"dodaverobob", true, 0},
      {"report, not open", L".zorim.report_to_message", L"ReportToMessage", kAlice, false, 0},
      {"anti-spam, me", L".zorim.add_into_anti_spam", L"AddIntoAntiSpam", kAlice, true, 1},
      {"anti-spam, empty uid", L".zorim.add_into_anti_spam", L"AddIntoAntiSpam", L"", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    if (c.open) {
      IUnknownPtr dialog;
      ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog,
                                         VARIANT_TRUE, 0),
                S_OK);
    }
    qx::services::ClearChatDialogCalls();
    IXParamPtr p = Record({{{L"uid", c.uid}, {L"cid", L"dezodirebob"}, {L"mid", L"m1"}}, {}});
    Command(c.verb, p);
    EXPECT_EQ(DialogCalls("CallMethod", c.method).size(), c.calls);
    // A refused command must not open the chat as a side effect, so the number of dialogs stays
    // what the row prepared.
    EXPECT_EQ(GetSimChatDialogs().size(), c.open ? 1u : 0u);
    // Each row signs in on a new client, so that an open chat of one row cannot satisfy the "not
    // open" row. The loop ends with SetUp because gtest calls TearDown once more after the test
    // body.
    TearDown();
    SetUp();
  }
}

// The comparison is on the exact text: "1 " with a trailing space and "2" open the chat directly,
// and "1" alone goes through the lookup. In both cases one visible dialog is the result.
TEST_F(Shell, SendMessageOpensAtOnceUnlessFenliuIsExactlyOne) {
  struct Case {
    const wchar_t* fenliu;
    bool lookup;
  } cases[] = {{L"", false}, {L"1 ", false}, {L"2", false}, {L"1", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.fenliu));
    SignIn();
    SendMsg(L"dezodirecarol", c.fenliu);
    qx::gui::RunUntilIdle();
    bool asked = false;
    for (auto& call : qx::services::GetHttpDownloaderCalls()) asked |= call.op == "SendRequest";
    EXPECT_EQ(asked, c.lookup);
    auto dialogs = GetSimChatDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(dialogs[0].visible);
    TearDown();
    SetUp();
  }
}

// The lookup asks with the part before the colon, but falls back to the full id it was given. So
// "dezodirecarol:desk" is asked as "dezodirecarol" and, with no entry, still opens as
// "dezodirecarol:desk".
TEST_F(Shell, TheRealIdLookupAsksForTheMainAccountAndOpensTheAnswer) {
  struct Case {
    const char* name;
    const wchar_t* touid;
    const wchar_t* opened;
  } cases[] = {
      // install/sim/realcid.json answers bob's main account with his "sales" sub-account.
      {"answer with the marker", L"dezodirebob:help", L"dezodirebob:sales"},
      {"no entry: the id as received", L"dezodirecarol:desk", L"dezodirecarol:desk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    // Both expected accounts must be contacts, since a stranger's chat would wait for verification
    // instead of opening.
    qx::services::SetSimContacts(kAlice, {L"dezodirebob:sales", L"dezodirecarol:desk"}, {});
    SendMsg(c.touid, L"1");
    qx::gui::RunUntilIdle();
    auto calls = qx::services::GetHttpDownloaderCalls();
    ASSERT_EQ(calls.size(), 1u);
    const std::wstring main = std::wstring(c.touid).substr(0, std::wstring(c.touid).find(L':'));
    EXPECT_EQ(calls[0].args[0], L"http://sim.invalid/realcid?uid=dodaveroalice&cid=" + main);
    EXPECT_EQ(calls[0].args[1], L"Content-Type: application/x-www-form-urlencoded");
    auto dialogs = GetSimChatDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].active, c.opened);
    TearDown();
    SetUp();
  }
}

qxtest::HttpTestServer::Answer Answer(int status, std::string body, int delayMs = 0) {
  qxtest::HttpTestServer::Answer a;
  a.status = status;
  a.body = std::move(body);
  a.delayMs = delayMs;
  return a;
}

// The real-id lookup against a server of its own: the URL configuration names it, each answer
// decides which chat opens.
class RealIdLookup : public Shell {
 protected:
  // The URL file, the time-out and the log directory are set outside the fixture object, so they
  // are put back here before the base class tears down. Otherwise they would carry over into later
  // tests.
  void TearDown() override {
    qx::services::SetUrlConfigFile(L"");
    qx::services::SetHttpRequestTimeoutMs(5000);
    if (zorlog::ILogModule* log = GetLogModuleInterface()) log->SetLogDirectory((root_ / "log-after").wstring().c_str());
    Shell::TearDown();
  }
  // The file is closed at the end of the writing statement, before the configuration is pointed at
  // it. The template is streamed as plain text, so its percent signs arrive unchanged.
  void UseTemplate(const std::wstring& url) {
    const std::string path = (root_ / "urlconfig.ini").string();
    std::ofstream(path) << "[default]\nget_real_cid_url=" << qx::WideToUtf8Std(url) << "\n";
    qx::services::SetUrlConfigFile(qx::Utf8ToWideStd(path));
  }
  // A fresh client signed in, with bob's two accounts as contacts.
  void Fresh() {
    // This TearDown also resets the URL file and the time-out, so a test must call UseTemplate and
    // set its time-out after Fresh, not before.
    TearDown();
    SetUp();
    SignIn();
    qx::services::SetSimContacts(kAlice, {L"dezodirebob:sales", L"dezodirebob:help"}, {});
    zorlog::ILogModule* log = GetLogModuleInterface();
    ASSERT_NE(log, nullptr);
    log->SetLogDirectory((root_ / "log").wstring().c_str());
  }
  // The chats of the chat windows.
  static std::vector<std::wstring> Opened() {
    std::vector<std::wstring> out;
    for (const auto& d : GetSimChatDialogs())
      for (const auto& c : d.chats) out.push_back(c.contactId);
    return out;
  }
  // Lines of the manager's log that hold text.
  size_t LogLines(const std::string& text) {
    // With the error code a missing log directory gives an empty iteration and a count of 0, where
    // the plain form would throw.
    std::error_code ec;
    size_t n = 0;
    qxtest::FlushModuleFiles();  // the log module holds lines for up to a second
    for (const auto& e : std::filesystem::directory_iterator(root_ / "log", ec)) {
      std::ifstream in(e.path());
      for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
  // As a member it outlives the restarts inside Fresh, so a route set before the loop still
  // answers in later rows.
  qxtest::HttpTestServer server_;
};

// A successful answer without a usable real id opens the chat with the id as received, whereas a
// failed request, by status 500 or by time-out, opens nothing.
TEST_F(RealIdLookup, TheServersAnswerChoosesTheChat) {
  // 70 KiB is 71680 bytes, more than the 65536 that are searched. Put before the marker it pushes
  // the marker out of reach; put after it, the marker is still found.
  const std::string big(70 * 1024, 'x');
  struct Case {
    const char* name;
    qxtest::HttpTestServer::Answer answer;
    DWORD timeoutMs;
    std::vector<std::wstring> opened;
  } cases[] = {
      {"the marker", Answer(200, "var r = {realcid='dezodirebob:sales'};"), 5000, {L"dezodirebob:sales"}},
      {"no marker", Answer(200, "var r = {};"), 5000, {L"dezodirebob:help"}},
      {"an unclosed marker", Answer(200, "realcid='dezodirebob:sales"), 5000, {L"dezodirebob:help"}},
      {"an empty real id", Answer(200, "realcid=''"), 5000, {L"dezodirebob:help"}},
      {"an empty answer", Answer(200, ""), 5000, {L"dezodirebob:help"}},
      {"the marker within the first 64 KiB", Answer(200, "realcid='dezodirebob:sales'" + big), 5000,
       {L"dezodirebob:sales"}},
      {"the marker past 64 KiB", Answer(200, big + "realcid='dezodirebob:sales'"), 5000, {L"dezodirebob:help"}},
      {"a server error", Answer(500, "realcid='dezodirebob:sales'"), 5000, {}},
      {"slower than the time-out", Answer(200, "realcid='dezodirebob:sales'", 60000), 300, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UseTemplate(server_.WUrl("/realcid") + L"?uid=%s&cid=%s");
    server_.Route("/realcid", c.answer);
    qx::services::SetHttpRequestTimeoutMs(c.timeoutMs);
    SendMsg(L"dezodirebob:help", L"1");
    qx::gui::RunUntilIdle();
    auto calls = qx::services::GetHttpDownloaderCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The first "%s" takes the current user and the second the main account, without the ":help"
    // of the requested id.
    EXPECT_EQ(calls[0].args[0], server_.WUrl("/realcid") + L"?uid=dodaveroalice&cid=dezodirebob");
    EXPECT_EQ(Opened(), c.opened);
  }
}

// A template that is not exactly two "%s" never reaches the formatter: it is refused with a log
// line and nothing is asked or opened; "%%" is a percent sign.
TEST_F(RealIdLookup, ATemplateOtherThanTwoTextsIsRefusedAndLogged) {
  struct Case {
    const char* name;
    std::wstring suffix;
    bool asked;
  } cases[] = {
      {"two texts", L"?uid=%s&cid=%s", true},
      {"two texts and a percent sign", L"?p=100%%&uid=%s&cid=%s", true},
      {"one text", L"?uid=%s", false},
      {"three texts", L"?uid=%s&cid=%s&x=%s", false},
      {"a number", L"?uid=%s&cid=%d", false},
      {"a pointer write", L"?uid=%s&cid=%s%n", false},
      {"a wide text", L"?uid=%ls&cid=%s", false},
      {"a lone percent at the end", L"?uid=%s&cid=%s%", false},
  };
  server_.Route("/realcid", Answer(200, "nothing"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    UseTemplate(server_.WUrl("/realcid") + c.suffix);
    // Earlier rows may have left refusals in the same directory, so the row is judged by the
    // increase: one line for a refused template, none for an accepted one.
    const size_t refusals = LogLines("get_real_cid_url refused");
    SendMsg(L"dezodirebob:help", L"1");
    qx::gui::RunUntilIdle();
    EXPECT_EQ(qx::services::GetHttpDownloaderCalls().size(), c.asked ? 1u : 0u);
    EXPECT_EQ(LogLines("get_real_cid_url refused"), refusals + (c.asked ? 0u : 1u));
    // The server's body has no marker, so an accepted template ends in the fallback to the id as
    // received.
    EXPECT_EQ(Opened(), c.asked ? std::vector<std::wstring>{L"dezodirebob:help"} : std::vector<std::wstring>{});
  }
}

// Without a current user the lookup ends before anything is asked.
TEST_F(RealIdLookup, NoCurrentUserAsksNothing) {
  SignIn();
  server_.Route("/realcid", Answer(200, "realcid='dezodirebob:sales'"));
  UseTemplate(server_.WUrl("/realcid") + L"?uid=%s&cid=%s");
  // The user is taken away by changing one flag of the session, not by a logout. A logout would
  // also remove the command's registration, and the test would pass without reaching the lookup.
  qx::services::LoginSession session = qx::services::GetLoginSession();
  session.qxLogined = false;
  qx::services::SetLoginSessionForTesting(session);
  CString user;
  ASSERT_TRUE(FAILED(IMCU_GetCurrentUserID(user)));
  SendMsg(L"dezodirebob:help", L"1");
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(qx::services::GetHttpDownloaderCalls().empty());
  // The server's own count confirms independently of the downloader's recorder that no request
  // went out.
  EXPECT_EQ(server_.Hits("/realcid"), 0);
  EXPECT_TRUE(Opened().empty());
}

// Page texts are matched with their case, so "messages" finds nothing where "Messages" finds page
// 4. Several texts may lead to one page, as "Chat history" does. Index 0 is a real page, which is
// why absence is written as a negative number.
TEST_F(Shell, SettingsPagesAreFoundByTheirTextsInOrder) {
  struct Case {
    const wchar_t* page;
    LONG index;  // -1: nothing opens
  } cases[] = {
      {L"Messages", 4},   {L"Chat history", 4}, {L"Automatic reply", 15},
      {L"messages", -1},  {L"", -1},            {L"General", 0},
  };
  SignIn();
  // The settings window survives from row to row: the first row that finds a page creates it, and
  // later ones must show the existing window.
  bool opened = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.page));
    qx::services::ClearSystemSettingCalls();
    IXParamPtr p = Keyed({{L"page", c.page}});
    Command(L".zorim.open_system_settings", p);
    auto calls = qx::services::GetSystemSettingCalls();
    if (c.index < 0) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].op, "SetTabIndex");
    EXPECT_EQ(calls[0].numbers, (std::vector<LONG>{c.index}));
    EXPECT_EQ(calls[1].op, "SetIsLogin");
    EXPECT_EQ(calls[1].numbers, (std::vector<LONG>{-1}));
    EXPECT_EQ(calls[2].op, opened ? "ShowExisting" : "ShowNew");
    opened = true;
  }
}

TEST_F(Shell, ChatHistoryRegistersItsWindowOnceAndWaitsForTheImport) {
  SignIn();
  IXParamPtr p = Record({{{L"uid", kAlice}, {L"cid", L"dezodirebob"}}, {}});
  qx::services::SetAlertAutoImportDB(1);
  // A command that arrives during the import is dropped, not kept for later: the list below holds
  // two tribe and two chat openings, which are those of the two commands posted afterwards.
  Command(L".zorim.view_chat_history", p);
  EXPECT_TRUE(qx::services::GetShellWindowCalls().empty());
  qx::services::SetAlertAutoImportDB(0);
  Command(L".zorim.view_chat_history", p);
  Command(L".zorim.view_chat_history", p);
  std::vector<std::string> ops;
  for (auto& c : qx::services::GetShellWindowCalls()) ops.push_back(c.op);
  // The tribe chat dialog manager, subscribed since its creation, answers each command first with
  // the tribe history of the same id; the window is still registered once.
  EXPECT_EQ(ops, (std::vector<std::string>{"ChatLog.RegisterAdapter", "ChatLog.Tribe", "ChatLog.Show", "ChatLog.Open",
                                           "ChatLog.Show", "ChatLog.Tribe", "ChatLog.Show", "ChatLog.Open"}));
  // Index 3 is the first "ChatLog.Open" in the list above, counted from 0.
  EXPECT_EQ(qx::services::GetShellWindowCalls()[3].args, (std::vector<std::wstring>{L"dezodirebob", L""}));
}

}  // namespace

namespace {

// An empty text gives -1 and so stays distinct from a text without leading digits, which gives 0.
// Digits are read up to the first other character, so "12abc" gives 12.
TEST_F(Shell, TabIdIsItsLeadingNumber) {
  struct Case {
    const wchar_t* tabid;
    int expected;
  } cases[] = {{L"12abc", 12}, {L"", -1}, {L"abc", 0}, {L"7", 7}};
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.tabid));
    // A stranger's chat waits for verification with the request kept as built.
    SendMsg(L"dezodirezed", L"", c.tabid);
    auto* kept = Impl()->FindVerifyPending(L"dezodirezed");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->request.iTabID, c.expected);
    EXPECT_EQ(kept->request.strContactID, CString(L"dezodirezed"));
    // The next row asks for the same contact, so the entry is removed to make sure that row finds
    // its own request and not this one.
    Impl()->RemoveVerifyPending(L"dezodirezed");
  }
}

}  // namespace

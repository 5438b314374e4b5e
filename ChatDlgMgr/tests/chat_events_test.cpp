// Transfers, offline files, pictures, typing, captures, contact changes and verification results
// reaching the chat dialogs through the real manager on the client's road.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChatDlgMgr/tests/chat_fixture.h"
#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/services/loginservice.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/transfer.h"
#include "platform/win/tests/test_root.h"

namespace {


// Posts bus messages to a signed-in chat dialog manager and compares what the simulated dialogs,
// the transfer service, the log and the bus spy recorded afterwards. Dialog calls pile up until
// they are cleared, so a count covers what happened since the last clear; OpenChat clears them
// itself, which keeps the opening of a chat out of later counts. The Verify fixture further down
// builds on the same helpers with chat requests that wait for a verification answer. Tests whose
// cases need a fresh manager call TearDown and SetUp inside their loop.
class ChatEvents : public ChatFixture {
 protected:
  // The named methods called on dialogs, as "method contact-of-the-dialog's-active-chat" is not
  // known here: the method names in order.
  static std::vector<std::wstring> Methods() {
    std::vector<std::wstring> out;
    for (auto& c : DialogCalls("CallMethod")) {
      // A CallMethod record carries the method name as its first argument; the filter argument of
      // DialogCalls rests on the same layout.
      const std::wstring& m = c.args[0];
      // These names are left out so that an empty list, or a comparison of the whole list, speaks
      // about the event under test. Count goes through this list too, so asking it for one of
      // these names gives 0 however often the method was called.
      if (m == L"OpenChatDlgParam" || m == L"ShowChatAdapter" || m == L"IsActiveWindow" || m == L"Tab_Change" ||
          m == L"Logout" || m == L"InputStatusReportTimerProc")
        continue;
      out.push_back(m);
    }
    return out;
  }
  static size_t Count(const wchar_t* method) {
    size_t n = 0;
    // m is a std::wstring, so this compares text rather than pointers, and the bool adds 0 or 1.
    for (auto& m : Methods()) n += m == method;
    return n;
  }
  // The bus traffic of these names, in order, as "post NAME" / "send NAME".
  std::vector<std::wstring> Traffic(std::initializer_list<const wchar_t*> names) {
    std::vector<std::wstring> out;
    // The outer loop runs over the records, so the result keeps the order of the traffic, and the
    // order in which the caller lists the names does not matter.
    for (const auto& r : spy_->Records())
      for (const wchar_t* n : names)
        if (r.name == n) out.push_back((r.kind == qx::zqcore::BusRecord::kPost ? L"post " : L"send ") + r.name);
    return out;
  }
  void OpenChat(const wchar_t* contact) {
    IUnknownPtr dialog;
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(contact), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog,
                                       VARIANT_TRUE, 0),
              S_OK);
    // Drops the calls made by the opening itself. A test that wants to see what is delivered
    // during the opening has to call GetChatDialog directly.
    qx::services::ClearChatDialogCalls();
  }
  // With this setting file requests and offline files are held and announced instead of opening a
  // dialog, while a folder request still opens one.
  void NotifyOnly() { Config(L"popchatdlg", L"2"); }
  // Lines of the log files that hold text.
  size_t LogLines(const std::string& text) {
    std::error_code ec;
    size_t n = 0;
    qxtest::FlushModuleFiles();  // the log module holds lines for up to a second
    // With the error code passed in, a missing log folder gives an empty walk and a count of 0
    // instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(root_ / "log", ec)) {
      std::ifstream in(e.path());
      // Counts lines, not hits: a line that holds the text twice adds one.
      for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos) ++n;
    }
    return n;
  }
};

// The peer is the party of the session that is not the signed-in user, whatever the order: {bob,
// alice} and {alice, bob} both lead to bob's chat.
TEST_F(ChatEvents, TransferRequestsGoToThePeerThatIsNotTheUser) {
  struct Case {
    const char* name;
    bool folder;
    const wchar_t *first, *second, *session;
    const wchar_t* peer;  // nullptr: nothing delivered
  } cases[] = {
      {"file, bob sends", false, L"dezodirebob", kAlice, L"s1", L"dezodirebob"},
      {"file, alice sends", false, kAlice, L"dezodirebob", L"s1", L"dezodirebob"},
      {"folder, carol sends", true, L"dezodirecarol", kAlice, L"s1", L"dezodirecarol"},
      {"unknown session", false, L"dezodirebob", kAlice, L"nope", nullptr},
      {"file session asked of the folder service", true, nullptr, nullptr, L"s1", nullptr},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share the session id s1, so the sessions of the case before have to go first.
    qx::services::ResetTransfersForTesting();
    // Without parties the session is registered with the opposite service. In that case c.folder
    // is true, so s1 becomes a file session and the folder request for s1 finds nothing.
    if (c.first) qx::services::AddSimTransferSession(c.folder, L"s1", c.first, c.second);
    else qx::services::AddSimTransferSession(!c.folder, L"s1", L"dezodirebob", kAlice);
    qx::services::ClearChatDialogCalls();
    IXParamPtr p = Keyed({{L"sessionId_", c.session}});
    // The last part of the message name is free as far as these tests go: .x here and .1 in the
    // notify-only test both reach the handler.
    Post(c.folder ? L"im.biz.recv.folder_transfer.request.x" : L"im.biz.recv.file_transfer.request.x",
         p.GetInterfacePtr());
    const wchar_t* method = c.folder ? L"RecvFolderTransmissionRequest" : L"RecvFileTransmissionRequest";
    if (!c.peer) {
      EXPECT_EQ(Count(method), 0u);
      continue;
    }
    ASSERT_EQ(Count(method), 1u);
    auto dialogs = GetSimChatDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_TRUE(ChatOf(dialogs[0], c.peer));
    // The chat belongs to the peer alone; a chat with the user's own id would mean that the wrong
    // party was picked.
    EXPECT_FALSE(ChatOf(dialogs[0], kAlice));
    // A window opened by an incoming request comes up minimized.
    EXPECT_TRUE(IsIconic(dialogs[0].hwnd));
    // Both the manager's own state and the simulated dialogs are dropped, so the next case opens
    // its window anew and the check for exactly one dialog keeps its meaning.
    CChatDlgMgr::ResetProcessStateForTesting();
    qx::services::ResetChatDialogsForTesting();
  }
  // A request without its key is dropped.
  qx::services::ClearChatDialogCalls();
  IXParamPtr empty = Keyed({});
  Post(L"im.biz.recv.file_transfer.request.x", empty.GetInterfacePtr());
  EXPECT_EQ(Count(L"RecvFileTransmissionRequest"), 0u);
}

// Without a current user a transfer has no peer: nothing is delivered and the log says why.
TEST_F(ChatEvents, ATransferWithoutACurrentUserHasNoPeer) {
  struct Case {
    bool folder;
    const char* log;
  } cases[] = {
      {false, "OnRecvFileTransmissionRequest: cannot get peer id."},
      {true, "OnRecvFolderTransmissionRequest: cannot get peer id."},
  };
  SignIn();
  zorlog::ILogModule* log = GetLogModuleInterface();
  ASSERT_NE(log, nullptr);
  // The same folder that LogLines reads.
  log->SetLogDirectory((root_ / "log").wstring().c_str());
  qx::services::LoginSession session = qx::services::GetLoginSession();
  // Changes one flag in a copy of the session and puts the copy back. The sign-in has already
  // happened, so the manager is up and running while the current user is gone.
  session.qxLogined = false;
  qx::services::SetLoginSessionForTesting(session);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log);
    // The session does exist, so the missing peer comes from the missing user and not from an
    // unknown session id.
    qx::services::AddSimTransferSession(c.folder, L"s1", L"dezodirebob", kAlice);
    // The expected line is counted before and after the post, so the check asks for exactly one
    // new line and also fails on a message logged twice.
    const size_t before = LogLines(c.log);
    IXParamPtr p = Keyed({{L"sessionId_", L"s1"}});
    Post(c.folder ? L"im.biz.recv.folder_transfer.request.x" : L"im.biz.recv.file_transfer.request.x",
         p.GetInterfacePtr());
    EXPECT_TRUE(GetSimChatDialogs().empty());
    EXPECT_TRUE(Methods().empty());
    EXPECT_EQ(LogLines(c.log), before + 1);
  }
  log->SetLogDirectory((root_ / "log-after").wstring().c_str());
}

TEST_F(ChatEvents, NotifyOnlyHoldsFileRequestsAndOfflineFilesButNotFolders) {
  SignIn();
  NotifyOnly();
  qx::services::AddSimTransferSession(false, L"f1", L"dezodirebob", kAlice);
  qx::services::AddSimTransferSession(true, L"d1", L"dezodirecarol", kAlice);
  IXParamPtr file = Keyed({{L"sessionId_", L"f1"}});
  Post(L"im.biz.recv.file_transfer.request.1", file.GetInterfacePtr());
  IXParamPtr offline = Record({{{L"contactid", L"dezodirebob"}, {L"offFileName", L"a.txt"}}, {{L"type", 3}}});
  Post(L"im.biz.u2u.recv.offline_file", offline.GetInterfacePtr());
  EXPECT_EQ(Posted(L"im.biz.ui.notifyimmsg"), 2u);
  EXPECT_TRUE(GetSimChatDialogs().empty());
  // Counts contacts, not events: the file request and the offline file both come from bob, so two
  // held events make 1.
  EXPECT_EQ(HeldContacts(), 1);
  // The offline file's session was given its data before anything else.
  auto transfers = qx::services::GetTransferCalls();
  ASSERT_EQ(transfers.size(), 4u);
  EXPECT_EQ(transfers[2].op, "Offline.SetFileData");
  // The file name is the second argument; the test of the network side's posts likewise compares
  // the arguments from index 1 on.
  EXPECT_EQ(transfers[2].args[1], L"a.txt");
  EXPECT_EQ(transfers[3].op, "Offline.SetExpire");

  // This request comes from carol, while both held events are bob's. The new window still takes
  // them over, so the replay is not limited to the contact whose event opened it.
  IXParamPtr folder = Keyed({{L"sessionId_", L"d1"}});
  Post(L"im.biz.recv.folder_transfer.request.1", folder.GetInterfacePtr());
  // The folder opened a dialog at once, which replayed the held two as their methods.
  EXPECT_EQ(Count(L"RecvFolderTransmissionRequest"), 1u);
  EXPECT_EQ(Count(L"RecvFileTransmissionRequest"), 1u);
  EXPECT_EQ(Count(L"RecvOfflineFile"), 1u);
  EXPECT_EQ(HeldContacts(), 0);
}

TEST_F(ChatEvents, AnOfflineFileTheServiceDeclinesIsIgnored) {
  SignIn();
  // Makes the transfer service refuse the file. Notify-only mode is not switched on here, so the
  // missing dialog is not a matter of holding the event back.
  qx::services::SetOfflineFileTakes(false);
  IXParamPtr offline = Record({{{L"contactid", L"dezodirebob"}}, {}});
  Post(L"im.biz.u2u.recv.offline_file", offline.GetInterfacePtr());
  EXPECT_TRUE(GetSimChatDialogs().empty());
  EXPECT_EQ(Count(L"RecvOfflineFile"), 0u);
}

TEST_F(ChatEvents, APictureForAChatNotOpenIsHeldUntilTheDialogAsksForIt) {
  struct Case {
    const char* name;
    const wchar_t* silent;
    // How many download-finished posts are expected while the picture is still held: silent mode
    // sends one at once, normal mode none.
    size_t finished;
  } cases[] = {{"normal", L"", 0}, {"silent", L"1", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    Config(L"silentmode", c.silent);
    // The event name ends in the Base64 form of the contact id. The eleven bytes of dezodirebob
    // become sixteen characters, the last one padding, and the manager has to turn them back into
    // the id to know whose picture it is.
    const std::string b64 = Base64EncodeBytes({'d', 'e', 'z', 'o', 'd', 'i', 'r', 'e', 'b', 'o', 'b'});
    const CString name = CString(L"im.ui.picture_transmssion.event.") + NarrowToWide(b64, 65001);
    IXParamPtr event = Record({{{L"peer_contact_id", L"dezodirebob"}, {L"image_id", L"img7"}}, {}});
    Post(name, event.GetInterfacePtr());
    EXPECT_EQ(Count(L"OnPictureTransmissionEvent"), 0u);
    EXPECT_EQ(Posted(L"im.image.download.finish"), c.finished);
    // Its chat opening asks for what is held.
    IUnknownPtr dialog;
    // Called directly and not through OpenChat, since OpenChat clears the recorded calls and with
    // them the picture event counted next.
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, VARIANT_FALSE, nullptr, VARIANT_TRUE, &dialog,
                                       VARIANT_TRUE, 0),
              S_OK);
    EXPECT_EQ(Count(L"OnPictureTransmissionEvent"), 1u);
    // Taken, so a second ask gives nothing; an open chat gets the next one at once.
    ASSERT_EQ(Manager()->PostUnHandleEvents(_bstr_t(L"dezodirebob")), S_OK);
    EXPECT_EQ(Count(L"OnPictureTransmissionEvent"), 1u);
    Post(name, event.GetInterfacePtr());
    EXPECT_EQ(Count(L"OnPictureTransmissionEvent"), 2u);
    // Restarts the whole fixture between cases, so nothing held or opened carries over. The loop
    // ends with SetUp, which leaves a live fixture for the TearDown that the test framework runs
    // itself.
    TearDown();
    SetUp();
  }
}

// The decoder gives back raw bytes; turning them into text is a separate step. Characters outside
// the Base64 alphabet are skipped (line break, star, exclamation mark) and missing padding is
// accepted: YQ holds twelve bits, of which the first eight are the letter a.
TEST_F(ChatEvents, Base64SuffixDecodingSkipsForeignCharactersAndReadsGbk) {
  struct Case {
    const wchar_t* text;
    std::string bytes;
  } cases[] = {
      {L"ZGV6b2RpcmVib2I=", "dezodirebob"},
      {L"ZGV6\nb2Rp*cmVi!b2I", "dezodirebob"},
      {L"", ""},
      {L"YQ", "a"},
      {L"1tDOxA==", "\xd6\xd0\xce\xc4"},
  };
  for (const Case& c : cases) {
    // Starting from other text shows that the output is replaced and not appended to, also for
    // empty input, which gives an empty string.
    std::string out = "junk";
    EXPECT_TRUE(Base64DecodeText(out, c.text, 936));
    EXPECT_EQ(out, c.bytes) << qx::WideToUtf8Std(c.text);
  }
  std::string gbk;
  Base64DecodeText(gbk, L"1tDOxA==", 936);
  // The four bytes are two characters of two bytes each in code page 936: d6 d0 and ce c4.
  EXPECT_EQ(NarrowToWide(gbk, 936), CString(L"\u4e2d\u6587"));
}

TEST_F(ChatEvents, CapturesSkipSpecialIdsButAlwaysLowerTheCount) {
  struct Case {
    const wchar_t* uid;
    // Refused are the empty id, an id that starts with 9, scontactMyDevice and an id that starts
    // with MultiChat. The last case differs from the refused one by a small c alone and is
    // delivered, so the match minds the case of letters.
    bool delivered;
  } cases[] = {
      {L"dezodirebob", true},       {L"", false},          {L"9dezodirebob", false},
      {L"scontactMyDevice", false}, {L"MultiChat12", false}, {L"Multichat12", true},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.uid));
    Post(L"im.ui.screencap.begin");
    // Also shows that the case before brought the count back to 0, since a leftover would make
    // this 2.
    ASSERT_EQ(Impl()->ScreenCaptureCountForTesting(), 1);
    qx::services::ClearChatDialogCalls();
    IXParamPtr p = Keyed({{L"uid", c.uid}, {L"path", L"/tmp/cap.png"}});
    Post(L"im.ui.screencap", p.GetInterfacePtr());
    EXPECT_EQ(Impl()->ScreenCaptureCountForTesting(), 0);
    EXPECT_EQ(Count(L"ScreenCaptured"), c.delivered ? 1u : 0u);
    if (c.delivered) {
      // A delivered capture goes along with activating the chat of its contact.
      EXPECT_FALSE(DialogCalls("ActivateContact", c.uid).empty());
    }
  }
  // A capture that no begin message announced: the count is already 0 and stays there instead of
  // going to -1.
  IXParamPtr p = Keyed({{L"uid", L"dezodirebob"}, {L"path", L"x"}});
  Post(L"im.ui.screencap", p.GetInterfacePtr());
  EXPECT_EQ(Impl()->ScreenCaptureCountForTesting(), 0);
}

TEST_F(ChatEvents, TypingAndContactChangesNeverOpenADialog) {
  SignIn();
  IXParamPtr id = MakeStringXParam(L"dezodirebob");
  IXParamPtr keyed = Keyed({{L"strUID", L"dezodirebob"}});
  IXParamPtr added = Record({{{L"strUID", L"dezodirebob"}}, {}});
  // The array holds plain pointers, so id, keyed and added have to outlive it. The three are
  // different shapes (a bare string, a tree with a named value, a written record), and each event
  // is given the one its handler reads.
  const std::pair<const wchar_t*, IXParam*> events[] = {
      {L"im.biz.u2u.recv.notify.writting_message.x", id},
      {L"im.biz.u2u.recv.notify.stop_writting.x", id},
      {L"ims.biz.cm.contactadded", added},
      {L"ims.biz.cm.rspdelcontact", added},
      {L"ims.biz.cm.movecontact", added},
      {L"ims.biz.cm.changecontactdispname", keyed},
      {L"ims.biz.cm.responsechangesignature", keyed},
      {L"ims.biz.cm.responsechangeportrait", keyed},
      {L"im.biz.chat.userpeerinfoupdate", id},
  };
  for (const auto& [name, param] : events) Post(name, param);
  EXPECT_TRUE(GetSimChatDialogs().empty());
  EXPECT_TRUE(Methods().empty());

  OpenChat(L"dezodirebob");
  // The same nine events as before. The first round, without a chat, gave nothing; now that bob's
  // chat is open each gives one method call, in the order of posting.
  for (const auto& [name, param] : events) Post(name, param);
  EXPECT_EQ(Methods(), (std::vector<std::wstring>{L"RecvWrittingNotify", L"RecvStopWriteNotify", L"ContactAdded",
                                                  L"ContactDeleted", L"ContactMoved", L"ContactDisplayNameUpdate",
                                                  L"ContactSignatureUpdate", L"ResponseChangePortrait",
                                                  L"ContactVersionUpdate"}));
}

// The network side's posts as the host's driver gives them, through the bus to the manager and on
// to the chat that the event names.
TEST_F(ChatEvents, NetworkSidePostsReachTheChatTheyName) {
  struct Case {
    const char* name;
    const wchar_t* line;
    const wchar_t* method;  // nullptr: no dialog method
    const wchar_t* chat;    // the chat whose notice shows it (nullptr: none changes)
    const wchar_t* notice;
  } cases[] = {
      {"offline file", L"post sim.im.offlinefile dezodirebob notes.txt 2048", L"RecvOfflineFile", L"dezodirebob",
       L"offline file"},
      {"picture of an open chat", L"post sim.im.picture dezodirecarol photo7", L"OnPictureTransmissionEvent",
       L"dezodirecarol", L"picture photo7"},
      {"renamed", L"post sim.contact.change dispname dezodirebob Bobby Tables", L"ContactDisplayNameUpdate",
       L"dezodirebob", L"name Bobby Tables"},
      {"moved", L"post sim.contact.change moved dezodirecarol", L"ContactMoved", L"dezodirecarol", L"contact moved"},
      {"added", L"post sim.contact.change added dezodirebob Bob", L"ContactAdded", L"dezodirebob", L"contact added"},
      {"deleted", L"post sim.contact.change deleted dezodirebob", L"ContactDeleted", L"dezodirebob",
       L"contact deleted"},
      {"a change of a contact without a chat", L"post sim.contact.change moved dezodiredave", nullptr, nullptr,
       nullptr},
      {"an unknown change", L"post sim.contact.change renamed dezodirebob", nullptr, nullptr, nullptr},
      {"a change without a contact", L"post sim.contact.change moved", nullptr, nullptr, nullptr},
      {"an offline file without a name", L"post sim.im.offlinefile dezodirebob", nullptr, nullptr, nullptr},
  };
  SignIn();
  OpenChat(L"dezodirecarol");
  OpenChat(L"dezodirebob");  // the active chat, so a notice on carol's is not the active one's
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, so the notices from before the post are still there to compare with afterwards.
    const auto before = GetSimChatDialogs();
    ASSERT_EQ(before.size(), 1u);
    qx::services::ClearChatDialogCalls();
    // The line succeeds even for an unknown change or a missing contact; such events are dropped
    // further on, which shows in the absent dialog calls and not in a failed line.
    ASSERT_TRUE(Do(c.line).ok);
    // Lets what the post set off run to its end before the dialogs are read.
    qx::gui::RunUntilIdle();
    const auto after = GetSimChatDialogs();
    ASSERT_EQ(after.size(), 1u) << "no event here opens a second window";
    EXPECT_EQ(after[0].chats.size(), 2u);
    if (!c.method) {
      EXPECT_TRUE(Methods().empty());
      // Neither of the two chats may change its notice. The index fits both lists because no case
      // adds or removes a chat.
      for (size_t i = 0; i < after[0].chats.size(); ++i) EXPECT_EQ(after[0].chats[i].notice, before[0].chats[i].notice);
      continue;
    }
    EXPECT_EQ(Methods(), std::vector<std::wstring>{c.method});
    const auto* chat = ChatOf(after[0], c.chat);
    ASSERT_TRUE(chat);
    EXPECT_EQ(chat->notice, c.notice);
  }
  // The offline file's session got the file as the network side described it.
  std::vector<qx::services::ServiceCall> data;
  // Other transfer calls are recorded as well, so they are filtered out. Exactly one entry
  // remains, which also shows that the offline file without a name did not get as far as the
  // session.
  for (auto& t : qx::services::GetTransferCalls())
    if (t.op == "Offline.SetFileData") data.push_back(t);
  ASSERT_EQ(data.size(), 1u);
  // From the name notes.txt come the download address and the extension txt. The 2048 in the
  // numbers is the size given in the posted line.
  EXPECT_EQ(std::vector<std::wstring>(data[0].args.begin() + 1, data[0].args.end()),
            (std::vector<std::wstring>{L"notes.txt", L"http://sim.invalid/offline/notes.txt", L"txt", L""}));
  EXPECT_EQ(data[0].numbers, (std::vector<LONG>{0, 2048}));
}

// A picture event names its contact by the GBK bytes in Base64: a contact id beyond ASCII comes
// back whole, and the picture waits until that contact's chat opens.
TEST_F(ChatEvents, APictureOfAContactBeyondAsciiFindsItsChat) {
  SignIn();
  // Eight ASCII letters and two Chinese characters: 8 + 2 * 2 = 12 bytes in GBK, but 8 + 2 * 3 =
  // 14 in UTF-8. Both ends have to agree on GBK, or the decoded id would name no chat.
  const std::wstring contact = L"dezodire\u674e\u56db";
  // Makes the id a known contact; a stranger's chat would wait for verification, and OpenChat
  // expects S_OK.
  qx::services::SetSimContacts(kAlice, {contact}, {});
  ASSERT_TRUE(Do(L"post sim.im.picture " + contact + L" img9").ok);
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(GetSimChatDialogs().empty());
  EXPECT_EQ(Count(L"OnPictureTransmissionEvent"), 0u);
  OpenChat(contact.c_str());
  auto dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  const auto* chat = ChatOf(dialogs[0], contact.c_str());
  ASSERT_TRUE(chat);
  // The notice is checked instead of a count, because OpenChat has just cleared the recorded
  // calls.
  EXPECT_EQ(chat->notice, L"picture img9");
}

TEST_F(ChatEvents, AStatusListOfThreeGivesThreeCallsOnlyForActiveChats) {
  SignIn();
  OpenChat(L"dezodirecarol");
  OpenChat(L"dezodirebob");  // bob's chat is the active one
  std::vector<ContactStatusParam> list(3);
  list[0].strUID = L"dezodirebob";
  list[0].NewStatus = 1;
  list[1].strUID = L"dezodirecarol";
  list[2].strUID = L"dezodirebob";
  list[2].NewStatus = 2;
  IXParamPtr p;
  ASSERT_EQ(ZqXParamFromClass(&p, XParamField<const std::vector<ContactStatusParam>>(L"StatusList", &list)), S_OK);
  Post(L"im.biz.chat.contactstatusupdated", p.GetInterfacePtr());
  // Entries 0 and 2 name bob, whose chat is the active one, and give one call each; the same
  // contact twice is not merged. Entry 1 names carol, whose chat is open but in the background,
  // and gives none.
  EXPECT_EQ(Count(L"ContactStatusUpdate"), 2u);
}

// ---- verification ---------------------------------------------------------------------------------

class Verify : public ChatEvents {
 protected:
  // Asks for a stranger's chat, which waits for the verification result.
  void AskForStranger(const wchar_t* id) {
    ChatDlgCreateParam request;
    request.strContactID = id;
    // Both texts stay with the waiting request and turn up again as arguments of the add-contact
    // dialog when verification fails with flag 1 or 16.
    request.url1 = L"u1";
    request.url2 = L"u2";
    IXParamPtr tree = MakeRecordXParam(request);
    IUnknownPtr dialog;
    // S_FALSE with a pending entry means that the request is parked: the dialog is made later,
    // when a result with flag 0 arrives for this id.
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(id), 0, VARIANT_FALSE, tree.GetInterfacePtr(), VARIANT_TRUE,
                                       &dialog, VARIANT_TRUE, 0),
              S_FALSE);
    ASSERT_TRUE(Impl()->FindVerifyPending(id));
  }
  // The flag decides the outcome. The binding may redirect a passed request to another id, and the
  // question is shown by the add-contact dialog for flag 16.
  void Answer(const wchar_t* uid, LONG flag, const wchar_t* binding = L"", const wchar_t* question = L"") {
    IXParamPtr p = Record({{{L"UID", uid}, {L"BindingID", binding}, {L"VevityQuestion", question}}, {{L"VerifyFlag", flag}}});
    Post(L"ims.biz.cm.userverifyinfoupdate", p.GetInterfacePtr());
  }
  static std::vector<qx::services::ServiceCall> AddContactDialogs() {
    std::vector<qx::services::ServiceCall> out;
    for (auto& c : qx::services::GetClientUtilCalls())
      if (c.op == "ShowAddContactDlg") out.push_back(c);
    return out;
  }
};

TEST_F(Verify, EachFlagPostsSendsAndShowsWhatItShould) {
  struct Case {
    LONG flag;
    std::vector<std::wstring> traffic;
    bool opens;
    LONG addContactFlag;  // 0: no add-contact dialog
    // Each case is answered with the question "why?", but it reaches the dialog for flag 16 alone;
    // flag 1 shows an empty text.
    const wchar_t* lastText;
  } cases[] = {
      {0, {L"post im.biz.contact.verify.sucsess", L"send im.biz.ui.sendtoonedlgclose"}, true, 0, nullptr},
      {1, {L"post im.biz.contact.verify.failed", L"send im.biz.ui.sendtoonedlgclose"}, false, 1, L""},
      {16, {L"post im.biz.contact.verify.failed", L"send im.biz.ui.sendtoonedlgclose"}, false, 16, L"why?"},
      {2, {L"post im.biz.contact.verify.failed", L"post im.biz.ui.denyall"}, false, 0, nullptr},
      {3, {L"post im.biz.contact.verify.failed", L"post im.biz.ui.contactnotexist"}, false, 0, nullptr},
      {7, {}, false, 0, nullptr},
  };
  const auto names = {L"im.biz.contact.verify.sucsess", L"im.biz.contact.verify.failed",
                      L"im.biz.ui.sendtoonedlgclose", L"im.biz.ui.denyall", L"im.biz.ui.contactnotexist"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    SignIn();
    AskForStranger(L"dezodirezed");
    Answer(L"dezodirezed", c.flag, L"", L"why?");
    EXPECT_EQ(Traffic(names), c.traffic);
    EXPECT_EQ(!GetSimChatDialogs().empty(), c.opens);
    // Holds for flag 7 too: a flag that posts, sends and opens nothing still uses up the waiting
    // request.
    EXPECT_FALSE(Impl()->FindVerifyPending(L"dezodirezed"));
    auto dialogs = AddContactDialogs();
    if (c.addContactFlag) {
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].args, (std::vector<std::wstring>{L"dezodirezed", L"u1", L"u2", c.lastText}));
      EXPECT_EQ(dialogs[0].numbers, (std::vector<LONG>{0, c.addContactFlag, 0}));
    } else {
      EXPECT_TRUE(dialogs.empty());
    }
    if (c.flag == 3) {
      for (const auto& r : spy_->Records()) {
        if (r.name == L"im.biz.ui.contactnotexist") {
          // The text is filled with the display name, so dezodirezed appears as zed. It travels
          // under the key uid although it is a whole sentence.
          EXPECT_EQ(GetXParamStringOrEmpty(QueryXParam(r.param), L"uid"), CString(L"The user zed does not exist."));
        }
      }
    }
    // The request is gone: a second result opens nothing.
    const size_t before = GetSimChatDialogs().size();
    Answer(L"dezodirezed", 0);
    EXPECT_EQ(GetSimChatDialogs().size(), before);
    TearDown();
    SetUp();
  }
}

TEST_F(Verify, APassedStrangerGetsTheFileDroppedOnHim) {
  SignIn();
  AskForStranger(L"dezodirezed");
  SendFileDlgParam drop;
  drop.m_strPathFile = L"/tmp/a.txt";
  drop.m_bShowSelectSendType = 1;
  drop.m_strContactID = L"dezodirezed";
  IXParamPtr tree = MakeRecordXParam(drop);
  // The dropped file is handed to the manager before the answer comes, and is used when the chat
  // with the same contact opens.
  ASSERT_EQ(Manager()->SetDropSendFileParam(tree.GetInterfacePtr()), S_OK);
  Answer(L"dezodirezed", 0);
  auto dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].active, L"dezodirezed");
  EXPECT_TRUE(dialogs[0].visible);
  EXPECT_EQ(Count(L"SendFile"), 1u);
  // Cleared on the way out: the next stranger gets no file.
  AskForStranger(L"dezodirezoe");
  Answer(L"dezodirezoe", 0);
  // The calls were not cleared in between, so a count that stays at 1 means that the second
  // stranger added none.
  EXPECT_EQ(Count(L"SendFile"), 1u);
  EXPECT_EQ(Count(L"SendFolder"), 0u);
}

TEST_F(Verify, BindingIdsChooseTheChatAndFillTheNumberCache) {
  struct Case {
    const char* name;
    const wchar_t *uid, *binding;
    // The chat that opens. A binding that is a full dezodire id replaces a quexo id; in the second
    // case the id is already a dezodire one and stays, and the binding zed serves the cache alone.
    const wchar_t* opened;
    // The cache maps the dezodire id to the quexo id. In the second case the bare binding zed gets
    // its prefix first and is stored as quexozed. An empty binding, or one equal to the id,
    // records nothing.
    const wchar_t *cacheKey, *cacheValue;  // nullptr: nothing recorded
  } cases[] = {
      {"quexo id with binding", L"quexozed", L"dezodirezed", L"dezodirezed", L"dezodirezed", L"quexozed"},
      {"other site, other binding", L"dezodirezed", L"zed", L"dezodirezed", L"dezodirezed", L"quexozed"},
      {"binding equal to the id", L"dezodirezed", L"dezodirezed", L"dezodirezed", nullptr, nullptr},
      {"no binding", L"quexozed", L"", L"quexozed", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SignIn();
    AskForStranger(c.uid);
    Answer(c.uid, 0, c.binding);
    auto dialogs = GetSimChatDialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].active, c.opened);
    // One cache for the whole process: the check for an empty cache in the last two cases relies
    // on the restart between cases having dropped what the first two stored.
    auto& cache = singleton_base<CId2QuexNumMapCache>::instance();
    if (c.cacheKey) {
      CString number;
      ASSERT_TRUE(cache.Get(c.cacheKey, &number));
      EXPECT_EQ(number, CString(c.cacheValue));
    } else {
      EXPECT_EQ(cache.Size(), 0u);
    }
    TearDown();
    SetUp();
  }
}

TEST_F(Verify, AStrangerWhoTurnsOutToBeTheUserGetsTheBoxAndNoDialog) {
  SignIn();
  AskForStranger(L"quexoalice");
  // The asked id is not the user's own; it is the binding in the answer that shows both to be the
  // same person. That is why the check has to be made again after verification and not just when
  // the chat is asked for.
  Answer(L"quexoalice", 0, kAlice);
  EXPECT_TRUE(GetSimChatDialogs().empty());
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, std::wstring(LoadUiText(_bstr_t(L"can_not_chat_with_u_self_tip"))));
  // 0x30 is MB_ICONWARNING, with the plain OK button.
  EXPECT_EQ(boxes[0].flags, 0x30u);
  EXPECT_FALSE(Impl()->FindVerifyPending(L"quexoalice"));
}

// With the single argument zed, %d%% %n %ls becomes %d% %n zed: %d and %n stay as written and use
// up no argument, %% shrinks to one percent sign, and %ls takes the text. A second %s with no
// argument left and a lone percent sign at the end also stay.
TEST(CheckedFormat, FillsOnlyTheTextConversionsItHasArgumentsFor) {
  struct Case {
    const wchar_t *format, *expected;
  } cases[] = {
      {L"The user %s does not exist.", L"The user zed does not exist."},
      {L"%s and %s", L"zed and %s"},
      {L"%d%% %n %ls", L"%d% %n zed"},
      {L"100%", L"100%"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatTextChecked(c.format, {L"zed"}), CString(c.expected)) << c.format;
}

}  // namespace

// The tribe chat dialog manager on the client's road: loud and quiet tribe messages, finding,
// opening and showing dialogs, closes, and the other bus messages that reach tribe dialogs.
#include "ChatDlgMgr/tests/tribe_fixture.h"
#include "core/UiText.h"
#include "platform/services/sim/tribedialog.h"
#include "platform/services/sim/tribestore.h"

namespace {

// Drives the tribe chat manager as the client does, through bus messages and driver commands, and
// reads the outcome mostly from the call logs of the simulated dialog, store, shell and utility
// services. A message goes to the dialog that already holds its tribe, or else, depending on
// loudness and receive mode, to a new dialog or to the message store. Opening, finding and closing
// act on the manager's list of dialogs, whose length DialogCount gives. The logs add up within a
// test, so tests clear them before the step whose calls they count. Two tests near the end replace
// a class factory to reach creation failures.
class TribeChats : public TribeFixture {
 protected:
  void SetUp() override {
    TribeFixture::SetUp();
    SignIn();
  }
};

TEST_F(TribeChats, ALoudMessageOpensARegisteredDialogThatIsNotShown) {
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello everyone");
  auto dialogs = GetSimTribeDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_FALSE(dialogs[0].visible);
  ASSERT_EQ(dialogs[0].chats.size(), 1u);
  EXPECT_EQ(dialogs[0].chats[0].tribeId, L"10001");
  // The text arrives ready to read: the sender id dezodirebob has already become the display name
  // Bob.
  EXPECT_EQ(dialogs[0].chats[0].texts, (std::vector<std::wstring>{L"Bob: Hello everyone"}));
  // Registered with a tribe message object naming the tribe.
  auto registered = TribeCalls("RegisterAdapter");
  ASSERT_EQ(registered.size(), 1u);
  EXPECT_EQ(registered[0].args, (std::vector<std::wstring>{L"10001"}));
  EXPECT_TRUE(TribeCalls("ShowUIComponent").empty());
  EXPECT_EQ(DialogCount(), 1);

  // A second message joins the same dialog; a tribe the user is not in gets none.
  Drive(L"post sim.tribe.msg 10001 dezodirebob Again");
  Drive(L"post sim.tribe.msg 77777 dezodirebob Stranger");
  dialogs = GetSimTribeDialogs();
  // The message for 77777 leaves no trace, neither a second dialog nor a second chat in the first
  // one.
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(dialogs[0].chats.size(), 1u);
  EXPECT_EQ(dialogs[0].chats[0].texts.size(), 2u);
  EXPECT_EQ(DialogCount(), 1);
}

TEST_F(TribeChats, QuietMessagesWithoutADialogFollowTheReceiveMode) {
  const std::vector<std::wstring> notices = {L"im.biz.ui.notifytribemsg", L"im.biz.tribe.recv.msgnotify",
                                             L"im.biz.ui.tribelistportraitchange"};
  // The four tribes cover four outcomes: 10090 stores the message and sends all three notices,
  // 10091 stores it with flag 1 and only changes the list portrait, 10092 drops it, and 10093
  // stores it without telling anyone.
  struct Case {
    const wchar_t* tribe;
    bool stored;
    ULONG flags;
    std::vector<std::wstring> posts;
  } cases[] = {
      {L"10090", true, 0, notices},
      {L"10091", true, 1, {L"im.biz.ui.tribelistportraitchange"}},
      {L"10092", false, 0, {}},
      {L"10093", true, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.tribe));
    // Store and spy start empty in each case, so nothing stored or posted for one tribe is counted
    // for the next. The tribes file is named again after the reset.
    qx::services::ResetTribeStoreForTesting();
    qx::services::SetTribesFile((root_ / "tribes.json").wstring());
    spy_->Clear();
    // Only type-1 messages are stored.
    PostQuiet(c.tribe, {TribeMsg(c.tribe, L"news"), TribeMsg(c.tribe, L"system", 0)});
    const auto stored = qx::services::GetStoredMessages(MessageKind_Tribe);
    if (c.stored) {
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0].text, L"news");
      EXPECT_EQ(stored[0].tag, L"TM");
      EXPECT_EQ(stored[0].robotReply, 0);
      EXPECT_EQ(stored[0].flags, c.flags);
    } else {
      EXPECT_TRUE(stored.empty());
    }
    // All three notices are watched in each case, so an empty list means real silence and not just
    // the absence of one of them.
    EXPECT_EQ(PostsAmong({L"im.biz.ui.notifytribemsg", L"im.biz.tribe.recv.msgnotify",
                          L"im.biz.ui.tribelistportraitchange"}),
              c.posts);
  }
  // The member's display name in the tribe becomes the sender's name.
  qx::services::ResetTribeStoreForTesting();
  qx::services::SetTribesFile((root_ / "tribes.json").wstring());
  PostQuiet(L"10090", {TribeMsg(L"10090", L"named")});
  const auto named = qx::services::GetStoredMessages(MessageKind_Tribe);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].senderName, L"Bob");
  // Unlike a loud message, none of the quiet ones above opened a dialog, whatever the receive
  // mode.
  EXPECT_TRUE(GetSimTribeDialogs().empty());
}

TEST_F(TribeChats, QuietMessagesGoToAnOpenDialogWithoutTheEmptyOnes) {
  // A loud message is the short way to an existing dialog. The logs are cleared afterwards so that
  // its own append and posts are not mistaken for those of the quiet messages.
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello");
  spy_->Clear();
  qx::services::ClearTribeDialogCalls();
  // Only empty texts: nothing at all.
  PostQuiet(L"10001", {TribeMsg(L"10001", L""), TribeMsg(L"10001", L"")});
  EXPECT_TRUE(TribeCalls("CallMethod", L"Tribe_AppendInstantMessage").empty());

  PostQuiet(L"10001", {TribeMsg(L"10001", L"a"), TribeMsg(L"10001", L""), TribeMsg(L"10001", L"b", 0)});
  auto appended = TribeCalls("CallMethod", L"Tribe_AppendInstantMessage");
  // Three messages make a single append call with a and b, the empty text left out. The message b
  // has type 0 and still gets through, so the type-1 limit holds for the store and not for an open
  // dialog.
  ASSERT_EQ(appended.size(), 1u);
  EXPECT_EQ(appended[0].args, (std::vector<std::wstring>{L"Tribe_AppendInstantMessage", L"10001", L"a", L"b"}));
  // Delivery to an open dialog replaces both storing and notifying.
  EXPECT_TRUE(qx::services::GetStoredMessages(MessageKind_Tribe).empty());
  EXPECT_TRUE(PostsAmong({L"im.biz.ui.notifytribemsg", L"im.biz.tribe.recv.msgnotify",
                          L"im.biz.ui.tribelistportraitchange"})
                  .empty());
}

TEST_F(TribeChats, GetChatDialogShowsOnlyForFlagsZero) {
  // VARIANT_TRUE is -1, so the plain 1 in the second row does not equal it and the dialog is shown
  // and activated as for VARIANT_FALSE. Code that tested for nonzero would fail that row. With
  // flags 1 and 7 nothing is shown, whatever the minimise argument says.
  struct Case {
    ULONG flags;
    VARIANT_BOOL minimize;
    std::vector<LONG> shows;
    bool activated;
  } cases[] = {
      {0, VARIANT_TRUE, {0}, false},
      {0, 1, {5}, true},  // only VARIANT_TRUE minimises
      {0, VARIANT_FALSE, {5}, true},
      {1, VARIANT_FALSE, {}, false},
      {7, VARIANT_TRUE, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << "/" << c.minimize);
    qx::services::ClearTribeDialogCalls();
    IUnknown* adapter = nullptr;
    ASSERT_EQ(Tribes()->GetChatDialog(TribeObject(L"10001"), c.flags, c.minimize, &adapter), S_OK);
    ASSERT_TRUE(adapter);
    adapter->Release();
    std::vector<LONG> shows;
    for (auto& call : TribeCalls("ShowUIComponent")) shows.push_back(call.numbers[1]);
    EXPECT_EQ(shows, c.shows);
    // Activating, raising and the ShowChatAdapter call go together: each happens once for a dialog
    // shown normally, and none of them for one that is minimised or not shown.
    EXPECT_EQ(TribeCalls("ActivateTribe").size(), c.activated ? 1u : 0u);
    EXPECT_EQ(TribeCalls("BringUIComponentToTop").size(), c.activated ? 1u : 0u);
    EXPECT_EQ(TribeCalls("CallMethod", L"ShowChatAdapter").size(), c.activated ? 1u : 0u);
  }
  // The first case made the dialog; the other four were served without a second one.
  EXPECT_EQ(DialogCount(), 1);

  // Without an out pointer only the question is answered.
  EXPECT_EQ(Tribes()->GetChatDialog(TribeObject(L"10001"), 0, VARIANT_FALSE, nullptr), S_OK);
  // S_FALSE is a success code, so a caller using SUCCEEDED would take a missing dialog for a found
  // one and has to compare with S_OK. Asking opens nothing, as the unchanged count shows.
  EXPECT_EQ(Tribes()->GetChatDialog(TribeObject(L"10002"), 0, VARIANT_FALSE, nullptr), S_FALSE);
  EXPECT_EQ(DialogCount(), 1);
  // Refusals: no tribe object, and a tribe the user is not in.
  IUnknown* none = nullptr;
  EXPECT_EQ(Tribes()->GetChatDialog(nullptr, 0, VARIANT_FALSE, &none), E_INVALIDARG);
  // The right tribe id is not enough: a string parameter object is refused as a bad argument,
  // while a proper tribe object for a tribe the user is not in gets E_FAIL. The out pointer stays
  // null in each case.
  EXPECT_EQ(Tribes()->GetChatDialog(MakeStringXParam(L"10001"), 0, VARIANT_FALSE, &none), E_INVALIDARG);
  EXPECT_EQ(Tribes()->GetChatDialog(TribeObject(L"77777"), 0, VARIANT_FALSE, &none), E_FAIL);
  EXPECT_FALSE(none);
}

TEST_F(TribeChats, ASecondTribeOpensInTheActiveDialogUnlessItRefuses) {
  ASSERT_EQ(OpenTribeChatDlg(L"10001"), S_OK);
  // Marks the first dialog as active by its serial. This sends 10002 into it as a second chat, and
  // the same serial comes back as the first number of the OpenTribe call.
  qx::services::SetActiveTribeDialogSerials({1});
  ASSERT_EQ(OpenTribeChatDlg(L"10002"), S_OK);
  auto opened = TribeCalls("OpenTribe");
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0].args[0], L"10002");
  EXPECT_EQ(opened[0].numbers[0], 1);
  EXPECT_EQ(DialogCount(), 1);
  BSTR active = nullptr;
  ASSERT_EQ(Tribes()->GetActiveChatDialog(&active, nullptr), S_OK);
  // Shown, the second tribe became the dialog's active one.
  EXPECT_EQ(std::wstring(active), L"10002");
  SysFreeString(active);

  // Once OpenTribe refuses, 10003 falls back to a dialog of its own and is the only chat in it,
  // instead of the open failing.
  qx::services::SetOpenTribeFails(true);
  ASSERT_EQ(OpenTribeChatDlg(L"10003"), S_OK);
  EXPECT_EQ(DialogCount(), 2);
  const auto dialogs = GetSimTribeDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[1].chats.size(), 1u);
  EXPECT_EQ(dialogs[1].chats[0].tribeId, L"10003");

  // Lookups by tribe and by window.
  IUnknown* found = nullptr;
  // A dialog is found by a tribe added to it later, too: 10002 leads to the first dialog although
  // 10001 opened it.
  ASSERT_EQ(Tribes()->FindChatDialog(_bstr_t(L"10002"), &found), S_OK);
  ITribeChatDialogPtr first(found);
  // The smart pointer took its own reference, so the one handed out by the lookup can go and first
  // still keeps the dialog alive.
  found->Release();
  HWND hwnd = nullptr;
  first->GetWindowHandle(&hwnd);
  EXPECT_EQ(hwnd, dialogs[0].hwnd);
  ASSERT_EQ(Tribes()->FindChatDialogByHWND(dialogs[1].hwnd, &found), S_OK);
  found->Release();
  EXPECT_EQ(Tribes()->FindChatDialog(_bstr_t(L"10090"), nullptr), E_FAIL);
  // No dialog has serial 99, so no listed dialog counts as active and the query fails even though
  // two are open.
  qx::services::SetActiveTribeDialogSerials({99});
  EXPECT_EQ(Tribes()->GetActiveChatDialog(&active, nullptr), E_FAIL);
  EXPECT_EQ(Tribes()->GetActiveChatDialog(nullptr, nullptr), E_INVALIDARG);
}

TEST_F(TribeChats, ClosingTheLastDialogStartsTheLibraryRecycle) {
  // Keeps the second tribe from joining the first dialog. With both in one dialog there would be
  // no close that leaves another dialog open.
  qx::services::SetOpenTribeFails(true);
  ASSERT_EQ(OpenTribeChatDlg(L"10001"), S_OK);
  ASSERT_EQ(OpenTribeChatDlg(L"10002"), S_OK);
  ASSERT_EQ(DialogCount(), 2);
  // Reads the log afresh at each call, so the same lambda serves before and after the last close.
  auto recycles = [] {
    std::vector<LONG> out;
    for (auto& c : qx::services::GetClientUtilCalls())
      if (c.op == "StartDllRecycle") out.push_back(c.numbers[0]);
    return out;
  };
  spy_->Clear();
  auto destroy = [&](const wchar_t* tribe) {
    IUnknown* dialog = nullptr;
    ASSERT_EQ(Tribes()->FindChatDialog(_bstr_t(tribe), &dialog), S_OK);
    EXPECT_EQ(Tribes()->DestroyChatDialog(dialog), S_OK);
    dialog->Release();
  };
  destroy(L"10001");
  EXPECT_EQ(Posted(L"im.ui.closechatdlg.event"), 1u);
  // The recycle has to wait for the last dialog: nothing after the first close, then a single call
  // with 3000 after the second. The close event is posted both times.
  EXPECT_TRUE(recycles().empty());
  EXPECT_EQ(DialogCount(), 1);
  destroy(L"10002");
  EXPECT_EQ(Posted(L"im.ui.closechatdlg.event"), 2u);
  EXPECT_EQ(recycles(), (std::vector<LONG>{3000}));
  EXPECT_EQ(DialogCount(), 0);
  // A dialog that was not listed still posts the event.
  EXPECT_EQ(Tribes()->DestroyChatDialog(MakeStringXParam(L"x")), S_OK);
  EXPECT_EQ(Posted(L"im.ui.closechatdlg.event"), 3u);
}

TEST_F(TribeChats, TheDriversCloseLetsTheWindowGo) {
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello");
  ASSERT_EQ(OpenTribeChatDlg(L"10001"), S_OK);
  ASSERT_TRUE(Shown(L"ID_TRIBECHATDIALOG"));
  // This close names the window and does not go through DestroyChatDialog, yet the manager must
  // drop its entry as well. A stale entry would draw the next message to a window that is gone
  // instead of opening a new one.
  Drive(L"close ID_TRIBECHATDIALOG");
  EXPECT_FALSE(Shown(L"ID_TRIBECHATDIALOG"));
  EXPECT_EQ(DialogCount(), 0);
  // The next message opens a new dialog.
  Drive(L"post sim.tribe.msg 10001 dezodirebob Back");
  EXPECT_EQ(DialogCount(), 1);
}

TEST_F(TribeChats, CapturesTipsAndBulletinsReachTheirTribesDialog) {
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello");
  qx::services::ClearTribeDialogCalls();
  // Person ids and tribes without a dialog are not for tribe dialogs.
  Drive(L"post-values im.ui.screencap uid=dezodirebob path=/tmp/a.png");
  Drive(L"post-values im.ui.screencap uid=10002 path=/tmp/b.png");
  Drive(L"post-values im.ui.screencap uid=10001 path=/tmp/c.png");
  auto captures = TribeCalls("CallMethod", L"Tribe_ScreenCaptured");
  ASSERT_EQ(captures.size(), 1u);
  EXPECT_EQ(captures[0].args[2], L"/tmp/c.png");

  Post(L"im.biz.operation_tip.x", Record({{{L"contactId_", L"10002"}, {L"content_", L"nobody"}}, {}}));
  Post(L"im.biz.operation_tip.x", Record({{{L"contactId_", L"10001"}, {L"content_", L"Dave joined"}}, {}}));
  auto tips = TribeCalls("CallMethod", L"Tribe_SystemOperationTip");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].args[2], L"Dave joined");
  // The capture and the tip for 10002 opened no chat, so the bulletin command below really is what
  // opens it.
  EXPECT_EQ(DialogCount(), 1);

  // The bulletin command opens the tribe's chat when it has none (not shown).
  Post(L"im.biz.cmddisp.shellnotify.zorim.adjusttribebulletin",
       Record({{{L"tribeid", L"10002"}, {L"uid", L"ignored"}}, {{L"status", 3}}}));
  auto bulletins = TribeCalls("CallMethod", L"Tribe_AdjustBulletinPage");
  ASSERT_EQ(bulletins.size(), 1u);
  EXPECT_EQ(bulletins[0].numbers[1], 3);
  // The log was cleared before the captures, so this covers the bulletin as well: the chat is
  // opened to receive the page but stays unshown.
  EXPECT_TRUE(TribeCalls("ShowUIComponent").empty());

  // A session error reaches every tribe dialog.
  qx::services::SetOpenTribeFails(true);
  ASSERT_EQ(OpenTribeChatDlg(L"10003"), S_OK);
  // Three tribes but two dialogs: 10001 and 10002 share the first, and the refusal gives 10003 its
  // own. The session error is therefore passed on once per dialog, not once per tribe.
  ASSERT_EQ(DialogCount(), 2);
  Post(L"im.biz.login.sessionerror");
  EXPECT_EQ(TribeCalls("CallMethod", L"NetError").size(), 2u);
}

TEST_F(TribeChats, TribeHistoryOpensTheChatLogWindow) {
  Post(L"im.biz.cmddisp.shellnotify.zorim.view_chat_history", Record({{{L"uid", L"u"}, {L"cid", L"10001"}}, {}}));
  Post(L"im.biz.cmddisp.shellnotify.zorim.view_chat_history", Record({{{L"uid", L"u"}, {L"cid", L"10002"}}, {}}));
  std::vector<std::wstring> tribeHistory;
  size_t registered = 0, shown = 0;
  for (auto& c : qx::services::GetShellWindowCalls()) {
    if (c.op == "ChatLog.Tribe") tribeHistory.push_back(c.args[0]);
    if (c.op == "ChatLog.RegisterAdapter") ++registered;
    if (c.op == "ChatLog.Show") ++shown;
  }
  // The tribe is taken from cid, in the order of the posts; the uid in the record does not show up
  // here.
  EXPECT_EQ(tribeHistory, (std::vector<std::wstring>{L"10001", L"10002"}));
  // The window is made once; the person manager asks for it as well.
  EXPECT_EQ(registered, 1u);
  EXPECT_GE(shown, 2u);
}

TEST_F(TribeChats, SendShortcutKeyIsZeroOrOneAndCached) {
  // Starts at a value the getter should not return, so a call that succeeded without writing the
  // result would be noticed.
  LONG key = -1;
  ASSERT_EQ(Tribes()->GetSendIMShortcutKey(&key), S_OK);
  EXPECT_EQ(key, 1);  // never written
  EXPECT_EQ(Tribes()->SetSendIMShortcutKey(2), E_INVALIDARG);
  EXPECT_EQ(Tribes()->SetSendIMShortcutKey(0), S_OK);
  ASSERT_EQ(Tribes()->GetSendIMShortcutKey(&key), S_OK);
  EXPECT_EQ(key, 0);
  // The option is read from the settings as well, because the getter may answer from its cache: a
  // setter that changed only the cached value would pass the check above.
  int stored = -1;
  ASSERT_EQ(GetIntOption(_bstr_t(L"SendIMShortcutKey"), stored), S_OK);
  EXPECT_EQ(stored, 0);
}

TEST_F(TribeChats, ContactInitReachesEveryTribeDialogAtTheNextUiLogin) {
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello");
  // Calls made while the dialog was being opened are dropped, so the one counted below belongs to
  // the login message.
  qx::services::ClearTribeDialogCalls();
  Post(L"im.biz.login.qxuilogined");
  EXPECT_EQ(TribeCalls("CallMethod", L"ContactInitSuccessfully").size(), 1u);
}

TEST_F(TribeChats, JoinRequestsWaitInTheStoreOrComeBackAsTheTribesTip) {
  // The tribe needs a dialog beforehand, because the tip in the second half reaches only a tribe
  // that has one.
  Drive(L"post sim.tribe.msg 10001 dezodirebob Hello");
  qx::services::ClearTribeDialogCalls();
  Drive(L"post sim.tribe.join 10001 dodaverodave Please add me");
  auto pending = qx::services::GetStoredMessages(MessageKind_AddTribe);
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].senderId, L"dodaverodave");
  EXPECT_EQ(pending[0].groupId, L"10001");
  EXPECT_EQ(pending[0].tag, L"KTP");
  EXPECT_EQ(pending[0].text, L"Please add me");
  // A request that waits for the user's decision stays in the store and puts nothing in the
  // tribe's window.
  EXPECT_TRUE(TribeCalls("CallMethod", L"Tribe_SystemOperationTip").empty());

  // Accepted at once by the setting: the store keeps only the first, the tribe's window shows the
  // tip the answer brings.
  Config(L"AddTribeReq", L"1");
  Drive(L"post sim.tribe.join 10001 dodaveroerin Me too");
  EXPECT_EQ(qx::services::GetStoredMessages(MessageKind_AddTribe).size(), 1u);
  auto tips = TribeCalls("CallMethod", L"Tribe_SystemOperationTip");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].args, (std::vector<std::wstring>{L"Tribe_SystemOperationTip", L"10001",
                                                      L"dodaveroerin joined the tribe"}));
}

// The store keeps each request apart by tribe and applicant: one person asking to join two tribes
// keeps both requests waiting; asking the same tribe again replaces what waits there.
TEST_F(TribeChats, JoinRequestsWaitPerTribeAndApplicant) {
  struct Case {
    const char* name;
    std::vector<const wchar_t*> joins;  // "TRIBE APPLICANT TEXT"
    std::vector<std::wstring> waiting;  // "APPLICANT>TRIBE N TEXT" per entry still pending
  } cases[] = {
      {"one person, two tribes",
       {L"10001 dodaverodave Please add me", L"10003 dodaverodave Me here too"},
       {L"dodaverodave>10001 1 Please add me", L"dodaverodave>10003 1 Me here too"}},
      {"two people, one tribe",
       {L"10001 dodaverodave Please add me", L"10001 dodaveroerin Me too"},
       {L"dodaverodave>10001 1 Please add me", L"dodaveroerin>10001 1 Me too"}},
      {"one person asks the same tribe twice", {L"10001 dodaverodave Please add me", L"10001 dodaverodave Again"},
       {L"dodaverodave>10001 1 Again"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Requests still waiting from the case before would otherwise turn up in this case's list.
    qx::services::ResetTribeStoreForTesting();
    for (const wchar_t* join : c.joins) Drive(std::wstring(L"post sim.tribe.join ") + join);
    auto store = GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService);
    ASSERT_TRUE(store);
    IUnknownPtr object;
    ASSERT_EQ(store->GetMessageInfos(MessageKind_AddTribe, &object), S_OK);
    CMessagesInfoVector* infos = nullptr;
    ASSERT_TRUE(object);
    ASSERT_EQ(object->QueryInterface(__uuidof(CMessagesInfoVector), reinterpret_cast<void**>(&infos)), S_OK);
    // QueryInterface already added a reference for infos. Passing false makes the smart pointer
    // take that one over without adding another, so the vector lives through the loop and is
    // released once at the end of the case.
    IUnknownPtr hold(static_cast<IUnknown*>(infos), false);
    std::vector<std::wstring> waiting;
    for (const CMessagesInfo& info : infos->infos) {
      // The entry's id is the applicant's alone, so two requests by one person carry the same id
      // and only tribeId tells them apart. Code that looks entries up by id must not expect a
      // single match.
      EXPECT_EQ(std::wstring(info.id.GetString()), info.applicantId.GetString());
      // Entries without the lowest flag bit are left out. In the third case the repeated request
      // replaces the text with Again while pendingCount stays 1, so asking twice does not add up.
      if (info.flags & 1)
        waiting.push_back(std::wstring(info.applicantId.GetString()) + L">" + info.tribeId.GetString() + L" " +
                          std::to_wstring(info.pendingCount) + L" " + info.text2.GetString());
    }
    EXPECT_EQ(waiting, c.waiting);
  }
}

TEST_F(TribeChats, ATribeSystemMessageReachesTheTribeProtocolService) {
  qx::services::ClearTribeServiceCalls();
  // The kind may be written as a letter or as a hexadecimal number: 0x42 is the character code of
  // B, so both lines end in the same protocol call, with the name and remark taken out of their
  // tags.
  Drive(L"post sim.tribe.sys 10001 B <tribeName>Traders</tribeName><remark>Closed tonight</remark>");
  Drive(L"post sim.tribe.sys 10001 0x42 <tribeName>Traders</tribeName><remark>Open again</remark>");
  std::vector<std::vector<std::wstring>> shown;
  for (const auto& c : qx::services::GetTribeServiceCalls())
    if (c.op == "TribeProtocol.13") shown.push_back(c.args);
  EXPECT_EQ(shown, (std::vector<std::vector<std::wstring>>{{L"10001", L"Traders", L"Closed tonight"},
                                                           {L"10001", L"Traders", L"Open again"}}));
}

TEST_F(TribeChats, AResultOfTheUsersOwnRequestShowsItsBox) {
  qx::ui::ClearMessageBoxRecords();
  Drive(L"post sim.tribe.rsp imrspvisittribe 3 10002");
  Drive(L"post sim.tribe.rsp imrspvisittribe 0 10002");  // a visit granted opens the chat
  Drive(L"post sim.tribe.rsp imrspnosuchresult 3 10002");
  const auto boxes = qx::ui::MessageBoxRecords();
  // Three results give one box: code 3 for the visit shows its error text, code 0 opens the chat
  // instead, and the unknown result name brings neither a box nor a dialog.
  ASSERT_EQ(boxes.size(), 1u);
  // The expected text is loaded by its key, so the check follows the UI text table and does not
  // break when the wording changes.
  EXPECT_EQ(boxes[0].text, std::wstring(LoadUiTextString(L"tribe.err.visit.err3").GetString()));
  EXPECT_EQ(DialogCount(), 1);
}

}  // namespace

namespace {

// Builds a factory that makes nothing: it nulls the out pointer, as COM expects of a failed
// creation, and returns the given code. The code is captured by value because the factory runs
// after this function has returned.
qx::zqcore::FactoryFn Refusing(HRESULT hr) {
  return [hr](REFIID, void** ppv) {
    *ppv = nullptr;
    return hr;
  };
}

// The manager as its own object, before anyone signs in.
class TribeManagerObject : public TribeFixture {};

TEST_F(TribeManagerObject, FailsWithoutTheTribeServiceAndOtherwiseAnswersItsInterfaces) {
  {
    // The override ends with this block, so the second block gets the tribe service again. The
    // expected result is the service's own E_ACCESSDENIED, so creation must pass the code on and
    // not turn it into a general failure.
    qx::zqcore::ScopedClassOverride noTribes{CLSID_TribeService, Refusing(E_ACCESSDENIED)};
    void* none = nullptr;
    EXPECT_EQ(CreateTribeChatDialogMgrObject(nullptr, IID_ITribeChatDialogMgr, &none), E_ACCESSDENIED);
    EXPECT_FALSE(none);
  }
  {
    IUnknown* made = nullptr;
    ASSERT_EQ(CreateTribeChatDialogMgrObject(nullptr, IID_ITribeChatDialogMgr, reinterpret_cast<void**>(&made)), S_OK);
    IUnknownPtr object;
    // Attach takes over the reference from creation without adding one, so object releases the
    // manager once when the block ends.
    object.Attach(made);
    for (REFIID iid : {__uuidof(IMsgHandler), __uuidof(IBizEventSink), __uuidof(IDispatch), __uuidof(ISupportErrorInfo)}) {
      IUnknown* answer = nullptr;
      EXPECT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&answer)), S_OK);
      if (answer) answer->Release();
    }
    ISupportErrorInfoPtr errors(object);
    ASSERT_TRUE(errors);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ITribeChatDialogMgr), S_OK);
    // Rich error information is promised for the manager's own interface only; for IDispatch the
    // answer is S_FALSE, which is still a success code.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(__uuidof(IDispatch)), S_FALSE);
    // Not aggregatable.
    void* aggregated = nullptr;
    // COM lets an aggregating caller ask only for IUnknown, so the refusal here is due to the
    // outer object and not to the interface requested.
    EXPECT_EQ(CreateTribeChatDialogMgrObject(made, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
    EXPECT_FALSE(aggregated);
  }
}

TEST_F(TribeChats, ANewDialogWithoutATribeObjectIsShownButNeitherListedNorRegistered) {
  // The caller's tribe object has to exist before the override, which refuses that class from the
  // next line on.
  ITribeMsgObjectPtr tribe = TribeObject(L"10001");
  qx::zqcore::ScopedClassOverride noTribeObjects{CLSID_TribeMsgObject, Refusing(E_OUTOFMEMORY)};
  IUnknown* adapter = nullptr;
  ASSERT_EQ(Tribes()->GetChatDialog(tribe, 0, VARIANT_FALSE, &adapter), S_OK);
  ASSERT_TRUE(adapter);
  adapter->Release();
  // The manager needs a tribe object of its own to list and register a dialog. When that cannot be
  // made it skips both steps, while the caller still gets S_OK, the adapter and a shown window.
  EXPECT_EQ(DialogCount(), 0);
  EXPECT_TRUE(TribeCalls("RegisterAdapter").empty());
  EXPECT_EQ(TribeCalls("ShowUIComponent").size(), 1u);
}

}  // namespace

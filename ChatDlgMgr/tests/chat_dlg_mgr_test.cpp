// The chat dialog manager on the client's road: alice signs in with the IM side (the simulated
// client raises its login events on the manager), the network side posts messages, the chat
// dialog objects of the simulated client record what they are asked and show their windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <cstdio>
#include <set>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/MessageHelpers.h"
#include "core/UiText.h"
#include "core/tests/frame_fixture.h"
#include "notify/OldMessageNotifyView.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/services/qxparams_im.h"
#include "platform/ui/msgbox.h"

#include "ChatDlgMgr/tests/chat_fixture.h"
#include "platform/services/sim/chatdialog.h"

namespace {


// ---- receiving ---------------------------------------------------------------------------------

TEST_F(ChatFixture, AFirstTextOpensAMinimisedFlashingChatWithoutTakingTheFocus) {
  SignIn();
  Text(L"dezodirebob", L"Hello");
  auto dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  // The window is both visible and iconic. A minimised window keeps its visible state, so the two
  // checks together tell a chat waiting in the task bar from one that was made but never shown.
  EXPECT_TRUE(dialogs[0].visible);
  EXPECT_TRUE(IsIconic(dialogs[0].hwnd));
  EXPECT_TRUE(dialogs[0].flashing);
  EXPECT_NE(GetForegroundWindow(), dialogs[0].hwnd);
  const auto* bob = ChatOf(dialogs[0], L"dezodirebob");
  ASSERT_TRUE(bob);
  EXPECT_EQ(bob->unread, 1);
  EXPECT_EQ(bob->lastText, L"Hello");
  // The text went into a chat at once, so the notifier gets no notice. A notice belongs to the
  // notice-only setting tested below.
  EXPECT_EQ(Posted(L"im.biz.ui.notifyimmsg"), 0u);

  // A burst lands in the same window; no second window.
  for (int i = 0; i < 20; ++i) Text(L"dezodirebob", L"more");
  // The list is fetched again because it is a snapshot taken at the time of the call. The first
  // text plus the twenty of the loop give the 21 unread.
  dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(ChatOf(dialogs[0], L"dezodirebob")->unread, 21);
  LONG count = 0;
  ASSERT_EQ(Manager()->GetChatDlgCount(&count), S_OK);
  EXPECT_EQ(count, 1);
}

// "popchatdlg" x a chat window x the sender's chat already hosted x message type 0x4002.
TEST_F(ChatFixture, PopSettingWindowHostingAndTypeDecideWhereATextGoes) {
  // Each case starts without a dialog and sends one text after its setup. The fields before
  // notifies choose the path, the rest are what that path must leave behind. An empty pop string
  // stands for the absent setting.
  struct Case {
    const char* name;
    const wchar_t* pop;
    bool windowFirst;      // bob's chat window is open (minimised) before the text
    const wchar_t* from;   // bob: hosted when the window is open; carol: never hosted
    USHORT type;
    size_t notifies;
    LONG held;             // contacts held back
    bool delivered;
    size_t dialogs;
    std::vector<LONG> shows;  // show commands after the text
  };
  // The numbers in shows are Win32 show commands: 7 is SW_SHOWMINNOACTIVE, minimised without
  // activation, and 5 is SW_SHOW, which activates. The setting "2" is overruled by a visible
  // window, and it is compared as a string, so "02" falls back to the default. A 0x4002 text under
  // "2" still posts its notice but is not stored, hence one notice with nothing held.
  const Case cases[] = {
      {"absent: minimised, no focus", L"", false, L"dezodirecarol", 0, 0, 0, true, 1, {7}},
      {"1: popped up", L"1", false, L"dezodirecarol", 0, 0, 0, true, 1, {5}},
      {"2 without a window: notice only", L"2", false, L"dezodirecarol", 0, 1, 1, false, 0, {}},
      {"2 without a window, 0x4002 dropped", L"2", false, L"dezodirecarol", 0x4002, 1, 0, false, 0, {}},
      {"2 with a visible window: as absent", L"2", true, L"dezodirecarol", 0, 0, 0, true, 1, {}},
      {"absent, 0x4002 opens nothing", L"", false, L"dezodirecarol", 0x4002, 0, 0, false, 0, {}},
      {"absent, 0x4002 reaches a hosting dialog", L"", true, L"dezodirebob", 0x4002, 0, 0, true, 1, {}},
      {"1, hosted and visible: not shown again", L"1", true, L"dezodirebob", 0, 0, 0, true, 1, {}},
      {"02 is no notify-only value", L"02", false, L"dezodirecarol", 0, 0, 0, true, 1, {7}},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default setting has to be back before bob's first text. With "2" still in force from an
    // earlier case and no window open, that text would be held and the window the case relies on
    // would not appear.
    Config(L"popchatdlg", L"");
    if (c.windowFirst) Text(L"dezodirebob", L"first");
    Config(L"popchatdlg", c.pop);
    // The setup's own traffic is wiped here. Otherwise the window opened by bob's first text would
    // add a 7 to the show commands, and his delivered count would be 2 instead of 1.
    qx::services::ClearChatDialogCalls();
    spy_->Clear();
    Text(c.from, L"text", c.type);
    EXPECT_EQ(Posted(L"im.biz.ui.notifyimmsg"), c.notifies);
    EXPECT_EQ(HeldContacts(), c.held);
    EXPECT_EQ(Delivered(c.from), c.delivered ? 1u : 0u);
    EXPECT_EQ(GetSimChatDialogs().size(), c.dialogs);
    EXPECT_EQ(ShowCommands(), c.shows);
    // Only the pop-up that opens a new window is checked for the focus. Command 7 leaves the
    // foreground alone, and a chat already visible is not shown again.
    if (c.pop == std::wstring(L"1") && !c.windowFirst) {
      ASSERT_EQ(GetSimChatDialogs().size(), 1u);
      EXPECT_EQ(GetForegroundWindow(), GetSimChatDialogs()[0].hwnd);
    }
    // The store is emptied and the dialogs are dropped between cases. A held text left by a "2"
    // case would be replayed into the next dialog, and a dialog left over would count as the
    // visible window that overrules "2".
    ASSERT_EQ(Manager()->ClearFirstNotNotifyMsg(), S_OK);
    CChatDlgMgr::ResetProcessStateForTesting();
  }
}

TEST_F(ChatFixture, ANoticeOnlyBatchPostsOneNoticeAndAPopUpLaterDeliversTheHeldTexts) {
  SignIn();
  Config(L"popchatdlg", L"2");
  // The four texts arrive as one batch. Carol has two of them, so the store counts two contacts
  // for three held texts, and the notice is posted once for the batch and not per text.
  PostTexts(L"im.biz.u2u.recv.text", {Msg(L"dezodirecarol", L"one"), Msg(L"dezodirebob", L"two", 0x4002),
                                      Msg(L"dezodirecarol", L"three"), Msg(L"dezodiredave", L"four")});
  EXPECT_EQ(Posted(L"im.biz.ui.notifyimmsg"), 1u);
  EXPECT_EQ(HeldContacts(), 2) << "carol and dave; the 0x4002 text is dropped";
  EXPECT_TRUE(GetSimChatDialogs().empty());

  // The next text with "popchatdlg" 1 opens the window; the store is replayed into it first.
  Config(L"popchatdlg", L"1");
  spy_->Clear();
  // Erin's text does two things: it makes the dialog, which empties the store into it, and then it
  // is delivered itself. Carol's two held texts must come out in the order they came in.
  Text(L"dezodireerin", L"hi");
  auto dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 1u);
  EXPECT_EQ(Delivered(L"dezodirecarol"), 2u);
  EXPECT_EQ(Delivered(L"dezodiredave"), 1u);
  EXPECT_EQ(Delivered(L"dezodirebob"), 0u);
  EXPECT_EQ(Delivered(L"dezodireerin"), 1u);
  EXPECT_EQ(ChatOf(dialogs[0], L"dezodirecarol")->texts, (std::vector<std::wstring>{L"one", L"three"}));
  // One refresh covers the whole replay, although two contacts with three texts were held.
  EXPECT_EQ(Posted(L"im.biz.ui.refreshimmsg"), 1u);
  EXPECT_EQ(HeldContacts(), 0);
}

TEST_F(ChatFixture, AFlaggedTextAsksForTheIdTypeBeforeItIsShown) {
  SignIn();
  PostTexts(L"im.biz.u2u.recv.text", {Msg(L"dezodirebob", L"x", 0, kMsgFlagForwardIdType)});
  qx::zqcore::BusRecord rec{};
  ASSERT_TRUE(spy_->Last(L"im.biz.eservice.forward_id_type", &rec));
  // The id type is asked for by a send, not a post.
  EXPECT_EQ(rec.kind, qx::zqcore::BusRecord::kSend);
  // The parameter holds the id as a plain string. Read as an XParam it yields an empty string,
  // while GetStringFromParam returns the contact, so a listener has to use the latter.
  EXPECT_EQ(GetXParamStringOrEmpty(QueryXParam(rec.param), nullptr), L"");
  CString id;
  EXPECT_EQ(GetStringFromParam(rec.param, id), S_OK);
  EXPECT_EQ(id, L"dezodirebob");
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u);
}

TEST_F(ChatFixture, QuietTextsReachOpenChatsOnlyAndTellTheTrayOnce) {
  SignIn();
  Text(L"dezodirebob", L"open");
  qx::services::ClearChatDialogCalls();
  spy_->Clear();
  // Bob's chat is open, carol and dave have none. The two quiet texts without a chat open no
  // window and share one tray message.
  PostTexts(L"im.biz.u2u.recv.quiettext",
            {Msg(L"dezodirebob", L"q1", 0x4002), Msg(L"dezodirecarol", L"q2"), Msg(L"dezodiredave", L"q3")});
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u) << "quiet texts are not filtered by type";
  EXPECT_EQ(Delivered(L"dezodirecarol"), 0u);
  EXPECT_EQ(Posted(L"im.biz.ui.showtray"), 1u);
  EXPECT_EQ(GetSimChatDialogs().size(), 1u);
}

// The account list's "config" gives the user's first options: here notice-only from the start.
TEST_F(ChatFixture, TheAccountsConfigGivesTheFirstOptions) {
  {
    // The account file is replaced before the sign-in, which takes the options from it. The hash
    // is computed from the same salt that is written beside it, so alice's usual password still
    // matches. The inner block closes the stream, which puts the text on disk before SignIn reads
    // it.
    std::ofstream out(root_ / "accounts.json", std::ios::trunc);
    out << "[{\"account\": \"alice\", \"site\": \"dodavero\", \"salt\": \"5a17\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"5a17", kAlicePassword) << "\", \"config\": {\"popchatdlg\": \"2\"}}]";
  }
  SignIn();
  EXPECT_EQ(IMCU_GetConfig(L"popchatdlg"), L"2");
  Text(L"dezodirebob", L"Hello");
  EXPECT_EQ(Posted(L"im.biz.ui.notifyimmsg"), 1u);
  EXPECT_EQ(HeldContacts(), 1);
  // An option set to the empty string counts as set: the fallback "none" is not returned for it.
  // The fallback is given for a key without a value, as with never.set.
  Config(L"popchatdlg", L"");
  EXPECT_EQ(IMCU_GetConfig(L"popchatdlg", L"none"), L"");
  EXPECT_EQ(IMCU_GetConfig(L"never.set", L"fallback"), L"fallback");
}

// A second event 9 registers again without a second delivery of each message.
TEST_F(ChatFixture, ASecondSubscriptionEventKeepsOneDeliveryPerText) {
  SignIn();
  IBizEventSinkPtr sink;
  ASSERT_EQ(Manager()->QueryInterface(IID_IBizEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  // SignIn has subscribed once already, so this is the repeat. If the old registration stayed
  // beside the new one, the single text below would be delivered twice.
  EXPECT_EQ(sink->OnBizEvent(9, _bstr_t(kAlice), nullptr), S_OK);
  Text(L"dezodirebob", L"once");
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u);
  // The topic carries the extra suffix .77 and still reaches the handler, because the subscription
  // matches by prefix. The count goes from 1 to 2, so here too there is one delivery.
  PostTexts(L"im.biz.u2u.recv.offline.text.77", {Msg(L"dezodirebob", L"by prefix")});
  EXPECT_EQ(Delivered(L"dezodirebob"), 2u);
}

// ---- GetChatDialog ---------------------------------------------------------------------------------

TEST_F(ChatFixture, GetChatDialogRefusesHoldsOrOpens) {
  // S_FALSE has two meanings in this table: the contact waits for verification, or there was no
  // out pointer and no chat to find. The pending field tells them apart.
  struct Case {
    const char* name;
    const wchar_t* id;
    ULONG flags;
    bool checkBlack;
    bool wantDialog;
    int splitDlg;  // -1: no parameter
    HRESULT hr;
    const wchar_t* boxKey;  // null: no box
    bool opened;
    bool pending;
  };
  // The refusals come before the flags: flags 4 lets a stranger in without verification but does
  // not help the own id or a black-listed one. The black list itself is skipped when checkBlack is
  // false. Verification is for strangers opened with flags 0 and no split dialog; contacts and
  // web-message contacts pass straight through.
  const Case cases[] = {
      {"own id in another case, even with flags 4", L"DodaveroAlice", 4, true, true, -1, E_INVALIDARG,
       L"can_not_chat_with_u_self_tip", false, false},
      {"black-listed", L"dezodiremallory", 4, true, true, -1, E_INVALIDARG, L"can_not_chat_with_blacklist_tip", false,
       false},
      {"black list not checked", L"dezodiremallory", 4, false, true, -1, S_OK, nullptr, true, false},
      {"a contact", L"dezodirebob", 0, true, true, -1, S_OK, nullptr, true, false},
      {"nFlags 7 is mode 0", L"dezodirebob", 7, true, true, -1, S_OK, nullptr, true, false},
      {"a stranger waits for verification", L"dezodirezed", 0, true, true, -1, S_FALSE, nullptr, false, true},
      {"a stranger with a split dialog", L"dezodirezed", 0, true, true, 1, S_OK, nullptr, true, false},
      {"a stranger with flags 4", L"dezodirezed", 4, true, true, -1, S_OK, nullptr, true, false},
      {"a web-message contact", L"webwendy", 0, true, true, -1, S_OK, nullptr, true, false},
      {"no out pointer, nothing hosted", L"dezodirebob", 0, true, false, -1, S_FALSE, nullptr, false, false},
  };
  SignIn();
  // Webwendy is made a web-message contact for this test, which is what lets her in with flags 0
  // where the stranger has to wait.
  qx::services::SetWebMsgContacts({L"webwendy"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ui::ClearMessageBoxRecords();
    IXParamPtr param;
    // Without a split value param stays null, so the call runs with no creation parameter at all.
    // That is a different case from a parameter whose bSplitDlg is 0.
    if (c.splitDlg >= 0) {
      ChatDlgCreateParam p;
      p.strContactID = c.id;
      p.bSplitDlg = c.splitDlg;
      param = MakeRecordXParam(p);
    }
    IUnknownPtr dialog;
    _bstr_t id(c.id);
    EXPECT_EQ(Manager()->GetChatDialog(id, c.flags, VARIANT_FALSE, param.GetInterfacePtr(),
                                       c.checkBlack ? VARIANT_TRUE : VARIANT_FALSE, c.wantDialog ? &dialog : nullptr,
                                       VARIANT_TRUE, 6),
              c.hr);
    const auto boxes = qx::ui::MessageBoxRecords();
    if (c.boxKey) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, std::wstring(LoadUiText(_bstr_t(c.boxKey))));
      EXPECT_EQ(boxes[0].caption, L"DedUdiderivo");
      // 0x30 is MB_ICONWARNING with the plain OK button.
      EXPECT_EQ(boxes[0].flags, 0x30u);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(static_cast<bool>(dialog), c.opened);
    EXPECT_EQ(Impl()->FindVerifyPending(c.id) != nullptr, c.pending);
    if (c.pending) {
      // A pending contact must also have a request on its way, otherwise the wait would never end.
      // The last client call has to be that request.
      auto calls = qx::services::GetClientUtilCalls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.back().op, "GetUserVerifyInfo");
      EXPECT_EQ(calls.back().numbers, (std::vector<LONG>{1}));
    }
    // The stranger's next cases use the same id and expect no pending entry, so the one left by
    // this case is removed by hand.
    Impl()->RemoveVerifyPending(c.id);
    // The reference held here is given back before the reset, so that this test does not keep a
    // dialog alive into the next case.
    dialog = nullptr;
    CChatDlgMgr::ResetProcessStateForTesting();
  }
}

TEST_F(ChatFixture, WithoutAnOutPointerOnlyAHostedChatAnswersSOk) {
  SignIn();
  Text(L"dezodirebob", L"open");
  // Without an out pointer the call is a query: S_OK when a chat is hosted, S_FALSE when not. The
  // question about carol must not create anything, which the single dialog with its single chat
  // shows below.
  EXPECT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, 0, nullptr, 1, nullptr, 0, 6), S_OK);
  EXPECT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirecarol"), 0, 0, nullptr, 1, nullptr, 0, 6), S_FALSE);
  EXPECT_EQ(GetSimChatDialogs().size(), 1u);
  EXPECT_EQ(GetSimChatDialogs()[0].chats.size(), 1u);
}

// An existing chat of bob: hidden, visible behind the main window, or in front; opened minimised
// or not.
TEST_F(ChatFixture, ShowingAnExistingChatDependsOnVisibilityAndFocus) {
  enum State { kHidden, kBehind, kInFront };
  struct Case {
    const char* name;
    State state;
    bool minimize;
    std::vector<LONG> shows;
    size_t broughtToTop;
  };
  // A request to open minimised acts on a hidden window only, since minimising one the user can
  // see would take it away. A normal request acts unless the window is already in front. Hidden
  // and behind both end in command 5 and one call to bring it to the top.
  const Case cases[] = {
      {"hidden, minimised", kHidden, true, {7}, 0},
      {"behind, minimised: left alone", kBehind, true, {}, 0},
      {"in front, minimised: left alone", kInFront, true, {}, 0},
      {"hidden, shown", kHidden, false, {5}, 1},
      {"behind, brought forward", kBehind, false, {5}, 1},
      {"in front: nothing more", kInFront, false, {}, 0},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IUnknownPtr first;
    // This first open is not minimised and leaves the dialog in front, so kInFront needs no
    // further setup. The other two states are made from it.
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, VARIANT_FALSE, nullptr, 1, &first, 0, 6), S_OK);
    IUIAdapterPtr adapter(first);
    ASSERT_TRUE(adapter);
    // Show command 0 is SW_HIDE.
    if (c.state == kHidden) adapter->ShowUIComponent(0);
    // Giving the foreground to the main window leaves the chat visible but no longer in front.
    if (c.state == kBehind) SetForegroundWindow(CUICallHelper(driver_.FindWindow(L"ID_MainFrame")).get_Hwnd());
    // Cleared after the setup, because the first open and the hiding are show calls too and would
    // mix with those of the second open.
    qx::services::ClearChatDialogCalls();
    IUnknownPtr again;
    ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L"dezodirebob"), 0, c.minimize ? VARIANT_TRUE : VARIANT_FALSE, nullptr,
                                       1, &again, VARIANT_FALSE, 6),
              S_OK);
    EXPECT_EQ(ShowCommands(), c.shows);
    EXPECT_EQ(DialogCalls("BringUIComponentToTop").size(), c.broughtToTop);
    EXPECT_EQ(DialogCalls("CallMethod", L"ShowChatAdapter").size(), c.broughtToTop);
    EXPECT_EQ(DialogCalls("CallMethod", L"OpenChatDlgParam").size(), 1u) << "the hosting dialog is asked again";
    // The references are dropped before the reset so that the dialog can really go away. A
    // survivor would be found as the existing chat of the next case.
    first = nullptr;
    adapter = nullptr;
    again = nullptr;
    CChatDlgMgr::ResetProcessStateForTesting();
  }
}

TEST_F(ChatFixture, AnEmptyIdShowsTheEServiceDialog) {
  SignIn();
  IUnknownPtr dialog;
  ASSERT_EQ(Manager()->GetChatDialog(_bstr_t(L""), 0, 0, nullptr, 1, &dialog, 0, 6), S_OK);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(GetSimChatDialogs().size(), 1u) << "made when there was none";
  EXPECT_EQ(DialogCalls("CallMethod", L"Tab_ChangeToRecent").size(), 1u);
  EXPECT_EQ(GetForegroundWindow(), GetSimChatDialogs()[0].hwnd);

  // In front: left as it is.
  qx::services::ClearChatDialogCalls();
  // A null id takes the same way as the empty one. The dialog made above is still in front, so no
  // show command follows.
  ASSERT_EQ(Manager()->GetChatDialog(nullptr, 0, 0, nullptr, 1, &dialog, 0, 6), S_OK);
  EXPECT_TRUE(ShowCommands().empty());
  // Visible but behind: shown and brought forward without the tab switch.
  SetForegroundWindow(CUICallHelper(driver_.FindWindow(L"ID_MainFrame")).get_Hwnd());
  ASSERT_EQ(Manager()->GetChatDialog(nullptr, 0, 0, nullptr, 1, &dialog, 0, 6), S_OK);
  // Only a window that is not visible gets the switch to the recent tab. For a visible one the
  // user's present tab stays, and the window is shown with command 5.
  EXPECT_EQ(ShowCommands(), (std::vector<LONG>{5}));
  EXPECT_TRUE(DialogCalls("CallMethod", L"Tab_ChangeToRecent").empty());
  EXPECT_EQ(GetSimChatDialogs().size(), 1u);
}

// ---- the first-not-notified store --------------------------------------------------------------

TEST_F(ChatFixture, TheStoreIsReplayedByKindOnceADialogIsMade) {
  struct Case {
    const char* name;
    std::vector<LONG> kinds;
    std::vector<const char*> methods;  // named calls that the replay makes, in order
    size_t refreshes;
  };
  // Kind 0 is a text, 1 a file request and 2 an offline file; each has its own method on the
  // dialog. Kind 9 has none: it leaves the store with the others but causes no call. An empty
  // store posts no refresh, and a filled one posts a single refresh whatever the number of
  // entries.
  const Case cases[] = {
      {"empty: nothing posted", {}, {}, 0},
      {"text, file request, offline file",
       {0, 1, 2},
       {"AppendInstantMessage", "RecvFileTransmissionRequest", "RecvOfflineFile"},
       1},
      {"other kinds are held but dropped", {9, 0}, {"AppendInstantMessage"}, 1},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (LONG kind : c.kinds) {
      IUnknownPtr param;
      // A held text is a message object, the other kinds here carry a creation parameter with the
      // contact's id.
      if (kind == 0) {
        auto* m = new CIMTextMessageObject(Msg(L"dezodirecarol", L"held"));
        param = IUnknownPtr(static_cast<IUnknown*>(m));
        // The new object starts with one reference of its own and the smart pointer adds another.
        // Releasing the first leaves param as the owner.
        m->Release();
      } else {
        param = MakeChatDlgCreateXParam(L"dezodirecarol");
      }
      // The entries go straight into the store, past the message handlers, so that kinds such as 9
      // can be placed there too.
      Impl()->AddFirstNotNotify(L"dezodirecarol", param, kind);
    }
    qx::services::ClearChatDialogCalls();
    spy_->Clear();
    // Making the dialog is what starts the replay; no new message is needed for it.
    ASSERT_EQ(Manager()->CreateEServiceDlg(), S_OK);
    qx::gui::RunUntilIdle();
    std::vector<std::string> methods;
    // These three calls belong to the opening and querying of chats in general. They are left out
    // so that the list holds just the replay's calls, in their order.
    for (auto& call : DialogCalls("CallMethod"))
      if (call.args[0] != L"OpenChatDlgParam" && call.args[0] != L"ShowChatAdapter" && call.args[0] != L"IsActiveWindow")
        methods.push_back(qx::WideToUtf8Std(call.args[0]));
    EXPECT_EQ(methods, std::vector<std::string>(c.methods.begin(), c.methods.end()));
    EXPECT_EQ(Posted(L"im.biz.ui.refreshimmsg"), c.refreshes);
    EXPECT_EQ(HeldContacts(), 0);
    CChatDlgMgr::ResetProcessStateForTesting();
  }
}

TEST_F(ChatFixture, ClearingTheStoreDropsTheHeldTextsAndTellsTheNotifier) {
  SignIn();
  Config(L"popchatdlg", L"2");
  // Three contacts with no window open and the setting "2": the texts are all held, one per
  // contact.
  PostTexts(L"im.biz.u2u.recv.text", {Msg(L"a1", L"x"), Msg(L"a2", L"y"), Msg(L"a3", L"z")});
  EXPECT_EQ(HeldContacts(), 3);
  spy_->Clear();
  ASSERT_EQ(Manager()->ClearFirstNotNotifyMsg(), S_OK);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.biz.ui.refreshimmsg"), 1u);
  qx::zqcore::BusRecord rec{};
  ASSERT_TRUE(spy_->Last(L"im.biz.ui.refreshimmsg", &rec));
  MsgPromptItem item;
  // The refresh after a clear carries a MsgPromptItem of type 8, which the notifier can read from
  // the parameter.
  ASSERT_EQ(ReadRecordFromParam(rec.param, item), S_OK);
  EXPECT_EQ(item.nMsgType, 8);
  // A new dialog would replay whatever was still held, so making one here proves that the texts
  // are gone and not just uncounted.
  ASSERT_EQ(Manager()->CreateEServiceDlg(), S_OK);
  EXPECT_TRUE(DialogCalls("CallMethod", L"AppendInstantMessage").empty()) << "nothing replayed";
}

// ---- a dialog calling back while the list is held ----------------------------------------------

// A card page for a contact without a chat is held; when a text opens the contact's chat, the new
// dialog asks for its held events from inside the manager's walk, and gets the card page once.
TEST_F(ChatFixture, AChatThatOpensInsideABatchGetsItsHeldCardPage) {
  SignIn();
  // Bob has no chat yet, so the card page cannot be shown and is kept. The client service is still
  // told of the focus message right away.
  FocusTalkMsg focus{L"dezodirebob", L"card", 5};
  Post(L"im.biz.u2u.recv.focus_talk", MakeRecordXParam(focus).GetInterfacePtr());
  EXPECT_TRUE(DialogCalls("CallMethod", L"ChangeCardPage").empty());
  auto utils = qx::services::GetClientUtilCalls();
  ASSERT_FALSE(utils.empty());
  EXPECT_EQ(utils.back().op, "SetUserFocusMsg");

  // The text opens bob's chat, and the new dialog calls back for held events while the manager is
  // still busy with the batch. The manager must stand this re-entry: the page arrives once and the
  // text is not lost or doubled.
  Text(L"dezodirebob", L"Hello");
  EXPECT_EQ(DialogCalls("CallMethod", L"ChangeCardPage").size(), 1u);
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u);
  // Once delivered it is gone: another chat opening asks again and gets nothing.
  ASSERT_EQ(Manager()->PostUnHandleEvents(_bstr_t(L"DEZODIREBOB")), S_OK);
  EXPECT_EQ(DialogCalls("CallMethod", L"ChangeCardPage").size(), 1u);
}

TEST_F(ChatFixture, AFailedOpenInTheReferenceDialogMakesANewOne) {
  SignIn();
  Text(L"dezodirebob", L"one");
  // The switch stops the existing dialog from taking carol. It is still on when the manager makes
  // the second dialog, yet that one ends up hosting her, so only the join into the old window
  // fails.
  qx::services::SetOpenContactFails(true);
  Text(L"dezodirecarol", L"two");
  qx::services::SetOpenContactFails(false);
  auto dialogs = GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_TRUE(ChatOf(dialogs[1], L"dezodirecarol"));
  EXPECT_FALSE(ChatOf(dialogs[0], L"dezodirecarol"));
  LONG count = 0;
  Manager()->GetChatDlgCount(&count);
  EXPECT_EQ(count, 2);
  // Without the failure the next contact joins the head dialog.
  Text(L"dezodiredave", L"three");
  // Dave lands in dialog 0 and not in the newer one: a failure does not change which dialog takes
  // the next contacts.
  EXPECT_TRUE(ChatOf(GetSimChatDialogs()[0], L"dezodiredave"));
}

// ---- rebuild, offline batches and logout --------------------------------------------------------

TEST_F(ChatFixture, LastRunsChatsReopenInPassesOfFifty) {
  SignIn();
  IXParamPtr tree = NewXParamPtr();
  std::string xml = "<r>";
  // Chats with an odd number have a last message at 9 and were read up to 5, the even ones have 5
  // and 5. Half of the 120 are therefore unread, which gives the 60 marks below.
  for (int i = 0; i < 120; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "chat%03d", i);
    xml += std::string("<item><id>") + id + "</id><lastMsgTime>" + (i % 2 ? "9" : "5") +
           "</lastMsgTime><lastReadedMsgTime>5</lastReadedMsgTime></item>";
  }
  // The user's own id is the 121st entry. It uses up a place in the queue but must not become a
  // chat.
  xml += "<item><id>dodaveroalice</id><lastMsgTime>1</lastMsgTime></item></r>";
  ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(tree, xml.data(), xml.size()), S_OK);
  qx::services::ClearChatDialogCalls();
  Post(L"im.biz.rebuildchatdlg", tree.GetInterfacePtr());
  EXPECT_TRUE(DialogCalls("RestoreContact").empty()) << "the first pass waits for its timer";
  // One pass is due every 50 milliseconds and takes up to fifty entries. 121 entries split into
  // 50, 50 and 21, and the last pass restores 20 because of the own id. The fourth step shows that
  // no timer keeps running.
  std::vector<size_t> passes;
  for (int i = 0; i < 4; ++i) {
    const size_t before = DialogCalls("RestoreContact").size();
    qx::gui::AdvanceClockAndRun(50);
    passes.push_back(DialogCalls("RestoreContact").size() - before);
  }
  EXPECT_EQ(passes, (std::vector<size_t>{50, 50, 20, 0})) << "the own id is taken in the third pass but opens nothing";
  EXPECT_EQ(DialogCalls("RestoreContact").size(), 120u);
  EXPECT_EQ(DialogCalls("MarkRestoredUnread").size(), 60u) << "only chats read less than their last message";
  EXPECT_EQ(DialogCalls("SelectRestoredContact").size(), 1u) << "only the dialog made for the first";
  EXPECT_EQ(GetSimChatDialogs().size(), 1u);
  // One part message is posted for each pass that had entries, so three, and none for the fourth
  // step.
  EXPECT_EQ(Posted(L"im.biz.rebuildchatdlgpart"), 3u);
}

// The client may raise the IM user interface's event before the IM login's (a nested loop ran it):
// the login's reset keeps the rebuild of that login; a new login's reset drops the old one's.
TEST_F(ChatFixture, TheRebuildIsHeardFromTheUiLoginOnWhateverTheOrderOfTheEvents) {
  // By the names of the cases, 10 is the IM login, 14 the login of the IM user interface and 15
  // the pre-logout. The rebuild needs a 14 with no 15 after it; where 10 falls does not matter.
  struct Case {
    const char* name;
    std::vector<LONG> events;  // raised after a pre-logout
    bool rebuilt;
  } cases[] = {
      {"10, then 14", {10, 14}, true},
      {"14, then 10", {14, 10}, true},
      {"10 alone", {10}, false},
      {"14 of the login before, pre-logout, then 10", {14, 15, 10}, false},
  };
  SignIn();
  IBizEventSinkPtr sink;
  ASSERT_EQ(Manager()->QueryInterface(IID_IBizEventSink, reinterpret_cast<void**>(&sink)), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pre-logout ends what SignIn or the case before has set up. Without it "10 alone" would
    // still hear the rebuild through the 14 of an earlier case.
    ASSERT_EQ(sink->OnBizEvent(15, _bstr_t(kAlice), nullptr), S_OK);
    for (LONG e : c.events) ASSERT_EQ(sink->OnBizEvent(e, _bstr_t(kAlice), nullptr), S_OK);
    qx::services::ClearChatDialogCalls();
    IXParamPtr tree = NewXParamPtr();
    const std::string xml = "<r><item><id>dezodirebob</id><lastMsgTime>9</lastMsgTime>"
                            "<lastReadedMsgTime>5</lastReadedMsgTime></item></r>";
    ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(tree, xml.data(), xml.size()), S_OK);
    Post(L"im.biz.rebuildchatdlg", tree.GetInterfacePtr());
    // Fifty milliseconds are enough for the first pass, which takes the single entry. Message time
    // 9 against read time 5 makes it unread, so a rebuild shows in both counts.
    qx::gui::AdvanceClockAndRun(50);
    EXPECT_EQ(DialogCalls("RestoreContact", L"dezodirebob").size(), c.rebuilt ? 1u : 0u);
    EXPECT_EQ(DialogCalls("MarkRestoredUnread", L"dezodirebob").size(), c.rebuilt ? 1u : 0u);
  }
}

TEST_F(ChatFixture, OfflineMessagesAreReleasedInBatchesOfTenContactsLastFirst) {
  struct Case {
    const char* name;
    int contacts;
    USHORT type;
    std::vector<size_t> batchContacts;  // per post, in posting order
  };
  // Batches are cut from the front of the list, ten contacts each, and posted from the back. Of 25
  // contacts, 21 to 25 go first as the short batch, then 11 to 20, then 1 to 10. Exactly ten must
  // not leave an empty second batch, and texts of type 0x6000 are dropped before the cutting.
  const Case cases[] = {
      {"25 contacts", 25, 0, {5, 10, 10}},
      {"exactly 10: one batch", 10, 0, {10}},
      {"all 0x6000: nothing", 7, 0x6000, {}},
  };
  SignIn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<CIMTextMessage> all;
    // Two texts per contact show that the limit counts contacts, not messages: a full batch of ten
    // contacts here holds twenty texts.
    for (int i = 1; i <= c.contacts; ++i) {
      wchar_t id[16];
      std::swprintf(id, 16, L"off%02d", i);
      all.push_back(Msg(id, L"a", c.type));
      all.push_back(Msg(id, L"b", c.type));
    }
    spy_->Clear();
    PostTexts(L"im.biz.u2u.recv.offline.allmsgs", all);
    std::vector<size_t> posted;
    std::vector<std::wstring> firsts;
    // Five steps are more than the three batches need, so a surplus post would show up as an extra
    // entry.
    for (int tick = 0; tick < 5; ++tick) {
      qx::gui::AdvanceClockAndRun(50);
      for (const auto& r : spy_->Records()) {
        if (r.kind != qx::zqcore::BusRecord::kPost || r.name != L"im.biz.u2u.recv.offline.text") continue;
        CIMTextMessageVector* v = AsIMTextMessageVector(r.param);
        ASSERT_TRUE(v);
        // The set folds the two texts of a contact into one id.
        std::set<CString> ids;
        for (auto& m : v->messages) ids.insert(m.contactId);
        posted.push_back(ids.size());
        firsts.push_back(static_cast<const wchar_t*>(v->messages.front().contactId));
        // The vector was obtained with a reference that has to be given back here.
        v->Release();
      }
      // The records are cleared at each step, otherwise a batch would be counted again in the next
      // one.
      spy_->Clear();
    }
    EXPECT_EQ(posted, c.batchContacts);
    if (c.contacts == 25) {
      EXPECT_EQ(firsts, (std::vector<std::wstring>{L"off21", L"off11", L"off01"}));
    }
    CChatDlgMgr::ResetProcessStateForTesting();
  }
}

TEST_F(ChatFixture, NothingOfTheUserIsPostedAfterThePreLogout) {
  SignIn();
  // Thirty contacts make three waiting batches. With the queued rebuild and the held text, each
  // kind of pending work is open when the logout comes, as the clock has not been moved yet.
  std::vector<CIMTextMessage> all;
  for (int i = 1; i <= 30; ++i) all.push_back(Msg((L"off" + std::to_wstring(i)).c_str(), L"a"));
  PostTexts(L"im.biz.u2u.recv.offline.allmsgs", all);
  IXParamPtr tree = NewXParamPtr();
  const std::string xml = "<r><item><id>chat1</id></item></r>";
  ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(tree, xml.data(), xml.size()), S_OK);
  Post(L"im.biz.rebuildchatdlg", tree.GetInterfacePtr());
  Config(L"popchatdlg", L"2");
  Text(L"dezodirebob", L"held");
  EXPECT_EQ(HeldContacts(), 1);

  ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
  ASSERT_TRUE(LoginWindow());
  spy_->Clear();
  qx::services::ClearChatDialogCalls();
  // Half a second is ten times the 50 millisecond interval of the batches and the rebuild, so
  // timers that outlived the logout would have fired by now.
  qx::gui::AdvanceClockAndRun(500);
  EXPECT_EQ(Posted(L"im.biz.u2u.recv.offline.text"), 0u);
  EXPECT_EQ(Posted(L"im.biz.rebuildchatdlgpart"), 0u);
  EXPECT_EQ(CChatDlgMgr::RebuildQueueSizeForTesting(), 0u);
  EXPECT_EQ(CChatDlgMgr::OfflineBatchCountForTesting(), 0u);
  EXPECT_TRUE(Impl()->CurrentUserId().IsEmpty());
  // A part message that was still on its way may arrive after the logout. It has to find the queue
  // empty and restore nothing.
  Post(L"im.biz.rebuildchatdlgpart");
  EXPECT_TRUE(DialogCalls("RestoreContact").empty());
}

TEST_F(ChatFixture, TheDialogsHearTheLogoutAndTheManagerStopsOnRequest) {
  SignIn();
  Text(L"dezodirebob", L"x");
  qx::services::ClearChatDialogCalls();
  ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
  // There is one dialog, so one Logout call. The calls are recorded outside the dialog and can
  // still be read after it is gone.
  EXPECT_EQ(DialogCalls("CallMethod", L"Logout").size(), 1u);
  // The frame manager stopped the reception at the logout: texts reach nobody now.
  qx::services::ClearChatDialogCalls();
  Text(L"dezodirebob", L"late");
  EXPECT_EQ(Delivered(L"dezodirebob"), 0u);
}

// ---- smaller message-side events ---------------------------------------------------------------

TEST_F(ChatFixture, SubscriptionMessagesAreRepostedFiveEveryHundredMilliseconds) {
  SignIn();
  ASSERT_TRUE(Do(L"post sim.im.subscription 12").ok);
  VARIANT_BOOL exists = VARIANT_FALSE;
  HasCoreObject(CLSID_OldMessageNotifyView, _bstr_t(L""), &exists);
  EXPECT_EQ(exists, VARIANT_TRUE) << "the viewer is made on demand";
  EXPECT_EQ(Posted(L"im.ui.subscription_message"), 0u);
  IUIAdapterPtr viewer;
  ASSERT_EQ(GetDefaultInstance(CLSID_OldMessageNotifyView, &viewer), S_OK);
  // The message count is not part of the adapter interface, so the test goes to the concrete
  // class.
  auto* view = dynamic_cast<COldMessageNotifyView*>(viewer.GetInterfacePtr());
  ASSERT_TRUE(view);
  std::vector<size_t> totals;
  for (int i = 0; i < 4; ++i) {
    qx::gui::AdvanceClockAndRun(100);
    // Five per run, capped by the twelve that exist: 5, 10, then 12 instead of 15, and 12 again
    // for a run with nothing left.
    const size_t expected = std::min<size_t>(12, 5 * (i + 1));
    // A run posts from a pool thread, and the bus records a post before it is queued to the GUI
    // thread: the run is over here once its messages have reached the viewer.
    qx::gui::RunUntil([&] { return view->MessageCount() >= expected; }, 5000);
    totals.push_back(Posted(L"im.ui.subscription_message"));
  }
  EXPECT_EQ(totals, (std::vector<size_t>{5, 10, 12, 12}));
  // In arrival order, each with its own parameter.
  std::vector<std::wstring> ids;
  for (const auto& r : spy_->Records()) {
    if (r.name != L"im.ui.subscription_message") continue;
    void* p = nullptr;
    // The class id doubles as interface id here, so the result can be cast to the class itself.
    // The query adds a reference, which the Release below gives back.
    ASSERT_EQ(r.param->QueryInterface(__uuidof(CSubscriptionMessageVector), &p), S_OK);
    auto* v = static_cast<CSubscriptionMessageVector*>(p);
    ids.push_back(static_cast<const wchar_t*>(v->messages.at(0).id));
    v->Release();
  }
  ASSERT_EQ(ids.size(), 12u);
  EXPECT_EQ(ids.front(), L"1");
  EXPECT_EQ(ids.back(), L"12");
  EXPECT_EQ(view->MessageCount(), 12u);

  // Switched off by the subscription service: dropped.
  qx::services::SetSubscriptionNoticeEnabled(false);
  spy_->Clear();
  ASSERT_TRUE(Do(L"post sim.im.subscription 1").ok);
  // Three intervals of 100 milliseconds pass, so a message that was queued in spite of the switch
  // would have been posted.
  qx::gui::AdvanceClockAndRun(300);
  EXPECT_EQ(Posted(L"im.ui.subscription_message"), 0u);
}

TEST_F(ChatFixture, SmallEventsReachTheRightDialogsOrServices) {
  SignIn();
  Text(L"dezodirebob", L"open");  // bob's chat is the active one of the dialog
  qx::services::ClearChatDialogCalls();
  qx::services::ClearChatServiceCalls();

  // Ack time-out: to the contact's dialog, made minimised when missing.
  IXParamPtr ack = NewXParamPtr();
  ack->SetStringByName(L"contact_id_", L"dezodirecarol");
  // The topic ends in a number of its own, .42, and is heard by its prefix. The contact is read
  // from the parameter, not from the topic.
  Post(L"im.biz.u2u.recv_ack_timeout.42", ack.GetInterfacePtr());
  EXPECT_EQ(DialogCalls("CallMethod", L"RecvAckTimeout").size(), 1u);
  EXPECT_TRUE(ChatOf(GetSimChatDialogs()[0], L"dezodirecarol"));

  // Group-send echo: only to chats that are the active one of their dialog.
  auto* ids = new BinStringList;
  // The three contacts cover the rule: bob's chat is active, carol's is hosted but in the
  // background since the ack above, and zed has none. One call is left.
  ids->items = {L"dezodirebob", L"dezodirecarol", L"dezodirezed"};
  Post(L"im.biz.u2u.groupmsgsent", static_cast<IUnknown*>(ids));
  ids->Release();
  EXPECT_EQ(DialogCalls("CallMethod", L"AppendSentMessage").size(), 1u);

  // Own portrait: every dialog.
  Post(L"ims.biz.cu.responsechangeportrait", NewXParamPtr().GetInterfacePtr());
  EXPECT_EQ(DialogCalls("CallMethod", L"OnSelfPortraitUpdate").size(), 1u);

  // SDK message: always the web-message service, the dialog only when it hosts the contact.
  for (const wchar_t* contact : {L"dezodirebob", L"dezodirezed"}) {
    CIMTextMessage m = Msg(contact, L"sdk");
    // The time and the robot mark are set to values that can be recognised again in the arguments
    // of the service call.
    m.time = 1700000000;
    m.robotReply = 1;
    auto* obj = new CIMTextMessageObject(m);
    Post(L"im.biz.u2u.sdk.sendmsg", static_cast<IUnknown*>(obj));
    obj->Release();
  }
  size_t sdk = 0;
  for (auto& c : qx::services::GetChatServiceCalls()) {
    if (c.op != "WebMsg.OnSdkMessage") continue;
    ++sdk;
    EXPECT_EQ(c.args[2], L"1700000000") << "the date holds the raw number";
    EXPECT_EQ(c.numbers[3], 1);
  }
  EXPECT_EQ(sdk, 2u);
  EXPECT_EQ(DialogCalls("CallMethod", L"SendWebMsg").size(), 1u);

  // Contact status results: only to a chat that is active.
  IXParamPtr status = NewXParamPtr();
  // Carol has a chat in the same dialog but it is not the active one, so of the two status entries
  // only bob's is passed on.
  const std::string xml =
      "<r><StatusList><strUID>dezodirebob</strUID><NewStatus>1</NewStatus></StatusList>"
      "<StatusList><strUID>dezodirecarol</strUID><NewStatus>1</NewStatus></StatusList><lResult>0</lResult></r>";
  ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(status, xml.data(), xml.size()), S_OK);
  Post(L"ims.biz.cm.statussubscriberesult", status.GetInterfacePtr());
  EXPECT_EQ(DialogCalls("CallMethod", L"ContactStatusUpdate").size(), 1u);

  // More than three contacts: the reminder window, only for a signed-in user.
  Post(L"im.biz.contact_cnt_large_than_3");
  size_t reminders = 0;
  // The comparison adds 1 for a match and 0 otherwise, so the sum is the number of registrations.
  for (auto& c : qx::services::GetChatServiceCalls()) reminders += c.op == "Reminder.RegisterAdapter";
  EXPECT_EQ(reminders, 1u);

  // A chat adapter asks to be active: its chat is opened and brought forward.
  IXParamPtr active = NewXParamPtr();
  const std::string activeXml = "<r><id_>dezodirecarol</id_></r>";
  ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(active, activeXml.data(), activeXml.size()), S_OK);
  qx::services::ClearChatDialogCalls();
  Post(L"im.biz.active_chat_adapter", active.GetInterfacePtr());
  EXPECT_EQ(DialogCalls("BringUIComponentToTop").size(), 2u) << "by the open and by the handler";

  // Session error: every dialog hears of it, then the session's windows end with it.
  Post(L"im.biz.login.sessionerror");
  // The call is read from the record, which outlasts the dialogs; the next check expects them to
  // be closed already.
  EXPECT_EQ(DialogCalls("CallMethod", L"NetError").size(), 1u);
  EXPECT_TRUE(GetSimChatDialogs().empty());
}

TEST_F(ChatFixture, TheContactListEventAndTheInputStatusReportReachEveryDialog) {
  SignIn();
  // Event 20 came with the IM user interface login: queued, then run with no dialog yet.
  size_t fetches = 0;
  for (auto& c : qx::services::GetClientUtilCalls()) fetches += c.op == "FetchRecentContact";
  EXPECT_EQ(fetches, 2u) << "at the IM login and at event 20";

  Text(L"dezodirebob", L"x");
  qx::services::ClearChatDialogCalls();
  // The report is due every ten seconds. Its call need not have arrived when the clock function
  // returns, so the test waits for it, five seconds at most, before counting.
  qx::gui::AdvanceClockAndRun(10000);
  qx::gui::RunUntil([] { return !DialogCalls("CallMethod", L"InputStatusReportTimerProc").empty(); }, 5000);
  EXPECT_EQ(DialogCalls("CallMethod", L"InputStatusReportTimerProc").size(), 1u);
  qx::gui::AdvanceClockAndRun(10000);
  qx::gui::RunUntil([] { return DialogCalls("CallMethod", L"InputStatusReportTimerProc").size() >= 2; }, 5000);
  EXPECT_EQ(DialogCalls("CallMethod", L"InputStatusReportTimerProc").size(), 2u) << "it repeats";
}

TEST_F(ChatFixture, OfflineAndExtendedTextsOpenChatsAsTheirRulesSay) {
  SignIn();
  // Offline texts open missing chats minimised; with "popchatdlg" 1 and no visible window, shown.
  PostTexts(L"im.biz.u2u.recv.offline.text", {Msg(L"dezodirebob", L"o1"), Msg(L"dezodirezed", L"o2", 0x4002)});
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u);
  EXPECT_EQ(Delivered(L"dezodirezed"), 0u) << "0x4002 without a hosting dialog";
  // The two offline texts cause one show command, 7, for bob's new chat. Zed's text opens nothing.
  EXPECT_EQ(ShowCommands(), (std::vector<LONG>{7}));
  PostTexts(L"im.biz.u2u.recv.offline.text", {Msg(L"dezodirebob", L"o3", 0x4002)});
  EXPECT_EQ(Delivered(L"dezodirebob"), 2u) << "0x4002 into the hosting dialog";

  // Extended text, "popchatdlg" 1 and the window hidden: the e-service dialog is shown first.
  Config(L"popchatdlg", L"1");
  IUnknownPtr head;
  ASSERT_EQ(Manager()->GetEServiceDlg(&head), S_OK);
  // The dialog must exist but be hidden, because a visible window would take the text without
  // being shown.
  IUIAdapterPtr(head)->ShowUIComponent(0);
  qx::services::ClearChatDialogCalls();
  PostTexts(L"im.biz.u2u.recv.text_ex", {Msg(L"dezodirebob", L"e1")});
  EXPECT_EQ(Delivered(L"dezodirebob"), 1u);
  // Only the first show command is checked, since the order matters: the dialog is shown before
  // the text is handled further, and more commands may follow.
  EXPECT_EQ(ShowCommands().front(), 5) << "CreateEServiceDlg shows the head";
  EXPECT_TRUE(GetSimChatDialogs()[0].visible);
}

}  // namespace


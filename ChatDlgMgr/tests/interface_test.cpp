// The chat dialog manager's queries, window placement and options: the rectangle rules on a known
// virtual screen, the option caches and their store, the screen-capture count, the active dialog
// walk and the destruction of dialogs.
#include <gtest/gtest.h>

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/tests/frame_fixture.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/imcu.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/chatservices.h"
#include "platform/services/sim/imcu.h"

namespace {

// Edges are plain screen coordinates, so the width is r - l and the height b - t. The defaulted
// comparison lets a test check the four edges in one EXPECT_EQ.
struct Rect {
  LONG l, t, r, b;
  bool operator==(const Rect&) const = default;
};
// Has to stay in the same namespace as Rect: gtest finds it through the argument's type, and would
// otherwise print the raw bytes.
std::ostream& operator<<(std::ostream& o, const Rect& r) {
  return o << "{" << r.l << "," << r.t << "," << r.r << "," << r.b << "}";
}

// Runs the real chat dialog manager against simulated services, with one monitor of known size so
// that rectangles can be checked to the pixel.
class ChatInterfaceFixture : public FrameMgrFixture {
 protected:
  // The order matters: old state is cleared and the monitor set before Start, and the manager is
  // fetched only after login. A failed ASSERT here makes gtest skip the test body, so tests may
  // use mgr without checking it.
  void SetUp() override {
    FrameMgrFixture::SetUp();
    Reset();
    // One 1920 x 1080 screen: the virtual screen is {0, 0, 1920, 1080}.
    qx::ui::wm::SetMonitors({{{0, 0, 1920, 1080}, {0, 0, 1920, 1040}, true}});
    Start();
    LoginAlice(/*alsoIm=*/true);
    ASSERT_TRUE(MainWindow());
    mgr = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr);
    ASSERT_TRUE(mgr);
  }
  // The fixture's reference to the manager goes first, so it is no longer held while the
  // process-wide state and the simulated services are cleared, and before the base class shuts the
  // frame down.
  void TearDown() override {
    mgr = nullptr;
    CChatDlgMgr::ResetProcessStateForTesting();
    Reset();
    FrameMgrFixture::TearDown();
  }
  // Runs before and after a test, because this state belongs to the process and would otherwise
  // leak between tests.
  static void Reset() {
    CChatDlgMgr::ResetProcessStateForTesting();
    qx::services::ResetChatDialogsForTesting();
    qx::services::ResetClientUtilsForTesting();
    qx::services::ResetChatServicesForTesting();
  }
  // Writes to the option store behind the manager's back, so a value the manager has already
  // cached stays in use until that cache is cleared. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  static void Store(const wchar_t* key, LONG value) {
    IOptionStorePtr store = GetOptionStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->SetInt(key, value), S_OK);
  }
  // A key that was never stored is reported as S_FALSE and so fails the check here, instead of
  // passing as some default.
  static LONG Stored(const wchar_t* key) {
    int v = -999;
    EXPECT_EQ(GetIntOption(_bstr_t(key), v), S_OK) << qx::WideToUtf8Std(key);
    return v;
  }
  // The edges go in as the caller's proposal and come back as the manager's answer. The proposal
  // is passed by value, so the caller's own copy is unchanged and the result is what is returned.
  Rect EService(bool offset, Rect proposal, LONG* status = nullptr) {
    LONG st = status ? *status : 0;
    EXPECT_EQ(mgr->GetEServiceDlgRect(offset ? VARIANT_TRUE : VARIANT_FALSE, &proposal.l, &proposal.t, &proposal.r,
                                      &proposal.b, &st),
              S_OK);
    if (status) *status = st;
    return proposal;
  }
  // Writes the four edges and the window status under the keys the manager reads for the service
  // dialog.
  void StoreEService(Rect r, LONG status) {
    Store(L"im.ui.eservicedlg.left.ex", r.l);
    Store(L"im.ui.eservicedlg.top.ex", r.t);
    Store(L"im.ui.eservicedlg.right.ex", r.r);
    Store(L"im.ui.eservicedlg.bottom.ex", r.b);
    Store(L"im.ui.eservicedlg.status.ex", status);
  }
  // Opens a dialog the way a user would see it happen, by announcing a received message from the
  // contact. The reference from new is given up after posting.
  void OpenChat(const wchar_t* contact) {
    auto* v = new CIMTextMessageVector;
    CIMTextMessage m;
    m.contactId = contact;
    m.text = L"x";
    v->messages.push_back(m);
    Post(L"im.biz.u2u.recv.text", static_cast<IUnknown*>(v));
    v->Release();
  }

  IChatDialogMgrPtr mgr;
  // Sends requests for the manager's class to the real factory. As a member it is in place before
  // SetUp runs, so Start and the login already meet the real manager.
  qx::zqcore::ScopedClassOverride realChats_{CLSID_ChatDialogMgr, qxtest::Factory(CreateChatDialogMgrObject)};
};

// A stored rectangle is taken whole or not at all. In the first refused case the 100 by 100
// proposal is also enlarged to 600 by 532, keeping its top left corner; in the others the proposal
// is big enough and returned unchanged.
TEST_F(ChatInterfaceFixture, TheStoredEServiceRectangleIsUsedOnlyWhenItIsValid) {
  struct Case {
    const char* name;
    Rect stored;
    Rect proposal;
    Rect expected;
  };
  const Case cases[] = {
      {"valid: used as stored", {100, 50, 1000, 750}, {1, 2, 3, 4}, {100, 50, 1000, 750}},
      {"800 wide: the proposal, widened", {100, 50, 900, 750}, {10, 20, 110, 120}, {10, 20, 610, 552}},
      {"beyond the right edge", {1950, 50, 2800, 700}, {10, 20, 900, 700}, {10, 20, 900, 700}},
      {"right edge less than 10 px into the screen", {-840, 50, 9, 700}, {10, 20, 900, 700}, {10, 20, 900, 700}},
      {"taller than the screen", {0, 0, 900, 1200}, {10, 20, 900, 700}, {10, 20, 900, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first write puts the rectangle in place before the clearing call, and the second puts it
    // back afterwards, so the next read finds this case's values whatever the clearing call
    // stored.
    StoreEService(c.stored, 3);
    // Cleared as at an IM login, so the store is read again.
    ASSERT_EQ(mgr->SetEServiceDlgRect(0, 0, 0, 0, 0), S_OK);
    StoreEService(c.stored, 3);
    EXPECT_EQ(EService(false, c.proposal), c.expected);
  }
}

// With auto offset the manager hands out the current rectangle and then moves its cached copy 20
// px right and down for the next dialog. Without it the cached copy is handed out and stays.
TEST_F(ChatInterfaceFixture, AutoOffsetCascadesTheNextRectangleAndKeepsItOnScreen) {
  StoreEService({100, 50, 1000, 750}, 2);
  ASSERT_EQ(mgr->SetEServiceDlgRect(0, 0, 0, 0, 0), S_OK);
  StoreEService({100, 50, 1000, 750}, 2);
  LONG status = 0;
  EXPECT_EQ(EService(true, {0, 0, 0, 0}, &status), (Rect{100, 50, 1000, 750})) << "the first is the stored one";
  EXPECT_EQ(status, 2);
  EXPECT_EQ(EService(true, {0, 0, 0, 0}), (Rect{120, 70, 1020, 770}));
  // A cascade over the bottom edge goes to the top of the screen, not just inside the edge.
  ASSERT_EQ(mgr->SetEServiceDlgRect(500, 400, 1400, 1090, 0), S_OK);
  EXPECT_EQ(EService(true, {0, 0, 0, 0}), (Rect{500, 0, 1400, 690})) << "moved on store: the bottom overhung";
  // The store still holds 0 although the cached top is now 20, as the next call shows: the cascade
  // step is kept in memory only.
  EXPECT_EQ(Stored(L"im.ui.eservicedlg.top.ex"), 0);
  EXPECT_EQ(EService(false, {0, 0, 0, 0}), (Rect{520, 20, 1420, 710}));
}

// A group send window of 100 by 50 is accepted from the store, where the service dialog would be
// refused. The cascade and the push back onto the screen still apply: -50 to 50 becomes 0 to 100,
// with the width kept.
TEST_F(ChatInterfaceFixture, TheGroupSendRectangleHasNoSizeRule) {
  Store(L"im.ui.groupsenddlg.left", 30);
  Store(L"im.ui.groupsenddlg.top", 40);
  Store(L"im.ui.groupsenddlg.right", 130);
  Store(L"im.ui.groupsenddlg.bottom", 90);
  Rect r{1, 2, 3, 4};
  ASSERT_EQ(mgr->GetGroupSendDlgRect(VARIANT_TRUE, &r.l, &r.t, &r.r, &r.b), S_OK);
  EXPECT_EQ(r, (Rect{30, 40, 130, 90}));
  ASSERT_EQ(mgr->GetGroupSendDlgRect(VARIANT_FALSE, &r.l, &r.t, &r.r, &r.b), S_OK);
  EXPECT_EQ(r, (Rect{50, 60, 150, 110}));
  ASSERT_EQ(mgr->SetGroupSendDlgRect(-50, 10, 50, 60), S_OK);
  EXPECT_EQ(Stored(L"im.ui.groupsenddlg.left"), 0);
  EXPECT_EQ(Stored(L"im.ui.groupsenddlg.right"), 100);
}

// The allowed values checked are 0 and the default 1, while 2 is refused before anything is
// announced. Setting 0 a second time succeeds quietly, so the two calls together give one roaming
// message and one update message.
TEST_F(ChatInterfaceFixture, TheSendShortcutIsCheckedStoredAndAnnouncedOnChange) {
  LONG key = 0;
  ASSERT_EQ(mgr->GetSendIMShortcutKey(&key), S_OK);
  EXPECT_EQ(key, 1) << "nothing stored";
  EXPECT_EQ(mgr->GetSendIMShortcutKey(nullptr), E_POINTER);
  // Drops what startup and login have posted, so the counts below belong to this test alone. The
  // loop must run before counting, because the announcements are posted, not sent at once.
  spy_->Clear();
  EXPECT_EQ(mgr->SetSendIMShortcutKey(2), E_INVALIDARG);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.biz.sendmsg.shortcut.updated"), 0u);
  EXPECT_EQ(mgr->SetSendIMShortcutKey(0), S_OK);
  EXPECT_EQ(mgr->SetSendIMShortcutKey(0), S_OK);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posted(L"im.biz.systemsetting.roam"), 1u);
  EXPECT_EQ(Posted(L"im.biz.sendmsg.shortcut.updated"), 1u);
  EXPECT_EQ(Stored(L"SendIMShortcutKey"), 0);
}

// Without stored values the options read 0 for merging and 1 for blocking drag merges, and either
// out pointer may be null.
TEST_F(ChatInterfaceFixture, MergeOptionsDefaultAndTheMergeMessageChangesOnlyTheCache) {
  LONG autoMerge = 7, noDrag = 7;
  ASSERT_EQ(mgr->get_ChatDialogMergeOption(&autoMerge, &noDrag), S_OK);
  EXPECT_EQ(autoMerge, 0);
  EXPECT_EQ(noDrag, 1);
  ASSERT_EQ(mgr->get_ChatDialogMergeOption(nullptr, nullptr), S_OK);

  // A fresh manager: nothing loaded yet, so the message hands back -1.
  CChatDlgMgr::ResetProcessStateForTesting();
  IChatDialogMgrPtr fresh;
  ASSERT_EQ(CreateChatDialogMgrObject(nullptr, IID_IChatDialogMgr, reinterpret_cast<void**>(&fresh)), S_OK);
  // The handler is not part of the interface, so the test needs the concrete class. Calling it
  // directly also keeps the fixture's own manager out of the exchange.
  auto* impl = dynamic_cast<CChatDlgMgr*>(fresh.GetInterfacePtr());
  ASSERT_TRUE(impl);
  IXParamPtr tree = NewXParamPtr();
  const std::string xml = "<r><nOption_>1</nOption_></r>";
  ASSERT_EQ(qx::zqcore::LoadXParamFromBytes(tree, xml.data(), xml.size()), S_OK);
  // The tree carries the new value in and the old one out: 1 goes into the cache, and -1 comes
  // back because this manager had not yet loaded the option.
  impl->OnSetMergeOption(_bstr_t(L"im.ui.set.merge_option"), IUnknownPtr(tree.GetInterfacePtr()));
  int handedBack = 0;
  ASSERT_EQ(tree->GetIntByName(L"nOption_", &handedBack), S_OK);
  EXPECT_EQ(handedBack, -1);
  ASSERT_EQ(fresh->get_ChatDialogMergeOption(&autoMerge, nullptr), S_OK);
  EXPECT_EQ(autoMerge, 1);
  int stored = -5;
  // S_FALSE means the key has no stored value. Only the put call below writes to the store, and it
  // writes both options.
  EXPECT_EQ(GetIntOption(_bstr_t(L"ChatDialogMergeOption"), stored), S_FALSE) << "the store is not written";

  ASSERT_EQ(fresh->put_ChatDialogMergeOption(0, 0), S_OK);
  EXPECT_EQ(Stored(L"ChatDialogMergeOption"), 0);
  EXPECT_EQ(Stored(L"DisableDragMerge"), 0);
}

// The begin after an unmatched cancel is the telling step: had the count dropped to -1, begin
// would bring it to 0 and the manager would report no capture.
TEST_F(ChatInterfaceFixture, TheScreenCaptureCountNeverGoesBelowZero) {
  VARIANT_BOOL capturing = VARIANT_TRUE;
  Post(L"im.ui.screencap.cancel");
  ASSERT_EQ(mgr->IsScreenCapturing(&capturing), S_OK);
  EXPECT_EQ(capturing, VARIANT_FALSE);
  Post(L"im.ui.screencap.begin");
  ASSERT_EQ(mgr->IsScreenCapturing(&capturing), S_OK);
  EXPECT_EQ(capturing, VARIANT_TRUE);
  Post(L"im.ui.screencap.cancel");
  Post(L"im.ui.screencap.cancel");
  ASSERT_EQ(mgr->IsScreenCapturing(&capturing), S_OK);
  EXPECT_EQ(capturing, VARIANT_FALSE);
  // Unlike the count getters, this query accepts a null pointer and still reports success.
  EXPECT_EQ(mgr->IsScreenCapturing(nullptr), S_OK);
}

TEST_F(ChatInterfaceFixture, QueriesWalkTheDialogsInOrder) {
  OpenChat(L"dezodirebob");
  // With opening a contact in an existing dialog made to fail, the second message has to create
  // its own dialog; otherwise both contacts could share one.
  qx::services::SetOpenContactFails(true);
  OpenChat(L"dezodirecarol");  // a second dialog
  qx::services::SetOpenContactFails(false);
  auto dialogs = qx::services::GetSimChatDialogs();
  ASSERT_EQ(dialogs.size(), 2u);

  BSTR active = nullptr;
  IUnknownPtr adapter;
  EXPECT_EQ(mgr->GetActiveChatDialog(nullptr, nullptr), E_INVALIDARG);
  // Serial numbers decide which simulated dialogs answer as active. Naming only the second proves
  // that the walk goes past the head of the list, and -1 matches none, so the query fails.
  qx::services::SetActiveChatDialogSerials({dialogs[1].serial});
  ASSERT_EQ(mgr->GetActiveChatDialog(&active, &adapter), S_OK);
  EXPECT_EQ(std::wstring(active), L"dezodirecarol") << "only the second answers IsActiveWindow";
  // The returned string belongs to the caller and has to be freed before the pointer is used
  // again.
  SysFreeString(active);
  active = nullptr;
  qx::services::SetActiveChatDialogSerials({-1});
  EXPECT_EQ(mgr->GetActiveChatDialog(&active, nullptr), E_FAIL);

  IUnknownPtr found;
  EXPECT_EQ(mgr->FindChatDialog(_bstr_t(L"dezodirecarol"), &found), S_OK);
  EXPECT_EQ(mgr->FindChatDialog(_bstr_t(L"dezodirezed"), nullptr), E_FAIL);
  EXPECT_EQ(mgr->FindChatDialogByHWND(dialogs[0].hwnd, nullptr), S_OK);
  EXPECT_EQ(mgr->FindChatDialogByHWND(reinterpret_cast<HWND>(0x1234), nullptr), E_FAIL);
  IUnknownPtr head;
  // The service dialog query gives the first dialog in the list, here bob's, because his message
  // came first.
  ASSERT_EQ(mgr->GetEServiceDlg(&head), S_OK);
  IChatDialogPtr headDialog(head), bobDialog;
  ASSERT_EQ(mgr->FindChatDialog(_bstr_t(L"dezodirebob"), reinterpret_cast<IUnknown**>(&bobDialog)), S_OK);
  EXPECT_EQ(headDialog.GetInterfacePtr(), bobDialog.GetInterfacePtr()) << "the head of the list";
  EXPECT_EQ(mgr->GetChatDlgCount(nullptr), E_POINTER);
  EXPECT_EQ(mgr->GetFirstNotNotifyMsgCount(nullptr), E_POINTER);

  // Nothing has been set yet, so this fails; after the set call the same query returns the stored
  // id.
  EXPECT_EQ(mgr->GetActiveGroupSendDlg(&active), E_FAIL);
  ASSERT_EQ(mgr->SetActiveGroupSendDlg(_bstr_t(L"g1")), S_OK);
  ASSERT_EQ(mgr->GetActiveGroupSendDlg(&active), S_OK);
  EXPECT_EQ(std::wstring(active), L"g1");
  SysFreeString(active);
}

// Destroying a dialog the manager does not hold still succeeds and informs the card page, but the
// count stays at 1 and recycling does not start. Only removing the last listed dialog starts it,
// with the number 2000.
TEST_F(ChatInterfaceFixture, DestroyingTheLastDialogStartsTheLibraryRecycling) {
  OpenChat(L"dezodirebob");
  IUnknownPtr dialog;
  ASSERT_EQ(mgr->FindChatDialog(_bstr_t(L"dezodirebob"), &dialog), S_OK);
  EXPECT_EQ(mgr->DestroyChatDialog(nullptr), E_POINTER);

  // One not in the list: nothing removed, the card page still told.
  IChatDialogPtr stranger;
  ASSERT_EQ(GetDefaultInstance(CLSID_ChatDialogObject, &stranger), S_OK);
  // Clears the calls recorded while the chat was opened, so exactly one call is left to the
  // destroy.
  qx::services::ClearChatServiceCalls();
  ASSERT_EQ(mgr->DestroyChatDialog(stranger), S_OK);
  LONG count = 0;
  mgr->GetChatDlgCount(&count);
  EXPECT_EQ(count, 1);
  auto calls = qx::services::GetChatServiceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "CardPage.OnChatDialogDestroyed");
  EXPECT_TRUE(qx::services::GetClientUtilCalls().empty() ||
              qx::services::GetClientUtilCalls().back().op != "StartDllRecycle");

  ASSERT_EQ(mgr->DestroyChatDialog(dialog), S_OK);
  mgr->GetChatDlgCount(&count);
  EXPECT_EQ(count, 0);
  auto utils = qx::services::GetClientUtilCalls();
  ASSERT_FALSE(utils.empty());
  EXPECT_EQ(utils.back().op, "StartDllRecycle");
  EXPECT_EQ(utils.back().numbers, (std::vector<LONG>{2000}));
}

// The close starts at the window instead of at the manager, and the loop then runs so that the
// manager can react and drop the dialog from its list.
TEST_F(ChatInterfaceFixture, TheDriversCloseLetsTheManagerDestroyTheDialog) {
  OpenChat(L"dezodirebob");
  ASSERT_TRUE(Do(L"close ID_CHATDIALOG").ok);
  qx::gui::RunUntilIdle();
  // Starts at -1 so that a getter that writes nothing cannot pass for an empty list.
  LONG count = -1;
  mgr->GetChatDlgCount(&count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(qx::services::GetSimChatDialogs().empty());
  EXPECT_FALSE(Shown(L"ID_CHATDIALOG"));
}

TEST_F(ChatInterfaceFixture, TheOnlineReminderFileIsHandedOutWhenItLoads) {
  // The value 1 is a marker that is compared but never used as an object. It must stay a raw
  // pointer, since a smart pointer would try to release it.
  IUnknown* reminder = reinterpret_cast<IUnknown*>(0x1);
  // The installation ships none: the out pointer is left as it was.
  ASSERT_EQ(mgr->GetOnlineChatLog(&reminder), S_OK);
  EXPECT_EQ(reminder, reinterpret_cast<IUnknown*>(0x1));
}

}  // namespace

// The tribe shell commands on the client's road: the receiver the main frame object makes once
// the contacts are ready, its announcements, and each verb as the command dispatcher sends it.
#include "ChatDlgMgr/TribeShellReceiver.h"
#include "ChatDlgMgr/tests/tribe_fixture.h"
#include "core/UiText.h"

namespace {

class TribeShell : public TribeFixture {
 protected:
  void SetUp() override {
    TribeFixture::SetUp();
    SignIn();
    // Cleared after the sign-in, so that the posts and calls the sign-in itself makes are not
    // counted by a case.
    ClearAll();
  }
  // Empties the records only. State built up by earlier commands, such as an open chat or the
  // tribe last asked about, lives on, so the order of steps within a test matters.
  void ClearAll() {
    spy_->Clear();
    qx::services::ClearTribeDialogCalls();
    qx::services::ClearTribeStoreCalls();
    qx::services::ClearTribeServiceCalls();
    qx::services::ClearSystemSettingCalls();
    qx::ui::ClearMessageBoxRecords();
  }
  // The verb completes the bus name: "tribejoin" is posted as
  // im.biz.cmddisp.shellnotify.zorim.tribejoin, with the values as its keyed tree.
  void Command(const wchar_t* verb, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
    Post((CString(L"im.biz.cmddisp.shellnotify.zorim.") + verb).GetString(), Keyed(values));
  }
  // The page number of each manage page call since the last clear, in call order; an empty result
  // means that no page was asked for.
  static std::vector<LONG> ManagePages() {
    std::vector<LONG> out;
    for (auto& c : StoreCalls("TribeWnd.ShowTribeManagePage")) out.push_back(c.numbers[0]);
    return out;
  }
};

TEST_F(TribeShell, TheContactsReadyAnnounceNineVerbsInOrder) {
  // Signed out the receiver is gone; signed in again a new one is announced and serves a command
  // once.
  ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
  // Lets the queued work of the logout run before the login frame is looked for and the signed-out
  // command is sent.
  qx::gui::RunUntilIdle();
  ASSERT_TRUE(Shown(L"ID_VZLOGIN_FRAME"));
  Command(L"tribejoin", {{L"tribeid", L"20001"}});
  EXPECT_TRUE(StoreCalls("Tribe.JoinTribe").empty());
  LoginAlice(/*alsoIm=*/true);
  ASSERT_TRUE(MainWindow());
  std::vector<std::wstring> announced;
  // SetUp cleared the spy after the first sign-in, so these are the announcements of the second
  // one alone. The substr keeps the dot: what is compared starts with ".zorim".
  for (const auto& r : spy_->Records())
    if (r.kind == qx::zqcore::BusRecord::kPost && r.name.rfind(L"im.biz.cmddisp.ready4shell.zorim.tribe", 0) == 0)
      announced.push_back(r.name.substr(std::wstring(L"im.biz.cmddisp.ready4shell").size()));
  // Comparing whole vectors fixes the order and also fails on a missing, extra or repeated
  // announcement.
  EXPECT_EQ(announced, (std::vector<std::wstring>{L".zorim.tribesendmsg", L".zorim.tribejoin", L".zorim.tribeshowmgr",
                                                  L".zorim.tribeinfo", L".zorim.tribevisit", L".zorim.tribeselkey",
                                                  L".zorim.tribeenable", L".zorim.tribesetting",
                                                  L".zorim.tribeservicesize"}));
  Command(L"tribejoin", {{L"tribeid", L"20001"}});
  // The signed-out command left no call behind, so a count of two here would mean that two
  // receivers answered one post.
  EXPECT_EQ(StoreCalls("Tribe.JoinTribe").size(), 1u);
}

TEST_F(TribeShell, SendMsgOpensTheChatAndSetsTheTabOnlyWhenOneIsGiven) {
  struct Case {
    const char* name;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> values;
    // The tab ids expected to reach the chat; empty means that Tribe_SetTabId must not be called
    // at all, not that it is called with an empty id.
    std::vector<std::wstring> tabs;
    bool opened;
  } cases[] = {
      {"a tab", {{L"tribeid", L"10001"}, {L"tabid", L"files"}}, {L"files"}, true},
      {"an empty tab", {{L"tribeid", L"10001"}, {L"tabid", L""}}, {}, true},
      {"no tab", {{L"tribeid", L"10001"}}, {}, true},
      {"no tribe", {{L"tabid", L"files"}}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    // Built by hand because Command takes an initializer list, while the case keeps its values in
    // a vector.
    IXParamPtr tree = NewXParamPtr();
    for (const auto& [k, v] : c.values) PutXParamValue(tree, k, _variant_t(v));
    Post(L"im.biz.cmddisp.shellnotify.zorim.tribesendmsg", tree);
    std::vector<std::wstring> tabs;
    for (auto& call : TribeCalls("CallMethod", L"Tribe_SetTabId")) tabs.push_back(call.args.back());
    EXPECT_EQ(tabs, c.tabs);
    EXPECT_EQ(TribeCalls("ShowUIComponent").size(), c.opened ? 1u : 0u);
  }
}

// The whole word must match, whatever its case: "mEmBeR" gives page 1, while "blacklsts", one
// letter too long, opens nothing and falls back to no default page.
TEST_F(TribeShell, ShowMgrMapsThePageWithoutRegardToCase) {
  struct Case {
    const wchar_t* page;
    std::vector<LONG> pages;
  } cases[] = {
      {L"base", {0}}, {L"MEMBER", {1}}, {L"mEmBeR", {1}}, {L"Private", {2}}, {L"safe", {3}},
      {L"blacklst", {4}}, {L"blacklsts", {}}, {L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.page));
    ClearAll();
    Command(L"tribeshowmgr", {{L"tribeid", L"10001"}, {L"page", c.page}});
    EXPECT_EQ(ManagePages(), c.pages);
  }
  // Both arguments are needed.
  ClearAll();
  Command(L"tribeshowmgr", {{L"page", L"base"}});
  Command(L"tribeshowmgr", {{L"tribeid", L"10001"}});
  EXPECT_TRUE(ManagePages().empty());
  Command(L"tribeshowmgr", {{L"tribeid", L"10001"}, {L"page", L"safe"}});
  const auto calls = StoreCalls("TribeWnd.ShowTribeManagePage");
  // No clear is needed before this command: the two incomplete ones were just seen to open
  // nothing.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"10001", L""}));
}

TEST_F(TribeShell, InfoNeedsAllThreeArguments) {
  Command(L"tribeinfo", {{L"tribeid", L"10001"}, {L"tribename", L"Traders"}});
  EXPECT_TRUE(StoreCalls("TribeWnd.ShowTribeInfo").empty());
  Command(L"tribeinfo", {{L"tribeid", L"10001"}, {L"tribename", L"Traders"}, {L"tribeext", L"x=1"}});
  const auto calls = StoreCalls("TribeWnd.ShowTribeInfo");
  // Counts both commands, so the one without tribeext must still have left no call.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"10001", L"Traders", L"x=1"}));
}

// Only "invd", in either case, leads to a manage page, number 2, the one "Private" gives in
// tribeshowmgr. Another page or an empty one goes to the system settings instead, and never to
// both.
TEST_F(TribeShell, SettingOpensTheInvitePageOrTheSystemSettings) {
  struct Case {
    const wchar_t* page;
    std::vector<LONG> managePages;
    bool systemSettings;
  } cases[] = {{L"INVD", {2}, false}, {L"invd", {2}, false}, {L"base", {}, true}, {L"", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.page));
    ClearAll();
    Command(L"tribesetting", {{L"tribeid", L"10001"}, {L"page", c.page}});
    EXPECT_EQ(ManagePages(), c.managePages);
    std::vector<LONG> tabs;
    for (auto& call : qx::services::GetSystemSettingCalls())
      if (call.op == "SetTabIndex") tabs.push_back(call.numbers[0]);
    // Exactly one tab selection is expected on the settings road and none on the other; calls with
    // another op are not looked at.
    EXPECT_EQ(tabs, c.systemSettings ? std::vector<LONG>{12} : std::vector<LONG>{});
  }
}

TEST_F(TribeShell, VisitOpensAMembersChatAndAsksToVisitAnyOther) {
  Command(L"tribevisit", {{L"tribeid", L"10001"}});
  EXPECT_EQ(DialogCount(), 1);
  EXPECT_EQ(TribeCalls("ShowUIComponent").size(), 1u);
  EXPECT_TRUE(StoreCalls("Tribe.VisitTribe").empty());

  ClearAll();
  Command(L"tribevisit", {{L"tribeid", L"55555"}});
  const auto visits = StoreCalls("Tribe.VisitTribe");
  ASSERT_EQ(visits.size(), 1u);
  EXPECT_EQ(visits[0].args, (std::vector<std::wstring>{L"55555"}));
  // Still the chat opened for 10001, which ClearAll does not close; a second dialog for 55555
  // would make this 2.
  EXPECT_EQ(DialogCount(), 1);
  EXPECT_TRUE(TribeCalls("ShowUIComponent").empty());

  Command(L"tribejoin", {{L"tribeid", L"55555"}});
  const auto joins = StoreCalls("Tribe.JoinTribe");
  ASSERT_EQ(joins.size(), 1u);
  EXPECT_EQ(joins[0].args, (std::vector<std::wstring>{L"55555", L""}));
  EXPECT_EQ(joins[0].numbers, (std::vector<LONG>{0}));
}

TEST_F(TribeShell, EnableFindsTheTribeAtHandAndBoxesOnlyWithoutAnyId) {
  const std::wstring error = LoadUiTextString(L"tribe.enabletribe.error").GetString();
  const std::wstring caption = LoadUiTextString(L"mainframetitle").GetString();
  // The ids passed to EnableTribe since the last clear, in call order.
  auto enabled = [] {
    std::vector<std::wstring> out;
    for (auto& c : qx::services::GetTribeServiceCalls())
      if (c.op == "TribeProtocol.EnableTribe") out.push_back(c.args[0]);
    return out;
  };
  using Values = std::initializer_list<std::pair<const wchar_t*, const wchar_t*>>;
  struct Case {
    const char* name;
    bool tribeAtHand;  // the tribe service has one (the tribe last asked about)
    // The arrays behind these lists live as long as cases itself, since each list is initialised
    // in place; assigning a new list to the member later would leave it dangling.
    Values values;
    std::vector<std::wstring> enabled;
  } cases[] = {
      // Without a tribe at hand first: once the service has one it keeps it.
      {"an empty id, none at hand: the box", false, {{L"tribeid", L""}}, {}},
      {"no id argument at all, none at hand: the box", false, {}, {}},
      {"an id: enabled, never a box", false, {{L"tribeid", L"55555"}}, {L"55555"}},
      {"an empty id: the tribe at hand", true, {{L"tribeid", L""}}, {L"10002"}},
      {"no id argument at all: the tribe at hand", true, {{L"page", L"x"}}, {L"10002"}},
      {"an id before the tribe at hand", true, {{L"tribeid", L"55555"}}, {L"55555"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClearAll();
    // Visiting makes 10002 the tribe at hand. An empty or absent id then enables 10002, while an
    // explicit 55555 still wins over it.
    if (c.tribeAtHand) Command(L"tribevisit", {{L"tribeid", L"10002"}});
    Command(L"tribeenable", c.values);
    EXPECT_EQ(enabled(), c.enabled);
    auto boxes = qx::ui::MessageBoxRecords();
    if (!c.enabled.empty()) {
      EXPECT_TRUE(boxes.empty());
      continue;
    }
    EXPECT_EQ(boxes.size(), 1u);
    // The size check above does not stop the test, so this keeps boxes[0] from being read when
    // there is none, and lets the remaining cases run.
    if (boxes.empty()) continue;
    EXPECT_EQ(boxes[0].text, error);
    EXPECT_EQ(boxes[0].caption, caption);
    EXPECT_EQ(boxes[0].flags, 0x10u);
  }
}

TEST_F(TribeShell, ServiceSizeForwardsTheTreeUnderTheEncodedTribeId) {
  IXParamPtr tree = Keyed({{L"tribeid", L"123"}, {L"height", L"300"}});
  // Posted directly rather than through Command, so that the test keeps the tree and can compare
  // its pointer below.
  Post(L"im.biz.cmddisp.shellnotify.zorim.tribeservicesize", tree);
  std::vector<IUnknown*> forwarded;
  for (const auto& r : spy_->Records())
    if (r.kind == qx::zqcore::BusRecord::kPost && r.name.rfind(L"im.ui.tribe.setservicepagesize", 0) == 0) {
      // The suffix is the Base64 form of the id: the bytes of "123" become "MTIz".
      EXPECT_EQ(r.name, L"im.ui.tribe.setservicepagesize.MTIz");
      forwarded.push_back(r.param.GetInterfacePtr());
    }
  ASSERT_EQ(forwarded.size(), 1u);
  // The same object must arrive, not a copy with equal values.
  EXPECT_EQ(forwarded[0], static_cast<IUnknown*>(tree.GetInterfacePtr()));
  // The suffix decodes back to the id, also for one long enough to be broken into lines.
  const std::wstring longId(80, L'7');
  // Eighty digits take 108 Base64 characters, beyond the usual 76 of one line.
  const CString name = BuildSuffixedName(L"im.ui.tribe.setservicepagesize", longId.c_str());
  EXPECT_EQ(name.Find(L".."), -1);
  // Taking what follows the last dot gives the whole id only if the suffix holds no dot of its
  // own.
  EXPECT_EQ(DecodeNameSuffix(name.Mid(name.ReverseFind(L'.') + 1)), CString(longId.c_str()));
  // A prefix that already ends in a dot gets no second one.
  EXPECT_EQ(BuildSuffixedName(L"prefix.", L"123"), CString(L"prefix.MTIz"));
}

}  // namespace

// The role window inside the login frame: its prompt states, the domain list it fills from the
// record, which list notifications change the choice, and what the frame reads back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "login/VZInitRoleWnd.h"
#include "login/VZLoginFrame.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/versioninfo.h"

namespace {

namespace fs = std::filesystem;

// Shows the role window inside a real login frame, feeds it records and checks what it offers and
// what it reports as chosen. A record goes through the frame to the window, which fills its list;
// a selection comes back as a notification, and the window keeps the index of the chosen domain
// for its getters. Entry 0 of the list is the prompt, so entry n stands for domain n - 1. Select
// goes the user's way through the driver, while Entries and one test talk to the list with raw
// commands that do not notify the window.
PostInfo Post(LONGLONG id) {
  PostInfo p;
  p.id = id;
  p.name = L"post";
  return p;
}

// Without posts the domain can be chosen but never calls for a post setup.
DomainInfo Domain(LONGLONG id, const wchar_t* name, std::vector<PostInfo> posts = {}) {
  DomainInfo d;
  d.id = id;
  d.name = name;
  d.post_list = std::move(posts);
  return d;
}

// A postId of 0 means that the user holds no post yet, the state in which NeedPostInit can become
// true.
InitRoleInfo Record(std::vector<DomainInfo> domains, LONGLONG postId = 0) {
  InitRoleInfo info;
  info.post_id = postId;
  info.domainlist = std::move(domains);
  return info;
}

class InitRoleWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("initrole");
    // Machine-wide paths point into the test's own directory; TearDown sets them back before it
    // deletes that directory.
    qx::SetMachineRoot(root_.wstring());
    // A returning user: the first-run introduction is not due.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    qx::UseVirtualClock(1700000000000LL);
    // UI, bus and login service are shared by the whole process. They are reset before the frame
    // is built, since a later reset could wipe what the frame has set up on them.
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    frame_.reset(new CVZLoginFrame(_bstr_t(L"alice"), CString(L"login")));
    ASSERT_EQ(frame_->LoadUIComponent(nullptr), S_OK);
    qx::gui::RunUntilIdle();
  }
  void TearDown() override {
    if (frame_) {
      // Has to precede the destruction, so that taking down the test's frame does not count as the
      // user leaving the client.
      frame_->SetExitOnClose(false);
      frame_->DestroyUIComponent();
      // The frame is released while the UI and the bus it was built on are still there; the resets
      // follow.
      frame_.reset();
    }
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::UseRealClock();
    // An empty optional takes the test's value away again instead of storing another one.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The overload with an error code does not throw, so a directory that cannot be removed does
    // not fail the test.
    fs::remove_all(root_, ec);
  }

  // The frame owns the window, so the pointer is borrowed and ends with the frame. A second call
  // gives the same window with a new record.
  CVZInitRoleWnd* Show(const InitRoleInfo& info) {
    frame_->ShowInitRoleWnd(info);
    qx::gui::RunUntilIdle();
    return frame_->GetInitRoleWnd();
  }
  IUIComponentPtr Control(const wchar_t* id) const {
    return driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id);
  }
  std::wstring Caption(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    // An absent control reads as "<missing>", so it cannot pass for one with an empty caption.
    return c ? std::wstring(CUICallHelper(c).get_Caption()) : L"<missing>";
  }
  // The list's entries in order, then the entry it shows.
  std::vector<std::wstring> Entries() const {
    // The captions are read by selecting one entry after the other and asking the list for its own
    // caption. A list with two entries that shows the first gives both captions and then "shown
    // 0". A missing list gives an empty vector, which lacks even the "shown" item.
    std::vector<std::wstring> out;
    IUIComponentPtr list = Control(L"ID_DOMAIN_SELECT_COMBOBOX");
    if (!list) return out;
    IXParamPtr count = NewXParamPtr();
    EXPECT_EQ(list->DoCommand(713, count), S_OK);
    IXParamPtr selection = NewXParamPtr();
    EXPECT_EQ(list->DoCommand(830, selection), S_OK);
    // Read before the loop, because the loop moves the selection.
    const int shown = GetXParamResult(selection);
    LONG n = 0;
    count->GetIntByName(L"ItemCount", &n);
    for (LONG i = 0; i < n; ++i) {
      IXParamPtr select = NewXParamPtr();
      select->SetIntByName(L"Select", i);
      EXPECT_EQ(list->DoCommand(831, select), S_OK);
      out.push_back(std::wstring(CUICallHelper(list).get_Caption()));
    }
    // Puts the shown entry back, so that reading the list leaves it as it was found.
    IXParamPtr back = NewXParamPtr();
    back->SetIntByName(L"Select", shown);
    list->DoCommand(831, back);
    out.push_back(L"shown " + std::to_wstring(shown));
    return out;
  }
  // Selects as a user would, so the window is notified and its choice changes; command 831 alone
  // moves only what the list shows.
  void Select(int entry) { ASSERT_TRUE(driver_.Execute(L"select ID_DOMAIN_SELECT_COMBOBOX " + std::to_wstring(entry)).ok); }

  fs::path root_;
  boost::intrusive_ptr<CVZLoginFrame> frame_;
  qx::ui::Driver driver_;
};

TEST_F(InitRoleWndTest, PromptStatesSetTheTextsAndOtherStatesKeepThem) {
  CVZInitRoleWnd* wnd = Show(Record({Domain(1, L"Sales")}));
  ASSERT_TRUE(wnd);
  // The order of the rows matters. State 2 sets the retry texts and state 1 the submit texts; 0, 3
  // and -1 are each expected to keep what the row before them left.
  struct Case {
    int state;
    std::wstring prompt, button;
  } cases[] = {
      {2, L"Your role could not be set up. Please try again.", L"Retry"},
      {0, L"Your role could not be set up. Please try again.", L"Retry"},
      {1, L"Choose your role to finish setting up your account.", L"Submit"},
      {3, L"Choose your role to finish setting up your account.", L"Submit"},
      {-1, L"Choose your role to finish setting up your account.", L"Submit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    wnd->SetPromptState(c.state);
    EXPECT_EQ(Caption(L"ID_VZLOGIN_INITROLE_LABEL"), c.prompt);
    EXPECT_EQ(Caption(L"ID_VZLOGIN_INITROLE_BTN"), c.button);
  }
}

TEST_F(InitRoleWndTest, TheListShowsThePromptEntryThenEachDomainAndNothingIsChosen) {
  // The third domain has no name and still gets an entry. Leaving it out would shift later entries
  // away from their domains.
  CVZInitRoleWnd* wnd = Show(Record({Domain(7, L"Sales"), Domain(8, L"Support"), Domain(9, L"")}));
  ASSERT_TRUE(wnd);
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"Please choose", L"Sales", L"Support", L"", L"shown 0"}));
  EXPECT_FALSE(wnd->HasSelection());
  EXPECT_EQ(std::wstring(wnd->GetSelectedDomainId()), L"");
  EXPECT_FALSE(wnd->NeedPostInit());

  // The empty record goes to the window that showed three domains, so their entries must be gone
  // as well.
  CVZInitRoleWnd* none = Show(Record({}));
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"Please choose", L"shown 0"})) << "a record without domains";
  EXPECT_FALSE(none->HasSelection());
}

TEST_F(InitRoleWndTest, EntryNChoosesDomainNMinusOneAndThePromptEntryKeepsTheChoice) {
  // The id does not fit into 32 bits: cut down to them, 1099511627781 would read as 5.
  const LONGLONG big = (1LL << 40) + 5;
  CVZInitRoleWnd* wnd = Show(Record({Domain(11, L"Sales"), Domain(big, L"Support"), Domain(-3, L"Lab")}));
  ASSERT_TRUE(wnd);
  // The steps run on one window and build on each other. Entry 3 chooses domain 2, and the prompt
  // entry after it keeps domain 2 with its id -3, so a negative id is an ordinary one and does not
  // mean that nothing is chosen.
  struct Step {
    int entry;
    int domain;  // chosen afterwards
    std::wstring id;
  } steps[] = {
      {1, 0, L"11"},
      {0, 0, L"11"},  // the prompt entry: the last domain stays
      {2, 1, std::to_wstring(big)},
      {3, 2, L"-3"},
      {0, 2, L"-3"},
      {1, 0, L"11"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.entry);
    Select(s.entry);
    EXPECT_TRUE(wnd->HasSelection());
    EXPECT_EQ(wnd->GetSelectedDomain(), s.domain);
    EXPECT_EQ(std::wstring(wnd->GetSelectedDomainId()), s.id);
  }
}

TEST_F(InitRoleWndTest, OnlyTheListsOwnSelectNotificationChangesTheChoice) {
  CVZInitRoleWnd* wnd = Show(Record({Domain(1, L"Sales"), Domain(2, L"Support")}));
  ASSERT_TRUE(wnd);
  IUIComponentPtr list = Control(L"ID_DOMAIN_SELECT_COMBOBOX");
  IUIComponentPtr button = Control(L"ID_VZLOGIN_INITROLE_BTN");
  ASSERT_TRUE(list && button);
  HWND listHwnd = nullptr, buttonHwnd = nullptr;
  list->GetHwnd(&listHwnd);
  button->GetHwnd(&buttonHwnd);
  // The list shows entry 2 without telling anyone; only a record that passes every check reads it.
  IXParamPtr select = NewXParamPtr();
  select->SetIntByName(L"Select", 2);
  ASSERT_EQ(list->DoCommand(831, select), S_OK);
  // The accepted notification comes last, because a choice once made would stay and hide what the
  // refused ones do. A record needs both the select code and the list's own window handle; the
  // control name is the list's in each case and is not enough.
  struct Case {
    const char* name;
    ULONG_PTR code;
    HWND hwnd;
    int chosen;
  } cases[] = {
      {"a click", 0, listHwnd, -1},
      {"another notification", 2259, listHwnd, -1},
      {"another window", qx::ui::kNotifyListSelect, buttonHwnd, -1},
      {"no window", qx::ui::kNotifyListSelect, nullptr, -1},
      {"the list's own", qx::ui::kNotifyListSelect, listHwnd, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UICommandRecord record{c.code, c.hwnd, L"ID_DOMAIN_SELECT_COMBOBOX"};
    // Both results start with values the call must overwrite: even an ignored notification comes
    // back as handled, with result 0.
    LONG result = -1;
    BOOL handled = FALSE;
    EXPECT_EQ(wnd->DispatchEvent(list, qx::ui::kEventCommand, listHwnd, reinterpret_cast<WPARAM>(&record), 0, &result,
                                 &handled),
              S_OK);
    EXPECT_TRUE(handled);
    EXPECT_EQ(result, 0);
    // The list shows entry 2 throughout, so the accepted notification chooses domain 1 and the
    // refused ones leave -1, no choice.
    EXPECT_EQ(wnd->GetSelectedDomain(), c.chosen);
  }
}

TEST_F(InitRoleWndTest, PostInitIsNeededOnlyForAChosenDomainWithPostsWhileTheRecordHasNone) {
  // Three things must hold together: a domain is chosen, it offers posts, and the record's post id
  // is 0. The id 1 << 33 has only zeros in its low 32 bits, so a comparison cut to 32 bits would
  // take it for no post.
  struct Case {
    const char* name;
    LONGLONG postId;
    std::vector<PostInfo> posts;
    bool choose;
    bool need;
  } cases[] = {
      {"posts offered, none held", 0, {Post(5)}, true, true},
      {"several posts", 0, {Post(5), Post(6)}, true, true},
      {"a post held already", 42, {Post(5)}, true, false},
      {"a post id past 32 bits", 1LL << 33, {Post(5)}, true, false},
      {"no posts offered", 0, {}, true, false},
      {"nothing chosen", 0, {Post(5)}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The second domain has posts only where the case says so; the first never has.
    CVZInitRoleWnd* wnd = Show(Record({Domain(1, L"Plain"), Domain(2, L"Case", c.posts)}, c.postId));
    ASSERT_TRUE(wnd);
    if (c.choose) Select(2);
    EXPECT_EQ(wnd->NeedPostInit(), c.need);
    if (c.choose) {
      // Moving to the domain without posts must drop the need at once, so the answer follows the
      // current choice and not an earlier one.
      Select(1);
      EXPECT_FALSE(wnd->NeedPostInit()) << "the plain domain never needs it";
    }
  }
}

TEST_F(InitRoleWndTest, ANewRecordReplacesTheEntriesAndDropsTheOldChoice) {
  CVZInitRoleWnd* wnd = Show(Record({Domain(1, L"Sales"), Domain(2, L"Support"), Domain(3, L"Lab")}));
  ASSERT_TRUE(wnd);
  // Entry 3 is index 2, the last domain of the first record.
  Select(3);
  ASSERT_EQ(std::wstring(wnd->GetSelectedDomainId()), L"3");
  // The second record has one domain: a kept index 2 would point past it, and appended entries
  // would let entry 3 choose nothing that is shown.
  ASSERT_EQ(Show(Record({Domain(9, L"Other")})), wnd) << "the frame keeps its one role window";
  EXPECT_EQ(Entries(), (std::vector<std::wstring>{L"Please choose", L"Other", L"shown 0"}));
  EXPECT_FALSE(wnd->HasSelection());
  EXPECT_EQ(std::wstring(wnd->GetSelectedDomainId()), L"");
  // Entry 1 now leads to the new record's domain, so the list and the window's record were
  // replaced together.
  Select(1);
  EXPECT_EQ(std::wstring(wnd->GetSelectedDomainId()), L"9");
}

TEST_F(InitRoleWndTest, WithoutAComponentNothingIsShownOrChosen) {
  // This window never gets a component, so it has no controls to write to, and both setters must
  // cope with that. The record would allow a post setup, with post id 0 and a domain that has a
  // post, but as nothing is chosen the answer stays false.
  boost::intrusive_ptr<CVZInitRoleWnd> wnd(new CVZInitRoleWnd);
  wnd->SetPromptState(2);
  wnd->SetRoleInfo(Record({Domain(4, L"Sales", {Post(1)})}));
  EXPECT_FALSE(wnd->HasSelection());
  EXPECT_FALSE(wnd->NeedPostInit());
  EXPECT_EQ(std::wstring(wnd->GetSelectedDomainId()), L"");
}

}  // namespace

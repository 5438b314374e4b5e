// The saved-account drop list on its own, under a small window with an account box that plays the
// page's part: the rows it builds from the entries and its size, the arrow keys typed in the box
// (moving, wrapping, asking for the list while it is hidden), Enter, Escape and the clicks that
// confirm, what it tells the box's window, and the UI-units library looked for until it loads.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/Directories.h"
#include "login/UserSearchListView.h"
#include "platform/base/clock.h"
#include "platform/services/contactlistview.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

namespace fs = std::filesystem;

// SetUp registers kHostXml under this name and Host loads it by the same name, so no layout file
// is needed on disk.
constexpr wchar_t kHostLayout[] = L"test\\searchhost.xml";
// The button lies beside the edit box, giving the tests a window that is neither the account box
// nor part of the list.
constexpr char kHostXml[] = R"(<?xml version="1.0" encoding="utf-8"?>
<layout>
  <window id="ID_SEARCH_HOST" Left="100" Top="100" Width="400" Height="360">
    <edit id="ID_HOST_EDIT" Left="10" Top="10" Width="300" Height="28"/>
    <button id="ID_HOST_BUTTON" Left="320" Top="10" Width="24" Height="24"/>
  </window>
</layout>)";

// The account box's window: what the list tells it, and (as the page does) the list shown when
// it asks for it.
class Host : public CUIEventImpl<Host> {
 public:
  Host() : CUIEventImpl<Host>(kHostLayout, L"ID_SEARCH_HOST") {}
  // Commands from the edit box end here as handled; everything else, the create event included,
  // goes on to the base class.
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override {
    if (!result || !handled) return E_FAIL;
    *result = 0;
    *handled = FALSE;
    // There is no return here: the root component is stored first, then the base class still sees
    // the create event.
    if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) SetRootComponent(component);
    if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_HOST_EDIT")) {
      const WORD code = GetCommandNotifyCode(wParam);
      // The box's own notifications (focus, change) are not the list's.
      if (code >= CUserSearchListView::kNotifyShowList && code <= CUserSearchListView::kNotifyConfirmed)
        codes.push_back(code);
      // The list is shown inside this call. The view sends the request rather than posting it, so
      // the rows already exist when its key handling resumes.
      if (code == CUserSearchListView::kNotifyShowList && view) view->ShowList(0);
      *handled = TRUE;
      return S_OK;
    }
    return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
  }
  // Codes in order of arrival. Tests clear this just before the action they measure.
  std::vector<WORD> codes;
  // Not owned. MakeView points it at the view held by view_; while it is null a request for the
  // list is recorded but shows nothing.
  CUserSearchListView* view = nullptr;
};

// Accounts "dodaverouser0" ... in one position.
CUserSearchListView::Entries Accounts(int n) {
  CUserSearchListView::Entries e;
  // All entries share position 0, so their order rests on insertion alone and row i holds the
  // account ending in i.
  for (int i = 0; i < n; ++i) e.emplace(0, CString(L"dodaverouser") + CString(std::to_wstring(i).c_str()));
  return e;
}

// Builds a host window and a view from scratch for each test. Table tests also call TearDown and
// SetUp themselves at the end of a round, so both must work repeatedly on one fixture object.
class SearchListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("searchlist");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    // Must come before LoadUIComponent below, which looks the layout up by name.
    qx::ui::SetLayoutOverride(kHostLayout, kHostXml);
    host_ = std::make_unique<Host>();
    ASSERT_EQ(host_->LoadUIComponent(nullptr), S_OK);
    edit_ = FindChildComponent(host_->GetUIComponent(), L"ID_HOST_EDIT");
    ASSERT_TRUE(edit_);
    MakeView();
  }
  void TearDown() override {
    // The view goes before the host whose component is its parent, and both go before the UI state
    // they were built on is reset.
    view_.reset();
    host_.reset();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    // The clock and the machine root are process-wide settings, so they are put back for whatever
    // test runs next.
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }
  // Replaces the current view with a fresh one under the same host. The library test calls it a
  // second time, after moving the executable path.
  void MakeView() {
    view_.reset(new CUserSearchListView);
    ASSERT_EQ(view_->LoadUIComponent(host_->GetUIComponent()), S_OK);
    view_->SetEditWindow(EditWnd());
    // The expected heights and row positions in the tests are multiples of this 28.
    view_->SetRowHeight(28);
    host_->view = view_.get();
    // A marker text: a test that still reads "typed" afterwards knows the list did not write to
    // the box.
    CUICallHelper(edit_).put_Caption(L"typed");
  }

  HWND EditWnd() const { return GetUIComponentHwnd(edit_); }
  IUIComponentPtr List() const {
    return FindChildComponent(view_->GetUIComponent(), L"ID_LISTVIEW_COMMON_SEARCH_LIST");
  }
  CContactListViewPtr Rows() const { return CContactListViewPtr(List()); }
  // Index of the first selected row, or -1 when none is selected or there are no rows.
  int Selected() const {
    CContactListViewPtr rows = Rows();
    for (LONG i = 0; i < rows.GetItemCount(); ++i) {
      LONG state = 0;
      rows.GetItem(i)->GetItemState(&state);
      if (state & kSuperListStateSelected) return i;
    }
    return -1;
  }
  std::wstring RowText(LONG i) const {
    BSTR text = nullptr;
    Rows().GetItem(i)->GetItemText(&text);
    // Passing false attaches the string instead of copying it, so held frees it on return.
    _bstr_t held(text, false);
    return held.length() ? std::wstring(static_cast<const wchar_t*>(held)) : L"";
  }
  // Starts from zero, so a call that fails to fill it in reads as hidden.
  bool Shown() const {
    SHORT visible = 0;
    view_->IsUIComponentVisible(&visible);
    return visible != 0;
  }
  LONG Height(IUIComponent* c) const { return CUICallHelper(c).get_Height(); }
  // DeliverInputMessage returns false for a message that was consumed, hence the negation.
  std::wstring EditText() const { return std::wstring(CUICallHelper(edit_).get_Caption()); }
  // The key as the edit's message queue hands it over; true when the list took it.
  bool Key(UINT key) { return !qx::ui::DeliverInputMessage(EditWnd(), WM_KEYDOWN, key, 0); }
  // A command of the list with that notification code, as the list's layout gets it.
  void ListCommand(WORD code) {
    // The record lives on this stack frame and travels by address in wParam, which works because
    // DispatchEvent is called directly and not through a queue.
    UICommandRecord record{code, GetUIComponentHwnd(List()), L"ID_LISTVIEW_COMMON_SEARCH_LIST"};
    LONG result = 0;
    BOOL handled = FALSE;
    view_->DispatchEvent(view_->GetUIComponent(), qx::ui::kEventCommand, view_->GetHwnd(),
                         reinterpret_cast<WPARAM>(&record), 0, &result, &handled);
  }

  fs::path root_;
  std::unique_ptr<Host> host_;
  boost::intrusive_ptr<CUserSearchListView> view_;
  IUIComponentPtr edit_;
  qx::ui::Driver driver_;
};

// Up to seven rows count towards the height: ten entries give 7 * 28 = 196, so 200 for the view
// and 197 for the list. With no entries the heights are fixed at 8 and 0.
TEST_F(SearchListTest, ShowListBuildsTheRowsInEntryOrderAndShowsAtMostSevenOfThem) {
  struct Case {
    const char* name;
    int entries;
    int index;
    LONG rootHeight, listHeight;
    int selected;
  } cases[] = {
      {"ten entries", 10, 0, 7 * 28 + 4, 7 * 28 + 1, 0},
      {"three entries", 3, 2, 3 * 28 + 4, 3 * 28 + 1, 2},
      {"one entry", 1, 0, 28 + 4, 28 + 1, 0},
      {"an index past the rows selects none", 3, 5, 3 * 28 + 4, 3 * 28 + 1, -1},
      {"no entries: still shown", 0, 0, 8, 0, -1},
  };
  // One view serves all the rounds, so going from ten entries to three also proves that ShowList
  // replaces the old rows instead of adding to them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->SetEntries(Accounts(c.entries));
    // Focus is put in the box before each showing, so the check at the end of the round can tell
    // whether ShowList took it away.
    SetFocus(EditWnd());
    view_->ShowList(c.index);
    EXPECT_TRUE(Shown());
    EXPECT_EQ(Height(view_->GetUIComponent()), c.rootHeight);
    EXPECT_EQ(Height(List()), c.listHeight);
    EXPECT_EQ(CUICallHelper(List()).get_Width(), CUICallHelper(view_->GetUIComponent()).get_Width() - 4);
    ASSERT_EQ(Rows().GetItemCount(), c.entries) << "every entry has a row; the list scrolls past seven";
    EXPECT_EQ(Selected(), c.selected);
    for (int i = 0; i < c.entries; ++i) {
      RECT r{};
      Rows().GetItem(i)->GetItemRect(&r);
      // Positions run on past the visible part: row 9 of ten starts at 252, although the list is
      // only 197 high.
      EXPECT_EQ(r.top, 28 * i) << "row " << i;
      EXPECT_EQ(r.bottom - r.top, 28) << "row " << i;
    }
    EXPECT_EQ(GetFocus(), EditWnd()) << "the box keeps the focus";
  }
  // Equal positions keep the order they came in; lower positions first.
  CUserSearchListView::Entries ordered;
  // Position 0 comes before 2, and bob stays ahead of ann because he was inserted first; sorting
  // by name would swap them.
  ordered.emplace(2, L"dodaverocarla");
  ordered.emplace(0, L"dodaverobob");
  ordered.emplace(0, L"dodaveroann");
  view_->SetEntries(ordered);
  view_->ShowList(0);
  ASSERT_EQ(Rows().GetItemCount(), 3);
  EXPECT_EQ(RowText(0), L"dodaverobob");
  EXPECT_EQ(RowText(1), L"dodaveroann");
  EXPECT_EQ(RowText(2), L"dodaverocarla");
}

// A hidden list sends 0x81A at once, and Host answers with ShowList(0). The 0x81B that goes with a
// changed box text is posted and arrives only when the loop runs.
TEST_F(SearchListTest, ArrowsMoveAndWrapAndFirstAskForTheListWhileItIsHidden) {
  struct Case {
    const char* name;
    int entries;
    // With three entries, ShowList(2), Escape and then Up end on row 2 even though Host asks for
    // row 0, so the earlier selection outlives hiding.
    int shownAt;   // -1: never shown; else ShowList(shownAt)
    bool hidden;   // hidden again (Escape) after showing
    UINT key;
    int selected;  // afterwards
    std::vector<WORD> sent, all;  // codes before the loop runs (sent), and after it
    // The box receives a shortened account: the row for "dodaverouser1" puts "user1" in it.
    const wchar_t* text;
  } cases[] = {
      {"down moves", 3, 0, false, VK_DOWN, 1, {}, {0x81B}, L"user1"},
      {"up moves", 3, 2, false, VK_UP, 1, {}, {0x81B}, L"user1"},
      {"down on the last wraps to the first", 3, 2, false, VK_DOWN, 0, {}, {0x81B}, L"user0"},
      {"up on the first wraps to the last", 3, 0, false, VK_UP, 2, {}, {0x81B}, L"user2"},
      {"hidden and empty: asks, then the first", 3, -1, false, VK_DOWN, 0, {0x81A}, {0x81A, 0x81B}, L"user0"},
      {"hidden: asks, keeps the current one", 3, 2, true, VK_UP, 2, {0x81A}, {0x81A, 0x81B}, L"user2"},
      {"one row while hidden only asks", 1, -1, false, VK_DOWN, 0, {0x81A}, {0x81A}, L"typed"},
      {"one row while shown does nothing", 1, 0, false, VK_UP, 0, {}, {}, L"typed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->SetEntries(Accounts(c.entries));
    if (c.shownAt >= 0) view_->ShowList(c.shownAt);
    if (c.hidden) {
      EXPECT_TRUE(Key(VK_ESCAPE));
    }
    // Drains whatever showing or hiding has queued, so the codes collected below come from the
    // arrow key alone.
    qx::gui::RunUntilIdle();
    host_->codes.clear();
    EXPECT_TRUE(Key(c.key)) << "the arrow is the list's";
    EXPECT_EQ(host_->codes, c.sent) << "sent before the key returns";
    qx::gui::RunUntilIdle();
    EXPECT_EQ(host_->codes, c.all);
    EXPECT_EQ(Selected(), c.selected);
    EXPECT_EQ(EditText(), c.text) << "the account without its site";
    EXPECT_TRUE(Shown());
    if (!c.all.empty() && c.all.back() == 0x81B) {
      EXPECT_EQ(GetFocus(), EditWnd());
    }
    // A fresh view each round is what makes "never shown" true for the cases with -1. The last
    // SetUp is matched by the TearDown that gtest runs itself.
    TearDown();
    SetUp();
  }
}

// Confirming posts 0x81C, fills the box, hides the view and drops the rows. Enter with no
// selection is still consumed but changes nothing, and Escape only hides.
TEST_F(SearchListTest, EnterOrAButtonReleaseConfirmsTheSelectedAccountAndEmptiesTheList) {
  enum Action { kEnter, kLeftUp, kRightUp, kOtherNotification, kEscape };
  struct Case {
    const char* name;
    // Also the row to be confirmed, since ShowList selects it; 5 is past the three rows and leaves
    // nothing selected.
    int index;
    Action action;
    std::vector<WORD> codes;
    const wchar_t* text;
    bool shown;
    LONG rows;
  } cases[] = {
      {"enter", 1, kEnter, {0x81C}, L"user1", false, 0},
      {"enter with nothing selected", 5, kEnter, {}, L"typed", true, 3},
      {"left button release", 2, kLeftUp, {0x81C}, L"user2", false, 0},
      {"right button release", 0, kRightUp, {0x81C}, L"user0", false, 0},
      {"another notification", 0, kOtherNotification, {}, L"typed", true, 3},
      {"escape hides and keeps the rows", 0, kEscape, {}, L"typed", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view_->SetEntries(Accounts(3));
    view_->ShowList(c.index);
    host_->codes.clear();
    switch (c.action) {
      case kEnter: EXPECT_TRUE(Key(VK_RETURN)) << "Enter is the list's, selected or not"; break;
      case kEscape: EXPECT_TRUE(Key(VK_ESCAPE)); break;
      case kLeftUp: {
        // A click on a row selects it; its release confirms.
        std::wstring error;
        EXPECT_TRUE(driver_.ListClick(L"ID_LISTVIEW_COMMON_SEARCH_LIST", c.index, L"", &error)) << error;
        break;
      }
      // ListCommand selects nothing itself, so the account confirmed is the one ShowList selected,
      // here row 0.
      case kRightUp: ListCommand(WM_RBUTTONUP); break;
      case kOtherNotification: ListCommand(qx::ui::kNotifyClick); break;
    }
    // Unlike the request for a hidden list, a confirmation must not reach the box's window before
    // the loop runs.
    EXPECT_TRUE(host_->codes.empty()) << "posted, not sent";
    qx::gui::RunUntilIdle();
    EXPECT_EQ(host_->codes, c.codes);
    EXPECT_EQ(EditText(), c.text);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(Rows().GetItemCount(), c.rows);
    TearDown();
    SetUp();
  }
}

// DeliverInputMessage returning true means the message was left for its window. Only a key-down
// addressed to the account box may be taken by the list.
TEST_F(SearchListTest, KeysOfOtherWindowsOrOtherKeysAreLeftAlone) {
  view_->SetEntries(Accounts(3));
  view_->ShowList(0);
  HWND button = GetUIComponentHwnd(FindChildComponent(host_->GetUIComponent(), L"ID_HOST_BUTTON"));
  EXPECT_TRUE(qx::ui::DeliverInputMessage(button, WM_KEYDOWN, VK_DOWN, 0)) << "not the account box";
  EXPECT_TRUE(qx::ui::DeliverInputMessage(EditWnd(), WM_KEYUP, VK_DOWN, 0)) << "only key-down";
  EXPECT_FALSE(Key('A')) << "typing goes to the box";
  EXPECT_EQ(Selected(), 0);
  EXPECT_TRUE(host_->codes.empty());
}

TEST_F(SearchListTest, TheListLosingTheFocusHidesTheView) {
  view_->SetEntries(Accounts(2));
  view_->ShowList(0);
  // ShowList leaves the focus in the box, so the list must be given it first before it can lose
  // it.
  SetFocus(GetUIComponentHwnd(List()));
  EXPECT_TRUE(Shown()) << "getting the focus keeps it";
  SetFocus(EditWnd());
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Rows().GetItemCount(), 2) << "only hidden";
}

TEST_F(SearchListTest, OutsideAndCursorTellTheViewFromTheRestOfTheWindow) {
  view_->SetEntries(Accounts(2));
  HWND viewWnd = view_->GetHwnd();
  HWND listWnd = GetUIComponentHwnd(List());
  HWND button = GetUIComponentHwnd(FindChildComponent(host_->GetUIComponent(), L"ID_HOST_BUTTON"));
  struct Case {
    HWND window;
    bool outside;
  } windows[] = {{viewWnd, false}, {listWnd, false}, {EditWnd(), true}, {button, true}, {nullptr, true}};
  // A null window counts as outside the view.
  for (const Case& c : windows) EXPECT_EQ(view_->IsOutsideView(c.window), c.outside);

  auto centre = [](HWND h) {
    RECT r{};
    GetWindowRect(h, &r);
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
  };
  // The cursor is placed by the list's rectangle while the view is still hidden, so position alone
  // must not count as being over it.
  centre(listWnd);
  EXPECT_FALSE(view_->IsCursorOverView()) << "a hidden view";
  view_->ShowList(0);
  // Centred again because ShowList sizes the list to its rows.
  centre(listWnd);
  EXPECT_TRUE(view_->IsCursorOverView()) << "over the list";
  centre(button);
  EXPECT_FALSE(view_->IsCursorOverView());
}

// Without the UI-units library no row can be made and the view stays hidden; the library is
// looked for again at the next showing and found once it is there.
TEST_F(SearchListTest, WithoutTheUiUnitsLibraryTheListDoesNotShowUntilTheLibraryIsThere) {
  // Resolved before the executable path is redirected, while the version directory is still the
  // real one.
  const fs::path library = qx::NativePath(std::wstring(GetVersionDir()) + L"ZURAVovod.so");
  ASSERT_TRUE(fs::exists(library)) << library;
  const fs::path exeDir = root_ / "exe", versionDir = exeDir / "9.9";
  fs::create_directories(versionDir);
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it. Its version must match the 9.9 directory made above.
  std::ofstream(exeDir / "DedUdiderivo.ini") << "[Common]\r\nVersion=9.9\r\n";
  SetExecutablePathForTesting(qx::WidePath((exeDir / "dedudiderivo").string()).c_str());
  // Restores the executable path on every way out, including an ASSERT that returns early.
  struct Back {
    ~Back() { SetExecutablePathForTesting(nullptr); }
  } back;
  // The view from SetUp was made under the real path, so the test goes on with one created after
  // the redirection.
  MakeView();

  view_->SetEntries(Accounts(2));
  view_->ShowList(0);
  EXPECT_FALSE(Shown());
  EXPECT_EQ(Rows().GetItemCount(), 0);

  fs::copy_file(library, versionDir / "ZURAVovod.so");
  // Same view and same entries, with no new SetEntries: the failed attempt must neither be
  // remembered nor lose the accounts.
  view_->ShowList(0);
  EXPECT_TRUE(Shown());
  EXPECT_EQ(Rows().GetItemCount(), 2);
}

}  // namespace

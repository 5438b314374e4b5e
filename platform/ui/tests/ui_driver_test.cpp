// The driver: opening a layout, clicking, typing, answering, posting, time, dumping, and its
// command language.
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/ui/tests/ui_fixture.h"
#include "platform/zqcore/msgbus.h"

namespace qx::ui::test {
namespace {

// Runs script lines against one small window and checks both sides: what the driver reports, and
// what the window's layout point or the message bus received. Each test starts from this layout,
// loaded afresh with a RecordingPoint attached. Execute and RunLines give their result on return,
// while QueueScript only queues the lines and reports through a callback, so those tests must run
// the GUI loop before they read the result. Waits depend on the platform clock, which some tests
// advance by hand. Several checks match the ids, sizes and captions here literally.
const char kLayout[] = R"(<layout>
  <window id="ID_DRV_WND" Caption="Driver" Width="300" Height="200" Left="10" Top="20">
    <edit id="ID_NAME" Left="10" Top="10"/>
    <edit id="ID_PASSWORD_BOX" Password="1"/>
    <checkbox id="ID_FLAG"/>
    <combo id="ID_PICK"><entry>a</entry><entry>b</entry></combo>
    <button id="ID_GO" Caption="Go"/>
    <button id="ID_OFF" Visible="0"/>
  </window>
</layout>)";

// Holds the loaded window, the point that records its events and the driver under test. Tests may
// replace point.handle to react while a line is still running.
class DriverTest : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    // The override must be in place before Load, which asks for the layout by this same path.
    SetLayoutOverride(L"test\\Driver.xml", kLayout);
    window = Load(L"test\\Driver.xml", L"ID_DRV_WND", nullptr, &point);
  }
  // Declared before window, so it is destroyed after it; the window was loaded with a pointer to
  // this object.
  RecordingPoint point;
  IUIComponentPtr window;
  Driver d;
};

// Cuts each wide character down to one char, which is enough for the ASCII texts here and serves
// failure messages only.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

// The line says id_go and the command arrives as ID_GO, so ids are matched without regard to case
// and reported in the layout's spelling. A hidden control and an unknown one fail with different
// errors.
TEST_F(DriverTest, ClickSendsCommand273WithTheControlId) {
  DriverResult r = d.Execute(L"click id_go");
  ASSERT_TRUE(r.ok) << Narrow(r.error);
  ASSERT_EQ(point.Commands(), std::vector<std::wstring>{L"ID_GO"});
  EXPECT_EQ(point.events.back().code, kNotifyClick);
  EXPECT_EQ(point.events.back().component, window.GetInterfacePtr());
  r = d.Execute(L"click ID_OFF");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"control 'ID_OFF' is hidden");
  r = d.Execute(L"click ID_NOWHERE");
  EXPECT_EQ(r.error, L"no control 'ID_NOWHERE'");
}

TEST_F(DriverTest, TypingSendsKeysAroundEachChangeNotification) {
  std::vector<std::wstring> order;
  // Static storage keeps its value from one run of the test to the next, hence the reset on the
  // following line.
  static int down = 0;
  down = 0;
  // Notes the box's text at each change, with + while a key is down and - otherwise. A
  // notification sent outside the key-down and key-up pair would show up as a minus.
  point.handle = [&](const Event& e) {
    if (e.event == WM_KEYDOWN) down = 1;
    if (e.event == WM_KEYUP) down = 0;
    if (e.event == kEventCommand && e.code == kNotifyEditChange)
      order.push_back(Text(Child(window, L"ID_NAME")) + (down ? L"+" : L"-"));
    return false;
  };
  ASSERT_TRUE(d.Execute(L"type ID_NAME ab").ok);
  EXPECT_EQ(order, (std::vector<std::wstring>{L"a+", L"ab+"})) << "each change comes between key-down and key-up";
  order.clear();
  ASSERT_TRUE(d.Execute(L"type ID_NAME \"x y\"").ok);
  // Three characters give four changes: "ab" is removed in one step, which leaves the empty text,
  // then x, the space and y arrive one by one. The quotes are not typed.
  EXPECT_EQ(order, (std::vector<std::wstring>{L"+", L"x+", L"x +", L"x y+"})) << "the old text is deleted first";
  // The text to compare is the rest of the line, so a space needs no quotes.
  EXPECT_TRUE(d.Execute(L"expect-text ID_NAME x y").ok);
  bool sawFocus = false;
  for (const auto& e : point.events)
    if (e.event == WM_SETFOCUS) sawFocus = true;
  EXPECT_TRUE(sawFocus) << "typing focuses the box";
  DriverResult r = d.Execute(L"type ID_GO text");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"control 'ID_GO' is a button, not an edit");
}

// Covers the two commands that set a state: check clicks only if the state differs, and select
// takes an entry number counted from 0.
TEST_F(DriverTest, CheckAndSelectChangeStateAndNotify) {
  ASSERT_TRUE(d.Execute(L"check ID_FLAG 1").ok);
  ASSERT_TRUE(d.Execute(L"check ID_FLAG 1").ok);
  EXPECT_EQ(point.Commands().size(), 1u) << "no click when the state is already right";
  EXPECT_EQ(CheckOf(window, L"ID_FLAG"), 1);
  // Entry 1 is the second of a and b, so the combo then reads b. Entry 5 below is past the end and
  // is refused by name.
  ASSERT_TRUE(d.Execute(L"select ID_PICK 1").ok);
  EXPECT_EQ(point.events.back().code, kNotifyListSelect);
  EXPECT_EQ(Text(Child(window, L"ID_PICK")), L"b");
  EXPECT_EQ(d.Execute(L"select ID_PICK 5").error, L"'ID_PICK' has no entry 5");
}

// The rows run in order on one window and share its state: the third row checks the box, so the
// same two expectations give opposite results before and after it.
TEST_F(DriverTest, ExpectCheckComparesTheBoxState) {
  struct Case {
    const wchar_t* line;
    const wchar_t* error;  // empty: passes
  } cases[] = {
      {L"expect-check ID_FLAG 0", L""},
      {L"expect-check ID_FLAG 1", L"'ID_FLAG' is not checked"},
      {L"check ID_FLAG 1", L""},
      {L"expect-check ID_FLAG 1", L""},
      {L"expect-check ID_FLAG 0", L"'ID_FLAG' is checked"},
      {L"expect-check ID_GO 0", L"'ID_GO' is no check box"},
      {L"expect-check ID_NOPE 0", L"no control 'ID_NOPE'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    DriverResult r = d.Execute(c.line);
    // An empty error text starts with its terminator, so !*c.error is true exactly for the rows
    // that should pass.
    EXPECT_EQ(r.ok, !*c.error);
    EXPECT_EQ(std::wstring(r.error), c.error);
  }
  // Only 0 and 1 are check states; 2 is refused whatever the box holds.
  EXPECT_FALSE(d.Execute(L"expect-check ID_FLAG 2").ok);
}

// Types a plain and a secret text first, so that the dump has one to show and one to mask.
TEST_F(DriverTest, DumpListsVisibleWindowsWithTheirControlsAndHidesSecrets) {
  ASSERT_TRUE(d.Execute(L"type ID_NAME bob").ok);
  ASSERT_TRUE(d.Execute(L"type ID_PASSWORD_BOX hunter2").ok);
  DriverResult r = d.Execute(L"dump");
  ASSERT_TRUE(r.ok);
  std::wistringstream lines(r.output);
  std::vector<std::wstring> got;
  for (std::wstring l; std::getline(lines, l);) got.push_back(l);
  ASSERT_FALSE(got.empty());
  // rfind with position 0 can match only at the start, so this is a prefix test and more may
  // follow the caption. The position and size are the layout's Left, Top, Width and Height.
  EXPECT_EQ(got[0].rfind(L"window ID_DRV_WND (test\\Driver.xml) at 10,20 300x200 caption=\"Driver\"", 0), 0u)
      << Narrow(got[0]);
  EXPECT_NE(r.output.find(L"  edit ID_NAME text=\"bob\"\n"), std::wstring::npos);
  EXPECT_NE(r.output.find(L"  edit ID_PASSWORD_BOX text=\"***\"\n"), std::wstring::npos);
  EXPECT_EQ(r.output.find(L"hunter2"), std::wstring::npos) << "a password never shows";
  // Nothing has been selected yet, which the dump writes as -1; entries are joined with a bar.
  EXPECT_NE(r.output.find(L"  combo ID_PICK entries=\"a|b\" selected=\"-1\"\n"), std::wstring::npos);
  EXPECT_EQ(r.output.find(L"ID_OFF"), std::wstring::npos) << "hidden controls are left out";
  EXPECT_NE(d.Execute(L"dump all").output.find(L"  button ID_OFF (hidden)"), std::wstring::npos);
}

// Everything after the message name travels as one string in the root node of the parameter, so
// "wrong password" stays a single value despite its space.
TEST_F(DriverTest, PostAndSendReachTheBusWithASingleStringParameter) {
  qx::zqcore::BusSpy spy;
  ASSERT_TRUE(d.Execute(L"post UI.VZLoginFrame.ShowErrorPage wrong password").ok);
  ASSERT_TRUE(d.Execute(L"send im.ui.reqexit").ok);
  auto records = spy.Records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, qx::zqcore::BusRecord::kPost);
  EXPECT_EQ(records[0].flag, 1);
  IXParamPtr p(records[0].param);
  ASSERT_TRUE(p);
  // GetRoot hands out a raw pointer, so the test releases it itself, after the text has been
  // copied into a wstring.
  IXParamNode* root = nullptr;
  ASSERT_EQ(p->GetRoot(&root), S_OK);
  const wchar_t* text = nullptr;
  int len = 0;
  ASSERT_TRUE(root->GetText(&text, &len, nullptr));
  EXPECT_EQ(std::wstring(text, len), L"wrong password");
  root->Release();
  EXPECT_EQ(records[1].kind, qx::zqcore::BusRecord::kSend);
  EXPECT_FALSE(records[1].param) << "no text, no parameter";
}

// Reads one value by each route: id_ through its key and count through the child node of that
// name. The count, written as text on the line, must also be readable as the integer 3.
TEST_F(DriverTest, PostValuesSetsEachValueByKeyAndAsAChild) {
  qx::zqcore::BusSpy spy;
  ASSERT_TRUE(d.Execute(L"post-values im.biz.some.event id_=bob count=3").ok);
  auto records = spy.Records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].kind, qx::zqcore::BusRecord::kPost);
  IXParamPtr p(records[0].param);
  ASSERT_TRUE(p);
  // The returned BSTR belongs to the caller and is freed once it has been compared.
  BSTR keyed = nullptr;
  ASSERT_EQ(p->GetStringByName(L"id_", &keyed), S_OK);
  EXPECT_EQ(std::wstring(keyed), L"bob");
  SysFreeString(keyed);
  IXParamNode* root = nullptr;
  ASSERT_EQ(p->GetRoot(&root), S_OK);
  IXParamNode* child = nullptr;
  ASSERT_TRUE(root->FindChildByName(&child, L"count", -1, 0));
  int count = 0;
  EXPECT_TRUE(child->GetInt(&count));
  EXPECT_EQ(count, 3);
  child->Release();
  root->Release();

  // A word without an equals sign fails the line. The spy still holds the first record, so an
  // unchanged count of 1 shows that no second message went out.
  DriverResult bad = d.Execute(L"post-values im.biz.some.event novalue");
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find(L"KEY=VALUE"), std::wstring::npos) << Narrow(bad.error);
  EXPECT_EQ(spy.Records().size(), 1u) << "nothing posted for a bad line";
}

// Dumps three times, before, during and after the flash, so the mark must both appear and go away
// again.
TEST_F(DriverTest, DumpMarksAFlashingWindow) {
  HWND hwnd = nullptr;
  ASSERT_EQ(window->GetHwnd(&hwnd), S_OK);
  EXPECT_EQ(d.Execute(L"dump").output.find(L"(flashing)"), std::wstring::npos);
  // With these flags the window flashes until it comes to the foreground; the zero count and zero
  // rate set no limit and use the default rate.
  FLASHWINFO info{sizeof(FLASHWINFO), hwnd, FLASHW_ALL | FLASHW_TIMERNOFG, 0, 0};
  FlashWindowEx(&info);
  const std::wstring out = d.Execute(L"dump").output;
  // Cuts the output at the first line break, so the mark has to be on the window's own line and
  // not on a control's.
  const std::wstring first = out.substr(0, out.find(L'\n'));
  EXPECT_NE(first.find(L" (flashing)"), std::wstring::npos) << Narrow(first);
  info.dwFlags = FLASHW_STOP;
  FlashWindowEx(&info);
  EXPECT_EQ(d.Execute(L"dump").output.find(L"(flashing)"), std::wstring::npos);
}

TEST_F(DriverTest, WindowExpectationsAndTime) {
  EXPECT_TRUE(d.Execute(L"expect-window id_drv_wnd").ok);
  EXPECT_EQ(d.Execute(L"expect-no-window ID_DRV_WND").error, L"window 'ID_DRV_WND' is there");
  HWND h;
  window->GetHwnd(&h);
  // Fires every 1000 ms. Advancing 2500 ms passes the due times 1000 and 2000 but not 3000, hence
  // two timer events.
  SetTimer(h, 7, 1000, nullptr);
  ASSERT_TRUE(d.Execute(L"advance 2500").ok);
  EXPECT_EQ(point.Events(kEventTimer).size(), 2u);
  ASSERT_TRUE(d.Execute(L"close ID_DRV_WND").ok);
  EXPECT_EQ(d.Execute(L"expect-window ID_DRV_WND").error, L"no visible window 'ID_DRV_WND'");
  // A time of 0 still looks once and then fails, so the test does not have to advance the clock.
  EXPECT_EQ(d.Execute(L"wait-window ID_DRV_WND 0").error, L"no window 'ID_DRV_WND' after 0 ms");
}

// Each row must fail with exactly this text, which names the command, the rejected word and, for
// numbers, the allowed range. The large values guard against wrapping: 18446744073709551611 is
// 2^64 - 5 and would read as -5 in a signed 64-bit integer, while 3600001 is just one past the
// limit.
TEST_F(DriverTest, BadLinesGiveClearErrors) {
  struct Case {
    const wchar_t* line;
    const wchar_t* error;
  } cases[] = {
      {L"clik ID_GO", L"unknown command 'clik' (try help)"},
      {L"click", L"click needs a control id"},
      {L"type", L"type needs a control id"},
      {L"key ID_NAME", L"key needs a control id and a key"},
      {L"key ID_NAME HYPERSPACE", L"key: unknown key 'HYPERSPACE'"},
      {L"answer yes", L"answer: 'yes' is not a button id (0 to 2147483647)"},
      {L"advance -5", L"advance: '-5' is not a time in milliseconds (0 to 2678400000)"},
      {L"advance 1x", L"advance: '1x' is not a time in milliseconds (0 to 2678400000)"},
      {L"advance 99999999999999999999", L"advance: '99999999999999999999' is not a time in milliseconds (0 to 2678400000)"},
      {L"wait-window ID_DRV_WND -5", L"wait-window: '-5' is not a time in milliseconds (0 to 3600000)"},
      {L"wait-window ID_DRV_WND 18446744073709551611",
       L"wait-window: '18446744073709551611' is not a time in milliseconds (0 to 3600000)"},
      {L"wait-window ID_DRV_WND 3600001", L"wait-window: '3600001' is not a time in milliseconds (0 to 3600000)"},
      {L"check ID_FLAG 2", L"check: '2' is not a check state (0 to 1)"},
      // 2^32 + 1 would wrap to entry 1 in an int.
      {L"select ID_PICK 4294967297", L"select: '4294967297' is not an entry number (0 to 2147483647)"},
      {L"select ID_PICK -1", L"select: '-1' is not an entry number (0 to 2147483647)"},
      {L"answer 4294967297", L"answer: '4294967297' is not a button id (0 to 2147483647)"},
      {L"answer-dialog ID_X -1", L"answer-dialog: '-1' is not a dialog result (0 to 2147483647)"},
      {L"check ID_GO 1", L"control 'ID_GO' is a button, not a check box"},
      {L"dump some", L"dump takes nothing or 'all'"},
      {L"clock", L"clock needs 'virtual'"},
      {L"clock real", L"clock: 'real' is not 'virtual' (the one clock a run moves to)"},
  };
  for (const auto& c : cases) {
    DriverResult r = d.Execute(c.line);
    EXPECT_FALSE(r.ok) << Narrow(c.line);
    EXPECT_EQ(r.error, c.error) << Narrow(c.line);
  }
  // A comment, even an indented one, and an empty line both succeed and do nothing.
  EXPECT_TRUE(d.Execute(L"   # a comment").ok);
  EXPECT_TRUE(d.Execute(L"").ok);
  DriverResult all = d.RunLines({L"click ID_GO", L"", L"frobnicate"});
  EXPECT_EQ(all.error, L"line 3: unknown command 'frobnicate' (try help)");
  // The one command is from the click just above, which also shows that none of the failing rows
  // reached the window.
  EXPECT_EQ(point.Commands().size(), 1u) << "the lines before the bad one ran";
}

// The mask has a fixed length: hunter2 has seven characters, nine with its quotes, and both print
// as eight stars. Spacing and letter case before the text are kept, and a line without a text has
// nothing to mask.
TEST_F(DriverTest, PasswordTextsAreMaskedInPrintedLinesAndErrors) {
  ASSERT_TRUE(d.Execute(L"type ID_PASSWORD_BOX hunter2").ok);
  struct Case {
    const wchar_t* line;
    const wchar_t* printed;
  } cases[] = {
      {L"type ID_PASSWORD_BOX hunter2", L"type ID_PASSWORD_BOX ********"},
      {L"expect-text ID_DRV_WND/ID_PASSWORD_BOX \"hunter2\"", L"expect-text ID_DRV_WND/ID_PASSWORD_BOX ********"},
      {L"  TYPE ID_PASSWORD_BOX hunter2", L"  TYPE ID_PASSWORD_BOX ********"},
      // Not there yet: the id alone says it is a password.
      {L"type ID_LOGIN_PASSWORD_INPUT hunter2", L"type ID_LOGIN_PASSWORD_INPUT ********"},
      {L"type ID_NAME bob", L"type ID_NAME bob"},
      {L"expect-text ID_NAME bob", L"expect-text ID_NAME bob"},
      {L"type ID_OTHER_INPUT bob", L"type ID_OTHER_INPUT bob"},
      {L"post im.ui.something password", L"post im.ui.something password"},
      {L"type ID_PASSWORD_BOX", L"type ID_PASSWORD_BOX"},
  };
  // Printable only formats the line and does not run it; the last check of this test still finds
  // ID_NAME empty although a row types bob there.
  for (const auto& c : cases) EXPECT_EQ(d.Printable(c.line), c.printed) << Narrow(c.line);

  // A failed comparison could give away either side, so neither the stored text nor the guess may
  // be in the error.
  DriverResult wrong = d.Execute(L"expect-text ID_PASSWORD_BOX guess");
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.error.find(L"hunter2"), std::wstring::npos) << Narrow(wrong.error);
  EXPECT_EQ(wrong.error.find(L"guess"), std::wstring::npos) << Narrow(wrong.error);
  EXPECT_NE(wrong.error.find(L"ID_PASSWORD_BOX"), std::wstring::npos) << "the field is still named";
  EXPECT_TRUE(d.Execute(L"expect-text ID_PASSWORD_BOX hunter2").ok);
  // An ordinary field shows both texts, so the masking is limited to password fields.
  EXPECT_EQ(d.Execute(L"expect-text ID_NAME bob").error, L"'ID_NAME' reads \"\", not \"bob\"");
}

// Checks both sides of the 512 character limit by counting change notifications and recording
// which keys go down.
TEST_F(DriverTest, LongTextArrivesAsOnePasteShortTextKeyByKey) {
  size_t changes = 0;
  std::vector<WPARAM> downs;
  point.handle = [&](const Event& e) {
    if (e.event == kEventCommand && e.code == kNotifyEditChange) ++changes;
    if (e.event == WM_KEYDOWN) downs.push_back(e.wParam);
    return false;
  };
  // The box starts empty, so there is no deletion to notify and the count equals the length, 512.
  const std::wstring atLimit(512, L'a');
  ASSERT_TRUE(d.Execute(L"type ID_NAME " + atLimit).ok);
  EXPECT_EQ(changes, 512u) << "up to 512 characters each one is a key stroke";
  EXPECT_EQ(Text(Child(window, L"ID_NAME")), atLimit);

  changes = 0;
  downs.clear();
  std::wstring longText;
  // The letters cycle through the alphabet, so a lost or misplaced piece would break the
  // comparison, unlike a run of one letter.
  for (int i = 0; i < 80000; ++i) longText.push_back(static_cast<wchar_t>(L'a' + i % 26));
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(d.Execute(L"type ID_NAME " + longText).ok);
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(Text(Child(window, L"ID_NAME")), longText);
  EXPECT_EQ(changes, 2u) << "the old text deleted, then the whole text at once";
  // One backspace removes the old 512 characters and Ctrl+V brings the new text; key by key there
  // would be 80,000 more key-downs.
  EXPECT_EQ(downs, (std::vector<WPARAM>{VK_BACK, VK_CONTROL, 'V'}));
  EXPECT_LT(took, std::chrono::seconds(2)) << "typing 80,000 characters took "
                                           << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                                           << " ms";
}

TEST_F(DriverTest, QueuedWaitThatTimesOutNamesTheWindow) {
  qx::UseRealClock();  // the host's loop: the wait looks again on a real timer
  bool done = false;
  DriverResult result;
  d.QueueScript({L"wait-window ID_NEVER 0"}, [&](const DriverResult& r) {
    result = r;
    done = true;
  });
  // QueueScript has only queued the line, and its callback writes to locals of this test, so the
  // loop has to run here until done is set.
  ASSERT_TRUE(qx::gui::RunUntil([&] { return done; }, 5000));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, L"line 1: no window 'ID_NEVER' after 0 ms");
}

// The wait's time is the platform clock's, as its time-out timer: under the virtual clock it ends
// exactly when the clock has passed it, with no GUI work and however long that takes in real time;
// a window that comes in time ends it with success.
TEST_F(DriverTest, QueuedWaitTimesOutOnThePlatformClock) {
  const char later[] = R"(<layout><window id="ID_LATER_WND" Caption="Later" Width="100" Height="50"/></layout>)";
  SetLayoutOverride(L"test\\Later.xml", later);
  // Each row stops the clock at the last moment the wait must still be open. For 500 ms without a
  // window that is 500 itself, and the next millisecond ends it; without a time on the line the
  // limit is 5000.
  struct Case {
    const wchar_t* line;
    uint64_t windowAtMs;  // 0: none comes
    uint64_t quietMs;     // advanced first: the script is still waiting after it
    bool ok;
    const wchar_t* error;
  } cases[] = {
      {L"wait-window ID_LATER_WND 500", 0, 500, false, L"line 1: no window 'ID_LATER_WND' after 500 ms"},
      {L"wait-window ID_LATER_WND", 0, 5000, false, L"line 1: no window 'ID_LATER_WND' after 5000 ms"},
      {L"wait-window ID_LATER_WND 3600000", 0, 3600000, false,
       L"line 1: no window 'ID_LATER_WND' after 3600000 ms"},
      {L"wait-window ID_LATER_WND 500", 400, 399, true, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.line));
    bool done = false;
    DriverResult result;
    d.QueueScript({c.line}, [&](const DriverResult& r) {
      result = r;
      done = true;
    });
    // Lets the script reach its wait before the clock moves, so the wait's time counts from here.
    qx::gui::RunUntilIdle();
    qx::gui::AdvanceClockAndRun(c.quietMs);
    EXPECT_FALSE(done) << "ended before its time";
    IUIComponentPtr shown;
    if (c.windowAtMs) {
      // Moves on to the moment the window comes: 400 - 399 leaves 1 ms, well before the 500 ms
      // limit.
      qx::gui::AdvanceClockAndRun(c.windowAtMs - c.quietMs);
      qx::gui::QueueTask([&] { shown = Load(L"test\\Later.xml", L"ID_LATER_WND"); });
      ASSERT_TRUE(qx::gui::RunUntil([&] { return done; })) << "the wait did not look again";
      ASSERT_TRUE(shown);
    } else {
      // One millisecond past the limit is enough to end the wait, with no GUI task queued to wake
      // it.
      qx::gui::AdvanceClockAndRun(1);
    }
    ASSERT_TRUE(done) << "the wait did not end on the clock";
    EXPECT_EQ(result.ok, c.ok);
    EXPECT_EQ(result.error, c.error);
    // The window must not outlive its row, or a wait for the same id would succeed at once.
    if (shown) {
      EXPECT_TRUE(d.Execute(L"close ID_LATER_WND").ok);
    }
    qx::gui::RunUntilIdle();
  }
}

// A queued wait looks again when GUI work has run, not on a timer of its own: under the virtual
// clock, which never moves here, the window that a later item opens ends the wait.
TEST_F(DriverTest, QueuedWaitEndsWhenGuiWorkOpensTheWindow) {
  const char later[] = R"(<layout><window id="ID_LATER_WND" Caption="Later" Width="100" Height="50"/></layout>)";
  SetLayoutOverride(L"test\\Later.xml", later);
  bool done = false;
  DriverResult result;
  // The second line runs only if the wait succeeded, so a good result also shows that the script
  // goes on after it.
  d.QueueScript({L"wait-window ID_LATER_WND 60000", L"expect-window ID_LATER_WND"}, [&](const DriverResult& r) {
    result = r;
    done = true;
  });
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(done);
  // The first run took the script up to its wait. A second run that finds 0 items shows that the
  // wait does not poll through the queue, which would keep the loop from ever becoming idle.
  EXPECT_EQ(qx::gui::RunUntilIdle(), 0u) << "the waiting script queues nothing by itself";
  IUIComponentPtr shown;
  // This item is the GUI work that wakes the wait; it also keeps the window alive through shown.
  qx::gui::QueueTask([&] { shown = Load(L"test\\Later.xml", L"ID_LATER_WND"); });
  ASSERT_TRUE(qx::gui::RunUntil([&] { return done; }, 10000)) << "the wait did not look again";
  EXPECT_TRUE(result.ok) << Narrow(result.error);
  ASSERT_TRUE(shown);
}

// The fixture's window counts until it is closed, and then nothing usable is left.
TEST_F(DriverTest, UsableWindowMeansAVisibleEnabledWindowOrAnOpenBox) {
  EXPECT_TRUE(d.HasUsableWindow());
  ASSERT_TRUE(d.Execute(L"close ID_DRV_WND").ok);
  EXPECT_FALSE(d.HasUsableWindow());
}

// The click does not return until the box is answered, so the next line has to run inside the
// box's own message loop while the first is still in progress. A driver that waited for the click
// to finish would hang here.
TEST_F(DriverTest, QueuedScriptAnswersTheMessageBoxThatItsClickOpened) {
  // Makes the box wait for an answer; the next test does without this, and its boxes return at
  // once.
  SetInteractive(true);
  int answer = 0;
  point.handle = [&](const Event& e) {
    if (e.event == kEventCommand && e.controlId == L"ID_GO") {
      answer = CUICallHelper::UIMessageBox(window, L"Really?", L"Question", MB_YESNO);
      return true;
    }
    return false;
  };
  bool done = false;
  DriverResult result;
  // Button id 6 is IDYES. The last line runs after the box has closed and finds the owner window
  // still open.
  d.QueueScript({L"click ID_GO", L"answer 6", L"expect-window ID_DRV_WND"}, [&](const DriverResult& r) {
    result = r;
    done = true;
  });
  ASSERT_TRUE(qx::gui::RunUntil([&] { return done; }, 5000));
  EXPECT_TRUE(result.ok) << Narrow(result.error);
  EXPECT_EQ(answer, IDYES);
  ASSERT_EQ(MessageBoxRecords().size(), 1u);
  EXPECT_EQ(MessageBoxRecords()[0].owner, HwndOf(window)) << "the box belongs to the window";
}

// Button id 2 is IDCANCEL. The first box uses the stored answer up, so the second falls back to
// IDOK, and the box list marks the first as scripted.
TEST_F(DriverTest, AnswerWithNothingOpenIsKeptForTheNextBox) {
  EXPECT_TRUE(d.Execute(L"answer 2").ok);
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_OKCANCEL), IDOK) << "one answer, one box";
  EXPECT_NE(d.Execute(L"boxes").output.find(L"answer=2 (scripted)"), std::wstring::npos);
}

}  // namespace
}  // namespace qx::ui::test

namespace qx::ui::test {
namespace {

// The last word of the line is the time and all words between it and the id are the text, so
// "answered at last" needs no quotes.
TEST_F(DriverTest, WaitTextWaitsForTheTextAnAnswerFromAnotherThreadBrings) {
  IUIComponentPtr name = Child(window, L"ID_NAME");
  // The thread holds its own reference to the edit and only queues the change, so the caption is
  // set on the GUI thread. Execute must therefore run queued work while it waits, or the text
  // would never arrive.
  std::thread answer([name] {
    qx::gui::QueueTask([name] { CUICallHelper(name).put_Caption(L"answered at last"); });
  });
  DriverResult r = d.Execute(L"wait-text ID_NAME answered at last 5000");
  // Joined before any check can leave the test, since destroying a std::thread that is still
  // joinable ends the process.
  answer.join();
  EXPECT_TRUE(r.ok) << Narrow(r.error);
  // With a time of 0 the text is compared once and the line fails without waiting.
  r = d.Execute(L"wait-text ID_NAME something else 0");
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, L"'ID_NAME' does not read \"something else\" after 0 ms");
  r = d.Execute(L"wait-text ID_NAME");
  EXPECT_FALSE(r.ok);
}

// Five messages are tried and two are printed: test.other.three lacks the prefix and
// test.watch.four comes after the watch is off. Named values print as key=value, and the single
// text of a send prints under the name value.
TEST_F(DriverTest, WatchPrintsThePostsAndSendsOfItsPrefixWithTheirValues) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(d.Execute(L"watch test.watch.").ok);
  ASSERT_TRUE(d.Execute(L"post-values test.watch.one a=1 b=x").ok);
  ASSERT_TRUE(d.Execute(L"send test.watch.two hello").ok);
  ASSERT_TRUE(d.Execute(L"post test.other.three").ok);
  ASSERT_TRUE(d.Execute(L"watch off").ok);
  ASSERT_TRUE(d.Execute(L"post test.watch.four").ok);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "bus: test.watch.one a=1 b=x\nbus: test.watch.two value=hello\n");
}

}  // namespace
}  // namespace qx::ui::test

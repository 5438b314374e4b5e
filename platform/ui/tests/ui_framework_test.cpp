// The UI framework: layouts, components, properties, commands per kind, events, dialogs and
// message boxes.
#include <fstream>

#include "platform/base/codepage.h"
#include "platform/ui/layout.h"
#include "platform/ui/tests/ui_fixture.h"

namespace qx::ui::test {
namespace {

// Drives the UI framework through its interfaces and checks result codes, properties, recorded
// events and window state. Many tests load a window from this one layout, which the fixture
// registers under a path of its own so that no file is needed; others add small layouts.
// Components are found by id and worked through DoCommand with a parameter tree or through the
// Driver's clicks and keys, while a RecordingPoint shows which layout's sink heard what. A call
// that waits, such as a modal dialog or an open message box, needs its answer scripted or queued
// as a task before the call is made.
const char kTestLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<layout>
  <window id="ID_TEST_WND" Caption="Test" Width="400" Height="300" Left="100" Top="50">
    <edit id="ID_NAME_INPUT" Caption="abc" Left="10" Top="10" Width="200" Height="24"/>
    <secureedit id="ID_SECRET" Left="10" Top="40"/>
    <checkbox id="ID_AGREE" Check="1" Left="10" Top="70"/>
    <combo id="ID_KIND"><entry>first</entry><entry>second</entry></combo>
    <list id="ID_ROWS"/>
    <web id="ID_WEB"/>
    <panel id="ID_PANE" Left="20" Top="100" Width="300" Height="100">
      <button id="ID_INNER_BUTTON" Left="5" Top="6" Width="50" Height="20"/>
      <label id="ID_HIDDEN_LABEL" Visible="0"/>
    </panel>
    <label id="ID_TEXT" p.78="by id" p.552="4869706"/>
  </window>
  <page id="ID_CHILD_PAGE" Width="200" Height="100">
    <button id="ID_CHILD_BUTTON"/>
    <button id="IDOK"/>
  </page>
  <dialog id="ID_TEST_DLG" Visible="0">
    <button id="IDOK"/>
    <button id="IDCANCEL"/>
    <button id="ID_OTHER"/>
  </dialog>
  <menu id="ID_TEST_MENU" Visible="0">
    <menuitem id="ID_ITEM_ONE" Caption="One"/>
  </menu>
</layout>
)";

class FrameworkTest : public UiTest {
 protected:
  // The base runs first because it resets the UI; an override registered before that could be lost
  // to the reset.
  void SetUp() override {
    UiTest::SetUp();
    SetLayoutOverride(L"test\\Test.xml", kTestLayout);
  }
};

TEST_F(FrameworkTest, RealLayoutFileLoadsWithEveryAddressedControl) {
  RecordingPoint point;
  IUIComponentPtr frame = Load(L"mainframe\\VZLoginFrame.xml", L"ID_VZLOGIN_FRAME", nullptr, &point);
  ASSERT_TRUE(frame);
  EXPECT_TRUE(Child(frame, L"ID_BTN_SETTING"));
  EXPECT_TRUE(Child(frame, L"id_btn_mainmenu")) << "ids are compared without regard to case";
  IUIComponentPtr page = Load(L"mainframe/vzloginpage.xml", L"ID_VZLOGIN_PAGE", frame);
  ASSERT_TRUE(page) << "either separator and any letter case name the file";
  EXPECT_TRUE(Child(frame, L"ID_LOGIN_USERID_INPUT")) << "a child layout's controls are found from the frame";
  IUIComponentPtr missing;
  // missing starts empty, so the check after this one shows that a failed search leaves nothing in
  // the out pointer.
  EXPECT_EQ(page->FindChild(L"ID_LOGIN_PASSWORD_ZOREDIT", &missing), E_FAIL);
  EXPECT_FALSE(missing);
}

// A control that a library provides exists only while that library is loaded; its children with it.
// The layout folders in order, the most recently added first; in each the name as written, else
// the same name in another letter case; a folder in the file's place is no file.
TEST_F(FrameworkTest, LayoutFilesAreLookedUpFolderByFolderInAnyLetterCase) {
  namespace fs = std::filesystem;
  const fs::path first = root_ / "first", second = root_ / "second";
  // Every file gets a root id of its own, so finding that id later proves which folder the file
  // was read from.
  auto put = [](const fs::path& file, const char* rootId) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "<layout><window id=\"" << rootId << "\"/></layout>";
  };
  put(first / "skin/Only.xml", "FIRST_ONLY");
  put(first / "Both.xml", "FIRST_BOTH");
  put(second / "Both.xml", "SECOND_BOTH");
  // Both the folder and the file name differ in case from the path asked for, case\Lower.xml, so
  // each part of the path has to be matched on its own.
  put(second / "CASE/lower.XML", "SECOND_CASE");
  put(first / "VARIANT.xml", "FIRST_VARIANT");
  put(second / "Variant.xml", "SECOND_VARIANT");
  fs::create_directories(first / "Dir.xml");
  put(second / "Dir.xml", "SECOND_DIR");
  // Added in reverse: first comes last here and is therefore the folder searched first.
  AddLayoutFolder(second.wstring());
  AddLayoutFolder(first.wstring());
  const struct { const wchar_t* path; const wchar_t* rootId; } cases[] = {
      {L"skin\\Only.xml", L"FIRST_ONLY"},
      {L"Both.xml", L"FIRST_BOTH"},
      {L"case\\Lower.xml", L"SECOND_CASE"},
      {L"Variant.xml", L"FIRST_VARIANT"},  // the first folder's other case before the second's exact name
      {L"Dir.xml", L"SECOND_DIR"},
      {L"missing.xml", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.path));
    std::shared_ptr<const LayoutFile> file;
    const HRESULT hr = LoadLayout(c.path, &file);
    // A null rootId marks the path that no folder holds.
    if (!c.rootId) {
      EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
      continue;
    }
    ASSERT_EQ(hr, S_OK);
    EXPECT_TRUE(file->Find(c.rootId));
  }
}

TEST_F(FrameworkTest, LibraryControlsExistOnlyWhileTheirLibraryIsLoaded) {
  // The name is taken with or without its extension and in any case. An empty name counts as a
  // library that is not loaded, not as a control without one: ID_PLAIN, which has no Library
  // attribute, is there in each round.
  const struct {
    const char* library;
    bool built;
  } cases[] = {{"user32.dll", true}, {"USER32", true}, {"NoSuchLibrary.dll", false}, {"", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    // Registering the same path again replaces the layout, so each round is built with its own
    // Library value.
    SetLayoutOverride(L"test\\Lib.xml", std::string("<layout><window id='ID_LIB_WND'><panel id='ID_PLAIN'/>"
                                                     "<secureedit id='ID_PROVIDED' Library='") +
                                             c.library + "'><button id='ID_INSIDE'/></secureedit></window></layout>");
    IUIComponentPtr window = Load(L"test\\Lib.xml", L"ID_LIB_WND", nullptr);
    ASSERT_TRUE(window);
    EXPECT_TRUE(Child(window, L"ID_PLAIN"));
    EXPECT_EQ(static_cast<bool>(Child(window, L"ID_PROVIDED")), c.built);
    // The button has no Library attribute of its own; it is there or missing only through the
    // control around it.
    EXPECT_EQ(static_cast<bool>(Child(window, L"ID_INSIDE")), c.built);
    window->Destroy();
  }
}

TEST_F(FrameworkTest, LoadingFailsForAMissingFileRootOrForeignParent) {
  IUIComponentPtr c;
  // A missing file gives a Win32 code, while a missing root and damaged XML both give E_FAIL. Only
  // the reason passed to the error listener tells those two apart, which the next test covers.
  EXPECT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Nope.xml", L"ID_X", nullptr, nullptr, &c),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Test.xml", L"ID_NOT_THERE", nullptr, nullptr, &c), E_FAIL);
  SetLayoutOverride(L"test\\Bad.xml", "<layout><window id='x'></layout>");
  EXPECT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Bad.xml", L"x", nullptr, nullptr, &c), E_FAIL);
  // One pointer served all three loads and is still empty, so none of the failures wrote a
  // component to it.
  EXPECT_FALSE(c);
}

TEST_F(FrameworkTest, EveryLayoutThatCannotBeLoadedIsReportedWithItsReason) {
  std::vector<std::pair<std::wstring, std::wstring>> reports;
  SetLayoutErrorListener([&](const std::wstring& path, const std::wstring& why) { reports.emplace_back(path, why); });
  // Ends inside an attribute value, so the parser cannot finish. The next layout is well-formed
  // XML and fails for another reason, the wrong outer element.
  SetLayoutOverride(L"test\\Cut.xml", "<layout><window id='x' Caption='");
  SetLayoutOverride(L"test\\NoLayout.xml", "<windows><window id='x'/></windows>");
  struct Case {
    const wchar_t* layout;
    const wchar_t* root;
    const wchar_t* reasonStart;
  } cases[] = {
      {L"test\\Nope.xml", L"ID_X", L"no such file in the layout folders"},
      {L"test\\Test.xml", L"ID_NOT_THERE", L"no window 'ID_NOT_THERE' in it"},
      {L"test\\Cut.xml", L"x", L"damaged XML ("},
      {L"test\\NoLayout.xml", L"x", L"no <layout> element"},
  };
  for (const auto& k : cases) {
    // Emptied each round, so that the count of 1 below means one report for this failure and not a
    // sum over the cases.
    reports.clear();
    IUIComponentPtr c;
    EXPECT_TRUE(FAILED(CUIHelper::LoadUIComponent2(0, k.layout, k.root, nullptr, nullptr, &c)));
    ASSERT_EQ(reports.size(), 1u) << std::string(k.layout, k.layout + wcslen(k.layout));
    EXPECT_EQ(reports[0].first, k.layout);
    // rfind with position 0 can match only at the start, which makes this a prefix test: "damaged
    // XML (" is followed by details that the test leaves open.
    EXPECT_EQ(reports[0].second.rfind(k.reasonStart, 0), 0u)
        << std::string(reports[0].second.begin(), reports[0].second.end());
  }
  reports.clear();
  Load(L"test\\Test.xml", L"ID_TEST_WND");
  EXPECT_TRUE(reports.empty()) << "a layout that loads is not reported";
  // The listener holds reports by reference, so it has to be taken out before that vector goes
  // away.
  SetLayoutErrorListener(nullptr);
}

TEST_F(FrameworkTest, PropertiesByNameAndByIdShareTheTextAndDriveTheWindow) {
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND");
  IUIComponentPtr text = Child(w, L"ID_TEXT");
  auto* prop = dynamic_cast<IUIProperty*>(text.GetInterfacePtr());
  ASSERT_NE(prop, nullptr);
  EXPECT_EQ(Text(text), L"by id") << "property 78 is the text";
  _variant_t caption(L"new");
  // Written by name and in lower case, then read by number 78 below: both ways have to reach one
  // stored text, the one the layout set through p.78.
  ASSERT_EQ(prop->SetProperty(L"caption", caption), S_OK);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(prop->GetPropertyById(78, &v), S_OK);
  EXPECT_EQ(std::wstring(V_BSTR(&v)), L"new");
  VariantClear(&v);
  EXPECT_EQ(prop->GetPropertyById(999, &v), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(prop->GetProperty(L"NoSuchProperty", &v), DISP_E_MEMBERNOTFOUND);

  IUIComponentPtr pane = Child(w, L"ID_PANE");
  auto* pp = dynamic_cast<IUIProperty*>(pane.GetInterfacePtr());
  // Visible is given as a boolean here and as an integer further down; the property has to take
  // both types.
  ASSERT_EQ(pp->SetProperty(L"Visible", _variant_t(false)), S_OK);
  // Found although its panel is hidden: visibility plays no part in FindChild.
  IUIComponentPtr inner = Child(w, L"ID_INNER_BUTTON");
  HWND h = nullptr;
  inner->GetHwnd(&h);
  EXPECT_FALSE(IsWindowVisible(h)) << "a hidden panel hides what it holds";
  ASSERT_EQ(pp->SetProperty(L"Visible", _variant_t(1)), S_OK);
  EXPECT_TRUE(IsWindowVisible(h));
  // Only the width changes. The left edge checked below is still the layout's 20, so resizing must
  // not move the panel.
  ASSERT_EQ(pp->SetProperty(L"Width", _variant_t(120)), S_OK);
  RECT r;
  pane->GetRect(&r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.right - r.left, 120);
  RECT screen;
  inner->GetScreenRect(&screen);
  // The offsets of window, panel and button add up to 125, and for the top to 156; no border or
  // title height comes in between.
  EXPECT_EQ(screen.left, 100 + 20 + 5) << "child rectangles are relative to their parent";
  EXPECT_EQ(screen.top, 50 + 100 + 6);
}

// One row of the command table below. fill writes the arguments into the parameter tree before the
// command, and check looks at the component and the answers in the same tree after it; either may
// be empty.
struct CommandCase {
  const wchar_t* control;
  LONG command;
  std::function<void(IXParam*)> fill;
  HRESULT expected;
  std::function<void(IUIComponent*, IXParam*)> check;
};

// The rows run in order on one window and build on each other, so moving or removing one changes
// what later rows of the same control must expect.
TEST_F(FrameworkTest, CommandsAreAnsweredPerKind) {
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND");
  auto intOf = [](IXParam* p, const wchar_t* name) {
    // No row expects -99, so an answer the command never wrote cannot pass for the -1 that means
    // no selection.
    INT v = -99;
    p->GetIntByName(name, &v);
    return v;
  };
  auto strOf = [](IXParam* p, const wchar_t* name) {
    BSTR b = nullptr;
    p->GetStringByName(name, &b);
    std::wstring s = b ? b : L"";
    // The caller owns the string it gets back and frees it; SysFreeString accepts null, so a
    // missing value needs no branch.
    SysFreeString(b);
    return s;
  };
  // The list rows follow one state. Two adds give a count of 2 and no selection, -1. Selecting 1
  // works and selecting 2 is out of range. Removing entry 0 moves the selected entry from 1 to 0
  // and leaves a count of 1, so removing index 1 is refused. Removing 0 again empties the list,
  // and the selection is back at -1.
  std::vector<CommandCase> cases = {
      {L"ID_ROWS", 832, [](IXParam* p) { p->SetStringByName(L"SzString", L"row one"); }, S_OK, nullptr},
      {L"ID_ROWS", 832, [](IXParam* p) { p->SetStringByName(L"SzString", L"row two"); }, S_OK, nullptr},
      {L"ID_ROWS", 713, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"ItemCount"), 2); }},
      {L"ID_ROWS", 830, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), -1); }},
      {L"ID_ROWS", 831, [](IXParam* p) { p->SetIntByName(L"Select", 1); }, S_OK, nullptr},
      {L"ID_ROWS", 830, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), 1); }},
      {L"ID_ROWS", 831, [](IXParam* p) { p->SetIntByName(L"Select", 2); }, E_INVALIDARG, nullptr},
      {L"ID_ROWS", 833, [](IXParam* p) { p->SetIntByName(L"Index", 0); }, S_OK, nullptr},
      {L"ID_ROWS", 830, nullptr, S_OK,
       [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), 0) << "the selection follows its entry"; }},
      {L"ID_ROWS", 713, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"ItemCount"), 1); }},
      {L"ID_ROWS", 833, [](IXParam* p) { p->SetIntByName(L"Index", 1); }, E_INVALIDARG, nullptr},
      {L"ID_ROWS", 833, [](IXParam* p) { p->SetIntByName(L"Index", 0); }, S_OK, nullptr},
      {L"ID_ROWS", 830, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), -1); }},
      {L"ID_KIND", 831, [](IXParam* p) { p->SetIntByName(L"Select", 1); }, S_OK,
       [](IUIComponent* c, IXParam*) { EXPECT_EQ(Text(c), L"second") << "a drop-down list shows its selection"; }},
      {L"ID_NAME_INPUT", 155, [](IXParam* p) { p->SetIntByName(L"StartChar", 0); p->SetIntByName(L"EndChar", -1); },
       S_OK, nullptr},
      {L"ID_NAME_INPUT", 155, nullptr, E_POINTER, nullptr},
      {L"ID_NAME_INPUT", 498, nullptr, S_OK,
       [](IUIComponent* c, IXParam*) {
         HWND h;
         c->GetHwnd(&h);
         // Command 498 gives the control the keyboard focus, so its window has to be the focused
         // one.
         EXPECT_EQ(GetFocus(), h);
       }},
      {L"ID_SECRET", 33, [](IXParam* p) { p->SetStringByName(L"bstrValue", L"DES_1_cipher"); }, S_OK, nullptr},
      {L"ID_SECRET", 31, nullptr, S_OK,
       [&](IUIComponent*, IXParam* p) { EXPECT_EQ(strOf(p, L"bstrValue"), L"DES_1_cipher"); }},
      {L"ID_SECRET", 32, [](IXParam* p) { p->SetValueByName(L"Val", _variant_t(static_cast<unsigned short>(3))); },
       S_OK, nullptr},
      // The input mode is an unsigned 16-bit number; a 32-bit 3 is refused.
      {L"ID_SECRET", 32, [](IXParam* p) { p->SetValueByName(L"Val", _variant_t(3L)); }, E_INVALIDARG, nullptr},
      {L"ID_SECRET", 32, nullptr, E_POINTER, nullptr},
      {L"ID_SECRET", 33, nullptr, E_POINTER, nullptr},
      {L"ID_AGREE", 57, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), 1); }},
      {L"ID_AGREE", 56, [](IXParam* p) { p->SetIntByName(L"Check", 0); }, S_OK, nullptr},
      {L"ID_AGREE", 57, nullptr, S_OK, [&](IUIComponent*, IXParam* p) { EXPECT_EQ(intOf(p, L"Result"), 0); }},
      {L"ID_AGREE", 38, nullptr, S_OK,
       [](IUIComponent* c, IXParam*) { VARIANT v;
         VariantInit(&v);
         dynamic_cast<IUIProperty*>(c)->GetProperty(L"Check", &v);
         // The rows before set Check to 0, so a single toggle has to give 1.
         EXPECT_EQ(V_I4(&v), 1) << "38 toggles a check box"; }},
      {L"ID_WEB", 48, [](IXParam* p) { p->SetStringByName(L"bszURL", L"zorres:///WebUI/QrCode/vzqrcode.htm?text=a"); },
       S_OK,
       [](IUIComponent* c, IXParam*) {
         VARIANT v;
         VariantInit(&v);
         dynamic_cast<IUIProperty*>(c)->GetProperty(L"URL", &v);
         EXPECT_EQ(std::wstring(V_BSTR(&v)), L"zorres:///WebUI/QrCode/vzqrcode.htm?text=a");
         VariantClear(&v);
       }},
      {L"ID_WEB", 1220, nullptr, S_OK, nullptr},
      {L"ID_WEB", 1166, nullptr, S_OK, nullptr},
      {L"ID_INNER_BUTTON", 832, nullptr, E_NOTIMPL, nullptr},
      {L"ID_TEXT", 31, nullptr, E_NOTIMPL, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::string(c.control, c.control + wcslen(c.control)) << " " << c.command);
    IUIComponentPtr target = Child(w, c.control);
    ASSERT_TRUE(target);
    IXParamPtr p = Tree();
    if (c.fill) c.fill(p);
    // Rows without fill that expect E_POINTER pass no tree at all. The other rows without fill
    // pass an empty one, so that E_NOTIMPL comes from the kind of control and not from a missing
    // argument.
    bool nullParam = !c.fill && c.expected == E_POINTER;
    EXPECT_EQ(target->DoCommand(c.command, nullParam ? nullptr : p.GetInterfacePtr()), c.expected);
    if (c.check) c.check(target, p);
  }
}

TEST_F(FrameworkTest, CreatedReachesOwnAndEnclosingSinksButDestroyedOnlyItsOwn) {
  RecordingPoint outer, inner;
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND", nullptr, &outer);
  // One event for the whole load: the controls inside the window do not announce themselves one by
  // one.
  ASSERT_EQ(outer.events.size(), 1u);
  EXPECT_EQ(outer.events[0].event, kEventCreated);
  EXPECT_EQ(outer.events[0].component, w.GetInterfacePtr());
  EXPECT_EQ(outer.events[0].wParam, reinterpret_cast<WPARAM>(w.GetInterfacePtr()));
  // Cleared so that the counts below belong to the second load alone.
  outer.events.clear();

  // The page is loaded under w with a sink of its own, so this one load is heard twice, once by
  // each layout's sink.
  IUIComponentPtr page = Load(L"test\\Test.xml", L"ID_CHILD_PAGE", w, &inner);
  ASSERT_EQ(inner.events.size(), 1u);
  ASSERT_EQ(outer.events.size(), 1u);
  EXPECT_EQ(outer.events[0].component, w.GetInterfacePtr()) << "the enclosing layout sees its own root";
  EXPECT_EQ(outer.events[0].wParam, reinterpret_cast<WPARAM>(page.GetInterfacePtr()))
      << "and the created one in wParam, so its handler can tell them apart";
  outer.events.clear();
  inner.events.clear();

  page->Destroy();
  // Counted by kind, so other events sent during the destruction would not disturb the check.
  EXPECT_EQ(inner.Events(kEventDestroyed).size(), 1u);
  EXPECT_TRUE(outer.Events(kEventDestroyed).empty());
  IUIComponentPtr gone;
  // The button was reachable through w only by way of the page, so destroying the page takes it
  // out of the search.
  EXPECT_EQ(w->FindChild(L"ID_CHILD_BUTTON", &gone), E_FAIL);
  EXPECT_EQ(page->DoCommand(498, nullptr), E_FAIL) << "a destroyed component refuses work";
}

TEST_F(FrameworkTest, CommandsBubbleToEnclosingLayoutsUntilHandled) {
  RecordingPoint outer, inner;
  // Accepts only the child button. The page's IDOK stays unhandled, which is what sends it on to
  // the outer sink.
  inner.handle = [](const Event& e) { return e.controlId == L"ID_CHILD_BUTTON"; };
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND", nullptr, &outer);
  IUIComponentPtr page = Load(L"test\\Test.xml", L"ID_CHILD_PAGE", w, &inner);
  Driver d;
  std::wstring err;
  ASSERT_TRUE(d.Click(L"ID_CHILD_BUTTON", &err)) << std::string(err.begin(), err.end());
  EXPECT_EQ(inner.Commands(), std::vector<std::wstring>{L"ID_CHILD_BUTTON"});
  EXPECT_TRUE(outer.Commands().empty()) << "a handled command stops";
  // The part before the slash picks the window to search. That window has no IDOK of its own, so
  // the click lands on the one in the child page.
  ASSERT_TRUE(d.Click(L"ID_TEST_WND/IDOK", &err));
  EXPECT_EQ(outer.Commands(), std::vector<std::wstring>{L"IDOK"}) << "an unhandled one goes up";
  // On its way up the event is given the outer layout's root as its component, not the page it
  // came from.
  EXPECT_EQ(outer.events.back().component, w.GetInterfacePtr());
  EXPECT_EQ(outer.events.back().code, kNotifyClick);
}

TEST_F(FrameworkTest, WindowTimersArriveAsEvent275) {
  RecordingPoint point;
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND", nullptr, &point);
  IUIComponentPtr inner = Child(w, L"ID_INNER_BUTTON");
  HWND h;
  inner->GetHwnd(&h);
  // 1000 is the timer's id, which comes back in wParam; 500 is its period in milliseconds.
  ASSERT_NE(SetTimer(h, 1000, 500, nullptr), 0u);
  qx::gui::AdvanceClockAndRun(499);
  EXPECT_TRUE(point.Events(kEventTimer).empty());
  // 499 and 1001 add up to 1500 milliseconds, so the timer has fired at 500, 1000 and 1500: three
  // events.
  qx::gui::AdvanceClockAndRun(1001);
  ASSERT_EQ(point.Events(kEventTimer).size(), 3u) << "a control's timer goes to its layout's event point";
  EXPECT_EQ(point.events.back().wParam, 1000u);
  KillTimer(h, 1000);
  w->Destroy();
  // Four more periods pass; with the timer killed and the window destroyed, the count must stay at
  // 3.
  qx::gui::AdvanceClockAndRun(2000);
  EXPECT_EQ(point.Events(kEventTimer).size(), 3u);
}

TEST_F(FrameworkTest, ModalDialogEndsThroughEndDialogOrItsOkAndCancelButtons) {
  // A null click stands for the round that ends the dialog by EndDialog, whose number DoModal then
  // has to return.
  struct Case {
    const wchar_t* click;
    int expected;
  } cases[] = {{L"IDOK", IDOK}, {L"IDCANCEL", IDCANCEL}, {nullptr, 7}};
  for (const auto& c : cases) {
    RecordingPoint point;
    // Only ID_OTHER is handled. OK and Cancel stay unhandled, so that the dialog's own reaction to
    // them can end it.
    point.handle = [](const Event& e) { return e.controlId == L"ID_OTHER"; };
    // DoModal does not return before the dialog ends, so the clicks are queued first and run from
    // its message loop. Capturing by reference works because the task runs within this round.
    qx::gui::QueueTask([&] {
      Driver d;
      if (c.click) {
        d.Click(c.click);
      } else {
        d.Click(L"ID_OTHER");  // handled: the dialog stays
        IUIComponentPtr dlg = d.FindWindow(L"ID_TEST_DLG");
        ASSERT_TRUE(dlg);
        // Given a button inside the dialog, not the dialog itself: EndDialog has to find the modal
        // dialog that holds it.
        CDialogHelper::EndDialog(Child(dlg, L"ID_OTHER"), 7);
      }
    });
    CDialogHelper helper(nullptr, L"test\\Test.xml", L"ID_TEST_DLG");
    EXPECT_EQ(helper.DoModal(&point), c.expected);
    EXPECT_FALSE(Driver().FindWindow(L"ID_TEST_DLG")) << "the dialog is gone after its run";
    EXPECT_EQ(point.Events(kEventDestroyed).size(), 1u);
  }
  CDialogHelper missing(nullptr, L"test\\Test.xml", L"ID_NOT_THERE");
  RecordingPoint p;
  // A dialog that cannot be built returns -1 without waiting, so no task is queued for this call.
  EXPECT_EQ(missing.DoModal(&p), -1);
  EXPECT_EQ(CDialogHelper::EndDialog(Load(L"test\\Test.xml", L"ID_TEST_WND"), 1), E_FAIL)
      << "a window that is no modal dialog cannot be ended";
}

TEST_F(FrameworkTest, MenuTrackedByCommand410SendsItemClicksToItsEventPoint) {
  RecordingPoint owner;
  // Loaded without an event point; the receiver of its clicks is named only when the menu is
  // opened.
  IUIComponentPtr menu = Load(L"test\\Test.xml", L"ID_TEST_MENU");
  IXParamPtr add = Tree();
  add->SetStringByName(L"ID", L"ID_ITEM_TWO");
  add->SetStringByName(L"strText", L"Two");
  // Command 405 adds an entry at run time. ID_ITEM_TWO is not in the layout, so the click further
  // down can only hit this one.
  ASSERT_EQ(menu->DoCommand(405, add), S_OK);
  IXParamPtr track = Tree();
  track->SetValueByName(L"x", _variant_t(300));
  track->SetValueByName(L"y", _variant_t(200));
  // RecordingPoint has two interface bases, so the cast picks the one whose address goes into the
  // tree as a bare pointer.
  track->SetPointerByName(L"EventPointPtr", static_cast<IUIEventPoint*>(&owner));
  // With DoModal 0 the command returns while the menu is still open, which lets the test look at
  // it and click. The value is a 16-bit integer.
  track->SetValueByName(L"DoModal", _variant_t(static_cast<short>(0), VT_I2));
  ASSERT_EQ(menu->DoCommand(410, track), S_OK);
  HWND h;
  menu->GetHwnd(&h);
  RECT r;
  GetWindowRect(h, &r);
  EXPECT_TRUE(IsWindowVisible(h));
  EXPECT_EQ(r.left, 300);
  EXPECT_EQ(r.top, 200);
  EXPECT_GT(owner.refs.load(), 1u) << "the menu keeps its receiver while it is open";
  Driver d;
  ASSERT_TRUE(d.Click(L"ID_ITEM_TWO"));
  EXPECT_EQ(owner.Commands(), std::vector<std::wstring>{L"ID_ITEM_TWO"});
  EXPECT_FALSE(IsWindowVisible(h)) << "a chosen item closes the menu";
  // Closing gives back the reference that opening took, so the menu holds nothing of the stack
  // object.
  EXPECT_EQ(owner.refs.load(), 1u);
}

TEST_F(FrameworkTest, MessageBoxesTakeScriptedAnswersElseTheirDefaultButton) {
  // Answers are used up in the order they were scripted, whichever call opens the box: Cancel for
  // the first, Yes for the second. Then none is left. The third box takes its second button, No,
  // and the fourth, which names no buttons, takes OK.
  ScriptAnswer(IDCANCEL);
  ScriptAnswer(IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, L"one", L"cap", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(CUICallHelper::UIMessageBox(nullptr, L"two", L"cap", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, L"three", L"cap", MB_YESNO | MB_DEFBUTTON2), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, L"four", L"cap", MB_ICONWARNING), IDOK);
  auto records = MessageBoxRecords();
  ASSERT_EQ(records.size(), 4u);
  EXPECT_TRUE(records[0].scripted);
  EXPECT_FALSE(records[2].scripted);
  EXPECT_EQ(records[3].flags, static_cast<UINT>(MB_ICONWARNING));
}

TEST_F(FrameworkTest, InteractiveBoxesWaitInTheLoopUntilAnsweredOrClosedAll) {
  SetInteractive(true);
  int ticks = 0;
  // The box waits inside MessageBoxW, so the task that answers it must be queued before the call.
  qx::gui::QueueTask([&] {
    ++ticks;
    EXPECT_EQ(OpenMessageBoxCount(), 1);
    EXPECT_TRUE(AnswerOpen(IDRETRY));
  });
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_RETRYCANCEL), IDRETRY);
  EXPECT_EQ(ticks, 1) << "the loop ran while the box was open";

  IUIMsgBoxManager* mgr = nullptr;
  ASSERT_EQ(GetUICoreInstance()->GetUIService(L"IID.UI.MsgBoxManager", reinterpret_cast<void**>(&mgr)), S_OK);
  qx::gui::QueueTask([&] { mgr->CloseAll(); });
  // Closed from outside, a Yes/No box has no Cancel to report and returns IDNO; the closed mark in
  // its record tells this from a real No.
  EXPECT_EQ(MessageBoxW(nullptr, L"t", L"c", MB_YESNO), IDNO);
  EXPECT_TRUE(MessageBoxRecords().back().closed);
  // Starts as a pointer that is not null, so that the last check proves the failed call cleared
  // it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetUICoreInstance()->GetUIService(L"IID.UI.Unknown", &none), E_FAIL);
  EXPECT_EQ(none, nullptr);
}

TEST_F(FrameworkTest, ScriptedDialogAnswerEndsTheDialogOnceBuilt) {
  // Written in lower case although the layout has capitals, so the match must ignore case. No task
  // is queued here: the scripted answer alone has to end DoModal.
  ScriptDialogAnswer(L"id_test_dlg", 6);
  RecordingPoint point;
  CDialogHelper helper(nullptr, L"test\\Test.xml", L"ID_TEST_DLG");
  EXPECT_EQ(helper.DoModal(&point), 6);
  EXPECT_EQ(point.Events(kEventCreated).size(), 1u) << "its handler ran first";
}

TEST_F(FrameworkTest, InputPassesPreProcessorsAndFiltersBeforeTheWindow) {
  struct Pre : IGlobalUIMessagePreProcess {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Fixed numbers, since the object is on the stack and nothing here depends on its count.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT PreProcessMessage(IUIComponent*, HWND, UINT message, WPARAM, LPARAM, BOOL* handled) override {
      seen.push_back(message);
      *handled = FALSE;
      return S_OK;
    }
    std::vector<UINT> seen;
  } pre;
  GetUICore()->AddGlobalUIMessagePreProcess(&pre);
  RecordingPoint point;
  point.filter = true;
  point.swallowKey = VK_RETURN;
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND", nullptr, &point);
  Driver d;
  ASSERT_TRUE(d.PressKey(L"ID_NAME_INPUT", VK_RETURN));
  ASSERT_TRUE(d.PressKey(L"ID_NAME_INPUT", 'A'));
  // Two keys with a press and a release each make four messages. The first one is in the list
  // although the filter swallows it, so the pre-processor is not bypassed by a filter.
  EXPECT_EQ(pre.seen, (std::vector<UINT>{WM_KEYDOWN, WM_KEYUP, WM_KEYDOWN, WM_KEYUP}));
  EXPECT_EQ(point.filtered.size(), 4u) << "the layout's event point is asked as a message filter";
  int keyDowns = 0;
  // Window messages reach DispatchEvent under their own numbers, so a key press can be counted
  // like any other event.
  for (const auto& e : point.events)
    if (e.event == WM_KEYDOWN) ++keyDowns;
  EXPECT_EQ(keyDowns, 1) << "the swallowed Enter never reached the window";
  // The object is about to leave the stack and has to be unregistered first. A second removal
  // finds nothing and answers S_FALSE, which is no failure code.
  EXPECT_EQ(GetUICore()->RemoveGlobalUIMessagePreProcess(&pre), S_OK);
  EXPECT_EQ(GetUICore()->RemoveGlobalUIMessagePreProcess(&pre), S_FALSE);
}

// A compound edit's "Caption" is its inner edit's text, both ways; an edit reports the selection
// command 155 set, clamped to its text.
TEST_F(FrameworkTest, CompoundEditShowsItsInnerEditsTextAndEditsTheirSelection) {
  // The edit sits in a panel inside the compound, so the compound has to look further down than
  // its direct children.
  SetLayoutOverride(L"test\\Compound.xml", R"(<layout><window id="ID_W">
    <compoundedit id="ID_FIELD"><panel id="ID_DECO"><edit id="ID_FIELD_EDIT" Caption="abc"/></panel></compoundedit>
  </window></layout>)");
  IUIComponentPtr w = Load(L"test\\Compound.xml", L"ID_W");
  IUIComponentPtr field, inner;
  ASSERT_EQ(w->FindChild(L"ID_FIELD", &field), S_OK);
  ASSERT_EQ(w->FindChild(L"ID_FIELD_EDIT", &inner), S_OK);
  EXPECT_EQ(Text(field), L"abc");
  ASSERT_EQ(IUIPropertyPtr(field)->SetProperty(L"Caption", _variant_t(L"typed")), S_OK);
  EXPECT_EQ(Text(inner), L"typed");
  EXPECT_EQ(Text(field), L"typed");
  // The text is "typed", five characters. An end of 99 is cut to 5, and -1 stands for the end of
  // the text at either side, so -1,-1 puts the caret at 5 with nothing selected.
  struct Case {
    LONG start, end, wantStart, wantEnd;
  } cases[] = {{5, 5, 5, 5}, {1, 3, 1, 3}, {0, 99, 0, 5}, {-1, -1, 5, 5}};
  for (const Case& c : cases) {
    IXParamPtr p;
    ASSERT_EQ(CreateXParam(&p), S_OK);
    p->SetIntByName(L"StartChar", c.start);
    p->SetIntByName(L"EndChar", c.end);
    ASSERT_EQ(inner->DoCommand(155, p), S_OK);
    _variant_t start, end;
    ASSERT_EQ(IUIPropertyPtr(inner)->GetProperty(L"SelStart", &start), S_OK);
    ASSERT_EQ(IUIPropertyPtr(inner)->GetProperty(L"SelEnd", &end), S_OK);
    EXPECT_EQ(static_cast<LONG>(start), c.wantStart) << c.start << "," << c.end;
    EXPECT_EQ(static_cast<LONG>(end), c.wantEnd) << c.start << "," << c.end;
  }
}

TEST_F(FrameworkTest, TextGuardOfAnEditCanRefuseAReadOfItsCaption) {
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND");
  IUIComponentPtr edit = Child(w, L"ID_NAME_INPUT");
  // Static because the handler below captures nothing and can reach only such a variable. It is
  // set again on the next line, since a static keeps its value when the test is repeated in one
  // process.
  static int allow = 0;
  allow = 0;
  // The handler is asked before the edit answers WM_GETTEXT. Setting handled with a result of 0
  // ends the read with no text; leaving it FALSE lets the edit give its own.
  CUICallHelper(edit).UIEventPointInterface()->RegisterEvent(
      WM_GETTEXT,
      [](IUIComponent*, UINT, WPARAM, LPARAM, void*, BOOL* handled) -> LRESULT {
        *handled = allow ? FALSE : TRUE;
        // Used up by every read, allowed or not, so the third read below is refused again.
        allow = 0;
        return 0;
      },
      1, nullptr);
  EXPECT_EQ(Text(edit), L"") << "the guard swallowed the read";
  allow = 1;
  EXPECT_EQ(Text(edit), L"abc");
  EXPECT_EQ(Text(edit), L"") << "one read per permission";
}

TEST_F(FrameworkTest, AppModuleKeepsTheCoreOnlyWhenInitAnswersExactlyS_OK) {
  struct App : CUIAppModule<App> {
    HRESULT InitInstance() override {
      ++inits;
      return result;
    }
    IUICore* Core() const { return m_pUICore; }
    int inits = 0;
    HRESULT result = S_OK;
  };
  struct Case {
    HRESULT init, instance, expected;
    bool kept;
    // S_FALSE is a success code for SUCCEEDED, yet it is treated like a failure: the core is not
    // kept and InitInstance does not run. In the second row Init was fine and only InitInstance
    // failed, so the core pointer stays set.
    int inits;
  } cases[] = {
      {S_OK, S_OK, S_OK, true, 1},
      {S_OK, E_ACCESSDENIED, E_ACCESSDENIED, true, 1},
      {S_FALSE, S_OK, S_FALSE, false, 0},
      {E_FAIL, S_OK, E_FAIL, false, 0},
  };
  for (const auto& c : cases) {
    SetUICoreInitResult(c.init);
    // Empties the call log, so that an Uninit found below was made in this round.
    ClearUICoreCalls();
    App app;
    app.result = c.instance;
    EXPECT_EQ(app.StartUiControlsAndInitInstance(nullptr, L"start"), c.expected);
    EXPECT_EQ(app.Core() != nullptr, c.kept);
    EXPECT_EQ(app.inits, c.inits);
    auto calls = UICoreCalls();
    bool uninit = std::find(calls.begin(), calls.end(), L"Uninit") != calls.end();
    // True for the second row alone: where Init did not answer S_OK there is no core to take down.
    EXPECT_EQ(uninit, FAILED(c.instance) && c.init == S_OK) << "a failed InitInstance uninitialises the core";
    if (!c.kept) {
      EXPECT_EQ(app.RunMessageLoop(), E_UNEXPECTED) << "no loop that nothing could end";
    }
  }
  // The scripted result is not part of the App object, so it is put back once the rows are done.
  SetUICoreInitResult(S_OK);
}

TEST_F(FrameworkTest, EditReportsFocusAndTheColourSinksHearColorize) {
  RecordingPoint point;
  IUIComponentPtr w = Load(L"test\\Test.xml", L"ID_TEST_WND", nullptr, &point);
  Child(w, L"ID_NAME_INPUT")->SetFocus();
  ASSERT_FALSE(point.events.empty());
  EXPECT_EQ(point.events.back().controlId, L"ID_NAME_INPUT");
  EXPECT_EQ(point.events.back().code, kNotifyEditFocus);

  struct Sink : IUIColorizeSink {
    HRESULT QueryInterface(REFIID, void** ppv) override {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    // Counts for real, unlike the pre-processor above, so that the end of the test can check the
    // references taken by the registration.
    ULONG AddRef() override { return ++refs; }
    ULONG Release() override { return --refs; }
    HRESULT OnColorize(ULONG color) override {
      colors.push_back(color);
      return S_OK;
    }
    ULONG refs = 1;
    std::vector<ULONG> colors;
  } sink;
  IUIResourceManager* rm = nullptr;
  GetUICoreInstance()->GetResourceManager(&rm);
  ASSERT_EQ(rm->AddColorizeSink(&sink), S_OK);
  // The second registration is turned down and takes no further reference; otherwise one removal
  // could not bring the count back to 1.
  EXPECT_EQ(rm->AddColorizeSink(&sink), S_FALSE);
  rm->ApplyColorize(0x123456);
  EXPECT_EQ(rm->RemoveColorizeSink(&sink), S_OK);
  rm->ApplyColorize(0x654321);
  // The second colour is applied after the removal, so only the first may be in the list.
  EXPECT_EQ(sink.colors, std::vector<ULONG>{0x123456});
  EXPECT_EQ(sink.refs, 1u) << "the reference taken at registration is given back";
}

}  // namespace
}  // namespace qx::ui::test

// The workbench login frame on its own: which page each entry brings forward and how tall the
// frame is then, the error line by bus message, the exit rules of closing, and the settings button.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/XParamHelpers.h"
#include "login/VZLoginFrame.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/versioninfo.h"
#include "platform/services/helpplugin.h"
#include "platform/services/loginservice.h"
#include "platform/services/logintheme.h"
#include "platform/base/codepage.h"
#include "core/UIPropertyHelpers.h"
#include "platform/services/systemsetting.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

// Fixture for a bare login frame with a bus spy beside it. Some tests below call TeardDown and
// SetUp themselves to get a fresh frame for each table row, so both have to work several times
// within one test, and such a loop has to end on SetUp because gtest runs TearDown once more.
class LoginFrameTest : public qxtest::WorkbenchFrameTest {
 protected:
  void SetUp() override {
    WorkbenchFrameTest::SetUp();
    // The settings-button test compares the whole list of recorded calls, so a call left from an
    // earlier test would make it fail.
    qx::services::ClearSystemSettingCalls();
  }

  void MakeFrame(const wchar_t* presetUser = L"alice") { OpenFrame(presetUser, L"login", true); }
  // Which of account page, step window, role window and QR security page are shown.
  std::wstring Shown() const {
    std::wstring s;
    // One generic lambda serves the four unrelated child types. A child that was never made, has
    // no UI component or fails the query counts as not shown, since v starts out false.
    auto visible = [](auto* child) {
      VARIANT_BOOL v = VARIANT_FALSE;
      return child && child->GetUIComponent() && SUCCEEDED(child->GetUIComponent()->IsVisible(&v)) && v;
    };
    // The order of these checks is part of the result: tables compare the whole string, trailing
    // blank included, so step and role windows shown together read "step role ".
    if (visible(frame_->GetLoginPage())) s += L"page ";
    if (visible(frame_->GetStepWnd())) s += L"step ";
    if (visible(frame_->GetInitRoleWnd())) s += L"role ";
    if (visible(frame_->GetQrSecurityPage())) s += L"qr ";
    return s;
  }
  LONG FrameWidth() const {
    RECT rc{};
    frame_->GetUIComponent()->GetRect(&rc);
    return rc.right - rc.left;
  }
  // Hands the event straight to the frame's handler, past the window's message queue. Whatever the
  // handler posts is still waiting on return, so callers run the loop before they look at it.
  void Event(LONG event, WPARAM wParam = 0) {
    LONG result = 0;
    BOOL handled = FALSE;
    EXPECT_EQ(frame_->DispatchEvent(frame_->GetUIComponent(), event, frame_->GetHwnd(), wParam, 0, &result, &handled),
              S_OK);
  }
  size_t ExitRequests() const { return spy_->Count(L"im.ui.reqexit"); }
};

// The third row leaves the site "dezodire" in the session but not signed in, and still expects the
// plugin service: the site counts only together with the login flag.
TEST_F(LoginFrameTest, FeedbackOpensTheHelpCentreOfTheUsersSite) {
  struct Case {
    const wchar_t* site;
    bool signedIn;
    const wchar_t* message;
  } cases[] = {
      {L"dezodire", true, L"vz.ui.vztoolwndmgr.openBulkorhelpcenter"},
      {L"dodavero", true, L"vz.ui.vztoolwndmgr.openpluginservice"},
      {L"dezodire", false, L"vz.ui.vztoolwndmgr.openpluginservice"},  // no site before a login
      {L"DEZODIRE", true, L"vz.ui.vztoolwndmgr.openpluginservice"},   // the exact name only
  };
  // The help plugin's key as the help-plugin service reads it.
  struct KeyFile {
    explicit KeyFile(const fs::path& p) {
      // The stream is a temporary, so the file is written and closed at the end of this statement,
      // before the service is given its path.
      std::ofstream(p) << "[plugin]\nappkey=help-9\n";
      qx::services::SetHelpPluginFile(p.wstring());
    }
    // Done in a destructor so that the path is also taken back when a failed ASSERT leaves the
    // test early.
    ~KeyFile() { qx::services::SetHelpPluginFile(L""); }
  } keyFile(root_ / "helpplugin.ini");
  MakeFrame(L"");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site);
    qx::services::LoginSession session;
    session.vzLogined = c.signedIn;
    session.site = c.site;
    session.account = L"alice";
    qx::services::SetLoginSessionForTesting(session);
    // A new spy for each row, so the counts below start from zero.
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    // The command travels as a pointer inside wParam, so the record has to stay alive until the
    // dispatch has returned.
    UICommandRecord record{0, nullptr, L"ID_MITEM_FEEDBACK"};
    Event(qx::ui::kEventCommand, reinterpret_cast<WPARAM>(&record));
    qx::gui::RunUntilIdle();
    // A sum of one rules out both messages going out as well as one going out twice; which of the
    // two it was is settled by the lookup of c.message below.
    EXPECT_EQ(spy_->Count(L"vz.ui.vztoolwndmgr.openBulkorhelpcenter") + spy_->Count(L"vz.ui.vztoolwndmgr.openpluginservice"),
              1u);
    qx::zqcore::BusRecord post;
    ASSERT_TRUE(spy_->Last(c.message, &post));
    EXPECT_EQ(post.kind, qx::zqcore::BusRecord::kPost);
    if (std::wstring(c.message) == L"vz.ui.vztoolwndmgr.openpluginservice") {
      std::map<CString, CString> items;
      ASSERT_EQ(LoadItemMapFromXParam(QueryXParam(post.param), L"item", &items), S_OK);
      const std::map<CString, CString> expected{{L"appkey", L"help-9"}, {L"tab", L"help"}};
      // The whole map is compared, so an additional item fails as much as a wrong one. "help-9" is
      // the key written to the file above.
      EXPECT_EQ(items, expected);
    } else {
      EXPECT_FALSE(post.param);
    }
  }
  qx::services::SetLoginSessionForTesting(qx::services::LoginSession());
}

TEST_F(LoginFrameTest, CreationShowsTheAccountPageWithItsPresetUserAndAHiddenStepWindow) {
  for (const wchar_t* preset : {L"alice", L""}) {
    SCOPED_TRACE(preset);
    MakeFrame(preset);
    EXPECT_EQ(Shown(), L"page ");
    EXPECT_EQ(frame_->GetFrameHeight(), 320);
    // No saved account to preset: the account box shows its banner.
    EXPECT_EQ(frame_->GetLoginPage()->GetPresetUserId(), _bstr_t(preset));
    EXPECT_TRUE(frame_->GetLoginPage()->GetBanner().IsBannerShown());
    EXPECT_EQ(frame_->GetBackgroundImage(), _bstr_t(L"loginpage\\loginpage_background.png"));
    // The next preset needs a frame made from scratch, because the preset user is given when the
    // frame is opened.
    TearDown();
    SetUp();
  }
}

// The rows run in order on one frame, and some expect what an earlier row left behind. The kick
// sets its text and the height 366; the security check and the role window change neither, so both
// rows still expect them, until the step page clears the text and goes back to 320. Moving a row
// changes what its neighbours should expect.
TEST_F(LoginFrameTest, EachEntryShowsItsPageAtItsHeightAndKeepsTheChildrenItMade) {
  MakeFrame();
  CVZLoginPage* page = frame_->GetLoginPage();
  CVZLoginStepWnd* step = frame_->GetStepWnd();
  ASSERT_TRUE(page && step);
  // Measured once before the first entry, as the reference for every row.
  const LONG width = FrameWidth();
  struct Case {
    const char* name;
    std::function<void(CVZLoginFrame&)> entry;
    std::wstring shown;
    LONG height;
    std::wstring error;
  } cases[] = {
      {"step page", [](CVZLoginFrame& f) { f.ShowStepPage(); }, L"step ", 320, L""},
      {"error with text",
       [](CVZLoginFrame& f) { f.ReturnToLoginPageOnError(L"alice", 1, L"7", L"Wrong password.", 0, true); },
       L"page ", 366, L"Wrong password."},
      {"step again", [](CVZLoginFrame& f) { f.ShowStepPage(); }, L"step ", 320, L""},
      {"back without text", [](CVZLoginFrame& f) { f.ReturnToLoginPage(L"alice", 0, L"", L"", 0, false); }, L"page ",
       320, L""},
      {"QR security", [](CVZLoginFrame& f) { f.ShowQrSecurityPage(nullptr); }, L"qr ", 320, L""},
      {"kick", [](CVZLoginFrame& f) { f.ShowKickedNotice(L"alice", L"Signed in elsewhere.", false); }, L"page ", 366,
       L"Signed in elsewhere."},
      {"security verify keeps the height", [](CVZLoginFrame& f) { f.ShowSecurityVerify(L"alice", nullptr, false); },
       L"page ", 366, L"Signed in elsewhere."},
      {"role", [](CVZLoginFrame& f) { f.ShowInitRoleWnd(InitRoleInfo()); }, L"role ", 366, L"Signed in elsewhere."},
      {"step after role", [](CVZLoginFrame& f) { f.ShowStepPage(); }, L"step role ", 320, L""},  // the role window is hidden by its own button
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.entry(*frame_);
    EXPECT_EQ(Shown(), c.shown);
    EXPECT_EQ(frame_->GetFrameHeight(), c.height);
    EXPECT_EQ(std::wstring(frame_->GetErrorText()), c.error);
    EXPECT_EQ(FrameWidth(), width) << "only the height changes";
    EXPECT_EQ(frame_->GetLoginPage(), page) << "hidden, never made again";
    EXPECT_EQ(frame_->GetStepWnd(), step);
  }
  EXPECT_EQ(frame_->GetInitRoleWnd()->GetPromptState(), 1);
}

TEST_F(LoginFrameTest, ErrorLineMessageShrinksWithoutDroppingThePageAndGrowsAgain) {
  // Before the layout exists the text is lost.
  frame_.reset(new CVZLoginFrame(_bstr_t(L""), CString()));
  // This frame has only been constructed, not opened, so there is no error page to take the text,
  // and none gets made for it.
  frame_->ShowErrorPage(L"early", 0, L"");
  EXPECT_EQ(frame_->GetErrorPage(), nullptr);
  frame_.reset();
  MakeFrame();
  struct Case {
    std::wstring text;
    LONG height;
  } cases[] = {{L"Network trouble.", 366}, {L"", 320}, {L"Try again.", 366}};
  CVZLoginErrorPage* first = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The text comes in by bus message instead of a direct call, so the height and the text are
    // read only after the loop has run.
    ASSERT_TRUE(driver_.Post(L"UI.VZLoginFrame.ShowErrorPage", &c.text));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(frame_->GetFrameHeight(), c.height);
    EXPECT_EQ(std::wstring(frame_->GetErrorText()), c.text);
    // Remembered in the first row and compared from then on. The row with the empty text is
    // included, which shows that the page survives the shrinking.
    if (!first) first = frame_->GetErrorPage();
    EXPECT_EQ(frame_->GetErrorPage(), first) << "the same error page throughout";
  }
  // A parameter that is no text clears the line.
  PostOnDefaultBus(L"UI.VZLoginFrame.ShowErrorPage", NewXParamPtr());
  qx::gui::RunUntilIdle();
  // The last row left the frame at 366, so 320 shows that this message really took the line away.
  EXPECT_EQ(frame_->GetFrameHeight(), 320);
}

// Two separate rules are at work. WM_CLOSE follows the exit-on-close flag, while the system close
// follows the login session: its two rows set the flag against the expected result, false with one
// request and true with none, to show that it plays no part there.
TEST_F(LoginFrameTest, ClosingAsksToExitOnlyWhileTheFrameBelongsToTheLoginRoad) {
  struct Case {
    const char* name;
    bool exitOnClose;
    bool loggedIn;
    LONG event;
    WPARAM wParam;
    size_t requests;
  } cases[] = {
      {"close", true, false, WM_CLOSE, 0, 1},
      {"close during the controller's destruction", false, false, WM_CLOSE, 0, 0},
      {"system close, not logged in", false, false, WM_SYSCOMMAND, 0xF060, 1},
      {"system close, logged in", true, true, WM_SYSCOMMAND, 0xF060, 0},
      {"minimise", true, false, WM_SYSCOMMAND, 0xF020, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFrame();
    qx::services::LoginSession session;
    session.vzLogined = c.loggedIn;
    qx::services::SetLoginSessionForTesting(session);
    frame_->SetExitOnClose(c.exitOnClose);
    // Drops whatever was recorded while the frame was being made, so that only this event's
    // requests count.
    spy_->Clear();
    Event(c.event, c.wParam);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(ExitRequests(), c.requests);
    TearDown();
    SetUp();
  }
  // The user's close goes the window's way: one request, the window gone.
  MakeFrame();
  ASSERT_TRUE(driver_.Close(L"ID_VZLOGIN_FRAME"));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(ExitRequests(), 1u);
  // The test still owns the frame object, which outlives its window and can be asked about it.
  EXPECT_FALSE(frame_->IsAlive());
}

TEST_F(LoginFrameTest, ExitMenuSendsTheRequestAtOnce) {
  MakeFrame();
  // With the flag off a WM_CLOSE would ask for nothing; the menu item has to send its request all
  // the same.
  frame_->SetExitOnClose(false);
  UICommandRecord record{0, nullptr, L"ID_MITEM_EXIT"};
  Event(qx::ui::kEventCommand, reinterpret_cast<WPARAM>(&record));
  // The loop has deliberately not been run since the command. A posted request could still be
  // pending here, a sent one has already been recorded.
  EXPECT_EQ(ExitRequests(), 1u) << "sent, not posted";
  qx::zqcore::BusRecord r{};
  ASSERT_TRUE(spy_->Last(L"im.ui.reqexit", &r));
  EXPECT_NE(r.kind, qx::zqcore::BusRecord::kPost);
}

TEST_F(LoginFrameTest, SettingsButtonShowsANewWindowOrActivatesTheOpenOne) {
  // Reduces the recorded calls to their names in call order, so the comparisons below check the
  // sequence too: tab and login state are set before the window is shown.
  auto ops = [] {
    std::vector<std::string> names;
    for (const auto& c : qx::services::GetSystemSettingCalls()) names.push_back(c.op);
    return names;
  };
  MakeFrame();
  ASSERT_TRUE(driver_.Click(L"ID_BTN_SETTING"));
  EXPECT_EQ(ops(), (std::vector<std::string>{"SetTabIndex", "SetIsLogin", "ShowNew"}));
  const auto first = qx::services::GetSystemSettingCalls();
  // The EXPECT above does not stop the test, so the size is asserted before the elements are
  // indexed.
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0].numbers, std::vector<LONG>{1});
  EXPECT_EQ(first[1].numbers, std::vector<LONG>{VARIANT_FALSE});
  // Without this the second list would begin with the three calls of the first click.
  qx::services::ClearSystemSettingCalls();
  ASSERT_TRUE(driver_.Click(L"ID_BTN_SETTING"));
  EXPECT_EQ(ops(), (std::vector<std::string>{"SetTabIndex", "SetIsLogin", "ShowExisting", "Activate"}));
}

// The spy is never cleared, so the expected numbers are running totals: 1 after the first press,
// still 1 after the second, then 2 and 3 once an error and a kick have made the button work again.
// Account and password are typed only once, before the loop.
TEST_F(LoginFrameTest, TwoPressesSendOneRequestUntilTheAnswerBringsThePageBack) {
  MakeFrame();
  ASSERT_TRUE(driver_.Type(L"ID_LOGIN_USERID_INPUT", L"alice"));
  ASSERT_TRUE(driver_.Type(L"ID_LOGIN_PASSWORD_INPUT", L"Sunflower-42"));
  struct Case {
    const char* name;
    std::function<void(CVZLoginFrame&)> before;
    size_t requests;
  } cases[] = {
      {"first press", [](CVZLoginFrame&) {}, 1},
      {"second press while logging in", [](CVZLoginFrame&) {}, 1},
      {"after an error", [](CVZLoginFrame& f) { f.ReturnToLoginPageOnError(L"alice", 1, L"", L"Wrong.", 0, false); }, 2},
      {"after a kick", [](CVZLoginFrame& f) { f.ShowKickedNotice(L"alice", L"Kicked.", false); }, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before(*frame_);
    ASSERT_TRUE(driver_.Click(L"ID_BUTTON_LOGIN"));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(spy_->Count(L"im.ui.vzlogin.startlogin"), c.requests);
  }
}

// Each row starts from the boxes as the row before left them. Row four unticks the saved password
// while automatic login is on and takes both to 0; row five ticks it again and brings back only
// the saved password, not automatic login.
TEST_F(LoginFrameTest, CheckBoxesKeepAutomaticLoginWithASavedPassword) {
  MakeFrame();
  auto check = [&](const wchar_t* id) {
    // The fallback of -1 matches no expected state, so a box that cannot be read fails the test
    // instead of passing as unticked.
    return GetChildUIPropertyInt(frame_->GetUIComponent(), id, L"Check", -1);
  };
  auto statusShown = [&] {
    auto status = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_BUTTON_STATUS");
    // The && also turns the result into a plain bool. A VARIANT_BOOL that is true holds -1 and
    // would not compare equal to the table's true.
    return status && CUICallHelper(status).get_Visible();
  };
  struct Case {
    const wchar_t* box;
    int state;
    int savePass;
    int autoLogin;
    bool status;
  } cases[] = {
      {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", 1, 1, 1, true},   // automatic login saves the password
      {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", 0, 1, 0, true},   // and leaves it saved when it goes
      {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", 1, 1, 1, true},
      {L"ID_LOGIN_SAVEPASS_CHECKBOX", 0, 0, 0, true},    // no saved password, no automatic login
      {L"ID_LOGIN_SAVEPASS_CHECKBOX", 1, 1, 0, true},
      {L"ID_LOGIN_QXLOGIN_CHECKBOX", 1, 1, 0, true},
      {L"ID_LOGIN_QXLOGIN_CHECKBOX", 0, 1, 0, false},    // the status button belongs to the IM side
      {L"ID_LOGIN_QXLOGIN_CHECKBOX", 1, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.box << " " << c.state);
    ASSERT_TRUE(driver_.SetCheck(c.box, c.state));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(check(L"ID_LOGIN_SAVEPASS_CHECKBOX"), c.savePass);
    EXPECT_EQ(check(L"ID_LOGIN_AUTOLOGIN_CHECKBOX"), c.autoLogin);
    EXPECT_EQ(statusShown(), c.status);
  }
}

}  // namespace

namespace {

// Adds an accounts file with the three situations a theme lookup can meet: a theme that is text,
// none at all, and one that is a number.
class LoginFrameThemeTest : public LoginFrameTest {
 protected:
  void SetUp() override {
    LoginFrameTest::SetUp();
    const fs::path file = root_ / "theme-accounts.json";
    // In a raw string both backslashes reach the file, where JSON reads them as one, so the theme
    // equals the image path in the test's table.
    std::ofstream(file) << R"([{"account": "alice", "sha256": "00", "theme": "loginpage\\alice_bg.png"},
                               {"account": "bob", "sha256": "00"},
                               {"account": "carol", "sha256": "00", "theme": 7}])";
    qx::services::SetLoginAccountsFile(file.wstring());
    qx::services::ClearLoginThemeCalls();
  }
  IUIComponentPtr NcArea() const { return driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_NCArea"); }
  std::wstring NcImage() const {
    IUIComponentPtr area = NcArea();
    // The cast takes no reference of its own; the smart pointer above keeps the object alive while
    // the property is used.
    auto* property = area ? dynamic_cast<IUIProperty*>(area.GetInterfacePtr()) : nullptr;
    _variant_t value;
    // The type is checked before the string member is read, because a variant of another type
    // holds something else there. Each failure gives an empty string, which no row expects.
    if (!property || FAILED(property->GetPropertyById(935, &value)) || value.vt != VT_BSTR || !value.bstrVal) return {};
    return value.bstrVal;
  }
  void ThemeChange(const wchar_t* loginId) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, _bstr_t(L"UI.LoginTheme.Change"), MakeStringXParam(CString(loginId)), nullptr);
    qx::gui::RunUntilIdle();
  }
};

// The marker is put into the area behind the frame's back. For "bob" the area then holds the
// marker and not the default, yet nothing is written: the frame compares with the image it last
// set itself, not with what the area holds now.
TEST_F(LoginFrameThemeTest, TheAccountsBackgroundIsSetOnlyWhenItDiffersFromTheOneShown) {
  MakeFrame(L"");
  ASSERT_TRUE(NcArea());
  // The table keeps pointers into this string, so it has to stay unchanged and alive as long as
  // the rows are used.
  const std::wstring def = L"loginpage\\loginpage_background.png";
  struct Case {
    const wchar_t* loginId;
    const wchar_t* image;  // what the area shows afterwards
    bool written;          // false: the frame leaves the area alone
  } cases[] = {
      {L"bob", def.c_str(), false},  // no theme of its own: the default, already shown
      {L"alice", L"loginpage\\alice_bg.png", true},
      {L"ALICE", L"loginpage\\alice_bg.png", false},  // the same image again
      {L"carol", def.c_str(), true},                  // a theme that is no text: back to the default
      {L"nobody", def.c_str(), false},
      {L"", def.c_str(), false},
      {L"Alice", L"loginpage\\alice_bg.png", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.loginId));
    // A marker shows whether the frame wrote the area.
    ASSERT_EQ(SetUIPropertyVariantById(NcArea(), 935, _variant_t(L"marker.png")), S_OK);
    qx::services::ClearLoginThemeCalls();
    ThemeChange(c.loginId);
    const auto calls = qx::services::GetLoginThemeCalls();
    // One lookup is expected in every row, even where the image stays the same, and the assertion
    // also guards the index below.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], c.loginId) << "the service is asked for the id of the message";
    EXPECT_EQ(NcImage(), c.written ? std::wstring(c.image) : std::wstring(L"marker.png"));
  }
}

}  // namespace

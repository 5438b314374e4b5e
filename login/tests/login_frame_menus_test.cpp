// The login frame's about and feedback menu items: the about page runs modally over the frame and
// is gone afterwards; feedback opens the help centre on its help tab.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/XParamHelpers.h"
#include "login/VZLoginFrame.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/helpplugin.h"
#include "platform/services/loginservice.h"
#include "platform/ui/driver.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

namespace fs = std::filesystem;

// The frame with alice preset; whether the first-run introduction is due is left as it is, and the
// account page's first timer does not run.
class LoginFrameMenusTest : public qxtest::WorkbenchFrameTest {
 protected:
  // Passing false keeps the base class from presetting NewIntroduce to "0" in SetUp and from
  // removing that value again in TearDown.
  LoginFrameMenusTest() : WorkbenchFrameTest(false) {}
  void SetUp() override {
    WorkbenchFrameTest::SetUp();
    // The key file lives under root_, which exists only once the base SetUp has run. It is written
    // and registered before the frame opens, so the feedback item can find its appkey.
    const fs::path key = root_ / "helpplugin.ini";
    std::ofstream(key) << "[plugin]\nappkey=help-77\n";
    qx::services::SetHelpPluginFile(key.wstring());
    OpenFrame(L"alice", L"login", false);
    frame_->SetExitOnClose(false);
  }
  void TearDown() override {
    // The base class closes the frame first, while the help plugin file is still set. Only then is
    // the path, which pointed into the removed root, cleared for the next test.
    WorkbenchFrameTest::TearDown();
    qx::services::SetHelpPluginFile(L"");
  }
  // Raises the item's command directly on the frame, without opening the menu. The record sits on
  // the stack and travels as a pointer in WPARAM, so it is valid only during this call.
  void Menu(const wchar_t* item) {
    UICommandRecord record{0, nullptr, item};
    LONG result = 0;
    BOOL handled = FALSE;
    EXPECT_EQ(frame_->DispatchEvent(frame_->GetUIComponent(), qx::ui::kEventCommand, frame_->GetHwnd(),
                                    reinterpret_cast<WPARAM>(&record), 0, &result, &handled),
              S_OK);
    EXPECT_TRUE(handled);
  }
};

TEST_F(LoginFrameMenusTest, AboutRunsTheAboutPageModallyOverTheFrameUntilItCloses) {
  bool shown = false;
  bool hasVersionLine = false;
  bool frameAlive = false;
  // Runs while the dialog is open and only stores what it sees; the expectations follow once the
  // dialog has gone. If the page can't be closed by name, the cancel answer is the second way to
  // end the modal run.
  auto action = [&] {
    shown = driver_.Execute(L"expect-window ID_HELPABOUT_WND").ok;
    hasVersionLine = driver_.FindControl(L"ID_HELPABOUT_WND/ID_HELPABOUT_WND_VERSION") != nullptr;
    frameAlive = frame_->IsAlive();
    if (!driver_.Close(L"ID_HELPABOUT_WND")) qx::ui::AnswerOpen(IDCANCEL);
  };
  // The action has to be scripted before the command is sent, because the page runs modally and
  // nothing after Menu could reach it while it is open.
  qx::ui::ScriptDialogAction(L"ID_HELPABOUT_WND", action);
  Menu(L"ID_MITEM_ABOUT");
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(shown);
  EXPECT_TRUE(hasVersionLine);
  EXPECT_TRUE(frameAlive) << "the frame stays under the dialog";
  EXPECT_TRUE(driver_.Execute(L"expect-no-window ID_HELPABOUT_WND").ok);
  EXPECT_TRUE(frame_->IsAlive());
  // A second time it opens again: nothing of the first run is kept.
  shown = false;
  qx::ui::ScriptDialogAction(L"ID_HELPABOUT_WND", action);
  Menu(L"ID_MITEM_ABOUT");
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(shown);
}

TEST_F(LoginFrameMenusTest, FeedbackOpensTheHelpPluginOnItsHelpTab) {
  Menu(L"ID_MITEM_FEEDBACK");
  qx::zqcore::BusRecord post;
  ASSERT_TRUE(spy_->Last(L"vz.ui.vztoolwndmgr.openpluginservice", &post));
  IXParamPtr tree = QueryXParam(post.param);
  ASSERT_TRUE(tree);
  std::map<CString, CString> map;
  ASSERT_EQ(LoadItemMapFromXParam(tree, L"item", &map), S_OK);
  // Comparing the whole map also rules out extra items. The appkey is the one SetUp wrote to the
  // file.
  EXPECT_EQ(map, (std::map<CString, CString>{{L"appkey", L"help-77"}, {L"tab", L"help"}}));
  EXPECT_EQ(spy_->Count(L"vz.ui.vztoolwndmgr.openBulkorhelpcenter"), 0u);
}

TEST_F(LoginFrameMenusTest, MainMenuStaysUpAfterTheButtonUntilAnItemIsChosen) {
  ASSERT_TRUE(driver_.Click(L"ID_BTN_MAINMENU"));
  qx::gui::RunUntilIdle();
  ASSERT_TRUE(driver_.Execute(L"expect-visible ID_MITEM_FEEDBACK").ok) << "the menu shows after the handler returned";
  ASSERT_TRUE(driver_.Execute(L"click ID_MITEM_FEEDBACK").ok);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Count(L"vz.ui.vztoolwndmgr.openpluginservice"), 1u);
  // A failing expect-visible is the wanted result here: choosing the item has taken the menu down.
  EXPECT_FALSE(driver_.Execute(L"expect-visible ID_MITEM_FEEDBACK").ok);
}

}  // namespace

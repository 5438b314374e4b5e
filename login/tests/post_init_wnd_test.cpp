// The post-init window on its own: the page it opens with the workbench object and the bridge,
// what a close by the user asks, and that the bridge leaves both plugin services when the window
// goes, however it goes.
#include <gtest/gtest.h>

#include <boost/intrusive_ptr.hpp>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/ServiceHelpers.h"
#include "login/VZPostInitWnd.h"
#include "platform/base/clock.h"
#include "platform/services/webbridge.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"

namespace {

namespace fs = std::filesystem;

// Drives a CVZPostInitWnd through the UI driver and checks it from outside by three traces: the
// driver's dump, the recorded bridge calls and the bus messages the spy has seen. Open() makes,
// loads and shows the window and then drains the gui loop, so a test reads a settled state. The
// UI, bus, loop, clock and bridge log outlive a single window, so SetUp and TearDown put them back
// around each test. The table test also calls that pair by hand between its rows.
class PostInitWndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("postinit");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ClearWebBridgeCalls();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    // The window ends while the bus and the bridge log are still in place. wnd_ can be null here:
    // the reopening test resets it itself, and the table test finishes with a bare SetUp().
    if (wnd_) wnd_->DestroyUIComponent();
    wnd_.reset();
    spy_.reset();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ClearWebBridgeCalls();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void Open() {
    wnd_.reset(new CVZPostInitWnd);
    wnd_->SetDomainId(L"9000000001");
    // A failed ASSERT leaves only Open(), not the test that called it, which goes on to its own
    // checks.
    ASSERT_EQ(wnd_->LoadUIComponent(nullptr), S_OK);
    wnd_->ShowUIComponent(SW_SHOW);
    qx::gui::RunUntilIdle();
  }
  // The bridge calls as "op name".
  static std::vector<std::wstring> Calls() {
    std::vector<std::wstring> out;
    for (const auto& c : qx::services::GetWebBridgeCalls())
      out.push_back(std::wstring(c.op.begin(), c.op.end()) + L" " + (c.args.empty() ? L"" : c.args[0]));
    return out;
  }
  std::wstring WebLine() const {
    const std::wstring dump = driver_.Dump();
    // Cuts the control's line from its marker to the line end. If no line end follows, find gives
    // npos and the count is still large enough for substr to run to the end of the dump.
    const size_t at = dump.find(L"web ID_WEBCONTROL");
    return at == std::wstring::npos ? L"" : dump.substr(at, dump.find(L'\n', at) - at);
  }

  fs::path root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CVZPostInitWnd> wnd_;
  qx::ui::Driver driver_;
};

TEST_F(PostInitWndTest, ThePageGetsTheWorkbenchObjectTheBridgeAndTheConfiguredAddress) {
  Open();
  ASSERT_TRUE(driver_.FindWindow(L"ID_PostInitWnd"));
  // The expected address is looked up in the configuration, not written out. The check below keeps
  // two empty addresses from passing as equal.
  const std::wstring url = static_cast<const wchar_t*>(GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"UserRolePostInitUrl")));
  ASSERT_FALSE(url.empty()) << "the installation configures the page";
  EXPECT_EQ(WebLine(), L"web ID_WEBCONTROL url=\"" + url + L"\" script=\"workbench\"");
  ASSERT_TRUE(wnd_->GetWorkBench());
  EXPECT_EQ(wnd_->GetWorkBench()->GetName(), L"PostInitWnd");
  ASSERT_TRUE(wnd_->GetDispatchObject());
  EXPECT_EQ(Calls(), (std::vector<std::wstring>{L"CreateWorkBench PostInitWnd", L"Attach PostInitWnd"}));
  EXPECT_EQ(std::wstring(wnd_->GetDomainId()), L"9000000001");
  EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), 0u);
}

TEST_F(PostInitWndTest, OnlyTheUsersCloseAsksToExitAndEveryEndLeavesBothServices) {
  struct Case {
    const char* name;
    WPARAM sysCommand;  // 0: the frame destroys the window instead
    size_t exits;
    bool closes;
  } cases[] = {
      {"close", SC_CLOSE, 1, true},
      {"close with the low bits set", SC_CLOSE | 2, 1, true},
      {"minimise", SC_MINIMIZE, 0, false},
      {"the frame ends the page", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Open();
    IUIComponentPtr root = driver_.FindWindow(L"ID_PostInitWnd");
    ASSERT_TRUE(root);
    HWND hwnd = nullptr;
    root->GetHwnd(&hwnd);
    // Open() has itself logged CreateWorkBench and Attach; clearing here leaves just the calls
    // made by the ending.
    qx::services::ClearWebBridgeCalls();
    if (c.sysCommand) {
      // The low four bits of a WM_SYSCOMMAND wParam belong to the system, so the window has to
      // mask them: SC_CLOSE | 2 is 0xF062, and 0xF062 & 0xFFF0 is 0xF060, SC_CLOSE again.
      SendMessageW(hwnd, WM_SYSCOMMAND, c.sysCommand, 0);
    } else {
      wnd_->DestroyUIComponent();
    }
    qx::gui::RunUntilIdle();
    EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), c.exits);
    EXPECT_EQ(static_cast<bool>(driver_.FindWindow(L"ID_PostInitWnd")), !c.closes);
    if (c.closes) {
      // ReleaseWorkBench is not in this list, because wnd_ still holds the window object; it comes
      // when the object itself goes.
      EXPECT_EQ(Calls(), (std::vector<std::wstring>{L"Detach PostInitWnd", L"Unregister PostInitWnd"}));
      EXPECT_FALSE(wnd_->GetDispatchObject());
    } else {
      EXPECT_TRUE(Calls().empty());
    }
    // A new spy and a new window per row, so exits counts from zero each time.
    TearDown();
    SetUp();
  }
}

TEST_F(PostInitWndTest, ReopeningMakesOneNewBridgeAndTheWindowsEndReleasesTheWorkbench) {
  Open();
  wnd_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  qx::services::ClearWebBridgeCalls();
  ASSERT_EQ(wnd_->LoadUIComponent(nullptr), S_OK);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Calls(), std::vector<std::wstring>{L"Attach PostInitWnd"}) << "the workbench object is kept";
  wnd_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  wnd_.reset();
  // The log was cleared after the first close, so the single Detach expected below belongs to the
  // second one.
  const auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), L"ReleaseWorkBench PostInitWnd");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), L"Detach PostInitWnd"), 1);
}

}  // namespace

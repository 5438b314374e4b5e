// The help centre entry: which request each signed-in site gets, the items of the help plugin's
// page in key order with the app key the help-plugin service gives, and what the stand-in of the
// tool-window side records of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/XParamHelpers.h"
#include "mainframe/MainframeHelpers.h"
#include "platform/base/clock.h"
#include "platform/services/helpplugin.h"
#include "platform/services/loginservice.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/helpplugin.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary machine root and key file. The bus, the login service and the
// recorded openings are process-wide, so they are reset on both sides of a test; otherwise a
// sign-in or an opening would carry over into the next one.
class HelpCenterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("helpcenter");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::ClearHelpCenterOpenings();
    keyFile_ = root_ / "helpplugin.ini";
    // The file is only named here, not written, so a test that never calls WriteKey runs with no
    // key file at all.
    qx::services::SetHelpPluginFile(keyFile_.wstring());
  }
  void TearDown() override {
    qx::services::SetHelpPluginFile(L"");
    qx::services::ClearHelpCenterOpenings();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    // With an error code, remove_all reports a failed delete there instead of throwing out of the
    // teardown.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Opening the stream truncates the file, so each call replaces the earlier key, and the stream
  // closes on return, before a later call can read it.
  void WriteKey(const char* key) {
    std::ofstream out(keyFile_);
    out << "[plugin]\nappkey=" << key << "\n";
  }
  // A null site stands for nobody signed in: vzLogined goes false and the site becomes empty. The
  // account is the same either way, so the flag and the site are all that vary.
  static void SignIn(const wchar_t* site) {
    qx::services::LoginSession s;
    s.vzLogined = site != nullptr;
    s.site = site ? site : L"";
    s.account = L"someone";
    qx::services::SetLoginSessionForTesting(s);
  }

  fs::path root_;
  fs::path keyFile_;
};

TEST_F(HelpCenterTest, EachSiteGetsItsRequestWithTheAppKeyAndTab) {
  struct Case {
    const char* name;
    const wchar_t* site;  // null: nobody signed in
    const char* key;      // null: no key file
    const wchar_t* tab;
    const wchar_t* message;
    std::vector<std::pair<CString, CString>> items;  // for the plugin page
  } cases[] = {
      {"signed out, key from the service", nullptr, "help-77", L"help", L"vz.ui.vztoolwndmgr.openpluginservice",
       {{L"appkey", L"help-77"}, {L"tab", L"help"}}},
      {"ordinary site without a key", L"dodavero", nullptr, L"feedback", L"vz.ui.vztoolwndmgr.openpluginservice",
       {{L"appkey", L""}, {L"tab", L"feedback"}}},
      {"wholesale site: its own centre", L"dezodire", "help-77", L"help", L"vz.ui.vztoolwndmgr.openBulkorhelpcenter", {}},
      {"the site is compared exactly", L"Dezodire", "help-77", L"help", L"vz.ui.vztoolwndmgr.openpluginservice",
       {{L"appkey", L"help-77"}, {L"tab", L"help"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The second case has no key but follows one that wrote help-77, so the old file has to go
    // first. The error code covers the first pass, where there is nothing to remove.
    fs::remove(keyFile_, ec);
    if (c.key) WriteKey(c.key);
    SignIn(c.site);
    // A new spy for each case, made just before the call, so that the exact comparison of names
    // below sees this case's message alone.
    qx::zqcore::BusSpy spy;
    OpenHelpCenter(c.tab);
    ASSERT_EQ(spy.Names(), std::vector<std::wstring>{c.message});
    qx::zqcore::BusRecord post;
    ASSERT_TRUE(spy.Last(c.message, &post));
    EXPECT_EQ(post.kind, qx::zqcore::BusRecord::kPost);
    EXPECT_EQ(post.flag, 1);
    EXPECT_FALSE(post.sender);
    // An empty item list marks the wholesale request, which carries no parameter, so there is no
    // tree to read.
    if (c.items.empty()) {
      EXPECT_FALSE(post.param);
      continue;
    }
    IXParamPtr tree = QueryXParam(post.param);
    ASSERT_TRUE(tree);
    // The map sorts by key, so the expected items must be listed in key order too: appkey before
    // tab.
    std::map<CString, CString> map;
    ASSERT_EQ(LoadItemMapFromXParam(tree, L"item", &map), S_OK);
    EXPECT_EQ((std::vector<std::pair<CString, CString>>(map.begin(), map.end())), c.items);
  }
}

TEST_F(HelpCenterTest, AppKeyIsEmptyWithoutAServiceAnswer) {
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GetHelpPluginAppKey())), L"");
  // The key is written between two equal calls, which shows that the first, empty answer is not
  // kept for later ones.
  WriteKey("k-1");
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(GetHelpPluginAppKey())), L"k-1");
}

TEST_F(HelpCenterTest, ToolWindowStandInRecordsEachOpeningInTreeOrder) {
  qx::services::SubscribeSimHelpCenter();
  WriteKey("help-77");
  SignIn(L"dodavero");
  OpenHelpCenter(L"help");
  SignIn(L"dezodire");
  OpenHelpCenter(L"help");
  // The requests are posted, not sent, so the loop has to run before the openings can be read. The
  // site changed between the two calls, and each opening still shows the site of its own call.
  qx::gui::RunUntilIdle();
  EXPECT_EQ(qx::services::GetHelpCenterOpenings(),
            (std::vector<std::wstring>{L"help page appkey=help-77 tab=help", L"wholesale help centre"}));
}

}  // namespace

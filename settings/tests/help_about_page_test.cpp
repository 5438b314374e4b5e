// The about page: the version check as it opens, the answer, the status line's states and layout,
// the update button, the progress poll on the virtual clock, and the stale-updater sweep.
#include <gtest/gtest.h>

#include "core/ZorProtocolDispatcher.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/services/updateservice.h"
#include "platform/services/updatewrapper.h"
#include "platform/win/psapi.h"
#include "platform/zqcore/taskpool.h"
#include "TaskPool/TaskPoolMgr.h"
#include "settings/HelpAboutPage.h"
#include "platform/services/sim/updateservice.h"
#include "platform/services/sim/updatewrapper.h"

namespace {

// Pins the row for each listed state. States 11 and 17 share a text but differ in progressOnly, as
// do no other two rows with the same text, so the flag cannot be derived from the text key.
TEST(UpdateStateRow, TableOfStates) {
  struct Case {
    int state;
    const wchar_t* text;
    const wchar_t* button;
    // Marks rows that belong to a running update, its errors included. The page can hold these
    // back: after an offer with guide 0, a polled 9 leaves the shown text alone.
    bool progressOnly;
  };
  const Case cases[] = {
      {1, L"UpdateState_Updating", nullptr, true},  {5, L"UpdateState_Updating", nullptr, true},
      {12, L"UpdateState_Updating", nullptr, true}, {6, L"UpdateState_Deployment", nullptr, true},
      {7, L"UpdateState_Complete", nullptr, true},  {9, L"UpdateState_Error", L"AboutVZ_RetryUpdate", true},
      {14, L"UpdateState_Error", L"AboutVZ_RetryUpdate", true}, {11, L"UpdateState_Suspend", nullptr, true},
      {15, L"UpdateState_Checking", nullptr, false}, {16, L"UpdateState_HasNewVersion", L"AboutVZ_UpdateNow", false},
      {17, L"UpdateState_Suspend", nullptr, false}, {13, nullptr, nullptr, false},
      {0, nullptr, nullptr, false},  {18, nullptr, nullptr, false},  {-1, nullptr, nullptr, false},
  };
  for (const Case& c : cases) {
    const UpdateStateRow r = GetUpdateStateRow(c.state);
    // A null key is turned into an empty string on both sides, because building a std::wstring
    // from null is undefined. The comparison therefore does not tell a null key from an empty one.
    EXPECT_EQ(r.textKey ? std::wstring(r.textKey) : L"", c.text ? std::wstring(c.text) : L"") << c.state;
    EXPECT_EQ(r.buttonKey ? std::wstring(r.buttonKey) : L"", c.button ? std::wstring(c.button) : L"") << c.state;
    // The flag is compared only for rows with a text; states such as 13 or 0 have nothing to show,
    // so their flag is left open.
    if (c.text) {
      EXPECT_EQ(r.progressOnly, c.progressOnly) << c.state;
    }
  }
}

// The image, label and button stand in a row with gaps of 5, and the row is centred in the root.
// The last case has 16 + 5 + 200 = 221 in a root of 100: (100 - 221) / 2 is -60 with C++ integer
// division, where rounding down would give -61.
TEST(LayOutUpdateStatus, CentredOnOneLineButtonTwelvePerCharacterPlusEight) {
  // "Retry": 5 characters, 68 wide; total 16 + 5 + 100 + 5 + 68 = 194; left (360 - 194) / 2 = 83.
  UpdateStatusLayout a = LayOutUpdateStatus(360, 16, 100, true, 5);
  EXPECT_EQ(a.imageLeft, 83);
  // Each left edge follows from the one before: 83 + 16 + 5 = 104 for the label, then 104 + 100 +
  // 5 = 209 for the button.
  EXPECT_EQ(a.labelLeft, 104);
  EXPECT_EQ(a.buttonLeft, 209);
  EXPECT_EQ(a.buttonWidth, 68);
  // Without the button: 16 + 5 + 100 = 121; (360 - 121) / 2 truncates to 119.
  UpdateStatusLayout b = LayOutUpdateStatus(360, 16, 100, false, 5);
  EXPECT_EQ(b.imageLeft, 119);
  EXPECT_EQ(b.labelLeft, 140);
  // The character count of 5 is still passed here, but without a button it adds neither width nor
  // a gap.
  EXPECT_EQ(b.buttonWidth, 0);
  // Wider than the root: the left goes negative, truncated toward zero.
  EXPECT_EQ(LayOutUpdateStatus(100, 16, 200, false, 0).imageLeft, -60);
}

class HelpAboutPageTest : public qxtest::LoginChildPageTest<CHelpAboutPage> {
 protected:
  // The base fixture is set up first; the updater and the update service are then reset so that no
  // offer, state or recorded call carries over from another test.
  void SetUp() override {
    LoginChildPageTest::SetUp();
    qx::services::ResetSimUpdaterForTesting();
    qx::services::ResetUpdateServiceForTesting();
    qx::services::SetVersionInfoValueForTesting(L"x", std::nullopt);
  }
  // The wait for the pool comes last and gives a poll still running on a pool thread up to 10
  // seconds to end, so that it does not reach into the next test.
  void TearDown() override {
    qx::testing::SetProcessTableForTesting(std::nullopt);
    LoginChildPageTest::TearDown();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
  }
  // Opened with that offer; the loop runs the answer.
  void OpenWithOffer(const wchar_t* version, int guide) {
    // The offer has to be in place before the page loads, because the page asks for the version as
    // it opens.
    qx::services::SetUpdateOffer(version, guide);
    LoadPage();
    qx::gui::RunUntilIdle();
  }
  std::wstring Status() const {
    return std::wstring(GetChildUIPropertyString(page_->GetUIComponent(), L"ID_HELPABOUT_LABEL_UPDATESTATUS",
                                                 L"Caption", L""));
  }
  std::wstring ButtonText() const {
    // A hidden button gets its own marker, so that it cannot be mistaken for a visible button with
    // an empty caption.
    if (!Visible(L"ID_BTN_RETRY")) return L"<hidden>";
    return std::wstring(GetChildUIPropertyString(page_->GetUIComponent(), L"ID_BTN_RETRY", L"Caption", L""));
  }
  bool ButtonEnabled() const {
    // The default of 1 means that a missing Enabled property counts as enabled.
    return GetChildUIPropertyInt(page_->GetUIComponent(), L"ID_BTN_RETRY", L"Enabled", 1) != 0;
  }
  // One poll period on the virtual clock, then the pool and the GUI queue run out.
  void Tick() {
    // The clock step makes the poll due and the first loop run starts it. The answer comes from a
    // real pool thread, so IsPolling is awaited in real time, and the last run handles what is
    // still queued. The page must be alive, since the wait reads it.
    qx::AdvanceClock(1000);
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(qx::gui::RunUntil([this] { return !page_->IsPolling(); }, 10000));
    qx::gui::RunUntilIdle();
  }
  // The layer's pool manager, as the host's object map provides it.
  qx::zqcore::ScopedClassOverride pools_{
      CLSID_TaskPoolMgr, [](REFIID iid, void** ppv) { return CreateTaskPoolMgrObject(nullptr, iid, ppv); }};
  static std::wstring Installed() { return std::wstring(static_cast<const wchar_t*>(GetVersionFolderName())); }
};

// Versions are compared field by field as numbers: 1.0.10 beats 1.0.0 because 10 > 0 in the third
// field, and 0.9.9 loses on its first field although the later ones are larger.
TEST_F(HelpAboutPageTest, AnswerDecidesBetweenNewVersionAndUpToDate) {
  struct Case {
    const char* what;
    const wchar_t* offer;
    const wchar_t* status;
    const wchar_t* button;
  };
  // The installed version is 1.0.0.
  const Case cases[] = {
      {"newer by a longer field", L"1.0.10", L"A new version is available.", L"Update now"},
      {"newer numerically, shorter text", L"9.10.0", L"A new version is available.", L"Update now"},
      {"same", L"", L"The client is up to date.", L"<hidden>"},
      {"older", L"0.9.9", L"The client is up to date.", L"<hidden>"},
  };
  // The table only makes sense against this installed version, so the test stops here if it is
  // different.
  ASSERT_EQ(Installed(), L"1.0.0");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenWithOffer(c.offer, 0);
    EXPECT_EQ(std::wstring(GetChildUIPropertyString(page_->GetUIComponent(), L"ID_HELPABOUT_WND_VERSION", L"Caption",
                                                    L"")),
              L"Version 1.0.0");
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(ButtonText(), c.button);
    if (std::wstring(c.button) == L"Update now") {
      EXPECT_TRUE(ButtonEnabled());
    }
    // The page is taken down completely, so that the next case opens a new one and runs its own
    // version check.
    page_->DestroyUIComponent();
    page_.reset();
  }
}

// Feeds answers straight to the page through the driver's post command. An answer that cannot be
// read ends in state 17, the same as no newer version, while a newer version is still announced
// when an updater runs, but with its button disabled.
TEST_F(HelpAboutPageTest, BadAnswersAndARunningUpdater) {
  OpenWithOffer(L"", 0);
  struct Case {
    const char* what;
    const wchar_t* line;
    int state;
    bool enabled;
  };
  const Case cases[] = {
      {"newer while an updater runs", L"post im.biz.vzupdate.callback.helpabout "
                                      L"{\"version_check_get_response\": {\"version\": \"2.0\"}}",
       16, false},
      {"no JSON", L"post im.biz.vzupdate.callback.helpabout 2.0", 17, true},
      {"no response member", L"post im.biz.vzupdate.callback.helpabout {\"x\": 1}", 17, true},
      {"no parameter", L"post im.biz.vzupdate.callback.helpabout", 17, true},
  };
  qx::services::SetSimUpdaterRunning(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Going back to 15 before each answer proves that the answer made the change; three cases in a
    // row expect 17, and the earlier state would otherwise satisfy the later ones.
    page_->ShowState(15, true);
    ASSERT_TRUE(Do(c.line).ok);
    EXPECT_EQ(page_->GetState(), c.state);
    // The row for 17 has no button, so there is only something to check for 16.
    if (c.state == 16) {
      EXPECT_FALSE(ButtonEnabled());
    }
  }
}

TEST_F(HelpAboutPageTest, GuideTwoFollowsTheUpdaterToItsEnd) {
  OpenWithOffer(L"9.10.0", 2);
  ASSERT_EQ(ButtonText(), L"Update now");
  Click(L"ID_BTN_RETRY");
  qx::gui::RunUntilIdle();
  // The downloading text appears on the click itself, before the first poll has been made.
  EXPECT_EQ(Status(), L"Downloading the update...");
  const auto calls = qx::services::GetUpdateServiceCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().op, "StartUpdate");
  EXPECT_EQ(calls.back().numbers, (std::vector<LONG>{0, 1}));
  Tick();  // the updater's course: 2, 4, 6
  EXPECT_EQ(page_->GetState(), 2);
  Tick();
  EXPECT_EQ(page_->GetState(), 4);
  Tick();
  EXPECT_EQ(Status(), L"Installing the update...");
  // An updater that fails: the retry button.
  qx::services::SetSimUpdaterRunning(true);
  qx::services::SetSimUpdaterState(9);
  Tick();
  EXPECT_EQ(Status(), L"The update failed.");
  EXPECT_EQ(ButtonText(), L"Retry");
  // The poll goes on after an error, so this state is still picked up. 13 has no text in its row:
  // GetState moves to 13 while the line keeps the text from 9.
  qx::services::SetSimUpdaterState(13);
  Tick();
  EXPECT_EQ(page_->GetState(), 13);
  EXPECT_EQ(Status(), L"The update failed.") << "13 changes nothing";
}

// With guide 0 the click leaves the offer on screen and disables the button. Polling still runs
// and updates GetState, but the progress rows are not displayed.
TEST_F(HelpAboutPageTest, OtherGuidesKeepTheOfferWithTheButtonDisabled) {
  OpenWithOffer(L"9.10.0", 0);
  Click(L"ID_BTN_RETRY");
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Status(), L"A new version is available.");
  EXPECT_FALSE(ButtonEnabled());
  // 9 is the telling value: if it were displayed, the line would change to the failure text and
  // the button to Retry.
  for (LONG polled : {2L, 9L}) {
    qx::services::SetSimUpdaterRunning(true);
    qx::services::SetSimUpdaterState(polled);
    Tick();
    EXPECT_EQ(page_->GetState(), polled);
    EXPECT_EQ(Status(), L"A new version is available.") << "progress states stay hidden";
  }
  // 17 is not a progress row, so it replaces the offer even now.
  page_->ShowState(17, true);
  EXPECT_EQ(Status(), L"The client is up to date.");
}

TEST_F(HelpAboutPageTest, APollAnsweredAfterThePageWentReachesNothing) {
  OpenWithOffer(L"9.10.0", 2);
  Click(L"ID_BTN_RETRY");
  qx::services::SetSimUpdaterRunning(true);
  qx::AdvanceClock(1000);
  qx::gui::RunUntilIdle(1);
  // The page goes away after the poll has become due but before its answer is handled, which is
  // the order this test is about.
  page_->DestroyUIComponent();
  page_.reset();
  // The answer finds no page: nothing runs on a freed one (the sanitizer builds would say).
  EXPECT_TRUE(qx::gui::RunUntil([] {
    // A recorded GetProgress shows that the poll really reached the updater; without this wait the
    // test could pass with no answer ever made.
    for (const auto& c : qx::services::GetUpdaterCalls())
      if (c.op == "GetProgress") return true;
    return false;
  }, 10000));
  // Handles whatever the pool has queued for the page that is gone.
  qx::gui::RunUntilIdle();
}

// A process is ended only if both its executable name and a loaded module match, by file name and
// without regard to case or folder. 101 matches that way; 102 lacks the module, 103 has another
// executable name, 104 differs in its last field, and self is spared although everything matches.
TEST_F(HelpAboutPageTest, StaleUpdaterSweepOnAFakeTable) {
  const DWORD self = GetCurrentProcessId();
  qx::testing::SetProcessTableForTesting(std::vector<qx::testing::FakeProcess>{
      {101, L"/opt/client/DedUdiderivo.exe", {L"/opt/client/libc.dll", L"/opt/client/9.9/REZERIVEZ.dll"}, true},
      {102, L"/opt/client/DedUdiderivo.exe", {L"/opt/client/libc.dll"}, true},
      {103, L"/opt/other/tool.exe", {L"/opt/client/rezerivez.dll"}, true},
      {104, L"/opt/client/dedudiderivo.exe", {L"rezerivez.dll"}, false},
      {self, L"/opt/client/dedudiderivo.exe", {L"rezerivez.dll"}, true},
  });
  // 105 is not in the table, so an unknown process id must pass without effect.
  for (DWORD pid : {101u, 102u, 103u, 104u, 105u, self}) KillStaleUpdaterProcess(pid);
  EXPECT_EQ(qx::testing::TerminatedProcessesForTesting(), std::vector<DWORD>{101})
      << "only a workbench holding the updater library, never this process";
  // The button sweeps every process.
  qx::testing::SetProcessTableForTesting(std::vector<qx::testing::FakeProcess>{
      {201, L"dedudiderivo.exe", {L"rezerivez.dll"}, true}, {202, L"dedudiderivo.exe", {}, true}});
  OpenWithOffer(L"9.10.0", 2);
  Click(L"ID_BTN_RETRY");
  // The list holds 201 alone, without 101 from the first half, so installing a new table also
  // starts the list afresh. 202 stays because it has no matching module.
  EXPECT_EQ(qx::testing::TerminatedProcessesForTesting(), std::vector<DWORD>{201});
}

}  // namespace

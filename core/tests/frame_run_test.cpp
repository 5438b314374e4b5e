// The whole road on the test thread: the application object from its class factory, Run with the
// driver's script inside the GUI loop (as the host's --script does), the shipped demo accounts,
// sign-in, the server's kick, sign-out and exit, and Run's result.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "core/BusMessages.h"
#include "core/ServiceHelpers.h"
#include "core/UIFrameMgr.h"
#include "core/ZorQXApplication.h"
#include "core/tests/frame_classes.h"
#include "core/tests/module_test_env.h"
#include "platform/base/clock.h"
#include "platform/com/objectmap.h"
#include "platform/services/versioninfo.h"
#include "platform/services/clientutils.h"
#include "platform/services/configdb.h"
#include "platform/services/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/versioninfo.h"

namespace {

namespace fs = std::filesystem;

class FrameRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir();
    qx::SetMachineRoot(qxtest::W(root_ / "machine"));
    // A returning user: the first-run introduction is not due.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();  // the shipped accounts file next to the binary
    CUIFrameMgr::ResetProcessStateForTesting();
    // A writable data folder was chosen at an earlier start: no chooser.
    fs::create_directories(root_ / "data");
    ASSERT_EQ(GetDirProvider()->SetDataPath(_bstr_t((qxtest::W(root_ / "data") + L"/").c_str())), S_OK);
  }
  void TearDown() override {
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::UseRealClock();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path root_;
  qxtest::FrameClasses frameClasses_;
};

TEST_F(FrameRunTest, RunSignsInAndOutAndEndsWithTheShutdownResult) {
  const HRESULT kShutdown = static_cast<HRESULT>(0x80041234);
  qx::ui::SetLayerProxyResults(S_OK, kShutdown, S_OK);

  const qx::com::ObjectMapEntry entry =
      qx::com::ObjectEntry<CZorQXApplication>(&CLSID_ZorQXApplication, L"CZorQXApplication");
  IClassFactory* factory = nullptr;
  ASSERT_EQ(qx::com::CreateClassFactory(entry, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  IApplication* app = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&app)), S_OK);
  factory->Release();

  const std::vector<std::wstring> script = {
      L"wait-window ID_VZLOGIN_FRAME",
      L"type ID_LOGIN_USERID_INPUT alice",
      L"type ID_LOGIN_PASSWORD_INPUT Sunflower-42",
      L"check ID_LOGIN_QXLOGIN_CHECKBOX 1",
      L"click ID_BUTTON_LOGIN",
      L"wait-window ID_MainFrame",
      L"expect-no-window ID_VZLOGIN_FRAME",
      L"expect-text ID_MainFrame/ID_TITLE_NICK_TEXT Alice",
      // The server signs the session out.
      L"post sim.net.kick",
      L"wait-window ID_VZLOGIN_FRAME",
      L"expect-no-window ID_MainFrame",
      // The error line holds 36 characters; the rest goes to its second line, cut short with "...".
      L"expect-text ID_LOGIN_ERROR_LABEL1 This account was signed in on anothe",
      L"expect-text ID_LOGIN_ERROR_LABEL2 r computer, so you were signed out...",
      // The second demo account; then the user signs out.
      L"type ID_LOGIN_USERID_INPUT bob",
      L"type ID_LOGIN_PASSWORD_INPUT Harbour-77",
      L"click ID_BUTTON_LOGIN",
      L"wait-window ID_MainFrame",
      L"expect-text ID_MainFrame/ID_TITLE_NICK_TEXT Bob",
      L"post im.ui.reqlogout",
      L"wait-window ID_VZLOGIN_FRAME",
      L"expect-no-window ID_MainFrame",
      // Signed in again, the exit asks the guide first.
      L"type ID_LOGIN_USERID_INPUT alice",
      L"type ID_LOGIN_PASSWORD_INPUT Sunflower-42",
      L"click ID_BUTTON_LOGIN",
      L"wait-window ID_MainFrame",
      L"answer-dialog ID_CLOSE_GUIDETOMOBILE_DLG 1",
      L"post im.ui.reqexit",
  };
  qx::ui::DriverResult result;
  result.ok = false;
  result.error = L"the script did not end";
  qx::zqcore::BusSpy spy;
  // Nothing but the script's last line ends Run: a failing line ends every loop at once (a modal
  // one too), and a script stuck for a minute of real time (nothing moves the virtual clock here)
  // is stopped, so the test fails instead of hanging.
  struct ScriptEnd {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    void Set() {
      std::lock_guard<std::mutex> g(mu);
      ended = true;
      cv.notify_all();
    }
  };
  auto end = std::make_shared<ScriptEnd>();
  qx::ui::Driver().QueueScript(script, [&result, end](const qx::ui::DriverResult& r) {
    result = r;
    end->Set();
    if (!r.ok) PostQuitMessage(1);
  });
  std::thread guard([&result, end] {
    std::unique_lock<std::mutex> lk(end->mu);
    if (end->cv.wait_for(lk, std::chrono::seconds(60), [&] { return end->ended; })) return;
    // On the GUI thread, inside Run (the queue is dropped unrun once the test is over).
    qx::gui::QueueTask([&result, end] {
      if (std::lock_guard<std::mutex> g(end->mu); end->ended) return;
      result.error += L" within 60 s of real time (a line waiting on the virtual clock, which stands still here?)";
      PostQuitMessage(1);
    });
  });

  const HRESULT ran = app->Run();
  end->Set();
  guard.join();
  EXPECT_EQ(ran, kShutdown);
  EXPECT_TRUE(result.ok) << qx::WideToUtf8Std(result.error);
  EXPECT_EQ(spy.Count(L"im.biz.login.vzloginok"), 3u);
  EXPECT_EQ(spy.Count(L"im.biz.login.vzkicked"), 1u);
  EXPECT_EQ(spy.Count(L"im.biz.login.vzlogoutok"), 2u) << "the sign-out and the exit's";
  EXPECT_FALSE(VZCU_IsVZLogined());
  EXPECT_EQ(qx::services::GetConfigUser(), L"");
  EXPECT_TRUE(qx::ui::wm::TrayIcons().empty());
  EXPECT_FALSE(qx::ui::Driver().FindWindow(L"ID_MainFrame"));
  EXPECT_FALSE(qx::ui::Driver().FindWindow(L"ID_VZLOGIN_FRAME"));
  EXPECT_FALSE(qx::gui::QuitPending()) << "the quit ended the loop";
  // The frame manager went with the run; its bus registrations went with it.
  spy.Clear();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  bus->Send(_bstr_t(L"im.ui.reqexit"), nullptr, nullptr);
  EXPECT_FALSE(qx::gui::QuitPending());
  app->Release();
}

}  // namespace

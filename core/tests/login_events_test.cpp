// Login events on the client's real road: the login page, the login controller and the login
// service stand-in raise them on the installed sinks (the task-pool manager), so user work runs
// after a login, a download from a loopback server arrives, and a logout waits for blocking work.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/DownloadSrvMgr.h"
#include "core/ServiceHelpers.h"
#include "core/tests/frame_fixture.h"
#include "platform/services/bizevents.h"
#include "platform/services/sim/simtasks.h"
#include "platform/services/tests/http_test_server.h"

namespace {

constexpr wchar_t kAlice[] = L"dodaveroalice";

class LoginEventsTest : public FrameMgrFixture {
 protected:
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ClearBizEventCalls();
    server_.Route("/notes.txt", {200, "twelve bytes", 0, ""});
  }
  void TearDown() override {
    server_.Stop();
    FrameMgrFixture::TearDown();
  }

  // "event:result" of what reached the task-pool manager, in order.
  static std::vector<std::string> PoolEvents() {
    std::vector<std::string> out;
    for (const auto& c : qx::services::GetBizEventCalls()) {
      // The other listed sinks (the chat dialog manager) are not this test's.
      if (c.args.empty() || c.args[0] != L"TaskPoolMgr") continue;
      EXPECT_EQ(c.args, (std::vector<std::wstring>{L"TaskPoolMgr", kAlice}));
      out.push_back(std::to_string(c.numbers[0]) + ":" + std::to_string(c.numbers[1]));
    }
    qx::services::ClearBizEventCalls();
    return out;
  }
  static bool UserTaskAccepted() { return PostUserTaskToPool([] {}, L"TaskPool.Default", TaskPriority_Normal, false, L""); }

  qx::zqcore::ScopedClassOverride downloads_{CLSID_DownloadSrvMgr, qxtest::Factory(CreateDownloadSrvMgrObject)};
  qxtest::HttpTestServer server_;
};

TEST_F(LoginEventsTest, ARealLoginOpensUserWorkAndADownloadArrives) {
  Start();
  EXPECT_FALSE(UserTaskAccepted()) << "nobody is logged in yet";
  LoginAlice(/*alsoIm=*/true);
  ASSERT_TRUE(MainWindow());
  // The installed sinks file names the task-pool manager; the frame manager's
  // "im.biz.login.qxuilogined" brings 14 and 20.
  EXPECT_EQ(PoolEvents(), (std::vector<std::string>{"9:0", "5:0", "10:0", "14:0", "20:0"}));
  EXPECT_TRUE(UserTaskAccepted());

  // A requester posts the request; the main frame object hands it to the download service.
  CHttpDownloadReqPtr req(CHttpDownloadReq::Create());
  req->strId = L"LinkToImage.notes.txt";
  req->strUrl = server_.WUrl("/notes.txt").c_str();
  Post(kHttpDownloadReqMsg, req.GetInterfacePtr());
  const std::wstring reply = std::wstring(kHttpDownloadRspPrefix) + L"LinkToImage.notes.txt";
  ASSERT_TRUE(qx::gui::RunUntil([&] { return spy_->Count(reply.c_str()) > 0; }, 15000)) << "no reply";
  qx::zqcore::BusRecord rec{};
  ASSERT_TRUE(spy_->Last(reply.c_str(), &rec));
  CHttpDownloadRspPtr rsp(rec.param.GetInterfacePtr());
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->nResult, 0);
  EXPECT_EQ(rsp->strFilePath, GetUserDir(CString(kAlice)) + L"image\\notes.txt");
  EXPECT_EQ(qxtest::ReadAll(qx::NativePath(rsp->strFilePath.GetString())), "twelve bytes");
  EXPECT_EQ(server_.Hits("/notes.txt"), 1);

  // Signing out closes the gate again: 15 before the session ends.
  ASSERT_TRUE(Do(L"post im.ui.reqlogout").ok);
  EXPECT_TRUE(LoginWindow());
  EXPECT_EQ(PoolEvents(), (std::vector<std::string>{"15:0"}));
  EXPECT_FALSE(UserTaskAccepted());
}

TEST_F(LoginEventsTest, ARequestWhileTheDownloadServiceCannotBeHadIsDroppedAndTheNextAsksAgain) {
  Start();
  LoginAlice(/*alsoIm=*/false);
  ASSERT_TRUE(MainWindow());
  auto request = [&](const wchar_t* id) {
    CHttpDownloadReqPtr req(CHttpDownloadReq::Create());
    req->strId = id;
    req->strUrl = server_.WUrl("/notes.txt").c_str();
    Post(kHttpDownloadReqMsg, req.GetInterfacePtr());
    return std::wstring(kHttpDownloadRspPrefix) + id;
  };
  {
    qx::zqcore::ScopedClassOverride missing(CLSID_DownloadSrvMgr,
                                            [](REFIID, void** ppv) { return *ppv = nullptr, REGDB_E_CLASSNOTREG; });
    const std::wstring lost = request(L"first");
    qx::gui::RunUntil([] { return false; }, 300);
    EXPECT_EQ(spy_->Count(lost.c_str()), 0u);
    EXPECT_EQ(server_.Hits("/notes.txt"), 0);
  }
  const std::wstring reply = request(L"second");
  ASSERT_TRUE(qx::gui::RunUntil([&] { return spy_->Count(reply.c_str()) > 0; }, 15000)) << "no reply";
  EXPECT_EQ(server_.Hits("/notes.txt"), 1);
}

TEST_F(LoginEventsTest, ALogoutWaitsForABlockingTaskUpToTheDrainLimit) {
  struct Case {
    uint64_t taskRunsMs;
    uint64_t logoutTakesMs;
  } cases[] = {{2000, 2000}, {20000, CTaskPoolMgr::kLogoutDrainTimeoutMs}};
  Start();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskRunsMs);
    LoginAlice(/*alsoIm=*/false);
    ASSERT_TRUE(MainWindow());
    const int base = qx::ClockWaiterCount();
    // Shared with the task, which may still be unwinding its wait when this iteration ends.
    struct Blocker {
      std::mutex mu;
      std::condition_variable cv;
      std::atomic<bool> done{false};
    };
    auto blocker = std::make_shared<Blocker>();
    const uint64_t runs = c.taskRunsMs;
    ASSERT_TRUE(PostUserTaskToPool(
        [blocker, runs] {
          {
            std::unique_lock<std::mutex> lock(blocker->mu);
            qx::ClockWaitFor(lock, blocker->cv, runs, [] { return false; });
          }
          blocker->done = true;
        },
        L"TaskPool.Default", TaskPriority_Normal, /*blockLogout=*/true, L""));
    ASSERT_TRUE(qx::gui::RunUntil([&] { return qx::ClockWaiterCount() == base + 1; }, 10000)) << "task not running";

    // The logout runs here, on the GUI thread; the clock is moved from another thread meanwhile.
    std::atomic<bool> loggedOut{false};
    bool heldBack = false;
    const DWORD start = GetTickCount();
    std::thread clock([&] {
      while (qx::ClockWaiterCount() != base + 2) std::this_thread::yield();  // the drain waits too
      qx::AdvanceClock(c.logoutTakesMs - 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      heldBack = !loggedOut;
      qx::AdvanceClock(1);
      while (!loggedOut) std::this_thread::yield();
      qx::AdvanceClock(c.taskRunsMs - c.logoutTakesMs + 1);  // lets a task that outlived the drain end
    });
    EXPECT_TRUE(Do(L"post im.ui.reqlogout").ok);
    const DWORD took = GetTickCount() - start;
    loggedOut = true;
    clock.join();
    EXPECT_TRUE(heldBack) << "the logout went on before its wait was over";
    EXPECT_TRUE(qx::gui::RunUntil([&] { return blocker->done.load(); }, 10000)) << "the blocking task did not end";
    EXPECT_EQ(took, c.logoutTakesMs);
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(LoginWindow());
    EXPECT_EQ(PoolEvents(), (std::vector<std::string>{"5:0", "15:0"}));
  }
}

// The same road as a client module takes it: the simulated side's "sim.task.block" posts through
// the task-pool manager's interface, and the pre-logout event is timed on the virtual clock.
TEST_F(LoginEventsTest, AModuleBlockingTaskHoldsTheLogoutUpToTheDrainLimit) {
  struct Case {
    LONG taskRunsMs;
    LONG logoutTakesMs;
    LONG unfinishedAfter;
  } cases[] = {{2000, 2000, 0}, {20000, static_cast<LONG>(CTaskPoolMgr::kLogoutDrainTimeoutMs), 1}};
  Start();
  qx::services::ClearSimTaskCalls();
  LONG n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.taskRunsMs);
    LoginAlice(/*alsoIm=*/false);
    ASSERT_TRUE(MainWindow());
    const int base = qx::ClockWaiterCount();
    ASSERT_TRUE(Do(L"post sim.task.block " + std::to_wstring(c.taskRunsMs)).ok);
    ++n;
    ASSERT_TRUE(qx::gui::RunUntil([&] { return qx::ClockWaiterCount() == base + 1; }, 10000)) << "task not running";

    std::atomic<bool> loggedOut{false};
    std::thread clock([&] {
      while (qx::ClockWaiterCount() != base + 2) std::this_thread::yield();  // the drain waits too
      qx::AdvanceClock(static_cast<uint64_t>(c.logoutTakesMs));
      // A logout that is not bounded is let go after a while and shows in the times recorded.
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!loggedOut && std::chrono::steady_clock::now() < giveUp) std::this_thread::yield();
      qx::AdvanceClock(static_cast<uint64_t>(c.taskRunsMs - c.logoutTakesMs));  // a task that outlived the drain
    });
    EXPECT_TRUE(Do(L"post im.ui.reqlogout").ok);
    loggedOut = true;
    clock.join();
    ASSERT_TRUE(qx::gui::RunUntil(
        [&] {
          for (const auto& call : qx::services::GetSimTaskCalls())
            if (call.op == "ended") return true;
          return false;
        },
        10000))
        << "the blocking task did not end";
    EXPECT_TRUE(LoginWindow());

    std::vector<std::pair<std::string, std::vector<LONG>>> got;
    for (const auto& call : qx::services::GetSimTaskCalls()) got.emplace_back(call.op, call.numbers);
    qx::services::ClearSimTaskCalls();
    // A task that ends within the drain is over before the event returns; one that outlives it
    // ends afterwards.
    std::vector<std::pair<std::string, std::vector<LONG>>> want{{"posted", {n, c.taskRunsMs, S_OK}}};
    const std::pair<std::string, std::vector<LONG>> ended{"ended", {n, c.taskRunsMs, S_OK}};
    const std::pair<std::string, std::vector<LONG>> prelogout{"prelogout", {c.logoutTakesMs, c.unfinishedAfter}};
    if (c.unfinishedAfter == 0) {
      want.push_back(ended);
      want.push_back(prelogout);
    } else {
      want.push_back(prelogout);
      want.push_back(ended);
    }
    EXPECT_EQ(got, want);

    // Signed out, the manager refuses the module's task and the logout gate stays shut.
    ASSERT_TRUE(Do(L"post sim.task.block 1000").ok);
    ++n;
    auto refused = qx::services::GetSimTaskCalls();
    qx::services::ClearSimTaskCalls();
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].op, "refused");
    EXPECT_EQ(refused[0].numbers, (std::vector<LONG>{n, 1000, E_FAIL}));
  }
}

}  // namespace

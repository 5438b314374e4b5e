// The HTTP download service end to end: bus request in, pool task, real transfers against a
// loopback server, bus reply out; the recent-download list on the virtual clock; file naming.
#include "core/DownloadSrvMgr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cwctype>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "TaskPool/TaskPoolMgr.h"
#include "core/BizEventSink.h"
#include "core/CoreAccess.h"
#include "core/ServiceHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/services/configdb.h"
#include "platform/services/httpdownloader.h"
#include "platform/services/loginservice.h"
#include "platform/services/tests/http_test_server.h"
#include "platform/win/tests/test_root.h"
#include "platform/win/winapi.h"
#include "platform/win/urlmon.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"

namespace fs = std::filesystem;
using qxtest::HttpTestServer;

namespace {

// Site "dodavero" and account "tester" joined. The configuration, the pool's login event and the
// user folder take this whole id, while SignIn takes the two parts.
constexpr wchar_t kUser[] = L"dodaverotester";

fs::path MakeRoot() { return qxtest::MakeTempDir("qxdownload"); }

// The service reports Windows-style paths, which are translated before the file is opened on the
// host.
std::string ReadAll(const CString& path) { return qxtest::ReadAll(qx::NativePath(path.GetString())); }

// The id is part of the reply's message name, so replies to different requests can be awaited and
// counted separately.
std::wstring RspName(const std::wstring& id) { return std::wstring(kHttpDownloadRspPrefix) + id; }
std::string Narrow(const std::wstring& s) { return qx::WideToUtf8Std(s); }

bool IsHexTmpName(const CString& name) {
  // regex_match tests the whole name, so a folder in front or a second extension fails. Hex
  // letters must be capitals.
  return std::regex_match(name.str(), std::wregex(L"[0-9A-F]{32}\\.tmp"));
}

// A task-pool manager that keeps what it is given without running it.
class HoldingPools final : public IDispatchImpl<ITaskPoolMgr> {
 public:
  // Hands out this object for three interface ids and counts a reference each time, as COM
  // requires. Other ids leave the out pointer null.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IDispatch && riid != IID_ITaskPoolMgr) return E_NOINTERFACE;
    *ppv = static_cast<ITaskPoolMgr*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives in the test
  HRESULT PostGlobalTask(LONG*, BSTR, TaskPriority) override { return E_NOTIMPL; }
  HRESULT PostUserTask(LONG* pTask, BSTR pool, TaskPriority priority, VARIANT_BOOL block, BSTR contact) override {
    // The task arrives as the address of a TaskFunction passed through a LONG pointer. It is
    // copied, so the work it carries stays alive in this list after the caller's own copy is gone,
    // until a test clears the list.
    tasks.push_back(*reinterpret_cast<TaskFunction*>(pTask));
    // Flattens the arguments into one comparable text, pool|priority|block|contact, with a null
    // string shown as empty.
    posts.push_back(std::wstring(pool ? pool : L"") + L"|" + std::to_wstring(priority) + L"|" +
                    std::to_wstring(block) + L"|" + (contact ? contact : L""));
    return S_OK;
  }
  HRESULT PostDelayedGlobalTask(LONG*, BSTR, ULONG) override { return E_NOTIMPL; }
  HRESULT PostDelayedUserTask(LONG*, BSTR, ULONG) override { return E_NOTIMPL; }
  HRESULT PostTimerTask(LONG*, BSTR, ULONG, LONG*) override { return E_NOTIMPL; }
  HRESULT SetCurrentContact(BSTR) override { return S_OK; }

  // Starts at one for the test's own hold, so balanced AddRef and Release calls do not bring it to
  // zero.
  std::atomic<ULONG> refs{1};
  std::vector<TaskFunction> tasks;
  std::vector<std::wstring> posts;
};

// Runs the real service and the real task pool on a virtual clock, with a temporary folder as
// machine root and a loopback server as the web. A test invokes a request, then waits for the
// reply that the spy records on the bus.
class DownloadServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeRoot();
    qx::SetMachineRoot(qx::WidePath(root_.string()));
    // Cache ages then change only through AdvanceClock, however long the real transfers take.
    qx::UseVirtualClock(1700000000000LL);
    qx::zqcore::ResetDefaultBusForTesting();
    // Time-outs are process-wide. The old ones are kept for TearDown, and the short ones let the
    // /slow case fail quickly.
    savedTimeouts_ = qx::GetHttpTimeouts();
    qx::SetHttpTimeouts({1000, 300});
    ResetRecentDownloadsForTesting();
    qx::services::SetConfigUser(kUser);
    SignIn(L"dodavero", L"tester");  // kUser, as the IM side reports it
    qx::services::ClearHttpDownloaderCalls();
    // Held by pointers rather than as locals, since the overrides must last beyond SetUp and be
    // dropped at a chosen point in TearDown.
    pools_ = std::make_unique<qx::zqcore::ScopedClassOverride>(
        CLSID_TaskPoolMgr, [](REFIID iid, void** ppv) { return CreateTaskPoolMgrObject(nullptr, iid, ppv); });
    serviceClass_ = std::make_unique<qx::zqcore::ScopedClassOverride>(
        CLSID_DownloadSrvMgr, [](REFIID iid, void** ppv) { return CreateDownloadSrvMgrObject(nullptr, iid, ppv); });
    // The pool takes user tasks only after a login, so without this event the downloads would be
    // refused.
    PoolEvent(kBizEventVZLogined);
    // Reached as its users reach it: the one instance of the core runtime.
    ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_DownloadSrvMgr, _bstr_t(L""), IID_IDownloadSrvMgr, &service_), S_OK);

    server_.Route("/pic.jpg", {200, "JPEGDATA", 0, ""});
    server_.Route("/empty", {200, "", 0, ""});
    server_.Route("/busy", {408, "later", 0, ""});
    // Answers after 3000 ms, well beyond the shortened time-outs, so the client gives up first.
    server_.Route("/slow", {200, "late", 3000, ""});
  }
  void TearDown() override {
    // Still null if an assertion ended SetUp before the service was obtained.
    if (service_) service_->Release();
    server_.Stop();
    // Lets go of the created instances while the overrides that made them are still in place; the
    // overrides follow.
    qx::zqcore::ResetForTesting();
    serviceClass_.reset();
    pools_.reset();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::UseRealClock();
    // Pool threads may still be using the time-outs, the login session and the folder, so these
    // are restored or removed only after the threads have ended.
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
    qx::SetHttpTimeouts(savedTimeouts_);
    qx::services::SetConfigUser(L"");
    qx::services::SetLoginSessionForTesting({});
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Sends a login or logout event to the task pool alone, through its event sink interface, as the
  // given user.
  void PoolEvent(LONG id) {
    IBizEventSink* sink = nullptr;
    ASSERT_EQ(ZqGetInstance(GetCorePtr(), CLSID_TaskPoolMgr, _bstr_t(L""), IID_IBizEventSink, &sink), S_OK);
    sink->OnBizEvent(id, _bstr_t(kUser), nullptr);
    sink->Release();
  }

  // Builds a request with fixed tags, "var-7" and 2, which Reply expects to find again in the
  // answer. With cacheSeconds 0 the recent-download list is neither consulted nor filled.
  CHttpDownloadReqPtr Req(const std::wstring& id, const std::wstring& url, UINT32 cacheSeconds = 0) {
    CHttpDownloadReqPtr req(CHttpDownloadReq::Create());
    req->strId = id.c_str();
    req->strTag = L"var-7";
    req->strUrl = url.c_str();
    req->nTag = 2;
    req->nCacheSeconds = cacheSeconds;
    return req;
  }
  HRESULT Invoke(const CHttpDownloadReqPtr& req) {
    // 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a write of either value would be
    // noticed.
    VARIANT_BOOL filtered = 5;  // must come back untouched
    HRESULT hr = service_->InvokeZqMsg(_bstr_t(kHttpDownloadReqMsg), req.GetInterfacePtr(), nullptr, &filtered);
    EXPECT_EQ(filtered, 5);
    return hr;
  }
  // The reply posted for the id (waits for it); checks what every reply carries.
  CHttpDownloadRspPtr Reply(const std::wstring& id, size_t nth = 1) {
    const std::wstring name = RspName(id);
    // Runs the GUI loop until the reply has been posted nth times or 15 seconds have passed. A
    // reply that came during the request itself satisfies the condition at once.
    EXPECT_TRUE(qx::gui::RunUntil([&] { return spy_.Count(name.c_str()) >= nth; }, 15000)) << "no reply " << Narrow(name);
    qx::zqcore::BusRecord rec{};
    // Null when nothing was posted, which is why callers assert on the result before using it.
    if (!spy_.Last(name.c_str(), &rec)) return nullptr;
    EXPECT_EQ(rec.kind, qx::zqcore::BusRecord::kPost);
    EXPECT_EQ(rec.flag, 1);
    EXPECT_FALSE(rec.sender);
    CHttpDownloadRspPtr rsp(rec.param.GetInterfacePtr());
    EXPECT_TRUE(rsp);
    if (rsp) {
      EXPECT_EQ(rsp->strId.str(), id);
      EXPECT_EQ(rsp->strTag.str(), L"var-7");
      EXPECT_EQ(rsp->nTag, 2);
    }
    return rsp;
  }
  // The default session of the tests. Passing an empty session to the same setter, as some tests
  // do, means nobody is signed in.
  static void SignIn(const wchar_t* site, const wchar_t* account) {
    qx::services::LoginSession s;
    s.vzLogined = true;
    s.qxLogined = true;
    s.site = site;
    s.account = account;
    qx::services::SetLoginSessionForTesting(s);
  }
  CString UserDir() { return GetUserDir(CString(kUser)); }
  // Appends without a separator because the user folder's path already ends in one. Other checks
  // cut off the folder by its length for the same reason.
  CString ImageDir() { return UserDir() + L"image\\"; }
  // Every regular file below the machine root (downloads, partial and cache files).
  std::vector<std::string> DownloadedFiles() {
    // Searches the whole machine root and not just the user's folder, so a file written to a wrong
    // place is found too. Names are returned without their folders.
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      if (e.is_regular_file()) out.push_back(e.path().filename().string());
    return out;
  }

  fs::path root_;
  qx::HttpTimeouts savedTimeouts_;
  std::unique_ptr<qx::zqcore::ScopedClassOverride> pools_, serviceClass_;
  // Holds one reference from SetUp, released in TearDown.
  IDownloadSrvMgr* service_ = nullptr;
  HttpTestServer server_;
  // Constructed with the fixture, before SetUp resets the default bus, and it has to go on
  // recording after that reset, since Reply depends on it.
  qx::zqcore::BusSpy spy_;
};

TEST_F(DownloadServiceTest, DownloadsIntoTheUsersFolderAndRepliesUnderTheRequestId) {
  struct Case {
    std::wstring id;
    bool image;  // a link-to-image id names its file in the image folder
  } cases[] = {{L"LinkToImage.Q0aZ-9_k.jpg", true}, {L"chat.1234", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id));
    const std::wstring url = server_.WUrl("/pic.jpg");
    EXPECT_EQ(Invoke(Req(c.id, url)), S_OK);
    CHttpDownloadRspPtr rsp = Reply(c.id);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->nResult, 0);
    EXPECT_EQ(rsp->strUrl.str(), url);
    if (c.image) {
      EXPECT_EQ(rsp->strFilePath, ImageDir() + L"Q0aZ-9_k.jpg");
    } else {
      // Find returning 0 means that the path begins with the user's folder. The rest must then be
      // a bare hex name, which also excludes a subfolder.
      ASSERT_TRUE(rsp->strFilePath.Find(UserDir()) == 0) << rsp->strFilePath.GetString();
      EXPECT_TRUE(IsHexTmpName(rsp->strFilePath.Mid(UserDir().GetLength())));
    }
    EXPECT_EQ(ReadAll(rsp->strFilePath), "JPEGDATA");
  }
  // Through the client's download object, each once, with an empty extra text and flags 0.
  auto calls = qx::services::GetHttpDownloaderCalls();
  // Fatal and placed before the loop, which would otherwise check nothing if no calls were
  // recorded.
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.args[1], L"");
    EXPECT_EQ(call.numbers[0], 0);
  }
  // The same URL was fetched twice: with nCacheSeconds 0 the second request may not reuse the
  // first file.
  EXPECT_EQ(server_.Hits("/pic.jpg"), 2);
  // Nothing was recorded for reuse (nCacheSeconds 0).
  EXPECT_TRUE(GetRecentDownloadsForTesting().empty());
}

TEST_F(DownloadServiceTest, FileNamesFromIdsStayInsideTheImageFolder) {
  // One character string of 201, too long to be accepted as a name, so the fallback is taken.
  const std::wstring longName(201, L'a');
  // The text after the first mark becomes the name. Separators, colons, wildcards and the tab each
  // turn into "_", so "C:\Windows\x.dll" gives "C__Windows_x.dll". If only dots and blanks remain,
  // or nothing, or too much, a fresh hex name is used and the file does not go to the image
  // folder.
  struct Case {
    std::wstring id;
    std::wstring name;  // empty: a fresh hex name outside the image folder
  } cases[] = {
      {L"LinkToImage.pic.jpg", L"pic.jpg"},
      {L"media.LinkToImage.b.mp4", L"b.mp4"},  // after the first mark, wherever it stands
      {L"LinkToImage.LinkToImage.c", L"LinkToImage.c"},
      {L"LinkToImage.../../up.jpg", L".._.._up.jpg"},
      {L"LinkToImage./etc/passwd", L"_etc_passwd"},
      {L"LinkToImage.C:\\Windows\\x.dll", L"C__Windows_x.dll"},
      {L"LinkToImage.a\tb?c*d", L"a_b_c_d"},
      {L"LinkToImage...", L""},
      {L"LinkToImage.. .", L""},
      {L"LinkToImage.", L""},
      {L"LinkToImage." + longName, L""},
      {L"linktoimage.pic.jpg", L""},  // the mark is matched with case
      {L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id));
    // Preset to true, so the fallback has to write false itself.
    bool image = true;
    CString name = DownloadFileNameForId(CString(c.id.c_str()), &image);
    if (c.name.empty()) {
      EXPECT_TRUE(IsHexTmpName(name)) << name.GetString();
      EXPECT_FALSE(image);
    } else {
      EXPECT_EQ(name.str(), c.name);
      EXPECT_TRUE(image);
    }
  }

  // End to end: a hostile id writes inside the image folder and nowhere else.
  const std::wstring id = L"LinkToImage.../../../escape.jpg";
  // The three slashes become underscores and the dots stay, giving ".._.._.._escape.jpg", a plain
  // file name that no longer climbs out of a folder.
  Invoke(Req(id, server_.WUrl("/pic.jpg")));
  CHttpDownloadRspPtr rsp = Reply(id);
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->nResult, 0);
  EXPECT_EQ(rsp->strFilePath, ImageDir() + L".._.._.._escape.jpg");
  // The image path ends in a separator, so its parent_path is the image folder itself; equality
  // means the file lies directly in it.
  EXPECT_EQ(fs::path(qx::NativePath(rsp->strFilePath.GetString())).parent_path(),
            fs::path(qx::NativePath(ImageDir().GetString())).parent_path());
  // The list covers the whole root, so this also rules out a partial file or a second copy
  // elsewhere.
  EXPECT_EQ(DownloadedFiles(), std::vector<std::string>{".._.._.._escape.jpg"});
}

TEST_F(DownloadServiceTest, HttpErrorsTimeOutsAndEmptyAnswersReachTheResult) {
  // Nothing listens on this port, so the connection itself fails and there is no HTTP status to
  // report.
  const std::wstring refused = L"http://127.0.0.1:" + std::to_wstring(HttpTestServer::ClosedPort()) + L"/pic.jpg";
  struct Case {
    std::wstring id;
    std::wstring url;
    const char* path;  // hits counted on the server
    // An HTTP error is reported by its status, and a time-out on the client's side counts as 408.
    // Where no error status exists, as with an empty 200 answer or a refused connection, the
    // general failure code stands in.
    INT32 result;
    // For 404 that is 1 + 1 = 2. For 408 the first attempt is made twice, so 2 + 1 = 3. An empty
    // answer is not repeated and gives 2.
    int hits;  // first attempt (+ its one repeat after 408) + the cache fallback
  } cases[] = {
      {L"LinkToImage.missing.jpg", server_.WUrl("/missing"), "/missing", 404, 2},
      {L"busy", server_.WUrl("/busy"), "/busy", 408, 3},
      {L"LinkToImage.slow.jpg", server_.WUrl("/slow"), "/slow", 408, 3},  // client time-out
      {L"empty", server_.WUrl("/empty"), "/empty", kDownloadResultFailed, 2},
      {L"refused", refused, nullptr, kDownloadResultFailed, 0},
  };
  // All at once: the pool runs them side by side.
  for (const Case& c : cases) EXPECT_EQ(Invoke(Req(c.id, c.url, 60)), S_OK);
  // Waiting in table order is enough although the transfers finish in any order, because the spy
  // keeps replies that arrive early.
  for (const Case& c : cases) {
    SCOPED_TRACE(Narrow(c.id));
    CHttpDownloadRspPtr rsp = Reply(c.id);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->nResult, c.result);
    EXPECT_TRUE(rsp->strFilePath.IsEmpty());
    // The refused case has no path, since no server saw its request.
    if (c.path) {
      EXPECT_EQ(server_.Hits(c.path), c.hits);
    }
  }
  // No partial, empty or failed file is left anywhere, and failures are not recorded for reuse.
  EXPECT_TRUE(DownloadedFiles().empty());
  EXPECT_TRUE(GetRecentDownloadsForTesting().empty());
}

TEST_F(DownloadServiceTest, ARecentDownloadAnswersAtOnceWithinItsCacheSeconds) {
  const std::wstring url = server_.WUrl("/pic.jpg");
  Invoke(Req(L"r1", url, 60));
  CHttpDownloadRspPtr first = Reply(L"r1");
  ASSERT_TRUE(first);
  ASSERT_EQ(first->nResult, 0);
  // The reply has arrived, so the download must already be recorded.
  ASSERT_EQ(GetRecentDownloadsForTesting().size(), 1u);

  // 10 s later, the same URL in other letter case: answered during the call, from the list.
  qx::AdvanceClock(10000);
  std::wstring upper = url;
  // The path becomes "/PIC.JPG", which has no route on the server. Success therefore already means
  // that the list answered.
  for (auto& ch : upper) ch = static_cast<wchar_t>(std::towupper(ch));
  Invoke(Req(L"r2", upper, 60));
  // Counted before the GUI loop runs again, which shows that no pool task was involved.
  EXPECT_EQ(spy_.Count(RspName(L"r2").c_str()), 1u);
  CHttpDownloadRspPtr reused = Reply(L"r2");
  ASSERT_TRUE(reused);
  EXPECT_EQ(reused->nResult, 0);
  EXPECT_EQ(reused->strFilePath, first->strFilePath);
  // The reply repeats the URL as this request wrote it, not as it was recorded.
  EXPECT_EQ(reused->strUrl.str(), upper);
  EXPECT_EQ(server_.Hits("/pic.jpg"), 1);

  // With nCacheSeconds 0 the entry is neither used nor replaced.
  Invoke(Req(L"r3", url, 0));
  CHttpDownloadRspPtr uncached = Reply(L"r3");
  ASSERT_TRUE(uncached);
  // A fresh hex name is made for each download, so a different path means a new transfer.
  EXPECT_NE(uncached->strFilePath, first->strFilePath);
  EXPECT_EQ(server_.Hits("/pic.jpg"), 2);
  ASSERT_EQ(GetRecentDownloadsForTesting().size(), 1u);
  EXPECT_EQ(GetRecentDownloadsForTesting()[0].strFilePath, first->strFilePath);

  // 70 s after the first: downloaded again, and the entry's path and stamp are replaced.
  qx::AdvanceClock(60000);
  // The uncached request in between did not renew the stamp, so the age is counted from the first
  // download: 70 s is over the 60 allowed.
  Invoke(Req(L"r4", url, 60));
  CHttpDownloadRspPtr again = Reply(L"r4");
  ASSERT_TRUE(again);
  EXPECT_EQ(server_.Hits("/pic.jpg"), 3);
  auto list = GetRecentDownloadsForTesting();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].strFilePath, again->strFilePath);
  // Stamps are whole seconds of the tick count; the clock has not moved since the download, so the
  // two are equal.
  EXPECT_EQ(list[0].dwTime, GetTickCount() / 1000);

  // A recorded file that is gone is not offered.
  ASSERT_TRUE(DeleteFileW(again->strFilePath));
  Invoke(Req(L"r5", url, 60));
  CHttpDownloadRspPtr refetched = Reply(L"r5");
  ASSERT_TRUE(refetched);
  EXPECT_EQ(refetched->nResult, 0);
  EXPECT_EQ(server_.Hits("/pic.jpg"), 4);
}

TEST_F(DownloadServiceTest, TheRecentListKeepsFiftyInOrderOfFirstRecording) {
  auto url = [](int i) { return CString(qx::Format(L"http://h/%d", i).c_str()); };
  // Fills the list exactly to its limit of fifty.
  for (int i = 0; i < 50; ++i) RememberDownload(url(i), L"p");
  // A known URL has its path updated in place, so the list neither grows nor changes its order.
  RememberDownload(url(0), L"refreshed");  // keeps its place
  ASSERT_EQ(GetRecentDownloadsForTesting().size(), 50u);
  EXPECT_EQ(GetRecentDownloadsForTesting()[0].strFilePath, L"refreshed");
  // The fifty-first URL pushes out the one first recorded, url(0), even though that was the last
  // to be refreshed. The list is not ordered by use.
  RememberDownload(url(50), L"p");
  auto list = GetRecentDownloadsForTesting();
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().strUrl, url(1));
  EXPECT_EQ(list.back().strUrl, url(50));

  // The age is measured on the tick clock against whole-second stamps.
  ResetRecentDownloadsForTesting();
  RememberDownload(L"http://h/A", L"a");
  CString path;
  // At 59.5 s the entry is within a limit of 60 and past one of 59. One more second makes 60.5,
  // past 60 as well.
  qx::AdvanceClock(59500);
  EXPECT_TRUE(FindRecentDownload(L"HTTP://H/a", 60, &path));
  EXPECT_EQ(path, L"a");
  EXPECT_FALSE(FindRecentDownload(L"http://h/A", 59, &path));
  qx::AdvanceClock(1000);
  EXPECT_FALSE(FindRecentDownload(L"http://h/A", 60, &path));
  // Never recorded, so even a generous limit finds nothing.
  EXPECT_FALSE(FindRecentDownload(L"http://h/B", 600, &path));
}

TEST_F(DownloadServiceTest, WithoutAUserTheCacheDownloadAnswers) {
  // Takes back the sign-in from SetUp. The pool still accepts the task, but there is no user whose
  // folder could take the file.
  qx::services::SetLoginSessionForTesting({});
  Invoke(Req(L"LinkToImage.nouser.jpg", server_.WUrl("/pic.jpg")));
  CHttpDownloadRspPtr rsp = Reply(L"LinkToImage.nouser.jpg");
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->nResult, 0);
  const std::wstring cache = qx::SpecialFolderPath(CSIDL_LOCAL_APPDATA) + L"/INetCache/";
  // rfind with position 0 tests for a prefix: the file lies in the system's internet cache,
  // outside the user's folders.
  EXPECT_EQ(rsp->strFilePath.str().rfind(cache, 0), 0u) << rsp->strFilePath.GetString();
  EXPECT_EQ(ReadAll(rsp->strFilePath), "JPEGDATA");
  // The client's download object is skipped entirely, so the single server hit below comes from
  // the cache download.
  EXPECT_TRUE(qx::services::GetHttpDownloaderCalls().empty());
  EXPECT_EQ(server_.Hits("/pic.jpg"), 1);
}

TEST_F(DownloadServiceTest, ARefusedTaskStillGetsAFailureReply) {
  PoolEvent(kBizEventPrelogout);  // user tasks are refused until the next login
  // The request itself succeeds; the refusal is told only in the reply, so a requester waiting on
  // the bus is not left without an answer.
  EXPECT_EQ(Invoke(Req(L"LinkToImage.late.jpg", server_.WUrl("/pic.jpg"))), S_OK);
  // Answered during the call: there is no work to wait for.
  EXPECT_EQ(spy_.Count(RspName(L"LinkToImage.late.jpg").c_str()), 1u);
  CHttpDownloadRspPtr rsp = Reply(L"LinkToImage.late.jpg");
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->nResult, kDownloadResultFailed);
  EXPECT_TRUE(rsp->strFilePath.IsEmpty());
  EXPECT_EQ(server_.Hits("/pic.jpg"), 0);
}

TEST_F(DownloadServiceTest, ATaskDroppedBeforeItRanGetsAFailureReply) {
  // Declared before the override that refers to it, so it is destroyed after the override has been
  // removed.
  HoldingPools pools;
  qx::zqcore::ScopedClassOverride holding(CLSID_TaskPoolMgr, [&](REFIID iid, void** ppv) {
    // The lookup's reference lands on this local object, whose Release counts down without
    // deleting anything.
    return pools.QueryInterface(iid, ppv);
  });
  qx::zqcore::ResetForTesting();  // the real manager goes; the holding one answers now
  Invoke(Req(L"dropped", server_.WUrl("/pic.jpg")));
  ASSERT_EQ(pools.tasks.size(), 1u);
  EXPECT_EQ(pools.posts[0], L"TaskPool.Net|2|0|");  // normal priority, not blocking logout, no contact
  // Holding the task is not an answer yet: neither success nor failure is known while it may still
  // run.
  EXPECT_EQ(spy_.Count(RspName(L"dropped").c_str()), 0u);
  // Destroys the last copy of the task. The failure reply must come from that destruction, since
  // the task's function was never called.
  pools.tasks.clear();  // dropped, as waiting user tasks are before a logout
  CHttpDownloadRspPtr rsp = Reply(L"dropped");
  ASSERT_TRUE(rsp);
  EXPECT_EQ(rsp->nResult, kDownloadResultFailed);
  // Exactly one, as the requester must not get a second answer.
  EXPECT_EQ(spy_.Count(RspName(L"dropped").c_str()), 1u);
  EXPECT_EQ(server_.Hits("/pic.jpg"), 0);

  // A parameter that is no download request queues nothing and answers nothing.
  VARIANT_BOOL filtered = VARIANT_FALSE;
  EXPECT_EQ(service_->InvokeZqMsg(_bstr_t(kHttpDownloadReqMsg), nullptr, nullptr, &filtered), S_OK);
  // A reply object in place of a request: a real bus object of the wrong type, while the call
  // above passed none at all.
  CHttpDownloadRspPtr notARequest(CHttpDownloadRsp::Create());
  EXPECT_EQ(service_->InvokeZqMsg(_bstr_t(kHttpDownloadReqMsg), notARequest.GetInterfacePtr(), nullptr, &filtered),
            S_OK);
  EXPECT_TRUE(pools.tasks.empty());
  // Makes the core let go of the holding manager while that local object still exists.
  qx::zqcore::ResetForTesting();
}

TEST_F(DownloadServiceTest, TheInterfaceAnswersOnlyTheRequestName) {
  VARIANT_BOOL filtered = VARIANT_FALSE;
  // A valid request, so the failures below are due to the message name alone.
  CHttpDownloadReqPtr req = Req(L"x", server_.WUrl("/pic.jpg"));
  EXPECT_EQ(service_->InvokeZqMsg(nullptr, req.GetInterfacePtr(), nullptr, &filtered), STG_E_INVALIDPARAMETER);
  // The name has to match exactly: a different letter case, a longer name and an empty one are all
  // refused.
  for (const wchar_t* other : {L"im.service.http.download.REQ", L"im.service.http.download.req.try", L""})
    EXPECT_EQ(service_->InvokeZqMsg(_bstr_t(other), req.GetInterfacePtr(), nullptr, &filtered), E_FAIL) << other;
  // Gives a reply posted late the chance to appear before the count is checked.
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_.Count(RspName(L"x").c_str()), 0u);

  // Two separate questions per interface: whether the object hands it out, and whether it reports
  // rich error information for it. Only its own interface has the latter. Interfaces that are
  // refused still get S_FALSE and not an error.
  struct Case {
    const IID* iid;
    HRESULT qi;
    HRESULT errorInfo;
  } cases[] = {
      {&IID_IUnknown, S_OK, S_FALSE},
      {&IID_IMsgHandler, S_OK, S_FALSE},
      {&IID_IDownloadSrvMgr, S_OK, S_OK},
      {&__uuidof(ISupportErrorInfo), S_OK, S_FALSE},
      {&IID_IDispathZqMsg, E_NOINTERFACE, S_FALSE},
      {&IID_IDispatch, E_NOINTERFACE, S_FALSE},
  };
  ISupportErrorInfo* info = nullptr;
  ASSERT_EQ(service_->QueryInterface(__uuidof(ISupportErrorInfo), reinterpret_cast<void**>(&info)), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::GuidToString(*c.iid));
    IUnknown* p = nullptr;
    EXPECT_EQ(service_->QueryInterface(*c.iid, reinterpret_cast<void**>(&p)), c.qi);
    // Refused interfaces leave p null and add no reference.
    if (p) p->Release();
    EXPECT_EQ(info->InterfaceSupportsErrorInfo(*c.iid), c.errorInfo);
  }
  info->Release();
}

// A controlling object that hands every interface but IUnknown to the inner object.
class Outer final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    // The outer object answers for identity itself. Passing this id on would expose the inner
    // object's own IUnknown and break the rule that an aggregate has one identity.
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return inner ? inner->QueryInterface(riid, ppv) : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  // The inner object's private IUnknown, which controls its lifetime; the test owns this
  // reference.
  IUnknown* inner = nullptr;
  std::atomic<ULONG> refs{1};
};

TEST(DownloadAggregationTest, TheServiceCanBeAggregated) {
  Outer outer;
  void* refused = nullptr;
  // With an outer object the first interface asked for has to be IUnknown, since only that pointer
  // controls the inner object; a request for another one is refused.
  EXPECT_EQ(CreateDownloadSrvMgrObject(&outer, IID_IDownloadSrvMgr, &refused), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(CreateDownloadSrvMgrObject(&outer, IID_IUnknown, reinterpret_cast<void**>(&outer.inner)), S_OK);
  IDownloadSrvMgr* service = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IDownloadSrvMgr, reinterpret_cast<void**>(&service)), S_OK);
  // The null name is rejected before the other null arguments are looked at, so this call can be
  // made without a request or a result variable.
  EXPECT_EQ(service->InvokeZqMsg(nullptr, nullptr, nullptr, nullptr), STG_E_INVALIDPARAMETER);
  IUnknown* identity = nullptr;
  ASSERT_EQ(service->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asked through an inner interface, IUnknown still leads to the outer object.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  service->Release();
  // References on the inner object's interfaces are counted by the outer one, so releasing both
  // brings it back to its initial one.
  EXPECT_EQ(outer.refs.load(), 1u);
  // Comes last: it drops the hold that keeps the inner object alive, after the interfaces taken
  // from it have been released.
  outer.inner->Release();
}

TEST(DownloadHelpersTest, NamesAndPaths) {
  CString braced, hex;
  MakeDownloadTempName(braced);
  // The usual text form of a GUID, with braces, hyphens and capital hex digits. The variant below
  // has the same 32 digits without them.
  EXPECT_TRUE(std::regex_match(braced.str(),
                               std::wregex(L"\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}")))
      << braced.GetString();
  MakeGuidHexString(hex);
  EXPECT_TRUE(std::regex_match(hex.str(), std::wregex(L"[0-9A-F]{32}")));
  CString hex2;
  MakeGuidHexString(hex2);
  // A new value on each call, which is what keeps the names of parallel downloads apart.
  EXPECT_NE(hex, hex2);

  // Removes one separator of either kind and no more, so a doubled one leaves a single one behind.
  // Text without one, the empty text included, is unchanged.
  struct Slash {
    const wchar_t* in;
    const wchar_t* out;
  } slashes[] = {{L"a\\b\\", L"a\\b"}, {L"a/b/", L"a/b"}, {L"a\\\\", L"a\\"}, {L"ab", L"ab"}, {L"", L""}};
  for (const Slash& s : slashes) EXPECT_EQ(RemoveTrailingSlash(s.in), s.out) << s.in;

  fs::path root = MakeRoot();
  fs::create_directories(root / "dir");
  // The temporary stream is closed at the end of the statement, so the file is on disk before the
  // checks start.
  std::ofstream(root / "file.txt") << "x";
  const std::wstring r = qx::WidePath(root.string());
  // A trailing separator does not hide a file, but a directory is refused with or without one.
  // Missing and empty paths count as not existing.
  struct Exists {
    std::wstring path;
    bool expected;
  } exists[] = {{r + L"\\file.txt", true},  {r + L"\\file.txt\\", true}, {r + L"/dir", false},
                {r + L"\\dir\\", false},     {r + L"\\missing", false},  {L"", false}};
  for (const Exists& e : exists)
    EXPECT_EQ(FileExistsNotDirectory(CString(e.path.c_str())), e.expected) << Narrow(e.path);
  fs::remove_all(root);
}

}  // namespace

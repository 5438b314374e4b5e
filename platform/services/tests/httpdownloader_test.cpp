// The HTTP download object and the download-to-cache function against a loopback server.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/com/comutil.h"
#include "platform/services/httpdownloader.h"
#include "platform/services/tests/http_test_server.h"
#include "platform/services/tests/testroot.h"
#include "platform/win/paths.h"
#include "platform/win/urlmon.h"
#include "platform/zqcore/zqcore.h"

namespace fs = std::filesystem;
using qx::services::testing::TestDir;
using qxtest::HttpTestServer;

namespace {

// A missing file and an empty one both give an empty string, so tests that care about the
// difference also look at the folder.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Every file in the folder (partial files included).
std::vector<std::string> FilesIn(const fs::path& dir) {
  // Searches subfolders as well but returns bare file names, without their folders.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  return out;
}

class HttpDownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Puts the machine root inside the test's own folder, so the cache test writes there and not
    // into the user's real folders.
    qx::SetMachineRoot(qx::WidePath(root_.path().string()));
    saved_ = qx::GetHttpTimeouts();
    // Both limits are far below the 3000 ms that "/slow" holds its answer, so that transfer runs
    // out of time well before the server replies.
    qx::SetHttpTimeouts({1000, 400});
    server_.Route("/pic.jpg", {200, "JPEGDATA", 0, ""});
    server_.Route("/empty", {200, "", 0, ""});
    server_.Route("/boom", {500, "oops", 0, ""});
    server_.Route("/busy", {408, "later", 0, ""});
    server_.Route("/slow", {200, "late", 3000, ""});
    // The target needs the server's port, which is known as soon as the server has been
    // constructed.
    server_.Route("/moved", {302, "", 0, server_.Url("/pic.jpg")});
    server_.Route("/tofile", {302, "", 0, "file:///etc/hostname"});
    fs::create_directories(dir_);
    qx::services::ClearHttpDownloaderCalls();
  }
  void TearDown() override {
    // Ends a "/slow" answer that is still being held back, so the teardown does not sit through
    // its delay.
    server_.Stop();
    qx::SetHttpTimeouts(saved_);
    qx::SetMachineRoot(L"");
  }

  // Creates the object through the core as a client would. The caller owns the returned reference
  // and must release it.
  IHttpDownloader* NewDownloader() {
    IZqCore* core = nullptr;
    EXPECT_EQ(GetZqCore(&core), S_OK);
    IHttpDownloader* d = nullptr;
    EXPECT_EQ(core->CreateInstance(CLSID_HttpDownloader, nullptr, IID_IHttpDownloader, reinterpret_cast<void**>(&d)),
              S_OK);
    core->Release();
    return d;
  }

  TestDir root_{"httpdl"};
  // Built from root_, so it has to stay declared after it.
  fs::path dir_ = root_.path() / "target";
  HttpTestServer server_;
  qx::HttpTimeouts saved_;
};

TEST_F(HttpDownloadTest, DownloadToFileWritesOnlySuccessfulAnswersAndReportsTheStatus) {
  struct Case {
    const char* path;
    HRESULT hr;
    LONG status;
    const char* content;  // null: no file may be there
  } cases[] = {
      {"/pic.jpg", S_OK, 200, "JPEGDATA"},
      {"/moved", S_OK, 200, "JPEGDATA"},  // redirect followed
      {"/empty", S_OK, 200, ""},
      {"/nothing-here", INET_E_RESOURCE_NOT_FOUND, 404, nullptr},
      {"/boom", INET_E_DOWNLOAD_FAILURE, 500, nullptr},
      {"/busy", INET_E_DOWNLOAD_FAILURE, 408, nullptr},
      {"/slow", INET_E_CONNECTION_TIMEOUT, 408, nullptr},  // ran out of time: reported as 408
      {"/tofile", INET_E_UNKNOWN_PROTOCOL, 302, nullptr},  // a redirect off http is refused
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    fs::path target = dir_ / "out.bin";
    // Clears the previous case's result, so a file found afterwards was written by this one.
    fs::remove(target);
    IHttpDownloader* d = NewDownloader();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->DownloadToFile(_bstr_t(server_.WUrl(c.path).c_str()), _bstr_t(L""),
                                _bstr_t(qx::WidePath(target.string()).c_str()), 0),
              c.hr);
    // Starts at a value no case expects, so a status that was not filled in is noticed. "/busy"
    // and "/slow" both end at 408; only the HRESULT tells a server's answer from a timeout.
    LONG status = -1;
    EXPECT_EQ(d->GetStatusCode(&status), S_OK);
    EXPECT_EQ(status, c.status);
    d->Release();
    if (c.content) {
      EXPECT_EQ(ReadAll(target), c.content);
      // Exactly one file: the target, with no partial file beside it.
      EXPECT_EQ(FilesIn(dir_).size(), 1u);
    } else {
      EXPECT_TRUE(FilesIn(dir_).empty()) << "a failed transfer leaves a file";
    }
  }
}

TEST_F(HttpDownloadTest, AFailedDownloadKeepsTheOldFileAndTheCallIsRecorded) {
  fs::path target = dir_ / "keep.jpg";
  std::ofstream(target) << "old";
  // The separator is a backslash, so this also checks that such a path reaches the same file as
  // the native one in target.
  const std::wstring path = qx::WidePath(dir_.string()) + L"\\keep.jpg";  // layer form
  IHttpDownloader* d = NewDownloader();
  EXPECT_EQ(d->DownloadToFile(_bstr_t(server_.WUrl("/boom").c_str()), _bstr_t(L""), _bstr_t(path.c_str()), 0),
            INET_E_DOWNLOAD_FAILURE);
  // The failed transfer must not have touched the file; the successful one below replaces it.
  EXPECT_EQ(ReadAll(target), "old");
  EXPECT_EQ(d->DownloadToFile(_bstr_t(server_.WUrl("/pic.jpg").c_str()), _bstr_t(L""), _bstr_t(path.c_str()), 0),
            S_OK);
  EXPECT_EQ(ReadAll(target), "JPEGDATA");
  d->Release();

  auto calls = qx::services::GetHttpDownloaderCalls();
  // SetUp cleared the records, so these are the two calls above, the failed one first.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, "DownloadToFile");
  ASSERT_EQ(calls[1].args.size(), 3u);
  EXPECT_EQ(calls[1].args[0], server_.WUrl("/pic.jpg"));
  EXPECT_EQ(calls[1].args[2], path);
  // The last two numbers are the HTTP status and the returned HRESULT, so a failure is recorded as
  // fully as a success.
  EXPECT_EQ(calls[0].numbers, (std::vector<LONG>{0, 500, INET_E_DOWNLOAD_FAILURE}));
}

TEST_F(HttpDownloadTest, RefusesWhatIsNoHttpTransfer) {
  fs::path target = dir_ / "x";
  const std::wstring path = qx::WidePath(target.string());
  const std::wstring closed = L"http://127.0.0.1:" + std::to_wstring(HttpTestServer::ClosedPort()) + L"/pic.jpg";
  struct Case {
    std::wstring url;
    HRESULT hr;
  } cases[] = {
      {L"file:///etc/hostname", INET_E_UNKNOWN_PROTOCOL},
      {L"ftp://127.0.0.1/x", INET_E_UNKNOWN_PROTOCOL},
      {L"", E_INVALIDARG},
      {closed, INET_E_CANNOT_CONNECT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url.begin(), c.url.end()));
    IHttpDownloader* d = NewDownloader();
    EXPECT_EQ(d->DownloadToFile(_bstr_t(c.url.c_str()), _bstr_t(L""), _bstr_t(path.c_str()), 0), c.hr);
    LONG status = -1;
    d->GetStatusCode(&status);
    // No HTTP answer was received in these cases, so the status is 0 and not the -1 set before the
    // call.
    EXPECT_EQ(status, 0);
    d->Release();
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(HttpDownloadTest, EveryCreationIsANewObject) {
  IHttpDownloader* a = NewDownloader();
  IHttpDownloader* b = NewDownloader();
  // Both objects are alive here, so equal pointers could only mean a shared object.
  EXPECT_NE(a, b);
  a->DownloadToFile(_bstr_t(server_.WUrl("/nothing-here").c_str()), _bstr_t(L""),
                    _bstr_t(qx::WidePath((dir_ / "a").string()).c_str()), 0);
  LONG sa = 0, sb = 0;
  a->GetStatusCode(&sa);
  b->GetStatusCode(&sb);
  EXPECT_EQ(sa, 404);
  // b has downloaded nothing, so it must still report 0 although a has just seen a 404: the status
  // belongs to the object.
  EXPECT_EQ(sb, 0);
  a->Release();
  b->Release();
}

TEST_F(HttpDownloadTest, CacheDownloadLandsInTheMachineRootsCache) {
  wchar_t buf[260] = {};
  ASSERT_EQ(URLDownloadToCacheFileW(nullptr, server_.WUrl("/pic.jpg?v=1").c_str(), buf, 260, 0, nullptr), S_OK);
  fs::path file(qx::NativePath(buf));
  EXPECT_EQ(ReadAll(file), "JPEGDATA");
  // The query is not part of the file name: "/pic.jpg?v=1" is stored as "pic.jpg".
  EXPECT_EQ(file.filename(), "pic.jpg");
  fs::path cache = fs::path(qx::NativePath(qx::SpecialFolderPath(CSIDL_LOCAL_APPDATA))) / "INetCache";
  // The file lies in a subfolder of the cache, and this checks that the subfolder's name is 16
  // characters long.
  EXPECT_EQ(fs::relative(file, cache).begin()->string().size(), 16u) << file;

  // In the last case the server answers normally, but the resulting path does not fit into 8
  // characters, so the call fails and must take its file away again.
  struct Case {
    const char* path;
    DWORD chars;
    HRESULT hr;
  } failures[] = {
      {"/nothing-here", 260, INET_E_RESOURCE_NOT_FOUND},
      {"/boom", 260, INET_E_DOWNLOAD_FAILURE},
      {"/slow", 260, INET_E_CONNECTION_TIMEOUT},
      {"/pic.jpg?v=2", 8, HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER)},
  };
  for (const Case& c : failures) {
    SCOPED_TRACE(c.path);
    wchar_t out[260] = {};
    EXPECT_EQ(URLDownloadToCacheFileW(nullptr, server_.WUrl(c.path).c_str(), out, c.chars, 0, nullptr), c.hr);
  }
  // The one successful download is all the cache holds (the refused one was removed again).
  EXPECT_EQ(FilesIn(cache), std::vector<std::string>{"pic.jpg"});
  // A null address and a null result buffer are each refused as invalid arguments.
  EXPECT_EQ(URLDownloadToCacheFileW(nullptr, nullptr, buf, 260, 0, nullptr), E_INVALIDARG);
  EXPECT_EQ(URLDownloadToCacheFileW(nullptr, L"http://x/", nullptr, 260, 0, nullptr), E_INVALIDARG);
}

TEST(ComInitTest, CountsPerThread) {
  EXPECT_FALSE(qx::IsComInitializedOnThread());
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE means the thread was initialised already. The call still counts and needs its own
  // CoUninitialize.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // The new thread starts uninitialised although this one has two calls open, and its own pair of
  // calls leaves the count here unchanged.
  std::thread([] {
    EXPECT_FALSE(qx::IsComInitializedOnThread());
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  // One of two calls has been undone, so the thread still counts as initialised; the second
  // CoUninitialize brings it to zero.
  EXPECT_TRUE(qx::IsComInitializedOnThread());
  CoUninitialize();
  EXPECT_FALSE(qx::IsComInitializedOnThread());
}

}  // namespace

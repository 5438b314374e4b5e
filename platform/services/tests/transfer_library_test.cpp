// The URL transfer library is mapped by the first transfer, not at process start (it and its own
// dependencies would cost most of the client's start-up). Its own process: no test may have
// transferred anything before.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/services/tests/http_test_server.h"
#include "platform/win/urlmon.h"

namespace {

bool TransferLibraryLoaded() {
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

TEST(TransferLibraryTest, FirstTransfersLoadItOnceEvenWhenTheyStartTogether) {
  ASSERT_FALSE(TransferLibraryLoaded()) << "linked into the process: every start pays for it";

  qxtest::HttpTestServer server;
  server.Route("/a", {200, "alpha", 0, ""});
  server.Route("/b", {404, "none", 0, ""});
  struct Case {
    const char* path;
    qx::HttpOutcome outcome;
    LONG status;
    std::string body;
  } cases[] = {
      {"/a", qx::HttpOutcome::kOk, 200, "alpha"},
      {"/b", qx::HttpOutcome::kHttpError, 404, ""},
      {"/a", qx::HttpOutcome::kOk, 200, "alpha"},
      {"/b", qx::HttpOutcome::kHttpError, 404, ""},
  };
  std::vector<qx::HttpResult> results(std::size(cases));
  std::vector<std::string> bodies(std::size(cases));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < std::size(cases); ++i)
    threads.emplace_back([&, i] {
      results[i] = qx::HttpGetText(server.WUrl(cases[i].path), L"", &bodies[i], 1024, 5000);
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(results[i].outcome, cases[i].outcome);
    EXPECT_EQ(results[i].status, cases[i].status);
    EXPECT_EQ(bodies[i], cases[i].body);
  }
  EXPECT_TRUE(TransferLibraryLoaded());
}

}  // namespace

/*
 * Has eight threads write 400 lines each through one named channel, then reads the single file
 * back and checks that no line is lost, torn or out of its thread's order. All threads are joined
 * before the file is read.
 */
#include <cstdio>
#include <thread>

#include "platform/modules/tests/module_fixture.h"

namespace {
using LogModuleTsanTest = qxtest::RootTest;

TEST_F(LogModuleTsanTest, ConcurrentWritesOnOneChannelStayWholeLines) {
  qxtest::LoadedModule module(qxtest::VersionDir() + L"zorlog.dll");
  auto* log = module.As<zorlog::ILogModule>();
  ASSERT_NE(log, nullptr) << qx::GetLastLoadError();
  log->SetLogDirectory(W("logs").c_str());
  zorlog::ILogChannel* shared = log->GetLogger(L"TaskPool", 1);
  const int kThreads = 8, kLines = 400;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Each thread also takes the channel by name, as every source file does at start-up.
      zorlog::ILogChannel* mine = log->GetLogger(L"TaskPool", 1);
      for (int i = 0; i < kLines; ++i)
        EXPECT_TRUE(qxtest::LogWrite(i % 2 ? shared : mine, 2, L"thread %d line %d %s", t, i, L"payload"));
      log->ReleaseLogger(mine);
    });
  }
  for (auto& th : threads) th.join();
  log->ReleaseLogger(shared);

  std::vector<std::string> files = qxtest::FilesIn(N("logs"));
  ASSERT_EQ(files.size(), 1u);
  std::vector<std::string> lines = qxtest::Lines(files[0]);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  // The line number expected next from each thread; threads may interleave freely, but within one
  // thread the numbers must rise by one from 0.
  std::vector<int> next(kThreads, 0);
  for (const std::string& line : lines) {
    // "yyyy-MM-dd HH:mm:ss.mmm [tid] [TaskPool] [INFO] thread <t> line <i> payload"
    ASSERT_TRUE(qxtest::MatchesShape(line.substr(0, 25), "9999-99-99 99:99:99.999 [")) << line;
    // The first 25 characters are the 23 of the stamp plus a blank and "[", so the thread id
    // starts at 25.
    size_t close = line.find(']', 25);
    ASSERT_NE(close, std::string::npos) << line;
    ASSERT_TRUE(qxtest::MatchesShape(line.substr(25, close - 25), "*")) << line;
    std::string text = line.substr(close + 1);
    const std::string head = " [TaskPool] [INFO] thread ";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << line;
    int t = -1, i = -1, used = 0;
    // sscanf answers 2 even when "payload" does not match, but then used stays 0 and the next
    // check fails. That check also catches extra text after the payload.
    ASSERT_EQ(std::sscanf(text.c_str() + head.size(), "%d line %d payload%n", &t, &i, &used), 2) << line;
    ASSERT_EQ(static_cast<size_t>(used), text.size() - head.size()) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(i, next[t]++) << "lines of one thread keep their order";
  }
  for (int n : next) EXPECT_EQ(n, kLines);
}
}  // namespace

/*
 * Checks starting a process, testing whether a path is a file, and asking for WOW64. Most process
 * starts go to a recorder whose return value decides whether the start counts as a success. One
 * test sets no recorder and lets a start of a missing program really fail.
 */
#include "core/ProcessFile.h"

#include <string>
#include <vector>

#include "core/tests/module_test_env.h"

namespace {

using qxtest::W;

class ProcessFile : public qxtest::ModuleEnv {
 protected:
  void TearDown() override {
    // The recorder is shared by the process and its lambda refers to locals of the finished test,
    // so it must not stay set for the next one.
    qx::SetProcessStartRecorder(nullptr);
    ModuleEnv::TearDown();
  }
};

TEST_F(ProcessFile, RunProcessEmptyCommandLineNeverReachesTheSystem) {
  int starts = 0;
  qx::SetProcessStartRecorder([&](const std::wstring&, const std::wstring&) {
    ++starts;
    // Answering true means that a start which got this far would succeed, so the FALSE results
    // below come from a check made earlier.
    return true;
  });
  PROCESS_INFORMATION pi = {};
  EXPECT_FALSE(RunProcess(L"", nullptr, &pi));
  EXPECT_FALSE(RunProcess(nullptr, L"C:\\", nullptr));
  EXPECT_EQ(starts, 0);
}

TEST_F(ProcessFile, RunProcessPassesCommandAndDirectoryAndClosesHandles) {
  std::vector<std::pair<std::wstring, std::wstring>> started;
  // Captured by reference, so setting it to false further down makes the next start fail.
  bool answer = true;
  qx::SetProcessStartRecorder([&](const std::wstring& cmd, const std::wstring& dir) {
    started.emplace_back(cmd, dir);
    return answer;
  });
  // Longer than the minimal buffer, so the copy must hold all of it.
  const std::wstring longCmd = L"\"C:\\Program Files\\App\\app.exe\" " + std::wstring(400, L'x');
  PROCESS_INFORMATION pi = {};
  EXPECT_TRUE(RunProcess(longCmd.c_str(), L"C:\\work", &pi));
  // A null directory reaches the recorder as an empty text.
  EXPECT_TRUE(RunProcess(L"calc.exe", nullptr));
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].first, longCmd);
  EXPECT_EQ(started[0].second, L"C:\\work");
  EXPECT_EQ(started[1].first, L"calc.exe");
  EXPECT_EQ(started[1].second, L"");
  EXPECT_NE(pi.dwProcessId, 0u) << "the ids are handed out";
  EXPECT_FALSE(CloseHandle(pi.hProcess)) << "the process handle was closed already";
  EXPECT_FALSE(CloseHandle(pi.hThread)) << "the thread handle was closed already";

  answer = false;
  EXPECT_FALSE(RunProcess(L"missing.exe", nullptr));
}

TEST_F(ProcessFile, RunProcessReportsAFailedStart) {
  PROCESS_INFORMATION pi = {};
  // On failure the ids keep the zeros set above, so the caller sees no process.
  EXPECT_FALSE(RunProcess(L"no-such-program-qx --flag", W(root_).c_str(), &pi));
  EXPECT_EQ(pi.dwProcessId, 0u);
}

TEST_F(ProcessFile, FileExistsTable) {
  qxtest::fs::path dir = root_ / "data";
  qxtest::WriteText(dir / "file.txt", "x");
  qxtest::fs::create_directories(dir / "sub");
  struct Case {
    std::wstring path;
    bool exists;
  };
  // Only a file counts: folders, the dot entries, a missing name and the empty path all give
  // false, with either kind of separator.
  const Case cases[] = {
      {W(dir / "file.txt"), true},
      {W(dir) + L"\\file.txt", true},
      {W(dir / "sub"), false},  // a directory
      {W(dir), false},
      {W(dir / "missing.txt"), false},
      {W(dir) + L"\\.", false},
      {W(dir) + L"\\..", false},
      {L".", false},
      {L"..", false},
      {L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToMultiByte(65001, c.path));
    EXPECT_EQ(FileExists(c.path.c_str()), c.exists);
  }
  EXPECT_FALSE(FileExists(nullptr));
}

TEST(Wow64, NoEntryMeansNotUnderWow64) { EXPECT_FALSE(IsRunningUnderWow64()); }

}  // namespace

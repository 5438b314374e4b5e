/*
 * Checks how a command line is split and quoted, how the process-wide command line can be
 * replaced, how CreateProcessW starts real programs or hands the start to a recorder, and that the
 * last error is kept per thread. Starts go mostly through one helper that copies the command into
 * a writable buffer, starts it, waits, and returns the exit code. The recorder is shared by the
 * whole process, so the fixture clears it after each of its tests.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/win/tests/test_root.h"

namespace {
using qxtest::ReadAll;

TEST(CommandLine, SplitsWithWindowsRules) {
  using V = std::vector<std::wstring>;
  // Two rows deserve care. In `"a""b"` a doubled mark inside quotes stands for one literal mark,
  // giving `a"b`. In `ab"c d"e` the marks open and close in the middle of a word, so the blank is
  // protected and one argument `abc de` results.
  struct Case {
    const wchar_t* line;
    V args;
  } cases[] = {
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"  \"C:\\Program Files\\x.exe\"  --flag  ", {L"C:\\Program Files\\x.exe", L"--flag"}},
      {L"C:\\dir\\p.exe \"a b\" c", {L"C:\\dir\\p.exe", L"a b", L"c"}},
      {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},       // 2n+1 backslashes: n and a literal mark
      {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},     // 2n backslashes: n, the mark closes
      {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},       // other backslashes are literal
      {L"p \"\" x", {L"p", L"", L"x"}},
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},
      {L"p ab\"c d\"e", {L"p", L"abc de"}},
      {L"\"C:\\a\\\" b", {L"C:\\a\\", L"b"}},       // the first word has no escapes
      {L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.line)));
    EXPECT_EQ(qx::SplitCommandLine(c.line), c.args);
  }
  // Round trip: whatever the quoting produces, the splitter must turn back into the same single
  // argument, including the empty one, which would vanish without quotes.
  for (const wchar_t* arg : {L"plain", L"with space", L"", L"quote\"inside", L"trail\\", L"both \\\" x\\\\"}) {
    std::wstring line = L"prog " + qx::QuoteCommandLineArg(arg);
    EXPECT_EQ(qx::SplitCommandLine(line), (V{L"prog", arg})) << qx::WideToUtf8Std(line);
  }
  EXPECT_EQ(qx::QuoteCommandLineArg(L"plain"), L"plain");
  // The backslash at the end is doubled because the closing mark follows it; a single one would
  // escape that mark and leave the quotes open.
  EXPECT_EQ(qx::QuoteCommandLineArg(L"a b\\"), L"\"a b\\\\\"");
}

TEST(CommandLine, FromTheProcessUnlessTheHostSetsIt) {
  // An empty text removes an override, so what follows sees the command line the test program was
  // really started with.
  qx::SetCommandLine(L"");
  std::vector<std::wstring> args = qx::SplitCommandLine(GetCommandLineW());
  ASSERT_FALSE(args.empty());
  EXPECT_NE(args[0].find(L"win_tests"), std::wstring::npos);
  LPWSTR before = GetCommandLineW();
  std::wstring beforeText = before;
  qx::SetCommandLine(L"\"C:\\x\\DedUdiderivo.exe\" ZorQuexo{416219FA-7221-43cf-A056-359CA4BC9FEA} /x");
  EXPECT_STREQ(GetCommandLineW(), L"\"C:\\x\\DedUdiderivo.exe\" ZorQuexo{416219FA-7221-43cf-A056-359CA4BC9FEA} /x");
  EXPECT_EQ(std::wstring(before), beforeText);  // an earlier pointer stays valid
  qx::SetCommandLine(L"");
  EXPECT_EQ(std::wstring(GetCommandLineW()), beforeText);
}

class ProcessTest : public qxtest::RootTest {
 protected:
  void TearDown() override {
    // Recorders here capture a test's locals by reference, so one left installed would be called
    // by a later start after those locals are gone.
    qx::SetProcessStartRecorder(nullptr);
    RootTest::TearDown();
  }
  // Starts and waits; returns the exit code, or -1 when the start failed.
  long Run(const std::wstring& cmd, const std::wstring& dir = L"", DWORD* error = nullptr) {
    std::vector<wchar_t> buf(cmd.begin(), cmd.end());
    // The buffer gets at least one null and at least MAX_PATH characters, so the 9 characters of
    // `/bin/true` occupy 260. An empty command is still a terminated string.
    buf.resize(std::max<size_t>(buf.size() + 1, MAX_PATH), 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    BOOL ok = CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr,
                             dir.empty() ? nullptr : dir.c_str(), &si, &pi);
    // Read before any other call can replace the value.
    if (error) *error = GetLastError();
    if (!ok) return -1;
    EXPECT_NE(pi.dwProcessId, 0u);
    auto process = qx::LookupHandle(pi.hProcess);
    EXPECT_TRUE(process && process->IsWaitable());
    EXPECT_TRUE(process && process->Wait(20000));
    DWORD code = STILL_ACTIVE;
    EXPECT_TRUE(GetExitCodeProcess(pi.hProcess, &code));
    EXPECT_TRUE(CloseHandle(pi.hThread));
    EXPECT_TRUE(CloseHandle(pi.hProcess));
    return static_cast<long>(code);
  }
};

TEST_F(ProcessTest, RealStartsWithoutAShell) {
  EXPECT_EQ(Run(L"/bin/true"), 0);
  EXPECT_EQ(Run(L"\\bin\\false"), 1);
  // The command line is split the Windows way and reaches the program without a shell; the
  // current folder is given in the layer's form.
  std::wstring script = L"\\bin\\sh -c \"pwd > out.txt; printf '%s|' \\\"$@\\\" > args.txt\" sh \"a b\" c\\\"d e\\f $HOME";
  // The split gives `-c`, the script, `sh` as the inner `$0`, and then four arguments. `$HOME`
  // arrives as plain text because it is a parameter of the inner shell, not part of its script.
  EXPECT_EQ(Run(script, wroot + L"\\"), 0);
  EXPECT_EQ(ReadAll(N("out.txt")), root + "\n");
  EXPECT_EQ(ReadAll(N("args.txt")), "a b|c\"d|e\\f|$HOME|");
  // "X.exe" finds the program "x" (a copy of true) in its folder.
  std::filesystem::copy_file("/bin/true", N("tool"));
  EXPECT_EQ(Run(L"\"" + W("TOOL.exe") + L"\" /S"), 0);

  DWORD error = 0;
  EXPECT_EQ(Run(W("nothere.exe"), L"", &error), -1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Run(L"/bin/true", W("nodir"), &error), -1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(Run(L"", L"", &error), -1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ProcessTest, StartsAreRecordedInsteadOfPerformed) {
  std::mutex mu;
  std::vector<std::pair<std::wstring, std::wstring>> starts;
  bool answer = true;
  qx::SetProcessStartRecorder([&](const std::wstring& cmd, const std::wstring& dir) {
    std::lock_guard<std::mutex> lock(mu);
    starts.emplace_back(cmd, dir);
    return answer;
  });
  std::wstring restart = L"\"" + W("DedUdiderivo.exe") + L"\"";
  // A recorded start that is answered with true still yields handles that can be waited on and an
  // exit code of 0, so Run needs no special path.
  EXPECT_EQ(Run(restart, wroot + L"\\"), 0);
  // Recorded, not started: a real start of /bin/sh would have written the file.
  EXPECT_EQ(Run(L"/bin/sh -c \"echo x > " + qx::WidePath(N("ran")) + L"\""), 0);
  EXPECT_FALSE(std::filesystem::exists(N("ran")));
  // The recorder holds a reference to this flag, so changing it alters the next answer without
  // installing a new recorder. A refused start is still recorded.
  answer = false;
  DWORD error = 0;
  EXPECT_EQ(Run(L"calc.exe", L"", &error), -1);
  EXPECT_EQ(error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0], std::make_pair(restart, wroot + L"\\"));
  EXPECT_EQ(starts[2], std::make_pair(std::wstring(L"calc.exe"), std::wstring()));

  // The application name is recorded when there is no command line.
  PROCESS_INFORMATION pi{};
  answer = true;
  ASSERT_TRUE(CreateProcessW(L"C:\\app.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, &pi));
  EXPECT_EQ(starts.back().first, L"C:\\app.exe");
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);

  qx::SetProcessStartRecorder(nullptr);
  // The same command now runs for real and writes the file, which shows that its absence before
  // was due to the recorder and not to a faulty command.
  EXPECT_EQ(Run(L"/bin/sh -c \"echo x > " + qx::WidePath(N("ran")) + L"\""), 0);
  EXPECT_TRUE(std::filesystem::exists(N("ran")));
}

TEST(LastError, IsPerThread) {
  SetLastError(5);
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  // The join above guarantees that the other thread has already stored its 7, so reading 5 proves
  // the two values are separate.
  EXPECT_EQ(GetLastError(), 5u);
}
}  // namespace

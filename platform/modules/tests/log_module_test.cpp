/*
 * Exercises the zorlog module from outside, as a loaded library, and judges it by the files it
 * leaves and the results its calls return. A test sets a log folder, takes a channel by name,
 * writes through LogWrite and reads the folder back, so the line format, the threshold, the moment
 * of writing and the pruning of old files are all seen as a user would see them. Pointers to the
 * module's interface and channels end with the loaded module. A test that reloads it therefore
 * releases its channel first, then fetches the interface and a channel again.
 */
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/modules/module_support.h"

#include "platform/modules/tests/module_fixture.h"

namespace {
using qxtest::FilesIn;
using qxtest::Lines;
using qxtest::LogWrite;

// Owns the module for one test. The log pointer leads into that module and is good only until
// module is reset or replaced, so the two are always renewed together.
class LogModuleTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    module = std::make_unique<qxtest::LoadedModule>(qxtest::VersionDir() + L"zorlog.dll");
    log = module->As<zorlog::ILogModule>();
    // A fatal failure in SetUp keeps the test body from running, so the tests may use log without
    // a check of their own.
    ASSERT_NE(log, nullptr) << qx::GetLastLoadError();
  }
  void TearDown() override {
    // The module goes before the clock and the root are put back, so whatever it writes on its
    // last free still happens under the test's own conditions.
    module.reset();
    qx::UseRealClock();
    RootTest::TearDown();
  }
  std::vector<std::string> LogLines() {
    std::vector<std::string> files = FilesIn(N("logs"));
    // This check does not stop the test, which is why the next line still guards against an empty
    // folder before it takes files[0].
    EXPECT_EQ(files.size(), 1u);
    return files.empty() ? std::vector<std::string>() : Lines(files[0]);
  }
  std::unique_ptr<qxtest::LoadedModule> module;
  zorlog::ILogModule* log = nullptr;
};

TEST_F(LogModuleTest, OneLinePerWriteWithTimeThreadNameLevelAndText) {
  const int64_t wallMs = 1767225600123;  // a fixed instant, milliseconds 123
  qx::UseVirtualClock(wallMs);
  zorlog::ILogChannel* ch = log->GetLogger(L"UIFrameMgr", 1);
  ASSERT_NE(ch, nullptr);
  EXPECT_FALSE(LogWrite(ch, 2, L"before the folder is set"));  // goes nowhere
  // The trailing backslash must not matter: LogLines looks for the file in the plain folder
  // "logs".
  log->SetLogDirectory(W("logs\\").c_str());
  // %s takes wide text and %S narrow text here. The last number is 2 to the power 40, whose low 32
  // bits are all zero, so an argument cut to 32 bits would show as 0 instead of 1099511627776.
  EXPECT_TRUE(LogWrite(ch, 2, L"%s::%s begin %d %S %I64d", L"CUIFrameMgr", L"StartUI", 7, "narrow", 1LL << 40));
  EXPECT_TRUE(LogWrite(ch, 4, L"failed!hr:%x", 0x80004005u));
  // The line break inside the text has to come out as visible \r\n characters, or one write would
  // become two lines. The character 4E2D is expected as the UTF-8 bytes E4 B8 AD.
  EXPECT_TRUE(LogWrite(ch, 3, L"two\r\nlines \x4E2D"));
  EXPECT_TRUE(LogWrite(ch, 6, L"level six"));
  zorlog::ILogChannel* other = log->GetLogger(L"ZEDav.LoginPage", 1);
  EXPECT_TRUE(LogWrite(other, 0, L"trace"));
  EXPECT_EQ(log->GetLogger(L"UIFrameMgr", 1), ch);  // one channel per name

  std::tm tm{};
  // The expected stamp goes through the same local-time conversion, so the test holds in any time
  // zone. The division drops the 123 milliseconds, and the format below adds them back as fixed
  // text.
  ASSERT_TRUE(qx::ToLocalTime(wallMs / 1000, &tm));
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.123", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string tid = "[" + std::to_string(GetCurrentThreadId()) + "]";
  std::string prefix = std::string(stamp) + " " + tid;
  std::vector<std::string> expected = {
      prefix + " [UIFrameMgr] [INFO] CUIFrameMgr::StartUI begin 7 narrow 1099511627776",
      prefix + " [UIFrameMgr] [ERROR] failed!hr:80004005",
      prefix + " [UIFrameMgr] [WARN] two\\r\\nlines \xE4\xB8\xAD",
      prefix + " [UIFrameMgr] [L6] level six",
      prefix + " [ZEDav.LoginPage] [TRACE] trace",
  };
  EXPECT_EQ(LogLines(), expected);
  std::vector<std::string> files;
  for (auto& e : std::filesystem::directory_iterator(N("logs"))) files.push_back(e.path().filename().string());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(qxtest::MatchesShape(files[0], "zorlog_99999999-999999_*.log")) << files[0];
  // Released twice because GetLogger was called twice for this name, although both calls gave the
  // same channel.
  log->ReleaseLogger(ch);
  log->ReleaseLogger(ch);
  log->ReleaseLogger(other);
}

TEST_F(LogModuleTest, ThresholdFromThePropertyFile) {
  log->SetLogDirectory(W("logs").c_str());
  zorlog::ILogChannel* ch = log->GetLogger(L"TaskPool", 1);
  // The channel was taken before any property file was set, so the test also shows that a new
  // threshold reaches channels already handed out. This file has a comment line and blanks around
  // "=", the later one has neither and ends in CR LF.
  qxtest::WriteAll(N("log.property"), "# comment\nlevel = 3\n");
  log->SetPropertyFile(W("log.property").c_str());
  EXPECT_TRUE(LogWrite(ch, 2, L"filtered"));  // filtered lines still answer true
  EXPECT_TRUE(LogWrite(ch, 3, L"kept"));
  log->LoadPropertyFile(W("missing.property").c_str());  // changes nothing
  EXPECT_TRUE(LogWrite(ch, 2, L"filtered too"));
  qxtest::WriteAll(N("other.property"), "level=0\r\n");
  log->LoadPropertyFile(W("other.property").c_str());
  EXPECT_TRUE(LogWrite(ch, 0, L"now kept"));
  // The installed default keeps debug lines and drops the trace level.
  log->SetPropertyFile((qxtest::VersionDir() + L"log.property").c_str());
  EXPECT_TRUE(LogWrite(ch, 0, L"trace dropped"));
  EXPECT_TRUE(LogWrite(ch, 1, L"debug kept"));
  std::vector<std::string> lines = LogLines();
  // Six writes were made and three pass the threshold in force at their time: level 3 under 3,
  // level 0 under 0, and level 1 under the installed default.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("] [WARN] kept"), std::string::npos);
  EXPECT_NE(lines[1].find("] [TRACE] now kept"), std::string::npos);
  EXPECT_NE(lines[2].find("] [DEBUG] debug kept"), std::string::npos);
  EXPECT_FALSE(ch->Write(3, nullptr, nullptr));
  EXPECT_EQ(log->GetLogger(nullptr, 1), nullptr);
  log->ReleaseLogger(ch);
}

// Lines below WARN wait in the module; a WARN line writes them with it, as do a flush, a change of
// folder, the last user's free and a full buffer. The raw reads here do not flush first.
TEST_F(LogModuleTest, LinesReachTheFileAtAWarningAFlushAFolderChangeTheEndOrAFullBuffer) {
  // Joins the text of the folder's files and splits it into lines. With the error code, a folder
  // that does not exist yet reads as no lines instead of throwing, which the loop at the end
  // relies on.
  auto raw = [this](const char* dir) {
    std::string all;
    std::error_code ec;
    for (auto& e : std::filesystem::directory_iterator(N(dir), ec)) {
      std::ifstream in(e.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return Lines(all);
  };
  // The flush is a plain export, found by name and not through the ILogModule pointer. The address
  // belongs to this load of the module and must not be called after the reset below.
  auto flush = reinterpret_cast<void (*)()>(GetProcAddress(module->module(), "FlushModuleFiles"));
  ASSERT_NE(flush, nullptr);
  log->SetLogDirectory(W("logs").c_str());
  zorlog::ILogChannel* ch = log->GetLogger(L"qxmsglog", 1);
  EXPECT_TRUE(LogWrite(ch, 2, L"info one"));
  EXPECT_TRUE(LogWrite(ch, 1, L"debug two"));
  EXPECT_EQ(raw("logs").size(), 0u);
  EXPECT_TRUE(LogWrite(ch, 3, L"warn three"));  // with the ones before it, in order
  std::vector<std::string> lines = raw("logs");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("[INFO] info one"), std::string::npos);
  EXPECT_NE(lines[2].find("[WARN] warn three"), std::string::npos);

  EXPECT_TRUE(LogWrite(ch, 2, L"info four"));
  EXPECT_EQ(raw("logs").size(), 3u);
  flush();
  EXPECT_EQ(raw("logs").size(), 4u);

  EXPECT_TRUE(LogWrite(ch, 2, L"info five"));
  log->SetLogDirectory(W("elsewhere").c_str());  // the old file gets its lines first
  EXPECT_EQ(raw("logs").size(), 5u);
  EXPECT_TRUE(LogWrite(ch, 2, L"info six"));
  log->ReleaseLogger(ch);
  module.reset();  // the last user's free
  lines = raw("elsewhere");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("[INFO] info six"), std::string::npos);

  module = std::make_unique<qxtest::LoadedModule>(qxtest::VersionDir() + L"zorlog.dll");
  log = module->As<zorlog::ILogModule>();
  ASSERT_NE(log, nullptr);
  log->SetLogDirectory(W("full").c_str());
  ch = log->GetLogger(L"qxmsglog", 1);
  const std::wstring text(200, L'x');
  size_t written = 0;
  // The folder is read before each write, so the loop ends right after the write that made the
  // file non-empty. Level 1 never forces a write by itself. A count above 100 means at least 100
  // lines, or 20000 characters of text, were held back first.
  for (int i = 0; i < 1000 && raw("full").empty(); ++i, ++written) LogWrite(ch, 1, L"%s", text.c_str());
  EXPECT_GT(written, 100u);  // well over a few lines
  EXPECT_LT(written, 1000u);  // but it did reach the file without a flush
  log->ReleaseLogger(ch);
}

TEST_F(LogModuleTest, AnUnwritableFolderIsAFailure) {
  std::filesystem::create_directories(N("logs"));
  std::filesystem::permissions(N("logs"), std::filesystem::perms::all, std::filesystem::perm_options::remove);
  log->SetLogDirectory(W("logs").c_str());
  zorlog::ILogChannel* ch = log->GetLogger(L"TaskPool", 1);
  // Permission bits do not stop the root user, so this half is checked for other users only. The
  // blocker file below fails for root too.
  if (::geteuid() != 0) {
    EXPECT_FALSE(LogWrite(ch, 4, L"cannot be written"));
  }
  qxtest::WriteAll(N("blocker"), "");
  log->SetLogDirectory(W("blocker\\sub").c_str());  // a file stands where the folder should be
  EXPECT_FALSE(LogWrite(ch, 4, L"cannot be written"));
  log->ReleaseLogger(ch);
}

// A start's new file sends the folder's oldest log files beyond the newest 20 (by their last
// write, whatever their names say); files of other shapes, and other folders, are left alone.
TEST_F(LogModuleTest, ANewFileKeepsTheNewestTwentyLogFilesOfItsFolder) {
  // The new file counts as one of the twenty. With 19 earlier files the total is 20 and nothing
  // goes; with 20 it is 21 and one goes; with 30 it is 31 and eleven go.
  const struct {
    size_t earlier;  // log files in the folder before the start
    size_t removed;  // the oldest ones that go
  } cases[] = {{0, 0}, {18, 0}, {19, 0}, {20, 1}, {30, 11}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.earlier);
    module.reset();  // a fresh module starts a fresh file
    std::filesystem::remove_all(N("logs"));
    // A directory whose name looks like a log file; pruning must pass over it. The call also
    // creates "logs" itself.
    std::filesystem::create_directories(N("logs/zorlog_folder.log"));
    std::filesystem::create_directories(N("elsewhere"));
    qxtest::WriteAll(N("logs/notes.txt"), "kept");
    qxtest::WriteAll(N("logs/zorlog_notes.txt"), "kept");
    qxtest::WriteAll(N("elsewhere/zorlog_20000101-000000_1.log"), "kept");
    const auto now = std::filesystem::file_time_type::clock::now();
    std::vector<std::string> earlier;
    for (size_t i = 0; i < c.earlier; ++i) {
      // Names run against the times: file 0 has the newest name and the oldest write.
      char name[64];
      // File 0 is named 20269999, file 1 is named 20269998, and so on downwards, so pruning by
      // name would remove the wrong end of the list.
      std::snprintf(name, sizeof name, "zorlog_2026%04zu-000000_%zu.log", 9999 - i, i);
      earlier.push_back(name);
      qxtest::WriteAll(N("logs/") + name, "earlier");
      // With 20 earlier files, file 0 is 20 hours old and file 19 one hour old. All lie in the
      // past, which leaves this start's file the newest.
      std::filesystem::last_write_time(N("logs/") + name, now - std::chrono::hours(c.earlier - i));
    }
    module = std::make_unique<qxtest::LoadedModule>(qxtest::VersionDir() + L"zorlog.dll");
    log = module->As<zorlog::ILogModule>();
    ASSERT_NE(log, nullptr);
    log->SetLogDirectory(W("logs").c_str());
    zorlog::ILogChannel* ch = log->GetLogger(L"TaskPool", 1);
    ASSERT_TRUE(LogWrite(ch, 2, L"this start"));
    for (size_t i = 0; i < c.earlier; ++i)
      EXPECT_EQ(std::filesystem::exists(N("logs/") + earlier[i]), i >= c.removed) << earlier[i];
    size_t logs = 0;
    // Counts regular files with both the prefix and the suffix, so neither the directory
    // zorlog_folder.log nor zorlog_notes.txt is taken for a log.
    for (auto& e : std::filesystem::directory_iterator(N("logs"))) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.rfind("zorlog_", 0) == 0 && name.size() > 4 &&
          name.compare(name.size() - 4, 4, ".log") == 0)
        ++logs;
    }
    EXPECT_EQ(logs, std::min<size_t>(c.earlier + 1, qx::kKeptLogFiles));
    EXPECT_TRUE(std::filesystem::is_directory(N("logs/zorlog_folder.log")));
    EXPECT_TRUE(std::filesystem::exists(N("logs/notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(N("logs/zorlog_notes.txt")));
    EXPECT_TRUE(std::filesystem::exists(N("elsewhere/zorlog_20000101-000000_1.log")));
    log->ReleaseLogger(ch);
  }
}
}  // namespace

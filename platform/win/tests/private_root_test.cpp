// A test program started without QX_ROOT (by hand, not by CTest) runs on a fresh machine root of
// its own and leaves the user's real root alone. The program is started again as that child.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/base/codepage.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"

namespace {
constexpr char kProbe[] = "QX_PRIVATE_ROOT_PROBE";

// The child's side: names its root, writes into it, and proves a forked process that exits
// leaves it in place.
TEST(PrivateRoot, Probe) {
  if (!std::getenv(kProbe)) GTEST_SKIP() << "run by PrivateRoot.ATestProgramWithoutQxRootTakesAFreshOne";
  const char* env = std::getenv("QX_ROOT");
  ASSERT_NE(env, nullptr);
  const std::string root = qx::WideToUtf8Std(qx::GetMachineRoot());
  EXPECT_EQ(root, env);
  qxtest::WriteAll(root + "/written", "x");
  pid_t child = fork();
  if (child == 0) std::exit(0);  // runs the exit handlers
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(std::filesystem::exists(root + "/written"));
  std::printf("root=%s\n", root.c_str());
}

struct ProbeRun {
  std::string root;
  int status = -1;
};

ProbeRun RunProbe(const std::string& env) {
  const std::string exe = qx::WideToUtf8Std(qx::GetExecutablePath());
  const std::string command =
      "env -u QX_ROOT " + env + " " + kProbe + "=1 '" + exe + "' --gtest_filter=PrivateRoot.Probe 2>&1";
  ProbeRun run;
  FILE* out = popen(command.c_str(), "r");
  if (!out) return run;
  char line[4096];
  while (std::fgets(line, sizeof line, out)) {
    std::string l = line;
    if (l.rfind("root=", 0) == 0) run.root = l.substr(5, l.find('\n') - 5);
  }
  run.status = pclose(out);
  return run;
}

TEST(PrivateRoot, ATestProgramWithoutQxRootTakesAFreshOne) {
  const std::string work = qxtest::MakeTempDir("privateroot");
  const std::string home = work + "/home", tmp = work + "/tmp", given = work + "/given";
  std::filesystem::create_directories(home);
  std::filesystem::create_directories(given);
  const struct {
    const char* what;
    std::string env;
    std::string under;  // the root's folder ("" for the given root itself)
    bool removed;
  } cases[] = {
      {"QX_TEST_TMP names the place", "HOME='" + home + "' QX_TEST_TMP='" + tmp + "'", tmp + "/qxtest-root.", true},
      {"the system temp folder", "-u QX_TEST_TMP HOME='" + home + "' TMPDIR='" + tmp + "'", tmp + "/qxtest-root.",
       true},
      {"a given root is used and kept", "HOME='" + home + "' QX_ROOT='" + given + "'", "", false},
  };
  std::string earlier;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProbeRun run = RunProbe(c.env);
    ASSERT_EQ(run.status, 0) << "the probe failed";
    if (c.under.empty()) {
      EXPECT_EQ(run.root, given);
    } else {
      EXPECT_EQ(run.root.rfind(c.under, 0), 0u) << run.root;
      EXPECT_NE(run.root, earlier);  // each run a fresh one
      earlier = run.root;
    }
    EXPECT_EQ(std::filesystem::exists(run.root), !c.removed) << run.root;
    EXPECT_TRUE(std::filesystem::is_empty(home)) << "the user's own folders were written";
  }
  std::filesystem::remove_all(work);
}
}  // namespace

// The machine's configuration folder, made from the installation's: whole or not at all, also when
// several hosts start at once on a fresh machine root, and completed when an earlier start left it
// half made.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/services/dirprovider.h"
#include "platform/services/tests/testroot.h"

namespace fs = std::filesystem;
using qx::services::PublishConfigFolder;
using qx::services::testing::TestDir;

namespace {

// Makes the parent folders as needed and replaces a file that is already there. The temporary
// stream closes at the end of the statement, so the bytes can be read back at once.
void Write(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Gives the bytes unchanged; a file that cannot be opened reads as an empty string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An installation folder big enough that copies overlap when several starts race.
std::vector<std::string> MakeInstalled(const fs::path& installed) {
  std::vector<std::string> names = {"LoginSites.xml", "staticconfig.xml", "excludeskinproperty.xml",
                                    "sub/deeper/site.ini"};
  for (int i = 0; i < 24; ++i) names.push_back("bulk/file" + std::to_string(i) + ".bin");
  // Each file starts with its own relative name, so content that lands under the wrong name is
  // noticed. The rfind from position 0 is a prefix test: "bulk/file3.bin" gets 65536 filler
  // characters, "LoginSites.xml" gets 10.
  for (const std::string& n : names) Write(installed / n, n + std::string(n.rfind("bulk", 0) == 0 ? 65536 : 10, '#'));
  return names;
}

// Compares every listed file with its source and then looks beside the folder, where only "config"
// and its lock file may stand. A temporary folder such as "config.new" fails the check. Further
// files inside config are not looked at.
void ExpectComplete(const fs::path& installed, const fs::path& config, const std::vector<std::string>& names) {
  for (const std::string& n : names) EXPECT_EQ(Read(config / n), Read(installed / n)) << n;
  for (const auto& e : fs::directory_iterator(config.parent_path())) {
    std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "config" || name == "config.lock") << "left behind: " << name;
  }
}

TEST(ConfigFolder, StartsAtOnceOnAFreshRootAllGetTheWholeFolder) {
  enum class Mode { Processes, Threads };
  // Both kinds of start are tried because a lock can hold between processes and still not between
  // threads of one process, or the other way round. Processes go first, so fork runs before this
  // test has started threads.
  for (Mode mode : {Mode::Processes, Mode::Threads}) {
    SCOPED_TRACE(mode == Mode::Processes ? "processes" : "threads");
    TestDir dir("configrace");
    const fs::path installed = dir.path() / "installed";
    const auto names = MakeInstalled(installed);
    for (int round = 0; round < 15; ++round) {
      // Every round gets a root of its own, so each race begins with no folder at all, while the
      // installation is shared.
      const fs::path config = dir.path() / ("root" + std::to_string(round)) / "AppData/DedUdiderivo/config";
      constexpr int kStarts = 3;
      if (mode == Mode::Processes) {
        // The pipe is the starting gate: nobody writes to it, and the children wait in read until
        // its last write end is closed.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kStarts; ++i) {
          pid_t pid = ::fork();
          ASSERT_GE(pid, 0);
          // The child must close its own copy of the write end, or its read would never see the
          // end of the pipe. It leaves through _exit so that the destructors and test code
          // inherited from the parent do not run twice.
          if (pid == 0) {
            ::close(gate[1]);
            char c;
            while (::read(gate[0], &c, 1) > 0) {
            }
            ::_exit(PublishConfigFolder(installed.string(), config.string()) ? 0 : 1);
          }
          children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]);  // all start now
        for (pid_t pid : children) {
          int status = 0;
          ASSERT_EQ(::waitpid(pid, &status, 0), pid);
          // A child that crashed counts as a failure too, not only one that returned 1.
          EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
      } else {
        std::latch start(kStarts);
        std::vector<std::thread> threads;
        // Elements of type char are separate objects, so each thread can write its own without a
        // lock; vector<bool> packs neighbours together and would make that a data race.
        std::vector<char> ok(kStarts, 0);
        for (int i = 0; i < kStarts; ++i) {
          // i is captured by value because the loop changes it while the threads run.
          threads.emplace_back([&, i] {
            start.arrive_and_wait();
            ok[i] = PublishConfigFolder(installed.string(), config.string());
          });
        }
        for (auto& t : threads) t.join();
        for (int i = 0; i < kStarts; ++i) EXPECT_TRUE(ok[i]) << "round " << round;
      }
      ExpectComplete(installed, config, names);
    }
  }
}

// One installation folder and the machine's configuration folder still to be made.
class ConfigFolderTest : public ::testing::Test {
 protected:
  // The members below are initialised in this order and depend on it: installed needs dir, and
  // names writes the files into installed. Each test therefore starts with a full installation and
  // no configuration folder.
  TestDir dir{"config"};
  const fs::path installed = dir.path() / "installed";
  const std::vector<std::string> names = MakeInstalled(installed);
  const fs::path config = dir.path() / "root/AppData/DedUdiderivo/config";
};

TEST_F(ConfigFolderTest, ACopyThatFailsIsNotPublishedAndTheNextStartMakesIt) {
  // An entry that cannot be copied (root can read any file, but not one that is not there).
  fs::create_symlink(dir.path() / "nowhere", installed / "sub/broken.xml");
  EXPECT_FALSE(PublishConfigFolder(installed.string(), config.string()));
  EXPECT_FALSE(fs::exists(config)) << "no half folder is published";
  for (const auto& e : fs::directory_iterator(config.parent_path()))
    EXPECT_EQ(e.path().filename().string(), "config.lock") << "the temporary folder is removed";

  // With the broken link gone, the same call must succeed, so the failed attempt may leave nothing
  // behind that blocks the next one.
  fs::remove(installed / "sub/broken.xml");
  EXPECT_TRUE(PublishConfigFolder(installed.string(), config.string()));
  ExpectComplete(installed, config, names);
}

TEST_F(ConfigFolderTest, AHalfMadeFolderIsCompletedAndKeepsWhatIsThere) {
  // An earlier start: some files copied, the site list already rewritten, and its temporary
  // folder left behind.
  Write(config / "staticconfig.xml", Read(installed / "staticconfig.xml"));
  Write(config / "bulk/file3.bin", Read(installed / "bulk/file3.bin"));
  Write(config / "LoginSites.xml", "<loginsites site=\"dezodire\" context_mode=\"zortalk\"/>");
  // What an interrupted start left in its temporary folder. Its content must not reach the result,
  // and the folder itself has to be gone afterwards.
  Write(config.parent_path() / "config.new/LoginSites.xml", "half");

  EXPECT_TRUE(PublishConfigFolder(installed.string(), config.string()));
  EXPECT_EQ(Read(config / "LoginSites.xml"), "<loginsites site=\"dezodire\" context_mode=\"zortalk\"/>");
  for (const std::string& n : names) {
    // The site list was rewritten on the machine and differs from the installed one on purpose; it
    // was compared above.
    if (n == "LoginSites.xml") continue;
    EXPECT_EQ(Read(config / n), Read(installed / n)) << n;
  }
  EXPECT_FALSE(fs::exists(config.parent_path() / "config.new"));
  EXPECT_TRUE(PublishConfigFolder(installed.string(), config.string())) << "a complete folder stays as it is";
}

TEST_F(ConfigFolderTest, LinkedInstallationsAndLinkedFilesLandUnderTheirOwnNames) {
  // A file of the installation that is a link to a shared copy elsewhere.
  Write(dir.path() / "shared/common.xml", "<common/>");
  fs::create_symlink(dir.path() / "shared/common.xml", installed / "sub/common.xml");
  // The installation folder reached through a link of its own (a versioned install).
  fs::create_symlink(installed, dir.path() / "current");
  // Each case publishes to a root of its own, so the second does not find the folder the first one
  // made.
  struct Case {
    const char* name;
    fs::path from;
    fs::path to;
  } cases[] = {
      {"installation by its own path", installed, dir.path() / "one/AppData/DedUdiderivo/config"},
      {"installation through a link", dir.path() / "current", dir.path() / "two/AppData/DedUdiderivo/config"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(PublishConfigFolder(c.from.string(), c.to.string()));
    // This link was added after names was filled, so ExpectComplete does not cover it. The linked
    // file must arrive with its content under the link's own name.
    EXPECT_EQ(Read(c.to / "sub/common.xml"), "<common/>");
    ExpectComplete(installed, c.to, names);
    // Only common.xml may be in there; a temporary file made next to the link's target would raise
    // the count to 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / "shared"), fs::directory_iterator()), 1)
        << "nothing is written beside the linked file";
    EXPECT_TRUE(PublishConfigFolder(c.from.string(), c.to.string())) << "the complete folder is seen as complete";
  }
}

}  // namespace

// What the benchmarks that run the host binary share: where it is, a machine root on which the
// client goes straight to its login window, and starting it with its output on a pipe.
#pragma once
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchhost {

// The folder of the running program (the host is built beside it).
inline std::filesystem::path SelfDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return std::filesystem::path(buf).parent_path();
}

// A machine root under work/ with a chosen data folder, so that the client does not open the
// data-folder chooser first. Gives the root.
inline std::filesystem::path MakeRoot(const std::filesystem::path& work) {
  std::filesystem::path root = work / "root";
  std::filesystem::create_directories(root / "data");
  std::filesystem::create_directories(root / "Users/Public/Documents/DedUdiderivo");
  std::string data = (root / "data").string();
  std::replace(data.begin(), data.end(), '/', '\\');
  std::ofstream(root / "Users/Public/Documents/DedUdiderivo/DataConfig.ini")
      << "[config]\r\ndata_path_v2=" << data << "\\\r\n";
  return root;
}

// Starts host --root root --script script with standard input and error on /dev/null and standard
// output on *outFd (the caller reads and closes it). 0 when it could not start.
inline pid_t Start(const std::string& host, const std::string& root, const std::string& script, int* outFd) {
  int out[2];
  if (pipe(out) != 0) return 0;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::vector<std::string> args = {host, "--root", root, "--script", script};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, host.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    return 0;
  }
  *outFd = out[0];
  return pid;
}

}  // namespace benchhost

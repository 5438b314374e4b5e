// Start-up of the host: the time from starting the process to the login window, to the working
// state after a typed login and to the end of Run, and the peak resident memory, over repeated
// runs on one machine root (after one warm-up run, as a user's machine starts the client again and
// again).
//
//   startup_bench [RUNS] [HOST]     (defaults: 20, dedudiderivo beside this program)
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/hostrun.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Printed by the host when the script reaches it: the login window is there.
const char kShownMarker[] = "# login window shown";
// ... and the main window has replaced it after the typed login.
const char kWorkingMarker[] = "# working state";
const char kRunEnd[] = "Run returned";

struct Sample {
  double toLoginMs = -1;
  double toWorkingMs = -1;
  double toRunEndMs = -1;
  long peakKb = 0;
  int status = -1;
};

double Ms(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

Sample RunOnce(const std::string& host, const std::string& root, const std::string& script) {
  Sample s;
  int fd = -1;
  Clock::time_point start = Clock::now();
  pid_t pid = benchhost::Start(host, root, script, &fd);
  if (pid == 0) return s;
  std::string pending;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) break;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    Clock::time_point now = Clock::now();
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      if (s.toLoginMs < 0 && line.find(kShownMarker) != std::string::npos) s.toLoginMs = Ms(start, now);
      if (s.toWorkingMs < 0 && line.find(kWorkingMarker) != std::string::npos) s.toWorkingMs = Ms(start, now);
      if (s.toRunEndMs < 0 && line.find(kRunEnd) != std::string::npos) s.toRunEndMs = Ms(start, now);
    }
  }
  close(fd);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  s.peakKb = usage.ru_maxrss;
  return s;
}

template <class T>
T Median(std::vector<T> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? T{} : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::string host = argc > 2 ? argv[2] : (benchhost::SelfDir() / "dedudiderivo").string();
  if (!fs::exists(host)) {
    std::fprintf(stderr, "startup_bench: no host at %s\n", host.c_str());
    return 2;
  }

  // One machine root with a chosen data folder, so that the client goes straight to its login.
  fs::path work = fs::temp_directory_path() / ("qx-startup-" + std::to_string(getpid()));
  fs::path root = benchhost::MakeRoot(work);
  fs::path script = work / "startup.script";
  // The demo account of install/sim/accounts.json; the password is not remembered, so every run
  // types it again. The exit while signed in asks about the mobile client once: answered.
  std::ofstream(script) << "wait-window ID_VZLOGIN_FRAME\n"
                        << kShownMarker << "\n"
                        << "type ID_LOGIN_USERID_INPUT alice\n"
                           "type ID_LOGIN_PASSWORD_INPUT Sunflower-42\n"
                           "click ID_BUTTON_LOGIN\n"
                           "wait-window ID_MainFrame\n"
                        << kWorkingMarker << "\n"
                        << "answer-dialog ID_CLOSE_GUIDETOMOBILE_DLG 1\n"
                           "post im.ui.reqexit\n";

  RunOnce(host, root.string(), script.string());  // warm-up: the first start fills the machine root
  std::vector<double> login, working, end;
  std::vector<long> peak;
  int failures = 0;
  for (int i = 0; i < runs; ++i) {
    Sample s = RunOnce(host, root.string(), script.string());
    if (s.status != 0 || s.toLoginMs < 0 || s.toWorkingMs < 0 || s.toRunEndMs < 0) {
      ++failures;
      continue;
    }
    login.push_back(s.toLoginMs);
    working.push_back(s.toWorkingMs);
    end.push_back(s.toRunEndMs);
    peak.push_back(s.peakKb);
  }
  std::error_code ec;
  fs::remove_all(work, ec);

  std::printf("startup of %s, %d runs (%d failed)\n", host.c_str(), runs, failures);
  if (login.empty()) return 1;
  std::printf("  median to the login window  %8.1f ms   (goal < 50 ms)\n", Median(login));
  std::printf("  median to the working state %8.1f ms   (goal < 15 ms, bound 30 ms)\n", Median(working));
  std::printf("  median to the end of Run    %8.1f ms\n", Median(end));
  std::printf("  peak resident memory        %8.1f MB   (median %.1f MB; goal < 16 MB, bound 25 MB)\n",
              *std::max_element(peak.begin(), peak.end()) / 1024.0, Median(peak) / 1024.0);
  return failures ? 1 : 0;
}

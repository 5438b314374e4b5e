// Wake-ups of an idle host: starts the host on a fresh machine root, drives it to a state with a
// script, lets it settle, then counts the voluntary context switches of all its threads. A thread
// that sleeps until its next due time or a change switches only when something is due. Two rows:
//   - at the login window (10 s): bound one wake-up a second, goal none;
//   - signed in, alice with the IM side and one chat window open, nothing due (20 s): the periodic
//     timers the client's own behaviour fixes are listed beside it with what their runs cost; the
//     wake-ups beyond those have the bound 0.2 a second, goal none.
// Every thread but the GUI thread must carry a name of its own.
//
//   idle_bench [HOST]     (default: dedudiderivo beside this program)
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "bench/hostrun.h"

namespace {

namespace fs = std::filesystem;

// Printed by the host when the script reaches it: the state to measure is there.
const char kShownMarker[] = "# idle state reached";

// A periodic timer the client's own behaviour fixes in a state, and the wake-ups one run of it
// costs (the threads it goes through).
struct OwnTimer {
  const char* what;
  int periodMs;
  int wakesPerRun;
};

struct Row {
  const char* name;
  const char* script;  // the lines before the marker
  int settleMs;        // long enough for the saves the scripted steps cause to be done
  int measureMs;
  double boundPerSecond;  // for the wake-ups beyond those of the own timers
  std::vector<OwnTimer> ownTimers;
};

const Row kRows[] = {
    {"at the login window", "wait-window ID_VZLOGIN_FRAME\n", 2000, 10000, 1.0, {}},
    {"signed in with one chat open",
     "wait-window ID_VZLOGIN_FRAME\n"
     "click ID_INTRODUCE_NEXT\n"
     "click ID_INTRODUCE_NEXT\n"
     "click ID_INTRODUCE_NEXT\n"
     "type ID_LOGIN_USERID_INPUT alice\n"
     "type ID_LOGIN_PASSWORD_INPUT Sunflower-42\n"
     "check ID_LOGIN_QXLOGIN_CHECKBOX 1\n"
     "click ID_BUTTON_LOGIN\n"
     "wait-window ID_MainFrame\n"
     "post sim.user.config popchatdlg 1\n"
     "post sim.im.text dezodirebob Hello\n"
     "wait-window ID_CHATDIALOG\n",
     // The open chat is a change the recovery save thread writes up to 10 s later.
     12000, 20000, 0.2,
     {// pool timer thread (due), pool worker, GUI thread (the report), pool timer thread (the
      // next report queued)
      {"the chat manager's input-status report", 10000, 4},
      // pool timer thread, pool worker, GUI thread
      {"the idle detector's look", 60000, 3},
      // pool timer thread, pool worker
      {"the memory collection", 1800000, 2}}},
};
struct ThreadSample {
  std::string name;
  long long voluntary = 0;
};

// Thread id -> name and voluntary context switches so far.
std::map<int, ThreadSample> Sample(pid_t pid) {
  std::map<int, ThreadSample> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::ifstream status(dir + "/" + e->d_name + "/status");
    ThreadSample s;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Name:", 0) == 0) s.name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) s.voluntary = std::atoll(line.c_str() + 24);
    }
    if (status.eof()) out[std::atoi(e->d_name)] = s;
  }
  closedir(d);
  return out;
}

// Reads the host's output until the marker (true) or its end or a minute (false).
bool WaitForMarker(int fd) {
  std::string pending;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 60000) <= 0) return false;
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    pending.append(chunk, static_cast<size_t>(n));
    if (pending.find(kShownMarker) != std::string::npos) return true;
    size_t nl = pending.rfind('\n');
    if (nl != std::string::npos) pending.erase(0, nl + 1);
  }
}

void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Runs the host into the row's state and measures it; false when the host did not get there.
bool Measure(const std::string& host, const Row& row, bool* withinBound) {
  fs::path work = fs::temp_directory_path() / ("qx-idle-" + std::to_string(getpid()));
  fs::path root = benchhost::MakeRoot(work);
  // After its last line the script leaves the client running in the state.
  fs::path script = work / "idle.script";
  std::ofstream(script) << row.script << kShownMarker << "\n";

  int fd = -1;
  pid_t pid = benchhost::Start(host, root.string(), script.string(), &fd);
  if (pid == 0) {
    std::fprintf(stderr, "idle_bench: cannot start %s\n", host.c_str());
    return false;
  }
  if (!WaitForMarker(fd)) {
    std::fprintf(stderr, "idle_bench: the host did not get %s\n", row.name);
    Stop(pid);
    close(fd);
    return false;
  }
  // Whatever the host still prints is read, so that it never blocks on a full pipe.
  std::thread drain([fd] {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(row.settleMs));
  std::map<int, ThreadSample> before = Sample(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(row.measureMs));
  std::map<int, ThreadSample> after = Sample(pid);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // A thread that started during the measurement counts from zero; one that ended is not seen.
  long long total = 0;
  std::ostringstream detail;
  for (const auto& [tid, s] : after) {
    auto b = before.find(tid);
    long long n = s.voluntary - (b == before.end() ? 0 : b->second.voluntary);
    total += n;
    if (n > 0) detail << "    thread " << tid << " (" << s.name << "): " << n << "\n";
  }
  Stop(pid);
  close(fd);
  drain.join();
  std::error_code ec;
  fs::remove_all(work, ec);

  double rate = total / seconds;
  std::printf("idle host %s: %zu threads, %lld voluntary context switches in %.1f s\n", row.name, after.size(),
              total, seconds);
  std::fputs(detail.str().c_str(), stdout);
  // Every thread but the first (the GUI thread, named after the program) carries its own name.
  std::string unnamed;
  for (const auto& [tid, s] : after) {
    if (tid != pid && s.name == fs::path(host).filename().string().substr(0, 15)) unnamed += " " + std::to_string(tid);
  }
  if (!unnamed.empty()) std::printf("  threads without a name:%s\n", unnamed.c_str());
  double own = 0;
  for (const OwnTimer& t : row.ownTimers) {
    double perSecond = 1000.0 / t.periodMs * t.wakesPerRun;
    own += perSecond;
    std::printf("  own timer: %s, every %d s, %d wake-ups a run: %.2f a second\n", t.what, t.periodMs / 1000,
                t.wakesPerRun, perSecond);
  }
  double other = rate > own ? rate - own : 0;
  std::printf("  wake-ups per second  %.2f", rate);
  if (!row.ownTimers.empty()) std::printf(", beyond the own timers %.2f", other);
  std::printf("   (bound %.1f; goal 0)\n", row.boundPerSecond);
  *withinBound = other <= row.boundPerSecond && unnamed.empty();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = argc > 1 ? argv[1] : (benchhost::SelfDir() / "dedudiderivo").string();
  if (!fs::exists(host)) {
    std::fprintf(stderr, "idle_bench: no host at %s\n", host.c_str());
    return 2;
  }
  bool allWithin = true;
  for (const Row& row : kRows) {
    bool within = false;
    if (!Measure(host, row, &within)) return 2;
    allWithin = allWithin && within;
  }
  return allWithin ? 0 : 1;
}

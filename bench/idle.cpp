// Wake-ups of an idle host: starts the host on a fresh machine root, lets it reach the login window
// and settle for 2 s, then counts the voluntary context switches of all its threads over 10 s.
// A thread that sleeps until its next due time switches only when something is due; the bound is
// one wake-up a second, the goal none.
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
#include <sstream>
#include <string>
#include <thread>

#include "bench/hostrun.h"

namespace {

namespace fs = std::filesystem;

// Printed by the host when the script reaches it: the login window is there.
const char kShownMarker[] = "# login window shown";
constexpr int kSettleMs = 2000;
constexpr int kMeasureMs = 10000;
constexpr double kBoundPerSecond = 1.0;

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

}  // namespace

int main(int argc, char** argv) {
  std::string host = argc > 1 ? argv[1] : (benchhost::SelfDir() / "dedudiderivo").string();
  if (!fs::exists(host)) {
    std::fprintf(stderr, "idle_bench: no host at %s\n", host.c_str());
    return 2;
  }
  fs::path work = fs::temp_directory_path() / ("qx-idle-" + std::to_string(getpid()));
  fs::path root = benchhost::MakeRoot(work);
  // After its last line the script leaves the client running at the login window.
  fs::path script = work / "idle.script";
  std::ofstream(script) << "wait-window ID_VZLOGIN_FRAME\n" << kShownMarker << "\n";

  int fd = -1;
  pid_t pid = benchhost::Start(host, root.string(), script.string(), &fd);
  if (pid == 0) {
    std::fprintf(stderr, "idle_bench: cannot start %s\n", host.c_str());
    return 2;
  }
  if (!WaitForMarker(fd)) {
    std::fprintf(stderr, "idle_bench: the host did not reach its login window\n");
    Stop(pid);
    return 2;
  }
  // Whatever the host still prints is read, so that it never blocks on a full pipe.
  std::thread drain([fd] {
    char chunk[4096];
    while (read(fd, chunk, sizeof chunk) > 0) {
    }
  });

  std::this_thread::sleep_for(std::chrono::milliseconds(kSettleMs));
  std::map<int, ThreadSample> before = Sample(pid);
  auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(kMeasureMs));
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
  std::printf("idle host at the login window: %zu threads, %lld voluntary context switches in %.1f s\n",
              after.size(), total, seconds);
  std::fputs(detail.str().c_str(), stdout);
  std::printf("  wake-ups per second  %.2f   (bound %.0f; goal 0)\n", rate, kBoundPerSecond);
  return rate <= kBoundPerSecond ? 0 : 1;
}

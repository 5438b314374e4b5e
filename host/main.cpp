// dedudiderivo: the host executable. Loads the application layer's library, takes the application
// object from its class factory and runs it on this (the GUI) thread. With --script or --console
// the driver's commands act on the headless UI while the client runs.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "idl/IApplication.h"
#include "idl/IStoredSecretCodec.h"
#include "platform/base/codepage.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/msgbox.h"
#include "platform/services/loginservice.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"

namespace {

// Exit codes besides Run's own (0 for S_OK, 1 for any other result).
constexpr int kExitRunFailed = 1;
constexpr int kExitHostFailed = 2;
constexpr int kExitScriptFailed = 3;

const char* kUsageLine = "usage: dedudiderivo [--root DIR] [--script FILE] [--console] [--] [client arguments...]\n";
const char* kUsageRest =
    "  --root DIR     the machine root (settings, data, registry); default $QX_ROOT or\n"
    "                 $XDG_DATA_HOME/qxapplication\n"
    "  --script FILE  driver commands, one a line, run as the client goes; the host then keeps\n"
    "                 running until the client quits\n"
    "  --console      driver commands typed on standard input (after the script, if any);\n"
    "                 'help' lists them, 'quit' asks the client to exit; lines over 1 MB are\n"
    "                 refused\n"
    "  --             ends the host options; what follows goes to the client's command line\n"
    "When the client starts itself again (after the data-folder choice), the new process goes on\n"
    "with the console and the rest of the script, and this one ends with its exit status.\n"
    "When the script or the console input has ended, a question left open that nobody can answer\n"
    "ends the run.\n"
    "exit status: 0 when Run answers S_OK, 1 for any other answer or a client that came up without\n"
    "a window to use, 2 for a bad host option or when the host cannot start the client, 3 when a\n"
    "script line fails or the run ends on an unanswerable question\n";

const auto g_start = std::chrono::steady_clock::now();
double g_startOffsetMs = 0;  // a restarted host goes on with the first one's times

double ElapsedMs() {
  return g_startOffsetMs +
         std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - g_start).count();
}

std::string Narrow(const std::wstring& w) { return qx::WideToUtf8Std(w); }

void Out(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dedudiderivo: %s\n", what.c_str());
  return kExitHostFailed;
}

// A command line the host cannot take: said with the usage line.
int Refuse(const std::string& what) {
  std::fprintf(stderr, "dedudiderivo: %s\n%s", what.c_str(), kUsageLine);
  return kExitHostFailed;
}

// Makes the machine root (and its parents) and proves it takes a file; "" when it does, else why not.
std::string RootUnwritable(const std::string& root) {
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  if (ec) return ec.message();
  if (!std::filesystem::is_directory(root, ec)) return "it is not a folder";
  std::string probe = root + "/.dedudiderivo-write-check.XXXXXX";
  int fd = mkstemp(probe.data());
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  ::unlink(probe.c_str());
  return std::string();
}

void StartSimulatedNetworkSide() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return;
  IUnknown* service = nullptr;
  if (SUCCEEDED(core->GetInstance(CLSID_LoginService, L"", __uuidof(ILoginService), reinterpret_cast<void**>(&service))) &&
      service)
    service->Release();
  core->Release();
}

std::string Hex(HRESULT hr) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", static_cast<unsigned>(hr));
  return b;
}

std::string ExePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "dedudiderivo";
  buf[n] = 0;
  return buf;
}

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string Stamp() {
  char b[32];
  std::snprintf(b, sizeof b, "%8.1f ms", ElapsedMs());
  return b;
}

struct Line {
  enum Kind { kCommand, kEndOfInput, kError };
  std::wstring text;   // the command; for kError what went wrong; for kEndOfInput what to print
  std::string origin;  // "FILE:N" or "console"
  Kind kind = kCommand;
  bool fromScript = false;
};

// Runs driver lines one after the other on the GUI thread, each once the loop is idle, printing
// every step as it happens. A line that opens a modal dialog or a message box lets the following
// lines run inside that dialog's loop (and answer it).
class LineRunner : public std::enable_shared_from_this<LineRunner> {
 public:
  explicit LineRunner(bool console) : console_(console) {}

  // GUI thread.
  void Add(Line line) {
    if (failed_ || halted_) return;
    pending_.push_back(std::move(line));
    if (!busy_) Next();
  }
  void Prompt() {
    if (console_ && !busy_ && pending_.empty() && !closed_ && !halted_) Out("qx> ");
  }
  bool Failed() const { return failed_; }
  // Every line of the script has been added.
  void ScriptGiven() {
    scriptGiven_ = true;
    if (!busy_ && pending_.empty()) WatchForUnanswerable();
  }
  // No further line runs (the client is being ended).
  void Halt() {
    halted_ = true;
    pending_.clear();
  }
  // The lines not run when the client's loop ended (after the main loop has returned).
  std::deque<Line> TakeUnrun() { return std::move(pending_); }

 private:
  void Next() {
    while (!pending_.empty()) {
      // The client is ending: what is left is not run here (a restarted client may take it).
      if (qx::gui::QuitPending() || halted_) break;
      Line line = std::move(pending_.front());
      pending_.pop_front();
      if (line.kind == Line::kEndOfInput) {
        closed_ = true;
        Out("\n[" + Stamp() + "] " + (line.text.empty() ? std::string("end of input") : Narrow(line.text)) +
            ": asking the client to exit\n");
        driver_.Post(L"im.ui.reqexit", nullptr);
        continue;
      }
      if (line.kind == Line::kError) {
        std::fprintf(stderr, "dedudiderivo: %s: %s\n", line.origin.c_str(), Narrow(line.text).c_str());
        std::fflush(stderr);
        continue;
      }
      std::wstring trimmed = Trim(line.text);
      if (trimmed.empty()) continue;
      if (trimmed[0] == L'#') {
        Out("[" + Stamp() + "] " + Narrow(trimmed) + "\n");
        continue;
      }
      if (!line.fromScript && HostCommand(trimmed)) continue;
      std::string shown = Narrow(driver_.Printable(trimmed));
      Out("[" + Stamp() + "] > " + shown + "\n");
      busy_ = true;
      auto self = shared_from_this();
      std::string where = line.origin;
      bool fromScript = line.fromScript;
      driver_.QueueScript({trimmed}, [self, where, shown, fromScript](const qx::ui::DriverResult& r) {
        self->Done(where, shown, fromScript, r);
      });
      return;
    }
    busy_ = false;
    Prompt();
    if (pending_.empty() && scriptGiven_) WatchForUnanswerable();
  }

  // A script that nobody follows at the console has run its last line, or the console's input has
  // ended: a dialog or message box that waits for an answer now, or opens later, can never get
  // one. Boxes then take their default button; a dialog ends the run as a failed script instead of
  // leaving it waiting for ever.
  void WatchForUnanswerable() {
    if ((console_ && !closed_) || watching_ || failed_ || halted_ || qx::gui::QuitPending()) return;
    watching_ = true;
    qx::ui::SetInteractive(false);
    std::weak_ptr<LineRunner> weak = weak_from_this();
    qx::ui::SetUnansweredDialogListener([weak](const std::wstring& windowId) {
      if (auto self = weak.lock()) self->Unanswerable(windowId);
    });
    CheckOpenWhenIdle(0);
  }
  void CheckOpenWhenIdle(int tries) {
    std::weak_ptr<LineRunner> weak = weak_from_this();
    qx::gui::QueueTask([weak, tries] {
      auto self = weak.lock();
      if (!self) return;
      // What the last lines queued runs first (a posted exit request may open its question).
      if (qx::gui::PendingCount() > 0 && tries < 1000) {
        self->CheckOpenWhenIdle(tries + 1);
        return;
      }
      std::vector<qx::ui::OpenItem> open = qx::ui::OpenItems();
      if (!open.empty()) self->Unanswerable(open.back().title);
    });
  }
  void Unanswerable(const std::wstring& what) {
    if (failed_ || halted_) return;
    std::fprintf(stderr,
                 "dedudiderivo: the %s has ended while '%s' waits for an answer that nobody can give "
                 "(answer it %s: answer-dialog ID N, or answer N): ending the client\n",
                 console_ ? "console input" : "script", Narrow(what).c_str(),
                 console_ ? "before the input ends" : "in the script");
    std::fflush(stderr);
    failed_ = true;
    PostQuitMessage(0);
  }

  // where: "FILE:N" or "console"; shown: the line as printed.
  void Done(const std::string& where, const std::string& shown, bool fromScript, const qx::ui::DriverResult& r) {
    if (!r.output.empty()) Out(Narrow(r.output));
    if (!r.ok) {
      std::wstring error = r.error;
      // Each line runs as a one-line script: its own line number says nothing.
      const std::wstring prefix = L"line 1: ";
      if (error.compare(0, prefix.size(), prefix) == 0) error = error.substr(prefix.size());
      std::fprintf(stderr, "dedudiderivo: %s: %s (line: %s)\n", where.c_str(), Narrow(error).c_str(), shown.c_str());
      std::fflush(stderr);
      if (fromScript) {
        // A failed script ends the run: the client's loop is told to quit.
        failed_ = true;
        pending_.clear();
        busy_ = false;
        Out("[" + Stamp() + "] script failed: ending the client\n");
        PostQuitMessage(0);
        return;
      }
    }
    busy_ = false;
    Next();
  }

  // The console's own commands; false for a driver line.
  bool HostCommand(const std::wstring& line) {
    std::wstring cmd = line.substr(0, line.find_first_of(L" \t"));
    for (auto& c : cmd) c = static_cast<wchar_t>(towlower(c));
    if (cmd == L"help") {
      Out(Narrow(qx::ui::Driver::Help()) +
          "Console: quit | exit  ask the client to exit (posts im.ui.reqexit)\n");
      return true;
    }
    if (cmd == L"quit" || cmd == L"exit") {
      Out("[" + Stamp() + "] asking the client to exit\n");
      driver_.Post(L"im.ui.reqexit", nullptr);
      return true;
    }
    return false;
  }

  static std::wstring Trim(const std::wstring& s) {
    size_t b = s.find_first_not_of(L" \t\r\n");
    if (b == std::wstring::npos) return std::wstring();
    size_t e = s.find_last_not_of(L" \t\r\n");
    return s.substr(b, e - b + 1);
  }

  qx::ui::Driver driver_;
  std::deque<Line> pending_;
  bool console_;
  bool busy_ = false;
  bool failed_ = false;
  bool watching_ = false;
  bool scriptGiven_ = false;
  bool closed_ = false;
  bool halted_ = false;
};

// Lines read on the console thread wait here for the GUI thread; what the GUI thread never took
// is still here when the loop has ended.
class Inbox {
 public:
  explicit Inbox(std::shared_ptr<LineRunner> runner) : runner_(std::move(runner)) {}
  // Any thread.
  void Put(Line line) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      lines_.push_back(std::move(line));
      if (lines_.size() > 1) return;  // a drain is already queued
    }
    std::weak_ptr<Inbox> weak = self_;
    qx::gui::QueueTask([weak] {
      if (auto inbox = weak.lock()) inbox->Drain();
    });
  }
  std::deque<Line> TakeAll() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(lines_);
  }
  static std::shared_ptr<Inbox> Make(std::shared_ptr<LineRunner> runner) {
    auto inbox = std::make_shared<Inbox>(std::move(runner));
    inbox->self_ = inbox;
    return inbox;
  }

 private:
  void Drain() {
    for (Line& l : TakeAll()) runner_->Add(std::move(l));
  }
  std::shared_ptr<LineRunner> runner_;
  std::weak_ptr<Inbox> self_;
  std::mutex mu_;
  std::deque<Line> lines_;
};

// Reads standard input on its own thread and hands each line on. It sleeps in one poll on the
// input and on its stop event; each byte is looked at once, and a line longer than kMaxLine is
// refused and skipped up to its end.
class ConsoleReader {
 public:
  static constexpr size_t kMaxLine = 1 << 20;

  // partial: the start of a line that an earlier reader of this input had already read.
  ConsoleReader(std::shared_ptr<Inbox> inbox, std::string partial)
      : inbox_(std::move(inbox)), partial_(std::move(partial)), stop_(eventfd(0, EFD_CLOEXEC)) {
    thread_ = std::thread([this] { Loop(); });
    // Named before the first prompt can show, so whoever sees the prompt finds the thread.
    pthread_setname_np(thread_.native_handle(), "console");
  }
  ~ConsoleReader() { Stop(); }
  ConsoleReader(const ConsoleReader&) = delete;
  ConsoleReader& operator=(const ConsoleReader&) = delete;

  // Ends the thread; what it had read of an unfinished line stays in Partial().
  void Stop() {
    if (!thread_.joinable()) return;
    uint64_t one = 1;
    if (stop_ >= 0) {
      ssize_t w = write(stop_, &one, sizeof one);
      (void)w;
    }
    thread_.join();
    if (stop_ >= 0) close(stop_);
    stop_ = -1;
  }
  const std::string& Partial() const { return partial_; }

 private:
  void Loop() {
    char chunk[65536];
    for (;;) {
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {stop_, POLLIN, 0}};
      int ready = poll(p, stop_ >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop_ >= 0 && (p[1].revents & POLLIN)) return;
      ssize_t n = read(STDIN_FILENO, chunk, sizeof chunk);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      Scan(chunk, static_cast<size_t>(n));
    }
    // End of input: an unfinished last line still counts.
    if (skipped_) Refused();
    else if (!partial_.empty()) Hand(partial_);
    partial_.clear();
    inbox_->Put(Line{L"", "console", Line::kEndOfInput, false});
  }

  void Scan(const char* data, size_t size) {
    while (size > 0) {
      const char* nl = static_cast<const char*>(std::memchr(data, '\n', size));
      size_t take = nl ? static_cast<size_t>(nl - data) : size;
      if (skipped_) {
        skipped_ += take;
      } else if (partial_.size() + take > kMaxLine) {
        skipped_ = partial_.size() + take;
        std::string().swap(partial_);
      } else {
        partial_.append(data, take);
      }
      if (!nl) return;
      if (skipped_) {
        Refused();
      } else {
        Hand(partial_);
        partial_.clear();
      }
      data = nl + 1;
      size -= take + 1;
    }
  }
  void Refused() {
    inbox_->Put(Line{qx::Utf8ToWideStd("a line of " + std::to_string(skipped_) + " bytes is longer than " +
                                       std::to_string(kMaxLine) + " bytes: refused and skipped"),
                     "console", Line::kError, false});
    skipped_ = 0;
  }
  void Hand(const std::string& text) {
    inbox_->Put(Line{qx::Utf8ToWideStd(text), "console", Line::kCommand, false});
  }

  std::shared_ptr<Inbox> inbox_;
  std::string partial_;
  size_t skipped_ = 0;  // bytes of the refused line so far (0: none)
  int stop_;
  std::thread thread_;
};

// ---- restart ------------------------------------------------------------------------------------
// After the data-folder choice the client starts its executable again. That second process is a
// host of its own; this one hands it what the person was doing (the console, the script lines not
// run yet, what the console had read ahead) and waits for it, so the run stays one run on the
// same terminal with one exit status. The machine root goes with the environment (QX_ROOT).
// The channel is a socket in a private folder, named in the environment with this process's id;
// a process takes it only when this process is its parent.
constexpr char kHandoverEnv[] = "QX_HOST_HANDOVER";

std::string Field(const std::string& text, size_t* pos) {
  size_t tab = text.find('\t', *pos);
  std::string f = text.substr(*pos, tab == std::string::npos ? std::string::npos : tab - *pos);
  *pos = tab == std::string::npos ? text.size() : tab + 1;
  return f;
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads until a line "end" (true) or the end of the stream (false).
bool ReadRecords(int fd, std::vector<std::string>* records) {
  std::string record;
  char chunk[65536];
  for (;;) {
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    const char* data = chunk;
    size_t size = static_cast<size_t>(n);
    while (size > 0) {
      const char* nl = static_cast<const char*>(std::memchr(data, '\n', size));
      size_t take = nl ? static_cast<size_t>(nl - data) : size;
      record.append(data, take);
      if (!nl) break;
      if (record == "end") return true;
      records->push_back(std::move(record));
      record.clear();
      data = nl + 1;
      size -= take + 1;
    }
  }
}

// What a restarted host is given.
struct Handover {
  bool script = false;
  bool console = false;
  std::deque<Line> lines;
  std::string partial;  // an unfinished console line
  double elapsedMs = 0;  // since the first host started

  std::string Encode() const {
    std::string out = "elapsed\t" + std::to_string(elapsedMs) + "\n";
    if (script) out += "script\n";
    if (console) out += "console\n";
    for (const Line& l : lines) {
      char kind = l.kind == Line::kEndOfInput ? 'X' : l.kind == Line::kError ? 'E' : l.fromScript ? 'S' : 'C';
      out += std::string("line\t") + kind + "\t" + l.origin + "\t" + Narrow(l.text) + "\n";
    }
    if (!partial.empty()) out += "partial\t" + partial + "\n";
    return out + "end\n";
  }
  void Decode(const std::vector<std::string>& records) {
    for (const std::string& r : records) {
      size_t pos = 0;
      std::string what = Field(r, &pos);
      if (what == "script") script = true;
      if (what == "console") console = true;
      if (what == "partial") partial = r.substr(pos);
      if (what == "elapsed") elapsedMs = std::atof(r.c_str() + pos);
      if (what != "line") continue;
      std::string kind = Field(r, &pos);
      std::string origin = Field(r, &pos);
      Line l{qx::Utf8ToWideStd(r.substr(pos)), origin, Line::kCommand, kind == "S"};
      if (kind == "X") l.kind = Line::kEndOfInput;
      if (kind == "E") l.kind = Line::kError;
      lines.push_back(std::move(l));
    }
  }
};

int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The offering side: the process that may restart.
class RestartOffer {
 public:
  RestartOffer() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/dedudiderivo.XXXXXX";
    if (!mkdtemp(dir.data())) return;
    dir_ = dir;
    path_ = dir_ + "/handover";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path_.size() >= sizeof addr.sun_path) return;
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    listen_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_ < 0) return;
    if (bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listen_, 1) != 0) {
      close(listen_);
      listen_ = -1;
      return;
    }
    setenv(kHandoverEnv, (std::to_string(getpid()) + ":" + path_).c_str(), 1);
  }
  ~RestartOffer() {
    if (listen_ >= 0) close(listen_);
    if (conn_ >= 0) close(conn_);
    if (!path_.empty()) unlink(path_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  RestartOffer(const RestartOffer&) = delete;
  RestartOffer& operator=(const RestartOffer&) = delete;

  // A process of this executable that this one started (the client's restart), or 0.
  static pid_t FindRestarted(const std::string& exe) {
    // Most runs start no process at all: then reading every process of the machine is wasted (it
    // took longer than the client's own exit).
    siginfo_t children{};
    if (waitid(P_ALL, 0, &children, WEXITED | WNOHANG | WNOWAIT) != 0 && errno == ECHILD) return 0;
    pid_t found = 0;
    DIR* proc = opendir("/proc");
    if (!proc) return 0;
    const pid_t self = getpid();
    while (struct dirent* e = readdir(proc)) {
      char* end = nullptr;
      long pid = std::strtol(e->d_name, &end, 10);
      if (pid <= 0 || *end) continue;
      // Plain reads: a process may end while it is looked at.
      std::string text;
      int fd = open(("/proc/" + std::string(e->d_name) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char chunk[1024];
      ssize_t got;
      while ((got = read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
      ::close(fd);
      size_t close = text.rfind(')');
      if (close == std::string::npos) continue;
      char state = 0;
      long ppid = 0;
      if (std::sscanf(text.c_str() + close + 1, " %c %ld", &state, &ppid) != 2 || ppid != self || state == 'Z')
        continue;
      char buf[PATH_MAX];
      ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), buf, sizeof buf - 1);
      if (n <= 0) continue;
      buf[n] = 0;
      if (exe == buf) found = static_cast<pid_t>(pid);
    }
    closedir(proc);
    return found;
  }

  // Waits for the restarted process to call and gives it the handover; false when it ended first.
  bool Give(pid_t child, const Handover& handover) {
    if (listen_ < 0) return false;
    int pidfd = OpenPidfd(child);
    for (;;) {
      pollfd p[2] = {{listen_, POLLIN, 0}, {pidfd, POLLIN, 0}};
      int ready = poll(p, pidfd >= 0 ? 2 : 1, pidfd >= 0 ? -1 : 30000);
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && (p[0].revents & POLLIN)) break;
      if (pidfd >= 0) close(pidfd);
      return false;  // ended, or (without a process handle) never called
    }
    if (pidfd >= 0) close(pidfd);
    conn_ = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0 && WriteAll(conn_, handover.Encode());
  }

  // The restarted host's exit status, once it has ended; -1 when it ended without one.
  int WaitStatus(pid_t child) {
    std::vector<std::string> records;
    ReadRecords(conn_, &records);
    int status = -1;
    for (const std::string& r : records) {
      size_t pos = 0;
      if (Field(r, &pos) == "exit") status = std::atoi(r.c_str() + pos);
    }
    // It reports just before it ends: leaving before that would leave it to nobody.
    int pidfd = OpenPidfd(child);
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      close(pidfd);
    }
    return status;
  }

 private:
  std::string dir_, path_;
  int listen_ = -1;
  int conn_ = -1;
};

// The taking side: a host started by the client of another host.
class RestartTaker {
 public:
  // True when this process was started by a host's client and has been given the handover.
  bool Take(Handover* handover) {
    const char* value = std::getenv(kHandoverEnv);
    if (!value) return false;
    std::string v = value;
    unsetenv(kHandoverEnv);
    size_t colon = v.find(':');
    if (colon == std::string::npos || std::atol(v.substr(0, colon).c_str()) != static_cast<long>(getppid()))
      return false;
    std::string path = v.substr(colon + 1);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    std::vector<std::string> records;
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !ReadRecords(fd_, &records)) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    handover->Decode(records);
    return true;
  }
  void Report(int code) {
    if (fd_ < 0) return;
    WriteAll(fd_, "exit\t" + std::to_string(code) + "\nend\n");
    close(fd_);
    fd_ = -1;
  }
  ~RestartTaker() {
    if (fd_ >= 0) close(fd_);
  }

 private:
  int fd_ = -1;
};

// The login service's stored form of secrets through the layer's codec (the codec outlives every
// call: the host takes it away before releasing it).
void InstallStoredSecretCodec(IStoredSecretCodec* codec) {
  qx::services::SetStoredSecretCodec(
      [codec](const std::string& secret) {
        BSTR plain = SysAllocStringByteLen(secret.data(), static_cast<UINT>(secret.size()));
        BSTR stored = nullptr;
        std::string out;
        if (SUCCEEDED(codec->EncodeSecret(plain, &stored)) && stored)
          out = qx::WideToMultiByte(CP_UTF8, std::wstring(stored));
        if (plain) std::memset(plain, 0, SysStringByteLen(plain));
        SysFreeString(plain);
        SysFreeString(stored);
        return out;
      },
      [codec](const std::string& stored) {
        BSTR form = SysAllocString(qx::MultiByteToWide(CP_UTF8, stored).c_str());
        BSTR plain = nullptr;
        std::string out;
        if (SUCCEEDED(codec->DecodeSecret(form, &plain)) && plain)
          out.assign(reinterpret_cast<const char*>(plain), SysStringByteLen(plain));
        if (plain) std::memset(plain, 0, SysStringByteLen(plain));
        SysFreeString(plain);
        SysFreeString(form);
        return out;
      });
}

int HostMain(int argc, char** argv, RestartTaker& taker) {
  std::string root, script;
  bool console = false;
  std::vector<std::string> clientArgs;
  bool hostOptions = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!hostOptions) {
      clientArgs.push_back(a);
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsageLine, stdout);
      std::fputs(kUsageRest, stdout);
      return 0;
    } else if (a == "--root" || a == "--script") {
      if (i + 1 >= argc) return Refuse(a + " needs a value");
      // An empty root would quietly mean the default one: the user's own.
      if (!*argv[i + 1]) return Refuse(a + " needs a value, not an empty one");
      (a == "--root" ? root : script) = argv[++i];
    } else if (a == "--console") {
      console = true;
    } else if (a == "--") {
      hostOptions = false;
    } else if (a.size() > 1 && a[0] == '-') {
      return Refuse("unknown option '" + a + "'");
    } else {
      return Refuse("'" + a + "' is no host option (the client's arguments go after --)");
    }
  }

  // Started again by the client of another host: that host's console and script go on here.
  Handover given;
  bool restarted = taker.Take(&given);
  if (restarted) {
    g_startOffsetMs = given.elapsedMs;
    console = console || given.console;
    Out("[" + Stamp() + "] the client restarted (process " + std::to_string(getpid()) + ")" +
        (given.lines.empty() ? std::string() : ": " + std::to_string(given.lines.size()) + " lines to go on with") +
        "\n");
    // Nobody could reach a client that has neither a script line left nor a console.
    if (given.script && !console && given.lines.empty())
      given.lines.push_back(Line{L"the script had no lines left at the restart", "restart", Line::kEndOfInput, false});
  }

  if (!root.empty()) {
    qx::SetMachineRoot(qx::Utf8ToWideStd(root));
    // A client started again by this one (after the data-folder choice) keeps the same machine.
    setenv("QX_ROOT", root.c_str(), 1);
  }
  // Said here, once: a root that takes no file would fail every store and log of the client, each
  // in its own words.
  const std::string machineRoot = qx::NativePath(qx::GetMachineRoot());
  std::string unwritable = RootUnwritable(machineRoot);
  if (!unwritable.empty()) return Fail("the machine root '" + machineRoot + "' cannot be written: " + unwritable);
  // Named in the environment before any other thread runs: a process of this executable that the
  // client starts may be its restart.
  RestartOffer offer;

  // The client sees its own command line: the program and the arguments meant for it.
  std::string exe = ExePath();
  std::wstring commandLine = qx::QuoteCommandLineArg(qx::Utf8ToWideStd(exe));
  for (const std::string& a : clientArgs) commandLine += L" " + qx::QuoteCommandLineArg(qx::Utf8ToWideStd(a));
  qx::SetCommandLine(commandLine);

  std::vector<Line> scriptLines;
  if (!script.empty()) {
    std::string bytes;
    if (!qx::ReadNativeFileBytes(script, &bytes)) return Fail("cannot read the script '" + script + "'");
    // Lines end at "\n"; the last one may go without.
    int n = 1;
    for (size_t b = 0; b < bytes.size(); ++n) {
      size_t e = bytes.find('\n', b);
      if (e == std::string::npos) e = bytes.size();
      scriptLines.push_back({qx::Utf8ToWideStd(bytes.substr(b, e - b)), script + ":" + std::to_string(n), Line::kCommand, true});
      b = e + 1;
    }
  }
  for (Line& l : given.lines) scriptLines.push_back(std::move(l));
  given.lines.clear();
  bool hadScript = !script.empty() || given.script;
  bool inputEnded = false;
  for (const Line& l : scriptLines)
    if (l.kind == Line::kEndOfInput) inputEnded = true;

  std::string lib = DirOf(exe) + "/libQXApplication.so";
  void* h = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) return Fail(std::string("cannot load the application layer: ") + dlerror());
  auto getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(h, "DllGetClassObject"));
  if (!getClassObject) return Fail("the application layer " + lib + " exports no DllGetClassObject");

  // The layer's classes are reached through the core runtime like every other service.
  qx::zqcore::RegisterClassSource(getClassObject);
  // The simulated network side is there from the start: the driver's "sim." commands reach it
  // before anyone has logged in (its login service stand-in subscribes them when it is made).
  StartSimulatedNetworkSide();

  IClassFactory* factory = nullptr;
  HRESULT hr = getClassObject(CLSID_ZorQXApplication, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr) || !factory)
    return Fail("the application layer has no class factory for ZorQXApplication (hr " + Hex(hr) + ")");
  IApplication* app = nullptr;
  hr = factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&app));
  factory->Release();
  if (FAILED(hr) || !app) return Fail("the application object cannot be created (hr " + Hex(hr) + ")");
  // The layer's stored form of secrets is the one the login service keeps saved passwords in.
  IStoredSecretCodec* codec = nullptr;
  if (SUCCEEDED(app->QueryInterface(IID_IStoredSecretCodec, reinterpret_cast<void**>(&codec))) && codec)
    InstallStoredSecretCodec(codec);

  // A window whose layout cannot be loaded is said at once, with the reason.
  qx::ui::SetLayoutErrorListener([](const std::wstring& path, const std::wstring& reason) {
    std::fprintf(stderr, "dedudiderivo: the layout '%s' cannot be loaded: %s\n", Narrow(path).c_str(),
                 Narrow(reason).c_str());
    std::fflush(stderr);
  });

  std::shared_ptr<LineRunner> runner;
  std::shared_ptr<Inbox> inbox;
  std::unique_ptr<ConsoleReader> reader;
  if (!scriptLines.empty() || console) {
    // Message boxes and dialogs wait for the driver's answer instead of taking their default.
    qx::ui::SetInteractive(true);
    runner = std::make_shared<LineRunner>(console);
  }

  // Once the client is up, a person must have a window to act on; a client without one is ended.
  auto unusable = std::make_shared<bool>(false);
  qx::gui::QueueTask([unusable, runner] {
    qx::ui::Driver driver;
    if (driver.HasUsableWindow()) return;
    *unusable = true;
    std::fprintf(stderr,
                 "dedudiderivo: the client came up without a window a person can use (see the errors above and "
                 "the log): asking it to exit\n");
    std::fflush(stderr);
    if (runner) runner->Halt();
    driver.Post(L"im.ui.reqexit", nullptr);
  });

  if (runner) {
    auto lines = std::make_shared<std::vector<Line>>(std::move(scriptLines));
    qx::gui::QueueTask([runner, lines] {
      for (Line& l : *lines) runner->Add(std::move(l));
      runner->ScriptGiven();
      runner->Prompt();
    });
    if (console && !inputEnded) {
      inbox = Inbox::Make(runner);
      reader = std::make_unique<ConsoleReader>(inbox, std::move(given.partial));
    }
  }

  // Nothing drives this run and nobody can type into it: what it waits for is said, not kept silent.
  if (!runner && !isatty(STDIN_FILENO)) {
    std::fprintf(stderr,
                 "dedudiderivo: nothing drives this run (no --script or --console, and standard input is not a "
                 "terminal): it waits until the client exits\n");
    std::fflush(stderr);
    qx::ui::SetUnansweredDialogListener([](const std::wstring& windowId) {
      std::fprintf(stderr,
                   "dedudiderivo: '%s' is open and waits for an answer that nothing in this run can give (drive "
                   "the run with --script or --console): the run waits until the host is ended\n",
                   Narrow(windowId).c_str());
      std::fflush(stderr);
    });
  }

  hr = app->Run();
  if (codec) {
    qx::services::SetStoredSecretCodec({}, {});
    codec->Release();
  }
  app->Release();
  if (reader) reader->Stop();

  char summary[96];
  std::snprintf(summary, sizeof summary, "[%8.1f ms] Run returned %s\n", ElapsedMs(), Hex(hr).c_str());
  Out(summary);

  if (pid_t child = RestartOffer::FindRestarted(exe)) {
    Handover handover;
    handover.script = hadScript;
    handover.console = console;
    if (runner) handover.lines = runner->TakeUnrun();
    if (inbox)
      for (Line& l : inbox->TakeAll()) handover.lines.push_back(std::move(l));
    if (reader) handover.partial = reader->Partial();
    handover.elapsedMs = ElapsedMs();
    Out("[" + Stamp() + "] the client restarted itself as process " + std::to_string(child) +
        (console ? ": the console goes on there" : hadScript ? ": the script goes on there" : "") + "\n");
    if (!offer.Give(child, handover))
      return Fail("the restarted client (process " + std::to_string(child) + ") ended before it took over");
    int status = offer.WaitStatus(child);
    if (status < 0) return Fail("the restarted client (process " + std::to_string(child) + ") ended without a status");
    Out("[" + Stamp() + "] the restarted client ended with status " + std::to_string(status) + "\n");
    return status;
  }

  if (runner && runner->Failed()) return kExitScriptFailed;
  if (*unusable) return kExitRunFailed;
  if (FAILED(hr)) {
    std::fprintf(stderr, "dedudiderivo: the client failed (Run answered %s)\n", Hex(hr).c_str());
    return kExitRunFailed;
  }
  return hr == S_OK ? 0 : kExitRunFailed;
}

}  // namespace

int main(int argc, char** argv) {
  RestartTaker taker;
  int code = HostMain(argc, argv, taker);
  taker.Report(code);
  return code;
}

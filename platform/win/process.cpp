#include "platform/win/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/win/paths.h"

extern char** environ;

namespace {
struct ProcessState {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  DWORD exitCode = STILL_ACTIVE;
};

class WaitableProcess : public qx::KernelObject {
 public:
  explicit WaitableProcess(std::shared_ptr<ProcessState> s) : state(std::move(s)) {}
  bool IsWaitable() const override { return true; }
  bool Wait(DWORD timeoutMs) override {
    qx::ClockRealWait real;  // the child runs in real time: the virtual clock waits for it too
    std::unique_lock<std::mutex> lock(state->mu);
    if (timeoutMs == INFINITE) {
      state->cv.wait(lock, [&] { return state->done; });
      return true;
    }
    return state->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->done; });
  }
  std::shared_ptr<ProcessState> state;
};
class ProcessObject : public WaitableProcess {
  using WaitableProcess::WaitableProcess;
};
class ThreadObject : public WaitableProcess {  // the primary thread ends with the process
  using WaitableProcess::WaitableProcess;
};

std::mutex g_cmdMu;
std::deque<std::wstring>& CommandLines() {  // earlier texts stay valid
  static std::deque<std::wstring>* lines = new std::deque<std::wstring>;
  return *lines;
}

std::mutex g_recorderMu;
qx::ProcessStartRecorder& Recorder() {
  static qx::ProcessStartRecorder* recorder = new qx::ProcessStartRecorder;
  return *recorder;
}
std::atomic<DWORD> g_fakeId{100000};

std::wstring BuildCommandLineFromProc() {
  int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::wstring();
  std::string bytes;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  std::wstring out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find('\0', pos);
    if (end == std::string::npos) end = bytes.size();
    if (!out.empty()) out += L' ';
    out += qx::QuoteCommandLineArg(qx::Utf8ToWideStd(bytes.substr(pos, end - pos)));
    pos = end + 1;
  }
  return out;
}

std::string LowerAscii(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool IsRegular(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::vector<std::string> ExeVariants(const std::string& p) {
  std::vector<std::string> v{p};
  if (p.size() > 4 && LowerAscii(p.substr(p.size() - 4)) == ".exe") v.push_back(p.substr(0, p.size() - 4));
  return v;
}

std::string FindInFolder(const std::string& path) {
  for (const std::string& v : ExeVariants(path))
    if (IsRegular(v)) return v;
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::vector<std::string> wanted;
  for (const std::string& v : ExeVariants(path.substr(slash == std::string::npos ? 0 : slash + 1)))
    wanted.push_back(LowerAscii(v));
  DIR* dp = ::opendir(dir.c_str());
  if (!dp) return std::string();
  std::string found;
  while (struct dirent* e = ::readdir(dp)) {
    std::string name = LowerAscii(e->d_name);
    for (const std::string& w : wanted) {
      std::string full = (dir == "/" ? "/" : dir + "/") + e->d_name;
      if (name == w && IsRegular(full)) {
        found = full;
        break;
      }
    }
    if (!found.empty()) break;
  }
  ::closedir(dp);
  return found;
}

std::string ResolveProgram(const std::wstring& program) {
  std::string native = qx::NativePath(program);
  if (native.find('/') != std::string::npos) return FindInFolder(native);
  std::string r = FindInFolder(qx::NativePath(qx::GetExecutableDir()) + native);
  if (!r.empty()) return r;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t pos = 0;
  while (pos <= dirs.size()) {
    size_t colon = dirs.find(':', pos);
    std::string d = dirs.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    if (!d.empty()) {
      for (const std::string& v : ExeVariants(d + "/" + native))
        if (IsRegular(v) && ::access(v.c_str(), X_OK) == 0) return v;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return std::string();
}

void FillInformation(LPPROCESS_INFORMATION pi, std::shared_ptr<ProcessState> state, DWORD id) {
  if (!pi) return;
  pi->hProcess = qx::RegisterHandle(std::make_shared<ProcessObject>(state));
  pi->hThread = qx::RegisterHandle(std::make_shared<ThreadObject>(state));
  pi->dwProcessId = id;
  pi->dwThreadId = id;
}
}  // namespace

LPWSTR GetCommandLineW() {
  std::lock_guard<std::mutex> lock(g_cmdMu);
  if (CommandLines().empty()) CommandLines().push_back(BuildCommandLineFromProc());
  return CommandLines().back().data();
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
                    BOOL, DWORD, LPVOID, LPCWSTR currentDirectory, LPSTARTUPINFOW,
                    LPPROCESS_INFORMATION processInformation) {
  std::wstring app = applicationName ? applicationName : L"";
  std::wstring cmd = commandLine ? commandLine : L"";
  std::wstring dir = currentDirectory ? currentDirectory : L"";
  if (processInformation) *processInformation = PROCESS_INFORMATION{};
  if (app.empty() && cmd.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  qx::ProcessStartRecorder recorder;
  {
    std::lock_guard<std::mutex> lock(g_recorderMu);
    recorder = Recorder();
  }
  if (recorder) {
    if (!recorder(cmd.empty() ? app : cmd, dir)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    auto state = std::make_shared<ProcessState>();
    state->done = true;
    state->exitCode = 0;
    FillInformation(processInformation, state, g_fakeId.fetch_add(4));
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }

  std::vector<std::wstring> args = qx::SplitCommandLine(cmd);
  if (args.empty()) args.push_back(app);
  std::string program = ResolveProgram(app.empty() ? args[0] : app);
  if (program.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::string nativeDir;
  if (!dir.empty()) {
    nativeDir = qx::NativePath(dir);
    struct stat st;
    if (::stat(nativeDir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(ERROR_DIRECTORY);
      return FALSE;
    }
  }
  std::vector<std::string> argStore;
  argStore.push_back(qx::NativePath(args[0]));
  for (size_t i = 1; i < args.size(); ++i) argStore.push_back(qx::WideToUtf8Std(args[i]));
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!nativeDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, nativeDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(qx::ErrnoToWin32(rc));
    return FALSE;
  }
  auto state = std::make_shared<ProcessState>();
  try {
    std::thread([state, pid] {
      pthread_setname_np(pthread_self(), "process wait");
      int status = 0;
      pid_t r;
      do {
        r = ::waitpid(pid, &status, 0);
      } while (r < 0 && errno == EINTR);
      DWORD code = 0;
      if (r == pid && WIFEXITED(status)) code = static_cast<DWORD>(WEXITSTATUS(status));
      else if (r == pid && WIFSIGNALED(status)) code = 128u + static_cast<DWORD>(WTERMSIG(status));
      std::lock_guard<std::mutex> lock(state->mu);
      state->exitCode = code;
      state->done = true;
      state->cv.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No reaper thread: the child is collected when this process ends.
  }
  FillInformation(processInformation, state, static_cast<DWORD>(pid));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode) {
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (process == GetCurrentProcess()) {
    *exitCode = STILL_ACTIVE;
    return TRUE;
  }
  auto p = qx::LookupHandleAs<ProcessObject>(process);
  if (!p) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(p->state->mu);
  *exitCode = p->state->exitCode;
  return TRUE;
}

namespace qx {
void SetCommandLine(const std::wstring& commandLine) {
  std::lock_guard<std::mutex> lock(g_cmdMu);
  CommandLines().push_back(commandLine.empty() ? BuildCommandLineFromProc() : commandLine);
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& s) {
  std::vector<std::wstring> out;
  size_t i = 0, n = s.size();
  auto blank = [&](size_t k) { return s[k] == L' ' || s[k] == L'\t'; };
  while (i < n && blank(i)) ++i;
  if (i >= n) return out;
  std::wstring first;
  if (s[i] == L'"') {
    ++i;
    while (i < n && s[i] != L'"') first += s[i++];
    if (i < n) ++i;
  }
  while (i < n && !blank(i)) first += s[i++];
  out.push_back(first);
  for (;;) {
    while (i < n && blank(i)) ++i;
    if (i >= n) break;
    std::wstring arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(i))) {
      if (s[i] == L'\\') {
        size_t k = 0;
        while (i < n && s[i] == L'\\') {
          ++k;
          ++i;
        }
        if (i < n && s[i] == L'"') {
          arg.append(k / 2, L'\\');
          if (k % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(k, L'\\');
        }
      } else if (s[i] == L'"') {
        if (quoted && i + 1 < n && s[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += s[i++];
      }
    }
    out.push_back(arg);
  }
  return out;
}

std::wstring QuoteCommandLineArg(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
    else out.append(backslashes, L'\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, L'\\');
  out += L'"';
  return out;
}

void SetProcessStartRecorder(ProcessStartRecorder recorder) {
  std::lock_guard<std::mutex> lock(g_recorderMu);
  Recorder() = std::move(recorder);
}
}  // namespace qx

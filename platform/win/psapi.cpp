/*
 * Answers the Windows process calls from /proc, or from a test table once one is installed.
 * OpenProcess wraps a process id and the access asked for in a handle; later calls turn the handle
 * back into an id and query that id afresh, so results follow the process's present state. FakeOf
 * decides between table and /proc, but GetProcessMemoryInfo reads /proc in either case. The table
 * and the working-set records are separate process-wide states, each with a mutex that is not
 * recursive, so neither may be held while calling a function that locks it again.
 */
#include "platform/win/psapi.h"

#include <malloc.h>
#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/handles.h"

namespace {

// Holds the id only and does not pin the process: when the process ends, the handle still
// resolves, and the later /proc lookup is what fails.
class ProcessRef : public qx::KernelObject {
 public:
  ProcessRef(DWORD pid, DWORD access) : pid(pid), access(access) {}
  DWORD pid;
  DWORD access;
};

struct Table {
  std::mutex mu;
  // nullopt means /proc is used; an empty vector is a table too, one with no processes.
  std::optional<std::vector<qx::testing::FakeProcess>> fake;
  std::vector<DWORD> terminated;
};
Table& T() {
  // Allocated once and not deleted, so it stays usable while other statics are destroyed at exit.
  static auto* t = new Table;
  return *t;
}

// Returns a copy, valid after the lock is released. A nullopt has two meanings, which *faked
// separates: true means the table lacks this id, false means there is no table and /proc may be
// asked.
std::optional<qx::testing::FakeProcess> FakeOf(DWORD pid, bool* faked) {
  std::lock_guard<std::mutex> lock(T().mu);
  *faked = T().fake.has_value();
  if (!T().fake) return std::nullopt;
  for (const auto& p : *T().fake)
    if (p.pid == pid) return p;
  return std::nullopt;
}

std::wstring ClientForm(const std::string& path, bool image) {
  std::wstring w(path.begin(), path.end());
  if (image) return w + L".exe";
  // "/lib/libfoo.so" becomes "/lib/libfoo.dll"; a versioned "libfoo.so.6" does not end in ".so"
  // and stays as it is.
  if (w.size() > 3 && w.compare(w.size() - 3, 3, L".so") == 0) return w.substr(0, w.size() - 3) + L".dll";
  return w;
}

// The order is that of first appearance. EnumProcessModules and GetModuleFileNameExW both rely on
// it, because a module handle is a position in this list. An unreadable maps file gives an empty
// list.
std::vector<std::wstring> ModulesOf(DWORD pid) {
  bool faked = false;
  if (auto f = FakeOf(pid, &faked)) return f->modules;
  if (faked) return {};
  std::vector<std::wstring> out;
  std::ifstream in("/proc/" + std::to_string(pid) + "/maps");
  std::string line;
  while (std::getline(in, line)) {
    // The path is the part from the first slash on; anonymous memory and entries such as "[heap]"
    // have none.
    const auto slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::wstring m = ClientForm(line.substr(slash), false);
    bool seen = false;
    // A library is usually mapped in several segments, each with its own line, but must count as
    // one module.
    for (const auto& o : out) seen = seen || o == m;
    if (!seen) out.push_back(m);
  }
  return out;
}

// Returns the characters written without the null: ten characters into a size of 5 copy 4 and
// return 4. With a null buffer, size 0 or empty text the buffer is left untouched.
DWORD CopyOut(const std::wstring& text, LPWSTR name, DWORD size) {
  if (!name || size == 0 || text.empty()) return 0;
  const DWORD n = std::min<DWORD>(static_cast<DWORD>(text.size()), size - 1);
  std::wmemcpy(name, text.data(), n);
  name[n] = 0;
  return n;
}

// The pseudo handle is compared before the lookup, so it works without OpenProcess. *pid is set
// only on success.
bool ProcessIdOf(HANDLE h, DWORD* pid) {
  if (h == GetCurrentProcess()) {
    *pid = static_cast<DWORD>(getpid());
    return true;
  }
  auto ref = qx::LookupHandleAs<ProcessRef>(h);
  if (!ref) return false;
  *pid = ref->pid;
  return true;
}

struct WorkingSetState {
  std::mutex mu;
  std::vector<qx::win::WorkingSetBounds> calls;
  std::optional<SIZE_T> own;
  // Atomic, so OpenProcess can count it down without taking mu.
  std::atomic<int> failOpen{0};
};
WorkingSetState& WS() {
  static auto* s = new WorkingSetState;
  return *s;
}

}  // namespace

HANDLE OpenProcess(DWORD access, BOOL, DWORD processId) {
  // A failed exchange reloads n and the loop tests it again, so concurrent calls use up exactly
  // the failures set and the count never drops below zero. With 2 set, two calls fail and the
  // third goes on.
  for (int n = WS().failOpen.load(); n > 0;) {
    if (WS().failOpen.compare_exchange_weak(n, n - 1)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  bool faked = false;
  const auto fake = FakeOf(processId, &faked);
  if (faked) {
    if (!fake || !fake->openable) {
      // An id in the table that is not openable is denied; an id missing from it is an invalid
      // parameter, as for a process that does not exist.
      SetLastError(fake ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    return qx::RegisterHandle(std::make_shared<ProcessRef>(processId, access));
  }
  struct stat st {};
  const std::string dir = "/proc/" + std::to_string(processId);
  if (processId == 0 || stat(dir.c_str(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qx::RegisterHandle(std::make_shared<ProcessRef>(processId, access));
}

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb) {
  DWORD pid = 0;
  if (!counters || cb < sizeof(PROCESS_MEMORY_COUNTERS) || !ProcessIdOf(process, &pid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  // Reached when the process has ended since its handle was opened.
  if (!in) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  // Counters that have no source below stay 0.
  std::memset(counters, 0, sizeof(*counters));
  counters->cb = sizeof(*counters);
  SIZE_T anon = 0, swap = 0;
  std::string key;
  unsigned long long kb = 0;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    key = line.substr(0, colon);
    // strtoull skips the blanks and stops at the unit: "VmRSS:  1234 kB" gives 1234, stored as
    // 1263616 bytes.
    kb = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    const SIZE_T bytes = static_cast<SIZE_T>(kb) * 1024;
    if (key == "VmRSS") counters->WorkingSetSize = bytes;
    else if (key == "VmHWM") counters->PeakWorkingSetSize = bytes;
    else if (key == "RssAnon") anon = bytes;
    else if (key == "VmSwap") swap = bytes;
  }
  counters->PagefileUsage = anon + swap;
  // Repeats the current figure, so unlike a true peak it can fall between calls.
  counters->PeakPagefileUsage = counters->PagefileUsage;
  if (pid == static_cast<DWORD>(getpid())) {
    std::lock_guard<std::mutex> lock(WS().mu);
    // Replaces the resident size just read, for this process only; the peak keeps its real value.
    if (WS().own) counters->WorkingSetSize = *WS().own;
  }
  return TRUE;
}

BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum) {
  DWORD pid = 0;
  if (!ProcessIdOf(process, &pid)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  {
    // Released before GetProcessMemoryInfo below, which locks the same mutex for this process and
    // would deadlock.
    std::lock_guard<std::mutex> lock(WS().mu);
    WS().calls.push_back({minimum, maximum});
  }
  // The bounds of another process are recorded, but there is no allocator here to trim for it.
  if (pid != static_cast<DWORD>(getpid())) return TRUE;
  // Tested on its own, because -1 as an unsigned size is the largest value and never lies below
  // the resident size.
  bool trim = minimum == static_cast<SIZE_T>(-1) && maximum == static_cast<SIZE_T>(-1);
  if (!trim) {
    PROCESS_MEMORY_COUNTERS pmc{};
    // A maximum of 50 MB against 80 MB resident trims. If the counters cannot be read, nothing is
    // trimmed and the call still succeeds.
    trim = GetProcessMemoryInfo(process, &pmc, sizeof(pmc)) && maximum < pmc.WorkingSetSize;
  }
  if (trim) malloc_trim(0);
  return TRUE;
}

namespace qx::win {
std::vector<WorkingSetBounds> WorkingSetCalls() {
  std::lock_guard<std::mutex> lock(WS().mu);
  return WS().calls;
}
void ClearWorkingSetCalls() {
  std::lock_guard<std::mutex> lock(WS().mu);
  WS().calls.clear();
}
void SetOwnWorkingSetForTesting(std::optional<SIZE_T> bytes) {
  std::lock_guard<std::mutex> lock(WS().mu);
  WS().own = bytes;
}
// Replaces what is left of an earlier count; 0 cancels it.
void FailOpenProcessForTesting(int n) { WS().failOpen.store(n); }
}  // namespace qx::win

BOOL EnumProcesses(DWORD* ids, DWORD cb, DWORD* needed) {
  if (!ids || !needed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<DWORD> all;
  {
    std::lock_guard<std::mutex> lock(T().mu);
    if (T().fake)
      for (const auto& p : *T().fake) all.push_back(p.pid);
  }
  bool faked = false;
  // Asked for the flag only: an empty table must give an empty list, not the ids from /proc.
  FakeOf(0, &faked);
  if (!faked) {
    if (DIR* d = opendir("/proc")) {
      while (dirent* e = readdir(d)) {
        char* end = nullptr;
        const unsigned long pid = std::strtoul(e->d_name, &end, 10);
        // Keeps the entries that are numbers to their last character, which leaves out "self" or
        // "meminfo".
        if (end && *end == 0 && pid > 0) all.push_back(static_cast<DWORD>(pid));
      }
      closedir(d);
    }
  }
  // Whole ids only: with cb of 10 and three ids, two fit and *needed becomes 8. When *needed comes
  // close to cb, there may be more.
  const size_t n = std::min<size_t>(all.size(), cb / sizeof(DWORD));
  std::copy(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(n), ids);
  *needed = static_cast<DWORD>(n * sizeof(DWORD));
  return TRUE;
}

BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, DWORD* needed) {
  DWORD pid = 0;
  if (!modules || !needed || !ProcessIdOf(process, &pid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const size_t count = ModulesOf(pid).size();
  const size_t n = std::min<size_t>(count, cb / sizeof(HMODULE));
  // Positions counted from 1, so that no handle is null; they hold only while the module list
  // keeps its order.
  for (size_t i = 0; i < n; ++i) modules[i] = reinterpret_cast<HMODULE>(i + 1);
  *needed = static_cast<DWORD>(n * sizeof(HMODULE));
  return TRUE;
}

DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR name, DWORD size) {
  DWORD pid = 0;
  if (!ProcessIdOf(process, &pid)) return 0;
  bool faked = false;
  if (auto f = FakeOf(pid, &faked)) return CopyOut(f->image, name, size);
  if (faked) return 0;
  char buf[4096];
  // readlink adds no null, so the length it returns marks the end of the path.
  const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) return 0;
  return CopyOut(ClientForm(std::string(buf, static_cast<size_t>(n)), true), name, size);
}

DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size) {
  DWORD pid = 0;
  if (!ProcessIdOf(process, &pid)) return 0;
  const auto index = reinterpret_cast<uintptr_t>(module);
  const std::vector<std::wstring> all = ModulesOf(pid);
  if (index == 0 || index > all.size()) return 0;
  return CopyOut(all[index - 1], name, size);
}

BOOL TerminateProcess(HANDLE process, UINT) {
  // Looks the handle up directly because the access is needed too; the current-process pseudo
  // handle is therefore refused.
  auto ref = qx::LookupHandleAs<ProcessRef>(process);
  if (!ref || !(ref->access & PROCESS_TERMINATE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool faked = false;
  if (!FakeOf(ref->pid, &faked)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(T().mu);
  // The process stays in the table: it is still listed, and ending it again records its id twice.
  T().terminated.push_back(ref->pid);
  return TRUE;
}

namespace qx::testing {
void SetProcessTableForTesting(std::optional<std::vector<FakeProcess>> table) {
  std::lock_guard<std::mutex> lock(T().mu);
  T().fake = std::move(table);
  // Cleared under the same lock, so recorded ids belong to the table now installed.
  T().terminated.clear();
}
std::vector<DWORD> TerminatedProcessesForTesting() {
  std::lock_guard<std::mutex> lock(T().mu);
  return T().terminated;
}
}  // namespace qx::testing

#include "platform/win/psapi.h"

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/handles.h"

namespace {

class ProcessRef : public qx::KernelObject {
 public:
  explicit ProcessRef(DWORD pid) : pid(pid) {}
  DWORD pid;
};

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
  std::atomic<int> failOpen{0};
};
WorkingSetState& WS() {
  static auto* s = new WorkingSetState;
  return *s;
}

}  // namespace

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  for (int n = WS().failOpen.load(); n > 0;) {
    if (WS().failOpen.compare_exchange_weak(n, n - 1)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  struct stat st {};
  const std::string dir = "/proc/" + std::to_string(processId);
  if (processId == 0 || stat(dir.c_str(), &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return qx::RegisterHandle(std::make_shared<ProcessRef>(processId));
}

BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb) {
  DWORD pid = 0;
  if (!counters || cb < sizeof(PROCESS_MEMORY_COUNTERS) || !ProcessIdOf(process, &pid)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  if (!in) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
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
    kb = std::strtoull(line.c_str() + colon + 1, nullptr, 10);
    const SIZE_T bytes = static_cast<SIZE_T>(kb) * 1024;
    if (key == "VmRSS") counters->WorkingSetSize = bytes;
    else if (key == "VmHWM") counters->PeakWorkingSetSize = bytes;
    else if (key == "RssAnon") anon = bytes;
    else if (key == "VmSwap") swap = bytes;
  }
  counters->PagefileUsage = anon + swap;
  counters->PeakPagefileUsage = counters->PagefileUsage;
  if (pid == static_cast<DWORD>(getpid())) {
    std::lock_guard<std::mutex> lock(WS().mu);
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
    std::lock_guard<std::mutex> lock(WS().mu);
    WS().calls.push_back({minimum, maximum});
  }
  if (pid != static_cast<DWORD>(getpid())) return TRUE;
  bool trim = minimum == static_cast<SIZE_T>(-1) && maximum == static_cast<SIZE_T>(-1);
  if (!trim) {
    PROCESS_MEMORY_COUNTERS pmc{};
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
void FailOpenProcessForTesting(int n) { WS().failOpen.store(n); }
}  // namespace qx::win

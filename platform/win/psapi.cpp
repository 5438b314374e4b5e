#include "platform/win/psapi.h"

#include <cstring>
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

}  // namespace

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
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
  return TRUE;
}

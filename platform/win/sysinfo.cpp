/*
 * Answers questions about the machine from system calls: sysconf page counts for memory, uname for
 * the kernel release, and stat for a directory's type, mode and owner.
 */
#include "platform/win/sysinfo.h"

#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/win/paths.h"

BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status) {
  if (!status || status->dwLength != sizeof(MEMORYSTATUSEX)) return FALSE;
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long avail = sysconf(_SC_AVPHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return FALSE;
  status->ullTotalPhys = static_cast<ULONGLONG>(pages) * static_cast<ULONGLONG>(size);
  status->ullAvailPhys = avail > 0 ? static_cast<ULONGLONG>(avail) * static_cast<ULONGLONG>(size) : 0;
  // The percentage in use: 8 GB in total with 2 GB available gives 100 - 25 = 75.
  status->dwMemoryLoad =
      static_cast<DWORD>(100 - (status->ullAvailPhys * 100) / (status->ullTotalPhys ? status->ullTotalPhys : 1));
  return TRUE;
}

namespace qx::win {

bool KernelVersion(long* major, long* minor) {
  utsname u{};
  if (uname(&u) != 0) return false;
  char* end = nullptr;
  const long a = std::strtol(u.release, &end, 10);
  // The second number counts only right after a dot: "6.8.0-45" gives 6 and 8, "6-rc1" gives 6 and
  // 0.
  const long b = end && *end == '.' ? std::strtol(end + 1, nullptr, 10) : 0;
  if (major) *major = a;
  if (minor) *minor = b;
  return true;
}

bool IsTrustedDirectory(const std::wstring& path) {
  struct stat st {};
  if (stat(qx::NativePath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_mode & S_IWOTH) return false;
  return st.st_uid == getuid() || st.st_uid == 0;
}

}  // namespace qx::win

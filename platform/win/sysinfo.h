// What the machine is: the kernel's version, the physical memory, and whether a directory may be
// trusted to hold what the program runs.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  ULONGLONG ullTotalPhys;
  ULONGLONG ullAvailPhys;
};
// Total and available physical memory (sysconf); FALSE for a wrong dwLength.
BOOL GlobalMemoryStatusEx(MEMORYSTATUSEX* status);

namespace qx::win {
// The kernel's release (uname): its first two numbers; false when it cannot be read.
bool KernelVersion(long* major, long* minor);
// A directory (layer path) that exists, is writable by nobody but its owner's group at most (not
// by others) and is owned by the user or by root. False for anything else, a missing one included.
bool IsTrustedDirectory(const std::wstring& path);
}  // namespace qx::win

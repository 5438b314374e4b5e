// Process handles by id and their memory counters, read from /proc.
#pragma once
#include <optional>
#include <vector>
#include "platform/base/wintypes.h"

#define PROCESS_VM_READ 0x0010
#define PROCESS_SET_QUOTA 0x0100
#define PROCESS_QUERY_INFORMATION 0x0400

struct PROCESS_MEMORY_COUNTERS {
  DWORD cb;
  DWORD PageFaultCount;
  SIZE_T PeakWorkingSetSize;
  SIZE_T WorkingSetSize;
  SIZE_T QuotaPeakPagedPoolUsage;
  SIZE_T QuotaPagedPoolUsage;
  SIZE_T QuotaPeakNonPagedPoolUsage;
  SIZE_T QuotaNonPagedPoolUsage;
  SIZE_T PagefileUsage;
  SIZE_T PeakPagefileUsage;
};
using PPROCESS_MEMORY_COUNTERS = PROCESS_MEMORY_COUNTERS*;

// Null (ERROR_INVALID_PARAMETER) for id 0 or a process that does not exist; close with CloseHandle.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// Working set = resident size; pagefile usage = private memory (anonymous resident + swapped),
// what the process has committed of its own. The current-process pseudo handle works too.
BOOL GetProcessMemoryInfo(HANDLE process, PPROCESS_MEMORY_COUNTERS counters, DWORD cb);
// Records the bounds. (-1, -1), or a maximum below the resident size, hands the allocator's free
// memory back to the system (malloc_trim), the nearest effect Linux offers. FALSE for a handle
// that is no process.
BOOL SetProcessWorkingSetSize(HANDLE process, SIZE_T minimum, SIZE_T maximum);

namespace qx::win {
struct WorkingSetBounds {
  SIZE_T minimum;
  SIZE_T maximum;
};
// Every SetProcessWorkingSetSize, in call order.
std::vector<WorkingSetBounds> WorkingSetCalls();
void ClearWorkingSetCalls();
// Tests: the working set GetProcessMemoryInfo reports for this process (nullopt: the real one).
void SetOwnWorkingSetForTesting(std::optional<SIZE_T> bytes);
// Tests: the next n OpenProcess calls fail (ERROR_ACCESS_DENIED).
void FailOpenProcessForTesting(int n);
}  // namespace qx::win

// Process handles by id, their memory counters, image and module names, read from /proc. Names
// are given in the client's form: an executable "X" reads "X.exe", a library "X.so" "X.dll".
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

#define PROCESS_TERMINATE 0x0001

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
// The access asked for is kept with the handle.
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

// The ids of the running processes, as many as fit in cb bytes; *needed: the bytes written.
BOOL EnumProcesses(DWORD* ids, DWORD cb, DWORD* needed);
// The process's modules (its mapped libraries), as many handles as fit; *needed: the bytes written.
BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD cb, DWORD* needed);
// The image path, cut to size - 1 characters; 0 on failure.
DWORD GetProcessImageFileNameW(HANDLE process, LPWSTR name, DWORD size);
// The path of one of the handles EnumProcessModules gave, cut to size - 1 characters; 0 on failure.
DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
// Needs a handle opened with PROCESS_TERMINATE. Only a process of the test table is ended (recorded);
// any other is refused (ERROR_ACCESS_DENIED): the stand-in never ends a real process.
BOOL TerminateProcess(HANDLE process, UINT exitCode);

namespace qx::testing {
// A process of the test table: what the functions above answer instead of /proc.
struct FakeProcess {
  DWORD pid = 0;
  std::wstring image;
  std::vector<std::wstring> modules;
  bool openable = true;
};
// nullopt: /proc again. The terminations recorded go with the table.
void SetProcessTableForTesting(std::optional<std::vector<FakeProcess>> table);
// The ids TerminateProcess ended, oldest first.
std::vector<DWORD> TerminatedProcessesForTesting();
}  // namespace qx::testing

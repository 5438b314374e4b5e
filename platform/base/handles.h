// Thread-local Win32 error codes and kernel handles.
#pragma once
#include <memory>

#include "platform/base/sync.h"  // GetCurrentThreadId, GetCurrentProcessId
#include "platform/base/wintypes.h"

#ifndef ERROR_HANDLE_EOF
#define ERROR_HANDLE_EOF 38L
#endif
#ifndef ERROR_NOT_SUPPORTED
#define ERROR_NOT_SUPPORTED 50L
#endif
#ifndef ERROR_DISK_FULL
#define ERROR_DISK_FULL 112L
#endif
#ifndef ERROR_INVALID_NAME
#define ERROR_INVALID_NAME 123L
#endif
#ifndef ERROR_NEGATIVE_SEEK
#define ERROR_NEGATIVE_SEEK 131L
#endif
#ifndef ERROR_BAD_PATHNAME
#define ERROR_BAD_PATHNAME 161L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_FILENAME_EXCED_RANGE
#define ERROR_FILENAME_EXCED_RANGE 206L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17L
#endif

DWORD GetLastError();
void SetLastError(DWORD code);

// Closes any handle of the table below; the current-process pseudo handle closes as a no-op.
BOOL CloseHandle(HANDLE h);

HANDLE GetCurrentProcess();  // pseudo handle (HANDLE)-1, as on Windows

namespace qx {
// Base of everything a HANDLE stands for (files, find searches, processes; other modules add
// theirs, e.g. events). Waitable kinds override Wait so that one wait function serves them all.
class KernelObject {
 public:
  virtual ~KernelObject() = default;
  virtual bool IsWaitable() const { return false; }
  // Blocks up to timeoutMs (INFINITE: without limit) until signalled; true when signalled.
  virtual bool Wait(DWORD /*timeoutMs*/) { return false; }
};

// Handles are never reused, so a stale or doubly closed handle is reported, not misdirected.
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> LookupHandle(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandleAs(HANDLE h) {
  return std::dynamic_pointer_cast<T>(LookupHandle(h));
}
// Removes the handle and gives its object back (null for an unknown handle).
std::shared_ptr<KernelObject> UnregisterHandle(HANDLE h);

// Win32 error code for an errno value.
DWORD ErrnoToWin32(int err);
}  // namespace qx

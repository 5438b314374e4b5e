/*
 * Holds each thread's last error code and the process-wide table that turns numeric handles into
 * shared objects. RegisterHandle puts an object in, LookupHandle shares it, and CloseHandle takes
 * it out through UnregisterHandle. The table's mutex covers just the map and the id counter, so
 * objects are used and destroyed without it.
 */
#include "platform/base/handles.h"

#include <cerrno>
#include <unordered_map>

#include "platform/base/threadsafety.h"

namespace {
thread_local DWORD t_lastError = 0;

struct HandleTable {
  qx::Mutex mu;
  std::unordered_map<uintptr_t, std::shared_ptr<qx::KernelObject>> objects QX_GUARDED_BY(mu);
  // Ids run 0x100, 0x104, 0x108 and so on; closing a handle does not give its id back.
  uintptr_t next QX_GUARDED_BY(mu) = 0x100;
};
HandleTable& Table() {
  static HandleTable* t = new HandleTable;  // outlives static destructors of other objects
  return *t;
}
}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD code) { t_lastError = code; }

BOOL CloseHandle(HANDLE h) {
  // The pseudo handle is not in the table, so without this test closing it would fail with
  // ERROR_INVALID_HANDLE.
  if (h == GetCurrentProcess()) return TRUE;
  if (!qx::UnregisterHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }

namespace qx {
HANDLE RegisterHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  qx::MutexLock lock(t.mu);
  uintptr_t id = t.next;
  t.next += 4;
  t.objects.emplace(id, std::move(object));
  return reinterpret_cast<HANDLE>(id);
}

// The caller gets its own reference, so the object stays alive even if another thread closes the
// handle meanwhile.
std::shared_ptr<KernelObject> LookupHandle(HANDLE h) {
  HandleTable& t = Table();
  qx::MutexLock lock(t.mu);
  auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
  return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<KernelObject> UnregisterHandle(HANDLE h) {
  std::shared_ptr<KernelObject> obj;
  HandleTable& t = Table();
  {
    // The lock ends with this block, so a destructor that is slow or closes further handles does
    // not run under it.
    qx::MutexLock lock(t.mu);
    auto it = t.objects.find(reinterpret_cast<uintptr_t>(h));
    if (it == t.objects.end()) return nullptr;
    obj = std::move(it->second);
    t.objects.erase(it);
  }
  return obj;  // destroyed by the caller, outside the table lock
}

// Several errno values share one code, so the mapping cannot be reversed. A missing directory
// within a path also arrives as ENOENT and so gives ERROR_FILE_NOT_FOUND.
DWORD ErrnoToWin32(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    default: return ERROR_INVALID_PARAMETER;
  }
}
}  // namespace qx

/*
 * Implements the Win32 file, directory, search and disk-space calls on top of POSIX system calls.
 * Calls that take a path turn it into a native one, check with stat what Windows would refuse
 * (read-only files, directories, unwritable folders), make the system call and turn errno into a
 * Win32 last error. Open files and searches are objects behind registered handles, which the
 * handle calls look up by type. A process-wide share table links CreateFileW to the delete and
 * move calls, so share modes bind only handles of this process. The qx helpers at the end write
 * and read whole files without handles.
 */
#include "platform/win/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cwctype>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/clock.h"
#include "platform/win/paths.h"

namespace {
class FileObject;

// Open files of this process by identity, for the share-mode checks.
struct ShareTable {
  // Guards the map and its lists. CreateFileW keeps it locked across its conflict check and its
  // insertion, so two opens cannot both pass.
  std::mutex mu;
  // Keyed by device and inode, so two paths to one file (hard links, symbolic links, a renamed
  // file) meet in the same list. The pointers are not owning: each object removes itself in its
  // destructor.
  std::map<std::pair<dev_t, ino_t>, std::list<FileObject*>> open;
};
// The table is allocated once and never freed, so a FileObject destroyed during process exit can
// still lock it.
ShareTable& Shares() {
  static ShareTable* t = new ShareTable;
  return *t;
}

// One open file: its descriptor, which it owns and closes, plus the access and share mode it was
// opened with. Later opens and deletes are judged by those two values, so they must stay as
// CreateFileW was given them.
class FileObject : public qx::KernelObject {
 public:
  FileObject(int fd, DWORD access, DWORD share, dev_t dev, ino_t ino)
      : fd(fd), access(access), share(share), dev(dev), ino(ino) {}
  ~FileObject() override {
    // The object leaves the table before the descriptor is closed. While the file is open its
    // inode number cannot be reused, so the key still means this file.
    if (registered) {
      ShareTable& t = Shares();
      std::lock_guard<std::mutex> lock(t.mu);
      auto it = t.open.find({dev, ino});
      if (it != t.open.end()) {
        it->second.remove(this);
        // Files with no open handles keep no entry, so the map does not grow with every file ever
        // opened.
        if (it->second.empty()) t.open.erase(it);
      }
    }
    ::close(fd);
  }
  // GENERIC_ALL counts as both reading and writing. A handle opened with neither right can still
  // be asked for its size or moved, but ReadFile and WriteFile refuse it.
  bool CanRead() const { return access & (GENERIC_READ | GENERIC_ALL); }
  bool CanWrite() const { return access & (GENERIC_WRITE | GENERIC_ALL); }

  int fd;
  DWORD access;
  DWORD share;
  dev_t dev;
  ino_t ino;
  // Set only once the share check has passed. An object refused by that check was never in the
  // list, and its destructor then just closes the descriptor.
  bool registered = false;
};

// A search in progress. FindFirstFileW fills entries completely, and next is the index of the
// entry FindNextFileW gives out next.
class FindObject : public qx::KernelObject {
 public:
  std::vector<WIN32_FIND_DATAW> entries;
  size_t next = 0;
};

// Sets the last error and gives false, which converts to FALSE, so a BOOL function can report and
// return in one statement.
bool Fail(DWORD code) {
  SetLastError(code);
  return false;
}

std::string StripTrailing(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives "." for the
// current directory.
std::string ParentOf(const std::string& native) {
  std::string p = StripTrailing(native);
  size_t slash = p.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

bool IsDir(const std::string& native) {
  struct stat st;
  return ::stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// ERROR_FILE_NOT_FOUND when the folder exists, else ERROR_PATH_NOT_FOUND, as Windows tells them apart.
DWORD MissingError(const std::string& native) {
  return IsDir(ParentOf(native)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
}

// ENOENT and ENOTDIR do not tell whether the file or its folder is missing, so the folder is
// looked up to choose between the two Windows codes. Read errno before anything else can change
// it.
DWORD ErrnoFor(int err, const std::string& native) {
  if (err == ENOENT || err == ENOTDIR) return MissingError(native);
  return qx::ErrnoToWin32(err);
}

// Only the owner's write bit counts, whoever runs the process. This is the same bit
// SetFileAttributesW gives back when it clears the read-only attribute.
bool ReadOnly(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// The folder's owner write permission decides, so that a read-only folder refuses entries even
// when the process runs as root.
bool ParentWritable(const std::string& native) {
  struct stat st;
  if (::stat(ParentOf(native).c_str(), &st) != 0) return true;  // the system call reports it
  return (st.st_mode & S_IWUSR) != 0;
}

// True when an open handle of this process forbids deleting or renaming the file.
bool DeleteForbidden(const struct stat& st) {
  ShareTable& t = Shares();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.open.find({st.st_dev, st.st_ino});
  if (it == t.open.end()) return false;
  // One handle without FILE_SHARE_DELETE is enough to forbid it, whatever the other handles share.
  for (FileObject* f : it->second)
    if (!(f->share & FILE_SHARE_DELETE)) return true;
  return false;
}

// A FILETIME counts 100-nanosecond steps from 1601, hence seconds times 10,000,000 plus
// nanoseconds / 100. For 1970-01-01 this gives 116444736000000000, split into high 0x019DB1DE and
// low 0xD53E8000.
FILETIME ToFileTime(const struct timespec& ts) {
  const uint64_t kEpochDiff = 11644473600ULL;  // 1601-01-01 to 1970-01-01, seconds
  uint64_t v = (static_cast<uint64_t>(ts.tv_sec) + kEpochDiff) * 10000000ULL +
               static_cast<uint64_t>(ts.tv_nsec) / 100;
  return FILETIME{static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// A directory reports only the directory attribute, never read-only, even when its write bit is
// off.
DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return FILE_ATTRIBUTE_ARCHIVE | (ReadOnly(st) ? FILE_ATTRIBUTE_READONLY : 0);
}

void FillAttributeData(const struct stat& st, WIN32_FILE_ATTRIBUTE_DATA* d) {
  d->dwFileAttributes = AttributesOf(st);
  d->ftCreationTime = ToFileTime(st.st_ctim);
  d->ftLastAccessTime = ToFileTime(st.st_atim);
  d->ftLastWriteTime = ToFileTime(st.st_mtim);
  // Directories report size 0, since st_size of a directory is a file system detail and not a
  // content length.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  d->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  d->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
}

bool FillFindData(const struct stat& st, const std::wstring& name, WIN32_FIND_DATAW* d) {
  // Leaves room for the terminating null. The copy below does not write one: it comes from the
  // record having been zeroed first.
  if (name.size() >= MAX_PATH) return false;
  *d = WIN32_FIND_DATAW{};
  WIN32_FILE_ATTRIBUTE_DATA a;
  FillAttributeData(st, &a);
  d->dwFileAttributes = a.dwFileAttributes;
  d->ftCreationTime = a.ftCreationTime;
  d->ftLastAccessTime = a.ftLastAccessTime;
  d->ftLastWriteTime = a.ftLastWriteTime;
  d->nFileSizeHigh = a.nFileSizeHigh;
  d->nFileSizeLow = a.nFileSizeLow;
  name.copy(d->cFileName, name.size());
  return true;
}

// Matches without recursion. At a star it notes the place and first lets the star match nothing;
// on a later mismatch it goes back and lets the star take one more character. With "*.txt" and
// "a.b.txt" the first "." fails at "b", and the retry succeeds at the second ".". Going back to
// the latest star is enough, because earlier stars have already matched as little as possible.
bool WildMatch(const wchar_t* p, const wchar_t* s) {
  const wchar_t* star = nullptr;
  const wchar_t* resume = nullptr;
  while (*s) {
    if (*p == L'*') {
      star = p++;
      resume = s;
    } else if (*p == L'?' || (*p && std::towlower(*p) == std::towlower(*s))) {
      ++p;
      ++s;
    } else if (star) {
      p = star + 1;
      s = ++resume;
    } else {
      return false;
    }
  }
  while (*p == L'*') ++p;
  return *p == 0;
}

// The DOS forms Windows still honours: "*.*" is everything, "name.*" also matches "name", and a
// trailing "." asks for names without an extension.
bool PatternMatch(std::wstring pattern, const std::wstring& name) {
  if (pattern == L"*.*") pattern = L"*";
  bool hasDot = name.find(L'.') != std::wstring::npos;
  // So "*." becomes "*" but accepts only names without a dot, which also leaves out the "." and
  // ".." entries.
  if (pattern.size() > 1 && pattern.back() == L'.' && pattern != L"..") {
    pattern.pop_back();
    return !hasDot && WildMatch(pattern.c_str(), name.c_str());
  }
  if (WildMatch(pattern.c_str(), name.c_str())) return true;
  // "read.*" is tried again as "read" for a name without a dot. The length test keeps a bare ".*"
  // from turning into an empty pattern.
  if (pattern.size() > 2 && pattern.compare(pattern.size() - 2, 2, L".*") == 0 && !hasDot)
    return WildMatch(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
  return false;
}

// Compares upper-cased characters one by one. Names that differ only in case count as equal, so
// their order among themselves is not fixed.
bool NoCaseLess(const std::wstring& a, const std::wstring& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](wchar_t x, wchar_t y) {
    return std::towupper(x) < std::towupper(y);
  });
}

// Copies from the current offsets to end of file. On false, errno still holds the cause from the
// failed read or write, and the caller must save it before closing anything.
bool CopyContents(int in, int out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!qx::WriteAllFd(out, buf, static_cast<size_t>(n))) return false;
  }
}

// Copies contents, permission bits and times, and sets the last error on failure and success
// alike. MoveFileExW also uses it for moves between file systems.
bool CopyNative(const std::string& from, const std::string& to, bool failIfExists) {
  struct stat src;
  if (::stat(from.c_str(), &src) != 0) return Fail(ErrnoFor(errno, from));
  if (S_ISDIR(src.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  struct stat dst;
  bool exists = ::stat(to.c_str(), &dst) == 0;
  if (exists) {
    if (failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst.st_mode) || ReadOnly(dst)) return Fail(ERROR_ACCESS_DENIED);
    // Copying a file onto itself must stop here: opening the target with O_TRUNC below would empty
    // the source before it is read.
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return Fail(ERROR_SHARING_VIOLATION);
  } else {
    if (!IsDir(ParentOf(to))) return Fail(ERROR_PATH_NOT_FOUND);
    if (!ParentWritable(to)) return Fail(ERROR_ACCESS_DENIED);
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return Fail(ErrnoFor(errno, from));
  // O_EXCL makes the kernel repeat the existence test, so a file created since the stat above is
  // not overwritten when failIfExists is set.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (failIfExists ? O_EXCL : 0), 0666);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return Fail(e == EEXIST ? ERROR_FILE_EXISTS : ErrnoFor(e, to));
  }
  bool ok = CopyContents(in, out);
  // Saved now because the close calls below may overwrite errno.
  int e = errno;
  // The mode is set explicitly because the umask limits the one given to open. The times come
  // last, since writing the contents moves the modification time.
  if (ok) {
    ::fchmod(out, src.st_mode & 07777);
    struct timespec times[2] = {src.st_atim, src.st_mtim};
    ::futimens(out, times);
  }
  ::close(in);
  ::close(out);
  // A half-written target is removed, so a failed copy leaves no file that looks complete.
  if (!ok) {
    ::unlink(to.c_str());
    return Fail(qx::ErrnoToWin32(e));
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

// Makes temporary names differ between calls of WriteFileAtomic in this process, even within one
// clock tick and across threads.
std::atomic<unsigned> g_tempCounter{0};
}  // namespace

// Checks the path and disposition against what stat finds, opens the descriptor, then checks share
// modes against the other handles of this process. The security attributes and the template handle
// are ignored, and of the flags only FILE_ATTRIBUTE_READONLY has an effect, on a newly created
// file.
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE) {
  // The range test relies on the dispositions being consecutive from CREATE_NEW to
  // TRUNCATE_EXISTING. An empty path wins over a bad disposition in choosing the error.
  if (!path || !*path || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(path && *path ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string native = qx::NativePath(path);
  bool wantRead = access & (GENERIC_READ | GENERIC_ALL);
  bool wantWrite = access & (GENERIC_WRITE | GENERIC_ALL);
  struct stat st;
  bool exists = ::stat(native.c_str(), &st) == 0;
  // Emptying an existing file is done by ftruncate after the share check, not by O_TRUNC.
  // Otherwise an open that ends in a sharing violation would already have destroyed the contents.
  bool truncate = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  auto failWith = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (exists && S_ISDIR(st.st_mode)) return failWith(ERROR_ACCESS_DENIED);
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
    return failWith(MissingError(native));
  if (exists && disposition == CREATE_NEW) return failWith(ERROR_FILE_EXISTS);
  if (disposition == TRUNCATE_EXISTING && !wantWrite) return failWith(ERROR_INVALID_PARAMETER);
  // CREATE_ALWAYS would empty the file even when only read access was asked for, so truncation
  // alone is enough to refuse a read-only file.
  if (exists && (wantWrite || truncate) && ReadOnly(st)) return failWith(ERROR_ACCESS_DENIED);
  if (!exists) {
    if (!IsDir(ParentOf(native))) return failWith(ERROR_PATH_NOT_FOUND);
    if (!ParentWritable(native)) return failWith(ERROR_ACCESS_DENIED);
  }

  int flags = O_CLOEXEC;
  // ftruncate needs a writable descriptor, so CREATE_ALWAYS with read access only still opens for
  // both. WriteFile goes on refusing such a handle, because it tests the requested access and not
  // the descriptor.
  if ((wantRead && wantWrite) || (truncate && !wantWrite)) flags |= O_RDWR;
  else if (wantWrite) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  if (!exists) flags |= O_CREAT | (disposition == CREATE_NEW ? O_EXCL : 0);
  mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  int fd = ::open(native.c_str(), flags, mode);
  if (fd < 0) return failWith(errno == EEXIST ? ERROR_FILE_EXISTS : ErrnoFor(errno, native));
  struct stat fst;
  ::fstat(fd, &fst);
  // From here the object owns the descriptor, and each failing return below closes it through the
  // destructor. The identity comes from fstat on the open file, not from the earlier stat of the
  // path.
  auto file = std::make_shared<FileObject>(fd, access, share, fst.st_dev, fst.st_ino);
  {
    ShareTable& t = Shares();
    std::lock_guard<std::mutex> lock(t.mu);
    auto& list = t.open[{fst.st_dev, fst.st_ino}];
    for (FileObject* other : list) {
      // The test runs both ways: each side's access must be allowed by the other's share mode. If
      // the first handle reads and shares only FILE_SHARE_READ, a second open for writing fails on
      // the second line, while a second reader that shares reading passes.
      bool conflict = (file->CanRead() && !(other->share & FILE_SHARE_READ)) ||
                      (file->CanWrite() && !(other->share & FILE_SHARE_WRITE)) ||
                      (other->CanRead() && !(share & FILE_SHARE_READ)) ||
                      (other->CanWrite() && !(share & FILE_SHARE_WRITE));
      if (conflict) {
        if (list.empty()) t.open.erase({fst.st_dev, fst.st_ino});
        return failWith(ERROR_SHARING_VIOLATION);  // the object closes its descriptor
      }
    }
    list.push_back(file.get());
    file->registered = true;
  }
  if (truncate && ::ftruncate(fd, 0) != 0) return failWith(qx::ErrnoToWin32(errno));
  HANDLE h = qx::RegisterHandle(file);
  // ERROR_ALREADY_EXISTS here goes with a valid handle. It tells the caller that CREATE_ALWAYS or
  // OPEN_ALWAYS found a file.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                      : ERROR_SUCCESS);
  return h;
}

// Reads on until the buffer is full or the file ends. End of file is success with a smaller count,
// possibly 0. After an error the count stays 0, even if some bytes had arrived.
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped) {
  if (read) *read = 0;
  auto f = qx::LookupHandleAs<FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && toRead)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->CanRead()) return Fail(ERROR_ACCESS_DENIED);
  DWORD total = 0;
  char* p = static_cast<char*>(buffer);
  while (total < toRead) {
    ssize_t n = ::read(f->fd, p + total, toRead - total);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fail(qx::ErrnoToWin32(errno));
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  auto f = qx::LookupHandleAs<FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped || (!buffer && toWrite)) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  size_t total = 0;
  bool ok = qx::WriteAllFd(f->fd, buffer, toWrite, &total);
  // Set on failure too, so the caller learns how much was written before the error.
  if (written) *written = static_cast<DWORD>(total);
  return ok ? TRUE : Fail(qx::ErrnoToWin32(errno));
}

BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size) {
  auto f = qx::LookupHandleAs<FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return Fail(qx::ErrnoToWin32(errno));
  size->QuadPart = st.st_size;
  return TRUE;
}

// INVALID_FILE_SIZE can also be the true low half of a size, for example of a file of 4 GiB minus
// 1 byte. The last error is therefore cleared on success so that callers can tell the two apart.
DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) & 0xFFFFFFFFu);
}

BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  auto f = qx::LookupHandleAs<FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  int64_t base;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    // Moving by 0 only asks for the current position.
    base = ::lseek(f->fd, 0, SEEK_CUR);
  } else if (method == FILE_END) {
    struct stat st;
    if (::fstat(f->fd, &st) != 0) return Fail(qx::ErrnoToWin32(errno));
    base = st.st_size;
  } else {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  int64_t target = base + distance.QuadPart;
  // Refused before the descriptor is moved, so the position stays as it was. A target past the end
  // is allowed.
  if (target < 0) return Fail(ERROR_NEGATIVE_SEEK);
  if (::lseek(f->fd, target, SEEK_SET) < 0) return Fail(qx::ErrnoToWin32(errno));
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method) {
  LARGE_INTEGER d;
  // With a high half the two are joined into one signed 64-bit value: high -1 and low -10 give
  // -10. The low half goes through uint32_t so that its sign does not spread over the high half.
  // Without a high half the distance is simply sign-extended.
  d.QuadPart = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                   static_cast<uint32_t>(distance))
                            : static_cast<int64_t>(distance);
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(h, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(pos.QuadPart >> 32);
  // As in GetFileSize, the returned low half can equal the failure value, so a cleared last error
  // marks success.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(static_cast<uint64_t>(pos.QuadPart) & 0xFFFFFFFFu);
}

BOOL FlushFileBuffers(HANDLE h) {
  auto f = qx::LookupHandleAs<FileObject>(h);
  if (!f) return Fail(ERROR_INVALID_HANDLE);
  if (!f->CanWrite()) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd) != 0) return Fail(qx::ErrnoToWin32(errno));
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string native = qx::NativePath(path);
  struct stat st;
  // lstat, not stat: for a symbolic link the link itself is examined and removed, not the file it
  // points to.
  if (::lstat(native.c_str(), &st) != 0) return Fail(ErrnoFor(errno, native));
  if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  // unlink ignores the file's own mode, so the Windows rule that a read-only file cannot be
  // deleted has to be applied here. A link's own mode means nothing and is passed over.
  if ((!S_ISLNK(st.st_mode) && ReadOnly(st)) || !ParentWritable(native)) return Fail(ERROR_ACCESS_DENIED);
  if (DeleteForbidden(st)) return Fail(ERROR_SHARING_VIOLATION);
  if (::unlink(native.c_str()) != 0) return Fail(ErrnoFor(errno, native));
  return TRUE;
}

// Tries a rename first and falls back to copy and delete only when the two paths lie on different
// file systems. Refusals come in a fixed order: source missing, source in use, target folder
// missing, folders not writable, then the target itself.
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !to || !*from || !*to) return Fail(ERROR_INVALID_PARAMETER);
  std::string src = StripTrailing(qx::NativePath(from));
  std::string dst = StripTrailing(qx::NativePath(to));
  struct stat s;
  if (::lstat(src.c_str(), &s) != 0) return Fail(ErrnoFor(errno, src));
  if (DeleteForbidden(s)) return Fail(ERROR_SHARING_VIOLATION);
  if (!IsDir(ParentOf(dst))) return Fail(ERROR_PATH_NOT_FOUND);
  if (!ParentWritable(src) || !ParentWritable(dst)) return Fail(ERROR_ACCESS_DENIED);
  bool replace = flags & MOVEFILE_REPLACE_EXISTING;
  struct stat d;
  if (::lstat(dst.c_str(), &d) == 0) {
    bool same = d.st_dev == s.st_dev && d.st_ino == s.st_ino;
    // When both names already lead to the same file, the refusals for an existing target do not
    // apply, and the rename call decides.
    if (!same) {
      if (!replace) return Fail(ERROR_ALREADY_EXISTS);
      if (S_ISDIR(d.st_mode) || S_ISDIR(s.st_mode) || ReadOnly(d)) return Fail(ERROR_ACCESS_DENIED);
      if (DeleteForbidden(d)) return Fail(ERROR_SHARING_VIOLATION);
    }
  }
  // A plain rename silently replaces the target. RENAME_NOREPLACE makes the kernel refuse instead,
  // which covers a target that appears after the lstat above.
  int r = replace ? ::rename(src.c_str(), dst.c_str())
                  : ::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE);
  if (r != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without RENAME_NOREPLACE: the target was checked above.
    r = ::rename(src.c_str(), dst.c_str());
  }
  if (r == 0) return TRUE;
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  // Rename cannot cross file systems. Only regular files are copied instead; a directory falls
  // through to the error at the end.
  if (errno == EXDEV && S_ISREG(s.st_mode)) {
    if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
    // The source is unlinked only after a complete copy, so a failure here leaves it in place.
    if (!CopyNative(src, dst, !replace)) return FALSE;
    ::unlink(src.c_str());
    return TRUE;
  }
  return Fail(ErrnoFor(errno, src));
}

// May cross file systems but never replaces an existing target.
BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists) {
  if (!from || !to || !*from || !*to) return Fail(ERROR_INVALID_PARAMETER);
  return CopyNative(qx::NativePath(from), qx::NativePath(to), failIfExists != FALSE);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string native = StripTrailing(qx::NativePath(path));
  struct stat st;
  // Anything at that path, a file as well as a folder, gives ERROR_ALREADY_EXISTS. Only the last
  // folder is created here; SHCreateDirectoryExW also creates the ones above it.
  if (::stat(native.c_str(), &st) == 0) return Fail(ERROR_ALREADY_EXISTS);
  if (!IsDir(ParentOf(native))) return Fail(ERROR_PATH_NOT_FOUND);
  if (!ParentWritable(native)) return Fail(ERROR_ACCESS_DENIED);
  if (::mkdir(native.c_str(), 0777) != 0)
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrnoFor(errno, native));
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string native = StripTrailing(qx::NativePath(path));
  struct stat st;
  // With lstat a symbolic link to a folder is not a directory, so it is refused with
  // ERROR_DIRECTORY rather than followed.
  if (::lstat(native.c_str(), &st) != 0) return Fail(ErrnoFor(errno, native));
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  if (!ParentWritable(native)) return Fail(ERROR_ACCESS_DENIED);
  if (::rmdir(native.c_str()) != 0)
    return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrnoFor(errno, native));
  return TRUE;
}

// Returns the error code itself, with ERROR_SUCCESS for success, and not a BOOL; the last error is
// set to the same value. Only absolute paths are accepted.
int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES*) {
  auto result = [](int code) {
    SetLastError(static_cast<DWORD>(code));
    return code;
  };
  if (!path || !*path || PathIsRelativeW(path)) return result(ERROR_BAD_PATHNAME);
  std::string native = StripTrailing(qx::NativePath(path));
  struct stat st;
  if (::stat(native.c_str(), &st) == 0) return result(ERROR_ALREADY_EXISTS);
  // Walk down from the root, creating what is missing.
  size_t pos = native[0] == '/' ? 1 : 0;
  for (;;) {
    // Each round takes a prefix one component longer: "/a/b" is handled as "/a" and then "/a/b",
    // where find gives npos and substr takes the whole string. The prefix check below skips the
    // empty component of a doubled slash.
    size_t slash = native.find('/', pos);
    std::string prefix = native.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      if (::stat(prefix.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) return result(ERROR_PATH_NOT_FOUND);
      } else {
        if (!ParentWritable(prefix)) return result(ERROR_ACCESS_DENIED);
        // Another process may create the same folder between the stat and the mkdir. That is fine
        // as long as the result is a directory.
        if (::mkdir(prefix.c_str(), 0777) != 0 && !(errno == EEXIST && IsDir(prefix)))
          return result(static_cast<int>(qx::ErrnoToWin32(errno)));
      }
    }
    if (slash == std::string::npos) break;
    pos = slash + 1;
  }
  return result(ERROR_SUCCESS);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::string native = qx::NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) {
    SetLastError(ErrnoFor(errno, native));
    return INVALID_FILE_ATTRIBUTES;
  }
  return AttributesOf(st);
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  // A bad level or null info is reported before the path is looked at.
  if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string native = qx::NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Fail(ErrnoFor(errno, native));
  FillAttributeData(st, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info));
  return TRUE;
}

// Only the read-only attribute has a counterpart here; other bits are accepted and ignored, and a
// directory succeeds unchanged.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (!path || !*path) return Fail(ERROR_PATH_NOT_FOUND);
  std::string native = qx::NativePath(path);
  struct stat st;
  if (::stat(native.c_str(), &st) != 0) return Fail(ErrnoFor(errno, native));
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only removes all three write bits, clearing it returns only the owner's: 0664
  // becomes 0444 and then 0644.
  if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~static_cast<mode_t>(0222);
  else if (ReadOnly(st)) mode |= S_IWUSR;
  if (mode != (st.st_mode & 07777) && ::chmod(native.c_str(), mode) != 0) return Fail(ErrnoFor(errno, native));
  return TRUE;
}

// Collects all matches at once and hands out the first. The later FindNextFileW calls read this
// snapshot, so files created or deleted in the meantime do not change the results.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  auto failWith = [](DWORD code) {
    SetLastError(code);
    return INVALID_HANDLE_VALUE;
  };
  if (!pattern || !*pattern || !data) return failWith(ERROR_INVALID_PARAMETER);
  std::string native = qx::NativePath(pattern);
  if (native.back() == '/') return failWith(ERROR_FILE_NOT_FOUND);
  size_t slash = native.rfind('/');
  // Splits at the last slash, so wildcards count only in the last component: "/a/b*" searches "/a"
  // for "b*", and "/b*" searches the root.
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
  std::wstring spec = qx::WidePath(slash == std::string::npos ? native : native.substr(slash + 1));
  auto find = std::make_shared<FindObject>();
  struct stat st;
  // Without a wildcard no folder is read: the path is looked up directly, and the result carries
  // the name as the caller wrote it.
  if (spec.find_first_of(L"*?") == std::wstring::npos) {
    std::string target = (spec == L"." || spec == L"..") ? dir : native;
    if (::stat(target.c_str(), &st) != 0) return failWith(ErrnoFor(errno, native));
    if ((spec == L"." || spec == L"..") && !S_ISDIR(st.st_mode)) return failWith(ERROR_PATH_NOT_FOUND);
    WIN32_FIND_DATAW d;
    if (!FillFindData(st, spec, &d)) return failWith(ERROR_FILENAME_EXCED_RANGE);
    find->entries.push_back(d);
  } else {
    DIR* dp = ::opendir(dir.c_str());
    if (!dp) return failWith(errno == ENOTDIR || errno == ENOENT ? ERROR_PATH_NOT_FOUND : qx::ErrnoToWin32(errno));
    std::vector<std::wstring> names;
    while (struct dirent* e = ::readdir(dp)) {
      std::string n = e->d_name;
      if (dir == "/" && (n == "." || n == "..")) continue;  // a drive root has neither
      std::wstring wn = qx::WidePath(n);
      if (PatternMatch(spec, wn)) names.push_back(wn);
    }
    ::closedir(dp);
    // readdir gives no useful order. Here "." comes first, then ".." by its greater length, then
    // the rest without regard to case.
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
      bool ad = a == L"." || a == L"..", bd = b == L"." || b == L"..";
      if (ad != bd) return ad;
      if (ad) return a.size() < b.size();
      return NoCaseLess(a, b);
    });
    std::string prefix = dir == "/" ? "/" : dir + "/";
    for (const std::wstring& n : names) {
      std::string full = prefix + qx::NativePath(n);
      // The second try, lstat, keeps links whose target is missing in the list. An entry that
      // fails both has gone since readdir and is skipped.
      if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
      WIN32_FIND_DATAW d;
      // A name too long for the record is left out here, while a search for that exact name fails
      // with ERROR_FILENAME_EXCED_RANGE.
      if (FillFindData(st, n, &d)) find->entries.push_back(d);
    }
  }
  // No match is a failure, not an empty search, so a registered FindObject has at least one entry.
  if (find->entries.empty()) return failWith(ERROR_FILE_NOT_FOUND);
  *data = find->entries[0];
  find->next = 1;
  SetLastError(ERROR_SUCCESS);
  return qx::RegisterHandle(find);
}

BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data) {
  auto find = qx::LookupHandleAs<FindObject>(h);
  if (!find) return Fail(ERROR_INVALID_HANDLE);
  if (!data) return Fail(ERROR_INVALID_PARAMETER);
  // ERROR_NO_MORE_FILES is the normal end of the search; callers tell it from a real failure by
  // the last error.
  if (find->next >= find->entries.size()) return Fail(ERROR_NO_MORE_FILES);
  *data = find->entries[find->next++];
  return TRUE;
}

BOOL FindClose(HANDLE h) {
  // The typed lookup keeps this from closing a handle that belongs to a file or another kind of
  // object.
  if (!qx::LookupHandleAs<FindObject>(h)) return Fail(ERROR_INVALID_HANDLE);
  qx::UnregisterHandle(h);
  return TRUE;
}

BOOL PathFileExistsW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  struct stat st;
  return ::stat(qx::NativePath(path).c_str(), &st) == 0;
}

BOOL PathIsDirectoryW(LPCWSTR path) {
  if (!path || !*path) return FALSE;
  // The true value is FILE_ATTRIBUTE_DIRECTORY, not TRUE, so callers must test for nonzero and not
  // compare with TRUE.
  return IsDir(qx::NativePath(path)) ? FILE_ATTRIBUTE_DIRECTORY : FALSE;
}

UINT GetDriveTypeW(LPCWSTR root) {
  // A null or empty root, or one that starts with a slash, is reported as fixed without looking at
  // the disk.
  if (!root || !*root || *root == L'\\' || *root == L'/') return DRIVE_FIXED;
  if (root[0] && root[1] == L':' && std::iswalpha(root[0])) {
    // Only the letter counts: whatever follows the colon is dropped, and the root of that drive
    // must be a directory.
    std::wstring drive{root[0], L':', L'\\'};
    return IsDir(qx::NativePath(drive)) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
  }
  return DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree) {
  std::string native = path && *path ? qx::NativePath(path) : std::string(".");
  struct statvfs vs;
  if (::statvfs(native.c_str(), &vs) != 0) return Fail(ErrnoFor(errno, native));
  // statvfs counts blocks in units of f_frsize; f_bsize serves only when that is 0. With 1000
  // blocks of 4096 bytes the total is 4096000.
  uint64_t unit = vs.f_frsize ? vs.f_frsize : vs.f_bsize;
  // f_bavail leaves out the blocks reserved for the superuser and f_bfree includes them, so the
  // caller's figure can be lower than the total free space.
  if (freeToCaller) freeToCaller->QuadPart = static_cast<uint64_t>(vs.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<uint64_t>(vs.f_blocks) * unit;
  if (totalFree) totalFree->QuadPart = static_cast<uint64_t>(vs.f_bfree) * unit;
  return TRUE;
}

namespace qx {
// Continues after short writes: if the first write of 100000 bytes takes 65536, the next starts
// there with the remaining 34464. On false, errno holds the cause and written the bytes that did
// go out. Size 0 succeeds without a system call.
bool WriteAllFd(int fd, const void* data, size_t size, size_t* written) {
  const char* p = static_cast<const char*>(data);
  size_t done = 0;
  bool ok = true;
  while (ok && done < size) {
    ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) errno = EIO;  // no progress: give up rather than spin
    if (n <= 0) ok = false;
    else done += static_cast<size_t>(n);
  }
  if (written) *written = done;
  return ok;
}

// Replaces the file in one step: the data goes to a temporary file, is flushed, and is then
// renamed over the target. A reader sees either the old or the new contents, and a failure before
// the rename leaves the old file untouched.
bool WriteFileAtomic(const std::wstring& path, const void* data, size_t size) {
  if (path.empty() || (!data && size)) return Fail(ERROR_INVALID_PARAMETER);
  std::string native = NativePath(path);
  std::string dir = ParentOf(native);
  struct stat st;
  bool exists = ::stat(native.c_str(), &st) == 0;
  if (exists && (S_ISDIR(st.st_mode) || ReadOnly(st))) return Fail(ERROR_ACCESS_DENIED);
  if (!IsDir(dir)) return Fail(ERROR_PATH_NOT_FOUND);
  if (!ParentWritable(native)) return Fail(ERROR_ACCESS_DENIED);
  std::string base = native.substr(native.rfind('/') == std::string::npos ? 0 : native.rfind('/') + 1);
  int fd = -1;
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".tmp%d.%u.%llx", static_cast<int>(::getpid()), g_tempCounter++,
                  static_cast<unsigned long long>(ClockTickMs()));
    // The temporary file sits in the target's own folder because rename works only within one file
    // system. For "/d/a.txt" its name starts with "/d/.a.txt.tmp".
    temp = dir + "/." + base + suffix;
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; other errors would come back each time.
    if (fd < 0 && errno != EEXIST) return Fail(ErrnoToWin32(errno));
  }
  if (fd < 0) return Fail(ERROR_ALREADY_EXISTS);
  bool ok = WriteAllFd(fd, data, size);
  int err = ok ? 0 : errno;
  // The new file would otherwise get default permissions, so those of the file being replaced are
  // carried over.
  if (ok && exists) ::fchmod(fd, st.st_mode & 07777);
  // The data must reach the disk before the rename. In the other order a crash could leave the
  // final name on an incomplete file.
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    err = errno;
  }
  ::close(fd);
  if (ok && ::rename(temp.c_str(), native.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return Fail(ErrnoToWin32(err));
  }
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // Failing to open or flush the folder is not reported, since by now the new contents are in
  // place.
  if (dfd >= 0) {
    ::fsync(dfd);  // the rename itself survives a crash
    ::close(dfd);
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool ReadFileBytes(const std::wstring& path, std::string* bytes) { return ReadNativeFileBytes(NativePath(path), bytes); }

// Clears bytes first, so nothing from an earlier call remains. After a read error it holds what
// had arrived up to then.
bool ReadNativeFileBytes(const std::string& native, std::string* bytes) {
  bytes->clear();
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(ErrnoFor(errno, native));
  struct stat st;
  // Linux lets a directory be opened for reading and fails only at read, so it is recognised here
  // and reported as access denied, as CreateFileW does.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return Fail(ERROR_ACCESS_DENIED);
  }
  // The size only saves reallocations. The loop reads until read gives 0, so a file that grows, or
  // one that reports size 0 as those under /proc do, is still read to its end.
  if (S_ISREG(st.st_mode) && st.st_size > 0) bytes->reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int e = errno;
      ::close(fd);
      return Fail(ErrnoToWin32(e));
    }
    if (n == 0) break;
    bytes->append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  SetLastError(ERROR_SUCCESS);
  return true;
}
}  // namespace qx

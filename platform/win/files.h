// Files and folders with Win32 semantics over the native file system. Every path accepts "\" and
// "/" alike (see paths.h). Attributes: FILE_ATTRIBUTE_READONLY is a file without its owner's write
// permission, and it blocks writing, deleting and overwriting as on Windows; a folder without its
// owner's write permission refuses new and removed entries (ERROR_ACCESS_DENIED), also for root.
// Share modes are enforced between the handles of this process.
#pragma once
#include <string>

#include "platform/base/wintypes.h"
#include "platform/base/handles.h"

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_SHARE_READ 0x1
#define FILE_SHARE_WRITE 0x2
#define FILE_SHARE_DELETE 0x4
#define CREATE_NEW 1
#define CREATE_ALWAYS 2
#define OPEN_EXISTING 3
#define OPEN_ALWAYS 4
#define TRUNCATE_EXISTING 5
#define FILE_ATTRIBUTE_READONLY 0x1
#define FILE_ATTRIBUTE_HIDDEN 0x2
#define FILE_ATTRIBUTE_SYSTEM 0x4
#define FILE_ATTRIBUTE_DIRECTORY 0x10
#define FILE_ATTRIBUTE_ARCHIVE 0x20
#define FILE_ATTRIBUTE_NORMAL 0x80
#define FILE_ATTRIBUTE_TEMPORARY 0x100
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
#define INVALID_SET_FILE_POINTER ((DWORD)-1)
#define FILE_BEGIN 0
#define FILE_CURRENT 1
#define FILE_END 2
#define MOVEFILE_REPLACE_EXISTING 0x1
#define MOVEFILE_COPY_ALLOWED 0x2
#define MOVEFILE_WRITE_THROUGH 0x8
#define DRIVE_UNKNOWN 0
#define DRIVE_NO_ROOT_DIR 1
#define DRIVE_REMOVABLE 2
#define DRIVE_FIXED 3

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;  // overlapped I/O is not offered: pass null

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard, GetFileExMaxInfoLevel };

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                   DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, OVERLAPPED* overlapped);
BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, OVERLAPPED* overlapped);
DWORD GetFileSize(HANDLE h, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE h, LARGE_INTEGER* size);
DWORD SetFilePointer(HANDLE h, LONG distance, LONG* distanceHigh, DWORD method);
BOOL SetFilePointerEx(HANDLE h, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method);
BOOL FlushFileBuffers(HANDLE h);

BOOL DeleteFileW(LPCWSTR path);
BOOL MoveFileW(LPCWSTR from, LPCWSTR to);
BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags);
BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL failIfExists);
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa);
BOOL RemoveDirectoryW(LPCWSTR path);
// Creates every missing folder; ERROR_SUCCESS, ERROR_ALREADY_EXISTS (the path exists),
// ERROR_BAD_PATHNAME (relative path), ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND (a file in the way).
int SHCreateDirectoryExW(HWND hwnd, LPCWSTR path, const SECURITY_ATTRIBUTES* sa);

DWORD GetFileAttributesW(LPCWSTR path);
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info);
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);  // only FILE_ATTRIBUTE_READONLY has an effect

// The search is taken at FindFirstFileW. "*" and "?" match case-insensitively ("*.*" is "*");
// "." and ".." come first as Windows gives them, then the names in case-insensitive order.
// A pattern naming one entry (no wildcard) finds that entry; "dir\." finds "." of dir.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE h, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE h);

BOOL PathFileExistsW(LPCWSTR path);
BOOL PathIsDirectoryW(LPCWSTR path);  // FILE_ATTRIBUTE_DIRECTORY for a folder, else FALSE
// The Linux tree is one fixed drive: a root starting with a separator is DRIVE_FIXED, "X:\" is
// DRIVE_FIXED when its folder under the machine root exists, anything else DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR root);
BOOL GetDiskFreeSpaceExW(LPCWSTR path, ULARGE_INTEGER* freeToCaller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* totalFree);

namespace qx {
// Replaces the file's content so that a crash leaves the old or the new content: a temporary
// file in the same folder, flushed, then renamed over the old one (whose permissions it keeps).
// Fails (GetLastError) on a read-only file or a missing folder.
bool WriteFileAtomic(const std::wstring& path, const void* data, size_t size);
inline bool WriteFileAtomic(const std::wstring& path, const std::string& bytes) {
  return WriteFileAtomic(path, bytes.data(), bytes.size());
}
// Writes all of data to a native descriptor, going on after interrupted and partial writes;
// false (errno set) when the descriptor refuses. written (optional): the bytes that went out.
bool WriteAllFd(int fd, const void* data, size_t size, size_t* written = nullptr);
// The whole file; false (GetLastError) when it cannot be read (a folder cannot).
bool ReadFileBytes(const std::wstring& path, std::string* bytes);
// The same for a native path ("/" separators, UTF-8).
bool ReadNativeFileBytes(const std::string& nativePath, std::string* bytes);
}  // namespace qx

/*
 * Wraps a few Win32 calls so that callers get a plain yes or no instead of handles and error
 * codes. The functions are independent of each other and share no state.
 */
#include "core/ProcessFile.h"

#include <algorithm>
#include <cwchar>
#include <vector>

BOOL IsRunningUnderWow64() {
  typedef BOOL(WINAPI * IsWow64ProcessFn)(HANDLE, BOOL*);
  HMODULE kernel = GetModuleHandleW(L"kernel32");
  if (!kernel) return FALSE;
  auto fn =
      reinterpret_cast<IsWow64ProcessFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "IsWow64Process")));
  if (!fn) return FALSE;
  BOOL wow64 = FALSE;
  // A failed query and a native process both give FALSE.
  if (!fn(GetCurrentProcess(), &wow64)) return FALSE;
  return wow64;
}

bool RunProcess(const wchar_t* commandLine, const wchar_t* currentDirectory, PROCESS_INFORMATION* processInfo) {
  if (!commandLine || !*commandLine) return false;
  // CreateProcessW may write into the command line.
  const size_t len = std::wcslen(commandLine);
  // The zero fill supplies the terminator: 10 characters get a buffer of MAX_PATH, 300 get 301.
  std::vector<wchar_t> buf(std::max<size_t>(len + 1, MAX_PATH), L'\0');
  std::wmemcpy(buf.data(), commandLine, len);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr, currentDirectory, &si, &pi))
    return false;
  if (processInfo) *processInfo = pi;
  if (pi.hProcess) CloseHandle(pi.hProcess);
  if (pi.hThread) CloseHandle(pi.hThread);
  return true;
}

bool FileExists(const wchar_t* path) {
  if (!path || !*path) return false;
  WIN32_FIND_DATAW fd = {};
  // The search call reads wildcards, so a pattern is judged by its first match, and a path with a
  // trailing backslash is not found.
  HANDLE h = FindFirstFileW(path, &fd);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
  return std::wcscmp(fd.cFileName, L".") != 0 && std::wcscmp(fd.cFileName, L"..") != 0;
}

// Paths at the boundary (layer paths use "\" or "/"; native paths are UTF-8 with "/"), the machine
// root with its special folders, and the string-only path functions of the shell.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

#define CSIDL_PERSONAL 0x0005
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

namespace qx {
// A layer path as a native path: "\" becomes "/", text becomes UTF-8, and a drive path "X:\..."
// (which only hard-coded Windows paths produce) lands in <machine root>/drive_x/... .
std::string NativePath(const wchar_t* path);
std::string NativePath(const std::wstring& path);
// A native path as wide text (UTF-8 decoded), separators unchanged.
std::wstring WidePath(const std::string& native);

// Everything a Windows machine keeps outside the installation folder lives here: SetMachineRoot
// (the host's --root, tests) wins, else the environment's QX_ROOT, else
// $XDG_DATA_HOME/qxapplication (~/.local/share/qxapplication). No trailing separator.
std::wstring GetMachineRoot();
void SetMachineRoot(const std::wstring& path);  // empty: back to QX_ROOT / the default

// The folder a CSIDL names, under the machine root (empty for an unknown CSIDL):
//   CSIDL_COMMON_DOCUMENTS  Users/Public/Documents     CSIDL_COMMON_APPDATA  ProgramData
//   CSIDL_PERSONAL          Users/user/Documents       CSIDL_WINDOWS         Windows
//   CSIDL_APPDATA           Users/user/AppData/Roaming CSIDL_SYSTEM          Windows/System32
//   CSIDL_LOCAL_APPDATA     Users/user/AppData/Local   (temp: Temp/)
std::wstring SpecialFolderPath(int csidl);

// The running executable (from /proc/self/exe) and its folder with a trailing "/".
std::wstring GetExecutablePath();
std::wstring GetExecutableDir();
}  // namespace qx

// Folders are created only when asked (CSIDL_FLAG_CREATE / fCreate); otherwise the path is answered
// whether or not it exists yet, as every one of them exists on a Windows machine.
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);
BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR path, int csidl, BOOL create);
// Length without the terminator, or the size needed (with it) when the buffer is too small.
// The temp folder is made to exist, as callers create files in it directly.
DWORD GetTempPathW(DWORD size, LPWSTR buffer);
UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);

// String-only shell path functions; "\" and "/" both count as separators. Appended separators
// are "\", as the layer writes its paths.
LPWSTR PathFindFileNameW(LPCWSTR path);
LPWSTR PathFindExtensionW(LPCWSTR path);
BOOL PathRemoveFileSpecW(LPWSTR path);
BOOL PathAppendW(LPWSTR path, LPCWSTR more);  // path holds MAX_PATH characters
LPWSTR PathAddBackslashW(LPWSTR path);        // null when MAX_PATH would be exceeded
BOOL PathIsRelativeW(LPCWSTR path);

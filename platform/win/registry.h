// The registry: a persistent store under the machine root, one file per tree
// (<root>/Registry/HKEY_CURRENT_USER.reg and HKEY_LOCAL_MACHINE.reg), rewritten atomically on
// every change, so it survives restarts and a crash leaves the old or the new tree.
//
// Semantics kept from Windows: key and value names compare without regard to case and keep the
// case they were created with; "" or null names the key's default value; sub-keys enumerate in
// case-insensitive name order, values in the order they were first set; a handle whose key was
// deleted answers ERROR_KEY_DELETED; access rights asked for at open are enforced
// (ERROR_ACCESS_DENIED). HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes.
//
// Data sizes count as on Windows: string data (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) is wchar_t
// text in the caller's memory but is counted and stored as UTF-16, 2 bytes per code unit (a
// character above U+FFFF takes two). So a text of n characters with its terminator is
// qx::RegTextBytes(text), and a buffer of n wchar_t offers qx::RegBufferBytes(n) bytes, never
// sizeof(buffer). Data is stored as given (a string is terminated only when the caller's bytes
// were).
#pragma once
#include <string>

#include "platform/base/wintypes.h"
#include "platform/win/files.h"  // SECURITY_ATTRIBUTES, FILETIME

typedef LONG LSTATUS;
typedef DWORD REGSAM;
typedef HKEY* PHKEY;

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_MULTI_SZ 7
#define REG_QWORD 11

#define REG_OPTION_NON_VOLATILE 0
#define REG_CREATED_NEW_KEY 1
#define REG_OPENED_EXISTING_KEY 2

#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010L
#endif
#ifndef ERROR_KEY_DELETED
#define ERROR_KEY_DELETED 1018L
#endif

// A missing key (or a missing step of the path) is ERROR_FILE_NOT_FOUND. An empty or null sub-key
// opens a new handle to hKey's own key.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
// Creates every missing key of the path; disposition (optional) says REG_CREATED_NEW_KEY or
// REG_OPENED_EXISTING_KEY. Needs KEY_CREATE_SUB_KEY on hKey.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options, REGSAM samDesired,
                        const SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCloseKey(HKEY hKey);
// The size protocol: data null with cbData set answers the size; a buffer smaller than the data
// answers ERROR_MORE_DATA with the size needed in *cbData (the buffer is left alone); otherwise
// the data is copied and *cbData is its size. type (optional) is set whenever the value exists.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD cbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName);
// The sub-key with all its sub-keys and values (shlwapi). ERROR_FILE_NOT_FOUND when it is missing.
LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR subKey);
// Names in characters: *cchName holds the buffer size with the terminator and comes back as the
// name's length without it; a small buffer gives ERROR_MORE_DATA. Past the end: ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD reserved, LPWSTR keyClass,
                      LPDWORD cchClass, FILETIME* lastWriteTime);

// The system version, as Windows keeps it: DWORD values "CurrentMajorVersionNumber" and
// "CurrentMinorVersionNumber" of HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion"; 6.1 when
// they are absent. A test models another system by writing them.
struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;
#define VER_PLATFORM_WIN32_NT 2
BOOL GetVersionExW(LPOSVERSIONINFOW info);

namespace qx {
// The Windows size of a string value: the text's UTF-16 units and the terminator, 2 bytes each.
DWORD RegTextBytes(const std::wstring& text);
// The Windows size of a wchar_t buffer of that many characters.
constexpr DWORD RegBufferBytes(size_t chars) { return static_cast<DWORD>(chars * 2); }
// How many wchar_t a query's string data filled: the characters whose UTF-16 units make up bytes.
size_t RegTextChars(const wchar_t* text, DWORD bytes);
// Drops the in-memory trees: the next call reads the files again, as a new process would.
void ReloadRegistry();
// The file of a tree (native path) for the machine root in force now.
std::string RegistryFilePath(HKEY root);
}  // namespace qx

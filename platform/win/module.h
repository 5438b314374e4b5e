// Run-time loaded libraries with the Windows calls. An HMODULE is the library's load address, as
// on Windows. "X.dll" loads "X" as named when that file exists, else "X.so" in the same folder; a
// name without a folder is looked for beside the executable first. The names of Windows system
// libraries ("kernel32", "user32.dll", ...) give a pseudo module in which GetProcAddress finds
// nothing (so run-time lookups such as IsWow64Process find no entry).
#pragma once
#include <string>

#include "platform/base/wintypes.h"

// A function pointer of no particular type, to be cast to the entry's own type ("void (*)()" is the
// type GCC lets code cast to any other function type without a warning).
typedef void (*FARPROC)();

#define DONT_RESOLVE_DLL_REFERENCES 0x1
#define LOAD_LIBRARY_AS_DATAFILE 0x2
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x8

// Null: the executable (from /proc/self/exe). Truncation: nSize-1 characters and a null, the
// result nSize and ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size);
// Null: the executable; otherwise a library already loaded by LoadLibrary (or by the system)
// under that name. The reference count is not changed.
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);  // file must be null
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);   // name in CP_ACP
// Only the module's own exports are found (not those of the libraries it depends on).
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);

namespace qx {
// The module holding an address (a library finds its own HMODULE with the address of one of its
// functions); null when no loaded object holds it.
HMODULE ModuleFromAddress(const void* address);
// The loader's text for the last LoadLibrary failure on this thread (empty when none).
std::string GetLastLoadError();
}  // namespace qx

#include "platform/win/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/base/handles.h"

namespace {
std::mutex g_rootMu;
// Reached from other libraries' static initialisers (the layer starts logging at load time).
std::wstring& RootOverride() {
  static std::wstring* value = new std::wstring;
  return *value;
}

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::wstring DefaultRoot() {
  const char* env = std::getenv("QX_ROOT");
  if (env && *env) return qx::WidePath(env);
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return qx::WidePath(std::string(xdg) + "/qxapplication");
  const char* home = std::getenv("HOME");
  if (home && *home) return qx::WidePath(std::string(home) + "/.local/share/qxapplication");
  return L"/tmp/qxapplication";
}

std::wstring StripTrailingSeps(std::wstring p) {
  while (p.size() > 1 && IsSep(p.back())) p.pop_back();
  return p;
}

// Copies a path into a caller buffer with the Win32 length conventions.
DWORD CopyOut(const std::wstring& s, LPWSTR buffer, DWORD size) {
  if (!buffer || size <= s.size()) return static_cast<DWORD>(s.size() + 1);
  s.copy(buffer, s.size());
  buffer[s.size()] = 0;
  return static_cast<DWORD>(s.size());
}

bool EnsureDir(const std::wstring& path) {
  std::error_code ec;
  std::filesystem::create_directories(qx::NativePath(path), ec);
  if (ec) {
    SetLastError(qx::ErrnoToWin32(ec.value()));
    return false;
  }
  return true;
}
}  // namespace

namespace qx {
std::string NativePath(const wchar_t* path) { return path ? NativePath(std::wstring(path)) : std::string(); }

std::string NativePath(const std::wstring& path) {
  std::wstring p = path;
  for (wchar_t& c : p)
    if (c == L'\\') c = L'/';
  if (p.size() >= 2 && p[1] == L':' && std::iswalpha(p[0]) && (p.size() == 2 || p[2] == L'/')) {
    std::wstring rest = p.substr(2);
    p = StripTrailingSeps(GetMachineRoot()) + L"/drive_" + static_cast<wchar_t>(std::towlower(p[0])) + rest;
  }
  return WideToUtf8Std(p);
}

std::wstring WidePath(const std::string& native) { return Utf8ToWideStd(native); }

std::wstring GetMachineRoot() {
  {
    std::lock_guard<std::mutex> lock(g_rootMu);
    if (!RootOverride().empty()) return RootOverride();
  }
  return StripTrailingSeps(DefaultRoot());
}

void SetMachineRoot(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(g_rootMu);
  RootOverride() = path.empty() ? path : StripTrailingSeps(path);
}

std::wstring SpecialFolderPath(int csidl) {
  const wchar_t* sub = nullptr;
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_PERSONAL: sub = L"/Users/user/Documents"; break;
    case CSIDL_APPDATA: sub = L"/Users/user/AppData/Roaming"; break;
    case CSIDL_LOCAL_APPDATA: sub = L"/Users/user/AppData/Local"; break;
    case CSIDL_COMMON_APPDATA: sub = L"/ProgramData"; break;
    case CSIDL_WINDOWS: sub = L"/Windows"; break;
    case CSIDL_SYSTEM: sub = L"/Windows/System32"; break;
    case CSIDL_COMMON_DOCUMENTS: sub = L"/Users/Public/Documents"; break;
    default: return std::wstring();
  }
  return GetMachineRoot() + sub;
}

std::wstring GetExecutablePath() {
  // The path the program was started from, as the module's own path is: a later move of the
  // file does not change it.
  static const std::wstring path = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::wstring();
    return WidePath(std::string(buf, static_cast<size_t>(n)));
  }();
  return path;
}

std::wstring GetExecutableDir() {
  std::wstring p = GetExecutablePath();
  size_t slash = p.rfind(L'/');
  return slash == std::wstring::npos ? std::wstring(L"./") : p.substr(0, slash + 1);
}
}  // namespace qx

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR path) {
  if (!path) return E_INVALIDARG;
  path[0] = 0;
  std::wstring p = qx::SpecialFolderPath(csidl);
  if (p.empty()) return E_INVALIDARG;
  if (p.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
  if ((csidl & CSIDL_FLAG_CREATE) && !EnsureDir(p)) return HRESULT_FROM_WIN32(GetLastError());
  CopyOut(p, path, MAX_PATH);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR path, int csidl, BOOL create) {
  HRESULT hr = SHGetFolderPathW(hwnd, csidl | (create ? CSIDL_FLAG_CREATE : 0), nullptr, 0, path);
  return hr == S_OK;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::wstring p = qx::GetMachineRoot() + L"/Temp/";
  EnsureDir(p);
  return CopyOut(p, buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(qx::SpecialFolderPath(CSIDL_WINDOWS), buffer, size);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return CopyOut(qx::SpecialFolderPath(CSIDL_SYSTEM), buffer, size);
}

LPWSTR PathFindFileNameW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR name = path;
  for (LPCWSTR p = path; *p; ++p) {
    if ((IsSep(*p) || *p == L':') && p[1] && !IsSep(p[1])) name = p + 1;
  }
  return const_cast<LPWSTR>(name);
}

LPWSTR PathFindExtensionW(LPCWSTR path) {
  if (!path) return nullptr;
  LPCWSTR dot = nullptr;
  LPCWSTR p = path;
  for (; *p; ++p) {
    if (IsSep(*p) || *p == L' ') dot = nullptr;
    else if (*p == L'.') dot = p;
  }
  return const_cast<LPWSTR>(dot ? dot : p);
}

BOOL PathRemoveFileSpecW(LPWSTR path) {
  if (!path) return FALSE;
  LPWSTR p = path;
  LPWSTR spec = path;
  if (IsSep(*p)) spec = ++p;  // keep a leading separator ("\file" -> "\")
  if (IsSep(*p)) spec = ++p;  // and the second one of a UNC prefix
  for (; *p; ++p) {
    if (IsSep(*p)) {
      spec = p;
    } else if (*p == L':') {
      spec = ++p;  // the separator after a drive stays, and is not taken as the last one
      if (IsSep(*p)) ++spec;
      if (!*p) break;
    }
  }
  if (!*spec) return FALSE;
  *spec = 0;
  return TRUE;
}

BOOL PathAppendW(LPWSTR path, LPCWSTR more) {
  if (!path || !more) return FALSE;
  while (IsSep(*more)) ++more;
  std::wstring r(path);
  if (!r.empty() && *more && !IsSep(r.back())) r += L'\\';
  r += more;
  if (r.size() >= MAX_PATH) return FALSE;
  r.copy(path, r.size());
  path[r.size()] = 0;
  return TRUE;
}

LPWSTR PathAddBackslashW(LPWSTR path) {
  if (!path) return nullptr;
  size_t n = std::wcslen(path);
  if (n == 0) return path;
  if (IsSep(path[n - 1])) return path + n;
  if (n + 1 >= MAX_PATH) return nullptr;
  path[n] = L'\\';
  path[n + 1] = 0;
  return path + n + 1;
}

BOOL PathIsRelativeW(LPCWSTR path) {
  if (!path || !*path) return TRUE;
  if (IsSep(path[0])) return FALSE;
  if (path[1] == L':') return FALSE;
  return TRUE;
}

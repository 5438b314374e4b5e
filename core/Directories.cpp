/*
 * Works out the program's folders from the executable path, the INI files and the common documents
 * folder, and keeps the results in one mutex-guarded cache. Each cached lookup checks under the
 * lock, computes without it, then locks again and stores its result only if no other thread was
 * faster, so racing callers all get the same value. The lock must not be held while computing:
 * GetVersionDir reaches ExecutablePath, which takes the same non-recursive mutex.
 */
#include "core/Directories.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "core/ComErr.h"
#include "platform/base/guid.h"
#include "platform/win/winapi.h"

namespace {

// Function-local so that static initialisers of other files (the first log channel) can use it.
struct DirCache {
  std::mutex mu;
  std::optional<CString> exePathOverride;
  std::optional<CString> exePath;
  std::optional<CString> versionDir;
  std::optional<CString> systemDataDir;
};

DirCache& Cache() {
  static DirCache* cache = new DirCache;  // never destroyed: used until the last exit handler
  return *cache;
}

bool EndsWithSeparator(const CString& s) {
  if (s.IsEmpty()) return false;
  wchar_t c = s[s.GetLength() - 1];
  return c == L'\\' || c == L'/';
}

CString DirectoryPart(const CString& path) {
  // The later of the two separators counts, so mixed paths work: "\opt/app\run.exe" gives
  // "\opt/app\". Without a separator both searches give -1 and the result is empty.
  int cut = std::max(path.ReverseFind(L'\\'), path.ReverseFind(L'/'));
  return cut < 0 ? CString() : path.Left(cut + 1);
}

CString ReadModuleFileName(HMODULE module) {
  // Paths here may be longer than MAX_PATH: grow instead of keeping a truncated one.
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(module, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      DWORD err = GetLastError();
      // A last error of 0 would convert to S_OK, so E_FAIL is thrown in its place.
      throw zq::ComErrEx(err ? HRESULT_FROM_WIN32(err) : E_FAIL);
    }
    // A result that fills the buffer may be cut off, so only a shorter one is accepted. From 260
    // the size grows to 1040, 4160, 16640 and 66560, where the limit ends the loop whatever the
    // length.
    if (n < buf.size() || buf.size() >= 32768) return CString(buf.data(), static_cast<int>(n));
    buf.resize(buf.size() * 4);
  }
}

CString ExecutablePath() {
  DirCache& c = Cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    // The override wins over the cached path and is not copied into it.
    if (c.exePathOverride) return *c.exePathOverride;
    if (c.exePath) return *c.exePath;
  }
  CString path = ReadModuleFileName(nullptr);
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.exePath) c.exePath = path;
  return *c.exePath;
}

void CreateFolder(const CString& dir) {
  if (!PathFileExistsW(dir)) SHCreateDirectoryExW(nullptr, dir, nullptr);
}

}  // namespace

CString GetModuleFilePath(HMODULE module) {
  if (!module) return ExecutablePath();
  return ReadModuleFileName(module);
}

CString GetModuleDir(HMODULE module) { return DirectoryPart(GetModuleFilePath(module)); }

CString GetVersionDir() {
  DirCache& c = Cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.versionDir) return *c.versionDir;
  }
  CString exeDir = GetModuleDir(nullptr);
  CString ini = exeDir + L"DedUdiderivo.ini";
  wchar_t version[100] = {0};
  // With Version "1.2" and the executable in "\app\" the result is "\app\1.2\". The value is read
  // until one result is cached; later edits of the INI file have no effect in this process.
  GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, ini);
  CString dir = exeDir;
  if (version[0]) {
    dir += version;
    dir += L"\\";
  }
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.versionDir) c.versionDir = dir;
  return *c.versionDir;
}

CString GetTempSubDir() {
  CString dir = GetVersionDir() + L"temp\\";
  // This folder is not cached, so it is created again if it was deleted between calls.
  CreateFolder(dir);
  return dir;
}

CString GetSystemDataDir() {
  DirCache& c = Cache();
  {
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.systemDataDir) return *c.systemDataDir;
  }
  wchar_t docs[MAX_PATH] = {0};
  // Throwing leaves the cache empty, so the next call tries again.
  if (!SHGetSpecialFolderPathW(nullptr, docs, CSIDL_COMMON_DOCUMENTS, FALSE)) throw zq::ComErrEx(E_FAIL);
  CString docsDir(docs);
  wchar_t chosen[MAX_PATH] = {0};
  GetPrivateProfileStringW(L"config", L"data_path_v2", L"", chosen, MAX_PATH,
                           docsDir + L"\\DedUdiderivo\\DataConfig.ini");
  CString dir = chosen[0] ? CString(chosen) : docsDir + L"\\DedUdiderivo";
  // The chosen directory is stored with its trailing separator: don't double it.
  dir += EndsWithSeparator(dir) ? L"System\\" : L"\\System\\";
  // The result is not checked: the path is cached and returned even if the folder could not be
  // created.
  SHCreateDirectoryExW(nullptr, dir, nullptr);
  std::lock_guard<std::mutex> lock(c.mu);
  if (!c.systemDataDir) c.systemDataDir = dir;
  return *c.systemDataDir;
}

bool CheckPathAccess(const wchar_t* directory) {
  // An empty directory would probe the root of the drive, not a folder the caller chose.
  if (!directory || !*directory) return false;
  CString path(directory);
  if (!EndsWithSeparator(path)) path += L"\\";
  path += L"check_path_access_";
  GUID guid;
  // CREATE_ALWAYS empties an existing file, so the GUID keeps the probe away from other files and
  // from probes running at the same time. If no GUID can be made, the fixed name is used alone.
  if (SUCCEEDED(CoCreateGuid(&guid))) {
    CString id(qx::GuidToString(guid));
    id.Remove(L'{');
    id.Remove(L'}');
    id.Remove(L'-');
    path += id;
  }
  HANDLE h = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The file was opened without sharing, so it has to be closed before it can be deleted.
  CloseHandle(h);
  DeleteFileW(path);
  return true;
}

void SetExecutablePathForTesting(const wchar_t* exePath) {
  DirCache& c = Cache();
  std::lock_guard<std::mutex> lock(c.mu);
  if (exePath)
    c.exePathOverride = CString(exePath);
  else
    c.exePathOverride.reset();
  // The version directory is derived from the executable path, so it has to be forgotten along
  // with it.
  c.exePath.reset();
  c.versionDir.reset();
  c.systemDataDir.reset();
}

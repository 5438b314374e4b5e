#include "platform/services/dirprovider.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/services/calllog.h"
#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"

namespace fs = std::filesystem;

namespace qx::services {
namespace {

std::mutex g_configMu;

HRESULT GiveNative(const std::string& path, BSTR* out) { return HandOutText(qx::WidePath(path), out); }

std::wstring ReadDataPath() {
  wchar_t buf[MAX_PATH] = {0};
  GetPrivateProfileStringW(L"config", L"data_path_v2", L"", buf, MAX_PATH, DataConfigIniPath().c_str());
  return buf;
}

// The installation's configuration folder: <exe dir>/<[Common] Version>/configurations/.
fs::path InstalledConfigDir() {
  std::wstring exeDir = qx::GetExecutableDir();
  wchar_t version[100] = {0};
  GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, (exeDir + L"DedUdiderivo.ini").c_str());
  fs::path dir = qx::NativePath(exeDir);
  if (version[0]) dir /= qx::NativePath(version);
  return dir / "configurations";
}

class Provider final : public ComObject<IDirProvider> {
 public:
  HRESULT GetConfigDir(BSTR* path) override {
    std::string dir = ConfigDir();
    if (dir.empty()) return HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED);
    return GiveNative(dir, path);
  }
  HRESULT GetGlobalDataDir(BSTR* path) override { return GiveNative(GlobalDataDir(), path); }
  HRESULT GetUserSubDir(BSTR name, BSTR* path) override {
    if (!name || !*name) return E_INVALIDARG;
    std::wstring user = GetConfigUser();
    // The user's own id names the user's own folder.
    if (!user.empty() && user == name) return GiveNative(UserDataDir(user), path);
    return GiveNative(UserDataDir(user) + UserFolderName(name) + "/", path);
  }
  HRESULT GetUserDir(BSTR userId, BSTR* path) override { return GiveNative(UserDataDir(Text(userId)), path); }
  HRESULT GetDataPath(BSTR* path) override { return HandOutText(ReadDataPath(), path); }
  HRESULT HasDataPath(VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    *has = ReadDataPath().empty() ? VARIANT_FALSE : VARIANT_TRUE;
    return S_OK;
  }
  HRESULT SetDataPath(BSTR path) override {
    if (!path || !*path) return E_INVALIDARG;
    std::wstring ini = DataConfigIniPath();
    std::wstring folder = ini.substr(0, ini.find_last_of(L"\\/"));
    int mk = SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    if (mk != ERROR_SUCCESS && mk != ERROR_ALREADY_EXISTS) return HRESULT_FROM_WIN32(mk);
    if (!WritePrivateProfileStringW(L"config", L"data_path_v2", path, ini.c_str())) {
      DWORD err = GetLastError();
      return err ? HRESULT_FROM_WIN32(err) : E_FAIL;
    }
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_DirProvider, [](REFIID iid, void** ppv) { return HandOut(new Provider, iid, ppv); });
  }
} g_registration;

}  // namespace

std::wstring DataConfigIniPath() {
  return qx::SpecialFolderPath(CSIDL_COMMON_DOCUMENTS) + L"\\DedUdiderivo\\DataConfig.ini";
}

namespace {

// Holds an exclusive lock on a file beside the folder, for every process and thread of the
// machine root (each holder opens the file itself, so threads exclude each other too).
class FolderLock {
 public:
  explicit FolderLock(const fs::path& file) {
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing lets the lock go
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Every regular file of from has a counterpart of the same size in to.
bool HoldsEveryFile(const fs::path& from, const fs::path& to, std::string* missing) {
  std::error_code ec;
  if (!fs::is_directory(from, ec)) return true;
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) continue;
    // The walk's paths all start with from: the name below it needs no look at the disk.
    fs::path there = to / it->path().lexically_relative(from);
    std::error_code e1, e2;
    if (!fs::is_regular_file(it->path(), e1) || !fs::is_regular_file(there, e2) ||
        fs::file_size(it->path(), e1) != fs::file_size(there, e2)) {
      *missing = there.string();
      return false;
    }
  }
  if (ec) *missing = from.string() + " (" + ec.message() + ")";
  return !ec;
}

// Copies the installed files that the folder lacks, each into a temporary name first, so a file
// is there whole or not at all. Files already there are kept: the layer rewrites some of them.
bool CompleteFolder(const fs::path& installed, const fs::path& dir, std::string* why) {
  std::error_code ec;
  if (!fs::is_directory(installed, ec)) return true;
  for (fs::recursive_directory_iterator it(installed, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path there = dir / it->path().lexically_relative(installed);
    if (it->is_directory(ec)) {
      fs::create_directories(there, ec);
      if (ec) break;
      continue;
    }
    if (fs::exists(fs::symlink_status(there, ec))) continue;
    fs::path temp = there.string() + ".part";
    fs::copy_file(it->path(), temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, there, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove(temp, ignored);
      *why = there.string() + ": " + ec.message();
      return false;
    }
  }
  if (ec) *why = dir.string() + ": " + ec.message();
  return !ec;
}

}  // namespace

bool PublishConfigFolder(const std::string& installedDir, const std::string& configDir) {
  fs::path installed(installedDir), dir(configDir);
  while (dir.has_parent_path() && dir.filename().empty()) dir = dir.parent_path();
  std::error_code ec;
  fs::create_directories(dir.parent_path(), ec);
  FolderLock lock(dir.parent_path() / (dir.filename().string() + ".lock"));
  if (!lock.Held()) {
    std::fprintf(stderr, "configuration folder: %s cannot be locked\n", dir.c_str());
    return false;
  }
  // Under the lock nobody else is copying: what is left of a temporary folder is an earlier
  // start's, cut short.
  const std::string prefix = dir.filename().string() + ".new";
  std::vector<fs::path> leftovers;
  for (fs::directory_iterator it(dir.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind(prefix, 0) == 0) leftovers.push_back(it->path());
  }
  for (const fs::path& p : leftovers) fs::remove_all(p, ec);
  std::string why;
  if (!fs::is_directory(dir, ec)) {
    fs::path temp = dir.string() + ".new." + std::to_string(::getpid());
    fs::remove_all(temp, ec);
    fs::create_directories(temp, ec);
    if (!ec && fs::is_directory(installed))
      fs::copy(installed, temp, fs::copy_options::recursive, ec);
    if (ec) why = ec.message();
    if (!ec && !HoldsEveryFile(installed, temp, &why)) ec = std::make_error_code(std::errc::io_error);
    if (!ec) fs::rename(temp, dir, ec);
    if (ec) {
      std::error_code ignored;
      fs::remove_all(temp, ignored);
      if (why.empty()) why = ec.message();
      std::fprintf(stderr, "configuration folder: %s not made from %s (%s); the next start tries again\n",
                   dir.c_str(), installed.c_str(), why.c_str());
      return false;
    }
    return true;
  }
  // A folder made by an earlier start that was cut short (or by an older version) is completed.
  if (!CompleteFolder(installed, dir, &why)) {
    std::fprintf(stderr, "configuration folder: %s could not be completed (%s); the next start tries again\n",
                 dir.c_str(), why.c_str());
    return false;
  }
  return true;
}

std::string ConfigDir() {
  std::string root = qx::NativePath(qx::GetMachineRoot());
  if (!root.empty() && root.back() != '/') root.push_back('/');
  fs::path dir = root + "AppData/DedUdiderivo/config";
  std::lock_guard<std::mutex> lock(g_configMu);
  // Checked once per run and machine root; a folder that could not be made at all is tried
  // again on the next request.
  static std::set<std::string>* checked = new std::set<std::string>;
  if (!checked->count(dir.string())) {
    PublishConfigFolder(InstalledConfigDir().string(), dir.string());
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::string();
    checked->insert(dir.string());
  }
  return dir.string() + "/";
}

}  // namespace qx::services

#include "platform/services/dirprovider.h"

#include <filesystem>
#include <mutex>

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

std::string ConfigDir() {
  std::string root = qx::NativePath(qx::GetMachineRoot());
  if (!root.empty() && root.back() != '/') root.push_back('/');
  fs::path dir = root + "AppData/DedUdiderivo/config";
  std::lock_guard<std::mutex> lock(g_configMu);
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    fs::path installed = InstalledConfigDir();
    fs::create_directories(dir.parent_path(), ec);
    // Filled beside and renamed into place, so a half-made copy is never taken for the folder.
    fs::path temp = dir.string() + ".new";
    fs::remove_all(temp, ec);
    fs::create_directories(temp, ec);
    if (fs::is_directory(installed, ec))
      fs::copy(installed, temp, fs::copy_options::recursive | fs::copy_options::skip_existing, ec);
    ec.clear();
    fs::rename(temp, dir, ec);
    std::error_code probe;
    if (ec && !fs::is_directory(dir, probe)) return std::string();
  }
  return dir.string() + "/";
}

}  // namespace qx::services

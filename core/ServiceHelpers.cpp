/*
 * Gets services and objects from the core object and turns their HRESULT and BSTR results into
 * exceptions and CString values. The overloads without a provider fetch one and forward to the
 * overload that takes it, so a caller with several lookups can fetch the provider once and pass it
 * along. URL lookups go from the service to a named set and then to a key. Nothing is cached here.
 */
#include "core/ServiceHelpers.h"

#include "core/Directories.h"
#include "core/TextHelpers.h"
#include "platform/win/winapi.h"

namespace {

void CreateFolderIfMissing(const CString& dir) {
  // Missing parent folders are created too. The result is not looked at, so callers return the
  // path even when the folder could not be made.
  if (!PathFileExistsW(dir)) SHCreateDirectoryExW(nullptr, dir, nullptr);
}

// Covers a call that reports success but delivers no object; it runs after ThrowIfFailed so that a
// real error code is raised first.
void NeedObject(IUnknown* p) {
  if (!p) _com_issue_error(E_POINTER);
}

}  // namespace

IDirProviderPtr GetDirProvider() {
  IDirProviderPtr provider;
  ThrowIfFailed(ZqGetInstance(GetCorePtr(), CLSID_DirProvider, _bstr_t(L""), __uuidof(IDirProvider), &provider));
  NeedObject(provider);
  return provider;
}

CString GetConfigDir(const IDirProviderPtr& provider) {
  NeedObject(provider);
  BSTR path = nullptr;
  ThrowIfFailed(provider->GetConfigDir(&path));
  CString dir = TakeBstr(path);
  CreateFolderIfMissing(dir);
  return dir;
}
CString GetConfigDir() { return GetConfigDir(GetDirProvider()); }

CString GetUserSubDir(const IDirProviderPtr& provider, const CString& name, bool create) {
  // Tested before the provider, so an empty name works even with a null provider.
  if (name.IsEmpty()) return GetTempSubDir();
  NeedObject(provider);
  BSTR path = nullptr;
  ThrowIfFailed(provider->GetUserSubDir(_bstr_t(name.GetString()), &path));
  CString dir = TakeBstr(path);
  if (create) CreateFolderIfMissing(dir);
  return dir;
}
CString GetUserSubDir(const CString& name, bool create) {
  // Repeated here because the provider is fetched before the other overload runs; an empty name
  // must not depend on that fetch succeeding.
  if (name.IsEmpty()) return GetTempSubDir();
  return GetUserSubDir(GetDirProvider(), name, create);
}

CString GetUserDir(const IDirProviderPtr& provider, const CString& userId) {
  if (userId.IsEmpty()) return GetTempSubDir();
  NeedObject(provider);
  BSTR path = nullptr;
  ThrowIfFailed(provider->GetUserDir(_bstr_t(userId.GetString()), &path));
  CString dir = TakeBstr(path);
  CreateFolderIfMissing(dir);
  return dir;
}
CString GetUserDir(const CString& userId) {
  if (userId.IsEmpty()) return GetTempSubDir();
  return GetUserDir(GetDirProvider(), userId);
}

// Unlike the configuration and user folders, this one is not created when missing.
CString GetGlobalDataDir(const IDirProviderPtr& provider) {
  NeedObject(provider);
  BSTR path = nullptr;
  ThrowIfFailed(provider->GetGlobalDataDir(&path));
  return TakeBstr(path);
}
CString GetGlobalDataDir() { return GetGlobalDataDir(GetDirProvider()); }

IUrlConfigObjectPtr GetUrlConfig(const _bstr_t& name) {
  IUrlConfigPtr service;
  ThrowIfFailed(ZqGetInstanceIid9582(&service.GetInterfacePtr(), CLSID_UrlConfig, _bstr_t(L"")));
  NeedObject(service);
  IUrlConfigObjectPtr config;
  // A null name is the default set, as the empty one.
  _bstr_t setName = name.length() ? name : _bstr_t(L"");
  ThrowIfFailed(service->GetConfig(setName, &config));
  NeedObject(config);
  return config;
}

CString GetUrlConfigValue(const IUrlConfigObjectPtr& config, const _bstr_t& key) {
  NeedObject(config);
  BSTR value = nullptr;
  ThrowIfFailed(config->GetValue(key, &value));
  return TakeBstr(value);
}

CString GetConfiguredUrl(const _bstr_t& key) { return GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), key); }

IUserIdObjectPtr CreateUserIdObject(const _bstr_t& longUserId) {
  IUserIdObjectPtr object;
  ThrowIfFailed(CreateNewCoreObjectIid8E3F(&object.GetInterfacePtr(), CLSID_UserIdObject));
  NeedObject(object);
  // If the id is refused, the exception releases the new object through its smart pointer.
  ThrowIfFailed(object->SetUserId(longUserId));
  return object;
}

CString GetUserIdSite(const IUserIdObjectPtr& userId) {
  NeedObject(userId);
  BSTR site = nullptr;
  ThrowIfFailed(userId->GetSite(&site));
  return TakeBstr(site);
}

CString GetUserIdNick(const IUserIdObjectPtr& userId) {
  NeedObject(userId);
  BSTR nick = nullptr;
  ThrowIfFailed(userId->GetNick(&nick));
  return TakeBstr(nick);
}

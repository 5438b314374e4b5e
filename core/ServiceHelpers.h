// Wrappers of the directory provider, the URL configuration and the user-id object. Every
// wrapper throws zq::ComErrEx when the outside call fails and _com_error(E_POINTER) when an object
// it needs is missing. Directory results end with a separator.
#pragma once
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/dirprovider.h"
#include "platform/services/urlconfig.h"
#include "platform/services/userid.h"

_COM_SMARTPTR_TYPEDEF(IDirProvider, __uuidof(IDirProvider));
_COM_SMARTPTR_TYPEDEF(IUrlConfig, __uuidof(IUrlConfig));
_COM_SMARTPTR_TYPEDEF(IUrlConfigObject, __uuidof(IUrlConfigObject));
_COM_SMARTPTR_TYPEDEF(IUserIdObject, __uuidof(IUserIdObject));

// The fixed interface ids of the typed getters below.
inline const IID& IID_UserIdObject_8E3F() { return __uuidof(IUserIdObject); }
inline const IID& IID_UrlConfig_9582() { return __uuidof(IUrlConfig); }

// A new user-id object (ZqCreateInstance, no outer object), after releasing what *out held.
template <class T>
HRESULT CreateNewCoreObjectIid8E3F(T** out, REFCLSID clsid) {
  if (!out) return E_POINTER;
  if (*out) (*out)->Release();
  *out = nullptr;
  return ZqCreateInstance(GetCorePtr(), clsid, nullptr, IID_UserIdObject_8E3F(), reinterpret_cast<void**>(out));
}
// The URL-configuration service (ZqGetInstance), after releasing what *out held.
template <class T>
HRESULT ZqGetInstanceIid9582(T** out, REFCLSID clsid, const _bstr_t& instanceName) {
  if (!out) return E_POINTER;
  if (*out) (*out)->Release();
  *out = nullptr;
  return ZqGetInstance(GetCorePtr(), clsid, instanceName, IID_UrlConfig_9582(), reinterpret_cast<void**>(out));
}

// ---- Directory provider -------------------------------------------------------------------------

// Fetched anew on every call (default instance).
IDirProviderPtr GetDirProvider();
// The configuration folder, created when missing.
CString GetConfigDir(const IDirProviderPtr& provider);
CString GetConfigDir();
// The current user's sub-folder of that name (created when missing with `create`); an empty name
// gives GetTempSubDir.
CString GetUserSubDir(const IDirProviderPtr& provider, const CString& name, bool create);
CString GetUserSubDir(const CString& name, bool create);
// The user's folder, created when missing; an empty id gives GetTempSubDir.
CString GetUserDir(const IDirProviderPtr& provider, const CString& userId);
CString GetUserDir(const CString& userId);
CString GetGlobalDataDir(const IDirProviderPtr& provider);
CString GetGlobalDataDir();

// ---- URL configuration --------------------------------------------------------------------------

// The configuration set of that name ("" the default).
IUrlConfigObjectPtr GetUrlConfig(const _bstr_t& name);
// The key's text; empty when the key has no value.
CString GetUrlConfigValue(const IUrlConfigObjectPtr& config, const _bstr_t& key);
// The key's text in the default set.
CString GetConfiguredUrl(const _bstr_t& key);
inline CString GetUrlConfigValue(const _bstr_t& key) { return GetConfiguredUrl(key); }

// ---- User ids -----------------------------------------------------------------------------------

// A new user-id object fed with the full id (site prefix and account).
IUserIdObjectPtr CreateUserIdObject(const _bstr_t& longUserId);
CString GetUserIdSite(const IUserIdObjectPtr& userId);
CString GetUserIdNick(const IUserIdObjectPtr& userId);

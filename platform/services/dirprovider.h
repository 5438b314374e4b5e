// The directory provider: where the client keeps its configuration, shared and per-user data.
//   configuration   <root>/AppData/DedUdiderivo/config/ ; made on first request of a run from
//                   the installation's <version folder>/configurations/, or completed from it
//                   (the files the layer reads and rewrites, such as "LoginSites.xml", then live
//                   per machine)
//   global data     qx::services::GlobalDataDir()      (the settings database "gconf2.db")
//   a user's folder qx::services::UserDataDir(user id)  (that user's option store)
//   user sub-folder the current user's folder (SetConfigUser) + the name reduced to a safe name;
//                   the current user's own id names that user's folder itself
//   data path       [config] data_path_v2 of <common documents>/DedUdiderivo/DataConfig.ini
// Directory answers end with a separator; the provider does not create them (callers do), except
// the configuration folder.
#pragma once
#include <string>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IDirProvider : IUnknown {
  virtual HRESULT GetConfigDir(BSTR* path) = 0;
  virtual HRESULT GetGlobalDataDir(BSTR* path) = 0;
  virtual HRESULT GetUserSubDir(BSTR name, BSTR* path) = 0;
  virtual HRESULT GetUserDir(BSTR userId, BSTR* path) = 0;
  // Empty when none was chosen.
  virtual HRESULT GetDataPath(BSTR* path) = 0;
  virtual HRESULT HasDataPath(VARIANT_BOOL* has) = 0;
  // E_INVALIDARG for an empty path; the write's failure when the file cannot be written.
  virtual HRESULT SetDataPath(BSTR path) = 0;
};
QX_DEFINE_IID(IDirProvider, "ACCE8EDF-EE64-4058-B76D-A0EE6A019FD2");

struct DirProvider;
QX_DEFINE_IID(DirProvider, "9C315FDA-A748-4C85-87A1-67DC6E4EFB35");
#define CLSID_DirProvider __uuidof(DirProvider)

namespace qx::services {
// The layer-form path of "DataConfig.ini" for the machine root in force now.
std::wstring DataConfigIniPath();
// Native, with a trailing "/". Empty when the folder could not be made.
std::string ConfigDir();
// Makes configDir from the installed folder: copied into a temporary folder beside it, checked
// (every file there, whole) and published with one rename, under a lock that every process and
// thread of the machine takes ("<configDir>.lock"); leftovers of an interrupted copy are removed.
// An existing folder gets the installed files it lacks (its own files are kept). False, with a
// line on standard error, when the folder is not complete; the next call tries again.
bool PublishConfigFolder(const std::string& installedDir, const std::string& configDir);
}  // namespace qx::services

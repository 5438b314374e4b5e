// The configuration database: the machine-wide ("global") store and the current user's store, each
// an SQLite file behind IOptionStore.
//
// Files (under the machine root, see platform/win/paths.h):
//   global data folder  <root>/AppData/DedUdiderivo/global/         "gconf2.db"
//   a user's folder      <root>/AppData/DedUdiderivo/users/<user id>/ "uconf2.db"
// The directory provider answers GetGlobalDataDir and GetUserDir from GlobalDataDir/UserDataDir
// below, so that the layer's RepairDB(global data dir + "gconf2.db") names the file in use.
// Until a user is set (SetConfigUser) the user store is the profile "_default".
//
// Both roads to a store, that of start-up code (IConfigDB::GetMachineStore -> IConfigStore::GetSettings
// -> IOptionStore::GetIntValue) and of option helpers (GetUserStore -> GetStore -> QueryInterface
// IOptionStore) reach the same IOptionStore object of the same file.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

// Typed options by name. Gets answer S_OK when the option exists (the in/out value is replaced),
// S_FALSE when it was never written (the value is left as the caller preset it), or a failure:
// DISP_E_TYPEMISMATCH for text read as a number or the reverse, DISP_E_OVERFLOW for a stored number
// that does not fit the kind asked for (the integer kinds and bool read each other when in range).
// Sets are held until committed; a store that is closed, released last or left at process exit
// commits what is pending.
struct IOptionStore : IUnknown {
  // "*" commits every pending option.
  virtual HRESULT Commit(LPCOLESTR name) = 0;
  // The old BSTR is freed and replaced on S_OK.
  virtual HRESULT GetString(LPCOLESTR name, BSTR* value) = 0;
  virtual HRESULT GetBool(LPCOLESTR name, VARIANT_BOOL* value) = 0;
  virtual HRESULT GetByte(LPCOLESTR name, BYTE* value) = 0;
  virtual HRESULT GetShort(LPCOLESTR name, SHORT* value) = 0;
  virtual HRESULT GetInt(LPCOLESTR name, LONG* value) = 0;
  virtual HRESULT GetInt64(LPCOLESTR name, LONGLONG* value) = 0;
  virtual HRESULT SetString(LPCOLESTR name, LPCOLESTR value) = 0;  // null: empty text
  virtual HRESULT SetBool(LPCOLESTR name, VARIANT_BOOL value) = 0;  // any non-zero is stored as -1
  virtual HRESULT SetByte(LPCOLESTR name, BYTE value) = 0;
  virtual HRESULT SetShort(LPCOLESTR name, SHORT value) = 0;
  virtual HRESULT SetInt(LPCOLESTR name, LONG value) = 0;
  virtual HRESULT SetInt64(LPCOLESTR name, ULONG low, LONG high) = 0;

  // The names some callers use for the 32-bit pair.
  HRESULT GetIntValue(LPCOLESTR name, LONG* value) { return GetInt(name, value); }
  HRESULT SetIntValue(LPCOLESTR name, LONG value) { return SetInt(name, value); }
};
QX_DEFINE_IID(IOptionStore, "B394AAE8-A954-4ED5-9E2B-085841A01EAD");

// One store of the database.
struct IConfigStore : IUnknown {
  virtual HRESULT GetSettings(IOptionStore** settings) = 0;
  virtual HRESULT GetStore(IUnknown** store) = 0;
  // Commits what is pending and closes the file; a later use opens it again.
  virtual HRESULT Close() = 0;
};
QX_DEFINE_IID(IConfigStore, "8AA53D88-0F12-41C7-8060-C90DAB68E6E3");

struct IConfigDB : IUnknown {
  virtual HRESULT GetMachineStore(IConfigStore** store) = 0;
  virtual HRESULT GetUserStore(IConfigStore** store) = 0;
  // Checks the database file at path and replaces a damaged one by a new file holding every row
  // that could still be read (the damaged file stays beside it as "<name>.damaged", or
  // "<name>.damaged.2" and so on when earlier rescues are there). A file that cannot be opened is
  // left alone. S_OK: sound or missing; S_FALSE: repaired; E_INVALIDARG: empty path; other
  // failures: not checked or not replaced.
  virtual HRESULT RepairDB(LPCOLESTR path) = 0;
};
QX_DEFINE_IID(IConfigDB, "ABF6EB79-C824-4624-9722-9D1E3F5A8060");

struct ConfigDB;  // the coclass
QX_DEFINE_IID(ConfigDB, "4370C452-94EC-4E59-BF1C-11905C0C0689");
#define CLSID_ConfigDB __uuidof(ConfigDB)

namespace qx::services {
// Native paths with a trailing "/".
std::string GlobalDataDir();
// The longest folder name the file system takes.
constexpr size_t kMaxFolderNameBytes = 255;
// An id is reduced to a safe folder name ("_default" for the empty id): every byte but letters,
// digits and "-" ("_" and "." after the first) as "%XX". A name that would pass
// kMaxFolderNameBytes becomes its cut prefix, "~" and 32 hex digits of a digest of the whole id:
// stable, within the limit, and never the name of another id. Names within the limit are the
// ones earlier versions made (a longer one could never be made), so existing folders keep theirs.
std::string UserFolderName(const std::wstring& userId);
std::string UserDataDir(const std::wstring& userId);

// The user whose store GetUserStore opens from now on (the login side calls it on sign-in, with the
// empty id on sign-out). Stores handed out before keep their user's file.
void SetConfigUser(const std::wstring& userId);
std::wstring GetConfigUser();

// Every RepairDB call, with its path as given.
std::vector<ServiceCall> GetRepairDbCalls();
void ClearRepairDbCalls();
}  // namespace qx::services

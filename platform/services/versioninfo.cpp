/*
 * Answers version queries from the installation's ini file, read afresh on each call. GetValue
 * looks at the in-memory overrides first and then at [VersionInfo]; the version folder name comes
 * from [Common] and bypasses the overrides. The overrides have their own mutex, which is not held
 * during file reads.
 */
#include "platform/services/versioninfo.h"

#include <map>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/versioninfo.h"

namespace qx::services {
namespace {

// A missing key reads as the empty text.
bool ReadIni(const wchar_t* section, const wchar_t* key, std::wstring* out) {
  std::wstring file = qx::GetExecutableDir() + L"DedUdiderivo.ini";
  // Values longer than 511 characters are cut, since the last place holds the terminating NUL.
  wchar_t buf[512];
  // The marker default separates an absent key, which returns false, from one set to an empty
  // value, which returns true.
  const wchar_t* kMissing = L"\x1\x2";
  GetPrivateProfileStringW(section, key, kMissing, buf, 512, file.c_str());
  if (std::wstring(buf) == kMissing) {
    out->clear();
    return false;
  }
  *out = buf;
  return true;
}

struct Overrides {
  std::mutex mu;
  std::map<std::wstring, std::wstring> values;
};
Overrides& Over() {
  static auto* o = new Overrides;
  return *o;
}

// Leaves out untouched when there is no override, so the caller can go on to the file with the
// same variable.
bool Overridden(const wchar_t* name, std::wstring* out) {
  std::lock_guard<std::mutex> lock(Over().mu);
  auto it = Over().values.find(name);
  if (it == Over().values.end()) return false;
  *out = it->second;
  return true;
}

class VersionInfo final : public ComObject<IVersionInfoService> {
 public:
  HRESULT GetVersionFolderName(BSTR* name) override {
    if (!name) return E_POINTER;
    std::wstring v;
    // The result is ignored on purpose of the contract here: a missing Version is handed out as an
    // empty text, not reported as an error or S_FALSE.
    ReadIni(L"Common", L"Version", &v);
    return HandOutText(v, name);
  }
  HRESULT GetVersion(BSTR* version) override { return GetVersionFolderName(version); }
  // The reserved methods hold vtable slots 5 to 11. Removing or reordering one would move GetValue
  // away from slot 12, where callers expect it.
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT GetValue(LPCOLESTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    std::wstring v;
    // The || stops at an override, so the file is not read then. An override with an empty text
    // still counts as found and gives S_OK.
    bool found = Overridden(name, &v) || ReadIni(L"VersionInfo", name, &v);
    HRESULT hr = HandOutText(v, value);
    // A failed hand-out takes precedence over S_FALSE, which would pass for success in a SUCCEEDED
    // test.
    return FAILED(hr) ? hr : (found ? S_OK : S_FALSE);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_VersionInfoService, [](REFIID iid, void** ppv) {
      return HandOut(new VersionInfo, iid, ppv);
    });
  }
} g_registration;

}  // namespace

void SetVersionInfoValueForTesting(const std::wstring& name, std::optional<std::wstring> value) {
  std::lock_guard<std::mutex> lock(Over().mu);
  if (value) {
    Over().values[name] = *value;
  } else {
    // Without a value the override is removed and the file answers again; this does not hide the
    // name.
    Over().values.erase(name);
  }
}

}  // namespace qx::services

#include "platform/services/versioninfo.h"

#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// A missing key reads as the empty text.
bool ReadIni(const wchar_t* section, const wchar_t* key, std::wstring* out) {
  std::wstring file = qx::GetExecutableDir() + L"DedUdiderivo.ini";
  wchar_t buf[512];
  const wchar_t* kMissing = L"\x1\x2";
  GetPrivateProfileStringW(section, key, kMissing, buf, 512, file.c_str());
  if (std::wstring(buf) == kMissing) {
    out->clear();
    return false;
  }
  *out = buf;
  return true;
}

class VersionInfo final : public ComObject<IVersionInfoService> {
 public:
  HRESULT GetVersionFolderName(BSTR* name) override {
    if (!name) return E_POINTER;
    std::wstring v;
    ReadIni(L"Common", L"Version", &v);
    return HandOutText(v, name);
  }
  HRESULT GetVersion(BSTR* version) override { return GetVersionFolderName(version); }
  HRESULT GetValue(LPCOLESTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    if (!name || !*name) return E_INVALIDARG;
    std::wstring v;
    bool found = ReadIni(L"VersionInfo", name, &v);
    HRESULT hr = HandOutText(v, value);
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
}  // namespace qx::services

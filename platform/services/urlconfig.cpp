/*
 * Serves named configuration sets and the site list from an ini file. A set object holds just its
 * name; each request finds the current file path and reads the value anew, so a changed file or a
 * changed path also shows in objects handed out earlier. ReadValue is the common path for set
 * values, display texts and sites, and tells an absent key from an empty one.
 */
#include "platform/services/urlconfig.h"

#include <mutex>

#include "platform/services/calllog.h"
#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  std::wstring file;
};
State& S() {
  static auto* s = new State;
  return *s;
}

// Returns a copy of the path, so the file is read after the lock is gone.
std::wstring UrlConfigFile() {
  std::lock_guard<std::mutex> lock(S().mu);
  return S().file.empty() ? qx::GetExecutableDir() + L"urlconfig.ini" : S().file;
}

// False when the key is absent (the value is then empty).
bool ReadValue(const std::wstring& section, const std::wstring& key, std::wstring* out) {
  out->clear();
  if (key.empty()) return false;
  const std::wstring file = UrlConfigFile();
  // Passed as the default, this marker comes back only for an absent key; a key with an empty
  // value comes back as the empty text and counts as found.
  const wchar_t* kMissing = L"\x1\x2";
  for (DWORD size = 1024;; size *= 4) {
    std::wstring buf(size, L'\0');
    DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), kMissing, buf.data(), size, file.c_str());
    // A cut value fills the buffer to size - 1, so a shorter result is complete. A value of 1023
    // characters is read again with 4096. Growth ends at 1048576 characters, where the result is
    // taken as it is.
    if (n + 1 < size || size >= (1u << 20)) {
      buf.resize(n);
      if (buf == kMissing) return false;
      *out = buf;
      return true;
    }
  }
}

class ConfigObject final : public ComObject<IUrlConfigObject> {
 public:
  explicit ConfigObject(std::wstring name) : name_(std::move(name)) {}
  HRESULT GetValue(BSTR key, BSTR* value) override {
    if (!value) return E_POINTER;
    *value = nullptr;
    std::wstring v;
    // The unnamed set lives in the section [default]. An absent key still gets an allocated empty
    // BSTR, which the caller frees just as for S_OK.
    bool found = ReadValue(name_.empty() ? L"default" : name_, Text(key), &v);
    *value = SysAllocStringLen(v.data(), static_cast<UINT>(v.size()));
    if (!*value) return E_OUTOFMEMORY;
    return found ? S_OK : S_FALSE;
  }
  HRESULT GetDisplayText(BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    std::wstring v;
    // An empty DisplayText counts as absent. The fallback is the raw name, so the unnamed set
    // shows an empty text and not "default".
    if (!ReadValue(name_.empty() ? L"default" : name_, L"DisplayText", &v) || v.empty()) v = name_;
    return HandOutText(v, text);
  }

 private:
  std::wstring name_;
};

class Service final : public ComObject<IUrlConfig> {
 public:
  HRESULT GetConfig(BSTR name, IUrlConfigObject** config) override {
    if (!config) return E_POINTER;
    *config = new ConfigObject(Text(name));
    return S_OK;
  }
  HRESULT GetSiteIds(BSTR* ids) override {
    if (!ids) return E_POINTER;
    *ids = nullptr;
    const std::wstring file = UrlConfigFile();
    std::wstring keys(64 * 1024, L'\0');
    // A null key name asks for the names of all keys in the section, separated by NUL characters.
    DWORD n = GetPrivateProfileStringW(L"sites", nullptr, L"", keys.data(), static_cast<DWORD>(keys.size()), file.c_str());
    keys.resize(n);
    std::wstring text;
    // Walks the name list: for a and b, the first pass takes position 0 and the second starts at
    // 2. The last name may end at the buffer's end without a NUL.
    for (size_t at = 0; at < keys.size();) {
      size_t end = keys.find(L'\0', at);
      if (end == std::wstring::npos) end = keys.size();
      std::wstring value;
      // Sites with an empty value are skipped, so the result has no blank lines from them.
      if (end > at && ReadValue(L"sites", keys.substr(at, end - at), &value) && !value.empty()) {
        if (!text.empty()) text += L'\n';
        text += value;
      }
      at = end + 1;
    }
    return HandOutText(text, ids);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_UrlConfig, [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

void SetUrlConfigFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().file = path;
}

}  // namespace qx::services

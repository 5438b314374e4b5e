/*
 * Answers for the running mode and its named settings from one process-wide state. The Mode
 * objects hold no data themselves, so each instance the registered factory makes sees the same
 * mode, file path and call log. The mode lives in memory under the mutex, while a setting is read
 * from the ini file at each request, so a new file path counts from the next read. Calls are
 * logged before their arguments are checked, so refused ones are recorded too.
 */
#include "platform/services/contextmode.h"

#include <mutex>

#include "platform/services/comobject.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/contextmode.h"

namespace qx::services {
namespace {

struct State {
  CallLog log;
  std::mutex mu;
  std::wstring mode = L"normal";
  std::wstring file;
};
State& S() {
  // Allocated once and never deleted, so a call that arrives during static destruction at exit
  // still finds a live state.
  static auto* s = new State;
  return *s;
}

class Mode final : public ComObject<IContextMode> {
 public:
  HRESULT Init(LPCOLESTR mode) override {
    std::wstring m = Text(mode);
    S().log.Add({"Init", {m}, {}});
    if (m.empty()) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(S().mu);
    S().mode = m;
    return S_OK;
  }
  HRESULT GetMode(BSTR* mode) override {
    S().log.Add({"GetMode", {}, {}});
    if (!mode) return E_POINTER;
    std::lock_guard<std::mutex> lock(S().mu);
    return HandOutText(S().mode, mode);
  }
  HRESULT GetIntValue(BSTR name, LONG* value) override {
    std::wstring key = Text(name);
    S().log.Add({"GetIntValue", {key}, {}});
    if (!value) return E_POINTER;
    *value = 0;
    if (key.empty()) return E_INVALIDARG;
    std::wstring file;
    {
      std::lock_guard<std::mutex> lock(S().mu);
      file = S().file.empty() ? qx::GetExecutableDir() + L"sim\\contextmode.ini" : S().file;
    }
    // The profile call returns its default for an absent name, so INT32_MIN marks absence: a
    // stored 0 gives S_OK, an absent name gives 0 with S_FALSE.
    const INT kMissing = INT32_MIN;
    INT v = static_cast<INT>(GetPrivateProfileIntW(L"settings", key.c_str(), kMissing, file.c_str()));
    if (v == kMissing) return S_FALSE;
    *value = v;
    return S_OK;
  }
  HRESULT GetTextValue(BSTR name, BSTR* value) override {
    std::wstring key = Text(name);
    S().log.Add({"GetTextValue", {key}, {}});
    if (!value) return E_POINTER;
    *value = nullptr;
    if (key.empty()) return E_INVALIDARG;
    const std::wstring file = File();
    // A marker no setting holds tells a missing name from an empty text.
    const wchar_t kMissing[] = L"\x01";
    // Room for 1023 characters and the terminator; a longer text arrives cut.
    wchar_t buffer[1024] = {};
    GetPrivateProfileStringW(L"texts", key.c_str(), kMissing, buffer, 1024, file.c_str());
    const std::wstring text(buffer);
    if (text == kMissing) {
      HRESULT hr = HandOutText(L"", value);
      return FAILED(hr) ? hr : S_FALSE;
    }
    return HandOutText(text, value);
  }

 private:
  // Locks the mutex itself, and std::mutex is not recursive, so a caller must not hold it already.
  static std::wstring File() {
    std::lock_guard<std::mutex> lock(S().mu);
    return S().file.empty() ? qx::GetExecutableDir() + L"sim\\contextmode.ini" : S().file;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ContextMode, [](REFIID iid, void** ppv) { return HandOut(new Mode, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetContextModeCalls() { return S().log.Calls(); }
void SetContextModeFile(const std::wstring& path) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().file = path;
}
void ResetContextModeForTesting() {
  S().log.Clear();
  std::lock_guard<std::mutex> lock(S().mu);
  S().mode = L"normal";
  S().file.clear();
}

}  // namespace qx::services

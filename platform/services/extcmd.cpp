/*
 * Records every call made to a COM dispatcher object in one process-wide log and decides whether a
 * URL or command line counts as handled. Constructing the static registration object makes the
 * class known to zqcore. All dispatcher objects share the log and the verdict that the free
 * functions at the end read, clear or set.
 */
#include "platform/services/extcmd.h"

#include <cwctype>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  CallLog log;
  std::mutex mu;
  std::optional<bool> verdict;
};
State& S() {
  static auto* s = new State;
  return *s;
}

// Only the first six characters count: "ZORIM:open" is lowered to "zorim:" and passes, while
// "zorim" is too short and fails.
bool DefaultRule(const std::wstring& text) {
  if (text.size() < 6) return false;
  std::wstring scheme = text.substr(0, 6);
  for (wchar_t& c : scheme) c = static_cast<wchar_t>(std::towlower(c));
  return scheme == L"zorim:";
}

HRESULT Dispatch(const char* op, BSTR text, VARIANT_BOOL* handled) {
  std::wstring t = Text(text);
  S().log.Add({op, {t}, {}});
  // The verdict is copied under the lock, so the rule and the write to handled run without it.
  std::optional<bool> verdict;
  {
    std::lock_guard<std::mutex> lock(S().mu);
    verdict = S().verdict;
  }
  bool yes = verdict ? *verdict : DefaultRule(t);
  // A caller may pass null for handled; the call is recorded all the same.
  if (handled) *handled = yes ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

class Dispatcher final : public ComObject<IExternalCmdDispatcher> {
 public:
  HRESULT DispatchProtocolUrl(BSTR url, VARIANT_BOOL* handled) override {
    return Dispatch("DispatchProtocolUrl", url, handled);
  }
  HRESULT DispatchCommandLine(BSTR commandLine, VARIANT_BOOL* handled) override {
    return Dispatch("DispatchCommandLine", commandLine, handled);
  }
  HRESULT SetCurrentUserId(BSTR userId) override {
    S().log.Add({"SetCurrentUserId", {Text(userId)}, {}});
    return S_OK;
  }
  HRESULT NotifyUICommand(BSTR command) override {
    S().log.Add({"NotifyUICommand", {Text(command)}, {}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ExternalCmdDispatcher,
                              [](REFIID iid, void** ppv) { return HandOut(new Dispatcher, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetExternalCmdCalls() { return S().log.Calls(); }
void ClearExternalCmdCalls() { S().log.Clear(); }
void SetExternalCmdVerdict(std::optional<bool> handled) {
  std::lock_guard<std::mutex> lock(S().mu);
  S().verdict = handled;
}

}  // namespace qx::services

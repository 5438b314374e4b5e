/*
 * Answers a login id with the "theme" text of its account, reading and parsing the accounts file
 * anew on each call, so an edit to the file shows at the next request. The class registers its
 * factory during static initialization, and each creation through it makes a new Service, while
 * one call log serves them all.
 */
#include "platform/services/logintheme.h"

#include <cwctype>

#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/services/comobject.h"
#include "platform/services/loginservice.h"
#include "platform/win/files.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

// Allocated once and never deleted, so the log outlives static destruction at exit.
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The "theme" of the account (any case) in the accounts file; empty without one.
std::wstring ThemeOf(const std::wstring& loginId) {
  if (loginId.empty()) return {};
  std::string bytes;
  if (!qx::ReadNativeFileBytes(LoginAccountsFilePath(), &bytes)) return {};
  json_spirit::wmValue root;
  if (!json_spirit::read(qx::Utf8ToWideStd(bytes), root) || root.type() != json_spirit::array_type) return {};
  const std::wstring wanted = Lower(loginId);
  for (const auto& v : root.get_array()) {
    if (v.type() != json_spirit::obj_type) continue;
    const auto& o = v.get_obj();
    auto account = o.find(L"account");
    if (account == o.end() || account->second.type() != json_spirit::str_type) continue;
    // The first matching entry decides: if it has no text theme the result is empty, and a later
    // duplicate is not looked at.
    if (Lower(account->second.get_str()) != wanted) continue;
    auto theme = o.find(L"theme");
    return theme != o.end() && theme->second.type() == json_spirit::str_type ? theme->second.get_str() : std::wstring();
  }
  return {};
}

class Service final : public ComObject<ILoginThemeService> {
 public:
  HRESULT GetBackgroundImage(BSTR loginId, BSTR* image) override {
    // A null result pointer is refused before the lookup, so such a call leaves no log entry.
    if (!image) return E_POINTER;
    const std::wstring id = Text(loginId);
    const std::wstring theme = ThemeOf(id);
    Log().Add({"GetBackgroundImage", {id, theme}, {}});
    return HandOutText(theme, image);
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_LoginThemeService,
                              [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetLoginThemeCalls() { return Log().Calls(); }
void ClearLoginThemeCalls() { Log().Clear(); }

}  // namespace qx::services

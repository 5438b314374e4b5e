/*
 * Hands out COM table objects that turn a key into a text. The provider maps a table name to a
 * file, takes the table from a process-wide cache or loads it, and wraps it together with its
 * name. A lookup asks the overrides first and the loaded table second, both at call time, so an
 * override set later also reaches table objects already handed out. One mutex guards the cache and
 * the overrides.
 */
#include "platform/services/uitext.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "platform/services/comobject.h"
#include "platform/services/texttable.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

struct State {
  std::mutex mu;
  std::map<std::wstring, std::shared_ptr<const TextTable>> tables;  // by table name ("" default)
  // An entry holding std::nullopt is not the same as no entry: the first hides the key, the second
  // lets the table answer.
  std::map<std::wstring, std::map<std::wstring, std::optional<std::wstring>>> overrides;
};
State& S() {
  static State* s = new State;
  return *s;
}

class UiTextTable final : public ComObject<IUiTextTable> {
 public:
  UiTextTable(std::wstring name, std::shared_ptr<const TextTable> table)
      : name_(std::move(name)), table_(std::move(table)) {}

  HRESULT GetText(LPCOLESTR key, BSTR* text) override {
    if (!text) return E_POINTER;
    *text = nullptr;
    if (!key) return E_INVALIDARG;
    std::wstring found;
    bool has = false;
    {
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mu);
      // Kept apart from has, because a hidden key is overridden yet has no text, and must not fall
      // through to the table.
      bool overridden = false;
      auto t = s.overrides.find(name_);
      if (t != s.overrides.end()) {
        auto o = t->second.find(key);
        if (o != t->second.end()) {
          overridden = true;
          has = o->second.has_value();
          if (has) found = *o->second;
        }
      }
      if (!overridden) {
        if (const std::wstring* v = table_->Find(key)) {
          has = true;
          found = *v;
        }
      }
    }
    // A key whose text is present but empty passes this test and yields S_OK, so callers can tell
    // it from a missing one.
    if (!has) return S_FALSE;
    *text = SysAllocStringLen(found.data(), static_cast<UINT>(found.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::wstring name_;
  std::shared_ptr<const TextTable> table_;
};

class UiTextProvider final : public ComObject<IUiTextProvider> {
 public:
  HRESULT GetTextTable(LPCOLESTR name, IUiTextTable** table) override {
    if (!table) return E_POINTER;
    *table = nullptr;
    std::wstring tableName = name ? name : L"";
    std::string file = TextTableFile(qx::NativePath(qx::GetExecutableDir()), tableName);
    if (file.empty()) return E_INVALIDARG;
    std::shared_ptr<const TextTable> loaded;
    {
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mu);
      auto it = s.tables.find(tableName);
      if (it != s.tables.end()) loaded = it->second;
    }
    if (!loaded) {
      auto fresh = std::make_shared<TextTable>();
      // The file is read without the lock, so lookups in other tables don't wait for it. A default
      // table that fails to load is still cached, as it stands, and isn't read again; a named one
      // is not cached, so the next request tries its file again.
      if (!fresh->LoadFile(file) && !tableName.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
      State& s = S();
      std::lock_guard<std::mutex> lock(s.mu);
      // If two threads loaded the same table, emplace keeps the first entry and drops the second
      // copy, so both callers share one table.
      loaded = s.tables.emplace(tableName, std::move(fresh)).first->second;
    }
    *table = new UiTextTable(tableName, std::move(loaded));
    return S_OK;
  }
};

struct Registration {
  Registration() { InstallUiTextProvider(); }
} g_registration;

}  // namespace

void InstallUiTextProvider() {
  qx::zqcore::SetUiTextProviderSource([](IUiTextProvider** provider) -> HRESULT {
    if (!provider) return E_POINTER;
    *provider = new UiTextProvider;
    return S_OK;
  });
}

void SetUiTextOverride(const std::wstring& table, const std::wstring& key, std::optional<std::wstring> text) {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.overrides[table][key] = std::move(text);
}

void ClearUiTextOverrides() {
  State& s = S();
  std::lock_guard<std::mutex> lock(s.mu);
  s.overrides.clear();
}

}  // namespace qx::services

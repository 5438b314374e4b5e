/*
 * Serves typed options from database files through layered COM objects: a ConfigDb caches one
 * ConfigStore per file, which wraps one OptionStore, which converts between COM types and the
 * values of an OptionDb. Because of the cache, repeated requests to the same ConfigDb share one
 * object and its pending writes. GetUserStore picks its file from the process-wide current user at
 * the moment of the call, so SetConfigUser must come first. The path functions turn a user id into
 * a folder name that is also the cache key.
 */
#include "platform/services/configdb.h"

#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/services/calllog.h"
#include "platform/services/comobject.h"
#include "platform/services/digest.h"
#include "platform/services/optiondb.h"
#include "platform/win/paths.h"
#include "platform/zqcore/zqcore.h"

namespace fs = std::filesystem;

namespace qx::services {
namespace {

// Guards g_user, which is shared by all ConfigDb objects; the stores have their own mutex.
std::mutex g_userMu;

CallLog& RepairCalls() {
  static CallLog* log = new CallLog;
  return *log;
}
std::wstring g_user;

// Adds the separator only when it is missing: "/m" and "/m/" both give "/m/AppData/DedUdiderivo/".
// An empty root gives a relative path.
std::string ProductRoot() {
  std::string root = qx::NativePath(qx::GetMachineRoot());
  if (!root.empty() && root.back() != '/') root.push_back('/');
  return root + "AppData/DedUdiderivo/";
}

bool ValidName(LPCOLESTR name) { return name && *name; }

// Reads a number and checks it against the caller's range before any narrowing, so a stored 300
// read as a byte gives DISP_E_OVERFLOW instead of 44.
HRESULT ReadNumber(OptionDb& db, LPCOLESTR name, int64_t lo, int64_t hi, int64_t* out) {
  if (!ValidName(name)) return E_INVALIDARG;
  OptionValue v;
  HRESULT hr = db.Get(name, &v);
  // S_FALSE for an option never written leaves here too, with *out unset. Callers must therefore
  // test for S_OK, not SUCCEEDED.
  if (hr != S_OK) return hr;
  if (v.kind == OptionKind::Text) return DISP_E_TYPEMISMATCH;
  if (v.number < lo || v.number > hi) return DISP_E_OVERFLOW;
  *out = v.number;
  return S_OK;
}

HRESULT WriteValue(OptionDb& db, LPCOLESTR name, OptionValue v) {
  if (!ValidName(name)) return E_INVALIDARG;
  db.Set(name, std::move(v));
  return S_OK;
}

class OptionStore final : public ComObject<IOptionStore> {
 public:
  explicit OptionStore(std::shared_ptr<OptionDb> db) : db_(std::move(db)) {}
  OptionDb& Db() { return *db_; }

  HRESULT Commit(LPCOLESTR name) override {
    if (!ValidName(name)) return E_INVALIDARG;
    return db_->Commit(name);
  }
  HRESULT GetString(LPCOLESTR name, BSTR* value) override {
    if (!value) return E_POINTER;
    if (!ValidName(name)) return E_INVALIDARG;
    OptionValue v;
    HRESULT hr = db_->Get(name, &v);
    if (hr != S_OK) return hr;
    if (v.kind != OptionKind::Text) return DISP_E_TYPEMISMATCH;
    // The new text is allocated before the old one is freed, so running out of memory leaves the
    // caller's string intact. *value must be null or a valid BSTR on entry.
    BSTR text = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
    if (!text) return E_OUTOFMEMORY;
    SysFreeString(*value);
    *value = text;
    return S_OK;
  }
  HRESULT GetBool(LPCOLESTR name, VARIANT_BOOL* value) override {
    if (!value) return E_POINTER;
    int64_t n;
    // The full 64-bit range is allowed, so 5 and -1 both read as true and only 0 as false.
    HRESULT hr = ReadNumber(*db_, name, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), &n);
    if (hr == S_OK) *value = n ? VARIANT_TRUE : VARIANT_FALSE;
    return hr;
  }
  HRESULT GetByte(LPCOLESTR name, BYTE* value) override { return Get<BYTE>(name, value); }
  HRESULT GetShort(LPCOLESTR name, SHORT* value) override { return Get<SHORT>(name, value); }
  HRESULT GetInt(LPCOLESTR name, LONG* value) override { return Get<LONG>(name, value); }
  HRESULT GetInt64(LPCOLESTR name, LONGLONG* value) override { return Get<LONGLONG>(name, value); }

  HRESULT SetString(LPCOLESTR name, LPCOLESTR value) override {
    return WriteValue(*db_, name, OptionValue::Text(value ? value : L""));
  }
  HRESULT SetBool(LPCOLESTR name, VARIANT_BOOL value) override {
    // VARIANT_TRUE is -1, so a stored true reads back as -1 through GetInt but overflows in
    // GetByte, whose range starts at 0.
    return WriteValue(*db_, name, OptionValue::Number(OptionKind::Bool, value ? VARIANT_TRUE : VARIANT_FALSE));
  }
  HRESULT SetByte(LPCOLESTR name, BYTE value) override {
    return WriteValue(*db_, name, OptionValue::Number(OptionKind::Byte, value));
  }
  HRESULT SetShort(LPCOLESTR name, SHORT value) override {
    return WriteValue(*db_, name, OptionValue::Number(OptionKind::Short, value));
  }
  HRESULT SetInt(LPCOLESTR name, LONG value) override {
    return WriteValue(*db_, name, OptionValue::Number(OptionKind::Int, value));
  }
  HRESULT SetInt64(LPCOLESTR name, ULONG low, LONG high) override {
    // Joins the halves as unsigned bits: high 1 and low 5 give 4294967301, high -1 and low
    // 0xFFFFFFFE give -2.
    uint64_t bits = (static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low;
    return WriteValue(*db_, name, OptionValue::Number(OptionKind::Int64, static_cast<int64_t>(bits)));
  }

 private:
  // The limits of T are the accepted range, and *value is written only on S_OK, so the caller's
  // preset survives a missing option or an error.
  template <class T>
  HRESULT Get(LPCOLESTR name, T* value) {
    if (!value) return E_POINTER;
    int64_t n;
    HRESULT hr = ReadNumber(*db_, name, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), &n);
    if (hr == S_OK) *value = static_cast<T>(n);
    return hr;
  }

  std::shared_ptr<OptionDb> db_;
};

class ConfigStore final : public ComObject<IConfigStore> {
 public:
  // Takes its own reference, so the creator still has to release the one it holds. An option store
  // handed out can outlive this object.
  explicit ConfigStore(OptionStore* options) : options_(options) { options_->AddRef(); }
  ~ConfigStore() override { options_->Release(); }

  HRESULT GetSettings(IOptionStore** settings) override {
    if (!settings) return E_POINTER;
    options_->AddRef();
    *settings = options_;
    return S_OK;
  }
  HRESULT GetStore(IUnknown** store) override {
    if (!store) return E_POINTER;
    options_->AddRef();
    *store = options_;
    return S_OK;
  }
  HRESULT Close() override { return options_->Db().Close(); }

 private:
  OptionStore* options_;
};

// Resolves links and ".." in the parts that exist, so two spellings of one file match. If either
// path cannot be resolved, the texts are compared as they are.
bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec1, ec2;
  fs::path pa = fs::weakly_canonical(a, ec1), pb = fs::weakly_canonical(b, ec2);
  if (ec1 || ec2) return a == b;
  return pa == pb;
}

// Owns one reference to each cached store and adds another for each caller, so stores still in use
// survive its destruction. The mutex covers the cache and the list of databases.
class ConfigDb final : public ComObject<IConfigDB> {
 public:
  ~ConfigDb() override {
    if (machine_) machine_->Release();
    for (auto& [name, store] : users_) store->Release();
  }

  HRESULT GetMachineStore(IConfigStore** store) override {
    if (!store) return E_POINTER;
    std::lock_guard<std::mutex> lock(mu_);
    if (!machine_) machine_ = NewStore(GlobalDataDir() + "gconf2.db");
    machine_->AddRef();
    *store = machine_;
    return S_OK;
  }

  HRESULT GetUserStore(IConfigStore** store) override {
    if (!store) return E_POINTER;
    // Worked out before mu_ is taken, so the user mutex and this one are never held together here.
    std::string folder = UserDataDir(GetConfigUser());
    std::lock_guard<std::mutex> lock(mu_);
    // A folder seen for the first time gets a null entry, which is filled under the same lock; two
    // threads cannot open the same file twice through this object.
    ConfigStore*& slot = users_[folder];
    if (!slot) slot = NewStore(folder + "uconf2.db");
    slot->AddRef();
    *store = slot;
    return S_OK;
  }

  HRESULT RepairDB(LPCOLESTR path) override {
    RepairCalls().Add({"RepairDB", {Text(path)}, {}});
    if (!path || !*path) return E_INVALIDARG;
    std::string native = qx::NativePath(path);
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& db : dbs_) {
      // A file this object has open is repaired through its live OptionDb, so that the open
      // database is not bypassed. The mutex stays held meanwhile, and requests for stores wait.
      if (SameFile(db->Path(), native)) return db->RepairInPlace();
    }
    return OptionDb::Repair(native);
  }

 private:
  // The caller must hold mu_. The option store starts with one reference, gets a second from
  // ConfigStore and drops back to one at the Release. The returned store carries its creator's
  // reference, which the cache takes over.
  ConfigStore* NewStore(const std::string& path) {
    auto db = std::make_shared<OptionDb>(path);
    dbs_.push_back(db);
    auto* options = new OptionStore(db);
    auto* store = new ConfigStore(options);
    options->Release();
    return store;
  }

  std::mutex mu_;
  ConfigStore* machine_ = nullptr;
  std::map<std::string, ConfigStore*> users_;
  // Shares ownership with the option stores, so a database stays listed for RepairDB as long as
  // this object lives.
  std::vector<std::shared_ptr<OptionDb>> dbs_;
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_ConfigDB, [](REFIID iid, void** ppv) {
      return HandOut(new ConfigDb, iid, ppv);
    });
  }
} g_registration;

}  // namespace

std::string GlobalDataDir() { return ProductRoot() + "global/"; }

std::vector<ServiceCall> GetRepairDbCalls() { return RepairCalls().Calls(); }
void ClearRepairDbCalls() { RepairCalls().Clear(); }

namespace {

// Every byte that is not a letter, a digit or "-" (nor "_" or "." after the first) as "%XX".
std::string EscapedFolderName(const std::wstring& userId) {
  std::string bytes = qx::WideToUtf8Std(userId), out;
  static const char* hex = "0123456789ABCDEF";
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Escaping a leading "_" or "." keeps ids away from special names: the id "_default" becomes
    // "%5Fdefault", apart from the empty id's folder, and ".." becomes "%2E.".
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                ((c == '_' || c == '.') && i > 0);
    if (safe) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

}  // namespace

std::string UserFolderName(const std::wstring& userId) {
  if (userId.empty()) return "_default";
  std::string full = EscapedFolderName(userId);
  if (full.size() <= kMaxFolderNameBytes) return full;
  // A cut prefix, still readable, and a digest of the whole id. "~" is always escaped in the short
  // form, so a long id never takes the name of a short one.
  const std::string digest = Sha256Hex(qx::WideToUtf8Std(userId)).substr(0, 32);
  // 255 - 1 - 32 leaves 222 bytes for the prefix. The loop below takes off at most two more, when
  // the cut falls inside a "%XX".
  size_t cut = kMaxFolderNameBytes - 1 - digest.size();
  while (cut > 0 && (full[cut - 1] == '%' || (cut >= 2 && full[cut - 2] == '%'))) --cut;  // never half an escape
  return full.substr(0, cut) + "~" + digest;
}

std::string UserDataDir(const std::wstring& userId) { return ProductRoot() + "users/" + UserFolderName(userId) + "/"; }

void SetConfigUser(const std::wstring& userId) {
  std::lock_guard<std::mutex> lock(g_userMu);
  g_user = userId;
}

std::wstring GetConfigUser() {
  std::lock_guard<std::mutex> lock(g_userMu);
  return g_user;
}

}  // namespace qx::services

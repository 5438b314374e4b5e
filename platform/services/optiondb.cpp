#include "platform/services/optiondb.h"

#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <vector>

#include "platform/base/codepage.h"

namespace fs = std::filesystem;

namespace qx::services {
namespace {

const char* kSchema =
    "CREATE TABLE IF NOT EXISTS options("
    " name TEXT PRIMARY KEY NOT NULL,"
    " kind INTEGER NOT NULL,"
    " num INTEGER NOT NULL DEFAULT 0,"
    " text TEXT) WITHOUT ROWID";

const char* kRead = "SELECT kind, num, text FROM options WHERE name = ?";

struct Stmt {
  sqlite3_stmt* s = nullptr;
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s, nullptr); }
  ~Stmt() { sqlite3_finalize(s); }
  explicit operator bool() const { return s != nullptr; }
};

HRESULT FromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW: return S_OK;
    case SQLITE_NOMEM: return E_OUTOFMEMORY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN: return E_ACCESSDENIED;
    default: return E_FAIL;
  }
}

bool IsDamage(int rc) { return (rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT; }

std::string Utf8(const std::wstring& w) { return qx::WideToUtf8Std(w); }

bool ValidKind(int k) { return k >= static_cast<int>(OptionKind::Text) && k <= static_cast<int>(OptionKind::Int64); }

// A store is a few pages, yet SQLite's default set-up wrote 20 cache slots (about 88 KB) for
// each connection as it opened: pages are allocated as they are read instead. It must come before
// SQLite's first use; if something opened a database earlier, the default simply stays.
void ConfigureSqlite() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0); });
}

int OpenRaw(const std::string& path, int flags, sqlite3** out) {
  *out = nullptr;
  ConfigureSqlite();
  int rc = sqlite3_open_v2(path.c_str(), out, flags, nullptr);
  if (rc != SQLITE_OK) {
    if (*out) sqlite3_close(*out);
    *out = nullptr;
    return rc;
  }
  sqlite3_busy_timeout(*out, 2000);
  return rc;
}

enum class Health { Sound, Damaged, Unreadable };

// A failure that says nothing about the file's content (locked, out of memory, no access, an I/O
// error): such a file is left as it is.
bool IsTransient(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_NOMEM:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_READONLY: return true;
    default: return false;
  }
}

// The file cannot be had at all (no access, not a file), or it is damaged beyond replacing.
bool CannotOpen(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return true;
    default: return false;
  }
}

// The whole check: the file must read as a database whose pages are sound and whose options
// table, if present, has the expected columns.
Health CheckHealth(sqlite3* db) {
  auto failed = [db] { return IsTransient(sqlite3_errcode(db)) ? Health::Unreadable : Health::Damaged; };
  {
    Stmt st(db, "PRAGMA integrity_check");
    if (!st) return failed();
    int rc = sqlite3_step(st.s);
    if (rc != SQLITE_ROW) return IsTransient(rc) ? Health::Unreadable : Health::Damaged;
    const unsigned char* t = sqlite3_column_text(st.s, 0);
    if (!t || std::string(reinterpret_cast<const char*>(t)) != "ok") return Health::Damaged;
  }
  Stmt probe(db, "SELECT name FROM sqlite_master WHERE type='table' AND name='options'");
  if (!probe) return failed();
  int rc = sqlite3_step(probe.s);
  if (rc == SQLITE_DONE) return Health::Sound;  // no table yet: created on use
  if (rc != SQLITE_ROW) return IsTransient(rc) ? Health::Unreadable : Health::Damaged;
  Stmt cols(db, "SELECT name, kind, num, text FROM options LIMIT 0");
  return cols ? Health::Sound : failed();
}

// The first free name for a rescued copy: "<path>.damaged", then "<path>.damaged.2", ... so that
// no earlier rescue is overwritten (nor its side files).
std::string RescueName(const std::string& path) {
  std::error_code ec;
  for (int n = 1;; ++n) {
    std::string name = path + ".damaged" + (n == 1 ? std::string() : "." + std::to_string(n));
    bool taken = fs::exists(fs::symlink_status(name, ec));
    for (const char* side : {"-journal", "-wal", "-shm"}) taken = taken || fs::exists(fs::symlink_status(name + side, ec));
    if (!taken) return name;
  }
}

struct Row {
  std::string name;
  int kind;
  int64_t num;
  std::string text;
  bool hasText;
};

// Reads rows until the first error; a damaged page ends the salvage there.
std::vector<Row> Salvage(const std::string& path) {
  std::vector<Row> rows;
  sqlite3* db = nullptr;
  if (OpenRaw(path, SQLITE_OPEN_READONLY, &db) != SQLITE_OK) return rows;
  {
    Stmt st(db, "SELECT name, kind, num, text FROM options");
    if (st) {
      while (sqlite3_step(st.s) == SQLITE_ROW) {
        const unsigned char* n = sqlite3_column_text(st.s, 0);
        int kind = sqlite3_column_int(st.s, 1);
        if (!n || !ValidKind(kind)) continue;
        Row r;
        r.name = reinterpret_cast<const char*>(n);
        r.kind = kind;
        r.num = sqlite3_column_int64(st.s, 2);
        const unsigned char* t = sqlite3_column_text(st.s, 3);
        r.hasText = t != nullptr;
        if (t) r.text = reinterpret_cast<const char*>(t);
        rows.push_back(std::move(r));
      }
    }
  }
  sqlite3_close(db);
  return rows;
}

bool WriteFresh(const std::string& path, const std::vector<Row>& rows) {
  std::error_code ec;
  fs::remove(path, ec);
  sqlite3* db = nullptr;
  if (OpenRaw(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db) != SQLITE_OK) return false;
  bool ok = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK &&
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (ok) {
    Stmt ins(db, "INSERT OR REPLACE INTO options(name, kind, num, text) VALUES(?,?,?,?)");
    ok = static_cast<bool>(ins);
    for (size_t i = 0; ok && i < rows.size(); ++i) {
      const Row& r = rows[i];
      sqlite3_bind_text(ins.s, 1, r.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins.s, 2, r.kind);
      sqlite3_bind_int64(ins.s, 3, r.num);
      if (r.hasText) sqlite3_bind_text(ins.s, 4, r.text.c_str(), -1, SQLITE_TRANSIENT);
      else sqlite3_bind_null(ins.s, 4);
      ok = sqlite3_step(ins.s) == SQLITE_DONE;
      sqlite3_reset(ins.s);
    }
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

}  // namespace

namespace {
// Stores that are never released (the object table keeps its instances for the process) still
// commit at exit.
struct LiveStores {
  std::mutex mu;
  std::set<OptionDb*> stores;
};
LiveStores& Live() {
  static LiveStores* live = new LiveStores;
  return *live;
}
struct ExitFlush {
  ~ExitFlush() {
    LiveStores& live = Live();
    std::lock_guard<std::mutex> lock(live.mu);
    for (OptionDb* db : live.stores) db->Close();
  }
} g_exitFlush;
}  // namespace

OptionDb::OptionDb(std::string path) : path_(std::move(path)) {
  LiveStores& live = Live();
  std::lock_guard<std::mutex> lock(live.mu);
  live.stores.insert(this);
}

OptionDb::~OptionDb() {
  {
    LiveStores& live = Live();
    std::lock_guard<std::mutex> lock(live.mu);
    live.stores.erase(this);
  }
  Close();
  std::lock_guard<std::mutex> lock(mu_);
  CloseLocked();  // also a store kept in memory
}

HRESULT OptionDb::EnsureOpenLocked() {
  if (db_) return S_OK;
  std::error_code ec;
  fs::path p(path_);
  if (p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
  int rc = OpenRaw(path_, flags, &db_);
  if (rc == SQLITE_OK) rc = PrepareTableLocked();
  if (rc != SQLITE_OK && IsDamage(rc)) {
    CloseLocked();
    rc = SQLITE_CANTOPEN;
    if (SUCCEEDED(Repair(path_))) {
      rc = OpenRaw(path_, flags, &db_);
      if (rc == SQLITE_OK) rc = PrepareTableLocked();
    }
  }
  if (rc == SQLITE_OK) return S_OK;
  std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
  CloseLocked();
  if (!CannotOpen(rc)) return FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc);  // locked, say: the next use tries again
  // The file stays as it is, so its settings are there again once it can be opened; until then
  // this run keeps its settings in memory.
  rc = OpenRaw(":memory:", flags, &db_);
  if (rc == SQLITE_OK) rc = PrepareTableLocked();
  if (rc != SQLITE_OK) {
    CloseLocked();
    return FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc);
  }
  inMemory_ = true;
  std::fprintf(stderr, "option store: %s cannot be opened (%s); settings are kept in memory for this run\n",
               path_.c_str(), why.c_str());
  return S_OK;
}

// The read is prepared once per opening, and preparing it is also the look for the table: the
// table's definition is only run where the read cannot be prepared because the table (or one of
// its columns) is missing. Running it on every open cost more than the read (parsing it is the
// dearest statement of a start). Any other failure is the opening's answer, as it was for the
// definition.
int OptionDb::PrepareTableLocked() {
  int rc = sqlite3_prepare_v2(db_, kRead, -1, &read_, nullptr);
  if (rc != SQLITE_ERROR) return rc;
  rc = sqlite3_exec(db_, kSchema, nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) sqlite3_prepare_v2(db_, kRead, -1, &read_, nullptr);  // a failure shows at the read
  return rc;
}

void OptionDb::CloseLocked() {
  sqlite3_finalize(read_);
  read_ = nullptr;
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
  inMemory_ = false;
}

bool OptionDb::InMemory() {
  std::lock_guard<std::mutex> lock(mu_);
  return inMemory_;
}

HRESULT OptionDb::Get(const std::wstring& name, OptionValue* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = pending_.find(name);
  if (it != pending_.end()) {
    *out = it->second;
    return S_OK;
  }
  HRESULT hr = EnsureOpenLocked();
  if (FAILED(hr)) return hr;
  if (!read_ && sqlite3_prepare_v2(db_, kRead, -1, &read_, nullptr) != SQLITE_OK) return E_FAIL;
  // Reset at once after each read, so that the kept statement never holds the file's read lock.
  struct Done {
    sqlite3_stmt* s;
    ~Done() {
      sqlite3_reset(s);
      sqlite3_clear_bindings(s);
    }
  } done{read_};
  std::string key = Utf8(name);
  sqlite3_bind_text(read_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(read_);
  if (rc == SQLITE_DONE) return S_FALSE;
  if (rc != SQLITE_ROW) return FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc);
  int kind = sqlite3_column_int(read_, 0);
  if (!ValidKind(kind)) return S_FALSE;  // a row this store never writes
  out->kind = static_cast<OptionKind>(kind);
  out->number = sqlite3_column_int64(read_, 1);
  const unsigned char* t = sqlite3_column_text(read_, 2);
  out->text = t ? qx::Utf8ToWideStd(reinterpret_cast<const char*>(t)) : std::wstring();
  return S_OK;
}

void OptionDb::Set(const std::wstring& name, OptionValue value) {
  std::lock_guard<std::mutex> lock(mu_);
  pending_[name] = std::move(value);
}

HRESULT OptionDb::WriteLocked(const std::map<std::wstring, OptionValue>& rows) {
  if (rows.empty()) return S_OK;
  HRESULT hr = EnsureOpenLocked();
  if (FAILED(hr)) return hr;
  int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc);
  {
    Stmt ins(db_, "INSERT OR REPLACE INTO options(name, kind, num, text) VALUES(?,?,?,?)");
    if (!ins) rc = SQLITE_ERROR;
    for (auto it = rows.begin(); rc == SQLITE_OK && it != rows.end(); ++it) {
      std::string key = Utf8(it->first);
      sqlite3_bind_text(ins.s, 1, key.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(ins.s, 2, static_cast<int>(it->second.kind));
      sqlite3_bind_int64(ins.s, 3, it->second.kind == OptionKind::Text ? 0 : it->second.number);
      if (it->second.kind == OptionKind::Text) {
        std::string text = Utf8(it->second.text);
        sqlite3_bind_text(ins.s, 4, text.c_str(), -1, SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_null(ins.s, 4);
      }
      int step = sqlite3_step(ins.s);
      if (step != SQLITE_DONE) rc = step;
      sqlite3_reset(ins.s);
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc);
  }
  return S_OK;
}

HRESULT OptionDb::Commit(const std::wstring& name) {
  std::lock_guard<std::mutex> lock(mu_);
  if (name == L"*") {
    HRESULT hr = WriteLocked(pending_);
    if (SUCCEEDED(hr)) pending_.clear();
    return hr;
  }
  auto it = pending_.find(name);
  if (it == pending_.end()) return S_OK;
  std::map<std::wstring, OptionValue> one;
  one.insert(*it);
  HRESULT hr = WriteLocked(one);
  if (SUCCEEDED(hr)) pending_.erase(name);
  return hr;
}

HRESULT OptionDb::Close() {
  std::lock_guard<std::mutex> lock(mu_);
  HRESULT hr = WriteLocked(pending_);
  if (SUCCEEDED(hr)) pending_.clear();
  // The settings of a store kept in memory last for the run.
  if (!inMemory_) CloseLocked();
  return hr;
}

HRESULT OptionDb::RepairInPlace() {
  std::lock_guard<std::mutex> lock(mu_);
  // A store already open checks its file through its own connection: a sound file (the usual
  // start) then costs no second open and no reopen after it. Its cached pages are dropped first,
  // so the check reads what is on disk now.
  if (db_ && !inMemory_) {
    sqlite3_db_release_memory(db_);
    if (CheckHealth(db_) == Health::Sound) return S_OK;
  }
  if (!inMemory_) CloseLocked();
  return Repair(path_);
}

HRESULT OptionDb::Repair(const std::string& path) {
  std::error_code ec;
  if (path.empty()) return E_INVALIDARG;
  if (!fs::exists(path, ec)) return S_OK;
  if (fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0 && !ec) return S_OK;  // a new database
  sqlite3* db = nullptr;
  int rc = OpenRaw(path, SQLITE_OPEN_READWRITE, &db);
  if (rc != SQLITE_OK) {
    // Not opened is not damaged (no access, not a file, locked): nothing is moved.
    std::fprintf(stderr, "option store: %s cannot be opened for its check (%s); it is left as it is\n", path.c_str(),
                 sqlite3_errstr(rc));
    return IsDamage(rc) ? E_FAIL : (FromSqlite(rc) == S_OK ? E_FAIL : FromSqlite(rc));
  }
  Health health = CheckHealth(db);
  sqlite3_close(db);
  if (health == Health::Sound) return S_OK;
  if (health == Health::Unreadable) {
    std::fprintf(stderr, "option store: %s could not be checked; it is left as it is\n", path.c_str());
    return E_ACCESSDENIED;
  }

  std::vector<Row> rows = Salvage(path);
  std::string tmp = path + ".repair";
  if (!WriteFresh(tmp, rows)) {
    fs::remove(tmp, ec);
    return E_FAIL;
  }
  // The damaged file is kept for inspection, beside every earlier one; its journal must not be
  // replayed onto the new file.
  const std::string rescued = RescueName(path);
  fs::rename(path, rescued, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return E_ACCESSDENIED;
  }
  for (const char* side : {"-journal", "-wal", "-shm"}) {
    if (fs::exists(path + side, ec)) fs::rename(path + side, rescued + side, ec);
  }
  fs::rename(tmp, path, ec);
  return ec ? E_FAIL : S_FALSE;
}

}  // namespace qx::services

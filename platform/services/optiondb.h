// The SQLite file behind one option store: typed values by name, written when committed.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/wintypes.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::services {

enum class OptionKind : int { Text = 1, Bool = 2, Byte = 3, Short = 4, Int = 5, Int64 = 6 };

struct OptionValue {
  OptionKind kind = OptionKind::Int;
  int64_t number = 0;
  std::wstring text;

  static OptionValue Text(std::wstring t) { return {OptionKind::Text, 0, std::move(t)}; }
  static OptionValue Number(OptionKind k, int64_t n) { return {k, n, {}}; }
  bool operator==(const OptionValue&) const = default;
};

// Thread-safe. Sets stay pending until committed by name (or "*"); reads see pending values first.
// Close and destruction commit what is still pending, so a write is never dropped silently.
// The file is opened on first use and created when missing; a file that is not a readable
// database is repaired (see Repair) before use. A file that cannot be opened at all (no access,
// not a file) is left untouched: the store then keeps its values in memory for the rest of the
// run (InMemory), and says so on standard error.
class OptionDb {
 public:
  explicit OptionDb(std::string path);
  ~OptionDb();
  OptionDb(const OptionDb&) = delete;
  OptionDb& operator=(const OptionDb&) = delete;

  const std::string& Path() const { return path_; }

  // S_OK with the value, S_FALSE when the option was never written, a failure when the file
  // cannot be read.
  HRESULT Get(const std::wstring& name, OptionValue* out);
  void Set(const std::wstring& name, OptionValue value);
  // "*" commits every pending value in one transaction.
  HRESULT Commit(const std::wstring& name);
  // Commits what is pending and closes the file; the next call opens it again.
  HRESULT Close();
  // Repair of this store's own file, while no use of the store can reopen it; pending values stay.
  HRESULT RepairInPlace();
  // True while this run's values live in memory because the file could not be opened.
  bool InMemory();

  // Checks the database file; one that opens and fails its check is moved aside under the first
  // free name of "<path>.damaged", "<path>.damaged.2", ..., and a new file holding every row that
  // could still be read takes its place. A file that cannot be opened or checked (no access, not a
  // file, locked) is left alone. S_OK: sound (or missing), S_FALSE: repaired, a failure: not
  // checked, or it could not be replaced.
  static HRESULT Repair(const std::string& path);

 private:
  HRESULT EnsureOpenLocked();
  HRESULT WriteLocked(const std::map<std::wstring, OptionValue>& rows);
  void CloseLocked();
  int PrepareTableLocked();

  std::string path_;
  std::mutex mu_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* read_ = nullptr;  // the read of one option, kept while db_ is open
  bool inMemory_ = false;
  std::map<std::wstring, OptionValue> pending_;
};

}  // namespace qx::services

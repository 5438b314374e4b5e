#include "platform/services/optiondb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>
#include <iterator>

#include "platform/services/tests/testroot.h"

namespace fs = std::filesystem;
using qx::services::OptionDb;
using qx::services::OptionKind;
using qx::services::OptionValue;
using qx::services::testing::TestDir;

namespace {

OptionValue Num(OptionKind k, int64_t n) { return OptionValue::Number(k, n); }

TEST(OptionDb, NeverWrittenOptionAnswersSFalseAndLeavesTheValue) {
  TestDir dir("missing");
  OptionDb db(dir.file("a.db"));
  OptionValue v = OptionValue::Text(L"default");
  EXPECT_EQ(db.Get(L"popchatdlg", &v), S_FALSE);
  EXPECT_EQ(v, OptionValue::Text(L"default"));
  // The file is made on first use, in a folder that did not exist yet.
  OptionDb nested(dir.file("x/y/b.db"));
  EXPECT_EQ(nested.Get(L"popchatdlg", &v), S_FALSE);
  EXPECT_TRUE(fs::exists(dir.file("x/y/b.db")));
}

TEST(OptionDb, EveryKindSurvivesAReopen) {
  TestDir dir("roundtrip");
  struct Case {
    const wchar_t* name;
    OptionValue value;
  };
  const Case cases[] = {
      {L"text", OptionValue::Text(L"hello world")},
      {L"text.empty", OptionValue::Text(L"")},
      {L"text.wide", OptionValue::Text(L"\u4e2d\u6587 \U0001F600 end")},
      {L"bool.true", Num(OptionKind::Bool, VARIANT_TRUE)},
      {L"bool.false", Num(OptionKind::Bool, VARIANT_FALSE)},
      {L"byte", Num(OptionKind::Byte, 255)},
      {L"short", Num(OptionKind::Short, -32768)},
      {L"int", Num(OptionKind::Int, std::numeric_limits<int32_t>::min())},
      {L"int64.max", Num(OptionKind::Int64, std::numeric_limits<int64_t>::max())},
      {L"int64.min", Num(OptionKind::Int64, std::numeric_limits<int64_t>::min())},
      {L"\u540d\u5b57", Num(OptionKind::Int, 7)},
  };
  {
    OptionDb db(dir.file("rt.db"));
    for (const Case& c : cases) db.Set(c.name, c.value);
    ASSERT_EQ(db.Commit(L"*"), S_OK);
  }
  OptionDb again(dir.file("rt.db"));
  for (const Case& c : cases) {
    OptionValue got;
    ASSERT_EQ(again.Get(c.name, &got), S_OK) << (&c - cases);
    EXPECT_EQ(got, c.value);
  }
}

// Whatever the file holds when a store first opens it, the store reads and writes it, and its
// read between uses never keeps another store (another process) from writing the file.
TEST(OptionDb, EveryStartingFileIsReadAndWrittenAndLeftFreeForOthers) {
  TestDir dir("starting");
  struct Case {
    const char* name;
    const char* sql;  // run on the file before the store opens it; null: no file
    HRESULT firstRead;
  } cases[] = {
      {"no file", nullptr, S_FALSE},
      {"an empty file", "", S_FALSE},
      {"a database with another table only", "CREATE TABLE other(x INTEGER)", S_FALSE},
      {"a store of an earlier run",
       "CREATE TABLE options(name TEXT PRIMARY KEY NOT NULL, kind INTEGER NOT NULL, num INTEGER NOT NULL "
       "DEFAULT 0, text TEXT) WITHOUT ROWID; INSERT INTO options VALUES('a', 5, 7, NULL)",
       S_OK},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("s" + std::to_string(n++) + ".db");
    if (c.sql) {
      std::ofstream(path, std::ios::binary).flush();
      sqlite3* raw = nullptr;
      ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
      ASSERT_EQ(sqlite3_exec(raw, c.sql, nullptr, nullptr, nullptr), SQLITE_OK);
      sqlite3_close(raw);
    }
    OptionDb first(path);
    OptionValue v;
    ASSERT_EQ(first.Get(L"a", &v), c.firstRead);
    if (c.firstRead == S_OK) {
      EXPECT_EQ(v, Num(OptionKind::Int, 7));
    }
    first.Set(L"b", OptionValue::Text(L"written first"));
    ASSERT_EQ(first.Commit(L"*"), S_OK);
    ASSERT_EQ(first.Get(L"b", &v), S_OK);

    OptionDb other(path);
    ASSERT_EQ(other.Get(L"b", &v), S_OK);
    EXPECT_EQ(v, OptionValue::Text(L"written first"));
    other.Set(L"c", Num(OptionKind::Int64, 1LL << 40));
    ASSERT_EQ(other.Commit(L"*"), S_OK) << "the first store's read must not hold the file";
    ASSERT_EQ(first.Get(L"c", &v), S_OK);
    EXPECT_EQ(v, Num(OptionKind::Int64, 1LL << 40));
    first.Set(L"b", OptionValue::Text(L"written again"));
    ASSERT_EQ(first.Commit(L"*"), S_OK) << "nor the other's";
    ASSERT_EQ(other.Get(L"b", &v), S_OK);
    EXPECT_EQ(v, OptionValue::Text(L"written again"));
  }
}

TEST(OptionDb, CommitWritesOnlyWhatItNames) {
  TestDir dir("commit");
  std::string path = dir.file("c.db");
  OptionDb writer(path);
  writer.Set(L"a", Num(OptionKind::Int, 1));
  writer.Set(L"b", Num(OptionKind::Int, 2));
  writer.Set(L"c", OptionValue::Text(L"three"));
  OptionValue v;
  EXPECT_EQ(writer.Get(L"b", &v), S_OK);  // pending values are read back at once
  EXPECT_EQ(v.number, 2);

  ASSERT_EQ(writer.Commit(L"a"), S_OK);
  {
    OptionDb other(path);  // another process sees only committed rows
    EXPECT_EQ(other.Get(L"a", &v), S_OK);
    EXPECT_EQ(v.number, 1);
    EXPECT_EQ(other.Get(L"b", &v), S_FALSE);
    EXPECT_EQ(other.Get(L"c", &v), S_FALSE);
  }
  EXPECT_EQ(writer.Commit(L"never.set"), S_OK);
  ASSERT_EQ(writer.Commit(L"*"), S_OK);
  OptionDb other(path);
  EXPECT_EQ(other.Get(L"b", &v), S_OK);
  EXPECT_EQ(v.number, 2);
  EXPECT_EQ(other.Get(L"c", &v), S_OK);
  EXPECT_EQ(v.text, L"three");
}

TEST(OptionDb, CloseAndDestructionKeepUncommittedWrites) {
  TestDir dir("close");
  std::string path = dir.file("d.db");
  OptionDb db(path);
  db.Set(L"x", Num(OptionKind::Short, 12));
  ASSERT_EQ(db.Close(), S_OK);
  db.Set(L"y", Num(OptionKind::Short, 13));  // reopens on use
  {
    OptionDb scoped(path);
    scoped.Set(L"z", OptionValue::Text(L"zz"));
  }
  OptionValue v;
  ASSERT_EQ(db.Get(L"z", &v), S_OK);  // the closed-then-reopened store reads the file again
  EXPECT_EQ(v.text, L"zz");
  db.Close();
  OptionDb check(path);
  EXPECT_EQ(check.Get(L"x", &v), S_OK);
  EXPECT_EQ(v.number, 12);
  EXPECT_EQ(check.Get(L"y", &v), S_OK);
  EXPECT_EQ(v.number, 13);
}

void WriteBytes(const std::string& path, const std::string& bytes, std::streamoff at = 0, bool truncate = true) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out | (truncate ? std::ios::trunc : std::ios::openmode{}));
  if (!f) f.open(path, std::ios::binary | std::ios::out | std::ios::trunc);
  f.seekp(at);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(OptionDb, RepairLeavesASoundFileAlone) {
  TestDir dir("sound");
  std::string path = dir.file("gconf2.db");
  EXPECT_EQ(OptionDb::Repair(path), S_OK);  // missing: nothing to do
  {
    OptionDb db(path);
    db.Set(L"im.ui.main.skin_id", Num(OptionKind::Int, 3));
  }
  EXPECT_EQ(OptionDb::Repair(path), S_OK);
  EXPECT_FALSE(fs::exists(path + ".damaged"));
  OptionDb db(path);
  OptionValue v;
  ASSERT_EQ(db.Get(L"im.ui.main.skin_id", &v), S_OK);
  EXPECT_EQ(v.number, 3);
}

TEST(OptionDb, RepairReplacesAFileThatIsNoDatabase) {
  TestDir dir("garbage");
  std::string path = dir.file("gconf2.db");
  std::string garbage(5000, '\x5a');
  WriteBytes(path, garbage);
  EXPECT_EQ(OptionDb::Repair(path), S_FALSE);
  ASSERT_TRUE(fs::exists(path + ".damaged"));
  EXPECT_EQ(fs::file_size(path + ".damaged"), garbage.size());  // kept as it was
  OptionDb db(path);
  OptionValue v;
  EXPECT_EQ(db.Get(L"anything", &v), S_FALSE);
  db.Set(L"after", Num(OptionKind::Int, 1));
  EXPECT_EQ(db.Commit(L"after"), S_OK);
  EXPECT_EQ(OptionDb::Repair(path), S_OK);
}

TEST(OptionDb, RepairSalvagesTheRowsBeforeADamagedPage) {
  TestDir dir("salvage");
  std::string path = dir.file("gconf2.db");
  const int kRows = 3000;
  {
    OptionDb db(path);
    for (int i = 0; i < kRows; ++i) {
      wchar_t name[32];
      swprintf(name, 32, L"opt.%05d", i);
      db.Set(name, OptionValue::Text(std::wstring(40, L'a' + i % 26)));
    }
  }
  auto size = fs::file_size(path);
  ASSERT_GT(size, 8 * 4096u);
  // Scribble over the last page: a leaf of the options tree.
  WriteBytes(path, std::string(4096, '\xff'), static_cast<std::streamoff>(size - 4096), false);
  EXPECT_EQ(OptionDb::Repair(path), S_FALSE);
  EXPECT_EQ(OptionDb::Repair(path), S_OK);

  OptionDb db(path);
  int found = 0;
  for (int i = 0; i < kRows; ++i) {
    wchar_t name[32];
    swprintf(name, 32, L"opt.%05d", i);
    OptionValue v;
    HRESULT hr = db.Get(name, &v);
    ASSERT_TRUE(hr == S_OK || hr == S_FALSE);
    if (hr == S_OK) {
      ++found;
      EXPECT_EQ(v, OptionValue::Text(std::wstring(40, L'a' + i % 26)));
    }
  }
  EXPECT_GT(found, kRows / 2);
  EXPECT_LT(found, kRows);
}

// The start-up check of a store already in use: a sound file stays in use as it is; damage made
// to the file under the open store is still found and repaired.
TEST(OptionDb, RepairOfAnOpenStoreFindsDamageMadeUnderIt) {
  struct Case {
    const char* what;
    bool damage;
    bool wholeFile;  // else only the last page
    HRESULT hr;
  } cases[] = {
      {"sound", false, false, S_OK},
      {"last page scribbled over", true, false, S_FALSE},
      {"whole file overwritten", true, true, S_FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir("openrepair");
    std::string path = dir.file("gconf2.db");
    const int kRows = 2000;
    OptionDb db(path);
    for (int i = 0; i < kRows; ++i) {
      wchar_t name[32];
      swprintf(name, 32, L"opt.%05d", i);
      db.Set(name, OptionValue::Text(std::wstring(40, L'a' + i % 26)));
    }
    ASSERT_EQ(db.Commit(L"*"), S_OK);
    OptionValue v;
    ASSERT_EQ(db.Get(L"opt.00000", &v), S_OK);  // open, with its pages cached
    if (c.damage) {
      auto size = static_cast<std::streamoff>(fs::file_size(path));
      std::streamoff at = c.wholeFile ? 0 : size - 4096;
      WriteBytes(path, std::string(static_cast<size_t>(size - at), '\xff'), at, false);
    }
    EXPECT_EQ(db.RepairInPlace(), c.hr);
    EXPECT_EQ(fs::exists(path + ".damaged"), c.damage);
    EXPECT_EQ(OptionDb::Repair(path), S_OK) << "sound afterwards";
    // The store goes on working on the file that is now in place.
    db.Set(L"after", Num(OptionKind::Int, 5));
    ASSERT_EQ(db.Commit(L"after"), S_OK);
    OptionDb reader(path);
    ASSERT_EQ(reader.Get(L"after", &v), S_OK);
    EXPECT_EQ(v.number, 5);
    EXPECT_EQ(reader.Get(L"opt.00000", &v), c.wholeFile ? S_FALSE : S_OK);
  }
}

TEST(OptionDb, AStoreOpenedOnADamagedFileRepairsItFirst) {
  TestDir dir("autorepair");
  std::string path = dir.file("uconf2.db");
  WriteBytes(path, "this is not a database at all, just some text that is long enough to matter");
  OptionDb db(path);
  db.Set(L"k", Num(OptionKind::Bool, VARIANT_TRUE));
  ASSERT_EQ(db.Commit(L"*"), S_OK);
  EXPECT_TRUE(fs::exists(path + ".damaged"));
  OptionDb again(path);
  OptionValue v;
  ASSERT_EQ(again.Get(L"k", &v), S_OK);
  EXPECT_EQ(v.number, VARIANT_TRUE);
}

// Tests run as root, so "cannot be opened" is made with something root cannot open as a database
// either: a folder where the file should be, or a file where its folder should be.
TEST(OptionDb, AFileThatCannotBeOpenedIsLeftAloneAndTheRunWorksFromMemory) {
  struct Case {
    const char* what;
    bool folderInPlaceOfFile;
    bool checkFails;  // else there is simply no file to check
  } cases[] = {{"a folder in place of the file", true, true}, {"a file in place of the folder", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestDir dir("unopenable");
    std::string blocker = c.folderInPlaceOfFile ? dir.file("gconf2.db") : dir.file("blocker");
    std::string path = c.folderInPlaceOfFile ? blocker : blocker + "/gconf2.db";
    if (c.folderInPlaceOfFile) {
      fs::create_directories(blocker);
      WriteBytes(blocker + "/inside", "kept");
    } else {
      WriteBytes(blocker, "a file where the store's folder should be");
    }
    auto untouched = [&] {
      EXPECT_EQ(fs::is_directory(blocker), c.folderInPlaceOfFile);
      EXPECT_TRUE(fs::exists(c.folderInPlaceOfFile ? blocker + "/inside" : blocker));
      EXPECT_FALSE(fs::exists(path + ".damaged"));
      EXPECT_FALSE(fs::exists(dir.file("gconf2.db.damaged")));
    };
    EXPECT_EQ(FAILED(OptionDb::Repair(path)), c.checkFails) << "not checked is not sound";
    untouched();

    OptionDb db(path);
    OptionValue v;
    EXPECT_EQ(db.Get(L"k", &v), S_FALSE);
    db.Set(L"k", Num(OptionKind::Int, 1));
    EXPECT_EQ(db.Commit(L"k"), S_OK);
    EXPECT_TRUE(db.InMemory());
    EXPECT_EQ(db.Close(), S_OK);
    EXPECT_EQ(FAILED(db.RepairInPlace()), c.checkFails);
    ASSERT_EQ(db.Get(L"k", &v), S_OK) << "kept for the rest of the run, across a close and a repair";
    EXPECT_EQ(v.number, 1);
    untouched();

    // Once the file can be opened again, a new run uses it.
    fs::remove_all(blocker);
    OptionDb later(path);
    later.Set(L"k", Num(OptionKind::Int, 2));
    EXPECT_EQ(later.Commit(L"k"), S_OK);
    EXPECT_FALSE(later.InMemory());
    EXPECT_TRUE(fs::is_regular_file(path));
  }
}

TEST(OptionDb, EveryRepairKeepsItsOwnRescuedCopy) {
  TestDir dir("rescues");
  std::string path = dir.file("uconf2.db");
  // A journal left beside an earlier rescue takes its name too.
  WriteBytes(path + ".damaged.3-journal", "left over");
  const std::vector<std::pair<std::string, std::string>> rounds = {
      {"first damage, long enough to be read as a file", ".damaged"},
      {"second damage, also long enough to be a file", ".damaged.2"},
      {"third damage, and still long enough to be read", ".damaged.4"},
  };
  for (const auto& [garbage, name] : rounds) {
    WriteBytes(path, garbage);
    EXPECT_EQ(OptionDb::Repair(path), S_FALSE);
    EXPECT_EQ(OptionDb::Repair(path), S_OK) << "the new file is sound";
  }
  for (const auto& [garbage, name] : rounds) {
    SCOPED_TRACE(name);
    std::ifstream in(path + name, std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, garbage);
  }
  EXPECT_FALSE(fs::exists(path + ".damaged.3"));
}

}  // namespace

namespace {

// SQLite's memory while stores are open follows the pages they read, not a fixed set-up per
// connection: a start opens two small stores, and memory written at each opening is a cost of
// every start. A large store still reads every value back.
TEST(OptionDb, OpenStoresHoldMemoryForThePagesTheyRead) {
  TestDir dir("memory");
  struct Case {
    const char* name;
    int rows;
    int64_t boundKb;  // SQLite's peak while two such stores are open and read (about 70 KB here)
  } cases[] = {
      {"empty stores", 0, 112},
      {"stores of a few options", 12, 112},
      {"stores of many options", 4000, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> paths = {dir.file("g" + std::to_string(n) + ".db"), dir.file("u" + std::to_string(n) + ".db")};
    ++n;
    for (const std::string& p : paths) {
      OptionDb w(p);
      for (int i = 0; i < c.rows; ++i) w.Set(L"option" + std::to_wstring(i), OptionValue::Text(std::wstring(40, L'a' + i % 26)));
      ASSERT_EQ(w.Commit(L"*"), S_OK);
    }
    sqlite3_memory_highwater(1);
    {
      OptionDb a(paths[0]), b(paths[1]);
      for (OptionDb* db : {&a, &b}) {
        OptionValue v;
        for (int i = 0; i < c.rows; ++i) {
          ASSERT_EQ(db->Get(L"option" + std::to_wstring(i), &v), S_OK);
          ASSERT_EQ(v, OptionValue::Text(std::wstring(40, L'a' + i % 26)));
        }
        EXPECT_EQ(db->Get(L"never written", &v), S_FALSE);
      }
      if (c.boundKb >= 0) {
        EXPECT_LE(sqlite3_memory_highwater(0), c.boundKb * 1024);
      }
    }
  }
}

}  // namespace

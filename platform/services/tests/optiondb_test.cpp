#include "platform/services/optiondb.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>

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

TEST(OptionDb, CommitReportsAFileThatCannotBeWritten) {
  TestDir dir("unwritable");
  std::string blocker = dir.file("blocker");
  WriteBytes(blocker, "a file where the store's folder should be");
  OptionDb db(blocker + "/r.db");
  db.Set(L"k", Num(OptionKind::Int, 1));
  EXPECT_TRUE(FAILED(db.Commit(L"k")));
  OptionValue v;
  EXPECT_EQ(db.Get(L"k", &v), S_OK);  // still pending, not lost
  fs::remove(blocker);
  EXPECT_EQ(db.Commit(L"k"), S_OK);
  OptionDb check(blocker + "/r.db");
  EXPECT_EQ(check.Get(L"k", &v), S_OK);
}

}  // namespace

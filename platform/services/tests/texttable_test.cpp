/*
 * Checks key=value text tables against literal text, the installed default table and files written
 * for the purpose. Parse fills a table from UTF-8 bytes, and lookups then tell an absent key
 * (null) from an empty text. LoadFile is held to the same result as Parse on the same bytes, while
 * TextTableFile is tested apart, as it only turns a table name into a path. The installed table is
 * opened by a relative path, so the working directory matters.
 */
#include "platform/services/texttable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/base/codepage.h"
#include "platform/services/tests/testroot.h"

using qx::services::TextTable;
using qx::services::TextTableFile;

namespace {

TEST(TextTable, ParsesLinesCommentsAndEscapes) {
  TextTable t;
  t.Parse(
      "\xEF\xBB\xBF# comment\r\n"
      "first=one\r\n"
      "  spaced.key  =   padded text   \n"
      "; another comment\n"
      "\n"
      "no equals sign here\n"
      "=no key\n"
      "escapes=a\\nb\\tc\\\\d\\se\\qf\\\n"
      "lead=\\s\\sindented\n"
      "empty=\n"
      "eq=a=b\n"
      "dup=old\n"
      "dup=new\n"
      "wide=\xE4\xB8\xAD\xE6\x96\x87 $1\n"
      "last=no newline");
  struct Case {
    const wchar_t* key;
    const wchar_t* text;  // null: absent
  } cases[] = {
      {L"first", L"one"},
      {L"spaced.key", L"padded text"},
      {L"escapes", L"a\nb\tc\\d e\\qf\\"},
      {L"lead", L"  indented"},
      {L"empty", L""},
      {L"eq", L"a=b"},
      {L"dup", L"new"},
      {L"wide", L"\u4e2d\u6587 $1"},
      {L"last", L"no newline"},
      {L"# comment", nullptr},
      {L"no equals sign here", nullptr},
      {L"", nullptr},
      {L"First", nullptr},  // keys keep their case
  };
  for (const Case& c : cases) {
    const std::wstring* got = t.Find(c.key);
    if (!c.text) {
      EXPECT_EQ(got, nullptr) << qx::WideToUtf8Std(c.key);
    } else {
      ASSERT_NE(got, nullptr) << qx::WideToUtf8Std(c.key);
      EXPECT_EQ(*got, c.text) << qx::WideToUtf8Std(c.key);
    }
  }
  // Nine distinct keys: dup counts once although it is written twice, and the skipped lines add
  // nothing.
  EXPECT_EQ(t.Size(), 9u);
}

TEST(TextTable, TableNamesStayInsideTheTextFolder) {
  EXPECT_EQ(TextTableFile("/opt/app", L""), "/opt/app/uitext/default.txt");
  EXPECT_EQ(TextTableFile("/opt/app/", L"login_v2.zh-CN"), "/opt/app/uitext/login_v2.zh-CN.txt");
  // A refused name gives an empty path. Dots are fine inside a name, as in login_v2.zh-CN, but not
  // at its start.
  for (const wchar_t* bad : {L"../secret", L"a/b", L"a\\b", L".hidden", L"x y", L"\u4e2d"}) {
    EXPECT_EQ(TextTableFile("/opt/app", bad), "") << qx::WideToUtf8Std(bad);
  }
}

// The installed default table: every text line parses, and texts whose callers replace a marker
// hold that marker exactly once (a second one would be replaced too).
TEST(TextTable, InstalledDefaultTableIsWellFormed) {
  std::ifstream in("uitext/default.txt", std::ios::binary);
  ASSERT_TRUE(in) << "run from the folder that holds the installation files";
  std::stringstream ss;
  ss << in.rdbuf();
  std::string all = ss.str();
  TextTable t;
  t.Parse(all);
  size_t keyLines = 0;
  std::istringstream lines(all);
  for (std::string line; std::getline(lines, line);) {
    // Stricter than Parse, which drops lines without '=' silently: here such a line fails, even a
    // ';' comment, so a mistyped entry cannot vanish unnoticed.
    if (line.empty() || line[0] == '#') continue;
    ASSERT_NE(line.find('='), std::string::npos) << line;
    ++keyLines;
  }
  EXPECT_EQ(t.Size(), keyLines) << "a key is written twice";

  // Counts matches that do not overlap, since the search resumes behind each one. The marker must
  // not be empty, or the search would never advance.
  auto count = [](const std::wstring& s, const std::wstring& m) {
    size_t n = 0;
    for (size_t p = s.find(m); p != std::wstring::npos; p = s.find(m, p + m.size())) ++n;
    return n;
  };
  struct Marker {
    const wchar_t* key;
    const wchar_t* marker;
    size_t times;
  } markers[] = {
      {L"ReloginRemind.Remind", L"N", 1},
      {L"SSOSettingDesc", L"XXX", 1},
      {L"SSORegNew", L"XXX", 1},
      {L"AuthError.1.trader", L"XXX", 1},
      {L"AuthError.1.trader", L"YYY", 1},
      {L"remoteassist.endbyotherText", L"xx", 1},
      {L"contactlist.moveuserfailed", L"$1", 1},
      {L"contactlist.blockuserfailed", L"$1", 1},
      {L"contactlist.unblockuserfail", L"$1", 1},
      {L"cucm.movgrouperror_text", L"$1", 1},
      {L"HrefFormat", L"%s", 2},
      {L"tribe.err.askjoin.err3", L"%s", 2},
      {L"vz.loginerror.echildunsupportseclogin", L"%s", 1},
      {L"datapathmgr.savedir_error", L"%s", 1},
      {L"SecurityLogin.PhoneCodeReSendWaitTip", L"%d", 1},
      {L"Recovery.TimeTip", L"%d", 1},
  };
  for (const Marker& m : markers) {
    const std::wstring* text = t.Find(m.key);
    ASSERT_NE(text, nullptr) << qx::WideToUtf8Std(m.key);
    EXPECT_EQ(count(*text, m.marker), m.times) << qx::WideToUtf8Std(m.key);
  }
}

// A file reads as its text parsed: whatever its size, with or without a last line break; a file
// that is not there loads nothing, a folder an empty table.
TEST(TextTable, LoadFileReadsTheWholeFileAsParseReadsIt) {
  qx::services::testing::TestDir dir("texttable");
  std::string large;
  // About 66 KB in total. Each text has a plain space followed by \s, so key2999 reads as "text",
  // two spaces and 2999.
  for (int i = 0; i < 3000; ++i) large += "key" + std::to_string(i) + " = text \\s" + std::to_string(i) + "\r\n";
  struct Case {
    const char* name;
    std::string bytes;  // written to the file
    size_t texts;
    const wchar_t* key;  // one of them, and its text
    const wchar_t* text;
  } cases[] = {
      {"empty", "", 0, nullptr, nullptr},
      {"one line without a break", "\xEF\xBB\xBF" "a=b", 1, L"a", L"b"},
      {"larger than any buffer", large, 3000, L"key2999", L"text  2999"},
      {"a later line wins", "k=1\nk=2\n", 1, L"k", L"2"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("t" + std::to_string(n++) + ".txt");
    // The temporary stream is destroyed at the end of this statement, so the bytes are flushed and
    // the file closed before LoadFile opens it.
    std::ofstream(path, std::ios::binary) << c.bytes;
    TextTable loaded;
    ASSERT_TRUE(loaded.LoadFile(path));
    TextTable parsed;
    parsed.Parse(c.bytes);
    EXPECT_EQ(loaded.Size(), c.texts);
    EXPECT_EQ(parsed.Size(), c.texts);
    if (c.key) {
      ASSERT_NE(loaded.Find(c.key), nullptr);
      EXPECT_EQ(*loaded.Find(c.key), c.text);
    }
  }
  TextTable missing;
  EXPECT_FALSE(missing.LoadFile(dir.file("none.txt")));
  TextTable folder;
  // The same result as for an empty file: true with no texts, so only a missing path is told apart
  // by the return value.
  EXPECT_TRUE(folder.LoadFile(dir.path().string()));
  EXPECT_EQ(folder.Size(), 0u);
}

}  // namespace

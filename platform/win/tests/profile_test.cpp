/*
 * Checks reading and writing of private profile (INI) files: lookup rules, truncation, line ends,
 * encodings, refused input and the exact bytes left after a write. The fixture writes a sample
 * file for each test, and reads go through a helper that returns the whole output buffer, so that
 * nulls and untouched characters can be compared too. Write tests mostly compare the complete
 * file, because a change to one line must leave the others as they were. Tests that need other
 * contents write their own file and point the shared path at it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/base/codepage.h"
#include "platform/win/tests/test_root.h"

namespace {
using qxtest::ReadAll;
using qxtest::WriteAll;

// Several tests find places in this text and step by fixed lengths, so an edit here must be
// matched there: 19 characters for the Version line without its line end, 23 for the comment line
// with it, 7 for `bad=x` and 16 for the whole last section.
const char kIni[] =
    "; installation settings\r\n"
    "[Common]\r\n"
    "  Version = 1.0.0  \r\n"
    "Quoted=\"  spaced  \"\r\n"
    "Single='x'\r\n"
    "Empty=\r\n"
    "NoEquals\r\n"
    "; a comment=not a key\r\n"
    "\r\n"
    "[ config ]\r\n"
    "data_path_v2=C:\\data\\\r\n"
    "n=42abc\r\n"
    "neg=-5\r\n"
    "bad=x\r\n"
    "[COMMON2]\r\n"
    "k=v\r\n";

class ProfileTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    WriteAll(N("s.ini"), kIni);
    file = W("s.ini");
  }
  // The buffer starts filled with `#`, so a character the call did not write stays recognisable.
  // Expected texts must therefore be exactly `size` characters long. The four spare characters lie
  // beyond the size told to the call and are not part of the result.
  std::wstring Get(const wchar_t* section, const wchar_t* key, const wchar_t* def, DWORD size, DWORD* ret) {
    std::vector<wchar_t> buf(size + 4, L'#');
    *ret = GetPrivateProfileStringW(section, key, def, buf.data(), size, file.c_str());
    return std::wstring(buf.data(), buf.data() + size);  // the whole buffer, nulls included
  }
  std::wstring file;
};

// The length is passed explicitly because construction from a plain pointer would stop at the
// first null, and these expected buffers contain nulls: `1.0.0`, one null and `##` make 8.
std::wstring Z(const wchar_t* s, size_t n) { return std::wstring(s, n); }

TEST_F(ProfileTest, ReadSemantics) {
  // The three section names need 7 + 7 + 8 = 22 characters with their nulls, and the list's own
  // null makes 23. Size 23 therefore fits exactly and returns 22, while size 22 keeps 20
  // characters of the list and ends it with two nulls. The key list of `common` returns 8 + 7 + 7
  // + 6 = 28, as the comment line and the line without "=" are left out.
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* def;
    DWORD size;
    std::wstring buffer;  // the first `size` characters of the buffer
    // Counts characters without the final null, so a value cut to fit size 5 returns 4. For a list
    // it includes the null after each name but not the closing one.
    DWORD ret;
  } cases[] = {
      {L"common", L"VERSION", L"x", 8, Z(L"1.0.0\0##", 8), 5},
      {L"Common", L"Version", L"x", 6, Z(L"1.0.0\0", 6), 5},
      {L"Common", L"Version", L"x", 5, Z(L"1.0.\0", 5), 4},  // truncated: nSize-1
      {L"Common", L"Version", L"x", 1, Z(L"\0", 1), 0},
      {L" Common ", L" Version", L"x", 8, Z(L"1.0.0\0##", 8), 5},
      {L"Common", L"Quoted", L"", 12, Z(L"  spaced  \0#", 12), 10},
      {L"Common", L"Single", L"", 4, Z(L"x\0##", 4), 1},
      {L"Common", L"Empty", L"dflt", 4, Z(L"\0###", 4), 0},
      {L"Common", L"NoEquals", L"dflt", 6, Z(L"dflt\0#", 6), 4},  // a line without "=" is no key
      {L"Common", L"; a comment", L"dflt", 6, Z(L"dflt\0#", 6), 4},
      {L"Common", L"missing", L"dflt   ", 8, Z(L"dflt\0###", 8), 4},  // default loses trailing blanks
      {L"Common", L"missing", nullptr, 3, Z(L"\0##", 3), 0},
      {L"Common", L"missing", L"default", 4, Z(L"def\0", 4), 3},
      {L"nosection", L"Version", L"d", 3, Z(L"d\0#", 3), 1},
      {L"CONFIG", L"data_path_v2", L"", 12, Z(L"C:\\data\\\0###", 12), 8},
      // Section names: each ends in a null, the list in a second one; truncated lists give nSize-2.
      {nullptr, nullptr, L"x", 24, Z(L"Common\0config\0COMMON2\0\0##", 24), 22},
      {nullptr, nullptr, L"x", 23, Z(L"Common\0config\0COMMON2\0\0", 23), 22},
      {nullptr, nullptr, L"x", 22, Z(L"Common\0config\0COMMON\0\0", 22), 20},
      {nullptr, nullptr, L"x", 10, Z(L"Common\0c\0\0", 10), 8},
      {L"common", nullptr, L"x", 31, Z(L"Version\0Quoted\0Single\0Empty\0\0##", 31), 28},
      {L"common2", nullptr, L"x", 4, Z(L"k\0\0#", 4), 2},
      {L"nosection", nullptr, L"x", 4, Z(L"\0\0##", 4), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.section ? qx::WideToUtf8Std(c.section) : "(null)") << "/"
                                    << (c.key ? qx::WideToUtf8Std(c.key) : "(null)") << " size " << c.size);
    DWORD ret = 0;
    EXPECT_EQ(Get(c.section, c.key, c.def, c.size, &ret), c.buffer);
    EXPECT_EQ(ret, c.ret);
  }
}

// Windows ends a line at CR LF, LF or a lone CR; a rewrite keeps the file's own line end.
TEST_F(ProfileTest, EveryLineEndIsALineEnd) {
  // `eol` is the line end a rewritten line must get. In the mixed file that is the first one
  // found, not the one the line had before.
  struct Case { const char* name; std::string bytes; std::string eol; };
  const Case cases[] = {
      {"CR only", "[s]\ra=1\rb = two\r\r[t]\rc=3", "\r"},
      {"LF only", "[s]\na=1\nb = two\n\n[t]\nc=3\n", "\n"},
      {"mixed, CR LF first", "[s]\r\na=1\rb = two\n[t]\r\nc=3", "\r\n"},
      {"UTF-8 with CR only", "\xEF\xBB\xBF[s]\ra=1\rb = two\r[t]\rc=3\r", "\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteAll(N("e.ini"), c.bytes);
    file = W("e.ini");
    DWORD ret = 0;
    EXPECT_EQ(Get(L"s", L"a", L"", 3, &ret), Z(L"1\0#", 3));
    EXPECT_EQ(Get(L"s", L"b", L"", 5, &ret), Z(L"two\0#", 5));
    EXPECT_EQ(Get(L"t", L"c", L"", 3, &ret), Z(L"3\0#", 3));
    EXPECT_EQ(Get(L"s", nullptr, L"", 6, &ret), Z(L"a\0b\0\0#", 6));
    EXPECT_EQ(Get(nullptr, nullptr, L"", 6, &ret), Z(L"s\0t\0\0#", 6));
    ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"a", L"9", file.c_str()));
    const std::string after = ReadAll(N("e.ini"));
    // In the mixed file `a=1` ended in a lone CR and now ends in CR LF. The neighbour `b = two`
    // keeps the blanks around its "=", so lines that are not written are not tidied up.
    EXPECT_NE(after.find("a=9" + c.eol + "b = two"), std::string::npos) << after;
    EXPECT_EQ(Get(L"t", L"c", L"", 3, &ret), Z(L"3\0#", 3));
  }
}

// A line without "=" is neither listed nor read; writing or deleting that key takes the line.
TEST_F(ProfileTest, LineWithoutEqualsIsNoKeyUntilWritten) {
  WriteAll(N("b.ini"), "[s]\r\nbare\r\nk=v\r\n");
  file = W("b.ini");
  DWORD ret = 0;
  EXPECT_EQ(Get(L"s", nullptr, L"", 4, &ret), Z(L"k\0\0#", 4));
  EXPECT_EQ(Get(L"s", L"bare", L"d", 3, &ret), Z(L"d\0#", 3));
  // The line keeps the file's spelling `bare` although the key is given in capitals.
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"BARE", L"x", file.c_str()));
  EXPECT_EQ(ReadAll(N("b.ini")), "[s]\r\nbare=x\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"bare", nullptr, file.c_str()));
  // The previous delete removed `bare=x`, so the line is put back without "=" to show that a
  // delete also finds it in that form.
  WriteAll(N("b.ini"), "[s]\r\nbare\r\nk=v\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"bare", nullptr, file.c_str()));
  EXPECT_EQ(ReadAll(N("b.ini")), "[s]\r\nk=v\r\n");
}

// Several keys from one read give what one read per key gives, in the order asked; a file
// rewritten between two reads is seen by the second.
TEST_F(ProfileTest, SeveralKeysFromOneReadAreWhatOneReadPerKeyGives) {
  // The lists include padded names, other case, a null in the middle and the same key twice. A
  // result must stay at the index of its key, so neither a null nor a missing key may shift those
  // after it.
  const struct { const wchar_t* section; std::vector<LPCWSTR> keys; } cases[] = {
      {L"Common", {L"Version", L"Quoted", L"Single", L"Empty", L"NoEquals", L"missing"}},
      {L" COMMON ", {L" version ", L"; a comment", nullptr, L"QUOTED"}},
      {L"config", {L"n", L"neg", L"data_path_v2", L"Version"}},
      {L"nosection", {L"Version", L"k"}},
      {L"common2", {L"k", L"k"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.section));
    const std::vector<std::wstring> got = qx::GetPrivateProfileStrings(c.section, c.keys, file.c_str());
    ASSERT_EQ(got.size(), c.keys.size());
    for (size_t i = 0; i < c.keys.size(); ++i) {
      // A null key cannot be compared with a single read, where it would ask for the list of keys.
      // In a batch it simply gives an empty text.
      if (!c.keys[i]) {
        EXPECT_EQ(got[i], L"");
        continue;
      }
      wchar_t one[64];
      // The default is empty because the batch call has no default to pass and gives an empty text
      // for a missing key.
      const DWORD n = GetPrivateProfileStringW(c.section, c.keys[i], L"", one, 64, file.c_str());
      EXPECT_EQ(got[i], std::wstring(one, n)) << qx::WideToUtf8Std(c.keys[i]);
    }
  }
  EXPECT_EQ(qx::GetPrivateProfileStrings(L"Common", {L"Version", L"Empty"}, file.c_str()),
            (std::vector<std::wstring>{L"1.0.0", L""}));

  // The path stays the same while the contents change, so a result kept from the earlier read
  // would show up here as `1.0.0`.
  WriteAll(N("s.ini"), "[Common]\r\nVersion=2.0\r\nEmpty=now set\r\n");
  EXPECT_EQ(qx::GetPrivateProfileStrings(L"Common", {L"Version", L"Empty"}, file.c_str()),
            (std::vector<std::wstring>{L"2.0", L"now set"}));
  EXPECT_EQ(qx::GetPrivateProfileStrings(nullptr, {L"Version"}, file.c_str()), std::vector<std::wstring>{L""});
  EXPECT_EQ(qx::GetPrivateProfileStrings(L"Common", {L"Version", L"Empty"}, W("none.ini").c_str()),
            (std::vector<std::wstring>{L"", L""}));
}

TEST_F(ProfileTest, MissingFileGivesDefaults) {
  file = W("none.ini");
  DWORD ret = 0;
  // The default is delivered and the last error still tells that the file was missing, so a caller
  // can distinguish this from a missing key.
  EXPECT_EQ(Get(L"Common", L"Version", L"dv", 4, &ret), Z(L"dv\0#", 4));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  // A list request ignores the default: the buffer gets an empty list, that is two nulls, and the
  // count is 0.
  EXPECT_EQ(Get(nullptr, nullptr, L"dv", 4, &ret), Z(L"\0\0##", 4));
  EXPECT_EQ(ret, 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"a", L"b", 7, file.c_str()), 7u);
  EXPECT_FALSE(std::filesystem::exists(N("none.ini")));
}

// Digits are read up to the first other character, so `42abc` gives 42 and `x` gives 0 rather than
// the default. The default applies to a missing key and to an empty value. Negative numbers come
// back wrapped into UINT, -5 as 4294967291.
TEST_F(ProfileTest, Integers) {
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"n", 1, file.c_str()), 42u);
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"neg", 1, file.c_str()), static_cast<UINT>(-5));
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"bad", 1, file.c_str()), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Common", L"Empty", 9, file.c_str()), 9u);
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"missing", -3, file.c_str()), static_cast<UINT>(-3));
}

TEST_F(ProfileTest, WriteUpdatesInPlaceAndKeepsEverythingElse) {
  // Update through other case: the file keeps its own spelling, the line its place.
  ASSERT_TRUE(WritePrivateProfileStringW(L"COMMON", L"version", L"2.0.0", file.c_str()));
  // This copy receives the same edits as the file, step by step, so each comparison covers the
  // whole file and also catches damage to lines that were not meant to change.
  std::string expected = kIni;
  // The rewritten line loses its indentation and the blanks around "=", but the key keeps the
  // spelling `Version` from the file.
  expected.replace(expected.find("  Version = 1.0.0  "), 19, "Version=2.0.0");
  EXPECT_EQ(ReadAll(N("s.ini")), expected);

  // A new key goes to the end of its section, before the blank line that ends it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Common", L"New", L"n v", file.c_str()));
  // The 23 characters skip the comment line with its CR LF, so the new key lands directly after
  // it. Comments count as part of the section when its end is looked for.
  expected.insert(expected.find("; a comment") + 23, "New=n v\r\n");
  EXPECT_EQ(ReadAll(N("s.ini")), expected);

  // A new section goes to the end.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Added", L"a", L"1", file.c_str()));
  expected += "[Added]\r\na=1\r\n";
  EXPECT_EQ(ReadAll(N("s.ini")), expected);

  // Deleting a key, then a whole section.
  ASSERT_TRUE(WritePrivateProfileStringW(L"config", L"BAD", nullptr, file.c_str()));
  expected.erase(expected.find("bad=x\r\n"), 7);
  EXPECT_EQ(ReadAll(N("s.ini")), expected);
  ASSERT_TRUE(WritePrivateProfileStringW(L"Common2", nullptr, nullptr, file.c_str()));
  // The 16 characters are the 11 of the header line and the 5 of `k=v`, both with CR LF. The
  // section added after it must remain.
  expected.erase(expected.find("[COMMON2]"), 16);
  EXPECT_EQ(ReadAll(N("s.ini")), expected);

  // Deleting what is not there and writing the value it already has leave the file alone.
  struct stat before, after;
  ::stat(N("s.ini").c_str(), &before);
  EXPECT_TRUE(WritePrivateProfileStringW(L"config", L"nothere", nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"nothere", nullptr, nullptr, file.c_str()));
  EXPECT_TRUE(WritePrivateProfileStringW(L"config", L"n", L"42abc", file.c_str()));
  ::stat(N("s.ini").c_str(), &after);
  // A file replaced by a new copy would have another inode, so equal numbers show more than equal
  // contents would: no replacement took place.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(ReadAll(N("s.ini")), expected);
}

TEST_F(ProfileTest, CreatesFilesAsWindowsDoes) {
  std::wstring cop = W("cop.ini");
  ASSERT_TRUE(WritePrivateProfileStringW(L"config", L"enable", L"1", cop.c_str()));
  EXPECT_EQ(ReadAll(N("cop.ini")), "[config]\r\nenable=1\r\n");
  // The file just created is read back at once, so the written form must also be one the reader
  // accepts.
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"enable", 0, cop.c_str()), 1u);
  // Deleting from a missing file creates nothing.
  EXPECT_TRUE(WritePrivateProfileStringW(L"config", L"enable", nullptr, W("other.ini").c_str()));
  EXPECT_FALSE(std::filesystem::exists(N("other.ini")));
  // The folder must exist.
  EXPECT_FALSE(WritePrivateProfileStringW(L"a", L"b", L"c", W("nodir/x.ini").c_str()));
  // A missing folder is reported as a missing path, unlike a missing file on reading, which gives
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  // A bare file name is the Windows directory's.
  std::filesystem::create_directories(N("Windows"));
  // The folder is made first because the write creates a file but no folders, as the case before
  // shows.
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"k", L"v", L"bare.ini"));
  EXPECT_EQ(ReadAll(N("Windows/bare.ini")), "[s]\r\nk=v\r\n");
  // Text that the ANSI code page cannot hold makes the file UTF-16, so nothing is lost.
  ASSERT_TRUE(WritePrivateProfileStringW(L"config", L"nick", L"\xD55C\x1F600", cop.c_str()));
  std::string bytes = ReadAll(N("cop.ini"));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  wchar_t buf[16];
  GetPrivateProfileStringW(L"config", L"nick", L"", buf, 16, cop.c_str());
  // The second character is a single wchar_t here but takes two UTF-16 units in the file, so the
  // reader has to join the pair again.
  EXPECT_STREQ(buf, L"\xD55C\x1F600");
  // The older key must survive the change of encoding: the existing lines are converted together
  // with the new one.
  EXPECT_EQ(GetPrivateProfileIntW(L"config", L"enable", 0, cop.c_str()), 1u);
}

TEST_F(ProfileTest, EncodingsAreReadAndKept) {
  // UTF-16 LE with BOM.
  std::u16string text = u"[\x8D26\x53F7]\r\nname=\x5F20\x4E09\r\n";
  // The bytes are built by hand, low byte first after the mark, so 8D26 is stored as 26 8D
  // whatever the byte order of the machine.
  std::string utf16 = "\xFF\xFE";
  for (char16_t c : text) {
    utf16.push_back(static_cast<char>(c & 0xFF));
    utf16.push_back(static_cast<char>(c >> 8));
  }
  WriteAll(N("u16.ini"), utf16);
  wchar_t buf[32];
  GetPrivateProfileStringW(L"\x8D26\x53F7", L"NAME", L"", buf, 32, W("u16.ini").c_str());
  EXPECT_STREQ(buf, L"\x5F20\x4E09");
  ASSERT_TRUE(WritePrivateProfileStringW(L"\x8D26\x53F7", L"age", L"3", W("u16.ini").c_str()));
  std::string after = ReadAll(N("u16.ini"));
  // The new key is added behind the old bytes, so the original file must be an exact prefix of the
  // new one.
  EXPECT_EQ(after.substr(0, utf16.size()), utf16);  // old lines unchanged, BOM kept
  GetPrivateProfileStringW(L"\x8D26\x53F7", L"age", L"", buf, 32, W("u16.ini").c_str());
  EXPECT_STREQ(buf, L"3");

  // UTF-8 with BOM, "\n" line ends.
  WriteAll(N("u8.ini"), "\xEF\xBB\xBF[s]\nk=\xE4\xB8\xAD\n");
  GetPrivateProfileStringW(L"s", L"k", L"", buf, 32, W("u8.ini").c_str());
  EXPECT_STREQ(buf, L"\x4E2D");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"j", L"\x6587", W("u8.ini").c_str()));
  // The added line takes both properties from the file: UTF-8 bytes for the character and a bare
  // LF at its end.
  EXPECT_EQ(ReadAll(N("u8.ini")), "\xEF\xBB\xBF[s]\nk=\xE4\xB8\xAD\nj=\xE6\x96\x87\n");

  // ANSI (code page 936): GBK bytes read as Chinese; untouched lines keep their bytes.
  const std::string gbk = "[s]\r\nk=\xD6\xD0\xCE\xC4\r\nraw=\x81\r\n";  // "中文", then a stray lead byte
  WriteAll(N("gbk.ini"), gbk);
  GetPrivateProfileStringW(L"s", L"k", L"", buf, 32, W("gbk.ini").c_str());
  EXPECT_STREQ(buf, L"\x4E2D\x6587");
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"new", L"\x6587", W("gbk.ini").c_str()));
  // The stray byte has no reliable way through decoding and encoding again, so this equality holds
  // only if old lines are written back from their original bytes.
  EXPECT_EQ(ReadAll(N("gbk.ini")), gbk + "new=\xCE\xC4\r\n");
}

TEST_F(ProfileTest, RefusesTextThatWouldChangeTheStructure) {
  // A CR or LF in the section, key or value would start a new line, "]" would end the section name
  // early, and "=" would move the border between key and value. With a null section there is
  // nowhere to write.
  struct Case {
    const wchar_t* section;
    const wchar_t* key;
    const wchar_t* value;
  } cases[] = {
      {L"Common", L"Version", L"1\r\n[Evil]\r\nx=1"},
      {L"Common", L"Version", L"1\n[Evil]"},
      {L"Com\nmon", L"k", L"v"},
      {L"Common", L"k\r", L"v"},
      {L"Com]mon", L"k", L"v"},
      {L"Common", L"k=j", L"v"},
      {nullptr, L"k", L"v"},
  };
  for (const Case& c : cases) {
    // Cleared in each round, so that the error left by the previous refusal cannot satisfy the
    // check below.
    SetLastError(0);
    EXPECT_FALSE(WritePrivateProfileStringW(c.section, c.key, c.value, file.c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  }
  // Checked once after the loop: had one of the refused writes reached the file, the contents
  // would differ from the sample.
  EXPECT_EQ(ReadAll(N("s.ini")), kIni);
}

TEST_F(ProfileTest, ReadOnlyFileIsNotRewritten) {
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  // The write would change the value, so it cannot succeed merely by finding nothing to do; the
  // refusal comes from the attribute.
  EXPECT_FALSE(WritePrivateProfileStringW(L"Common", L"Version", L"9", file.c_str()));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ReadAll(N("s.ini")), kIni);
}
}  // namespace

/*
 * Checks a registry that is kept in text files and reached through the Windows registry calls. A
 * test usually writes values through a handle, drops the state in memory with ReloadRegistry, and
 * reads again, so that what it sees comes from the file. Handles stay usable across such a reload
 * and report when their key is gone. The fixture reloads before and after each test because this
 * state is shared by the process, and it closes the handles its helpers opened.
 */
#include "platform/win/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/tests/test_root.h"

namespace {

class RegistryTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // Follows the base class's setup, so that nothing read for an earlier test's root is still in
    // memory when this test begins.
    qx::ReloadRegistry();
  }
  void TearDown() override {
    // Handles are closed first, while the registry they belong to is still loaded, and the base
    // class's teardown comes last.
    for (HKEY k : open_) RegCloseKey(k);
    qx::ReloadRegistry();
    RootTest::TearDown();
  }
  // The fixture owns the returned handle and closes it at the end; a test must not close it
  // itself.
  HKEY Create(HKEY root, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, sam, nullptr, &k, nullptr), ERROR_SUCCESS);
    open_.push_back(k);
    return k;
  }
  // When `expect` is an error the result is null and is not kept for closing. A mismatch is
  // reported but does not stop the test.
  HKEY Open(HKEY root, const wchar_t* path, REGSAM sam, LSTATUS expect = ERROR_SUCCESS) {
    HKEY k = nullptr;
    EXPECT_EQ(RegOpenKeyExW(root, path, 0, sam, &k), expect);
    if (k) open_.push_back(k);
    return k;
  }
  // The size counts UTF-16 units of 2 bytes and includes the terminator, so `abc` passes 8. The
  // size of the wchar_t array would be twice that here.
  static LSTATUS SetString(HKEY k, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
    return RegSetValueExW(k, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), qx::RegTextBytes(text));
  }
  // The read protocol of the callers: ask the size, then read into a buffer of that size.
  static LSTATUS GetString(HKEY k, const wchar_t* name, std::wstring* out, DWORD* type = nullptr) {
    DWORD cb = 0, t = 0;
    LSTATUS st = RegQueryValueExW(k, name, nullptr, &t, nullptr, &cb);
    if (st != ERROR_SUCCESS) return st;
    // One character more than the number of units keeps the text terminated even if the value was
    // stored without a null: an unterminated `two` has 6 bytes and gets 4 characters. Characters
    // that take two units only leave more room.
    std::vector<wchar_t> buf(cb / 2 + 1, 0);
    st = RegQueryValueExW(k, name, nullptr, &t, reinterpret_cast<LPBYTE>(buf.data()), &cb);
    // Set on success only, and only up to the first null, so after a failure the caller still
    // holds its previous text.
    if (st == ERROR_SUCCESS) *out = buf.data();
    if (type) *type = t;
    return st;
  }
  std::vector<HKEY> open_;
};

TEST_F(RegistryTest, ValuesSurviveARestartWithTheirTypesAndNames) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIM");
  // Contains signs the file format itself uses, such as "=", ":", "%", brackets and a line break.
  // It serves as both name and data, so both must be escaped when written.
  const std::wstring awkward = L"a=b%c:[d]\\e\nline\t\x4e2d\x6587";
  ASSERT_EQ(SetString(k, L"ZorEditVersion", L"20131028164528_3.17.0.0"), ERROR_SUCCESS);
  ASSERT_EQ(SetString(k, awkward.c_str(), awkward, REG_EXPAND_SZ), ERROR_SUCCESS);
  DWORD dw = 0xDEADBEEF;
  ASSERT_EQ(RegSetValueExW(k, L"Count", 0, REG_DWORD, reinterpret_cast<BYTE*>(&dw), sizeof dw), ERROR_SUCCESS);
  // A null, a line break and a percent sign are data here, so the bytes must not be treated as
  // text or cut at the null.
  const BYTE bin[] = {0, 1, 0xff, '\n', '%'};
  ASSERT_EQ(RegSetValueExW(k, L"Blob", 0, REG_BINARY, bin, sizeof bin), ERROR_SUCCESS);
  // A null name means the key's default value; it is read back below through an empty name, which
  // means the same.
  ASSERT_EQ(SetString(k, nullptr, L"default"), ERROR_SUCCESS);
  // Neither key holds a value, so this shows that keys themselves are stored and not just derived
  // from their values.
  Create(HKEY_CURRENT_USER, L"Software\\ZorIM\\Empty\\Deeper");
  HKEY lm = Create(HKEY_LOCAL_MACHINE, L"Software\\ZorIM");
  // Same path and value name as in the user's tree but other data, so mixing up the two trees
  // would be noticed.
  ASSERT_EQ(SetString(lm, L"ZorEditVersion", L"machine"), ERROR_SUCCESS);
  EXPECT_TRUE(std::filesystem::exists(qx::RegistryFilePath(HKEY_CURRENT_USER)));

  qx::ReloadRegistry();  // a new process: only the files remain

  HKEY r = Open(HKEY_CURRENT_USER, L"software\\zorim", KEY_READ);
  ASSERT_TRUE(r);
  std::wstring s;
  DWORD type = 0;
  EXPECT_EQ(GetString(r, L"zoreditversion", &s, &type), ERROR_SUCCESS);
  EXPECT_EQ(s, L"20131028164528_3.17.0.0");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(GetString(r, awkward.c_str(), &s, &type), ERROR_SUCCESS);
  EXPECT_EQ(s, awkward);
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(GetString(r, L"", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"default");
  DWORD v = 0, cb = sizeof v;
  EXPECT_EQ(RegQueryValueExW(r, L"Count", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 0xDEADBEEFu);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  BYTE got[16] = {};
  // The size is both input and output; it still holds the 4 bytes of the previous read and must be
  // set to the new buffer's size.
  cb = sizeof got;
  EXPECT_EQ(RegQueryValueExW(r, L"Blob", nullptr, &type, got, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, sizeof bin);
  EXPECT_EQ(std::memcmp(got, bin, sizeof bin), 0);
  EXPECT_TRUE(Open(HKEY_CURRENT_USER, L"Software\\ZorIM\\Empty\\Deeper", KEY_READ));
  HKEY rm = Open(HKEY_LOCAL_MACHINE, L"Software\\ZorIM", KEY_READ);
  EXPECT_EQ(GetString(rm, L"ZorEditVersion", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"machine");
}

TEST_F(RegistryTest, QueryFollowsTheSizeProtocol) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIMX\\Selects");
  const std::wstring text(300, L'x');  // longer than a 260-character buffer
  ASSERT_EQ(SetString(k, L"remember", text), ERROR_SUCCESS);
  // 300 characters and the terminator make 301 units, or 602 bytes.
  const DWORD size = static_cast<DWORD>((text.size() + 1) * 2);

  DWORD type = 0, cb = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"remember", nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, size);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));

  wchar_t small[260];
  std::wmemset(small, L'?', 260);
  // The size must be given in the registry's count. `sizeof small` is 1040 with 4-byte characters
  // and would claim room for all 602 bytes, although the array holds just 260 characters.
  cb = qx::RegBufferBytes(260);
  EXPECT_EQ(RegQueryValueExW(k, L"remember", nullptr, &type, reinterpret_cast<LPBYTE>(small), &cb), ERROR_MORE_DATA);
  EXPECT_EQ(cb, size);  // the size a retry needs
  // A buffer that is too small is not partly filled; the caller gets the needed size and its data
  // stays as it was.
  EXPECT_EQ(small[0], L'?');

  std::vector<wchar_t> big(cb / 2);
  EXPECT_EQ(RegQueryValueExW(k, L"remember", nullptr, &type, reinterpret_cast<LPBYTE>(big.data()), &cb), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(big.data()), text);

  // Only the type, without any size.
  type = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"remember", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // A buffer without a size is refused, since nothing tells how much fits. Leaving out both, as
  // above, is allowed.
  EXPECT_EQ(RegQueryValueExW(k, L"remember", nullptr, &type, reinterpret_cast<LPBYTE>(big.data()), nullptr),
            ERROR_INVALID_PARAMETER);
  cb = 4;
  EXPECT_EQ(RegQueryValueExW(k, L"missing", nullptr, &type, nullptr, &cb), ERROR_FILE_NOT_FOUND);
  HKEY none = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\NoSuch\\Key", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(none, nullptr);
}

// Windows counts string data in UTF-16 units of 2 bytes; wchar_t is 4 bytes here, and a
// character above U+FFFF is one wchar_t but two units.
TEST_F(RegistryTest, StringSizesCountTwoBytesPerUtf16Unit) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIM\\Sizes");
  // For `a`, a character above U+FFFF and `b`, the units are 1 + 2 + 1 and one for the terminator,
  // 5 in all, while the wide string has 4 characters with its null.
  struct Case {
    const wchar_t* name;
    std::wstring text;
    DWORD units;  // with the terminator
  } cases[] = {
      {L"ascii", L"abc", 4},
      {L"chinese", L"\u4e2d\u6587", 3},
      {L"above U+FFFF", L"a\U0001F600b", 5},
      {L"empty", L"", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(qx::RegTextBytes(c.text), c.units * 2);
    ASSERT_EQ(SetString(k, c.name, c.text), ERROR_SUCCESS);
  }
  // `k` was opened before the reload and is used after it, so the handle has to find its key again
  // in the newly read tree.
  qx::ReloadRegistry();  // and back from the file
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DWORD cb = 0, type = 0;
    ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, nullptr, &cb), ERROR_SUCCESS);
    EXPECT_EQ(cb, c.units * 2);
    // A buffer one unit short is refused and left alone; one of exactly that size takes the text.
    std::vector<wchar_t> buf(c.units + 1, L'?');
    DWORD shortBy = cb - 2;
    EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &shortBy),
              ERROR_MORE_DATA);
    EXPECT_EQ(buf[0], L'?');
    DWORD exact = qx::RegBufferBytes(c.units);
    ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &exact), ERROR_SUCCESS);
    EXPECT_EQ(exact, c.units * 2);
    // Turns the byte count back into wchar_t: the 10 bytes of the text with the high character are
    // 4 characters including the null. The character at index 4 must then still be the filler.
    const size_t chars = qx::RegTextChars(buf.data(), exact);
    EXPECT_EQ(std::wstring(buf.data(), chars), c.text + std::wstring(1, L'\0'));
    EXPECT_EQ(buf[chars], L'?') << "nothing written past the text";
  }
  // Unterminated and odd sizes are stored as given: the size says how much is the value.
  ASSERT_EQ(RegSetValueExW(k, L"cut", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"a\U0001F600bc"), 3 * 2), ERROR_SUCCESS);
  std::wstring s;
  EXPECT_EQ(GetString(k, L"cut", &s), ERROR_SUCCESS);
  // Three units are `a` and the two halves of the pair, so `b` and `c` are dropped. No null was
  // stored; the one ending this text comes from GetString's larger buffer.
  EXPECT_EQ(s, L"a\U0001F600");
  // Two units end in the middle of the pair, so just `a` is kept and the stored size is 2 bytes
  // instead of the 4 passed in.
  ASSERT_EQ(RegSetValueExW(k, L"half", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"a\U0001F600"), 2 * 2), ERROR_SUCCESS);
  DWORD cb = 0;
  EXPECT_EQ(RegQueryValueExW(k, L"half", nullptr, nullptr, nullptr, &cb), ERROR_SUCCESS);
  EXPECT_EQ(cb, 2u) << "half a surrogate pair is not stored";
}

TEST_F(RegistryTest, TreesWrittenWithFourByteCharactersStayReadable) {
  std::string file = qx::RegistryFilePath(HKEY_CURRENT_USER);
  // The file is written directly here, before a registry call could have made its folder.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // The earlier form: text lines as now, string bytes as 4-byte characters ("ab" unterminated, then
  // "\u4e2d" with its terminator).
  qxtest::WriteAll(file,
                   "QXREG 1\n[Software\\ZorIM]\nt=1:s:\xe4\xb8\xad%00\nx=1:x:6100000062000000\n"
                   "y=2:x:2d4e000000000000\nd=4:x:07000000\n");
  qx::ReloadRegistry();
  HKEY k = Open(HKEY_CURRENT_USER, L"Software\\ZorIM", KEY_ALL_ACCESS);
  ASSERT_TRUE(k);
  // In the old bytes 61000000 62000000 are `a` and `b`, low byte first. Read as two-byte units
  // they would give a null after each letter, so the reader must recognise the wider form and
  // report 4 bytes, not 8.
  struct Case {
    const wchar_t* name;
    std::wstring data;  // every unit, terminator included when stored
  } cases[] = {
      {L"t", std::wstring(L"\u4e2d") + L'\0'},
      {L"x", L"ab"},
      {L"y", std::wstring(L"\u4e2d") + L'\0'},
  };
  // The first round reads the old form; the second reads what the write at the end of the first
  // one produced. Both must give the same data.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      wchar_t buf[8] = {};
      DWORD cb = qx::RegBufferBytes(8);
      ASSERT_EQ(RegQueryValueExW(k, c.name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cb), ERROR_SUCCESS);
      EXPECT_EQ(cb, c.data.size() * 2);
      EXPECT_EQ(std::wstring(buf, qx::RegTextChars(buf, cb)), c.data);
    }
    DWORD v = 0, cb = sizeof v;
    EXPECT_EQ(RegQueryValueExW(k, L"d", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
    // The bytes 07000000 are a number, not text, so they must not be shortened along with the
    // strings.
    EXPECT_EQ(v, 7u);
    // Any change rewrites the tree in the new form, which reads back the same.
    ASSERT_EQ(SetString(k, L"touch", L"1"), ERROR_SUCCESS);
    // Without the reload the second round would look at the tree in memory and not at the
    // rewritten file.
    qx::ReloadRegistry();
  }
}

TEST_F(RegistryTest, EnumerationKeepsCaseAndOrder) {
  HKEY shell = Create(HKEY_CLASSES_ROOT, L"HTTP\\shell");
  // Created in an order that differs from the expected one, so the result below shows sorting and
  // not the order of creation.
  for (const wchar_t* verb : {L"print", L"Open", L"edit"}) Create(shell, verb);

  std::vector<std::wstring> keys;
  wchar_t name[512];
  for (DWORD i = 0;; ++i) {
    // Goes in as the room with the terminator and comes out as the length without it, so it has to
    // be set again for each key.
    DWORD cch = 512;
    LSTATUS st = RegEnumKeyExW(shell, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
    if (st == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(st, ERROR_SUCCESS);
    EXPECT_EQ(cch, std::wcslen(name));
    keys.emplace_back(name);
  }
  // Sorted without regard to case, yet returned in the spelling used at creation. Comparing plain
  // character codes would put `Open` first.
  EXPECT_EQ(keys, (std::vector<std::wstring>{L"edit", L"Open", L"print"}));
  DWORD cch = 4;  // "print" needs 6 with the terminator
  EXPECT_EQ(RegEnumKeyExW(shell, 2, name, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  // The classes root is the machine's Software\Classes.
  EXPECT_TRUE(Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\http\\SHELL\\open", KEY_READ));
  // The classes are stored in the machine's tree, so the user's tree has no such key.
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software\\Classes\\HTTP", KEY_READ, ERROR_FILE_NOT_FOUND), nullptr);
}

TEST_F(RegistryTest, DeletingValues) {
  std::wstring s;
  HKEY run = Create(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
  ASSERT_EQ(SetString(run, L"zorim", L"\"C:\\ZorIM\\DedUdiderivo.exe\" /run:auto"), ERROR_SUCCESS);
  HKEY rw = Open(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0x2001B);
  EXPECT_EQ(RegDeleteValueW(rw, L"ZORIM"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(rw, L"zorim"), ERROR_FILE_NOT_FOUND);
  qx::ReloadRegistry();
  // The reload makes this a check of the file: a value removed from memory alone would be back.
  EXPECT_EQ(GetString(rw, L"zorim", &s), ERROR_FILE_NOT_FOUND);
  // A number that was never given out as a handle is refused with an error.
  EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, DeletingAKeyTakesItsSubKeysAndLeavesItsSiblings) {
  // One call creates the whole path, including the levels above, which the test later opens or
  // deletes by name.
  HKEY deep = Create(HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\a.com\\www");
  ASSERT_EQ(SetString(deep, L"http", L"2"), ERROR_SUCCESS);
  Create(HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\b.com");
  HKEY domains = Open(HKEY_CURRENT_USER, L"Software\\Zone\\Domains", KEY_READ);
  // The rows depend on their order: the first deletes a.com in another spelling, and the second
  // must then find nothing. b.com is named under a wrong root and a wrong parent, so it must
  // survive.
  struct Case {
    HKEY base;
    const wchar_t* sub;
    LSTATUS expect;
  } cases[] = {
      {HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\A.COM", ERROR_SUCCESS},  // any case
      {HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\a.com", ERROR_FILE_NOT_FOUND},
      {HKEY_LOCAL_MACHINE, L"Software\\Zone\\Domains\\b.com", ERROR_FILE_NOT_FOUND},  // the other tree
      {HKEY_CURRENT_USER, L"Software\\Nowhere\\b.com", ERROR_FILE_NOT_FOUND},
      {domains, L"", ERROR_INVALID_PARAMETER},  // never the handle's own key
      {domains, nullptr, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sub ? c.sub : L"(null)");
    EXPECT_EQ(SHDeleteKeyW(c.base, c.sub), c.expect);
  }
  qx::ReloadRegistry();
  Open(HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\a.com\\www", KEY_READ, ERROR_FILE_NOT_FOUND);
  Open(HKEY_CURRENT_USER, L"Software\\Zone\\Domains\\b.com", KEY_READ);
  std::wstring s;
  // The handle was opened before the deletion. The error says that the key is gone, which differs
  // from a living key that lacks the value.
  EXPECT_EQ(GetString(deep, L"http", &s), ERROR_KEY_DELETED) << "a handle to a deleted key sees it gone";
}

TEST_F(RegistryTest, RightsAskedForAtOpenAreEnforced) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIM");
  ASSERT_EQ(SetString(k, L"v", L"old"), ERROR_SUCCESS);
  // Each row opens the same key with one mask and lists the result of four operations. Setting a
  // value and creating a sub key are separate rights, as the third row shows, and the 64-bit view
  // flag in the last row grants nothing by itself.
  struct Case {
    REGSAM sam;
    LSTATUS query, set, create, enumerate;
  } cases[] = {
      {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
      {KEY_READ | KEY_SET_VALUE, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
      {KEY_READ | KEY_WOW64_64KEY, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sam);
    HKEY h = Open(HKEY_CURRENT_USER, L"Software\\ZorIM", c.sam);
    std::wstring s;
    EXPECT_EQ(GetString(h, L"v", &s), c.query);
    EXPECT_EQ(SetString(h, L"v", L"new"), c.set);
    HKEY sub = nullptr;
    // A new name for each row, so that a create which succeeds really makes a key and does not
    // open one left by another row.
    std::wstring name = L"sub" + std::to_wstring(n++);
    EXPECT_EQ(RegCreateKeyExW(h, name.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr), c.create);
    if (sub) RegCloseKey(sub);
    wchar_t buf[64];
    DWORD cch = 64;
    LSTATUS e = RegEnumKeyExW(h, 0, buf, &cch, nullptr, nullptr, nullptr, nullptr);
    // Finding no sub keys still means that enumeration was allowed. The first row needs this, as
    // no sub key exists until the second row creates one.
    EXPECT_EQ(e == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : e, c.enumerate);
  }
}

TEST_F(RegistryTest, AFailedWriteLeavesMemoryAsTheFile) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIM");
  ASSERT_EQ(SetString(k, L"kept", L"1"), ERROR_SUCCESS);
  std::string file = qx::RegistryFilePath(HKEY_CURRENT_USER);
  // Taking the write permission from the file makes saving fail while the tree in memory could
  // still be changed.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  EXPECT_EQ(SetString(k, L"lost", L"2"), ERROR_ACCESS_DENIED);
  HKEY sub = nullptr;
  DWORD disposition = 0;
  EXPECT_EQ(RegCreateKeyExW(k, L"NewKey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition), ERROR_ACCESS_DENIED);
  std::wstring s;
  // The refused value must not be readable, or this process would see something that no other
  // process and no later start finds.
  EXPECT_EQ(GetString(k, L"lost", &s), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetString(k, L"kept", &s), ERROR_SUCCESS);
  EXPECT_EQ(Open(k, L"NewKey", KEY_READ, ERROR_FILE_NOT_FOUND), nullptr);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Reporting the key as newly created also proves that the refused attempt left no trace of it in
  // memory.
  EXPECT_EQ(RegCreateKeyExW(k, L"NewKey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  RegCloseKey(sub);
  // Another spelling finds the existing key, so no second one appears beside it.
  EXPECT_EQ(RegCreateKeyExW(k, L"newkey", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  RegCloseKey(sub);
}

TEST_F(RegistryTest, AnotherWriterAndDamagedLinesAreSeen) {
  HKEY k = Create(HKEY_CURRENT_USER, L"Software\\ZorIM");
  ASSERT_EQ(SetString(k, L"a", L"1"), ERROR_SUCCESS);
  HKEY gone = Create(k, L"Gone");
  ASSERT_EQ(SetString(gone, L"http", L"2"), ERROR_SUCCESS);
  std::string file = qx::RegistryFilePath(HKEY_CURRENT_USER);
  // Another process rewrote the tree without one key; one line is damaged and only that line is lost.
  qxtest::WriteAll(file, "QXREG 1\n[Software]\n[Software\\ZorIM]\na=1:s:two\nbroken line\nb=4:x:zz\nc=4:x:07000000\n");
  std::wstring s;
  // There is no reload here: the handle sees the other writer's contents because the change of the
  // file is noticed on the next read.
  EXPECT_EQ(GetString(k, L"a", &s), ERROR_SUCCESS);
  EXPECT_EQ(s, L"two");  // unterminated, as stored
  // Its data is not valid hexadecimal, so the value is missing, while `c` on the following line is
  // still read.
  EXPECT_EQ(GetString(k, L"b", &s), ERROR_FILE_NOT_FOUND);
  DWORD v = 0, cb = sizeof v;
  EXPECT_EQ(RegQueryValueExW(k, L"c", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &cb), ERROR_SUCCESS);
  EXPECT_EQ(v, 7u);
  // A handle to the deleted key stays a handle but its key is gone.
  EXPECT_EQ(GetString(gone, L"http", &s), ERROR_KEY_DELETED);
  // Writing through such a handle fails too and does not bring the key back.
  EXPECT_EQ(SetString(gone, L"http", L"3"), ERROR_KEY_DELETED);

  // Each machine root has its own registry.
  std::string other = qxtest::MakeTempDir("qxreg2");
  qx::SetMachineRoot(qx::WidePath(other));
  EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software\\ZorIM", KEY_READ, ERROR_FILE_NOT_FOUND), nullptr);
  // The first root is restored before the second folder is deleted, so the registry no longer
  // refers to it; the key must then be visible again.
  qx::SetMachineRoot(qx::WidePath(root));
  std::filesystem::remove_all(other);
  EXPECT_TRUE(Open(HKEY_CURRENT_USER, L"Software\\ZorIM", KEY_READ));
}

TEST_F(RegistryTest, VersionComesFromTheStore) {
  OSVERSIONINFOW vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  ASSERT_TRUE(GetVersionExW(&vi));
  // With no version stored, the call reports 6.1.
  EXPECT_EQ(vi.dwMajorVersion, 6u);
  EXPECT_EQ(vi.dwMinorVersion, 1u);
  HKEY k = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
  DWORD major = 5, minor = 1;
  RegSetValueExW(k, L"CurrentMajorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE*>(&major), sizeof major);
  RegSetValueExW(k, L"CurrentMinorVersionNumber", 0, REG_DWORD, reinterpret_cast<BYTE*>(&minor), sizeof minor);
  // The second call must report the new numbers, so the version is looked up again and not kept
  // from the first call.
  ASSERT_TRUE(GetVersionExW(&vi));
  EXPECT_EQ(vi.dwMajorVersion, 5u);
  EXPECT_EQ(vi.dwMinorVersion, 1u);
}

}  // namespace

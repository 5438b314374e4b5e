/*
 * Checks how Windows-style paths become native ones, where the machine root is taken from, which
 * folders lie under it, and how the shell path helpers edit text. Tests that touch files use the
 * RootTest fixture and compare results with paths under its root. The machine root test instead
 * changes environment variables and the process-wide override, so it saves the variables first and
 * clears the override at the end. The shell path tests work on strings alone and need no files.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/win/tests/test_root.h"

namespace {
using qxtest::RootTest;

TEST(NativePath, ConvertsSeparatorsAndText) {
  // Both kinds of separator may be mixed in one path, and a trailing one is kept.
  EXPECT_EQ(qx::NativePath(L"/root/x\\DedUdiderivo\\System\\"), "/root/x/DedUdiderivo/System/");
  EXPECT_EQ(qx::NativePath(L"rel\\a/b"), "rel/a/b");
  EXPECT_EQ(qx::NativePath(L"/t/\x4E2D\x6587.ini"), "/t/\xE4\xB8\xAD\xE6\x96\x87.ini");
  EXPECT_EQ(qx::WidePath("/t/\xE4\xB8\xAD"), L"/t/\x4E2D");
}

TEST_F(RootTest, DrivePathsLandUnderTheMachineRoot) {
  // The drive letter is lowered and becomes a folder, so C: maps to drive_c. A bare drive gets no
  // trailing slash.
  EXPECT_EQ(qx::NativePath(L"C:\\Program Files\\x.exe"), root + "/drive_c/Program Files/x.exe");
  EXPECT_EQ(qx::NativePath(L"d:"), root + "/drive_d");
  EXPECT_EQ(qx::NativePath(L"ab:c"), "ab:c");  // not a drive
}

// Restores one environment variable when the scope ends, even if a failed assertion leaves the
// test early. It keeps the name pointer without copying the text, so the name must outlive the
// guard, as the literals used here do.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = std::getenv(name);
    // Unset and empty are different states: an empty variable is set back to empty, an unset one
    // is removed again.
    had_ = v != nullptr;
    if (had_) old_ = v;
  }
  ~EnvGuard() {
    if (had_) setenv(name_, old_.c_str(), 1);
    else unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_;
  std::string old_;
};

TEST(MachineRoot, OverrideThenEnvironmentThenDefault) {
  EnvGuard root("QX_ROOT"), xdg("XDG_DATA_HOME"), home("HOME");
  // An empty override means none, so the environment decides. The steps then climb from the weaker
  // sources to the stronger: XDG_DATA_HOME wins over HOME, QX_ROOT over both, and the override
  // over QX_ROOT.
  qx::SetMachineRoot(L"");
  unsetenv("QX_ROOT");
  setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(qx::GetMachineRoot(), L"/xdg/data/qxapplication");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(qx::GetMachineRoot(), L"/home/u/.local/share/qxapplication");
  // The root follows the environment at each call, and a trailing slash is dropped.
  setenv("QX_ROOT", "/from/env/", 1);
  EXPECT_EQ(qx::GetMachineRoot(), L"/from/env");
  qx::SetMachineRoot(L"/from/host\\");
  EXPECT_EQ(qx::GetMachineRoot(), L"/from/host");
  qx::SetMachineRoot(L"");
  EXPECT_EQ(qx::GetMachineRoot(), L"/from/env");
}

TEST_F(RootTest, SpecialFoldersLiveUnderTheRootAndAreCreatedOnlyWhenAsked) {
  // Order matters: creating Windows/System32 also creates Windows, so CSIDL_WINDOWS must come
  // first or its check that the folder does not exist yet would fail.
  struct Case {
    int csidl;
    const char* rel;
  } cases[] = {
      {CSIDL_COMMON_DOCUMENTS, "Users/Public/Documents"}, {CSIDL_APPDATA, "Users/user/AppData/Roaming"},
      {CSIDL_LOCAL_APPDATA, "Users/user/AppData/Local"},  {CSIDL_COMMON_APPDATA, "ProgramData"},
      {CSIDL_WINDOWS, "Windows"},                         {CSIDL_SYSTEM, "Windows/System32"},
      {CSIDL_PERSONAL, "Users/user/Documents"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    wchar_t buf[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, buf), S_OK);
    EXPECT_EQ(std::wstring(buf), qx::WidePath(N(c.rel)));
    EXPECT_FALSE(std::filesystem::exists(N(c.rel)));
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, c.csidl, TRUE));
    EXPECT_EQ(std::wstring(buf), qx::WidePath(N(c.rel)));
    EXPECT_TRUE(std::filesystem::is_directory(N(c.rel)));
  }
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7777, nullptr, 0, buf), E_INVALIDARG);
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, 0x7777, FALSE));
}

TEST_F(RootTest, CreateFlagFailureIsReported) {
  qxtest::WriteAll(N("Windows"), "a file where the folder should be");
  wchar_t buf[MAX_PATH];
  // Without the create flag the path is only composed, so the file in the way does no harm. With
  // the flag the folder cannot be made, and a failed HRESULT is negative.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, buf), S_OK);
  EXPECT_LT(SHGetFolderPathW(nullptr, CSIDL_SYSTEM | CSIDL_FLAG_CREATE, nullptr, 0, buf), 0);
}

TEST_F(RootTest, DirectoryQueriesUseWin32LengthRules) {
  std::wstring temp = qx::WidePath(N("Temp/"));
  wchar_t small[4];
  // Too small a buffer returns the size needed, success the length without the terminator: for a
  // path of 20 characters, 21 and then 20.
  EXPECT_EQ(GetTempPathW(4, small), temp.size() + 1);  // the size needed, with the terminator
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(GetTempPathW(MAX_PATH, buf), temp.size());
  EXPECT_EQ(std::wstring(buf), temp);
  EXPECT_TRUE(std::filesystem::is_directory(N("Temp")));
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), qx::WidePath(N("Windows")).size());
  EXPECT_EQ(std::wstring(buf), qx::WidePath(N("Windows")));
  EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), qx::WidePath(N("Windows/System32")).size());
}

TEST(ShellPath, FindFileNameAndExtension) {
  // A trailing backslash stays part of the name, and a colon ends the drive. The last dot starts
  // the extension, unless a backslash or a space follows it: in a.b\c the dot belongs to the
  // folder.
  struct Case {
    const wchar_t* path;
    const wchar_t* name;
    const wchar_t* ext;
  } cases[] = {
      {L"C:\\dir\\file.txt", L"file.txt", L".txt"},
      {L"/root/x\\DedUdiderivo\\log.property", L"log.property", L".property"},
      {L"C:\\dir\\", L"dir\\", L""},
      {L"file", L"file", L""},
      {L"a.b\\c", L"c", L""},
      {L"name.with space", L"name.with space", L""},
      {L"archive.tar.gz", L"archive.tar.gz", L".gz"},
      {L"C:file.x", L"file.x", L".x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    EXPECT_STREQ(PathFindFileNameW(c.path), c.name);
    EXPECT_STREQ(PathFindExtensionW(c.path), c.ext);
  }
}

TEST(ShellPath, RemoveFileSpec) {
  // The separator before the last part goes with it, except where it is the root: C:\file keeps
  // C:\. A path that is already a root is unchanged and returns FALSE.
  struct Case {
    const wchar_t* in;
    const wchar_t* out;
    BOOL changed;
  } cases[] = {
      {L"C:\\dir\\file", L"C:\\dir", TRUE}, {L"C:\\file", L"C:\\", TRUE}, {L"C:\\dir\\", L"C:\\dir", TRUE},
      {L"/a/b", L"/a", TRUE},               {L"/a", L"/", TRUE},          {L"\\", L"\\", FALSE},
      {L"file", L"", TRUE},                 {L"C:\\", L"C:\\", FALSE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.in)));
    wchar_t buf[MAX_PATH];
    wcscpy(buf, c.in);
    EXPECT_EQ(PathRemoveFileSpecW(buf), c.changed);
    EXPECT_STREQ(buf, c.out);
  }
}

TEST(ShellPath, AppendAndAddBackslash) {
  wchar_t buf[MAX_PATH];
  wcscpy(buf, L"/root/dir");
  // The leading backslash of the added part serves as the joint, so none is doubled.
  ASSERT_TRUE(PathAppendW(buf, L"\\sub\\file.ini"));
  EXPECT_STREQ(buf, L"/root/dir\\sub\\file.ini");
  wcscpy(buf, L"C:\\dir\\");
  ASSERT_TRUE(PathAppendW(buf, L"x"));
  EXPECT_STREQ(buf, L"C:\\dir\\x");
  // C: takes 2 characters, the joining backslash 1 and the name MAX_PATH - 3, which makes MAX_PATH
  // and leaves no room for the terminator.
  std::wstring longName(MAX_PATH - 3, L'n');
  wcscpy(buf, L"C:");
  EXPECT_FALSE(PathAppendW(buf, longName.c_str()));
  EXPECT_STREQ(buf, L"C:");  // unchanged on failure

  wcscpy(buf, L"/root/dir");
  LPWSTR end = PathAddBackslashW(buf);
  EXPECT_STREQ(buf, L"/root/dir\\");
  // The result points at the terminator, where more text can be appended.
  EXPECT_EQ(end, buf + wcslen(buf));
  EXPECT_EQ(PathAddBackslashW(buf), buf + wcslen(buf));  // already ends in one
  wcscpy(buf, L"/root/dir/");
  PathAddBackslashW(buf);
  EXPECT_STREQ(buf, L"/root/dir/");
  // With its terminator this text fills the buffer exactly, so one more backslash cannot fit and
  // the result is null.
  std::wstring full(MAX_PATH - 1, L'f');
  wcscpy(buf, full.c_str());
  EXPECT_EQ(PathAddBackslashW(buf), nullptr);
}

TEST(ShellPath, IsRelative) {
  EXPECT_TRUE(PathIsRelativeW(L"dir\\file"));
  // An empty path counts as relative, while a leading separator of either kind makes a path
  // absolute even without a drive.
  EXPECT_TRUE(PathIsRelativeW(L""));
  EXPECT_FALSE(PathIsRelativeW(L"/root/x"));
  EXPECT_FALSE(PathIsRelativeW(L"\\x"));
  EXPECT_FALSE(PathIsRelativeW(L"C:\\x"));
}
}  // namespace

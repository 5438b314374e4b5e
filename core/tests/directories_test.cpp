/*
 * Checks how the client works out its folders, starting from the executable's path. The ini beside
 * the executable names the version folder, which also holds the temp folder; the system data
 * folder comes from DataConfig.ini, or from the common documents when no path is recorded there.
 * Results are kept after the first call, so a test that changes an ini has to call Reset before
 * asking again. Expected texts mix separators on purpose: those already in a path stay as they
 * are, and the code adds backslashes.
 */
#include "core/Directories.h"

#include <sys/stat.h>

#include "core/tests/module_test_env.h"
#include "platform/zqcore/zqcore.h"

namespace {

using qxtest::fs::path;
using qxtest::W;
using qxtest::WriteText;

class Directories : public qxtest::ModuleEnv {
 protected:
  path Docs() const { return root_ / "machine" / "Users" / "Public" / "Documents"; }
  // The wide text of the folder that Docs() gives as a native path, asked from the system so that
  // its separators match those in the results.
  std::wstring DocsText() const {
    wchar_t buf[MAX_PATH] = {0};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_COMMON_DOCUMENTS, FALSE));
    return buf;
  }
  // Sets the same path again: the value doesn't change, but setting it drops the remembered
  // directories.
  void Reset() { SetExecutablePathForTesting(W(exeDir_ / "dedudiderivo").c_str()); }
};

TEST_F(Directories, ExecutablePathAndDirectory) {
  EXPECT_EQ(std::wstring(GetModuleFilePath(nullptr)), W(exeDir_ / "dedudiderivo"));
  EXPECT_EQ(std::wstring(GetModuleDir(nullptr)), W(exeDir_) + L"/");
  // Either separator ends the directory part.
  SetExecutablePathForTesting(L"C:\\Program Files\\Ded/bin\\ded.exe");
  // The cut comes after the last separator of either kind, and that separator is kept, so a file
  // name can be appended directly.
  EXPECT_EQ(std::wstring(GetModuleDir(nullptr)), L"C:\\Program Files\\Ded/bin\\");
  SetExecutablePathForTesting(L"C:\\Program Files\\Ded\\bin/ded.exe");
  EXPECT_EQ(std::wstring(GetModuleDir(nullptr)), L"C:\\Program Files\\Ded\\bin/");
  // A loaded library answers its own file.
  HMODULE platform = qx::ModuleFromAddress(reinterpret_cast<const void*>(&GetZqCore));
  ASSERT_NE(platform, nullptr);
  EXPECT_EQ(std::wstring(GetModuleFilePath(platform)), W(qxtest::BinDir() / "libqxplatform.so"));
  EXPECT_EQ(std::wstring(GetModuleDir(platform)), W(qxtest::BinDir()) + L"/");
  // The real executable when nothing overrides it.
  SetExecutablePathForTesting(nullptr);
  EXPECT_EQ(std::wstring(GetModuleFilePath(nullptr)), qx::GetExecutablePath());
}

struct VersionCase {
  const char* ini;  // null: no file
  const wchar_t* suffix;
};

TEST_F(Directories, VersionDirectoryFromTheInstallationIni) {
  const VersionCase cases[] = {
      {"[Common]\r\nVersion=9.9\r\n", L"9.9\\"},
      {"[Common]\r\nVersion=\r\n", L""},  // empty value: the executable directory itself
      {"[Other]\r\nVersion=1.0\r\n", L""},
      {nullptr, L""},
      {"[Common]\r\nVersion=2.0.1.77\r\n", L"2.0.1.77\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ini ? c.ini : "no file");
    // Clears the file of the row before, so that the null row really runs without one; removing a
    // file that isn't there is not an error.
    qxtest::fs::remove(exeDir_ / "DedUdiderivo.ini");
    if (c.ini) WriteText(exeDir_ / "DedUdiderivo.ini", c.ini);
    Reset();
    // Without a usable version the suffix is empty and the result is the executable's directory
    // with its one separator, not a doubled one.
    EXPECT_EQ(std::wstring(GetVersionDir()), W(exeDir_) + L"/" + c.suffix);
  }
}

TEST_F(Directories, ResultsAreCachedUntilReset) {
  CString first = GetVersionDir();
  WriteText(exeDir_ / "DedUdiderivo.ini", "[Common]\r\nVersion=3.0\r\n");
  EXPECT_EQ(GetVersionDir(), first) << "a change during the run is not seen";
  CString data = GetSystemDataDir();
  // The value ends in "/", so after the reset the result is "d/System\": the separator is reused
  // and no second one is put in.
  WriteText(Docs() / "DedUdiderivo" / "DataConfig.ini", "[config]\r\ndata_path_v2=" + (root_ / "d").string() + "/\r\n");
  EXPECT_EQ(GetSystemDataDir(), data);
  Reset();
  EXPECT_EQ(std::wstring(GetVersionDir()), W(exeDir_) + L"/3.0\\");
  EXPECT_EQ(std::wstring(GetSystemDataDir()), W(root_ / "d") + L"/System\\");
}

TEST_F(Directories, TempSubDirIsCreated) {
  CString temp = GetTempSubDir();
  EXPECT_EQ(std::wstring(temp), VersionDirText() + L"temp\\");
  EXPECT_TRUE(qxtest::fs::is_directory(versionDir_ / "temp"));
  EXPECT_EQ(GetTempSubDir(), temp);
}

TEST_F(Directories, SystemDataDirectory) {
  // Default: common documents + "\DedUdiderivo" + "\System\".
  CString dflt = GetSystemDataDir();
  EXPECT_EQ(std::wstring(dflt), DocsText() + L"\\DedUdiderivo\\System\\");
  EXPECT_TRUE(qxtest::fs::is_directory(Docs() / "DedUdiderivo" / "System"));

  struct Case {
    std::string value;
    std::wstring expected;
    path made;
  };
  // A recorded path that ends in either separator gets "System\" directly, while the bare one gets
  // a backslash first. An empty value counts as no record and leads to the default.
  const Case cases[] = {
      {"", DocsText() + L"\\DedUdiderivo\\System\\", Docs() / "DedUdiderivo" / "System"},
      // The chosen directory, as the chooser stores it (with its final separator).
      {(root_ / "chosen").string() + "\\", W(root_ / "chosen") + L"\\System\\", root_ / "chosen" / "System"},
      {(root_ / "chosen2").string() + "/", W(root_ / "chosen2") + L"/System\\", root_ / "chosen2" / "System"},
      {(root_ / "bare").string(), W(root_ / "bare") + L"\\System\\", root_ / "bare" / "System"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    WriteText(Docs() / "DedUdiderivo" / "DataConfig.ini", "[config]\r\ndata_path_v2=" + c.value + "\r\n");
    Reset();
    EXPECT_EQ(std::wstring(GetSystemDataDir()), c.expected);
    EXPECT_TRUE(qxtest::fs::is_directory(c.made));
  }
}

TEST_F(Directories, CheckPathAccessProbesInsideTheDirectory) {
  path dir = root_ / "probe";
  qxtest::fs::create_directories(dir);
  // A probe name joined without a separator would land next to the folder, as
  // "probecheck_path_access_...". The scan of the parent below therefore looks for the text
  // anywhere in a name.
  for (std::wstring text : {W(dir), W(dir) + L"\\", W(dir) + L"/"}) {
    SCOPED_TRACE(qx::WideToMultiByte(65001, text));
    EXPECT_TRUE(CheckPathAccess(text.c_str()));
    EXPECT_TRUE(qxtest::fs::is_empty(dir)) << "the probe file is removed";
  }
  for (const auto& entry : qxtest::fs::directory_iterator(root_))
    EXPECT_EQ(entry.path().filename().string().find("check_path_access_"), std::string::npos)
        << "nothing is probed beside the directory: " << entry.path();
  EXPECT_FALSE(CheckPathAccess(W(root_ / "missing").c_str()));
  EXPECT_FALSE(CheckPathAccess(L""));
  EXPECT_FALSE(CheckPathAccess(nullptr));

  // A folder that refuses new entries.
  path locked = root_ / "locked";
  qxtest::fs::create_directories(locked);
  // 0555 lets the folder be read and entered but takes no new files, so the probe can't be
  // created. The mode is put back so that later cleanup isn't blocked.
  chmod(locked.c_str(), 0555);
  EXPECT_FALSE(CheckPathAccess(W(locked).c_str()));
  chmod(locked.c_str(), 0755);
  EXPECT_TRUE(qxtest::fs::is_empty(locked));
}

}  // namespace

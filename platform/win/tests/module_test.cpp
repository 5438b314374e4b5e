/*
 * Checks the Win32 module calls on Linux against real libraries and the running program: file
 * names, loading, handle and entry lookup, and freeing. The expected executable path comes from
 * /proc/self/exe, so the calls are measured against a source they do not supply. The tests that
 * load real modules build their paths from the installation INI beside the executable and need
 * both in place. Failures are judged by the last error as well as the result, so GetLastError is
 * read right after the call it belongs to.
 */
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include "platform/base/codepage.h"
#include "platform/win/tests/test_root.h"

namespace {
using ModuleRootTest = qxtest::RootTest;

std::wstring ExePath() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the length it returns bounds the string. A failure returns
  // -1 and gives an empty path, which the first test rejects before using it.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
  return qx::WidePath(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

// The version folder as the layer builds it: the executable's folder, [Common] Version of the
// installation INI beside it, and a backslash.
std::wstring VersionDir() {
  std::wstring exeDir = qx::GetExecutableDir();
  wchar_t version[100];
  GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, (exeDir + L"DedUdiderivo.ini").c_str());
  // A missing Version key yields the empty default and is reported here. An EXPECT does not stop
  // the caller, which goes on with a path lacking the version.
  EXPECT_STRNE(version, L"");
  return exeDir + version + L"\\";
}

TEST(Module, FileNameOfTheExecutableAndTruncation) {
  std::wstring exe = ExePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(qx::GetExecutablePath(), exe);
  // The error is listed beside the return value because the latter cannot tell truncation from
  // success: with a path of 20 characters, sizes 21 and 20 both return 20, but the second holds 19
  // characters and the terminator and sets ERROR_INSUFFICIENT_BUFFER.
  struct Case {
    DWORD size;
    DWORD ret;
    DWORD error;
    std::wstring text;
  } cases[] = {
      {MAX_PATH, static_cast<DWORD>(exe.size()), ERROR_SUCCESS, exe},
      {static_cast<DWORD>(exe.size() + 1), static_cast<DWORD>(exe.size()), ERROR_SUCCESS, exe},
      {static_cast<DWORD>(exe.size()), static_cast<DWORD>(exe.size()), ERROR_INSUFFICIENT_BUFFER,
       exe.substr(0, exe.size() - 1)},
      {5, 5, ERROR_INSUFFICIENT_BUFFER, exe.substr(0, 4)},
      {1, 1, ERROR_INSUFFICIENT_BUFFER, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // The '#' fill exposes a missing terminator: for size 1 the text is empty because the call
    // wrote a zero over the first '#'.
    std::vector<wchar_t> buf(c.size + 1, L'#');
    // A value no case expects, so ERROR_SUCCESS below proves that the call sets the last error on
    // success too.
    SetLastError(77);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), c.size), c.ret);
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(std::wstring(buf.data()), c.text);
  }
  EXPECT_EQ(GetModuleHandleW(nullptr), GetModuleHandleW(nullptr));
  wchar_t buf[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameW(GetModuleHandleW(nullptr), buf, MAX_PATH), exe.size());
}

TEST(Module, LoadsTheLogModuleByItsWindowsName) {
  std::wstring dll = VersionDir() + L"zorlog.dll";
  HMODULE h = LoadLibraryExW(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(h, nullptr) << qx::GetLastLoadError();
  EXPECT_NE(GetProcAddress(h, "GetCppModuleInterface"), nullptr);
  EXPECT_NE(GetProcAddress(h, "FreeCppModuleInterface"), nullptr);
  EXPECT_EQ(GetProcAddress(h, "NoSuchEntry"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  // An export of a library it depends on is not its own.
  EXPECT_EQ(GetProcAddress(h, "_Z12GetLastErrorv"), nullptr);

  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(h, path, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring p(path, n);
  // The last 16 characters cover the version folder and file name: a module asked for as
  // zorlog.dll is loaded from zorlog.so and reports that name, with forward slashes.
  EXPECT_EQ(p.substr(p.size() - 16), L"/1.0.0/zorlog.so");
  EXPECT_EQ(GetModuleHandleW(L"ZORLOG.DLL"), h);
  EXPECT_EQ(GetModuleHandleW(dll.c_str()), h);

  // Loaded twice: one handle, freed twice.
  EXPECT_EQ(LoadLibraryW(p.c_str()), h);
  // Two loads were counted and the handle lookups added none, so the first free leaves the module
  // in place, the second unloads it and the third finds nothing to free.
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_EQ(GetModuleHandleW(L"zorlog.dll"), h);
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(GetModuleHandleW(L"zorlog.dll"), nullptr);
}

TEST(Module, ANarrowNameLoadsToo) {
  std::string dll = qx::WideToMultiByte(CP_ACP, VersionDir() + L"PerfTrace.dll");
  HMODULE h = LoadLibraryExA(dll.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(h, nullptr) << qx::GetLastLoadError();
  EXPECT_NE(GetProcAddress(h, "GetCppModuleInterface"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

TEST_F(ModuleRootTest, MissingAndBrokenModules) {
  EXPECT_EQ(LoadLibraryExW(W("zorlog.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(L"NoSuchLibraryAnywhere.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  qxtest::WriteAll(N("broken.so"), "not a library");
  // The .dll name leads to the broken.so just written, so the file is found and refused for its
  // content, with a different error from a missing file.
  EXPECT_EQ(LoadLibraryExW(W("broken.dll").c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  EXPECT_FALSE(qx::GetLastLoadError().empty());
  // A second argument other than null is refused before the file is looked for: this file is
  // missing too, yet the error is not ERROR_MOD_NOT_FOUND.
  EXPECT_EQ(LoadLibraryExW(W("zorlog.dll").c_str(), INVALID_HANDLE_VALUE, 0), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Module, SystemLibrariesArePseudoModulesWithoutEntries) {
  HMODULE k = LoadLibraryW(L"kernel32");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(GetModuleHandleW(L"KERNEL32.DLL"), k);
  EXPECT_EQ(LoadLibraryExW(L"Kernel32.dll", nullptr, 0), k);
  // The handle is real enough to be named and freed, but looking up an entry in it fails as for an
  // unknown export.
  EXPECT_EQ(GetProcAddress(k, "IsWow64Process"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_NE(GetModuleHandleW(L"user32"), k);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(k, path, MAX_PATH), 0u);
  EXPECT_EQ(std::wstring(PathFindFileNameW(path)), L"kernel32.dll");
  EXPECT_TRUE(FreeLibrary(k));
}

TEST(Module, ALibraryFindsItsOwnHandle) {
  HMODULE self = qx::ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError));
  ASSERT_NE(self, nullptr);
  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(self, path, MAX_PATH), 0u);
  EXPECT_STREQ(PathFindFileNameW(path), L"libqxplatform.so");
  EXPECT_EQ(GetModuleHandleW(L"libqxplatform.so"), self);
  // The mangled C++ name of GetLastError is found through the library that defines it, while the
  // same name fails through the handle of zorlog, which merely depends on it.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(self, "_Z12GetLastErrorv")),
            reinterpret_cast<void*>(&GetLastError));
}

TEST(Module, ABareNameFindsWhatTheSystemLoaderLoadedAndNothingElse) {
  HMODULE platform = qx::ModuleFromAddress(reinterpret_cast<const void*>(&GetLastError));
  HMODULE libc = qx::ModuleFromAddress(reinterpret_cast<const void*>(&::getpid));
  ASSERT_NE(platform, nullptr);
  ASSERT_NE(libc, nullptr);
  struct Case {
    const wchar_t* name;
    HMODULE want;
  } cases[] = {
      {L"libqxplatform.so", platform},
      {L"LIBQXPLATFORM.SO", platform},  // module names compare without regard to case
      {L"libqxplatform", platform},     // no extension: its ".so" twin
      {L"libc.so.6", libc},
      {L"libcurl.so.4", nullptr},  // on the system's library path but not loaded
      {L"Private.dll", nullptr},
      {L"NoSuchLibraryAnywhere.dll", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToMultiByte(CP_ACP, c.name));
    // Clears the error left by the previous case, so a stale ERROR_MOD_NOT_FOUND cannot pass for a
    // new one.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetModuleHandleW(c.name), c.want);
    if (!c.want) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
  }
  EXPECT_EQ(GetModuleHandleW(L"libcurl.so.4"), nullptr) << "asking does not load it";
}
}  // namespace

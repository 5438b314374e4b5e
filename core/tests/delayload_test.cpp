// The delay-load list and hook: which names are the client's, and where they are loaded from.
#include "core/DelayLoad.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/Directories.h"
#include "core/tests/module_test_env.h"
#include "platform/base/codepage.h"
#include "platform/win/winapi.h"

namespace {

namespace fs = std::filesystem;
using qxtest::W;

// The whole file name has to match, extension included; letter case is the one difference that is
// ignored.
TEST(DelayLoadList, KnowsTheSixteenNamesWithoutRegardToCase) {
  const char* listed[] = {"libeay32.dll",      "ssleay32.dll",       "zlib1.dll",        "zlibwapi.dll",
                          "lua51.dll",         "ZqCore.dll",         "ZorNetBase.dll",   "ZorNetTransport.dll",
                          "ZorPacket.dll",     "ZorP2PEnv.dll",      "Private.dll",      "ZorUICore.dll",
                          "ZorUniConfig.dll",  "ZorIMNet.dll",       "ZorBenchBridge.dll", "ZorQRCode.dll"};
  for (const char* name : listed) {
    EXPECT_TRUE(IsKnownModuleDll(name)) << name;
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(IsKnownModuleDll(upper.c_str())) << upper;
  }
  // Near misses: no extension, a cut or longer one, a letter or space in front, and a folder
  // before the name. Null is a plain "no", not a crash.
  const char* others[] = {nullptr,        "",          "kernel32.dll",   "ZqCore",          "ZqCore.dl",
                          "xZqCore.dll",  "ZqCore.dll.bak", "1.0.0\\ZqCore.dll", " zlib1.dll", "zorlog.dll"};
  for (const char* name : others) EXPECT_FALSE(IsKnownModuleDll(name)) << (name ? name : "(null)");
}

class DelayLoadTest : public qxtest::ModuleEnv {
 protected:
  // Asks the loader which file a handle came from, so the tests can prove the folder and not just
  // that something loaded.
  static std::wstring ModulePath(HMODULE m) {
    wchar_t buf[4096] = {0};
    GetModuleFileNameW(m, buf, 4096);
    return buf;
  }
};

// The request differs from the installed file in case and extension, yet ZQCORE.DLL has to end up
// at ZqCore.so in the version folder.
TEST_F(DelayLoadTest, ListedLibraryLoadsFromTheVersionFolderWhateverItsCase) {
  InstallModule("noentry_module", "ZqCore.so");
  HMODULE m = LoadKnownModuleDll("ZQCORE.DLL");
  ASSERT_NE(m, nullptr) << qx::GetLastLoadError();
  EXPECT_EQ(fs::path(qx::NativePath(ModulePath(m))), versionDir_ / "ZqCore.so");
  FreeLibrary(m);
}

TEST_F(DelayLoadTest, UnlistedOrMissingLibraryGivesNothing) {
  // Other.so really is in place, so the null for it comes from the list and not from a missing
  // file.
  InstallModule("noentry_module", "Other.so");
  EXPECT_EQ(LoadKnownModuleDll("Other.dll"), nullptr) << "not on the list";
  EXPECT_EQ(LoadKnownModuleDll("ZorQRCode.dll"), nullptr) << "listed, not installed";
  // Has to follow the failed load directly, since later calls may change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(DelayLoadTest, HookActsOnlyOnThePreLoadNoticeOfListedNames) {
  InstallModule("noentry_module", "ZorPacket.so");
  // One function serves both hook pointers, so it also receives failure notices and must tell the
  // notices apart itself.
  EXPECT_EQ(g_pfnDliNotifyHook2, &DelayLoadNotifyHook);
  EXPECT_EQ(g_pfnDliFailureHook2, &DelayLoadNotifyHook);

  DelayLoadInfo info;
  info.szDll = "zorpacket.dll";
  // The name is listed and installed, so a null here is due to the kind of notice alone.
  for (unsigned notice : {kDliStartProcessing, kDliNotePreGetProcAddress, kDliFailLoadLib, kDliFailGetProc,
                          kDliNoteEndProcessing})
    EXPECT_EQ(g_pfnDliFailureHook2(notice, &info), nullptr) << notice;
  // For this notice the delay-load helper takes a non-null return as the module handle, which is
  // why the FARPROC is cast back below.
  FARPROC got = g_pfnDliNotifyHook2(kDliNotePreLoadLibrary, &info);
  ASSERT_NE(got, nullptr);
  HMODULE m = reinterpret_cast<HMODULE>(got);
  EXPECT_EQ(fs::path(qx::NativePath(ModulePath(m))), versionDir_ / "ZorPacket.so");
  FreeLibrary(m);

  info.szDll = "user32.dll";
  EXPECT_EQ(DelayLoadNotifyHook(kDliNotePreLoadLibrary, &info), nullptr) << "the standard loader goes on";
  EXPECT_EQ(DelayLoadNotifyHook(kDliNotePreLoadLibrary, nullptr), nullptr);
}

// An installation folder whose name the narrow code page cannot hold still loads.
TEST_F(DelayLoadTest, VersionFolderOutsideTheCodePageLoads) {
  fs::path exe = root_ / "install_\xE0\xB8\x81";  // U+0E01, not in code page 936
  fs::create_directories(exe / "9.9");
  // The ini, the version folder and the library all lie below the odd name, so a conversion to
  // narrow text at any step would lose the character and the load would fail.
  qxtest::WriteText(exe / "DedUdiderivo.ini", "[Common]\r\nVersion=9.9\r\n");
  SetExecutablePathForTesting(W(exe / "dedudiderivo").c_str());
  fs::copy_file(qxtest::TestModule("noentry_module"), exe / "9.9" / "lua51.so");
  HMODULE m = LoadKnownModuleDll("LUA51.dll");
  ASSERT_NE(m, nullptr) << qx::GetLastLoadError();
  EXPECT_EQ(fs::path(qx::NativePath(ModulePath(m))), exe / "9.9" / "lua51.so");
  FreeLibrary(m);
}

}  // namespace

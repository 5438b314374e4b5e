// Test environment for the directory, log-module and trace-module tests: a temporary machine root,
// a fake executable in a temporary folder (through the executable-path test seam) and a version
// folder into which stand-in modules are copied.
#pragma once
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/Directories.h"
#include "platform/base/codepage.h"
#include "platform/win/tests/test_root.h"
#include "platform/win/winapi.h"
#include "platform/zqcore/tests/fake_modules.h"

namespace qxtest {

namespace fs = std::filesystem;

inline fs::path MakeTempDir() { return MakeTempDir("qxcore"); }

inline std::wstring W(const fs::path& p) { return qx::WidePath(p.string()); }

inline void WriteText(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// The folder of the running test binary (the stand-in modules are built next to it).
inline fs::path BinDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  buf[n > 0 ? n : 0] = 0;
  return fs::path(buf).parent_path();
}

inline fs::path TestModule(const char* name) { return BinDir() / "testmodules" / (std::string(name) + ".so"); }

// The state block of a loaded stand-in module (FakeLogState or FakeTraceState); null without one.
template <class State>
State* FakeStateOf(HMODULE module) {
  if (!module) return nullptr;
  auto fn =
      reinterpret_cast<PFN_FakeModuleState>(reinterpret_cast<void*>(GetProcAddress(module, "FakeModuleState")));
  return fn ? static_cast<State*>(fn()) : nullptr;
}

// Each test: its own machine root and its own executable folder "<tmp>/exe/" with
// "DedUdiderivo.ini" naming version "9.9"; modules go to "<tmp>/exe/9.9/".
class ModuleEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeTempDir();
    qx::SetMachineRoot(W(root_ / "machine"));
    exeDir_ = root_ / "exe";
    versionDir_ = exeDir_ / "9.9";
    fs::create_directories(versionDir_);
    WriteText(exeDir_ / "DedUdiderivo.ini", "[Common]\r\nVersion=9.9\r\n");
    SetExecutablePathForTesting(W(exeDir_ / "dedudiderivo").c_str());
  }
  void TearDown() override {
    SetExecutablePathForTesting(nullptr);
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Copies a stand-in module into the version folder under the name the layer loads.
  void InstallModule(const char* testModule, const char* asName) {
    ASSERT_TRUE(fs::exists(TestModule(testModule))) << TestModule(testModule);
    fs::copy_file(TestModule(testModule), versionDir_ / asName, fs::copy_options::overwrite_existing);
  }
  // Layer form of the version folder, as GetVersionDir answers it.
  std::wstring VersionDirText() const { return W(exeDir_) + L"/9.9\\"; }

  fs::path root_, exeDir_, versionDir_;
};

}  // namespace qxtest

// A temporary machine root per test, under $QX_TEST_TMP (or the system temp dir).
#pragma once
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/win/winapi.h"

namespace qxtest {
inline std::string MakeTempDir(const char* tag) {
  const char* base = std::getenv("QX_TEST_TMP");
  std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
  std::filesystem::create_directories(dir);
  std::string tmpl = (dir / (std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed in " << dir;
  return tmpl;
}

// The log and trace modules keep lines in memory for up to a second: every loaded module that
// exports FlushModuleFiles writes what it holds, so a file read mid-run is complete.
inline void FlushModuleFiles() {
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        for (const char* m : {"/zorlog.so", "/PerfTrace.so"})
          if (name.size() > std::strlen(m) && name.compare(name.size() - std::strlen(m), std::string::npos, m) == 0)
            static_cast<std::vector<std::string>*>(data)->push_back(name);
        return 0;
      },
      &loaded);
  for (const std::string& name : loaded) {
    void* h = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!h) continue;
    if (auto flush = reinterpret_cast<void (*)()>(dlsym(h, "FlushModuleFiles"))) flush();
    dlclose(h);
  }
}

inline std::string ReadAll(const std::string& path) {
  FlushModuleFiles();
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Gives the test its own machine root; "root" is native, "wroot" the same in the layer's form
// (with "\" separators, as the layer writes paths).
class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root = MakeTempDir("qxwin");
    wroot = qx::WidePath(root);
    for (wchar_t& c : wroot)
      if (c == L'/') c = L'\\';
    qx::SetMachineRoot(qx::WidePath(root));
  }
  void TearDown() override {
    qx::SetMachineRoot(L"");
    std::error_code ec;
    std::filesystem::permissions(root, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    for (auto& e : std::filesystem::recursive_directory_iterator(root, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root, ec);
  }
  std::wstring W(const std::string& rel) const {
    std::wstring r = qx::WidePath(rel);
    for (wchar_t& c : r)
      if (c == L'/') c = L'\\';
    return wroot + L"\\" + r;
  }
  std::string N(const std::string& rel) const { return root + "/" + rel; }

  std::string root;
  std::wstring wroot;
};
}  // namespace qxtest

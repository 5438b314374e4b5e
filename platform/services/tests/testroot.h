// A fresh folder per test under $QX_TEST_TMP (or the system temp folder), removed afterwards.
#pragma once
#include "platform/com/oleauto.h"
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace qx::services::testing {

inline std::filesystem::path MakeTestDir(const std::string& tag) {
  static std::atomic<int> counter{0};
  const char* base = std::getenv("QX_TEST_TMP");
  std::filesystem::path root = base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
  std::filesystem::path dir =
      root / ("svc_" + tag + "_" + std::to_string(getpid()) + "_" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

class TestDir {
 public:
  explicit TestDir(const std::string& tag) : path_(MakeTestDir(tag)) {}
  ~TestDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// A counted reference that releases on scope exit; &ref releases what it held first.
template <class T>
struct Ref {
  T* p = nullptr;
  ~Ref() { reset(); }
  void reset() {
    if (p) p->Release();
    p = nullptr;
  }
  T** operator&() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// An owned BSTR for in and out parameters.
struct Bstr {
  BSTR b = nullptr;
  Bstr() = default;
  explicit Bstr(const wchar_t* s) : b(SysAllocString(s)) {}
  explicit Bstr(const std::wstring& s) : b(SysAllocStringLen(s.data(), static_cast<UINT>(s.size()))) {}
  ~Bstr() { SysFreeString(b); }
  std::wstring str() const { return b ? std::wstring(b, SysStringLen(b)) : std::wstring(); }
  BSTR* out() {  // for an out parameter: the old text goes first
    SysFreeString(b);
    b = nullptr;
    return &b;
  }
  operator BSTR() const { return b; }
};

}  // namespace qx::services::testing

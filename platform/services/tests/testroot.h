// A fresh folder per test under $QX_TEST_TMP (or the system temp folder), removed afterwards.
#pragma once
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

}  // namespace qx::services::testing

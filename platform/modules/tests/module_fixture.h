// Loads a module from the version folder the way the layer does, with a machine root of its own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/modules/cppmodule.h"
#include "platform/win/tests/test_root.h"

namespace qxtest {
// The version comes from the ini file beside the executable and names the subfolder.
// GetExecutableDir has to end in a separator, since names are appended to it directly.
inline std::wstring VersionDir() {
  std::wstring exeDir = qx::GetExecutableDir();
  wchar_t version[100];
  GetPrivateProfileStringW(L"Common", L"Version", L"", version, 100, (exeDir + L"DedUdiderivo.ini").c_str());
  return exeDir + version + L"\\";
}

// Loading never throws: when the library or its entry is missing, interface_ stays null and As
// returns null, which callers must check. Pointers obtained from As end with this object. Copying
// is off so the interface is freed once.
class LoadedModule {
 public:
  explicit LoadedModule(const std::wstring& path) {
    module_ = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) return;
    auto get = reinterpret_cast<PFN_GetCppModuleInterface>(GetProcAddress(module_, "GetCppModuleInterface"));
    free_ = reinterpret_cast<PFN_FreeCppModuleInterface>(GetProcAddress(module_, "FreeCppModuleInterface"));
    if (get) get(&interface_);
  }
  ~LoadedModule() {
    // The interface is freed before the library is unloaded, because free_ points into the
    // library's code.
    if (free_ && interface_) free_(&interface_);
    if (module_) FreeLibrary(module_);
  }
  LoadedModule(const LoadedModule&) = delete;
  LoadedModule& operator=(const LoadedModule&) = delete;
  HMODULE module() const { return module_; }
  template <class T>
  T* As() const {
    // The cast is unchecked; T must be the very interface type the module stored.
    return static_cast<T*>(interface_);
  }

 private:
  HMODULE module_ = nullptr;
  void* interface_ = nullptr;
  PFN_FreeCppModuleInterface free_ = nullptr;
};

// Files of a folder, each read whole.
inline std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(dir, ec)) out.push_back(ReadAll(e.path().string()));
  return out;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // A final newline adds no empty line, and text after the last newline still counts: "a\nb" and
  // "a\nb\n" both give two lines.
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// '9' in the shape stands for one digit, '*' for one or more; everything else for itself.
inline bool MatchesShape(const std::string& s, const std::string& shape) {
  size_t i = 0;
  for (char c : shape) {
    auto digit = [&](size_t k) { return k < s.size() && s[k] >= '0' && s[k] <= '9'; };
    if (c == '9' || c == '*') {
      if (!digit(i)) return false;
      ++i;
      while (c == '*' && digit(i)) ++i;
    } else if (i >= s.size() || s[i++] != c) {
      return false;
    }
  }
  // The whole string must be used up, so text left over after the shape is a mismatch.
  return i == s.size();
}

inline bool LogWrite(zorlog::ILogChannel* channel, int level, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  bool ok = channel->Write(level, format, ap);
  va_end(ap);
  return ok;
}
}  // namespace qxtest

// The log module ("zorlog.dll", built as zorlog.so in the version folder).
//
// One log file per run: "zorlog_<yyyyMMdd-HHmmss>_<pid>.log" in the folder given by
// SetLogDirectory (created when missing), opened at the first line; a later SetLogDirectory with
// another folder starts a new file there. Starting a file removes that folder's older files of
// this shape beyond the newest qx::kKeptLogFiles (newest: last written; other files are left
// alone). Before SetLogDirectory lines go nowhere and Write answers false. One line per Write, UTF-8, "\n"-terminated:
//   2026-12-27 14:08:33.123 [4711] [UIFrameMgr] [INFO] CUIFrameMgr::StartUI begin
// (local time of the platform clock, kernel thread id, channel name, level name, text; line breaks
// inside the text are written as "\n" and "\r", so that every Write stays one line).
// Levels: 0 TRACE, 1 DEBUG, 2 INFO, 3 WARN, 4 ERROR, 5 FATAL, others "L<n>". Lines below the
// threshold are dropped and Write answers true. The threshold ("level=<n>" in the property file,
// see install/1.0.0/log.property) is 0 until a property file sets it.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/base/sync.h"
#include "platform/modules/cppmodule.h"
#include "platform/modules/module_support.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"

namespace {
std::string LevelName(int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  if (level >= 0 && level < 6) return kNames[level];
  return "L" + std::to_string(level);
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// "level=<n>" from a key=value file; false when the file cannot be read.
bool ReadThreshold(const wchar_t* path, int* level) {
  std::string bytes;
  if (!path || !qx::ReadFileBytes(path, &bytes)) return false;
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    pos = nl == std::string::npos ? bytes.size() : nl + 1;
    size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    auto trim = [](std::string s) {
      size_t b = s.find_first_not_of(" \t\r");
      size_t e = s.find_last_not_of(" \t\r");
      return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
    };
    std::string key = trim(line.substr(0, eq));
    std::string value = trim(line.substr(eq + 1));
    if (key != "level" || value.empty()) continue;
    char* end = nullptr;
    long v = std::strtol(value.c_str(), &end, 10);
    if (end && *end == 0) *level = static_cast<int>(v);
  }
  return true;
}

// The log files of dir beyond the newest kKeptLogFiles go; the one just started stays whatever its
// time says.
void PruneOldFiles(const std::string& dir, const std::string& current) {
  struct Found {
    std::filesystem::file_time_type written;
    std::string name;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    std::string name = e.path().filename().string();
    if (name == current || name.size() < 11 || name.compare(0, 7, "zorlog_") != 0 ||
        name.compare(name.size() - 4, 4, ".log") != 0 || !e.is_regular_file(ec))
      continue;
    found.push_back({e.last_write_time(ec), std::move(name)});
  }
  if (found.size() < qx::kKeptLogFiles) return;
  std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.written != b.written ? a.written > b.written : a.name > b.name;
  });
  for (size_t i = qx::kKeptLogFiles - 1; i < found.size(); ++i) std::filesystem::remove(dir + "/" + found[i].name, ec);
}

class LogModule;

class Channel final : public zorlog::ILogChannel {
 public:
  Channel(LogModule* module, const std::wstring& name) : module_(module), name_(qx::WideToUtf8Std(name)) {}
  bool Write(int level, const wchar_t* format, va_list args) override;
  int refs = 0;

 private:
  LogModule* module_;
  std::string name_;
};

class LogModule final : public zorlog::ILogModule {
 public:
  zorlog::ILogChannel* GetLogger(const wchar_t* name, int) override {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto& ch = channels_[name];
    if (!ch) ch = std::make_unique<Channel>(this, name);
    ++ch->refs;
    return ch.get();
  }

  // Channels stay valid until the module is unloaded: a late Write through a released channel
  // must not touch freed memory.
  void ReleaseLogger(zorlog::ILogChannel* channel) override {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& [name, ch] : channels_)
      if (ch.get() == channel && ch->refs > 0) --ch->refs;
  }

  void SetPropertyFile(const wchar_t* path) override { LoadPropertyFile(path); }

  void LoadPropertyFile(const wchar_t* path) override {
    int level = threshold_.load();
    if (ReadThreshold(path, &level)) threshold_.store(level);
  }

  void SetLogDirectory(const wchar_t* path) override {
    std::string dir = path ? qx::NativePath(path) : std::string();
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
    }
    std::lock_guard<std::mutex> lock(mu_);
    if (dir == dir_) return;
    CloseLocked();
    dir_ = dir;
  }

  int Threshold() const { return threshold_.load(std::memory_order_relaxed); }

  // The time is taken under the lock, so the lines of the file are in time order.
  bool Emit(const std::string& afterStamp) {
    std::lock_guard<std::mutex> lock(mu_);
    if (dir_.empty()) return false;
    std::string line = qx::ModuleLineStamp() + afterStamp;
    if (fd_ < 0) {
      int64_t secs = qx::ClockWallMs() / 1000;
      std::tm tm{};
      qx::ToLocalTime(secs, &tm);
      char name[96];
      std::snprintf(name, sizeof name, "/zorlog_%04d%02d%02d-%02d%02d%02d_%d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(::getpid()));
      fd_ = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd_ < 0) return false;
      PruneOldFiles(dir_, name + 1);
    }
    return qx::WriteAllFd(fd_, line.data(), line.size());
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mu_);
    CloseLocked();
  }

  ~LogModule() { Close(); }

 private:
  void CloseLocked() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::mutex mu_;
  std::map<std::wstring, std::unique_ptr<Channel>> channels_;
  std::atomic<int> threshold_{0};
  std::string dir_;
  int fd_ = -1;
};

bool Channel::Write(int level, const wchar_t* format, va_list args) {
  if (!format) return false;
  if (level < module_->Threshold()) return true;
  try {
    std::string text = qx::WideToUtf8Std(qx::FormatV(format, args));
    return module_->Emit(" [" + std::to_string(GetCurrentThreadId()) + "] [" + name_ + "] [" + LevelName(level) +
                         "] " + OneLine(text) + "\n");
  } catch (...) {
    return false;
  }
}

LogModule g_module;
std::mutex g_usersMu;
int g_users = 0;
}  // namespace

QX_MODULE_EXPORT void GetCppModuleInterface(void** ppInterface) {
  if (!ppInterface) return;
  std::lock_guard<std::mutex> lock(g_usersMu);
  ++g_users;
  *ppInterface = static_cast<zorlog::ILogModule*>(&g_module);
}

// The last user closes the file; the module stays usable (the next line opens a new file).
QX_MODULE_EXPORT void FreeCppModuleInterface(void** ppInterface) {
  if (!ppInterface || !*ppInterface) return;
  *ppInterface = nullptr;
  std::lock_guard<std::mutex> lock(g_usersMu);
  if (g_users > 0 && --g_users == 0) g_module.Close();
}

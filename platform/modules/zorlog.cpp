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
// Lines are formatted into the module's buffer and written to the file in large pieces: when the
// buffer fills, at every line of WARN or above (with all lines before it), at FlushModuleFiles, when
// the file or the folder changes, when the last user frees the interface and at exit, and otherwise
// within a second of the first pending line (the flusher thread sleeps while nothing is pending).
// So a crash loses at most the last second of lines below WARN; the file's bytes are the same as
// with a write per line. Write answers whether the line was taken (a later failed write of the
// buffer drops what it held, as a failed write of the line did).
// Threads: every entry point may be called from any thread at once.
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
#include "platform/base/threadsafety.h"
#include "platform/modules/cppmodule.h"
#include "platform/modules/module_support.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"

namespace {
void AppendLevelName(std::string* out, int level) {
  static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL"};
  if (level >= 0 && level < 6) *out += kNames[level];
  else *out += "L" + std::to_string(level);
}

void AppendDecimal(std::string* out, uint64_t v) {
  char buf[24];
  char* e = buf + sizeof buf;
  char* b = e;
  do {
    *--b = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  out->append(b, e);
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
  LogModule() : flusher_("zorlog flush", [this] { Flush(); }) {}

  zorlog::ILogChannel* GetLogger(const wchar_t* name, int) override {
    if (!name) return nullptr;
    qx::MutexLock lock(mu_);
    auto& ch = channels_[name];
    if (!ch) ch = std::make_unique<Channel>(this, name);
    ++ch->refs;
    return ch.get();
  }

  // Channels stay valid until the module is unloaded: a late Write through a released channel
  // must not touch freed memory.
  void ReleaseLogger(zorlog::ILogChannel* channel) override {
    qx::MutexLock lock(mu_);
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
    qx::MutexLock lock(mu_);
    if (dir == dir_) return;
    CloseLocked();
    dir_ = dir;
  }

  int Threshold() const { return threshold_.load(std::memory_order_relaxed); }

  // The line is formatted into the buffer under the lock, its time first, so the lines of the
  // file are in time order.
  bool Emit(int level, const std::string& channel, const wchar_t* format, va_list args) {
    qx::MutexLock lock(mu_);
    if (dir_.empty()) return false;
    if (fd_ < 0 && !OpenLocked()) return false;
    const size_t start = buffer_.size();
    try {
      qx::AppendModuleLineStamp(&buffer_);
      buffer_ += " [";
      AppendDecimal(&buffer_, GetCurrentThreadId());
      buffer_ += "] [";
      buffer_ += channel;
      buffer_ += "] [";
      AppendLevelName(&buffer_, level);
      buffer_ += "] ";
      qx::AppendFormatUtf8V(&buffer_, format, args, true);
      buffer_ += '\n';
    } catch (...) {
      buffer_.resize(start);
      return false;
    }
    if (level >= 3 || buffer_.size() >= qx::kFileBufferBytes) {
      return FlushLocked();
    } else if (!armed_) {
      armed_ = true;
      flusher_.Arm();
    }
    return true;
  }

  void Flush() {
    qx::MutexLock lock(mu_);
    FlushLocked();
  }

  // The flusher stops first, so a line written meanwhile is still in what Close writes.
  void Close() {
    flusher_.Stop();
    qx::MutexLock lock(mu_);
    CloseLocked();
  }

  ~LogModule() { Close(); }

 private:
  bool OpenLocked() QX_REQUIRES(mu_) {
    int64_t secs = qx::ClockWallMs() / 1000;
    std::tm tm{};
    qx::ToLocalTime(secs, &tm);
    char name[96];
    std::snprintf(name, sizeof name, "/zorlog_%04d%02d%02d-%02d%02d%02d_%d.log", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(::getpid()));
    fd_ = ::open((dir_ + name).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    PruneOldFiles(dir_, name + 1);
    if (buffer_.capacity() < qx::kFileBufferBytes + 4096) buffer_.reserve(qx::kFileBufferBytes + 4096);
    return true;
  }

  bool FlushLocked() QX_REQUIRES(mu_) {
    armed_ = false;
    const bool ok = fd_ < 0 || buffer_.empty() || qx::WriteAllFd(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    return ok;
  }

  void CloseLocked() QX_REQUIRES(mu_) {
    FlushLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  qx::Mutex mu_;
  std::map<std::wstring, std::unique_ptr<Channel>> channels_ QX_GUARDED_BY(mu_);
  std::atomic<int> threshold_{0};
  std::string dir_ QX_GUARDED_BY(mu_);
  int fd_ QX_GUARDED_BY(mu_) = -1;
  std::string buffer_ QX_GUARDED_BY(mu_);  // lines not yet written to fd_
  bool armed_ QX_GUARDED_BY(mu_) = false;  // the flusher is due to write buffer_
  qx::PendingFlusher flusher_;
};
bool Channel::Write(int level, const wchar_t* format, va_list args) {
  if (!format) return false;
  if (level < module_->Threshold()) return true;
  try {
    return module_->Emit(level, name_, format, args);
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

// Writes what the module holds to its file (tests that read the file call it first).
QX_MODULE_EXPORT void FlushModuleFiles() { g_module.Flush(); }

// The last user closes the file; the module stays usable (the next line opens a new file).
QX_MODULE_EXPORT void FreeCppModuleInterface(void** ppInterface) {
  if (!ppInterface || !*ppInterface) return;
  *ppInterface = nullptr;
  std::lock_guard<std::mutex> lock(g_usersMu);
  if (g_users > 0 && --g_users == 0) g_module.Close();
}

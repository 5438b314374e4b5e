// The performance-trace module ("PerfTrace.dll", built as PerfTrace.so in the version folder).
//
// Records go to <machine root>/PerfTrace/perftrace.log (appended, UTF-8, one line each, fields
// separated by tabs):
//   local time, thread id, current user ("-" when none), kind (time | scenario | usability),
//   name, phase (begin | end | mark | -), milliseconds since the begin of that name (end and mark;
//   "-" otherwise), the scenario's words and flag ("word1,word2,flag"; "-" otherwise), the values
//   joined with "|".
// A record that would take the file past qx::kTraceRollBytes first moves it aside to
// perftrace.log.1 (replacing the one before); the record starts a new perftrace.log.
// Settings: the keys of section [PerfTrace] of <machine root>/perftrace.ini, read when the first
// user takes the interface; SetSetting overrides a key for the rest of the process. Keys compare
// without regard to case. IsBurnTestMode: the setting "burntestmode" is "1".
// GetMainThreadId: the thread that loaded the module.
// Records are kept in the module's buffer and written in large pieces: when it fills, at
// FlushModuleFiles, before the file rolls or the machine root changes, when the last user frees the
// interface and at exit, and otherwise within a second of the first pending record (the flusher
// thread sleeps while nothing is pending). A crash loses at most the last second of records; the
// file's bytes are the same as with a write per record.
// Threads: every entry point may be called from any thread at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/sync.h"
#include "platform/base/threadsafety.h"
#include "platform/modules/cppmodule.h"
#include "platform/modules/module_support.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace {
const DWORD g_mainThread = GetCurrentThreadId();  // runs on the loading thread

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

std::string Field(const std::wstring& text) {
  std::string s = qx::WideToUtf8Std(text);
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s.empty() ? "-" : s;
}

const char* PhaseName(int phase) {
  switch (phase) {
    case PerfTrace::kBegin: return "begin";
    case PerfTrace::kEnd: return "end";
    case PerfTrace::kMark: return "mark";
    default: return "-";
  }
}

class Recorder {
 public:
  Recorder() : flusher_("perftrace flush", [this] { Flush(); }) {}

  void SetUser(const std::wstring& user) {
    qx::MutexLock lock(mu_);
    user_ = user;
  }

  // Returns the elapsed milliseconds for an end or a mark ("0" without a begin), "" otherwise.
  std::wstring Timing(const std::wstring& name, int phase) {
    qx::MutexLock lock(mu_);
    uint64_t now = qx::ClockTickMs();
    if (phase == PerfTrace::kBegin) {
      begins_[name] = now;
      return std::wstring();
    }
    if (phase != PerfTrace::kEnd && phase != PerfTrace::kMark) return std::wstring();
    auto it = begins_.find(name);
    if (it == begins_.end()) return L"0";
    std::wstring elapsed = std::to_wstring(now - it->second);
    if (phase == PerfTrace::kEnd) begins_.erase(it);
    return elapsed;
  }

  // The file stays open while the machine root stays the same.
  void Write(const char* kind, const std::wstring& name, const char* phase, const std::wstring& elapsed,
             const std::string& extra, const std::vector<std::wstring>& values) {
    std::wstring joined;
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) joined += L'|';
      joined += values[i];
    }
    qx::MutexLock lock(mu_);
    std::string line = qx::ModuleLineStamp();
    line.reserve(line.size() + 64 + name.size() + extra.size() + joined.size());
    auto add = [&line](std::string_view field) {
      line += '\t';
      line += field;
    };
    add(std::to_string(GetCurrentThreadId()));
    add(Field(user_));
    add(kind);
    add(Field(name));
    add(phase);
    add(Field(elapsed));
    add(extra);
    add(Field(joined));
    line += '\n';
    const std::wstring root = qx::GetMachineRoot();
    if (fd_ < 0 || root != root_) {
      FlushLocked();
      if (fd_ >= 0) ::close(fd_);
      fd_ = -1;
      path_ = qx::NativePath(root) + "/PerfTrace/perftrace.log";
      root_ = root;
      std::error_code ec;
      std::filesystem::create_directories(qx::NativePath(root) + "/PerfTrace", ec);
      if (!OpenLocked()) return;
    }
    if (size_ > 0 && size_ + static_cast<int64_t>(line.size()) > qx::kTraceRollBytes) {
      FlushLocked();
      if (!RollLocked()) return;
    }
    if (buffer_.capacity() < qx::kFileBufferBytes + 4096) buffer_.reserve(qx::kFileBufferBytes + 4096);
    buffer_ += line;
    size_ += static_cast<int64_t>(line.size());
    if (buffer_.size() >= qx::kFileBufferBytes) {
      FlushLocked();
    } else if (!armed_) {
      armed_ = true;
      flusher_.Arm();
    }
  }

  void Flush() {
    qx::MutexLock lock(mu_);
    FlushLocked();
  }

  // The flusher stops first, so a record written meanwhile is still in what Close writes.
  void Close() {
    flusher_.Stop();
    qx::MutexLock lock(mu_);
    FlushLocked();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  ~Recorder() { Close(); }

 private:
  // size_ counted the buffered bytes already; a failed write takes them back off.
  void FlushLocked() QX_REQUIRES(mu_) {
    armed_ = false;
    if (buffer_.empty()) return;
    if (fd_ < 0 || !qx::WriteAllFd(fd_, buffer_.data(), buffer_.size())) size_ -= static_cast<int64_t>(buffer_.size());
    buffer_.clear();
  }

  bool OpenLocked() QX_REQUIRES(mu_) {
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) return false;
    struct stat st {};
    size_ = ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
    return true;
  }

  // Another process on this root may have moved the file aside already: then this one only
  // follows it to the new file, so the old one is not pushed out a second time.
  bool RollLocked() QX_REQUIRES(mu_) {
    struct stat mine {}, named {};
    const bool stillNamed = ::fstat(fd_, &mine) == 0 && ::stat(path_.c_str(), &named) == 0 &&
                            mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
    ::close(fd_);
    fd_ = -1;
    if (stillNamed) ::rename(path_.c_str(), (path_ + ".1").c_str());
    return OpenLocked();
  }

  qx::Mutex mu_;
  std::wstring user_ QX_GUARDED_BY(mu_);
  std::map<std::wstring, uint64_t> begins_ QX_GUARDED_BY(mu_);
  std::wstring root_ QX_GUARDED_BY(mu_);
  std::string path_ QX_GUARDED_BY(mu_);
  int fd_ QX_GUARDED_BY(mu_) = -1;
  int64_t size_ QX_GUARDED_BY(mu_) = 0;    // of the open file with buffer_, as this process knows it
  std::string buffer_ QX_GUARDED_BY(mu_);  // records not yet written to fd_
  bool armed_ QX_GUARDED_BY(mu_) = false;  // the flusher is due to write buffer_
  qx::PendingFlusher flusher_;
};

Recorder g_recorder;
std::atomic<PerfTrace::ScopeCallback> g_scopeCallback{nullptr};
std::atomic<PerfTrace::UsabilityCallback> g_usabilityCallback{nullptr};

class TimeTrace final : public PerfTrace::ITimeTrace {
 public:
  void TraceScenario(const wchar_t* name, const std::vector<std::wstring>& values, int phase, uint32_t word1,
                     uint32_t word2, bool flag) override {
    std::wstring n = name ? name : L"";
    std::wstring elapsed = g_recorder.Timing(L"scenario:" + n, phase);
    g_recorder.Write("scenario", n, PhaseName(phase), elapsed,
                     std::to_string(word1) + "," + std::to_string(word2) + "," + (flag ? "1" : "0"), values);
    PerfTrace::ScopeCallback cb = g_scopeCallback.load();
    if (cb && (phase == PerfTrace::kEnd || phase == PerfTrace::kMark)) cb(n.c_str(), elapsed.c_str(), values, word1, word2);
  }

  void Trace(const wchar_t* name, const std::vector<std::wstring>& values, int phase) override {
    std::wstring n = name ? name : L"";
    std::wstring elapsed = g_recorder.Timing(L"time:" + n, phase);
    g_recorder.Write("time", n, PhaseName(phase), elapsed, "-", values);
  }
};

class UsabilityTrace final : public PerfTrace::IUsabilityTrace {
 public:
  void Record(const std::wstring& a, const std::wstring& b) override { Emit(a, b, {}); }
  void Record(const std::wstring& a, const std::wstring& b, int value) override {
    Emit(a, b, {std::to_wstring(value)});
  }
  void Record(const std::wstring& a, const std::wstring& b, const std::wstring& c, const std::wstring& d) override {
    Emit(a, b, {c, d});
  }

 private:
  static void Emit(const std::wstring& a, const std::wstring& b, const std::vector<std::wstring>& rest) {
    std::vector<std::wstring> values{b};
    values.insert(values.end(), rest.begin(), rest.end());
    g_recorder.Write("usability", a, "-", L"", "-", values);
    PerfTrace::UsabilityCallback cb = g_usabilityCallback.load();
    if (cb) cb(a.c_str(), b.c_str(), rest);
  }
};

class Settings final : public PerfTrace::ISettings {
 public:
  bool GetSetting(const wchar_t* key, std::wstring* value) override {
    if (!key || !value) return false;
    std::lock_guard<std::mutex> lock(mu_);
    auto it = values_.find(Lower(key));
    if (it == values_.end()) {
      value->clear();
      return false;
    }
    *value = it->second;
    return true;
  }

  // The key list (key null) or one value, up to the 32 K characters a profile string may have. The
  // buffer grows only when the text did not fit: most starts have no file, and clearing two 32 K
  // buffers on each was pure cost.
  static std::vector<wchar_t> Read(const wchar_t* key, const std::wstring& file, DWORD* n) {
    const DWORD kMax = 32768;
    std::vector<wchar_t> buf(512);
    for (;;) {
      const DWORD size = static_cast<DWORD>(buf.size());
      *n = GetPrivateProfileStringW(L"PerfTrace", key, L"", buf.data(), size, file.c_str());
      const bool cut = *n == size - (key ? 1 : 2);
      if (!cut || size >= kMax) return buf;
      buf.assign(std::min<size_t>(size * 8, kMax), L'\0');
    }
  }

  void SetSetting(const wchar_t* key, const wchar_t* value) override {
    if (!key) return;
    std::lock_guard<std::mutex> lock(mu_);
    values_[Lower(key)] = value ? value : L"";
    overridden_[Lower(key)] = true;
  }

  void LoadFile() {
    std::wstring file = qx::GetMachineRoot() + L"/perftrace.ini";
    DWORD n = 0;
    std::vector<wchar_t> keys = Read(nullptr, file, &n);
    std::lock_guard<std::mutex> lock(mu_);
    for (const wchar_t* k = keys.data(); k < keys.data() + n && *k; k += std::wcslen(k) + 1) {
      if (overridden_.count(Lower(k))) continue;
      DWORD length = 0;
      values_[Lower(k)] = Read(k, file, &length).data();
    }
  }

 private:
  std::mutex mu_;
  std::map<std::wstring, std::wstring> values_;
  std::map<std::wstring, bool> overridden_;
};

class TraceModule final : public PerfTrace::IPerfTraceModule {
 public:
  bool IsBurnTestMode() override {
    std::wstring v;
    return settings.GetSetting(L"burntestmode", &v) && v == L"1";
  }
  DWORD GetMainThreadId() override { return g_mainThread; }
  void SetScopeCallback(PerfTrace::ScopeCallback fn) override { g_scopeCallback.store(fn); }
  void SetUsabilityCallback(PerfTrace::UsabilityCallback fn) override { g_usabilityCallback.store(fn); }
  PerfTrace::IPerfTrace* GetTrace(int id) override {
    if (id == 1) return &timing;
    if (id == 3) return &usability;
    return nullptr;
  }
  PerfTrace::ISettings* GetSettings() override { return &settings; }
  void SetCurrentUser(const wchar_t* user) override { g_recorder.SetUser(user ? user : L""); }

  TimeTrace timing;
  UsabilityTrace usability;
  Settings settings;
};

TraceModule g_module;
std::mutex g_usersMu;
int g_users = 0;
}  // namespace

#ifndef QX_PERFTRACE_NO_ENTRY
QX_MODULE_EXPORT void GetCppModuleInterface(void** ppInterface) {
  if (!ppInterface) return;
  std::lock_guard<std::mutex> lock(g_usersMu);
  if (g_users++ == 0) g_module.settings.LoadFile();
  *ppInterface = static_cast<PerfTrace::IPerfTraceModule*>(&g_module);
}
#endif

// Writes what the module holds to its file (tests that read the file call it first).
QX_MODULE_EXPORT void FlushModuleFiles() { g_recorder.Flush(); }

QX_MODULE_EXPORT void FreeCppModuleInterface(void** ppInterface) {
  if (!ppInterface || !*ppInterface) return;
  *ppInterface = nullptr;
  std::lock_guard<std::mutex> lock(g_usersMu);
  if (g_users > 0 && --g_users == 0) g_recorder.Close();
}

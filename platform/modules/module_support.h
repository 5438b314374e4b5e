// What the runtime modules (zorlog, PerfTrace) share: their export marker and the stamp that
// starts each of their lines.
#pragma once
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/clock.h"

#define QX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qx {
// What a long-lived machine root keeps of the modules' files: the trace file moves aside to
// "perftrace.log.1" (replacing the one before) when a record would take it past kTraceRollBytes,
// and a log folder keeps the log module's newest kKeptLogFiles files (a new file sends the oldest).
constexpr int64_t kTraceRollBytes = 8 << 20;
constexpr size_t kKeptLogFiles = 20;

// What a module holds of its file before writing it: written in one piece when it reaches
// kFileBufferBytes, and within kPendingFlushDelay of its first pending line.
constexpr size_t kFileBufferBytes = 64 << 10;
constexpr std::chrono::milliseconds kPendingFlushDelay{1000};

// Calls flush kPendingFlushDelay after Arm, on a thread of its own that exists only while the
// module is in use and sleeps without a due time while nothing is pending (an idle process wakes
// for it zero times). Arm is cheap and may be called from any thread; the owner calls it when the
// first line of a batch becomes pending. Stop (also from the destructor) ends the thread without
// flushing: the owner flushes itself. flush must not call Stop. Neither is called with a lock held
// that flush takes.
class PendingFlusher {
 public:
  // name: the thread's own name (at most 15 characters).
  PendingFlusher(const char* name, std::function<void()> flush) : name_(name), flush_(std::move(flush)) {}
  ~PendingFlusher() { Stop(); }
  PendingFlusher(const PendingFlusher&) = delete;
  PendingFlusher& operator=(const PendingFlusher&) = delete;

  void Arm() {
    std::lock_guard<std::mutex> lock(mu_);
    if (armed_) return;
    armed_ = true;
    if (!thread_.joinable()) {
      const uint64_t generation = generation_;
      thread_ = std::thread([this, generation] { Loop(generation); });
    }
    cv_.notify_all();
  }

  // A thread started by an Arm while an earlier one is being stopped has a generation of its own,
  // so the earlier one still ends.
  void Stop() {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(mu_);
      ++generation_;
      armed_ = false;
      t = std::move(thread_);
    }
    cv_.notify_all();
    if (t.joinable()) t.join();
  }

 private:
  void Loop(uint64_t generation) {
    pthread_setname_np(pthread_self(), name_);
    std::unique_lock<std::mutex> lock(mu_);
    auto stopped = [this, generation] { return generation_ != generation; };
    for (;;) {
      cv_.wait(lock, [&] { return armed_ || stopped(); });
      if (stopped()) return;
      const auto due = std::chrono::steady_clock::now() + kPendingFlushDelay;
      if (cv_.wait_until(lock, due, stopped)) return;
      armed_ = false;
      lock.unlock();
      flush_();
      lock.lock();
    }
  }

  const char* name_;
  std::function<void()> flush_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false;
  uint64_t generation_ = 0;  // of the thread that runs; Stop moves it on
  std::thread thread_;
};

// "yyyy-MM-dd HH:mm:ss.mmm", local time of the platform clock. Every line of both modules starts
// with it: the fields are written digit by digit (a year outside 0..9999 through snprintf).
inline void AppendModuleLineStamp(std::string* out);
inline std::string ModuleLineStamp() {
  std::string s;
  AppendModuleLineStamp(&s);
  return s;
}
inline void AppendModuleLineStamp(std::string* out) {
  int64_t ms = ClockWallMs();
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::tm tm{};
  ToLocalTime(secs, &tm);
  const int year = tm.tm_year + 1900, milli = static_cast<int>(ms - secs * 1000);
  auto inRange = [](int v, int hi) { return v >= 0 && v <= hi; };
  if (!inRange(year, 9999) || !inRange(tm.tm_mon + 1, 99) || !inRange(tm.tm_mday, 99) || !inRange(tm.tm_hour, 99) ||
      !inRange(tm.tm_min, 99) || !inRange(tm.tm_sec, 99) || !inRange(milli, 999)) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                  tm.tm_min, tm.tm_sec, milli);
    out->append(buf);
    return;
  }
  char buf[] = "0000-00-00 00:00:00.000";
  auto put = [&buf](int at, int value, int digits) {
    for (int i = at + digits - 1; i >= at; --i, value /= 10) buf[i] = static_cast<char>('0' + value % 10);
  };
  put(0, year, 4);
  put(5, tm.tm_mon + 1, 2);
  put(8, tm.tm_mday, 2);
  put(11, tm.tm_hour, 2);
  put(14, tm.tm_min, 2);
  put(17, tm.tm_sec, 2);
  put(20, milli, 3);
  out->append(buf, sizeof buf - 1);
}
}  // namespace qx

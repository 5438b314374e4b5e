// What the runtime modules (zorlog, PerfTrace) share: their export marker and the stamp that
// starts each of their lines.
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/base/clock.h"

#define QX_MODULE_EXPORT extern "C" __attribute__((visibility("default")))

namespace qx {
// What a long-lived machine root keeps of the modules' files: the trace file moves aside to
// "perftrace.log.1" (replacing the one before) when a record would take it past kTraceRollBytes,
// and a log folder keeps the log module's newest kKeptLogFiles files (a new file sends the oldest).
constexpr int64_t kTraceRollBytes = 8 << 20;
constexpr size_t kKeptLogFiles = 20;

// "yyyy-MM-dd HH:mm:ss.mmm", local time of the platform clock. Every line of both modules starts
// with it: the fields are written digit by digit (a year outside 0..9999 through snprintf).
inline std::string ModuleLineStamp() {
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
    return buf;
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
  return std::string(buf, sizeof buf - 1);
}
}  // namespace qx

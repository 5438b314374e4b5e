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
// "yyyy-MM-dd HH:mm:ss.mmm", local time of the platform clock.
inline std::string ModuleLineStamp() {
  int64_t ms = ClockWallMs();
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  std::tm tm{};
  ToLocalTime(secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
  return buf;
}
}  // namespace qx

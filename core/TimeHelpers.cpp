/*
 * Builds local times from separate fields and formats them through the C run-time, turning its
 * error results into 0 or empty text.
 */
#include "core/TimeHelpers.h"

#include <ctime>
#include <cwchar>

__time64_t MakeTime64(int year, int month, int day, int hour, int minute, int second, int isDst) {
  const bool outOfRange = year < 1900 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 ||
                          hour >= 24 || minute < 0 || minute >= 60 || second < 0 || second >= 60;
  // One bad field discards all the others. Day 31 passes for every month, and _mktime64 then
  // carries it over: 31 April becomes 1 May.
  if (outOfRange) {
    year = 1900;
    month = day = 1;
    hour = minute = second = 0;
  }
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = isDst;
  const __time64_t t = _mktime64(&tm);
  return t == -1 ? 0 : t;
}

CString FormatTime64(__time64_t t, LPCWSTR format) {
  if (!format) return CString();
  std::tm tm{};
  if (_localtime64_s(&tm, &t) != 0) return CString();
  wchar_t buf[128];
  const size_t n = std::wcsftime(buf, 128, format, &tm);
  // 0 also comes back when the format itself produces no text.
  if (n == 0) return CString();
  return CString(buf, static_cast<int>(n));
}

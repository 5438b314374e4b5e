#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "core/TimeHelpers.h"

namespace {
// A fixed zone written as a rule, so no zone database is needed.
class TimeHelpers : public testing::Test {
 protected:
  void SetUp() override { UseZone("CST-8"); }
  static void UseZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
};

// The run-time's range: 1970-01-01 00:00:00 to 3000-12-31 23:59:59 UTC.
constexpr __time64_t kLastSecond = 32535215999LL;

TEST_F(TimeHelpers, MakeTime64ReadsTheFieldsAsLocalTime) {
  // 2020-01-02 03:04:05 at UTC+8 is 2020-01-01 19:04:05 UTC.
  EXPECT_EQ(MakeTime64(2020, 1, 2, 3, 4, 5, 0), 1577836800LL + 19 * 3600 + 4 * 60 + 5);
  EXPECT_EQ(MakeTime64(2020, 12, 31, 23, 59, 59, -1), 1609459199LL - 8 * 3600);
  // Beyond 2038: the value is 64-bit.
  EXPECT_EQ(MakeTime64(2100, 1, 1, 8, 0, 0, 0), 4102444800LL);
  // A day the month lacks rolls over, as the runtime's conversion does.
  EXPECT_EQ(MakeTime64(2021, 2, 30, 0, 0, 0, 0), MakeTime64(2021, 3, 2, 0, 0, 0, 0));
}

// 1900-01-01 lies before the run-time's range, so the fallback reads as 0 (1970-01-01 UTC).
TEST_F(TimeHelpers, MakeTime64FieldOutOfRangeGives1900) {
  ASSERT_EQ(MakeTime64(1900, 1, 1, 0, 0, 0, 0), 0);
  struct Case { int y, mo, d, h, mi, s; };
  const Case cases[] = {
      {2020, 13, 1, 0, 0, 0}, {2020, 0, 1, 0, 0, 0},  {2020, 5, 0, 0, 0, 0},   {2020, 5, 32, 0, 0, 0},
      {2020, 5, 1, 24, 0, 0}, {2020, 5, 1, 0, 60, 0}, {2020, 5, 1, 0, 0, 60},  {1899, 12, 31, 23, 59, 59},
      {2020, 5, 1, -1, 0, 0}, {0, 0, 0, 0, 0, 0},     {2020, -3, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s);
    EXPECT_EQ(MakeTime64(c.y, c.mo, c.d, c.h, c.mi, c.s, 0), 0);
  }
  EXPECT_EQ(FormatTime64(MakeTime64(2020, 13, 1, 0, 0, 0, 0), L"%Y-%m-%d %H:%M:%S"), L"1970-01-01 08:00:00");
}

TEST_F(TimeHelpers, MakeTime64OutsideTheRunTimesRangeIsZero) {
  // 08:00 at UTC+8 on 1970-01-01 is the epoch.
  EXPECT_EQ(MakeTime64(1970, 1, 1, 8, 0, 1, 0), 1);
  EXPECT_EQ(MakeTime64(1970, 1, 1, 8, 0, 0, 0), 0);
  EXPECT_EQ(MakeTime64(1970, 1, 1, 7, 59, 59, 0), 0);
  EXPECT_EQ(MakeTime64(1969, 6, 1, 0, 0, 0, 0), 0);
  EXPECT_EQ(MakeTime64(3001, 1, 1, 7, 59, 59, 0), kLastSecond);
  EXPECT_EQ(MakeTime64(3001, 1, 1, 8, 0, 0, 0), 0);
}

TEST_F(TimeHelpers, MakeTime64PassesTheDaylightFlag) {
  UseZone("EST5EDT,M3.2.0,M11.1.0");
  const __time64_t summerAsDst = MakeTime64(2021, 7, 1, 12, 0, 0, 1);
  EXPECT_EQ(summerAsDst, 1625155200LL);  // 12:00 EDT = 16:00 UTC
  EXPECT_EQ(MakeTime64(2021, 7, 1, 12, 0, 0, -1), summerAsDst);
  EXPECT_EQ(MakeTime64(2021, 7, 1, 12, 0, 0, 0), summerAsDst + 3600);
}

TEST_F(TimeHelpers, FormatTime64WritesLocalTime) {
  const __time64_t t = 1577836800LL + 19 * 3600 + 4 * 60 + 5;
  EXPECT_EQ(FormatTime64(t, L"%Y%m%d%H%M%S"), L"20200102030405");
  EXPECT_EQ(FormatTime64(t, L"%Y-%m-%d-%H-%M-%S"), L"2020-01-02-03-04-05");
  EXPECT_EQ(FormatTime64(0, L"%Y-%m-%d %H:%M"), L"1970-01-01 08:00");
  EXPECT_EQ(FormatTime64(t, L"\u65e5\u671f %d"), L"\u65e5\u671f 02");
  // Round trip through the fields.
  EXPECT_EQ(FormatTime64(MakeTime64(2031, 6, 15, 22, 30, 1, -1), L"%Y-%m-%d %H:%M:%S"), L"2031-06-15 22:30:01");
}

TEST_F(TimeHelpers, FormatTime64EmptyWhenItCannot) {
  EXPECT_EQ(FormatTime64(0, nullptr), L"");
  EXPECT_EQ(FormatTime64(0, L""), L"");
  EXPECT_EQ(FormatTime64(std::numeric_limits<__time64_t>::max(), L"%Y"), L"");
  EXPECT_EQ(FormatTime64(-1, L"%Y"), L"");
  EXPECT_EQ(FormatTime64(kLastSecond, L"%Y-%m-%d %H:%M:%S"), L"3001-01-01 07:59:59");
  EXPECT_EQ(FormatTime64(kLastSecond + 2 * 86400, L"%Y"), L"");
  // 127 characters and the terminator fill the buffer; one more does not fit.
  const std::wstring fits(127, L'x'), tooLong(128, L'x');
  EXPECT_EQ(FormatTime64(0, fits.c_str()).str(), fits);
  EXPECT_EQ(FormatTime64(0, tooLong.c_str()), L"");
  EXPECT_EQ(FormatTime64(0, (std::wstring(124, L'x') + L"%Y").c_str()), L"");
  EXPECT_EQ(FormatTime64(0, (std::wstring(123, L'x') + L"%Y").c_str()).GetLength(), 127);
}
}  // namespace

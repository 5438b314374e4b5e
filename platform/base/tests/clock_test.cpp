/*
 * Checks the switchable clock: its tick and wall time, the Microsoft-style time functions on top
 * of it, its listeners and its waits. Most tests use a fixture that starts a virtual clock half a
 * second before midnight UTC at the end of a leap day, so a small step or a zone change crosses a
 * day and month boundary. Clock and TZ are process-wide state, which is why the fixture restores
 * them after each test and the last test can expect the real clock.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/base/clock.h"

namespace {
constexpr int64_t kLeapNightMs = 1709251199500LL;  // 2024-02-29 23:59:59.500 UTC

// Virtual clock and a chosen time zone for each test; the real clock and the old zone afterwards.
class VirtualClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    // An unset TZ and an empty one are different settings, so a flag records which it was. The
    // text is copied because setenv may invalidate the pointer from getenv.
    hadTz_ = tz != nullptr;
    if (tz) oldTz_ = tz;
    SetZone("UTC0");
    qx::UseVirtualClock(kLeapNightMs);
  }
  void TearDown() override {
    qx::UseRealClock();
    if (hadTz_) setenv("TZ", oldTz_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void SetZone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }

 private:
  bool hadTz_ = false;
  std::string oldTz_;
};
}  // namespace

TEST_F(VirtualClockTest, StandsStillAndMovesOnlyWhenAdvanced) {
  EXPECT_TRUE(qx::IsVirtualClock());
  EXPECT_EQ(qx::ClockTickMs(), qx::kVirtualTickStartMs);
  EXPECT_EQ(qx::ClockWallMs(), kLeapNightMs);
  EXPECT_EQ(GetTickCount(), static_cast<DWORD>(qx::kVirtualTickStartMs));
  // Whole seconds are cut off, not rounded: 1709251199500 ms reads as 1709251199, and the 500 ms
  // step below brings the next second.
  EXPECT_EQ(_time64(nullptr), 1709251199);

  qx::AdvanceClock(500);
  EXPECT_EQ(qx::ClockTickMs(), qx::kVirtualTickStartMs + 500);
  __time64_t t = 0;
  EXPECT_EQ(_time64(&t), 1709251200);
  EXPECT_EQ(t, 1709251200);
  EXPECT_EQ(qx::ClockTimeT(), 1709251200);
}

TEST_F(VirtualClockTest, TickCountWrapsAt32BitsLikeWindows) {
  // 0xFFFFFF00 + 0x200 is 0x100000100. The 64-bit tick keeps all of it, while GetTickCount keeps
  // the low 32 bits, 0x100.
  qx::UseVirtualClock(kLeapNightMs, 0xFFFFFF00u);
  DWORD before = GetTickCount();
  qx::AdvanceClock(0x200);
  EXPECT_EQ(GetTickCount(), 0x100u);
  EXPECT_EQ(qx::ClockTickMs(), 0x100000100ULL);
  // Unsigned subtraction wraps as well, so an elapsed time stays right across the wrap: 0x100 -
  // 0xFFFFFF00 is 0x200 modulo 2^32.
  EXPECT_EQ(static_cast<DWORD>(GetTickCount() - before), 0x200u);
}

TEST_F(VirtualClockTest, LocalTimeFollowsTheProcessZone) {
  // POSIX zone strings count hours west of Greenwich as positive, hence the minus sign for UTC+8.
  // 23:59 UTC on 29 February becomes 07:59 on 1 March (tm_mon 2, counted from 0).
  SetZone("CST-8");  // UTC+8 all year
  __time64_t now = _time64(nullptr);
  struct tm tm{};
  ASSERT_EQ(_localtime64_s(&tm, &now), 0);
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_hour, 7);
  EXPECT_EQ(tm.tm_min, 59);

  SetZone("UTC0");
  ASSERT_EQ(_localtime64_s(&tm, &now), 0);
  EXPECT_EQ(tm.tm_hour, 23);
  EXPECT_EQ(tm.tm_mday, 29);
}

TEST_F(VirtualClockTest, AZoneTheProcessChangesIsTakenAtOnceWithinTheSameSecond) {
  // TZ changed through the environment alone (nobody calls tzset), the clock standing still.
  struct Case {
    const char* tz;  // nullptr: TZ removed, the system's zone
    int hour, mday;
  };
  // Hour and day expected for 23:59 UTC on 29 February: JST-9 gives 08:59 the next day, EST5 gives
  // 18:59 the same day. JST-9 stands twice in a row to cover an unchanged zone, and the -1 pair is
  // replaced below by values from the C library.
  const Case cases[] = {
      {"CST-8", 7, 1}, {"UTC0", 23, 29}, {nullptr, -1, -1}, {"CST-8", 7, 1},
      {"", 23, 29},    {"JST-9", 8, 1},  {"JST-9", 8, 1},   {"EST5", 18, 29},
  };
  // One fixed second serves every case, so a conversion remembered by time alone, without regard
  // to the zone, would fail here.
  const __time64_t now = _time64(nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz ? std::string("TZ=") + c.tz : std::string("no TZ"));
    if (c.tz) setenv("TZ", c.tz, 1);
    else unsetenv("TZ");
    struct tm tm{};
    ASSERT_EQ(_localtime64_s(&tm, &now), 0);
    int wantHour = c.hour, wantDay = c.mday;
    if (!c.tz) {  // what the C library itself makes of the system's zone
      // This comes after the call under test, which therefore gets no help from it. The reference
      // needs it because localtime_r is not required to look at TZ itself.
      tzset();
      time_t t = static_cast<time_t>(now);
      struct tm ref{};
      ASSERT_NE(localtime_r(&t, &ref), nullptr);
      wantHour = ref.tm_hour;
      wantDay = ref.tm_mday;
    }
    EXPECT_EQ(tm.tm_hour, wantHour);
    EXPECT_EQ(tm.tm_mday, wantDay);
    EXPECT_EQ(tm.tm_min, 59);
  }
  // The wall time is now 1709251200500 ms, midnight UTC and a half second, so UTC+8 reads 08:00.
  qx::AdvanceClock(1000);
  setenv("TZ", "CST-8", 1);
  const __time64_t later = _time64(nullptr);
  struct tm tm{};
  ASSERT_EQ(_localtime64_s(&tm, &later), 0);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 0);
}

TEST_F(VirtualClockTest, SixtyFourBitTimeFunctionsKeepTheMicrosoftRange) {
  SetZone("CST-8");
  struct Case { int year, mon, day, hour; __time64_t want; };
  // Local times in UTC+8 with the result wanted, -1 meaning refused. 1970-01-01 08:00 is exactly
  // second 0; an hour earlier would be -3600, which is out of range.
  const Case cases[] = {
      {2024, 3, 1, 8, 1709251200},   // 08:00 in UTC+8 is midnight UTC
      {1970, 1, 1, 8, 0},
      {1970, 1, 1, 7, -1},           // before 1970 UTC
      {0, 1, 1, 0, -1},              // year 1900
      {3000, 12, 31, 23, 32535183600LL},  // 15:00 UTC on the last day of the range
      {3001, 1, 1, 8, -1},
  };
  for (const auto& c : cases) {
    struct tm tm{};
    // Year 0 in the table stands for a tm_year of 0, which is 1900.
    tm.tm_year = c.year ? c.year - 1900 : 0;
    tm.tm_mon = c.mon - 1;
    tm.tm_mday = c.day;
    tm.tm_hour = c.hour;
    // A negative value leaves it to the C library to decide whether daylight saving applies.
    tm.tm_isdst = -1;
    __time64_t got = _mktime64(&tm);
    EXPECT_EQ(got, c.want) << c.year << "-" << c.mon << "-" << c.day << " " << c.hour;
  }
  struct tm carry{};
  carry.tm_year = 123;
  carry.tm_mon = 12;  // month 13 of 2023 is January 2024
  carry.tm_mday = 1;
  carry.tm_hour = 8;
  EXPECT_EQ(_mktime64(&carry), 1704067200);
  // The call also writes the normalised date back: month index 12 of 2023 becomes index 0 of 2024.
  EXPECT_EQ(carry.tm_year, 124);
  EXPECT_EQ(carry.tm_mon, 0);

  struct tm out{};
  // The upper limit here is later than that of _mktime64 above: last is 07:59:59 UTC on
  // 3001-01-01, whereas _mktime64 already refuses midnight UTC of that day.
  const __time64_t negative = -1, tooLate = 32535244800LL, last = 32535244799LL;
  EXPECT_EQ(_localtime64_s(&out, &negative), EINVAL);
  // A refused time does not leave the old contents in the structure; the year is set to -1.
  EXPECT_EQ(out.tm_year, -1);
  EXPECT_EQ(_localtime64_s(&out, &tooLate), EINVAL);
  EXPECT_EQ(_localtime64_s(&out, nullptr), EINVAL);
  EXPECT_EQ(_localtime64_s(nullptr, &last), EINVAL);
  EXPECT_EQ(_localtime64_s(&out, &last), 0);
  EXPECT_EQ(out.tm_year, 1101);  // 3001-01-01 15:59:59 in UTC+8
}

TEST_F(VirtualClockTest, ListenersRunAfterEachAdvance) {
  std::vector<uint64_t> seen;
  uint64_t a = qx::AddClockListener([&] { seen.push_back(qx::ClockTickMs()); });
  uint64_t selfId = 0;
  int selfCalls = 0;
  // The lambda captures selfId by reference, and the id is assigned before the first advance, so
  // the call removes the right listener.
  selfId = qx::AddClockListener([&] {
    ++selfCalls;
    qx::RemoveClockListener(selfId);  // removing itself from inside its call must not block
  });
  qx::AdvanceClock(10);
  qx::AdvanceClock(0);
  qx::AdvanceClock(5);
  qx::RemoveClockListener(a);
  qx::AdvanceClock(7);
  qx::RemoveClockListener(a);  // unknown ids are ignored
  const uint64_t s = qx::kVirtualTickStartMs;
  // The advance by 0 still notifies, which gives s + 10 twice. The advance by 7 is absent because
  // the listener was gone by then.
  EXPECT_EQ(seen, (std::vector<uint64_t>{s + 10, s + 10, s + 15}));
  EXPECT_EQ(selfCalls, 1);

  qx::UseRealClock();
  int realCalls = 0;
  // Added after the switch to the real clock, so that the switch's own notification is not
  // counted.
  uint64_t r = qx::AddClockListener([&] { ++realCalls; });
  qx::AdvanceClock(1000);
  qx::RemoveClockListener(r);
  EXPECT_EQ(realCalls, 0);
}

// A thread that sleeps until a due time computed on one clock must hear of a switch to the other.
TEST_F(VirtualClockTest, ListenersRunAfterEachSwitchOnTheSwitchingThread) {
  std::vector<std::pair<bool, std::thread::id>> seen;  // the clock each call saw, and its thread
  uint64_t id = qx::AddClockListener([&] { seen.emplace_back(qx::IsVirtualClock(), std::this_thread::get_id()); });
  qx::UseRealClock();
  qx::UseVirtualClock(kLeapNightMs);
  qx::UseVirtualClock(kLeapNightMs, 5);  // a reset of the virtual clock moves its time too
  // Removed before the last switch, which therefore adds no fourth entry.
  qx::RemoveClockListener(id);
  qx::UseRealClock();
  const std::thread::id self = std::this_thread::get_id();
  // Each entry shows the clock already in force after its switch: real, virtual, then virtual
  // again for the reset.
  EXPECT_EQ(seen, (std::vector<std::pair<bool, std::thread::id>>{{false, self}, {true, self}, {true, self}}));
}

TEST_F(VirtualClockTest, WaitOnTheCallingThreadDecidesAtOnce) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  const uint64_t now = qx::ClockTickMs();
  // Nothing advances the clock during this test, so a wait that blocked instead of testing its
  // condition first would hang.
  EXPECT_TRUE(qx::ClockWaitUntil(lk, cv, now + 1000, [] { return true; }));
  EXPECT_FALSE(qx::ClockWaitUntil(lk, cv, now, [] { return false; }));  // deadline already reached
  EXPECT_FALSE(qx::ClockWaitFor(lk, cv, 0, [] { return false; }));
  EXPECT_TRUE(lk.owns_lock());
  EXPECT_EQ(qx::ClockTickMs(), now);
  // A wait that returns must not stay counted as a waiter, and the lock must be held again.
  EXPECT_EQ(qx::ClockWaiterCount(), 0);
}

TEST(RealClock, FollowsTheSystemClocksAndIgnoresAdvances) {
  ASSERT_FALSE(qx::IsVirtualClock());
  using namespace std::chrono;
  int64_t sys = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  int64_t mono = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  // An hour is far more than the tolerances below, so an advance that took effect on the real
  // clock would show.
  qx::AdvanceClock(3600 * 1000);
  EXPECT_NEAR(static_cast<double>(qx::ClockWallMs()), static_cast<double>(sys), 1000.0);
  EXPECT_NEAR(static_cast<double>(qx::ClockTickMs()), static_cast<double>(mono), 1000.0);
  EXPECT_NEAR(static_cast<double>(_time64(nullptr)), static_cast<double>(sys / 1000), 2.0);

  // A real wait really waits (briefly): the deadline is measured on the real clock.
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  auto start = steady_clock::now();
  EXPECT_FALSE(qx::ClockWaitFor(lk, cv, 20, [] { return false; }));
  // One millisecond of slack allows for rounding to whole milliseconds. There is no upper bound,
  // since a busy machine may wake the thread late.
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 19);
}

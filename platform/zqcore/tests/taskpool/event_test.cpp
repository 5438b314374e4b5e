/*
 * Checks event handles and the single and multiple waits on them, with time driven by a virtual
 * clock. Most checks wait with a zero timeout, which reads the state at once but also takes the
 * signal of an auto-reset event, so the order of the assertions matters. Tests that need a blocked
 * wait run it on a thread, watch the clock's waiter count until the thread is waiting, and only
 * then set an event or advance the clock.
 */
#include "platform/base/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/handles.h"
#include "platform/zqcore/tests/taskpool/test_util.h"

namespace {

class Events : public ::testing::Test {
 protected:
  void SetUp() override { qx::UseVirtualClock(1700000000000LL); }
  void TearDown() override {
    for (HANDLE h : handles_) CloseHandle(h);
    qx::UseRealClock();
  }
  // Handles made here are closed in TearDown, so a test must not close them itself; the test that
  // checks closing calls CreateEventW directly.
  HANDLE Make(bool manual, bool initial) {
    HANDLE h = CreateEventW(nullptr, manual, initial, nullptr);
    EXPECT_NE(h, nullptr);
    handles_.push_back(h);
    return h;
  }
  std::vector<HANDLE> handles_;
};

TEST_F(Events, ManualAndAutoResetTable) {
  struct Case {
    bool manual;
    bool initial;
    bool reset;  // ResetEvent before the waits
    DWORD first, second;
  } cases[] = {
      {true, true, false, WAIT_OBJECT_0, WAIT_OBJECT_0},  // stays signalled
      {false, true, false, WAIT_OBJECT_0, WAIT_TIMEOUT},  // the first wait takes it
      {true, false, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {true, true, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {false, true, true, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  // Second row traced: auto-reset and initially set, so the first wait succeeds and clears it and
  // the second times out. SetEvent must then make any row signalled again, whatever the earlier
  // waits left.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "manual=" << c.manual << " initial=" << c.initial << " reset=" << c.reset);
    HANDLE h = Make(c.manual, c.initial);
    if (c.reset) {
      EXPECT_TRUE(ResetEvent(h));
    }
    EXPECT_EQ(WaitForSingleObject(h, 0), c.first);
    EXPECT_EQ(WaitForSingleObject(h, 0), c.second);
    EXPECT_TRUE(SetEvent(h));
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "set again";
  }
}

TEST_F(Events, ClosedOrUnknownHandlesFail) {
  HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(CloseHandle(h)) << "events close through the common handle table";
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_FALSE(SetEvent(h));
  // Read right after the failed SetEvent, before another call can change the last error.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(ResetEvent(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(1, &h, TRUE, 0), WAIT_FAILED);

  HANDLE a = Make(true, true);
  EXPECT_EQ(WaitForMultipleObjects(0, &a, TRUE, 0), WAIT_FAILED);
  // Repeating a handle is an error only for wait-all; the same array passes as a wait-any below.
  HANDLE twice[] = {a, a};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "wait-any accepts repeats";
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Named"), nullptr);
}

TEST_F(Events, WaitAnyGivesTheLowestSignalledIndexAndTakesOnlyThatAutoEvent) {
  // Events 1 and 2 start set. The first wait takes 1 and leaves 2, the second takes 2, and the
  // third finds nothing.
  HANDLE hs[] = {Make(false, false), Make(false, true), Make(false, true)};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(Events, WaitAllTakesAutoEventsOnlyWhenAllAreSignalled) {
  HANDLE hs[] = {Make(false, true), Make(false, false), Make(true, true)};
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(hs[0], 0), WAIT_OBJECT_0) << "a failed wait-all leaves the set ones set";
  // The check above took the signal of hs[0], so it has to be set again along with hs[1] before
  // the wait-all can succeed.
  SetEvent(hs[0]);
  SetEvent(hs[1]);
  EXPECT_EQ(WaitForMultipleObjects(3, hs, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(hs[0], 0), WAIT_TIMEOUT) << "auto-reset events were taken together";
  EXPECT_EQ(WaitForSingleObject(hs[1], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(hs[2], 0), WAIT_OBJECT_0) << "the manual one stays set";
}

// A wait for all of several events ends on the platform clock: not one tick early, however many of
// the events are set meanwhile, and at once when the last of them is set.
TEST_F(Events, WaitAllTimeOutRunsOnTheVirtualClock) {
  HANDLE hs[] = {Make(true, false), Make(true, false)};
  // A value that no wait here returns, so finding it unchanged shows that the thread is still
  // blocked.
  std::atomic<DWORD> result{0xABCD};
  std::atomic<uint64_t> returnedAt{0};
  const uint64_t start = qx::ClockTickMs();
  const int before = qx::ClockWaiterCount();
  std::thread waiter([&] {
    result = WaitForMultipleObjects(2, hs, TRUE, 5000);
    returnedAt = qx::ClockTickMs();
  });
  // The clock may move only once the thread is waiting; otherwise its 5000 ms would be counted
  // from a later start and the end time would not match.
  ASSERT_TRUE(qxtest::Eventually([&] { return qx::ClockWaiterCount() > before; }));
  SetEvent(hs[0]);
  qx::AdvanceClock(4999);
  EXPECT_EQ(result.load(), 0xABCDu) << "one event of two and 4999 ms do not end the wait";
  qx::AdvanceClock(1);
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  EXPECT_EQ(returnedAt.load(), start + 5000);

  std::thread waiter2([&] { result = WaitForMultipleObjects(2, hs, TRUE, INFINITE); });
  // The first waiter has been joined, so a count above the old baseline now means waiter2. hs[0]
  // is manual-reset and still set, which leaves hs[1] as the only event missing.
  ASSERT_TRUE(qxtest::Eventually([&] { return qx::ClockWaiterCount() > before; }));
  qx::AdvanceClock(3600000);
  EXPECT_EQ(result.load(), WAIT_TIMEOUT) << "still waiting (the value of the first wait)";
  SetEvent(hs[1]);
  waiter2.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST_F(Events, OneSetReleasesEveryWaiterOfAManualEventAndOneOfAnAutoEvent) {
  HANDLE manual = Make(true, false);
  HANDLE autoEv = Make(false, false);
  std::atomic<int> manualDone{0}, autoDone{0};
  std::vector<std::thread> ts;
  const int before = qx::ClockWaiterCount();
  for (int i = 0; i < 3; ++i) {
    ts.emplace_back([&] {
      if (WaitForSingleObject(manual, INFINITE) == WAIT_OBJECT_0) ++manualDone;
    });
    ts.emplace_back([&] {
      if (WaitForSingleObject(autoEv, INFINITE) == WAIT_OBJECT_0) ++autoDone;
    });
  }
  // Three threads for each event make six waiters. All must be blocked first, so that the single
  // SetEvent on each finds its full set of waiters.
  ASSERT_TRUE(qxtest::Eventually([&] { return qx::ClockWaiterCount() >= before + 6; }));
  SetEvent(manual);
  SetEvent(autoEv);
  ASSERT_TRUE(qxtest::Eventually([&] { return manualDone == 3 && autoDone == 1; }));
  EXPECT_EQ(WaitForSingleObject(autoEv, 0), WAIT_TIMEOUT) << "the released waiter took it";
  SetEvent(autoEv);
  // Each release is confirmed before the next SetEvent: setting an auto-reset event that is
  // already set adds nothing, so two quick sets could free one thread and leave join waiting
  // forever.
  ASSERT_TRUE(qxtest::Eventually([&] { return autoDone == 2; }));
  SetEvent(autoEv);
  for (auto& t : ts) t.join();
  EXPECT_EQ(autoDone.load(), 3);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

}  // namespace

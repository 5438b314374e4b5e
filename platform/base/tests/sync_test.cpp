/*
 * Checks critical sections, interlocked calls, sleep and thread ids against the behaviour Windows
 * code expects. Lock ownership is probed from a second thread, because the owner may re-enter at
 * will. The sleep test switches the platform clock to virtual and puts the real one back at its
 * end for whatever runs next.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base/clock.h"
#include "platform/base/sync.h"

namespace {
// Leaves the section on the thread that entered it, so a successful probe changes nothing for the
// caller. The join comes before got is read, so the plain bool needs no lock.
bool TryFromOtherThread(CRITICAL_SECTION* cs) {
  bool got = false;
  std::thread t([&] {
    got = TryEnterCriticalSection(cs) != FALSE;
    if (got) LeaveCriticalSection(cs);
  });
  t.join();
  return got;
}
}  // namespace

TEST(CriticalSection, IsRecursiveForItsOwnerAndExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner re-enters
  EXPECT_FALSE(TryFromOtherThread(&cs));
  // Two enters and the successful try make three holds, so two leaves still keep others out.
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  EXPECT_FALSE(TryFromOtherThread(&cs));  // still held once
  LeaveCriticalSection(&cs);
  EXPECT_TRUE(TryFromOtherThread(&cs));
  {
    CAutoLock outer(cs);
    CAutoLock inner(&cs);
    std::lock_guard<CRITICAL_SECTION> std_lock(cs);
    EXPECT_FALSE(TryFromOtherThread(&cs));
  }
  EXPECT_TRUE(TryFromOtherThread(&cs));
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesAreThoseOfWindows) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 4), 5);  // no match: unchanged, old value back
  EXPECT_EQ(v, 5);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 5), 5);
  EXPECT_EQ(v, 1);
  volatile LONG m = INT32_MAX;
  EXPECT_EQ(InterlockedIncrement(&m), INT32_MIN);  // wraps as a 32-bit count does

  int a = 0, b = 0;
  PVOID volatile p = &a;
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &a), &b);
  EXPECT_EQ(p, &b);
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, nullptr, &b), &b);
  EXPECT_EQ(p, nullptr);
}

TEST(Sleep, UnderTheVirtualClockNeitherHangsNorMovesTime) {
  qx::UseVirtualClock(0);
  const uint64_t tick = qx::ClockTickMs();
  auto start = std::chrono::steady_clock::now();
  Sleep(60000);
  Sleep(INFINITE);
  Sleep(0);
  // The sleeps must return at once; five seconds only leaves room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(qx::ClockTickMs(), tick);
  qx::UseRealClock();
}

TEST(ThreadIds, StablePerThreadAndDistinctAcrossThreads) {
  DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(GetCurrentThreadId(), mine);
  EXPECT_NE(mine, 0u);
  std::set<DWORD> ids{mine};
  for (int i = 0; i < 3; ++i) {
    DWORD a = 0, b = 0;
    std::thread t([&] {
      a = GetCurrentThreadId();
      b = GetCurrentThreadId();
    });
    t.join();
    EXPECT_EQ(a, b);
    // Each thread ends before the next starts, so an id may be reused; only the live test thread's
    // must differ.
    EXPECT_NE(a, mine);
  }
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

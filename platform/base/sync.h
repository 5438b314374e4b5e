// Thread basics with Windows semantics: recursive critical sections, interlocked operations,
// Sleep and 32-bit thread/process ids. (Events and wait functions live elsewhere.)
#pragma once
#include <pthread.h>

#include "platform/base/wintypes.h"

// A plain structure as on Windows: embed it, InitializeCriticalSection before use,
// DeleteCriticalSection at the end. Recursive: the owning thread may enter again.
struct CRITICAL_SECTION {
  pthread_mutex_t mutex;
  // Lockable, so std::lock_guard / std::unique_lock / std::scoped_lock work on it too.
  void lock();
  void unlock();
  bool try_lock();
};
typedef CRITICAL_SECTION* LPCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Holds a critical section for its scope.
class CAutoLock {
 public:
  explicit CAutoLock(CRITICAL_SECTION* cs) : cs_(cs) { EnterCriticalSection(cs_); }
  explicit CAutoLock(CRITICAL_SECTION& cs) : CAutoLock(&cs) {}
  ~CAutoLock() { LeaveCriticalSection(cs_); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CRITICAL_SECTION* cs_;
};

// Full barriers, as the Windows operations are. Each returns what Windows returns: the new value
// for Increment/Decrement, the previous value for Exchange/ExchangeAdd/CompareExchange.
inline LONG InterlockedIncrement(LONG volatile* p) { return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedDecrement(LONG volatile* p) { return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* p, LONG v) { return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) { return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
  return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
  __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// Sleeps for real under the real clock (INFINITE: for ever). Under the virtual clock time only
// moves when a test advances it, so a sleeping thread cannot wait for it: Sleep then yields the
// processor for at most 1 ms of real time and leaves the virtual clock where it is (spin loops
// that sleep while another thread finishes keep working, and nothing hangs).
void Sleep(DWORD ms);

// The kernel's thread id: fixed for the thread's life, unique among live threads, fits 32 bits.
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();

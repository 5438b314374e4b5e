#include "platform/base/sync.h"

#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/base/clock.h"

void CRITICAL_SECTION::lock() { EnterCriticalSection(this); }
void CRITICAL_SECTION::unlock() { LeaveCriticalSection(this); }
bool CRITICAL_SECTION::try_lock() { return TryEnterCriticalSection(this) != FALSE; }

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t a;
  pthread_mutexattr_init(&a);
  pthread_mutexattr_settype(&a, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &a);
  pthread_mutexattr_destroy(&a);
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->mutex); }

namespace {
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

// As Windows does, a contended section is spun on briefly before the thread blocks: the sections
// of shared queues are held for a few instructions, and sleeping on them costs two system calls
// and a context switch each time. Only the mutex's own try-lock looks at it, and a failed attempt
// doubles the pause before the next, so that waiters do not fight over the line the owner is using.
void EnterCriticalSection(LPCRITICAL_SECTION cs) {
  constexpr int kSpins = 2000, kMaxBackoff = 64;
  for (int i = 0, backoff = 1; i < kSpins; i += backoff) {
    if (pthread_mutex_trylock(&cs->mutex) == 0) return;
    for (int k = 0; k < backoff; ++k) CpuRelax();
    if (backoff < kMaxBackoff) backoff *= 2;
  }
  pthread_mutex_lock(&cs->mutex);
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->mutex); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) { return pthread_mutex_trylock(&cs->mutex) == 0; }

void Sleep(DWORD ms) {
  if (qx::IsVirtualClock()) {
    if (ms == 0) sched_yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  if (ms == 0) {
    sched_yield();
    return;
  }
  if (ms == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Weak: platform/win carries the same two functions for now; whichever is strong serves both.
__attribute__((weak)) DWORD GetCurrentThreadId() {
  thread_local DWORD id = static_cast<DWORD>(syscall(SYS_gettid));
  return id;
}

__attribute__((weak)) DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

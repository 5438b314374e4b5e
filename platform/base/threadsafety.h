// Clang's thread-safety analysis (-Wthread-safety): a lock says what it guards and a function what
// it needs held, and the clang build refuses code that reads guarded state without its lock. Other
// compilers see plain locks.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#if defined(__clang__)
#define QX_TSA(x) __attribute__((x))
#else
#define QX_TSA(x)
#endif
#define QX_CAPABILITY(name) QX_TSA(capability(name))
#define QX_SCOPED_CAPABILITY QX_TSA(scoped_lockable)
#define QX_GUARDED_BY(m) QX_TSA(guarded_by(m))
#define QX_PT_GUARDED_BY(m) QX_TSA(pt_guarded_by(m))
#define QX_REQUIRES(...) QX_TSA(requires_capability(__VA_ARGS__))
#define QX_REQUIRES_SHARED(...) QX_TSA(requires_shared_capability(__VA_ARGS__))
#define QX_EXCLUDES(...) QX_TSA(locks_excluded(__VA_ARGS__))
#define QX_ACQUIRE(...) QX_TSA(acquire_capability(__VA_ARGS__))
#define QX_RELEASE(...) QX_TSA(release_capability(__VA_ARGS__))
#define QX_ACQUIRE_SHARED(...) QX_TSA(acquire_shared_capability(__VA_ARGS__))
#define QX_RELEASE_SHARED(...) QX_TSA(release_shared_capability(__VA_ARGS__))
#define QX_RELEASE_GENERIC(...) QX_TSA(release_generic_capability(__VA_ARGS__))
#define QX_TRY_ACQUIRE(...) QX_TSA(try_acquire_capability(__VA_ARGS__))
#define QX_RETURN_CAPABILITY(x) QX_TSA(lock_returned(x))
#define QX_NO_THREAD_SAFETY_ANALYSIS QX_TSA(no_thread_safety_analysis)

namespace qx {

// std::mutex as a capability the analysis knows.
class QX_CAPABILITY("mutex") Mutex {
 public:
  void lock() QX_ACQUIRE() { m_.lock(); }
  void unlock() QX_RELEASE() { m_.unlock(); }
  bool try_lock() QX_TRY_ACQUIRE(true) { return m_.try_lock(); }
  // For code that must hand the plain mutex on; the analysis does not follow it there.
  std::mutex& native() { return m_; }

 private:
  std::mutex m_;
};

// Holds a Mutex for its scope (std::unique_lock underneath, so a condition variable can wait on
// it); Unlock and Lock let it go and take it again inside the scope.
class QX_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& m) QX_ACQUIRE(m) : lk_(m.native()) {}
  ~MutexLock() QX_RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() QX_RELEASE() { lk_.unlock(); }
  void Lock() QX_ACQUIRE() { lk_.lock(); }

  // For a lock held a few instructions at a time by many threads: a contended one is tried again
  // after a growing pause for a short while before the thread sleeps on it.
  struct Spin {};
  MutexLock(Mutex& m, Spin) QX_ACQUIRE(m) : lk_(m.native(), std::defer_lock) { SpinThenLock(); }
  void LockSpinning() QX_ACQUIRE() { SpinThenLock(); }

  // A wait lets the lock go and has it again when it returns, so for the caller it stays held.
  void Wait(std::condition_variable& cv) { cv.wait(lk_); }
  template <class Clock, class Duration>
  std::cv_status WaitUntil(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& t) {
    return cv.wait_until(lk_, t);
  }
  template <class Rep, class Period>
  std::cv_status WaitFor(std::condition_variable& cv, const std::chrono::duration<Rep, Period>& d) {
    return cv.wait_for(lk_, d);
  }
  std::unique_lock<std::mutex>& native() { return lk_; }

 private:
  void SpinThenLock() {
    constexpr int kPauses = 256, kMaxBackoff = 32;
    for (int i = 0, backoff = 1; i < kPauses; i += backoff) {
      if (lk_.try_lock()) return;
      for (int k = 0; k < backoff; ++k) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      if (backoff < kMaxBackoff) backoff *= 2;
    }
    lk_.lock();
  }

  std::unique_lock<std::mutex> lk_;
};

// std::recursive_mutex as a capability. The analysis does not know re-entry: a function that takes
// it while a caller may already hold it is not marked as needing it.
class QX_CAPABILITY("mutex") RecursiveMutex {
 public:
  void lock() QX_ACQUIRE() { m_.lock(); }
  void unlock() QX_RELEASE() { m_.unlock(); }
  bool try_lock() QX_TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

class QX_SCOPED_CAPABILITY RecursiveLock {
 public:
  explicit RecursiveLock(RecursiveMutex& m) QX_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~RecursiveLock() QX_RELEASE() { m_.unlock(); }
  RecursiveLock(const RecursiveLock&) = delete;
  RecursiveLock& operator=(const RecursiveLock&) = delete;

 private:
  RecursiveMutex& m_;
};

// std::shared_mutex as a capability: readers share it, a writer has it alone.
class QX_CAPABILITY("shared mutex") SharedMutex {
 public:
  void lock() QX_ACQUIRE() { m_.lock(); }
  void unlock() QX_RELEASE() { m_.unlock(); }
  void lock_shared() QX_ACQUIRE_SHARED() { m_.lock_shared(); }
  void unlock_shared() QX_RELEASE_SHARED() { m_.unlock_shared(); }

 private:
  std::shared_mutex m_;
};

class QX_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& m) QX_ACQUIRE_SHARED(m) : m_(m) { m_.lock_shared(); }
  ~ReaderLock() QX_RELEASE() { m_.unlock_shared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& m_;
};

class QX_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& m) QX_ACQUIRE(m) : m_(m) { m_.lock(); }
  ~WriterLock() QX_RELEASE() { if (held_) m_.unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  void Unlock() QX_RELEASE() { m_.unlock(); held_ = false; }
  void Lock() QX_ACQUIRE() { m_.lock(); held_ = true; }

 private:
  SharedMutex& m_;
  bool held_ = true;
};

}  // namespace qx

// Small synchronisation helpers for the pool tests: nothing here paces a test by real time; the
// real-time bounds only turn a hang into a failure.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qxtest {

// A count that tasks raise and the test waits on.
class Counter {
 public:
  void Add(int n = 1) {
    std::lock_guard<std::mutex> g(mu_);
    value_ += n;
    cv_.notify_all();
  }
  int Value() {
    std::lock_guard<std::mutex> g(mu_);
    return value_;
  }
  // True once the count reaches n (false after a generous real-time bound).
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return value_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int value_ = 0;
};

// A gate that blocked tasks wait behind until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Yields until cond holds; false after a generous real-time bound.
inline bool Eventually(const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace qxtest

// Writes handed to a pool thread that must not be lost when the client exits first. Each write is
// kept here until it has run; whoever calls WriteAll (the pool task, or the exit road) runs what is
// left, one write at a time, in the order they were added.
#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class CPendingWrites {
 public:
  void Add(std::function<void()> write);
  // Waits at most `bound` for a write that another thread is running, then runs every write still
  // waiting, including ones added meanwhile. False when the bound passed first (nothing was run).
  bool WriteAll(std::chrono::milliseconds bound);
  // Without a bound: a pool task's own run.
  void WriteAll();

 private:
  // Holds the writer's turn, taken under the lock.
  void RunWaiting(std::unique_lock<std::mutex>& lock);

  std::mutex m_mu;
  std::condition_variable m_turn;
  std::deque<std::function<void()>> m_waiting;  // guarded by m_mu
  bool m_writing = false;  // guarded by m_mu: one writer at a time keeps the writes in order
};

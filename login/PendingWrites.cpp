/*
 * Runs queued functions one by one in the order they were added; m_writing is the turn that lets
 * one thread at a time empty the queue while m_mu stays free for Add.
 */
#include "login/PendingWrites.h"

#include <utility>

void CPendingWrites::Add(std::function<void()> write) {
  if (!write) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_waiting.push_back(std::move(write));
}

bool CPendingWrites::WriteAll(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(m_mu);
  if (!m_turn.wait_for(lock, bound, [this] { return !m_writing; })) return false;
  RunWaiting(lock);
  return true;
}

void CPendingWrites::WriteAll() {
  std::unique_lock<std::mutex> lock(m_mu);
  m_turn.wait(lock, [this] { return !m_writing; });
  RunWaiting(lock);
}

void CPendingWrites::RunWaiting(std::unique_lock<std::mutex>& lock) {
  m_writing = true;
  // The turn is given back even when a write throws.
  struct Turn {
    CPendingWrites* self;
    std::unique_lock<std::mutex>& lock;
    ~Turn() {
      if (!lock.owns_lock()) lock.lock();
      self->m_writing = false;
      self->m_turn.notify_all();
    }
  } turn{this, lock};
  // The lock is released around each write, so a write may call Add and the loop picks the new one
  // up. It must not call the unbounded WriteAll, which would wait for its own turn.
  while (!m_waiting.empty()) {
    std::function<void()> write = std::move(m_waiting.front());
    m_waiting.pop_front();
    lock.unlock();
    write();
    write = nullptr;  // what it holds goes outside the lock
    lock.lock();
  }
}

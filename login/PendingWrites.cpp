#include "login/PendingWrites.h"

#include <utility>

void CPendingWrites::Add(std::function<void()> write) {
  if (!write) return;
  std::lock_guard<std::mutex> lock(m_mu);
  m_waiting.push_back(std::move(write));
}

bool CPendingWrites::WriteAll(std::chrono::milliseconds bound) {
  std::unique_lock<std::timed_mutex> writing(m_writing, std::defer_lock);
  if (!writing.try_lock_for(bound)) return false;
  RunWaiting();
  return true;
}

void CPendingWrites::WriteAll() {
  std::lock_guard<std::timed_mutex> writing(m_writing);
  RunWaiting();
}

void CPendingWrites::RunWaiting() {
  for (;;) {
    std::function<void()> write;
    {
      std::lock_guard<std::mutex> lock(m_mu);
      if (m_waiting.empty()) return;
      write = std::move(m_waiting.front());
      m_waiting.pop_front();
    }
    write();
  }
}

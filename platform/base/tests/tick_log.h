// Tests: what ran, in order, with the platform clock's tick it ran at (from `base`). Any thread
// may note; the test takes the entries once the run is over.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/clock.h"

namespace qxtest {
struct TickLog {
  std::mutex mu;
  uint64_t base = 0;
  std::vector<std::pair<std::string, uint64_t>> entries;
  void Note(const std::string& what) {
    std::lock_guard<std::mutex> g(mu);
    entries.emplace_back(what, qx::ClockTickMs() - base);
  }
  std::vector<std::pair<std::string, uint64_t>> Take() {
    std::lock_guard<std::mutex> g(mu);
    return std::move(entries);
  }
};
}  // namespace qxtest

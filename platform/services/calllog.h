// What a stand-in records of each call: the operation, its text arguments and its numbers, in
// call order. Thread-safe; a long run keeps only the newest calls in memory.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace qx::services {

struct ServiceCall {
  std::string op;
  std::vector<std::wstring> args;
  std::vector<LONG> numbers;
};

class CallLog {
 public:
  void Add(ServiceCall call) {
    std::lock_guard<std::mutex> lock(mu_);
    if (calls_.size() >= 10000) calls_.erase(calls_.begin(), calls_.begin() + 1000);
    calls_.push_back(std::move(call));
  }
  std::vector<ServiceCall> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::vector<ServiceCall> calls_;
};

// A null text is recorded as empty.
inline std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

}  // namespace qx::services

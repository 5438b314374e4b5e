// Keep frame pointers here, so that the chain starts intact at the constructor.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-omit-frame-pointer")
#endif
#include "core/ComErr.h"

#include <pthread.h>

#include <cstdint>

namespace zq {
namespace {

constexpr size_t kMaxFrames = 256;

struct StackRange {
  bool known = false;
  uintptr_t low = 0;
  uintptr_t high = 0;
};

// The walk is bounded by the thread's own stack instead of catching faults: on Linux a stray read
// is a signal, not an exception.
const StackRange& CurrentStack() {
  thread_local StackRange range;
  thread_local bool asked = false;
  if (!asked) {
    asked = true;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      void* addr = nullptr;
      size_t size = 0;
      if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
        range.low = reinterpret_cast<uintptr_t>(addr);
        range.high = range.low + size;
        range.known = true;
      }
      pthread_attr_destroy(&attr);
    }
  }
  return range;
}

}  // namespace

// Reads raw stack words that may lie between other frames' guarded locals.
__attribute__((noinline, no_sanitize_address, no_sanitize_thread)) void WalkCallChain(
    const void* frame, std::vector<void*>* out) {
  const StackRange& stack = CurrentStack();
  if (!stack.known || !out) return;
  uintptr_t fp = reinterpret_cast<uintptr_t>(frame);
  const uintptr_t kFrameSize = 2 * sizeof(uintptr_t);
  while (out->size() < kMaxFrames) {
    if (fp == 0 || fp % alignof(uintptr_t) != 0) break;
    if (fp < stack.low || fp > stack.high - kFrameSize) break;
    const uintptr_t* words = reinterpret_cast<const uintptr_t*>(fp);
    const uintptr_t next = words[0];
    void* ret = reinterpret_cast<void*>(words[1]);
    if (!ret) break;
    out->push_back(ret);
    if (next <= fp) break;  // callers' frames lie towards the base: anything else is not a chain
    fp = next;
  }
}

__attribute__((noinline)) ComErrEx::ComErrEx(HRESULT hr) : _com_error(hr) {
  callChain_.reserve(32);
#if defined(__x86_64__) || defined(__aarch64__)
  WalkCallChain(__builtin_frame_address(0), &callChain_);
#endif
}

void ThrowIfFailed(HRESULT hr) {
  if (hr < 0) throw ComErrEx(hr);
}

void CheckHResult(const HResultCheck& check) {
  const bool failed = check.failed ? check.failed(check.hr) : check.hr < 0;
  if (failed) throw ComErrEx(check.hr);
}

}  // namespace zq

// A pair of memory barriers for protocols where one side runs often and the other rarely: the
// frequent side (LightBarrier) is only a compiler barrier when the kernel's process-wide barrier
// (membarrier) is available, and the rare side (HeavyBarrier) makes every thread of the process
// pass a full barrier. Without membarrier both sides take a full fence. Either way, a store before
// one side's barrier and a load after the other's cannot both miss each other.
//
// Built with QX_TSAN_ATOMICS (the ThreadSanitizer build), which models neither fences nor
// membarrier: both sides are then a sequentially consistent read-modify-write of one shared word.
// Of two such operations the later one reads what the earlier one wrote, so the stores before the
// earlier side happen before the loads after the later side, an order the sanitizer sees.
#pragma once
#include <atomic>
#include <cstdint>

#ifndef QX_TSAN_ATOMICS
#define QX_TSAN_ATOMICS 0
#endif

namespace qx::zqcore {

#if QX_TSAN_ATOMICS
extern std::atomic<uint64_t> g_barrierWord;

inline void LightBarrier() { g_barrierWord.fetch_add(0, std::memory_order_seq_cst); }
#else
extern std::atomic<bool> g_processBarrier;

inline void LightBarrier() {
  if (__builtin_expect(g_processBarrier.load(std::memory_order_relaxed), 1))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}
#endif

void HeavyBarrier();

}  // namespace qx::zqcore

// A pair of memory barriers for protocols where one side runs often and the other rarely: the
// frequent side (LightBarrier) is only a compiler barrier when the kernel's process-wide barrier
// (membarrier) is available, and the rare side (HeavyBarrier) makes every thread of the process
// pass a full barrier. Without membarrier both sides take a full fence. Either way, a store before
// one side's barrier and a load after the other's cannot both miss each other.
#pragma once
#include <atomic>

namespace qx::zqcore {

extern std::atomic<bool> g_processBarrier;

inline void LightBarrier() {
  if (__builtin_expect(g_processBarrier.load(std::memory_order_relaxed), 1))
    std::atomic_signal_fence(std::memory_order_seq_cst);
  else
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void HeavyBarrier();

}  // namespace qx::zqcore

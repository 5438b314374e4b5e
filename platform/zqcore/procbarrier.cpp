/*
 * Registers the process with membarrier during static initialization and publishes the outcome in
 * the flag by which LightBarrier picks a compiler barrier or a real fence.
 */
#include "platform/zqcore/procbarrier.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qx::zqcore {

#if QX_TSAN_ATOMICS

constinit std::atomic<uint64_t> g_barrierWord{0};

void HeavyBarrier() { g_barrierWord.fetch_add(1, std::memory_order_seq_cst); }

#else

// Starts false, so a LightBarrier that runs before registration takes the full fence.
std::atomic<bool> g_processBarrier{false};

namespace {
bool RegisterProcessBarrier() {
  long ok = syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0);
  g_processBarrier.store(ok == 0, std::memory_order_relaxed);
  return ok == 0;
}
const bool g_processBarrierRegistered = RegisterProcessBarrier();
}  // namespace

void HeavyBarrier() {
  // While the flag is false no system call follows, and the fences here pair with the full one in
  // LightBarrier.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (g_processBarrier.load(std::memory_order_relaxed) &&
      syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) != 0) {
    // Cannot happen once registered; keep the protocol sound if it does.
    g_processBarrier.store(false, std::memory_order_relaxed);
    syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
  }
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

#endif

}  // namespace qx::zqcore

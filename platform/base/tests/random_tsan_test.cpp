// The random source shared by every thread: draws from many threads while a test seeds it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/base/random.h"

TEST(RandomThreads, DrawsFromManyThreadsWhileTheSourceIsSeeded) {
  std::atomic<bool> outOfRange{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&outOfRange] {
      unsigned char bytes[13];
      for (int i = 0; i < 2000; ++i) {
        qx::RandomBytes(bytes, sizeof bytes);
        const int64_t v = qx::RandomRange(30, 59);
        if (v < 30 || v > 59) outOfRange = true;
      }
    });
  }
  for (uint32_t seed = 1; seed <= 50; ++seed) qx::SeedRandom(seed);
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(outOfRange);
  // Seeded once more with nobody else drawing, the sequence repeats.
  qx::SeedRandom(9);
  const uint32_t first = qx::RandomU32();
  qx::SeedRandom(9);
  EXPECT_EQ(qx::RandomU32(), first);
}

/*
 * Checks the random source for repeatable sequences and inclusive ranges, and the C run-time
 * generator for its exact values. The first two tests start by seeding the shared source, so their
 * draws do not depend on what ran earlier. The run-time generator is seeded separately and keeps
 * its state per thread.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/base/guid.h"
#include "platform/base/random.h"

namespace {
std::vector<uint32_t> Draw(int n) {
  std::vector<uint32_t> v;
  for (int i = 0; i < n; ++i) v.push_back(qx::RandomU32());
  return v;
}
}  // namespace

TEST(Random, SeedMakesTheSequenceReproducible) {
  qx::SeedRandom(7);
  auto first = Draw(8);
  // Thirteen is no multiple of four, so the comparison covers a partial word at the end as well.
  std::vector<unsigned char> bytesA(13);
  qx::RandomBytes(bytesA.data(), bytesA.size());
  qx::SeedRandom(7);
  EXPECT_EQ(Draw(8), first);
  std::vector<unsigned char> bytesB(13);
  qx::RandomBytes(bytesB.data(), bytesB.size());
  EXPECT_EQ(bytesA, bytesB);
  qx::SeedRandom(8);
  EXPECT_NE(Draw(8), first);
}

TEST(Random, RangeIsInclusiveAndCoversBothEnds) {
  qx::SeedRandom(1);
  bool sawLo = false, sawHi = false;
  for (int i = 0; i < 3000; ++i) {
    int64_t v = qx::RandomRange(30, 59);
    ASSERT_GE(v, 30);
    ASSERT_LE(v, 59);
    sawLo |= v == 30;
    sawHi |= v == 59;
  }
  EXPECT_TRUE(sawLo && sawHi);
  EXPECT_EQ(qx::RandomRange(5, 5), 5);
  // With the bounds reversed, the first argument comes back.
  EXPECT_EQ(qx::RandomRange(9, 1), 9);
  for (int i = 0; i < 100; ++i) {
    int64_t v = qx::RandomRange(-3, -1);
    ASSERT_TRUE(v >= -3 && v <= -1);
    int64_t w = qx::RandomRange(INT64_MIN, INT64_MAX);  // the whole range must not overflow
    (void)w;
    int64_t big = qx::RandomRange(0, int64_t{1} << 40);
    ASSERT_TRUE(big >= 0 && big <= (int64_t{1} << 40));
  }
}

TEST(Random, CrtRandIsTheMicrosoftSequencePerThread) {
  qx::CrtSrand(1);
  std::vector<int> got;
  for (int i = 0; i < 5; ++i) got.push_back(qx::CrtRand());
  // Seed 1 steps to 1 * 214013 + 2531011 = 2745024, whose bits 16 to 30 give the first value, 41.
  EXPECT_EQ(got, (std::vector<int>{41, 18467, 6334, 26500, 19169}));
  // The same seed (two calls within one tick) gives the same first value.
  qx::CrtSrand(123456);
  int a = qx::CrtRand();
  qx::CrtSrand(123456);
  EXPECT_EQ(qx::CrtRand(), a);
  int onNewThread = -1;
  std::thread t([&] { onNewThread = qx::CrtRand(); });  // never seeded there: seed 1
  t.join();
  EXPECT_EQ(onNewThread, 41);
  for (int i = 0; i < 1000; ++i) {
    int v = qx::CrtRand();
    ASSERT_TRUE(v >= 0 && v <= qx::kCrtRandMax);
  }
}

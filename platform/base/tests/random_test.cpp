#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <string>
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

// The set-up choice must have taken effect before OpenSSL made its generator, and must not weaken it.
TEST(Random, OpenSslsGeneratorIsItsHashDrbgAtFullStrength) {
  GUID a, b;
  ASSERT_EQ(CoCreateGuid(&a), S_OK);
  ASSERT_EQ(CoCreateGuid(&b), S_OK);
  EXPECT_NE(a, b);
  EVP_RAND_CTX* ctx = RAND_get0_public(nullptr);
  ASSERT_NE(ctx, nullptr);
  EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(ctx)), "HASH-DRBG");
  EXPECT_GE(EVP_RAND_get_strength(ctx), 256u);
  EVP_RAND_CTX* primary = RAND_get0_primary(nullptr);
  ASSERT_NE(primary, nullptr);
  EXPECT_STREQ(EVP_RAND_get0_name(EVP_RAND_CTX_get0_rand(primary)), "HASH-DRBG");
}

// The generator's set-up trims what OpenSSL loads at its start; the digests the client uses, found
// by object and by name, must still give their known answers, and a failure must still leave its
// error code.
TEST(Random, OpenSslStillDigestsAndReportsErrorsAfterTheGeneratorsSetUp) {
  GUID g;
  ASSERT_EQ(CoCreateGuid(&g), S_OK);
  struct Case {
    const char* name;
    const EVP_MD* md;
    const char* hex;  // of "abc"
  } cases[] = {
      {"SHA-256", EVP_sha256(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"MD5", EVP_md5(), "900150983cd24fb0d6963f7d28e17f72"},
      {"SHA-256 by its name", EVP_get_digestbyname("SHA256"),
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"MD5 by its name", EVP_get_digestbyname("md5"), "900150983cd24fb0d6963f7d28e17f72"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.md, nullptr);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    ASSERT_EQ(EVP_Digest("abc", 3, out, &n, c.md, nullptr), 1);
    std::string hex;
    for (unsigned int i = 0; i < n; ++i) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", out[i]);
      hex += b;
    }
    EXPECT_EQ(hex, c.hex);
  }
  ERR_clear_error();
  EXPECT_EQ(EVP_MD_fetch(nullptr, "NO-SUCH-DIGEST", nullptr), nullptr);
  const unsigned long err = ERR_peek_last_error();
  EXPECT_NE(err, 0u);
  EXPECT_EQ(ERR_GET_LIB(err), ERR_LIB_EVP);
  ERR_clear_error();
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

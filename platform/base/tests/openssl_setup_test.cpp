// The random source's set-up of OpenSSL, looked at in OpenSSL itself. The platform library keeps its
// copy of OpenSSL inside, out of a test's reach, so this program builds the random source, the GUID
// maker and the digests with a copy of its own, set up by the same code. The tests run in this order:
// the first one is the process's first use of OpenSSL.
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <string>

#include "platform/base/guid.h"
#include "platform/base/random.h"
#include "platform/crypt/primitives.h"

// A digest may be the first use of OpenSSL: the one-time set-up still comes first, so the cipher names
// that nothing here looks up stay out, and the digest is right.
TEST(Random, ADigestAsTheFirstUseStillGoesThroughTheSetUp) {
  unsigned char md5[16];
  ASSERT_TRUE(qx::crypt::Md5("abc", 3, md5));
  EXPECT_EQ(md5[0], 0x90);
  EXPECT_EQ(md5[15], 0x72);
  EXPECT_EQ(EVP_get_cipherbyname("AES-128-CBC"), nullptr);
  EXPECT_NE(EVP_get_digestbyname("MD5"), nullptr);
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

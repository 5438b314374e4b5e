#include "platform/base/random.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <cstring>
#include <mutex>
#include <optional>
#include <random>

namespace qx {
namespace {
// OpenSSL's generator until a test seeds the source; from then on a seeded mt19937, so that
// test's delays and ids repeat.
struct Source {
  std::mutex mu;
  std::optional<std::mt19937> seeded;
};

Source& S() {
  static Source* s = new Source;
  return *s;
}

void SystemBytes(unsigned char* p, size_t n) {
  PrepareOpenSslGenerator();
  while (n > 0) {
    const int chunk = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
    if (RAND_bytes(p, chunk) != 1) {
      // OpenSSL could not seed itself: the kernel's source directly.
      std::random_device dev;
      for (int i = 0; i < chunk; ++i) p[i] = static_cast<unsigned char>(dev());
    }
    p += chunk;
    n -= static_cast<size_t>(chunk);
  }
}

thread_local uint32_t t_crtSeed = 1;
}  // namespace

void PrepareOpenSslGenerator() {
  static std::once_flag once;
  // Too late once the generator exists (then it stays as it is).
  std::call_once(once, [] {
    // Nothing here shows OpenSSL's error texts, and loading them was about a third of the first
    // GUID's cost: its codes stay, the texts are not loaded. Nor does anything here look a cipher
    // up by its name (DES goes through its own calls), so the names of the ciphers are not
    // registered either: a third of what was left of the first GUID's cost.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS, nullptr);
    RAND_set_DRBG_type(nullptr, "HASH-DRBG", nullptr, nullptr, "SHA256");
  });
}

void SeedRandom(uint32_t seed) {
  Source& s = S();
  std::lock_guard<std::mutex> g(s.mu);
  s.seeded.emplace(seed);
}

uint32_t RandomU32() {
  uint32_t v;
  RandomBytes(&v, sizeof v);
  return v;
}

int64_t RandomRange(int64_t lo, int64_t hi) {
  if (hi <= lo) return lo;
  uint64_t span = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);  // hi - lo, without overflow
  uint64_t r;
  if (span < UINT32_MAX) {
    // Rejection keeps every value equally likely (no modulo bias).
    uint64_t n = span + 1;
    uint64_t limit = (uint64_t{1} << 32) - ((uint64_t{1} << 32) % n);
    do r = RandomU32(); while (r >= limit);
    r %= n;
  } else {
    uint64_t n = span + 1;  // 0 when the range is all 2^64 values
    uint64_t limit = n == 0 ? 0 : UINT64_MAX - (UINT64_MAX % n + 1) % n;
    do r = (static_cast<uint64_t>(RandomU32()) << 32) | RandomU32(); while (n != 0 && r > limit);
    if (n != 0) r %= n;
  }
  return static_cast<int64_t>(static_cast<uint64_t>(lo) + r);
}

void RandomBytes(void* out, size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  Source& s = S();
  {
    std::lock_guard<std::mutex> g(s.mu);
    if (s.seeded) {
      while (n > 0) {
        uint32_t v = static_cast<uint32_t>((*s.seeded)());
        size_t k = n < sizeof v ? n : sizeof v;
        std::memcpy(p, &v, k);
        p += k;
        n -= k;
      }
      return;
    }
  }
  SystemBytes(p, n);
}

int CrtRand() {
  t_crtSeed = t_crtSeed * 214013u + 2531011u;
  return static_cast<int>((t_crtSeed >> 16) & 0x7FFF);
}

void CrtSrand(unsigned seed) { t_crtSeed = seed; }
}  // namespace qx

// The process's one source of random numbers (GUIDs aside; CryptoAPI's random draws from it).
// Unseeded it is OpenSSL's generator (RAND_bytes); once a test seeds it, a seeded mt19937 makes
// random delays and ids reproducible. Thread-safe.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qx {
void SeedRandom(uint32_t seed);
uint32_t RandomU32();
// Uniform in [lo, hi], both ends included; lo when hi < lo.
int64_t RandomRange(int64_t lo, int64_t hi);
void RandomBytes(void* out, size_t n);
// Called before each use of OpenSSL's generator or digests here: the first one makes the generator
// OpenSSL's hash DRBG (SHA-256) instead of its default AES-CTR one. Both are its standard generators
// of the same strength; the hash one takes about half as long to set up, and the first GUID of every
// start pays for that set-up. OpenSSL's error texts are not loaded then (its error codes are kept),
// nor the names of its ciphers (nothing here looks one up by name).
void PrepareOpenSslGenerator();

// The Microsoft C run-time's rand/srand: the same sequence for the same seed (seed 1 when never
// seeded), values 0..32767, state per thread.
constexpr int kCrtRandMax = 0x7FFF;
int CrtRand();
void CrtSrand(unsigned seed);
}  // namespace qx

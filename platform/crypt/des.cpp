/*
 * Expands a DES key into the object's own byte array and passes single 8-byte blocks through it.
 * Encrypt and Decrypt share Run and differ only in the direction flag, and neither changes the
 * schedule. Temporary copies of key and data are wiped after use, the schedule on destruction.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypt/des.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <cstring>

namespace qx::crypt {
namespace {
// The header reserves plain bytes without naming the OpenSSL type, so the build must stop if that
// type outgrows them.
static_assert(sizeof(DES_key_schedule) <= 128 && alignof(DES_key_schedule) <= 8);

DES_key_schedule* Schedule(unsigned char* storage) { return reinterpret_cast<DES_key_schedule*>(storage); }

void Run(const unsigned char* storage, const unsigned char* in, unsigned char* out, int direction) {
  DES_cblock a, b;
  // Working on copies lets in and out be the same block.
  std::memcpy(a, in, 8);
  // Only read, though the old interface takes it without const.
  auto* schedule = const_cast<DES_key_schedule*>(reinterpret_cast<const DES_key_schedule*>(storage));
  DES_ecb_encrypt(&a, &b, schedule, direction);
  std::memcpy(out, b, 8);
  OPENSSL_cleanse(a, sizeof a);
  OPENSSL_cleanse(b, sizeof b);
}
}  // namespace

DesBlockCipher::DesBlockCipher(const unsigned char* key, size_t length) {
  DES_cblock raw = {};
  std::memcpy(raw, key, length < 8 ? length : 8);
  DES_set_key_unchecked(&raw, Schedule(schedule_));
  OPENSSL_cleanse(raw, sizeof raw);
}

DesBlockCipher::~DesBlockCipher() { OPENSSL_cleanse(schedule_, sizeof schedule_); }

void DesBlockCipher::Encrypt(const unsigned char* in, unsigned char* out) const { Run(schedule_, in, out, DES_ENCRYPT); }

void DesBlockCipher::Decrypt(const unsigned char* in, unsigned char* out) const { Run(schedule_, in, out, DES_DECRYPT); }
}  // namespace qx::crypt

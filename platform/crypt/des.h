// Single DES (FIPS 46-3) block cipher: the one place the platform holds OpenSSL's DES primitives,
// deprecated in libcrypto 3 but the only DES there that needs no legacy provider.
#pragma once
#include <cstddef>

namespace qx::crypt {
class DesBlockCipher {
 public:
  // The first 8 bytes of the key, zero-filled when shorter; parity bits are ignored, as the
  // system's provider does.
  DesBlockCipher(const unsigned char* key, size_t length);
  ~DesBlockCipher();
  DesBlockCipher(const DesBlockCipher&) = delete;
  DesBlockCipher& operator=(const DesBlockCipher&) = delete;

  // One 8-byte block; in and out may be the same.
  void Encrypt(const unsigned char* in, unsigned char* out) const;
  void Decrypt(const unsigned char* in, unsigned char* out) const;

 private:
  alignas(8) unsigned char schedule_[128];
};
}  // namespace qx::crypt

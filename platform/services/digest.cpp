/*
 * Hashes the bytes and spells the 32-byte digest as 64 characters, high nibble first, so a byte
 * 0x3A gives "3a".
 */
#include "platform/services/digest.h"

#include "platform/crypt/primitives.h"

namespace qx::services {

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[32];
  if (!qx::crypt::Sha256(bytes.data(), bytes.size(), digest)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : digest) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

}  // namespace qx::services

#include "platform/services/digest.h"

#include <openssl/evp.h>

#include "platform/base/random.h"

namespace qx::services {

std::string Sha256Hex(const std::string& bytes) {
  qx::PrepareOpenSslGenerator();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr)) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

}  // namespace qx::services

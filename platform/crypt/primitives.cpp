#include "platform/crypt/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/base/random.h"

namespace qx::crypt {
void Cleanse(void* p, size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

bool Md5(const void* data, size_t size, unsigned char out[16]) {
  qx::PrepareOpenSslGenerator();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data, size, digest, &n, EVP_md5(), nullptr) || n != 16) return false;
  for (unsigned int i = 0; i < 16; ++i) out[i] = digest[i];
  return true;
}
}  // namespace qx::crypt

#include "platform/crypt/primitives.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "platform/base/random.h"

namespace qx::crypt {
void Cleanse(void* p, size_t n) {
  if (p && n) OPENSSL_cleanse(p, n);
}

namespace {
// Every digest goes through the one-time set-up first, whichever is the process's first use of OpenSSL.
bool Digest(const EVP_MD* md, const void* data, size_t size, unsigned char* out, unsigned int expected) {
  qx::PrepareOpenSslGenerator();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data, size, digest, &n, md, nullptr) || n != expected) return false;
  for (unsigned int i = 0; i < n; ++i) out[i] = digest[i];
  return true;
}
}  // namespace

bool Md5(const void* data, size_t size, unsigned char out[16]) { return Digest(EVP_md5(), data, size, out, 16); }

bool Sha256(const void* data, size_t size, unsigned char out[32]) {
  return Digest(EVP_sha256(), data, size, out, 32);
}
}  // namespace qx::crypt

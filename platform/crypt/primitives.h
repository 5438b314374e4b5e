// The OpenSSL calls the layer and the platform's services make. OpenSSL lives inside the platform
// library (its symbols are not exported), so code outside the platform reaches it only through here.
#pragma once
#include <cstddef>

namespace qx::crypt {
// Overwrites n bytes in a way the compiler does not drop (OPENSSL_cleanse).
void Cleanse(void* p, size_t n);
// The MD5 digest of the bytes; false when OpenSSL cannot make it.
bool Md5(const void* data, size_t size, unsigned char out[16]);
// The SHA-256 digest of the bytes; false when OpenSSL cannot make it.
bool Sha256(const void* data, size_t size, unsigned char out[32]);
}  // namespace qx::crypt

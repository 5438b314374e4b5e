/*
 * Encrypts and decrypts whole strings with single DES, each block on its own, so equal plaintext
 * blocks give equal ciphertext blocks. Both directions build a Schedule from the prepared key for
 * the one call; Encrypt pads a copy of the text first, and Decrypt checks the padding before it
 * hands anything out.
 */
#include "platform/crypt/desencrypt.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "platform/crypt/des.h"

namespace {

constexpr size_t kBlock = 8;

// The cipher of a prepared key (8 bytes, zero-filled when shorter).
struct Schedule {
  explicit Schedule(const std::string& key)
      : cipher(reinterpret_cast<const unsigned char*>(key.data()), key.size()) {}
  void Run(const unsigned char* in, unsigned char* out, bool encrypt) const {
    if (encrypt) cipher.Encrypt(in, out);
    else cipher.Decrypt(in, out);
  }
  qx::crypt::DesBlockCipher cipher;
};

}  // namespace

std::string CDesEncrypt::SetKey(const std::string& key) const {
  std::string prepared(kBlock, '\0');
  std::memcpy(prepared.data(), key.data(), std::min(key.size(), kBlock));
  return prepared;
}

std::string CDesEncrypt::Encrypt(const std::string& plain, const std::string& preparedKey) const {
  Schedule s(preparedKey);
  // The result is 1 to 8, never 0: 5 bytes get three bytes of value 3, and 8 bytes get a whole
  // block of 8s, so Decrypt finds padding to remove in every case.
  const size_t pad = kBlock - plain.size() % kBlock;
  std::string buf = plain;
  buf.append(pad, static_cast<char>(pad));
  std::string out(buf.size(), '\0');
  for (size_t off = 0; off < buf.size(); off += kBlock)
    s.Run(reinterpret_cast<const unsigned char*>(buf.data() + off), reinterpret_cast<unsigned char*>(out.data() + off),
          true);
  OPENSSL_cleanse(buf.data(), buf.size());
  return out;
}

bool CDesEncrypt::Decrypt(const std::string& cipher, const std::string& preparedKey, std::string* plain) const {
  // Rejecting an empty cipher here is also what makes out.back() valid below.
  if (!plain || cipher.empty() || cipher.size() % kBlock) return false;
  Schedule s(preparedKey);
  std::string out(cipher.size(), '\0');
  for (size_t off = 0; off < cipher.size(); off += kBlock)
    s.Run(reinterpret_cast<const unsigned char*>(cipher.data() + off), reinterpret_cast<unsigned char*>(out.data() + off),
          false);
  const unsigned char pad = static_cast<unsigned char>(out.back());
  // The range check comes before the loop, so its index stays within the last block.
  bool ok = pad >= 1 && pad <= kBlock;
  for (size_t i = 0; ok && i < pad; ++i) ok = static_cast<unsigned char>(out[out.size() - 1 - i]) == pad;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  // The caller's string is written only once the padding has passed; on failure it keeps its old
  // content.
  plain->assign(out.data(), out.size() - pad);
  OPENSSL_cleanse(out.data(), out.size());
  return true;
}

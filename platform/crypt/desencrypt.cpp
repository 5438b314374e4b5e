// The DES primitives of libcrypto 3 are deprecated but still the only DES that needs no legacy
// provider (as in wincrypt.cpp).
#define OPENSSL_SUPPRESS_DEPRECATED
#include "platform/crypt/desencrypt.h"

#include <openssl/crypto.h>
#include <openssl/des.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlock = 8;

struct Schedule {
  explicit Schedule(const std::string& key) {
    DES_cblock raw = {};
    std::memcpy(raw, key.data(), std::min(key.size(), kBlock));
    DES_set_key_unchecked(&raw, &schedule);
    OPENSSL_cleanse(raw, sizeof raw);
  }
  ~Schedule() { OPENSSL_cleanse(&schedule, sizeof schedule); }
  void Run(const unsigned char* in, unsigned char* out, int enc) {
    DES_cblock a, b;
    std::memcpy(a, in, kBlock);
    DES_ecb_encrypt(&a, &b, &schedule, enc);
    std::memcpy(out, b, kBlock);
    OPENSSL_cleanse(a, sizeof a);
    OPENSSL_cleanse(b, sizeof b);
  }
  DES_key_schedule schedule{};
};

}  // namespace

std::string CDesEncrypt::SetKey(const std::string& key) const {
  std::string prepared(kBlock, '\0');
  std::memcpy(prepared.data(), key.data(), std::min(key.size(), kBlock));
  return prepared;
}

std::string CDesEncrypt::Encrypt(const std::string& plain, const std::string& preparedKey) const {
  Schedule s(preparedKey);
  const size_t pad = kBlock - plain.size() % kBlock;
  std::string buf = plain;
  buf.append(pad, static_cast<char>(pad));
  std::string out(buf.size(), '\0');
  for (size_t off = 0; off < buf.size(); off += kBlock)
    s.Run(reinterpret_cast<const unsigned char*>(buf.data() + off), reinterpret_cast<unsigned char*>(out.data() + off),
          DES_ENCRYPT);
  OPENSSL_cleanse(buf.data(), buf.size());
  return out;
}

bool CDesEncrypt::Decrypt(const std::string& cipher, const std::string& preparedKey, std::string* plain) const {
  if (!plain || cipher.empty() || cipher.size() % kBlock) return false;
  Schedule s(preparedKey);
  std::string out(cipher.size(), '\0');
  for (size_t off = 0; off < cipher.size(); off += kBlock)
    s.Run(reinterpret_cast<const unsigned char*>(cipher.data() + off), reinterpret_cast<unsigned char*>(out.data() + off),
          DES_DECRYPT);
  const unsigned char pad = static_cast<unsigned char>(out.back());
  bool ok = pad >= 1 && pad <= kBlock;
  for (size_t i = 0; ok && i < pad; ++i) ok = static_cast<unsigned char>(out[out.size() - 1 - i]) == pad;
  if (!ok) {
    OPENSSL_cleanse(out.data(), out.size());
    return false;
  }
  plain->assign(out.data(), out.size() - pad);
  OPENSSL_cleanse(out.data(), out.size());
  return true;
}

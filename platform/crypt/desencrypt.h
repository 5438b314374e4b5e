// The packet library's DES helper: single DES in ECB mode with PKCS#7 padding, over libcrypto.
#pragma once
#include <string>

class CDesEncrypt {
 public:
  // The prepared key: the first 8 bytes of key, zero-filled when shorter.
  std::string SetKey(const std::string& key) const;
  // Always a whole number of 8-byte blocks (an empty text gives one block of padding).
  std::string Encrypt(const std::string& plain, const std::string& preparedKey) const;
  // False for a length that is no whole number of blocks or padding that does not check.
  bool Decrypt(const std::string& cipher, const std::string& preparedKey, std::string* plain) const;
};

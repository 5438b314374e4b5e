// Base64, DES (standard, and through CryptoAPI), MD5 to hex, hex coding, and the local string cipher
// in which saved login passwords are kept on disk.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// Standard base64 with "=" padding and no line breaks.
std::string Base64EncodeBytes(const std::vector<unsigned char>& bytes);
// Through the toolchain encoder; flags are ATL_BASE64_FLAG_* (0: CR LF between lines of 76
// characters). Empty when encoding fails.
std::string Base64EncodeBuffer(const void* data, int length, DWORD flags);

// The text in that code page, decoded from base64: characters outside the alphabet (padding too)
// are skipped, a last group of two or three characters gives its one or two bytes. Always true.
bool Base64DecodeText(std::string& out, const CString& text, UINT codePage);

// DES (FIPS 46-3) in ECB mode with PKCS#5 padding, in base64. The key is the first 8 characters of
// keyText, zero-filled when shorter.
std::string DesEncryptString(const std::string& plaintext, const std::string& keyText);

// DES through CryptoAPI, in place. key must be exactly 8 characters, iv 8 bytes; bufferSize must be at
// least *dataLength rounded down to a multiple of 8 plus 8. On success *dataLength is the encrypted
// length. mode/padding: CRYPT_MODE_ECB/CBC, ZERO_PADDING/PKCS5_PADDING.
bool CryptDesEncrypt(const char* key, BYTE* buffer, DWORD* dataLength, DWORD bufferSize, const BYTE* iv,
                     DWORD mode, DWORD padding);

// MD5 of the text's UTF-8 bytes as 32 lower-case hex digits.
std::wstring Md5HexOfString(const std::wstring& text);

// Two upper-case digits per byte, no terminator. *capacity: room in out on entry (at least 2 * count),
// 2 * count on success.
bool HexEncodeBytes(const unsigned char* bytes, int count, char* out, int* capacity);
// Pairs of digits, high digit first; only "0"-"9" and "A"-"F" count, any other character reads as 0.
// *capacity: room in out on entry (at least length / 2), length / 2 on success. Odd lengths fail.
bool HexDecodeBytes(const char* text, int length, unsigned char* out, int* capacity);

// Block driver of the string cipher: the length is rounded up to whole 8-byte blocks, and in and out
// (which may be the same buffer) must both hold that many bytes. A key of more than 8 bytes gives
// two-key triple DES (bytes 0-7 and 8-15; more than 16 are ignored). Serialised process-wide.
bool DesCrypt(void* out, const void* in, size_t length, const void* key, size_t keyLength, bool reverse);

// The stored form: "DES_1_" + thirty "0" + "_" + upper-case hex of the ciphertext. Empty in, empty
// out. The plaintext ends at its first zero byte.
std::string EncryptStoredString(const std::string& plaintext);
// Empty for an empty, too short or odd-length input; the first 37 characters are not checked.
std::string DecryptStoredString(const std::string& stored);

// A secret's bytes (a password, a key, their stored form), cleared when it goes.
struct Wiped {
  std::string s;
  ~Wiped();
};

// The string-cipher key. Unless set here (start-up), it is read once from [Security]
// "StringCipherKey" of "DedUdiderivo.ini" in the executable directory, and defaults to the built-in
// key when that value is missing or empty. An empty key set here returns to that lookup.
void SetStringCipherKey(std::string key);
// The key that the INI file at iniPath gives ([Security] "StringCipherKey"), or the built-in key.
std::string ReadStringCipherKeyFromIni(const std::wstring& iniPath);

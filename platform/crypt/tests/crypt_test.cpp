/*
 * Checks the DES key functions and the base64 pair against results obtained another way. The
 * CryptoApi fixture opens a provider context for each test and closes it afterwards, along with
 * any key the test imported. Expected ciphertext comes from EcbEncrypt and CbcEncrypt, which call
 * OpenSSL directly and bypass the code under test. Encode and Decode size their buffers with the
 * required-length functions, so those are tested along the way. The define must come before the
 * OpenSSL header, because the DES calls used here are deprecated.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/des.h>

#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/crypt/atlenc.h"
#include "platform/base/random.h"
#include "platform/crypt/wincrypt.h"

namespace {

using Bytes = std::vector<BYTE>;

// Reference ECB encryption. The data must be a whole number of 8-byte blocks, since each step
// reads and writes a full block; it is taken by value and encrypted in place.
Bytes EcbEncrypt(const BYTE key[8], Bytes data) {
  DES_cblock k;
  std::memcpy(k, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k, &ks);
  for (size_t off = 0; off < data.size(); off += 8) {
    DES_cblock in, out;
    std::memcpy(in, &data[off], 8);
    DES_ecb_encrypt(&in, &out, &ks, DES_ENCRYPT);
    std::memcpy(&data[off], out, 8);
  }
  return data;
}

// Reference CBC built from single-block ECB calls: each block is XORed with the previous
// ciphertext block, the first one with the IV. It adds no padding, so callers append it
// themselves.
Bytes CbcEncrypt(const BYTE key[8], const BYTE iv[8], const Bytes& data) {
  Bytes out;
  Bytes chain(iv, iv + 8);
  for (size_t off = 0; off < data.size(); off += 8) {
    Bytes block(data.begin() + off, data.begin() + off + 8);
    for (int i = 0; i < 8; ++i) block[i] ^= chain[i];
    chain = EcbEncrypt(key, block);
    out.insert(out.end(), chain.begin(), chain.end());
  }
  return out;
}

class CryptoApi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CryptAcquireContextW(&prov_, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  }
  void TearDown() override {
    // key_ is still 0 in tests that import no key or whose imports all fail, and there is nothing
    // to destroy then.
    if (key_) {
      EXPECT_TRUE(CryptDestroyKey(key_));
    }
    EXPECT_TRUE(CryptReleaseContext(prov_, 0));
  }
  // Builds a key blob and imports it into key_. The parameters change one header field at a time,
  // so that a test can spoil just that field; the blob carries 8 key bytes whatever size says.
  BOOL Import(const BYTE* key8, BYTE type = PLAINTEXTKEYBLOB, ALG_ID alg = CALG_DES, DWORD size = 8) {
    // A 12-byte header comes first: type, version, two reserved bytes, then the algorithm and the
    // key size, both with the low byte first. The key follows at offset 12.
    BYTE blob[20] = {type, CUR_BLOB_VERSION, 0, 0, BYTE(alg), BYTE(alg >> 8), BYTE(alg >> 16), BYTE(alg >> 24),
                     BYTE(size), 0, 0, 0};
    std::memcpy(blob + 12, key8, 8);
    return CryptImportKey(prov_, blob, sizeof blob, 0, 0, &key_);
  }
  // ASSERT_TRUE needs a function returning void, and its failure leaves only this helper, not the
  // calling test.
  void SetDword(DWORD param, DWORD value) {
    ASSERT_TRUE(CryptSetKeyParam(key_, param, reinterpret_cast<const BYTE*>(&value), 0));
  }

  HCRYPTPROV prov_ = 0;
  HCRYPTKEY key_ = 0;
  const BYTE k_[8] = {'s', 'e', 'c', 'r', 'e', 't', '!', '8'};
  const BYTE iv_[8] = {9, 8, 7, 6, 5, 4, 3, 2};
};

TEST_F(CryptoApi, OnlyVerifyContextsOfTheDefaultProvider) {
  // A nonzero start value shows that a refused call resets the handle to 0.
  HCRYPTPROV p = 123;
  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, nullptr, PROV_RSA_FULL, 0));
  EXPECT_EQ(p, 0u);
  EXPECT_FALSE(CryptAcquireContextW(&p, L"container", nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
  EXPECT_FALSE(CryptAcquireContextW(&p, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT));
  // An altered handle value is not among the live ones; prov_ itself stays valid for TearDown.
  EXPECT_FALSE(CryptReleaseContext(prov_ + 1, 0));
}

TEST_F(CryptoApi, RandomBytesComeFromThePlatformSourceOnALiveContext) {
  std::vector<BYTE> a(37), b(37);
  // Seeding again with the same value before the second call restarts the sequence, so both
  // buffers must match.
  qx::SeedRandom(42);
  ASSERT_TRUE(CryptGenRandom(prov_, DWORD(a.size()), a.data()));
  qx::SeedRandom(42);
  ASSERT_TRUE(CryptGenRandom(prov_, DWORD(b.size()), b.data()));
  EXPECT_EQ(a, b) << "a test's seed makes them repeat";
  EXPECT_NE(a, std::vector<BYTE>(37, 0));
  EXPECT_FALSE(CryptGenRandom(prov_ + 1, 4, a.data()));
  EXPECT_FALSE(CryptGenRandom(prov_, 4, nullptr));
  // A null buffer is accepted only when no bytes are asked for.
  EXPECT_TRUE(CryptGenRandom(prov_, 0, nullptr));
}

TEST_F(CryptoApi, ImportAcceptsOnlyPlainDesBlobs) {
  HCRYPTKEY saved = 0;
  EXPECT_FALSE(Import(k_, 0x6));
  EXPECT_FALSE(Import(k_, PLAINTEXTKEYBLOB, 0x6801));
  // The header claims 16 bytes while the blob holds 8 and DES takes exactly 8.
  EXPECT_FALSE(Import(k_, PLAINTEXTKEYBLOB, CALG_DES, 16));
  EXPECT_FALSE(CryptImportKey(prov_ + 1, k_, 8, 0, 0, &saved));
  // The header is complete and valid, but no key bytes follow it.
  BYTE shortBlob[12] = {PLAINTEXTKEYBLOB, 2, 0, 0, 0x01, 0x66, 0, 0, 8, 0, 0, 0};
  EXPECT_FALSE(CryptImportKey(prov_, shortBlob, sizeof shortBlob, 0, 0, &saved));
  // Every failed import through the helper has left the handle at 0.
  EXPECT_EQ(key_, 0u);
  ASSERT_TRUE(Import(k_));
  EXPECT_NE(key_, 0u);
  EXPECT_FALSE(CryptDestroyKey(key_ + 1));
}

TEST_F(CryptoApi, NewKeyIsCbcWithPkcs5AndZeroIv) {
  ASSERT_TRUE(Import(k_));
  Bytes data = {'a', 'b', 'c'};
  // Encryption happens in place, so the buffer needs room for the padding, while length still says
  // that 3 bytes are text.
  data.resize(8);
  DWORD length = 3;
  ASSERT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, data.data(), &length, 8));
  EXPECT_EQ(length, 8u);
  const BYTE zero[8] = {};
  EXPECT_EQ(data, CbcEncrypt(k_, zero, Bytes{'a', 'b', 'c', 5, 5, 5, 5, 5}));
}

TEST_F(CryptoApi, LengthQueryAndShortBuffer) {
  ASSERT_TRUE(Import(k_));
  SetDword(KP_MODE, CRYPT_MODE_ECB);
  const struct {
    DWORD padding, in, out;
  } cases[] = {{PKCS5_PADDING, 8, 16}, {PKCS5_PADDING, 13, 16}, {ZERO_PADDING, 8, 8}, {ZERO_PADDING, 9, 16}};
  for (const auto& c : cases) {
    SetDword(KP_PADDING, c.padding);
    DWORD length = c.in;
    EXPECT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, nullptr, &length, 0));
    EXPECT_EQ(length, c.out);
    BYTE buf[32] = {};
    length = c.in;
    // One byte short is enough to fail. The needed length is still reported, and buf[0] shows that
    // the data was not touched.
    EXPECT_FALSE(CryptEncrypt(key_, 0, TRUE, 0, buf, &length, c.out - 1));
    EXPECT_EQ(length, c.out);
    EXPECT_EQ(buf[0], 0);
  }
}

TEST_F(CryptoApi, CbcChainRunsAcrossCallsUntilFinal) {
  ASSERT_TRUE(Import(k_));
  ASSERT_TRUE(CryptSetKeyParam(key_, KP_IV, iv_, 0));
  Bytes all(24);
  for (int i = 0; i < 24; ++i) all[i] = BYTE(i * 3);

  Bytes first(all.begin(), all.begin() + 8), rest(all.begin() + 8, all.end());
  // The 16 remaining bytes are whole blocks, so the final call adds 8 bytes of padding and needs
  // 24.
  rest.resize(24);
  DWORD len = 8;
  ASSERT_TRUE(CryptEncrypt(key_, 0, FALSE, 0, first.data(), &len, 8));
  len = 5;
  // This refused call must leave the chain alone; otherwise the next ciphertext would not match
  // the reference.
  EXPECT_FALSE(CryptEncrypt(key_, 0, FALSE, 0, rest.data(), &len, 24));  // not whole blocks
  len = 16;
  ASSERT_TRUE(CryptEncrypt(key_, 0, TRUE, 0, rest.data(), &len, 24));
  ASSERT_EQ(len, 24u);

  Bytes padded = all;
  // The 24 bytes of text end on a block boundary, so the padding is a full block of eight 8s.
  padded.insert(padded.end(), 8, 8);
  const Bytes expect = CbcEncrypt(k_, iv_, padded);
  EXPECT_EQ(Bytes(expect.begin(), expect.begin() + 8), first);
  EXPECT_EQ(Bytes(expect.begin() + 8, expect.end()), rest);

  // Final starts the next message from the IV again.
  Bytes again(all.begin(), all.begin() + 8);
  len = 8;
  ASSERT_TRUE(CryptEncrypt(key_, 0, FALSE, 0, again.data(), &len, 8));
  EXPECT_EQ(again, first);
}

TEST_F(CryptoApi, RejectsUnsupportedParameters) {
  ASSERT_TRUE(Import(k_));
  // A mode of 0 is refused along with the modes that are defined but not supported.
  for (DWORD mode : {0u, DWORD(CRYPT_MODE_OFB), DWORD(CRYPT_MODE_CFB), DWORD(CRYPT_MODE_CTS)})
    EXPECT_FALSE(CryptSetKeyParam(key_, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0));
  const DWORD random = RANDOM_PADDING;
  EXPECT_FALSE(CryptSetKeyParam(key_, KP_PADDING, reinterpret_cast<const BYTE*>(&random), 0));
  EXPECT_FALSE(CryptSetKeyParam(key_, 99, iv_, 0));
  EXPECT_FALSE(CryptSetKeyParam(key_ + 1, KP_IV, iv_, 0));
}

// ---------------------------------------------------------------------------------------------

std::string Encode(const std::string& s, DWORD flags) {
  int n = Base64EncodeGetRequiredLength(int(s.size()), flags);
  std::string out(n, '#');
  // For an empty string data() is still non-null, so the encoder's null check passes and it writes
  // nothing.
  EXPECT_TRUE(Base64Encode(reinterpret_cast<const BYTE*>(s.data()), int(s.size()), out.data(), &n, flags));
  EXPECT_EQ(size_t(n), out.size());  // the required length is exact
  return out.substr(0, n);
}

std::string Decode(const std::string& s) {
  int n = Base64DecodeGetRequiredLength(int(s.size()));
  std::string out(n, '\0');
  // The bound gives one byte per character, more than decoding can produce, so this call must not
  // run out of room.
  EXPECT_TRUE(Base64Decode(s.data(), int(s.size()), reinterpret_cast<BYTE*>(out.data()), &n));
  return out.substr(0, n);
}

TEST(AtlBase64, StandardVectorsUnderEachPaddingFlag) {
  // Each case holds the input, its padded form and its bare form. The last input splits into the
  // values 62, 63, 62, 63 and so covers the two symbols outside letters and digits.
  const std::tuple<std::string, std::string, std::string> cases[] = {
      {"", "", ""},           {"f", "Zg==", "Zg"},         {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"}, {"foob", "Zm9vYg==", "Zm9vYg"}, {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"}, {"\xFB\xFF\xBF", "+/+/", "+/+/"},
  };
  for (const auto& [in, padded, bare] : cases) {
    EXPECT_EQ(Encode(in, 0), padded) << in;
    EXPECT_EQ(Encode(in, ATL_BASE64_FLAG_NOCRLF), padded) << in;
    EXPECT_EQ(Encode(in, ATL_BASE64_FLAG_NOPAD), bare) << in;
    EXPECT_EQ(int(Encode(in, ATL_BASE64_FLAG_NOPAD).size()), Base64EncodeGetRequiredLength(int(in.size()), 1));
  }
}

TEST(AtlBase64, LineBreaksEveryLineOf76) {
  // 57 bytes fill one line of 76 characters exactly; the 58th byte starts a second line, where a
  // single "x" encodes as "eA==".
  const std::string in57(57, 'x'), in58(58, 'x');
  const std::string line = Encode(in57, ATL_BASE64_FLAG_NOCRLF);
  ASSERT_EQ(line.size(), 76u);
  EXPECT_EQ(Encode(in57, 0), line);
  EXPECT_EQ(Encode(in58, 0), line + "\r\neA==");
  EXPECT_EQ(Encode(in58, ATL_BASE64_FLAG_NOPAD), line + "\r\neA");
  // Two full lines have one break between them and none at the end.
  EXPECT_EQ(Encode(in57 + in57, 0), line + "\r\n" + line);
  EXPECT_EQ(Encode("", 0), "");
}

TEST(AtlBase64, EncodeRefusals) {
  char out[8];
  // Two bytes need 4 characters, so 3 is one too few, and a refusal leaves the length as it was.
  int n = 3;
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const BYTE*>("ab"), 2, out, &n, 0));
  EXPECT_EQ(n, 3);
  n = 8;
  EXPECT_FALSE(Base64Encode(nullptr, 2, out, &n, 0));
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const BYTE*>("ab"), 2, nullptr, &n, 0));
  EXPECT_FALSE(Base64Encode(reinterpret_cast<const BYTE*>("ab"), 2, out, nullptr, 0));
}

TEST(AtlBase64, DecodeSkipsForeignCharacters) {
  // Skipped characters do not end a group, so "Zm=9v" still decodes as "Zm9v". A lone "Z" carries
  // 6 bits, too few for a byte.
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9vYmFy", "foobar"},   {"Zm9v\r\nYmFy", "foobar"}, {"Zg==", "f"},       {"Zg", "f"},
      {"Zm8", "fo"},            {"Z", ""},                  {"Z m 9 v", "foo"},  {"Zm=9v", "foo"},
      {"*Zm9v!", "foo"},        {"", ""},                   {"====", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Decode(in), out) << in;
  EXPECT_EQ(Decode(std::string("Zm9v\0YmFy", 9)), "foo");  // a NUL ends the text
}

TEST(AtlBase64, DecodeReportsRoomNeeded) {
  BYTE out[2];
  int n = 2;
  EXPECT_FALSE(Base64Decode("Zm9v", 4, out, &n));
  EXPECT_EQ(n, 3);
  n = 0;
  // A null buffer always fails but still measures: 4 characters give 3 bytes and the last 2 give
  // 1, so 4 are needed.
  EXPECT_FALSE(Base64Decode("Zm9vYg", 6, nullptr, &n));
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(Base64Decode(nullptr, 4, out, &n));
  EXPECT_FALSE(Base64Decode("Zm9v", 4, out, nullptr));
}

TEST(AtlBase64, RoundTripUnderEveryFlag) {
  std::mt19937 rng(1);
  // The lengths cover each remainder modulo 3 and both sides of the 57-byte line limit; 114 is
  // exactly two full lines.
  for (int len : {0, 1, 2, 3, 56, 57, 58, 114, 200}) {
    std::string s(len, '\0');
    for (auto& c : s) c = char(rng());
    // The values 0 to 3 are every combination of the two flag bits.
    for (DWORD flags : {0u, 1u, 2u, 3u}) EXPECT_EQ(Decode(Encode(s, flags)), s) << len << " " << flags;
  }
}

}  // namespace

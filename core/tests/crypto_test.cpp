/*
 * Tests DES encryption, Base64, MD5, hex coding and the stored-string format, with published
 * vectors, libcrypto and a slow bit-level DES as judges. ReferenceDes is first compared with
 * libcrypto in its published setting, then switched to the variant that DesCrypt and the stored
 * strings use, so expected values do not come from the code under test. Random inputs use fixed
 * seeds and repeat from run to run. The string cipher key is shared state, which the StoredString
 * fixture resets after each test. The macro has to precede the OpenSSL headers, because it
 * silences their deprecation marks on the low-level DES and MD5 calls.
 */
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/Crypto.h"

#include <gtest/gtest.h>
#include <openssl/des.h>
#include <openssl/md5.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <array>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

#include "platform/crypt/atlenc.h"
#include "platform/crypt/wincrypt.h"
#include "platform/win/tests/test_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Reads two digits per byte. A single digit left at the end is dropped, and text that does not
// start with a hex digit makes std::stoi throw.
Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string ToHex(const unsigned char* p, size_t n) {
  static const char d[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}
std::string ToHex(const Bytes& b) { return ToHex(b.data(), b.size()); }
std::string AsText(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Base64 yields at most three bytes for four characters, so a buffer as long as the text has
// enough room. The count passed in is the capacity and comes back as the number of bytes written,
// which the resize then applies.
Bytes DecodeBase64(const std::string& s) {
  Bytes out(s.size());
  int n = int(out.size());
  EXPECT_TRUE(Base64Decode(s.data(), int(s.size()), out.data(), &n));
  out.resize(n);
  return out;
}

// Runs libcrypto over whole blocks independently and returns the changed copy. Bytes after the
// last full block stay as they were, so callers pad first. The key must hold at least 8 bytes.
Bytes OpenSslDesEcb(const Bytes& key, Bytes data, bool encrypt = true) {
  DES_cblock k;
  std::memcpy(k, key.data(), 8);
  DES_key_schedule ks;
  // The unchecked setter takes keys of any parity, which the random keys and the text keys in
  // these tests need.
  DES_set_key_unchecked(&k, &ks);
  for (size_t off = 0; off + 8 <= data.size(); off += 8) {
    DES_cblock in, out;
    std::memcpy(in, data.data() + off, 8);
    DES_ecb_encrypt(&in, &out, &ks, encrypt ? DES_ENCRYPT : DES_DECRYPT);
    std::memcpy(data.data() + off, out, 8);
  }
  return data;
}

Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (auto& c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// ---------------------------------------------------------------------------------------------
// A second, bit-by-bit DES written straight from the rules, switchable between the published
// cipher (checked against libcrypto) and the string cipher's variant (checked against DesCrypt).

struct ReferenceDes {
  bool lsbFirstBits;   // bit n is bit (n-1) mod 8 of byte (n-1) div 8 from the LSB
  bool sboxLsbFirst;   // an S-box value is laid down from its bit 0
  bool swapAtEnd;      // the published R16 L16 pre-output

  // Table entries are bit numbers counted from 1: IP[0] = 58 means that output bit 1 is input bit
  // 58. FP is the inverse of IP, so FP sends bit 1 back to place 58.
  static constexpr int IP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                 62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                 57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                 61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
  static constexpr int FP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                                 38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                                 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                                 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
  // Widens 32 bits to 48 by repeating the bits at the edges of each group of four, so neighbouring
  // S-boxes share input: bits 4 and 5 appear in both the first and the second group of six.
  static constexpr int E[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
  static constexpr int P[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
  // Bits 8, 16 and so on up to 64 do not appear, so one bit of each key byte has no effect. With
  // published numbering that is the lowest bit of the byte; with lsbFirstBits it is the highest.
  static constexpr int PC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                  10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                  63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                  14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
  static constexpr int PC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                  26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                  51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
  // The shifts add up to 28, the length of a key half, so both halves are back at their starting
  // position after the last round.
  static constexpr int SHIFTS[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
  // Each box is four rows of sixteen values laid end to end, which is why F looks up 16 * row +
  // col.
  static constexpr int S[8][64] = {
      {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
       13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2, 11, 15, 12, 9,  7,
       3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
      {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
       8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4,  13, 1,  5,  8,  12, 6,
       9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4, 2,  11, 6,  7,  12, 0,  5,  14, 9},
      {10, 0,  9,  14, 6,  3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7,  0, 9,  3,  4,
       6,  10, 2,  8,  5,  14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
       5,  10, 14, 7,  1,  10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
      {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8,  5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
       0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6,  9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
       5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8,  9,  4,  5,  11, 12, 7,  2,  14},
      {2,  12, 4,  1,  7,  10, 11, 6,  8,  5,  3,  15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
       13, 1,  5,  0,  15, 10, 3,  9,  8,  6,  4,  2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
       6,  3,  0,  14, 11, 8,  12, 7,  1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
      {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
       9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
       1,  13, 11, 6,  4,  3,  2,  12, 9, 5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
      {4,  11, 2,  14, 15, 0,  8,  13, 3,  12, 9,  7,  5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
       1,  10, 14, 3,  5,  12, 2,  15, 8,  6,  1,  4,  11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
       0,  5,  9,  2,  6,  11, 13, 8,  1,  4,  10, 7,  9,  5,  0,  15, 14, 2,  3,  12},
      {13, 2,  8,  4,  6,  15, 11, 1,  10, 9,  3,  14, 5,  0,  12, 7,  1,  15, 13, 8,  10, 3,
       7,  4,  12, 5,  6,  11, 0,  14, 9,  2,  7,  11, 4,  1,  9,  12, 14, 2,  0,  6,  10, 13,
       15, 3,  5,  8,  2,  1,  14, 7,  4,  10, 8,  13, 15, 12, 9,  0,  3,  5,  6,  11}};

  using Bits = std::vector<int>;

  // Spreads 8 bytes into 64 ints, one per bit, so that the tables can index them. The byte 0x01 at
  // the start sets bit 8 in the published numbering but bit 1 when lsbFirstBits is on.
  Bits ToBits(const unsigned char* bytes) const {
    Bits b(64);
    for (int n = 1; n <= 64; ++n) {
      const int byte = (n - 1) / 8, pos = (n - 1) % 8;
      b[n - 1] = lsbFirstBits ? (bytes[byte] >> pos) & 1 : (bytes[byte] >> (7 - pos)) & 1;
    }
    return b;
  }
  void FromBits(const Bits& b, unsigned char* bytes) const {
    // The loop below only sets bits, so old contents must be cleared first; Block passes its own
    // input buffer here.
    std::fill(bytes, bytes + 8, 0);
    for (int n = 1; n <= 64; ++n) {
      const int byte = (n - 1) / 8, pos = (n - 1) % 8;
      if (b[n - 1]) bytes[byte] |= lsbFirstBits ? (1 << pos) : (1 << (7 - pos));
    }
  }
  // The result takes its length from n and not from the input, so the same helper widens (E, 32 to
  // 48), narrows (PC1, 64 to 56) and reorders. The -1 turns the 1-based table entry into an index.
  static Bits Permute(const Bits& in, const int* table, int n) {
    Bits out(n);
    for (int j = 0; j < n; ++j) out[j] = in[table[j] - 1];
    return out;
  }
  // Returns the sixteen 48-bit round keys in forward order; Block walks them backwards for the
  // reverse direction.
  std::vector<Bits> Subkeys(const unsigned char* key8) const {
    const Bits cd = Permute(ToBits(key8), PC1, 56);
    Bits c(cd.begin(), cd.begin() + 28), d(cd.begin() + 28, cd.end());
    std::vector<Bits> keys;
    for (int i = 0; i < 16; ++i) {
      // The rotations accumulate: c and d keep their state from round to round, so the third key
      // is taken after 1 + 1 + 2 = 4 steps to the left.
      std::rotate(c.begin(), c.begin() + SHIFTS[i], c.end());
      std::rotate(d.begin(), d.begin() + SHIFTS[i], d.end());
      Bits both = c;
      both.insert(both.end(), d.begin(), d.end());
      keys.push_back(Permute(both, PC2, 48));
    }
    return keys;
  }
  // The round function: expand the half, mix in the round key, replace each group of six bits by
  // four through its S-box, then permute the 32 bits.
  Bits F(const Bits& x, const Bits& k) const {
    Bits e = Permute(x, E, 48);
    for (int i = 0; i < 48; ++i) e[i] ^= k[i];
    Bits s(32);
    for (int box = 0; box < 8; ++box) {
      const int* b = &e[6 * box];
      // The outer two bits choose the row and the inner four the column. For the bits 101101 in
      // box 0, row is 3 and col is 8 * 0 + 4 + 2 + 0 = 6, so index 54 gives the value 1.
      const int row = 2 * b[0] + b[5];
      const int col = 8 * b[1] + 4 * b[2] + 2 * b[3] + b[4];
      const int v = S[box][16 * row + col];
      // The value 1 is laid down as 0001 in the published order and as 1000 when sboxLsbFirst is
      // set.
      for (int i = 0; i < 4; ++i) s[4 * box + i] = sboxLsbFirst ? (v >> i) & 1 : (v >> (3 - i)) & 1;
    }
    return Permute(s, P, 32);
  }
  // Transforms 8 bytes in place. The input is fully read into bit vectors before FromBits writes,
  // so using one buffer for both is fine.
  void Block(unsigned char* block, const unsigned char* key8, bool reverse) const {
    const auto keys = Subkeys(key8);
    const Bits x = Permute(ToBits(block), IP, 64);
    Bits l(x.begin(), x.begin() + 32), r(x.begin() + 32, x.end());
    auto Xor = [](Bits a, const Bits& b) {
      for (size_t i = 0; i < a.size(); ++i) a[i] ^= b[i];
      return a;
    };
    if (!reverse) {
      for (int i = 0; i < 16; ++i) {
        // The new right half needs the old left half, so it is computed before l is overwritten.
        Bits next = Xor(l, F(r, keys[i]));
        l = r;
        r = next;
      }
    } else {
      for (int i = 15; i >= 0; --i) {
        // Undoes one forward round: the forward step left the old r in l, so F(l, key) is the same
        // mask that was mixed in, and a second XOR removes it. The keys must therefore run from 15
        // down to 0.
        Bits next = Xor(r, F(l, keys[i]));
        r = l;
        l = next;
      }
    }
    // With swapAtEnd off the halves leave in the order l, r. As FP cancels IP, a following call
    // with the other direction starts from exactly the halves this one ended with.
    Bits pre = swapAtEnd ? r : l;
    const Bits& second = swapAtEnd ? l : r;
    pre.insert(pre.end(), second.begin(), second.end());
    FromBits(Permute(pre, FP, 64), block);
  }
};

// The flags are lsbFirstBits, sboxLsbFirst and swapAtEnd, in that order. The two settings differ
// in all three.
const ReferenceDes kPublishedDes{false, false, true};
const ReferenceDes kVariantDes{true, true, false};

// The variant's triple form, k1 k2 k1 with the middle pass the other way, over whole blocks.
void ReferenceTripleDes(Bytes& data, const void* key16, bool reverse) {
  // The key is read as two 8-byte halves, so the pointer must cover at least 16 bytes; anything
  // after them has no influence.
  const auto* k1 = static_cast<const unsigned char*>(key16);
  // Blocks do not depend on one another, and bytes after the last full block are left alone.
  for (size_t off = 0; off + 8 <= data.size(); off += 8) {
    kVariantDes.Block(&data[off], k1, reverse);
    kVariantDes.Block(&data[off], k1 + 8, !reverse);
    kVariantDes.Block(&data[off], k1, reverse);
  }
}

// The stored form built from the reference alone.
std::string ReferenceStoredString(const std::string& text, const std::string& key20) {
  // Rounds up to whole blocks with at least one zero byte at the end: 7 characters take (7 + 8) /
  // 8 * 8 = 8 bytes, while 8 characters take 16. That zero marks where the text stops.
  Bytes buf((text.size() + 8) / 8 * 8, 0);
  std::copy(text.begin(), text.end(), buf.begin());
  // Storing uses the reverse direction for the outer passes and the forward one for the middle
  // pass, so reading a stored string has to run DesCrypt's forward direction.
  ReferenceTripleDes(buf, key20.data(), true);
  return "DES_1_000000000000000000000000000000_" + ToHex(buf);
}

// Cut to twenty characters, the length the DesCrypt tests also pass for a long key. The reference
// reads only the first sixteen of them.
const std::string kDefaultKey20 = std::string("Tobra=PENO7WG2R_Mira%X").substr(0, 20);
// The tag is 37 characters long, the offset at which the tests below expect the hex digits to
// begin.
const std::string kTag = "DES_1_000000000000000000000000000000_";

}  // namespace

// ---------------------------------------------------------------------------------------------

TEST(ReferenceDes, PublishedModeMatchesLibcrypto) {
  // Proves the reference's tables and rules before it is used to judge the string cipher.
  std::mt19937 rng(7);
  // Only the forward direction is compared here. The variant's reverse direction is covered by the
  // comparisons with DesCrypt further down.
  for (int i = 0; i < 40; ++i) {
    Bytes key = RandomBytes(rng, 8), block = RandomBytes(rng, 8);
    Bytes mine = block;
    kPublishedDes.Block(mine.data(), key.data(), false);
    EXPECT_EQ(ToHex(mine), ToHex(OpenSslDesEcb(key, block)));
  }
}

// Each field is 16 hex digits, that is one 8-byte block or key, with the cipher in upper case so
// that it can be compared with ToHex output.
struct DesVector {
  const char* key;
  const char* plain;
  const char* cipher;
};
const DesVector kDesVectors[] = {
    {"133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"},
    {"0E329232EA6D0D73", "8787878787878787", "0000000000000000"},
    {"0123456789ABCDEF", "4E6F772069732074", "3FA40E8A984D4815"},  // "Now is t"
    {"0101010101010101", "95F8A5E5DD31D900", "8000000000000000"},
    {"8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
};

TEST(DesEncryptString, FirstBlockIsPublishedDes) {
  for (const auto& v : kDesVectors) {
    SCOPED_TRACE(v.key);
    // AsText keeps the byte count, so a plain text or key containing zero bytes reaches the cipher
    // whole.
    const Bytes key = FromHex(v.key), plain = FromHex(v.plain);
    const Bytes out = DecodeBase64(DesEncryptString(AsText(plain), AsText(key)));
    // Eight bytes of text gain a full block of padding, hence 16 bytes of output. Only the first
    // block corresponds to the published vector.
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(ToHex(Bytes(out.begin(), out.begin() + 8)), v.cipher);
    // Checks the table entry itself, so that a mistyped vector is not taken for a cipher error.
    EXPECT_EQ(ToHex(OpenSslDesEcb(key, plain)), v.cipher);
  }
}

TEST(DesEncryptString, PadsWithPkcs5AndEncodesEveryBlock) {
  std::mt19937 rng(11);
  // Cipher length is (length / 8 + 1) * 8 and Base64 takes four characters per started group of
  // three bytes: 15 bytes of text give 16 of cipher, and 16 bytes make 6 groups, so 24 characters.
  const struct {
    size_t length, cipherBytes, base64Chars;
  } cases[] = {{0, 8, 12}, {1, 8, 12}, {7, 8, 12}, {8, 16, 24}, {9, 16, 24}, {15, 16, 24}, {16, 24, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string plain = AsText(RandomBytes(rng, c.length));
    const std::string b64 = DesEncryptString(plain, "k3y!pass");
    EXPECT_EQ(b64.size(), c.base64Chars);
    const Bytes cipher = DecodeBase64(b64);
    ASSERT_EQ(cipher.size(), c.cipherBytes);
    const Bytes back = OpenSslDesEcb(Bytes{'k', '3', 'y', '!', 'p', 'a', 's', 's'}, cipher, false);
    // Padding bytes hold their own count, from 1 to 8: 9 bytes of text in 16 leave seven bytes of
    // value 7, and 8 bytes of text leave eight of value 8.
    const size_t pad = c.cipherBytes - c.length;
    EXPECT_EQ(AsText(Bytes(back.begin(), back.begin() + c.length)), plain);
    for (size_t i = c.length; i < back.size(); ++i) EXPECT_EQ(back[i], pad);
  }
}

// The last comparison uses h (0x68) and j (0x6A), which differ above the parity bit. The letters h
// and i differ in that bit alone and would give equal ciphertext.
TEST(DesEncryptString, KeyIsFirstEightCharactersZeroFilled) {
  const std::string plain = "some secret text";
  // The explicit length keeps the zeros; without it the string would end at the first one and both
  // sides would be the same call.
  EXPECT_EQ(DesEncryptString(plain, "abc"), DesEncryptString(plain, std::string("abc\0\0\0\0\0", 8)));
  EXPECT_EQ(DesEncryptString(plain, "abcdefghIGNORED"), DesEncryptString(plain, "abcdefgh"));
  EXPECT_EQ(DesEncryptString(plain, ""), DesEncryptString(plain, std::string(8, '\0')));
  // (the lowest bit of each key byte is DES parity and does not count)
  EXPECT_NE(DesEncryptString(plain, "abcdefgh"), DesEncryptString(plain, "abcdefgj"));
}

TEST(Base64, EncodeBytesRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                                                       {"foobar", "Zm9vYmFy"}};
  for (const auto& [in, out] : cases) {
    const std::string s(in);
    EXPECT_EQ(Base64EncodeBytes(Bytes(s.begin(), s.end())), out);
    EXPECT_EQ(Base64EncodeBuffer(s.data(), int(s.size()), ATL_BASE64_FLAG_NOCRLF), out);
  }
  // These 24 bits split into the values 62, 63, 62, 63, which exercises the two characters of the
  // alphabet that are neither letters nor digits.
  EXPECT_EQ(Base64EncodeBytes(Bytes{0xFB, 0xFF, 0xBF}), "+/+/");
}

TEST(Base64, EncodeBufferPassesFlagsThrough) {
  std::mt19937 rng(3);
  const Bytes data = RandomBytes(rng, 130);
  const std::string plain = Base64EncodeBytes(data);
  // 130 bytes are 43 groups of three plus one byte, so 44 groups of four characters.
  ASSERT_EQ(plain.size(), 176u);

  const std::string lines = Base64EncodeBuffer(data.data(), int(data.size()), ATL_BASE64_FLAG_NONE);
  // Lines hold 76 characters, so 176 split into 76, 76 and 24. The expected text has breaks
  // between lines and none after the last.
  EXPECT_EQ(lines, plain.substr(0, 76) + "\r\n" + plain.substr(76, 76) + "\r\n" + plain.substr(152));
  // A last full line gets no line break after it.
  EXPECT_EQ(Base64EncodeBuffer(data.data(), 57, 0), Base64EncodeBytes(Bytes(data.begin(), data.begin() + 57)));
  // One byte makes two characters and two bytes make three; NOPAD drops the equals signs that
  // would fill the group.
  EXPECT_EQ(Base64EncodeBuffer("f", 1, ATL_BASE64_FLAG_NOPAD), "Zg");
  EXPECT_EQ(Base64EncodeBuffer("fo", 2, ATL_BASE64_FLAG_NOPAD | ATL_BASE64_FLAG_NOCRLF), "Zm8");
  EXPECT_EQ(Base64EncodeBuffer(nullptr, 0, 0), "");
  EXPECT_EQ(Base64EncodeBuffer(data.data(), -1, 0), "");
}

TEST(Base64, LongInputAcrossEncoderChunks) {
  std::mt19937 rng(5);
  // Two bytes more than a multiple of three, so the long result also has to end with a padded
  // group. The decoded bytes are compared as well, since both encoders could agree on a wrong
  // text.
  const Bytes data = RandomBytes(rng, 3 * 1024 * 1024 + 2);
  const std::string b64 = Base64EncodeBytes(data);
  EXPECT_EQ(b64, Base64EncodeBuffer(data.data(), int(data.size()), ATL_BASE64_FLAG_NOCRLF));
  EXPECT_EQ(DecodeBase64(b64), data);
}

TEST(Md5HexOfString, Rfc1321Vectors) {
  const std::pair<const wchar_t*, const wchar_t*> cases[] = {
      {L"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {L"a", L"0cc175b9c0f1b6a831c399e269772661"},
      {L"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {L"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
      {L"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
      {L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
      {L"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(Md5HexOfString(in), out);
}

TEST(Md5HexOfString, HashesUtf8Bytes) {
  const std::pair<std::wstring, std::string> cases[] = {
      {L"\u4e2d\u6587", "\xE4\xB8\xAD\xE6\x96\x87"},
      {L"\u00e9", "\xC3\xA9"},
      {L"x\U0001F600", "x\xF0\x9F\x98\x80"},  // one code point, a surrogate pair in UTF-16
  };
  // The expected digest comes from libcrypto over UTF-8 bytes written out by hand, so the
  // conversion from wide text is tested and not reused. ToHex writes capitals, while the function
  // returns lower case, hence the transform.
  for (const auto& [text, utf8] : cases) {
    unsigned char d[16];
    MD5(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size(), d);
    std::string hex = ToHex(d, 16);
    std::transform(hex.begin(), hex.end(), hex.begin(), ::tolower);
    EXPECT_EQ(Md5HexOfString(text), std::wstring(hex.begin(), hex.end()));
  }
}

// ---------------------------------------------------------------------------------------------

TEST(HexCoding, EncodeWritesUpperCaseAndSetsCapacity) {
  const unsigned char bytes[] = {0x00, 0x0A, 0x7F, 0xAB, 0xFF};
  // Two bytes longer than the ten digits need: the untouched # signs show that no terminator or
  // extra digit is written.
  char out[12];
  std::memset(out, '#', sizeof out);
  // The capacity is both input and output: the room on entry, the number of characters written on
  // success.
  int capacity = 12;
  ASSERT_TRUE(HexEncodeBytes(bytes, 5, out, &capacity));
  EXPECT_EQ(capacity, 10);
  EXPECT_EQ(std::string(out, 12), "000A7FABFF##");

  capacity = 0;
  EXPECT_TRUE(HexEncodeBytes(bytes, 0, out, &capacity));
  EXPECT_EQ(capacity, 0);
}

TEST(HexCoding, EncodeRefusesShortCapacity) {
  const unsigned char bytes[] = {1, 2, 3};
  char out[6] = {'#', '#', '#', '#', '#', '#'};
  // Three bytes need six characters. One too few refuses the whole call, with neither the buffer
  // nor the capacity changed, instead of writing the part that fits.
  int capacity = 5;
  EXPECT_FALSE(HexEncodeBytes(bytes, 3, out, &capacity));
  EXPECT_EQ(capacity, 5);
  EXPECT_EQ(std::string(out, 6), "######");
  EXPECT_FALSE(HexEncodeBytes(bytes, 3, out, nullptr));
  EXPECT_FALSE(HexEncodeBytes(bytes, -1, out, &capacity));
}

TEST(HexCoding, DecodeDigitRules) {
  // A character outside 0-9 and A-F counts as zero and is not an error. In "9f" the 9 gives 0x90
  // and the f nothing, so 144; "G1" keeps only the low digit, 1.
  const struct {
    const char* text;
    int value;
  } cases[] = {{"0A", 10}, {"0a", 0}, {"FF", 255}, {"ff", 0}, {"F0", 240}, {"10", 16},
               {"G1", 1},  {"1G", 16}, {"  ", 0},  {"9f", 144}};
  for (const auto& c : cases) {
    unsigned char out = 0xEE;
    int capacity = 1;
    ASSERT_TRUE(HexDecodeBytes(c.text, 2, &out, &capacity)) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
    EXPECT_EQ(capacity, 1);
  }
}

TEST(HexCoding, DecodeLengthAndCapacity) {
  unsigned char out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  int capacity = 4;
  EXPECT_FALSE(HexDecodeBytes("ABC", 3, out, &capacity));  // odd
  EXPECT_EQ(capacity, 4);
  // Four digits decode to two bytes, so room for one is refused before anything is written.
  capacity = 1;
  EXPECT_FALSE(HexDecodeBytes("ABCD", 4, out, &capacity));  // more than twice the room
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(capacity, 1);

  capacity = 4;
  ASSERT_TRUE(HexDecodeBytes("ABCD", 4, out, &capacity));
  EXPECT_EQ(capacity, 2);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0xCD);
  // The third byte keeps its filler, so decoding stops at the reported count and does not clear
  // the remaining room.
  EXPECT_EQ(out[2], 0xEE);

  capacity = 4;
  EXPECT_TRUE(HexDecodeBytes("", 0, out, &capacity));
  EXPECT_EQ(capacity, 0);
}

// ---------------------------------------------------------------------------------------------

TEST(CryptDesEncrypt, RefusalsLeaveBufferUntouched) {
  const BYTE iv[8] = {};
  // Each row breaks one requirement. Ten bytes pad to 16, so a size of 15 is too small. Sixteen
  // bytes in a 16-byte buffer are refused too, although zero padding adds nothing to whole blocks.
  // The IV must be present even in ECB mode.
  const struct {
    const char* name;
    const char* key;
    bool withIv, withBuffer;
    DWORD length, size;
  } cases[] = {
      {"7-char key", "1234567", true, true, 10, 32},   {"9-char key", "123456789", true, true, 10, 32},
      {"no key", nullptr, true, true, 10, 32},          {"no iv", "12345678", false, true, 10, 32},
      {"no buffer", "12345678", true, false, 10, 32},   {"zero length", "12345678", true, true, 0, 32},
      {"buffer one short", "12345678", true, true, 10, 15}, {"aligned, no room", "12345678", true, true, 16, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BYTE buffer[32];
    std::memset(buffer, 0x5A, sizeof buffer);
    DWORD length = c.length;
    EXPECT_FALSE(CryptDesEncrypt(c.key, c.withBuffer ? buffer : nullptr, &length, c.size, c.withIv ? iv : nullptr,
                                 CRYPT_MODE_ECB, ZERO_PADDING));
    EXPECT_EQ(length, c.length);
    // Checks the whole buffer, not only the text, so a partly written padding would show up as
    // well.
    for (BYTE b : buffer) ASSERT_EQ(b, 0x5A);
  }
}

TEST(CryptDesEncrypt, EcbZeroPaddingKnownAnswer) {
  const BYTE iv[8] = {1, 2, 3, 4, 5, 6, 7, 8};  // ignored in ECB
  // The published vector, then a 12-byte text that is filled with zeros to two blocks.
  {
    const Bytes key = FromHex("133457799BBCDFF1");
    // Twice the text's length, because a buffer with no room beyond whole blocks is refused.
    BYTE buffer[16] = {};
    const Bytes plain = FromHex("0123456789ABCDEF");
    std::copy(plain.begin(), plain.end(), buffer);
    DWORD length = 8;
    // The key travels as a zero-terminated string of exactly eight characters, which works here
    // because none of this key's bytes is zero.
    ASSERT_TRUE(CryptDesEncrypt(AsText(key).c_str(), buffer, &length, sizeof buffer, iv, CRYPT_MODE_ECB,
                                ZERO_PADDING));
    EXPECT_EQ(length, 8u);  // a whole block gets no padding block
    EXPECT_EQ(ToHex(buffer, 8), "85E813540F0AB405");
  }
  {
    BYTE buffer[16];
    // The filler after the text is not zero, so the expected result is reached only if the call
    // writes the four zero bytes itself.
    std::memset(buffer, 0xCC, sizeof buffer);
    std::memcpy(buffer, "hello world!", 12);
    DWORD length = 12;
    ASSERT_TRUE(CryptDesEncrypt("12345678", buffer, &length, sizeof buffer, iv, CRYPT_MODE_ECB, ZERO_PADDING));
    EXPECT_EQ(length, 16u);
    Bytes expect(16, 0);
    std::memcpy(expect.data(), "hello world!", 12);
    EXPECT_EQ(ToHex(buffer, 16), ToHex(OpenSslDesEcb(Bytes{'1', '2', '3', '4', '5', '6', '7', '8'}, expect)));
  }
}

TEST(CryptDesEncrypt, CbcWithPkcs5MatchesLibcrypto) {
  const BYTE iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
  for (DWORD n : {1u, 8u, 13u}) {
    SCOPED_TRACE(n);
    // Rounds to the next whole block past the text, with a full extra block for aligned input: 1
    // gives 8, 8 gives 16 and 13 gives 16.
    Bytes buffer(n / 8 * 8 + 8, 0);
    for (DWORD i = 0; i < n; ++i) buffer[i] = BYTE('a' + i);
    const Bytes plain(buffer.begin(), buffer.begin() + n);
    DWORD length = n;
    ASSERT_TRUE(CryptDesEncrypt("abcdefgh", buffer.data(), &length, DWORD(buffer.size()), iv, CRYPT_MODE_CBC,
                                PKCS5_PADDING));
    ASSERT_EQ(length, buffer.size());

    // CBC recomputed over the ECB primitive: DES-CBC through EVP needs the legacy provider.
    Bytes expect;
    Bytes padded = plain;
    padded.insert(padded.end(), buffer.size() - n, BYTE(buffer.size() - n));
    Bytes chain(iv, iv + 8);
    for (size_t off = 0; off < padded.size(); off += 8) {
      Bytes block(padded.begin() + off, padded.begin() + off + 8);
      // Each block is mixed with the previous cipher block before encryption, and the first one
      // with the IV, which is why chain starts as a copy of iv.
      for (int i = 0; i < 8; ++i) block[i] ^= chain[i];
      chain = OpenSslDesEcb(Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, block);
      expect.insert(expect.end(), chain.begin(), chain.end());
    }
    EXPECT_EQ(ToHex(buffer), ToHex(expect));
  }
}

// An unsupported mode or padding is refused before the text or its length is changed; the two
// calls share one buffer, so the final checks cover both.
TEST(CryptDesEncrypt, UnsupportedModeIsNoSuccess) {
  const BYTE iv[8] = {};
  BYTE buffer[16] = "abcdefg";
  DWORD length = 7;
  EXPECT_FALSE(CryptDesEncrypt("12345678", buffer, &length, sizeof buffer, iv, CRYPT_MODE_OFB, ZERO_PADDING));
  EXPECT_FALSE(CryptDesEncrypt("12345678", buffer, &length, sizeof buffer, iv, CRYPT_MODE_ECB, RANDOM_PADDING));
  EXPECT_EQ(length, 7u);
  EXPECT_STREQ(reinterpret_cast<char*>(buffer), "abcdefg");
}

// ---------------------------------------------------------------------------------------------

TEST(DesCrypt, MatchesBitLevelReference) {
  std::mt19937 rng(19);
  for (int i = 0; i < 30; ++i) {
    // Random keys and blocks make single-bit differences in numbering or S-box order visible, and
    // the loop below runs each pair in both directions.
    const Bytes key = RandomBytes(rng, 8), block = RandomBytes(rng, 8);
    for (bool reverse : {false, true}) {
      Bytes expect = block;
      kVariantDes.Block(expect.data(), key.data(), reverse);
      Bytes out(8);
      ASSERT_TRUE(DesCrypt(out.data(), block.data(), 8, key.data(), 8, reverse));
      EXPECT_EQ(ToHex(out), ToHex(expect)) << "reverse=" << reverse;
    }
  }
}

TEST(DesCrypt, IsNotThePublishedCipher) {
  const Bytes key = FromHex("133457799BBCDFF1"), plain = FromHex("0123456789ABCDEF");
  Bytes out(8);
  ASSERT_TRUE(DesCrypt(out.data(), plain.data(), 8, key.data(), 8, false));
  // The same key and text give this result under published DES. A difference shows that DesCrypt's
  // output cannot be exchanged with libcrypto's.
  EXPECT_NE(ToHex(out), "85E813540F0AB405");
}

TEST(DesCrypt, TripleIsK1K2K1AndReverseUndoesForward) {
  std::mt19937 rng(23);
  const Bytes key = RandomBytes(rng, 20), data = RandomBytes(rng, 24);
  for (bool reverse : {false, true}) {
    Bytes expect = data;
    // The 20-byte key selects the triple form, and the reference reads its first sixteen bytes as
    // k1 and k2.
    ReferenceTripleDes(expect, key.data(), reverse);
    Bytes out(24);
    ASSERT_TRUE(DesCrypt(out.data(), data.data(), 24, key.data(), 20, reverse));
    EXPECT_EQ(ToHex(out), ToHex(expect));
    Bytes back(24);
    // Opposite direction, same key: as the passes are k1 k2 k1, reading them backwards gives the
    // same key order, and only the directions have to flip.
    ASSERT_TRUE(DesCrypt(back.data(), out.data(), 24, key.data(), 20, !reverse));
    EXPECT_EQ(back, data);
  }
  // Bytes past the sixteenth do not count; up to eight give single DES.
  Bytes a(8), b(8), c(8), d(8);
  Bytes longKey = key;
  longKey[17] ^= 0xFF;
  DesCrypt(a.data(), data.data(), 8, key.data(), 20, false);
  DesCrypt(b.data(), data.data(), 8, longKey.data(), 20, false);
  EXPECT_EQ(a, b);
  DesCrypt(c.data(), data.data(), 8, key.data(), 8, false);
  Bytes single(data.begin(), data.begin() + 8);
  kVariantDes.Block(single.data(), key.data(), false);
  EXPECT_EQ(c, single);
  // Nine key bytes already select the triple form, so the result must differ from single DES under
  // the first eight.
  DesCrypt(d.data(), data.data(), 8, key.data(), 9, false);
  EXPECT_NE(c, d);
}

TEST(DesCrypt, RoundsLengthUpAndRefusesMissingArguments) {
  const char key[] = "0123456789abcdef";
  unsigned char in[16] = "abcde";
  unsigned char out[16];
  std::memset(out, 0xEE, sizeof out);
  // Five bytes are processed as one block of eight, so both buffers must have room for the rounded
  // length. The rest of in is zero, which makes the full-length call below see the same block.
  ASSERT_TRUE(DesCrypt(out, in, 5, key, 16, false));
  EXPECT_EQ(out[8], 0xEE);   // one block only
  unsigned char whole[8];
  DesCrypt(whole, in, 8, key, 16, false);
  EXPECT_EQ(0, std::memcmp(out, whole, 8));

  // Missing output, input or key and a zero length are reported through the return value.
  EXPECT_FALSE(DesCrypt(nullptr, in, 8, key, 16, false));
  EXPECT_FALSE(DesCrypt(out, nullptr, 8, key, 16, false));
  EXPECT_FALSE(DesCrypt(out, in, 8, nullptr, 16, false));
  EXPECT_FALSE(DesCrypt(out, in, 0, key, 16, false));
}

// ---------------------------------------------------------------------------------------------

class StoredString : public ::testing::Test {
 protected:
  // The key set by a test outlives it. Resetting it keeps the pinned ciphertexts independent of
  // the order in which the tests run.
  void TearDown() override { SetStringCipherKey(""); }
};

TEST_F(StoredString, LengthsOfTheStoredForm) {
  // Two hex digits per byte of the padded block: 7 characters fit one block with their closing
  // zero and give 16 digits, while 8 need a second block and give 32.
  const struct {
    size_t plainLength, hexDigits;
  } cases[] = {{1, 16}, {7, 16}, {8, 32}, {15, 32}, {16, 48}, {23, 48}, {24, 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plainLength);
    const std::string stored = EncryptStoredString(std::string(c.plainLength, 'p'));
    EXPECT_EQ(stored.size(), 37 + c.hexDigits);
    EXPECT_EQ(stored.substr(0, 37), kTag);
    EXPECT_EQ(stored.find_first_not_of("0123456789ABCDEF", 37), std::string::npos);
  }
}

TEST_F(StoredString, EmptyAndShortInputs) {
  EXPECT_EQ(EncryptStoredString(""), "");
  EXPECT_EQ(DecryptStoredString(""), "");
  EXPECT_EQ(DecryptStoredString(kTag), "");
  EXPECT_EQ(DecryptStoredString(kTag.substr(0, 20)), "");
  const std::string good = EncryptStoredString("secret");
  // An odd number of digits after the tag gives an empty result, whether a digit was added or
  // lost.
  EXPECT_EQ(DecryptStoredString(kTag + "A"), "");
  EXPECT_EQ(DecryptStoredString(good + "0"), "");
  EXPECT_EQ(DecryptStoredString(good.substr(0, good.size() - 1)), "");
}

TEST_F(StoredString, RoundTrips) {
  std::string highBytes;
  // Starts at 1 because a zero byte ends the text. The other 255 values include those that are
  // negative as a signed char.
  for (int c = 1; c < 256; ++c) highBytes += char(c);
  const std::string cases[] = {"a", "1234567", "12345678", "p@ss w0rd!", std::string(100, 'x'), highBytes,
                               "\xE5\xAF\x86\xE7\xA0\x81"};
  for (const auto& text : cases) EXPECT_EQ(DecryptStoredString(EncryptStoredString(text)), text);
}

TEST_F(StoredString, ZeroByteCutsTheText) {
  // The length argument is needed to get the zero and the letters after it into the string.
  const std::string withZero("ab\0cd", 5);
  const std::string stored = EncryptStoredString(withZero);
  EXPECT_EQ(stored.size(), 37u + 16);
  EXPECT_EQ(DecryptStoredString(stored), "ab");
  EXPECT_EQ(stored, EncryptStoredString("ab"));  // the same zero-filled block
}

TEST_F(StoredString, TagIsNotChecked) {
  const std::string stored = EncryptStoredString("hunter2");
  // The first 37 characters are skipped by position, so any text of that length will do in place
  // of the tag.
  EXPECT_EQ(DecryptStoredString(std::string(37, '?') + stored.substr(37)), "hunter2");
}

TEST_F(StoredString, DamagedHexStillDecrypts) {
  std::string stored = EncryptStoredString("abcdefghijkl");
  std::string lower = stored;
  // Starts after the tag so that only the digits change. Lower-case letters do not decode to their
  // hex values, so the call returns other text and reports no error.
  std::transform(lower.begin() + 37, lower.end(), lower.begin() + 37, ::tolower);
  EXPECT_NE(DecryptStoredString(lower), "abcdefghijkl");
  // A partial block is filled with zeros and decrypted like the rest.
  const std::string firstBlock = stored.substr(0, 37 + 16);
  // Blocks are decrypted on their own, so losing the second one still leaves the first eight
  // characters. With no zero byte in that block, the text ends where the data does.
  EXPECT_EQ(DecryptStoredString(firstBlock), "abcdefgh");
  // Six digits are three bytes, which fill up to one block and so can give at most eight
  // characters.
  EXPECT_LE(DecryptStoredString(stored.substr(0, 37 + 6)).size(), 8u);
}

// Saved passwords of earlier runs must keep decrypting: the ciphertexts are pinned, and rebuilt from
// the bit-level reference so that the pin itself is checked.
TEST_F(StoredString, PinnedWithDefaultKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"password", "DES_1_000000000000000000000000000000_9628FA0E27B15FBC4FAB3D51E8104935"},
      {"123456", "DES_1_000000000000000000000000000000_A1FD01A40DA1962E"},
      {"Zor!2024#qx", "DES_1_000000000000000000000000000000_06EE50C83BE7696DDE10A61D4A2DE236"},
      {"a", "DES_1_000000000000000000000000000000_BC196126ADF8CABE"},
  };
  for (const auto& [plain, stored] : cases) {
    SCOPED_TRACE(plain);
    const std::string mine = EncryptStoredString(plain);
    // The same string is checked three ways: against the reference, against the pinned text, and
    // by decrypting the pin. A change to the key, the padding or the direction breaks saved data
    // and shows up here.
    EXPECT_EQ(mine, ReferenceStoredString(plain, kDefaultKey20));
    EXPECT_EQ(mine, stored);
    EXPECT_EQ(DecryptStoredString(stored), plain);
  }
}

TEST_F(StoredString, KeySettingChangesTheCipher) {
  const std::string withDefault = EncryptStoredString("password");
  SetStringCipherKey("another key of mine!");
  const std::string withOther = EncryptStoredString("password");
  EXPECT_NE(withOther, withDefault);
  EXPECT_EQ(withOther, ReferenceStoredString("password", "another key of mine!"));
  EXPECT_EQ(DecryptStoredString(withOther), "password");
  // Stored strings carry no mark of the key they were made with, so after a key change the old
  // ones decrypt to something else.
  EXPECT_NE(DecryptStoredString(withDefault), "password");

  // A short key is zero-filled, so it is still triple DES.
  SetStringCipherKey("short");
  // Five characters and fifteen zeros make up the twenty bytes given to the reference.
  EXPECT_EQ(EncryptStoredString("password"), ReferenceStoredString("password", std::string("short") + std::string(15, '\0')));

  SetStringCipherKey("");
  // The same ciphertext as at the start shows that nothing of the earlier keys stays behind.
  EXPECT_EQ(EncryptStoredString("password"), withDefault);
}

TEST(StringCipherKey, ReadFromIni) {
  const std::filesystem::path dir = qxtest::MakeTempDir("crypto");
  const auto write = [&](const char* name, const std::string& body) {
    qxtest::WriteAll((dir / name).string(), body);
    return (dir / name).wstring();
  };
  EXPECT_EQ(ReadStringCipherKeyFromIni(write("set.ini", "[Common]\r\nVersion=1\r\n[Security]\r\nStringCipherKey=My2ysOto+Ogpwds23\r\n")),
            "My2ysOto+Ogpwds23");
  // An empty value, a missing section and a missing file all give the default. It comes back at
  // its full 22 characters; kDefaultKey20 is the shortened form.
  EXPECT_EQ(ReadStringCipherKeyFromIni(write("empty.ini", "[Security]\r\nStringCipherKey=\r\n")),
            "Tobra=PENO7WG2R_Mira%X");
  EXPECT_EQ(ReadStringCipherKeyFromIni(write("other.ini", "[Common]\r\nVersion=1\r\n")), "Tobra=PENO7WG2R_Mira%X");
  EXPECT_EQ(ReadStringCipherKeyFromIni((dir / "missing.ini").wstring()), "Tobra=PENO7WG2R_Mira%X");
  std::filesystem::remove_all(dir);
}

// The driver's state is shared: a caller with another key on a second thread must not leak its
// subkeys into a running stored-string call.
TEST(StoredStringThreads, ConcurrentCallersAreSerialised) {
  std::vector<std::string> texts, expected;
  // Text lengths differ, so the calls cover different block counts. The expected strings come from
  // the reference before the threads start and are only read afterwards.
  for (int i = 0; i < 20; ++i) {
    texts.push_back("thread text " + std::to_string(i * 7919) + std::string(i, 'z'));
    expected.push_back(ReferenceStoredString(texts.back(), kDefaultKey20));
  }
  const std::string otherKey = "0ther-key-for-B!";
  // Eight blocks under a different sixteen-character key, processed in the forward direction while
  // the other thread encrypts in reverse, so mixed-up subkeys would change the output.
  Bytes block(64);
  for (int i = 0; i < 64; ++i) block[i] = BYTE(i * 37);
  Bytes blockExpected = block;
  ReferenceTripleDes(blockExpected, otherKey.data(), false);

  // The threads only count mismatches, and the main thread checks the sum once both have been
  // joined.
  std::atomic<int> failures{0};
  std::thread a([&] {
    for (int round = 0; round < 300; ++round) {
      const size_t i = round % texts.size();
      const std::string stored = EncryptStoredString(texts[i]);
      if (stored != expected[i] || DecryptStoredString(stored) != texts[i]) ++failures;
    }
  });
  std::thread b([&] {
    for (int round = 0; round < 300; ++round) {
      // A new buffer for each round, so a correct result left from the round before cannot hide a
      // failed one.
      Bytes out(block.size());
      if (!DesCrypt(out.data(), block.data(), block.size(), otherKey.data(), otherKey.size(), false) ||
          out != blockExpected)
        ++failures;
    }
  });
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
}

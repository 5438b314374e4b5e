// Standard DES goes through the CryptoAPI stand-in (platform/crypt), base64 through the
// toolchain encoder; the string cipher's own DES variant is here.
#include "core/Crypto.h"

#include <cstdint>
#include <cstring>
#include <mutex>

#include "core/Directories.h"
#include "core/TextHelpers.h"
#include "platform/base/codepage.h"
#include "platform/crypt/atlenc.h"
#include "platform/crypt/primitives.h"
#include "platform/crypt/wincrypt.h"
#include "platform/win/winapi.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The string cipher's DES. It takes the standard's tables but numbers bits from the least
// significant bit of each byte, lays S-box outputs down LSB first and leaves the halves unswapped
// after the last round; saved passwords depend on all three, so none of it may change.
//
// A block is held as a 64-bit integer loaded little-endian, so bit n of the numbering is integer
// bit n-1; every permutation is applied through per-byte lookup tables built from the standard's
// tables when the library is built.

constexpr uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                         62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                         57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                         61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// The inverse of kIP. For instance kIP[39] is 1, which moves bit 0 to bit 39, and kFP[0] is 40,
// which brings it back.
constexpr uint8_t kFP[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                         38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                         36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                         34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
// Widens 32 bits to 48: each group of six shares its two outer bits on either side with its
// neighbours, wrapping round at 32 and 1.
constexpr uint8_t kE[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                        12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                        22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};
// Used only while the sp tables are built, where it is folded into the S-box results.
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                        2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Leaves out bits 8, 16 and so on up to 64. In this numbering those are the top bits of the key
// bytes, so the top bit of a key byte has no effect on the result.
constexpr uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                          10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                          63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                          14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// The first 24 entries pick from the lower half (1 to 28), the last 24 from the upper half (29 to
// 56), matching how MakeSubkeys joins c and d.
constexpr uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                          26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                          51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// The shifts add up to 28, so after sixteen rounds each 28-bit half is back where it started.
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Indexed by box, row and column; VariantTables works out row and column from the six input bits.
constexpr uint8_t kS[8][4][16] = {
    {{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
     {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
     {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
     {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
    {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
     {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
     {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
     {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
    {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
     {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
     {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
     {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
    {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
     {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
     {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
     {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
    {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
     {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
     {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
     {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
    {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
     {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
     {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
     {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
    {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
     {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
     {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
     {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
    {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
     {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
     {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
     {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// A permutation as lookup: out = OR over input bytes b of table[b][byte b of the input]. Made when
// the library is built: made at run time, the tables cost the first stored string of a run (the
// password typed at login) about a millisecond.
template <int InBits>
struct ByteLookup {
  // One row of 256 results for each input byte. With 64 input bits, a permutation costs eight
  // lookups and ORs instead of 64 single-bit moves.
  uint64_t t[InBits / 8][256] = {};
  constexpr ByteLookup(const uint8_t* table, int outBits) {
    for (int j = 0; j < outBits; ++j) {
      // Table entries count from 1. For kIP, entry 0 is 58, so src is 57: output bit 0 is set for
      // each value of input byte 7 that has bit 1 set.
      const int src = table[j] - 1;
      if (src < 0 || src / 8 >= InBits / 8) continue;
      for (int v = 0; v < 256; ++v)
        if ((v >> (src % 8)) & 1) t[src / 8][v] |= uint64_t(1) << j;
    }
  }
  constexpr uint64_t operator()(uint64_t x) const {
    uint64_t r = 0;
    // Each output bit comes from a single input bit, so the rows of different bytes do not collide
    // and OR is enough to join them.
    for (int b = 0; b < InBits / 8; ++b) r |= t[b][(x >> (8 * b)) & 0xFF];
    return r;
  }
};

// Holds the expanded permutations and the joined S-box and P tables that the round function and
// key schedule read. Nothing changes after construction, so threads can share it without a lock.
struct VariantTables {
  ByteLookup<64> ip{kIP, 64};
  ByteLookup<64> fp{kFP, 64};
  ByteLookup<32> e{kE, 48};
  ByteLookup<64> pc1{kPC1, 56};
  ByteLookup<56> pc2{kPC2, 48};
  uint32_t sp[8][64] = {};  // P of one S-box's output in its place

  constexpr VariantTables() {
    ByteLookup<32> p(kP, 32);
    for (int s = 0; s < 8; ++s)
      for (int six = 0; six < 64; ++six) {
        // b1 is the lowest bit of the group, which is the first bit in this numbering. Row and
        // column are therefore assembled in the reverse of the integer's own bit order.
        const int b1 = six & 1, b2 = six >> 1 & 1, b3 = six >> 2 & 1, b4 = six >> 3 & 1, b5 = six >> 4 & 1,
                  b6 = six >> 5 & 1;
        const uint32_t v = kS[s][2 * b1 + b6][8 * b2 + 4 * b3 + 2 * b4 + b5];
        // Box s owns output bits 4s to 4s+3 before P. Example: box 0 with six = 1 has b1 set, so
        // row 2, column 0, giving 4, which is bit 2. P takes its entry 22 from that bit (kP[22] is
        // 3), so sp[0][1] is 1 << 22.
        sp[s][six] = uint32_t(p(uint64_t(v) << (4 * s)));
      }
  }
};

// constexpr makes the compiler run the constructor, so there is no start-up order to mind and no
// first-use cost.
constexpr VariantTables kTables;
const VariantTables& Tables() { return kTables; }

// The round function: expands the half block to 48 bits, mixes in the subkey and substitutes. P is
// already inside the sp tables, so no permutation follows.
uint32_t Feistel(const VariantTables& t, uint32_t x, uint64_t k) {
  const uint64_t e = t.e(x) ^ k;
  uint32_t r = 0;
  // Group s is bits 6s to 6s+5. The eight results occupy separate bits, so OR loses nothing.
  for (int s = 0; s < 8; ++s) r |= t.sp[s][(e >> (6 * s)) & 63];
  return r;
}

// Fills sub in encryption order; CryptBlock walks it backwards to undo. key8 must have eight
// readable bytes.
void MakeSubkeys(const VariantTables& t, const unsigned char* key8, uint64_t sub[16]) {
  uint64_t k = 0;
  for (int i = 0; i < 8; ++i) k |= uint64_t(key8[i]) << (8 * i);
  const uint64_t cd = t.pc1(k);
  const uint32_t mask = (1u << 28) - 1;
  // pc1 returns 56 bits: the low 28 are c, the next 28 are d. They are rotated separately and must
  // not spill into each other, hence the mask.
  uint32_t c = uint32_t(cd) & mask, d = uint32_t(cd >> 28) & mask;
  for (int i = 0; i < 16; ++i) {
    const int s = kShifts[i];
    // A left rotation of the bit sequence moves bit n+s to n: a right shift here.
    c = ((c >> s) | (c << (28 - s))) & mask;
    d = ((d >> s) | (d << (28 - s))) & mask;
    // The halves are rejoined with c at the bottom, the layout kPC2's positions assume. c and d
    // keep their rotation for the next round.
    sub[i] = t.pc2(uint64_t(c) | uint64_t(d) << 28);
  }
}

// Transforms one block in place; with the same subkeys, a call with reverse set undoes a call
// without it.
void CryptBlock(const VariantTables& t, unsigned char block[8], const uint64_t sub[16], bool reverse) {
  uint64_t x = 0;
  for (int i = 0; i < 8; ++i) x |= uint64_t(block[i]) << (8 * i);
  x = t.ip(x);
  // The low 32 bits are the left half and the high 32 the right, and they are put back together
  // the same way at the end.
  uint32_t l = uint32_t(x), r = uint32_t(x >> 32);
  if (!reverse) {
    for (int i = 0; i < 16; ++i) {
      const uint32_t next = l ^ Feistel(t, r, sub[i]);
      l = r;
      r = next;
    }
  } else {
    // Runs each round backwards with the roles of l and r exchanged. Because the halves are not
    // swapped after the last round, reversing the subkey order in the loop above would not be
    // enough.
    for (int i = 15; i >= 0; --i) {
      const uint32_t next = r ^ Feistel(t, l, sub[i]);
      r = l;
      l = next;
    }
  }
  // fp undoes ip. When two CryptBlock calls follow each other, as in triple DES, the first one's
  // fp and the second one's ip cancel out.
  x = t.fp(uint64_t(l) | uint64_t(r) << 32);
  for (int i = 0; i < 8; ++i) block[i] = static_cast<unsigned char>(x >> (8 * i));
}

// The driver's working state is process-wide; the lock serialises callers on other threads.
struct DriverState {
  std::mutex lock;
  unsigned char key[16];
  uint64_t sub1[16];
  uint64_t sub2[16];
  bool triple = false;
};

DriverState& Driver() {
  // Built on first use, which the language makes thread-safe.
  static DriverState state;
  return state;
}

// ---------------------------------------------------------------------------------------------
// String-cipher key setting.

const char kDefaultStringCipherKey[] = "Tobra=PENO7WG2R_Mira%X";
// DesCrypt takes only the first 16 of these bytes; the length matters because anything above 8
// selects triple DES.
constexpr size_t kStringCipherKeyLength = 20;
const char kStoredTag[] = "DES_1_000000000000000000000000000000_";
constexpr size_t kStoredTagLength = sizeof(kStoredTag) - 1;
// Pins the length because DecryptStoredString skips the tag by length. A longer or shorter tag
// would shift the hex digits of strings already stored.
static_assert(kStoredTagLength == 37);

// A key in configured wins over the ini file. The ini value is read at most once per run, so later
// edits to the file go unseen until restart.
struct KeySetting {
  std::mutex lock;
  std::string configured;  // set by start-up
  bool fromIniLoaded = false;
  std::string fromIni;
};

KeySetting& KeyState() {
  static KeySetting state;
  return state;
}

// The key as the driver gets it: 20 bytes, a shorter key zero-filled so the driver always runs
// two-key triple DES.
std::string StringCipherKeyBytes() {
  KeySetting& s = KeyState();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string key;
  if (!s.configured.empty()) {
    key = s.configured;
  } else {
    if (!s.fromIniLoaded) {
      // Read with the lock held, so two threads cannot both load it. ReadStringCipherKeyFromIni
      // must therefore not take this lock itself.
      s.fromIni = ReadStringCipherKeyFromIni((GetModuleDir(nullptr) + L"DedUdiderivo.ini").str());
      s.fromIniLoaded = true;
    }
    key = s.fromIni;
  }
  // Also cuts a longer key to 20 bytes. The length is counted in bytes, so a key with non-ASCII
  // characters reaches the limit sooner.
  key.resize(kStringCipherKeyLength, '\0');
  return key;
}

// Knows only the upper-case digits HexEncodeBytes writes; any other character, lower-case a to f
// included, counts as 0 and raises no error.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

}  // namespace

// A destructor's body runs before the members are destroyed, so the bytes are still there to
// overwrite.
Wiped::~Wiped() { qx::crypt::Cleanse(s.data(), s.size()); }

// -------------------------------------------------------------------------------------------------

std::string Base64EncodeBytes(const std::vector<unsigned char>& bytes) {
  std::string out;
  // In whole groups of three, so chunks join without padding in between.
  constexpr size_t kChunk = 3 * 1024 * 1024;
  // A full chunk is 3 MiB in and 4 MiB of text out, and its size fits the encoder's int. Only the
  // last chunk can end in padding; empty input gives an empty string.
  for (size_t off = 0; off < bytes.size(); off += kChunk) {
    const size_t n = bytes.size() - off < kChunk ? bytes.size() - off : kChunk;
    out += Base64EncodeBuffer(bytes.data() + off, static_cast<int>(n), ATL_BASE64_FLAG_NOCRLF);
  }
  return out;
}

// Lenient: characters outside the alphabet, such as line breaks and '=', are skipped, and the
// result is true whatever the text held. The old content of out is dropped.
bool Base64DecodeText(std::string& out, const CString& text, UINT codePage) {
  out.clear();
  const std::string narrow = WideToNarrow(text, codePage);
  unsigned bits = 0;
  int count = 0;
  for (unsigned char c : narrow) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    // Four characters carry 24 bits, which is three whole bytes.
    if (++count == 4) {
      out.push_back(static_cast<char>((bits >> 16) & 0xff));
      out.push_back(static_cast<char>((bits >> 8) & 0xff));
      out.push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // Leftovers are handled without looking at padding. "TWE=" leaves three characters, 18 bits: the
  // top 16 give "Ma" and the last two are dropped. Two characters give one byte; a single one is
  // too short for a byte and is ignored.
  if (count == 2) {
    out.push_back(static_cast<char>((bits >> 4) & 0xff));
  } else if (count == 3) {
    out.push_back(static_cast<char>((bits >> 10) & 0xff));
    out.push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return true;
}

std::string Base64EncodeBuffer(const void* data, int length, DWORD flags) {
  // The required length is an upper bound used for the buffer. Base64Encode then puts the real
  // length in size, and the string is cut to it.
  int size = Base64EncodeGetRequiredLength(length, flags);
  std::string out(static_cast<size_t>(size), '\0');
  if (!Base64Encode(static_cast<const BYTE*>(data), length, out.data(), &size, flags)) return std::string();
  out.resize(static_cast<size_t>(size));
  return out;
}

namespace {
// DES of the CryptoAPI stand-in with an 8-byte key, in place; *dataLength becomes the encrypted
// length. A parameter the provider refuses would leave the key in another mode: no success then.
bool DesThroughCryptoApi(const unsigned char key[8], BYTE* buffer, DWORD* dataLength, DWORD bufferSize,
                         const BYTE* iv, DWORD mode, DWORD padding) {
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return false;
  // The import format is an 8-byte header, a 4-byte key length and the key itself, 20 bytes in
  // all. The algorithm id and the length are written low byte first.
  BYTE blob[sizeof(BLOBHEADER) + sizeof(DWORD) + 8] = {PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, 0,
                                                      BYTE(CALG_DES), BYTE(CALG_DES >> 8), 0, 0,
                                                      8, 0, 0, 0};
  std::memcpy(blob + 12, key, 8);
  HCRYPTKEY hKey = 0;
  bool ok = CryptImportKey(prov, blob, sizeof blob, 0, 0, &hKey) != FALSE;
  // The blob holds a plain copy of the key, so it is wiped straight after the import, whether that
  // worked or not.
  qx::crypt::Cleanse(blob, sizeof blob);
  if (ok) {
    ok = CryptSetKeyParam(hKey, KP_MODE, reinterpret_cast<const BYTE*>(&mode), 0) &&
         CryptSetKeyParam(hKey, KP_PADDING, reinterpret_cast<const BYTE*>(&padding), 0) &&
         (!iv || CryptSetKeyParam(hKey, KP_IV, iv, 0));
    // Works on a copy, so the caller's length changes only on success. The buffer may already have
    // been altered by then.
    DWORD length = *dataLength;
    // TRUE marks the final block, which makes the provider add the padding; that is why bufferSize
    // has to exceed the data length.
    if (ok) ok = CryptEncrypt(hKey, 0, TRUE, 0, buffer, &length, bufferSize) != FALSE;
    if (ok) *dataLength = length;
    CryptDestroyKey(hKey);
  }
  CryptReleaseContext(prov, 0);
  return ok;
}
}  // namespace

// Pure ECB without an IV: equal plaintext and key give equal text. Even an empty plaintext yields
// one padded block, so an empty result means failure.
std::string DesEncryptString(const std::string& plaintext, const std::string& keyText) {
  // Keeps the rounded size within a DWORD: at the limit, 0xFFFFFFF0 rounds to 0xFFFFFFF8.
  if (plaintext.size() > 0xFFFFFFF0u) return std::string();
  unsigned char key[8] = {};
  // A shorter key is filled up with zeros and a longer one is cut to 8 bytes.
  std::memcpy(key, keyText.data(), keyText.size() < 8 ? keyText.size() : 8);
  std::vector<unsigned char> data(plaintext.begin(), plaintext.end());
  // 5 bytes need a buffer of 8, and 8 bytes need 16, because a full last block is followed by a
  // whole block of padding.
  data.resize(plaintext.size() / 8 * 8 + 8);  // PKCS#5 always adds 1 to 8 bytes
  DWORD length = static_cast<DWORD>(plaintext.size());
  const bool ok = DesThroughCryptoApi(key, data.data(), &length, static_cast<DWORD>(data.size()), nullptr,
                                      CRYPT_MODE_ECB, PKCS5_PADDING);
  qx::crypt::Cleanse(key, sizeof key);
  if (!ok) return std::string();
  data.resize(length);
  return Base64EncodeBytes(data);
}

bool CryptDesEncrypt(const char* key, BYTE* buffer, DWORD* dataLength, DWORD bufferSize, const BYTE* iv,
                     DWORD mode, DWORD padding) {
  if (!key || !iv || !buffer || !dataLength || *dataLength == 0) return false;
  // The key must be exactly 8 characters and a terminator; looking at 9 bytes at most is enough to
  // tell.
  if (strnlen(key, 9) != 8) return false;
  // 16 bytes of data need a buffer of 24. The sum is done in 64 bits because it could wrap in a
  // DWORD near the top of the range.
  if (uint64_t(bufferSize) < uint64_t(*dataLength) / 8 * 8 + 8) return false;
  return DesThroughCryptoApi(reinterpret_cast<const unsigned char*>(key), buffer, dataLength, bufferSize, iv, mode,
                             padding);
}

std::wstring Md5HexOfString(const std::wstring& text) {
  // The digest is taken over the UTF-8 bytes, not the wide characters, so its value does not
  // depend on the size of wchar_t.
  const std::string utf8 = qx::WideToMultiByte(CP_UTF8, text);
  unsigned char digest[16];
  if (!qx::crypt::Md5(utf8.data(), utf8.size(), digest)) return std::wstring();
  static const char kDigits[] = "0123456789abcdef";
  std::wstring hex;
  for (unsigned char b : digest) {
    // High half first, so 0x0f becomes "0f" and the result is always 32 digits; only a failed
    // digest gives an empty string.
    hex += wchar_t(kDigits[b >> 4]);
    hex += wchar_t(kDigits[b & 15]);
  }
  return hex;
}

bool HexEncodeBytes(const unsigned char* bytes, int count, char* out, int* capacity) {
  // capacity is the room on the way in and the number of characters written on the way out. 2LL
  // keeps the doubling from overflowing an int. No terminator is written.
  if (!capacity || count < 0 || *capacity < 2LL * count) return false;
  if (count > 0 && (!bytes || !out)) return false;
  static const char kDigits[] = "0123456789ABCDEF";
  for (int i = 0; i < count; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 15];
  }
  *capacity = 2 * count;
  return true;
}

bool HexDecodeBytes(const char* text, int length, unsigned char* out, int* capacity) {
  // Two digits make a byte, so an odd length is refused; capacity counts bytes here, so 32 digits
  // need 16.
  if (!capacity || length < 0 || length % 2 != 0 || length > 2LL * *capacity) return false;
  if (length > 0 && (!text || !out)) return false;
  for (int i = 0; i < length / 2; ++i)
    out[i] = static_cast<unsigned char>(HexDigitValue(text[2 * i]) << 4 | HexDigitValue(text[2 * i + 1]));
  *capacity = length / 2;
  return true;
}

// Single DES for keys of up to 8 bytes, two-key triple DES above that, block by block without
// chaining. Both in and out must hold length rounded up to a multiple of 8: for 9 bytes, 16 are
// read and written. They may be the same buffer, because each block is copied before it is written
// back.
bool DesCrypt(void* out, const void* in, size_t length, const void* key, size_t keyLength, bool reverse) {
  if (!out || !in || !key) return false;
  // Beyond this the rounding below would wrap round to a small number.
  if (length > SIZE_MAX - 7) return false;
  const size_t total = (length + 7) / 8 * 8;
  if (total == 0) return false;

  const VariantTables& t = Tables();
  DriverState& d = Driver();
  std::lock_guard<std::mutex> guard(d.lock);
  std::memset(d.key, 0, sizeof d.key);
  // Bytes past the sixteenth are ignored, and missing ones stay zero from the line above.
  std::memcpy(d.key, key, keyLength < 16 ? keyLength : 16);
  MakeSubkeys(t, d.key, d.sub1);
  d.triple = keyLength > 8;
  if (d.triple) MakeSubkeys(t, d.key + 8, d.sub2);

  const auto* src = static_cast<const unsigned char*>(in);
  auto* dst = static_cast<unsigned char*>(out);
  for (size_t off = 0; off < total; off += 8) {
    unsigned char block[8];
    std::memcpy(block, src + off, 8);
    CryptBlock(t, block, d.sub1, reverse);
    if (d.triple) {
      // The middle pass runs the other way with the second subkeys: encrypt, decrypt, encrypt, or
      // the mirror image when reverse is set. The mirror image undoes the first form.
      CryptBlock(t, block, d.sub2, !reverse);
      CryptBlock(t, block, d.sub1, reverse);
    }
    std::memcpy(dst + off, block, 8);
    qx::crypt::Cleanse(block, sizeof block);
  }
  // Nothing of the key outlives the call.
  qx::crypt::Cleanse(d.key, sizeof d.key);
  qx::crypt::Cleanse(d.sub1, sizeof d.sub1);
  qx::crypt::Cleanse(d.sub2, sizeof d.sub2);
  return true;
}

// Produces the tag followed by upper-case hex. Eight characters become 16 encrypted bytes, so 32
// digits and 69 characters in all. Empty text stays empty, without a tag.
std::string EncryptStoredString(const std::string& plaintext) {
  if (plaintext.empty()) return std::string();
  const size_t length = plaintext.size();
  // Room for the text and a terminator, rounded up to whole blocks: 7 characters take 8 bytes, 8
  // take 16.
  std::string buffer((length + 8) / 8 * 8, '\0');
  // Copies up to the first zero byte; what follows stays zero, and DecryptStoredString stops at
  // that zero.
  std::memcpy(buffer.data(), plaintext.c_str(), std::strlen(plaintext.c_str()));

  std::string key = StringCipherKeyBytes();
  // Stored strings are made in the reverse direction and read back in the forward one. The two
  // flags belong together: changing either would make existing stored strings unreadable.
  const bool ok = DesCrypt(buffer.data(), buffer.data(), length + 1, key.data(), key.size(), true);
  qx::crypt::Cleanse(key.data(), key.size());
  // A bare tag is no longer than the tag length, so DecryptStoredString reads it as empty text.
  if (!ok) return kStoredTag;

  std::string hex(buffer.size() * 2, '\0');
  int capacity = static_cast<int>(hex.size());
  if (!HexEncodeBytes(reinterpret_cast<const unsigned char*>(buffer.data()), static_cast<int>(buffer.size()),
                      hex.data(), &capacity))
    return kStoredTag;
  return kStoredTag + hex;
}

std::string DecryptStoredString(const std::string& stored) {
  // Covers the empty string and a bare tag. The tag's characters are not compared, only skipped.
  if (stored.size() <= kStoredTagLength) return std::string();
  const size_t hexLength = stored.size() - kStoredTagLength;
  // HexDecodeBytes takes an int length, so longer input is refused here before the casts below.
  if (hexLength % 2 != 0 || hexLength > size_t(INT32_MAX)) return std::string();
  const size_t count = hexLength / 2;
  // Rounded up because DesCrypt works on whole blocks even if count is not a multiple of 8. The
  // extra byte lies beyond them and stays zero, so the text always ends: 32 digits give 16 bytes
  // and a buffer of 17.
  std::string buffer((count + 7) / 8 * 8 + 1, '\0');
  int capacity = static_cast<int>(count);
  if (!HexDecodeBytes(stored.data() + kStoredTagLength, static_cast<int>(hexLength),
                      reinterpret_cast<unsigned char*>(buffer.data()), &capacity))
    return std::string();

  std::string key = StringCipherKeyBytes();
  const bool ok = DesCrypt(buffer.data(), buffer.data(), count, key.data(), key.size(), false);
  qx::crypt::Cleanse(key.data(), key.size());
  if (!ok) return std::string();
  // Stops at the first zero, which drops the terminator and the fill added when encrypting.
  std::string plain(buffer.c_str());
  qx::crypt::Cleanse(buffer.data(), buffer.size());
  return plain;
}

// Affects strings encrypted or decrypted from now on; those stored under another key will not read
// back. An empty key returns to the ini setting.
void SetStringCipherKey(std::string key) {
  KeySetting& s = KeyState();
  std::lock_guard<std::mutex> guard(s.lock);
  // Wiped first, because the assignment may free or hand away the old buffer with its content
  // intact.
  if (!s.configured.empty()) qx::crypt::Cleanse(s.configured.data(), s.configured.size());
  s.configured = std::move(key);
}

std::string ReadStringCipherKeyFromIni(const std::wstring& iniPath) {
  wchar_t value[256] = {};
  const DWORD n = GetPrivateProfileStringW(L"Security", L"StringCipherKey", L"", value, 256, iniPath.c_str());
  // A missing file, section or entry and an empty value all end here, since the fallback passed
  // above is empty.
  if (n == 0) return kDefaultStringCipherKey;
  std::string key = qx::WideToMultiByte(CP_UTF8, std::wstring(value, n));
  qx::crypt::Cleanse(value, sizeof value);
  // Also falls back to the built-in key when the conversion yields nothing, so the result is never
  // empty.
  return key.empty() ? std::string(kDefaultStringCipherKey) : key;
}

/*
 * Converts between raw bytes and base64 text in caller-supplied buffers. EncodedLength computes
 * the exact output size; both the public length query and the capacity check in Base64Encode rely
 * on it, so it must agree with what the encoding loop writes. Decoding works on its own bit
 * accumulator and keeps counting after the buffer is full, so a failed call still reports the room
 * needed.
 */
#include "platform/crypt/atlenc.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

constexpr long long kLine = 76;

long long EncodedLength(long long n, DWORD flags) {
  if (n <= 0) return 0;
  // Without padding, 1 or 2 leftover bytes take 2 or 3 characters: 58 bytes give 19 * 4 + 2 = 78,
  // against 80 with padding.
  long long chars = (flags & ATL_BASE64_FLAG_NOPAD) ? n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0) : (n + 2) / 3 * 4;
  // Subtracting 1 keeps a full last line from gaining a break: 76 characters add nothing, 80 add
  // one CR LF and make 82.
  if (!(flags & ATL_BASE64_FLAG_NOCRLF)) chars += (chars - 1) / kLine * 2;
  return chars;
}

int DecodeChar(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64EncodeGetRequiredLength(int nSrcLen, DWORD dwFlags) {
  const long long n = EncodedLength(nSrcLen, dwFlags);
  return n > INT_MAX ? INT_MAX : int(n);
}

BOOL Base64Encode(const BYTE* pbSrcData, int nSrcLen, LPSTR szDest, int* pnDestLen, DWORD dwFlags) {
  if (!pbSrcData || !szDest || !pnDestLen || nSrcLen < 0) return FALSE;
  if (EncodedLength(nSrcLen, dwFlags) > *pnDestLen) return FALSE;
  const bool crlf = !(dwFlags & ATL_BASE64_FLAG_NOCRLF);
  const bool pad = !(dwFlags & ATL_BASE64_FLAG_NOPAD);

  // OpenSSL encodes one output line (57 bytes give 76 characters) at a time; whole lines join
  // without padding in between, so only the last can end in "=".
  constexpr int kLineBytes = static_cast<int>(kLine / 4 * 3);
  int written = 0;
  for (int i = 0; i < nSrcLen; i += kLineBytes) {
    const int n = nSrcLen - i < kLineBytes ? nSrcLen - i : kLineBytes;
    // EVP_EncodeBlock also writes a terminating NUL, hence the extra byte.
    unsigned char line[kLine + 1];
    int chars = EVP_EncodeBlock(line, pbSrcData + i, n);
    if (!pad)
      while (chars > 0 && line[chars - 1] == '=') --chars;
    if (crlf && i > 0) {
      szDest[written++] = '\r';
      szDest[written++] = '\n';
    }
    std::memcpy(szDest + written, line, static_cast<size_t>(chars));
    written += chars;
  }
  *pnDestLen = written;
  return TRUE;
}

int Base64DecodeGetRequiredLength(int nSrcLen) { return nSrcLen < 0 ? 0 : nSrcLen; }

BOOL Base64Decode(LPCSTR szSrc, int nSrcLen, BYTE* pbDest, int* pnDestLen) {
  if (!pnDestLen) return FALSE;
  if (!szSrc || nSrcLen < 0) {
    *pnDestLen = 0;
    return FALSE;
  }
  const int capacity = pbDest ? *pnDestLen : 0;
  bool overflow = !pbDest;
  int written = 0;
  unsigned group = 0;
  int bits = 0;
  auto emit = [&](BYTE b) {
    // Past the capacity nothing is stored, but written still grows.
    if (written >= capacity) overflow = true;
    if (!overflow) pbDest[written] = b;
    ++written;
  };
  for (int i = 0; i < nSrcLen && szSrc[i] != '\0'; ++i) {
    const int v = DecodeChar(static_cast<unsigned char>(szSrc[i]));
    if (v < 0) continue;
    group = group << 6 | unsigned(v);
    bits += 6;
    if (bits == 24) {
      emit(BYTE(group >> 16));
      emit(BYTE(group >> 8));
      emit(BYTE(group));
      group = 0;
      bits = 0;
    }
  }
  // A last group of 2 or 3 characters carries 1 or 2 whole bytes; a single character none.
  if (bits >= 12) {
    // Moves the leftover bits to the top of the 24-bit group: "Zg" holds 12 bits, shifts by 12 and
    // gives 102, "f".
    group <<= 24 - bits;
    emit(BYTE(group >> 16));
    if (bits == 18) emit(BYTE(group >> 8));
  }
  *pnDestLen = written;
  return overflow ? FALSE : TRUE;
}

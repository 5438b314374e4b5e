#include "platform/crypt/atlenc.h"

#include <climits>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr long long kLine = 76;

long long EncodedLength(long long n, DWORD flags) {
  if (n <= 0) return 0;
  long long chars = (flags & ATL_BASE64_FLAG_NOPAD) ? n / 3 * 4 + (n % 3 ? n % 3 + 1 : 0) : (n + 2) / 3 * 4;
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

  int written = 0;
  int onLine = 0;
  auto put = [&](char c) {
    if (crlf && onLine == kLine) {
      szDest[written++] = '\r';
      szDest[written++] = '\n';
      onLine = 0;
    }
    szDest[written++] = c;
    ++onLine;
  };
  int i = 0;
  for (; i + 3 <= nSrcLen; i += 3) {
    const unsigned v = unsigned(pbSrcData[i]) << 16 | unsigned(pbSrcData[i + 1]) << 8 | pbSrcData[i + 2];
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
  }
  const int rest = nSrcLen - i;
  if (rest > 0) {
    unsigned v = unsigned(pbSrcData[i]) << 16;
    if (rest == 2) v |= unsigned(pbSrcData[i + 1]) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    if (rest == 2) put(kAlphabet[(v >> 6) & 63]);
    if (pad) {
      if (rest == 1) put('=');
      put('=');
    }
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
    group <<= 24 - bits;
    emit(BYTE(group >> 16));
    if (bits == 18) emit(BYTE(group >> 8));
  }
  *pnDestLen = written;
  return overflow ? FALSE : TRUE;
}

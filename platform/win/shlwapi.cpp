/*
 * Unescapes the "%" sequences of a URL inside the caller's own buffer.
 */
#include "platform/win/shlwapi.h"

namespace {
int HexValue(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}
}  // namespace

HRESULT UrlUnescapeW(LPWSTR url, LPWSTR, LPDWORD, DWORD flags) {
  if (!url || !(flags & URL_UNESCAPE_INPLACE)) return E_INVALIDARG;
  wchar_t* w = url;
  const wchar_t* r = url;
  bool extra = false;
  while (*r) {
    if ((flags & URL_DONT_UNESCAPE_EXTRA_INFO) && (*r == L'?' || *r == L'#')) extra = true;
    int hi, lo;
    // HexValue answers -1 for the terminator, so the checks, made left to right, stop before
    // reading past a text that ends in "%" or "%4".
    if (!extra && r[0] == L'%' && (hi = HexValue(r[1])) >= 0 && (lo = HexValue(r[2])) >= 0) {
      *w++ = static_cast<wchar_t>(hi * 16 + lo);
      r += 3;
    } else {
      *w++ = *r++;
    }
  }
  *w = 0;
  return S_OK;
}

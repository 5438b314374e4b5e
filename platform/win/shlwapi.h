// Path and URL helpers of the shell's light-weight utility library.
#pragma once
#include "platform/base/wintypes.h"

#define URL_UNESCAPE_INPLACE 0x00100000
#define URL_DONT_UNESCAPE_EXTRA_INFO 0x02000000

// Only the in-place form: every "%" with two hexadecimal digits becomes the character of that
// value (the digits name a code unit, not a UTF-8 byte); other characters stay. With
// URL_DONT_UNESCAPE_EXTRA_INFO nothing from the first "?" or "#" on is changed. E_INVALIDARG for a
// null URL or without URL_UNESCAPE_INPLACE.
HRESULT UrlUnescapeW(LPWSTR url, LPWSTR unescaped, LPDWORD length, DWORD flags);

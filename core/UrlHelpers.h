// URL query lookup, URL normalisation and percent-encoding.
#pragma once
#include "platform/atl/url.h"
#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The value of key (callers pass keys ending in "=", such as "type=") up to the next "&" or the
// end; looked up as given, else with URL and key lower-cased; empty when absent. The key only
// counts where a parameter starts (start of the text, or after "?", "&" or "#"), so "type="
// does not match inside "subtype=". Returns out.
const CString& GetUrlParamValue(CString& out, LPCWSTR url, LPCWSTR key);

// Puts "http:" before "//..." and "http://" before a URL without one of the known schemes
// (checked with case), then cracks the result. url is changed in place.
CUrl NormalizeUrl(CString& url);

// The text in the given code page, every byte of 0x80 and above and every URL-special byte
// written as "%xx" (lower-case hex); other bytes stay as they are.
CString UrlEncode(const CString& text, UINT codePage);

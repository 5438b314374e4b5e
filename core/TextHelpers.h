// Text conversions, HTML escaping of plain text, GUID text and account-id comparisons.
#pragma once
#include <string>

#include "platform/base/cstring.h"
#include "platform/base/guid.h"
#include "platform/base/wintypes.h"
#include "platform/com/oleauto.h"

// The whole BSTR (embedded zeros too) as a CString; the BSTR is freed. Null gives empty.
CString TakeBstr(BSTR b);

// The system conversions with the caller's code page (CP_ACP and 936 are GBK, 65001 UTF-8).
CString NarrowToWide(const char* text, UINT codePage);
CString NarrowToWide(const std::string& text, UINT codePage);
std::string WideToNarrow(const CString& text, UINT codePage);

// Always true. A character above U+FFFF (also one carried as a UTF-16 pair) becomes one 4-byte
// sequence; a lone surrogate becomes U+FFFD, so the output is always valid UTF-8.
bool WideToUtf8(CString text, CStringA& out);
// False for a null input. Ill-formed input gives one U+FFFD per maximal subpart, encoded
// surrogates (also a pair written as two 3-byte sequences) included: the platform codec's rule.
bool Utf8ToWide(const char* text, CString& out);

// A GUID together with the result of making it (non-zero: no GUID was made).
struct GuidHolder {
  GUID guid = GUID_NULL;
  HRESULT failure = 0;
};
// Registry form "{XXXXXXXX-...}", or the empty text when the GUID failed.
CString GuidToString(const GuidHolder& holder);

// Escapes the first `length` characters of text (fewer when a zero comes first) for HTML;
// blanks and line breaks become "&nbsp;" and "<br>". A null text gives the empty text.
void HtmlEncodeText(CString& out, LPCWSTR text, int length);

// Ids "main:sub": equal when the parts before the first ":" are equal (with case).
bool IsSameMainAccount(const CString& a, const CString& b);
// Wholesale-site accounts: the id starts with "dezodire" (any case).
bool IsZorChnUser(const CString& userId);

// The current user's caption nick followed by " - ", which windows put before their own title.
CString MakeCaptionPrefix();

#include "core/TextHelpers.h"

#include <cstring>

#include "platform/base/codepage.h"

CString TakeBstr(BSTR b) {
  CString s(b ? b : L"", b ? static_cast<int>(SysStringLen(b)) : 0);
  SysFreeString(b);
  return s;
}

CString NarrowToWide(const char* text, UINT codePage) {
  return text ? NarrowToWide(std::string(text), codePage) : CString();
}

CString NarrowToWide(const std::string& text, UINT codePage) { return CString(qx::MultiByteToWide(codePage, text)); }

std::string WideToNarrow(const CString& text, UINT codePage) { return qx::WideToMultiByte(codePage, text.str()); }

// The system converter gives what the UTF-16 form would: a pair carried in the text joins into one
// character, a lone surrogate becomes U+FFFD.
bool WideToUtf8(CString text, CStringA& out) {
  out = CStringA(qx::WideToUtf8Std(text.str()));
  return true;
}

bool Utf8ToWide(const char* text, CString& out) {
  if (!text) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  const size_t n = std::strlen(text);
  // Decoded to UTF-16 first, so a pair written as two 3-byte sequences joins like a 4-byte one.
  std::u16string units;
  units.reserve(n);
  size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    size_t len;
    char32_t v;
    if (c < 0x80) {
      units.push_back(c);
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      v = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      v = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      v = c & 0x07;
    } else {
      units.push_back(0xFFFD);  // stray continuation byte or 0xF8..0xFF
      ++i;
      continue;
    }
    bool cut = false, bad = false;
    for (size_t k = 1; k < len; ++k) {
      if (i + k >= n) { cut = true; break; }
      if ((p[i + k] & 0xC0) != 0x80) { bad = true; break; }
      v = (v << 6) | (p[i + k] & 0x3F);
    }
    if (cut) break;
    if (bad) {
      // Only the lead byte is taken, so the characters after it survive.
      units.push_back(0xFFFD);
      ++i;
      continue;
    }
    i += len;
    // Overlong forms would smuggle in characters (a zero, a slash) that plain bytes cannot.
    const bool overlong = (len == 2 && v < 0x80) || (len == 3 && v < 0x800) || (len == 4 && v < 0x10000);
    if (overlong || v > 0x10FFFF) {
      units.push_back(0xFFFD);
    } else if (v >= 0x10000) {
      v -= 0x10000;
      units.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      units.push_back(static_cast<char16_t>(v));
    }
  }
  out = CString(qx::FromUtf16(units));
  return true;
}

CString GuidToString(const GuidHolder& holder) {
  if (holder.failure != 0) return CString();
  wchar_t buf[50] = {};
  if (StringFromGUID2(holder.guid, buf, 50) <= 0) return CString();
  return CString(buf);
}

void HtmlEncodeText(CString& out, LPCWSTR text, int length) {
  out.Empty();
  if (!text) return;
  std::wstring r;
  for (int i = 0; i < length && text[i] != 0; ++i) {
    const wchar_t c = text[i];
    switch (c) {
      case L'&': r += L"&amp;"; break;
      case L'\'': r += L"&#039;"; break;
      case L'<': r += L"&lt;"; break;
      case L'>': r += L"&gt;"; break;
      case L'"': r += L"&quot;"; break;
      case L' ': r += L"&nbsp;"; break;
      case L'\t': r += L"&nbsp;&nbsp;&nbsp;"; break;
      case L'\n':
      case L'\v': r += L"<br>"; break;
      case L'\r':
        // The line feed of a CR LF pair gives the break; the look-ahead stays inside length.
        if (!(i + 1 < length && text[i + 1] == L'\n')) r += L"<br>";
        break;
      default: r.push_back(c); break;
    }
  }
  out = CString(std::move(r));
}

namespace {
CString MainPart(const CString& id) {
  int colon = id.Find(L':');
  return colon < 0 ? id : id.Left(colon);
}
}  // namespace

bool IsSameMainAccount(const CString& a, const CString& b) { return MainPart(a) == MainPart(b); }

bool IsZorChnUser(const CString& userId) {
  return userId.GetLength() >= 8 && userId.Left(8).CompareNoCase(L"dezodire") == 0;
}

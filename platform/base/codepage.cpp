#include "platform/base/codepage.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace qx {
namespace {
std::atomic<UINT> g_acp{0};

UINT Resolve(UINT cp) {
  if (cp == CP_ACP || cp == CP_THREAD_ACP || cp == CP_OEMCP) return GetAnsiCodePage();
  return cp;
}

const char* IconvName(UINT cp) {
  switch (cp) {
    case 936: return "GBK";
    case 54936: return "GB18030";
    case 950: return "BIG5";
    case 1252: return "CP1252";
    case 20127: return "ASCII";
    case 28591: return "ISO-8859-1";
    case 1200: return "UTF-16LE";
    default: return nullptr;
  }
}

// Every code page above but UTF-16 writes the ASCII range as itself, so text within it needs no
// converter: a start converts hundreds of such lines (each INI line), and opening a converter for
// each one also loaded the GBK module at every start.
bool AsciiCompatible(UINT cp) { return cp != 1200; }

bool IsAscii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool IsAscii(const std::wstring& s) {
  return std::all_of(s.begin(), s.end(), [](wchar_t c) { return static_cast<uint32_t>(c) < 0x80; });
}

// A character the code page lacks becomes '?', as Windows writes its default character.
std::string IconvFromWide(const char* to, const std::wstring& text) {
  std::string out;
  iconv_t cd = iconv_open(to, "WCHAR_T");
  if (cd == (iconv_t)-1) return out;
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(text.data()));  // iconv only reads it
  size_t il = text.size() * sizeof(wchar_t);
  while (il > 0) {
    char buf[1024];
    char* op = buf;
    size_t ol = sizeof buf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(buf, static_cast<size_t>(op - buf));
    if (r == (size_t)-1 && errno != E2BIG) {
      out.push_back('?');
      ip += sizeof(wchar_t);
      il -= sizeof(wchar_t);
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::wstring IconvToWide(const char* from, const std::string& bytes) {
  std::wstring out;
  iconv_t cd = iconv_open("WCHAR_T", from);
  if (cd == (iconv_t)-1) return out;
  std::vector<char> src(bytes.begin(), bytes.end());
  char* ip = src.data();
  size_t il = src.size();
  while (il > 0) {
    wchar_t wbuf[256];
    char* op = reinterpret_cast<char*>(wbuf);
    size_t ol = sizeof wbuf;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    out.append(wbuf, static_cast<size_t>((op - reinterpret_cast<char*>(wbuf)) / sizeof(wchar_t)));
    if (r == (size_t)-1) {
      if (errno == E2BIG) continue;
      // Invalid or truncated sequence: one replacement character, skip one byte.
      out.push_back(L'?');
      ++ip;
      --il;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}
}  // namespace

UINT GetAnsiCodePage() {
  UINT cp = g_acp.load();
  if (cp) return cp;
  const char* env = std::getenv("QX_ACP");
  cp = env && *env ? static_cast<UINT>(std::strtoul(env, nullptr, 10)) : 936;
  if (cp == 0 || cp == CP_THREAD_ACP) cp = 936;
  g_acp.store(cp);
  return cp;
}

void SetAnsiCodePage(UINT cp) { g_acp.store(cp); }

std::wstring Utf8ToWideStd(const std::string& s) {
  // No byte gives more than one character: the text is written in place, then cut to its length.
  std::wstring out(s.size(), L'\0');
  wchar_t* o = out.data();
  size_t i = 0, n = s.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      *o++ = c;
      ++i;
      continue;
    }
    // Files and peers of the Windows build write a character above U+FFFF as its two UTF-16
    // units, three bytes each: a high unit directly followed by a low one is that character.
    if (c == 0xED && i + 5 < n && byte(i + 1) >= 0xA0 && byte(i + 1) <= 0xAF && (byte(i + 2) & 0xC0) == 0x80 &&
        byte(i + 3) == 0xED && byte(i + 4) >= 0xB0 && byte(i + 4) <= 0xBF && (byte(i + 5) & 0xC0) == 0x80) {
      char32_t high = 0xD000 | ((byte(i + 1) & 0x3F) << 6) | (byte(i + 2) & 0x3F);
      char32_t low = 0xD000 | ((byte(i + 4) & 0x3F) << 6) | (byte(i + 5) & 0x3F);
      *o++ = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
      i += 6;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) { len = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3; cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;  // below: overlong
      if (c == 0xED) hi = 0x9F;  // above: a surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4; cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;  // below: overlong
      if (c == 0xF4) hi = 0x8F;  // above: beyond U+10FFFF
    } else {
      *o++ = 0xFFFD;  // C0, C1, F5..FF and stray continuation bytes
      ++i;
      continue;
    }
    // The bytes taken so far form the maximal subpart; the first byte that cannot continue it
    // starts the next sequence.
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char b = byte(i + k);
      if (k == 1 ? (b < lo || b > hi) : (b & 0xC0) != 0x80) break;
      cp = (cp << 6) | (b & 0x3F);
    }
    *o++ = k == len ? static_cast<wchar_t>(cp) : static_cast<wchar_t>(0xFFFD);
    i += k;
  }
  out.resize(static_cast<size_t>(o - out.data()));
  return out;
}

namespace {
size_t Utf8Length(char32_t cp) {
  if (!IsUnicodeScalar(cp)) cp = 0xFFFD;
  return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
}

char* PutUtf8(char* o, char32_t cp) {
  if (!IsUnicodeScalar(cp)) cp = 0xFFFD;
  if (cp < 0x80) {
    *o++ = static_cast<char>(cp);
  } else if (cp < 0x800) {
    *o++ = static_cast<char>(0xC0 | (cp >> 6));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *o++ = static_cast<char>(0xE0 | (cp >> 12));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *o++ = static_cast<char>(0xF0 | (cp >> 18));
    *o++ = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *o++ = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *o++ = static_cast<char>(0x80 | (cp & 0x3F));
  }
  return o;
}
}  // namespace

void AppendUtf8(std::string& out, char32_t cp) {
  char bytes[4];
  out.append(bytes, static_cast<size_t>(PutUtf8(bytes, cp) - bytes));
}

char32_t NextWideChar(const wchar_t* s, size_t n, size_t* i) {
  char32_t cp = static_cast<char32_t>(s[*i]);
  ++*i;
  if (cp >= 0xD800 && cp <= 0xDBFF && *i < n) {
    const char32_t low = static_cast<char32_t>(s[*i]);
    if (low >= 0xDC00 && low <= 0xDFFF) {
      ++*i;
      return 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
  }
  return IsUnicodeScalar(cp) ? cp : 0xFFFD;
}

// Measured first, then written in place: no regrowth, and the string holds no spare room.
std::string WideToUtf8Std(const std::wstring& w) {
  const wchar_t* s = w.data();
  const size_t n = w.size();
  size_t length = 0;
  for (size_t i = 0; i < n;) {
    if (static_cast<uint32_t>(s[i]) < 0x80) {
      ++length;
      ++i;
    } else {
      length += Utf8Length(NextWideChar(s, n, &i));
    }
  }
  std::string out(length, '\0');
  char* o = out.data();
  for (size_t i = 0; i < n;) {
    if (static_cast<uint32_t>(s[i]) < 0x80) *o++ = static_cast<char>(s[i++]);
    else o = PutUtf8(o, NextWideChar(s, n, &i));
  }
  return out;
}

std::wstring MultiByteToWide(UINT codePage, const std::string& bytes) {
  UINT cp = Resolve(codePage);
  if (cp == CP_UTF8) return Utf8ToWideStd(bytes);
  if (const char* name = IconvName(cp)) {
    if (AsciiCompatible(cp) && IsAscii(bytes)) return std::wstring(bytes.begin(), bytes.end());
    return IconvToWide(name, bytes);
  }
  std::wstring out;  // unknown code page: bytes as Latin-1
  for (unsigned char c : bytes) out.push_back(c);
  return out;
}

std::string WideToMultiByte(UINT codePage, const std::wstring& text) {
  UINT cp = Resolve(codePage);
  if (cp == CP_UTF8) return WideToUtf8Std(text);
  if (const char* name = IconvName(cp)) {
    if (AsciiCompatible(cp) && IsAscii(text)) return std::string(text.begin(), text.end());
    return IconvFromWide(name, text);
  }
  std::string out;
  for (wchar_t c : text) out.push_back(c < 256 ? static_cast<char>(c) : '?');
  return out;
}

std::u16string ToUtf16(const std::wstring& s) {
  std::u16string out;
  out.reserve(s.size());
  for (wchar_t wc : s) {
    char32_t c = static_cast<char32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c));
    }
  }
  return out;
}

std::wstring FromUtf16(const std::u16string& s) {
  std::wstring out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      out.push_back(static_cast<wchar_t>(0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00)));
      ++i;
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
  }
  return out;
}
}  // namespace qx

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst) {
  if (!src || cbSrc == 0 || cbSrc < -1 || cchDst < 0) return 0;
  bool withNul = cbSrc == -1;
  std::string in = withNul ? std::string(src) : std::string(src, static_cast<size_t>(cbSrc));
  std::wstring w = qx::MultiByteToWide(codePage, in);
  if (withNul) w.push_back(L'\0');
  if (cchDst == 0) return static_cast<int>(w.size());
  if (!dst || static_cast<int>(w.size()) > cchDst) return 0;
  std::wmemcpy(dst, w.data(), w.size());
  return static_cast<int>(w.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst, LPCSTR,
                        LPBOOL usedDefault) {
  if (usedDefault) *usedDefault = FALSE;
  if (!src || cchSrc == 0 || cchSrc < -1 || cbDst < 0) return 0;
  bool withNul = cchSrc == -1;
  std::wstring in = withNul ? std::wstring(src) : std::wstring(src, static_cast<size_t>(cchSrc));
  std::string b = qx::WideToMultiByte(codePage, in);
  if (withNul) b.push_back('\0');
  if (cbDst == 0) return static_cast<int>(b.size());
  if (!dst || static_cast<int>(b.size()) > cbDst) return 0;
  std::memcpy(dst, b.data(), b.size());
  return static_cast<int>(b.size());
}

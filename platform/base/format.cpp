/*
 * Expands printf-style formats by the Microsoft rules into wide text, narrow text or UTF-8. One
 * template, FormatImpl, walks the format once, reads each argument from its own copy of the
 * va_list and writes to whatever output it was given. Text and characters go through Pad, numbers
 * through FormatNumber, which leans on snprintf for all but the plainest cases. Arguments are read
 * by the type the format names, so a format that does not match its arguments is undefined
 * behaviour and also misplaces those that follow.
 */
#include "platform/base/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/base/codepage.h"

namespace qx {
namespace {

// The length prefix as written; its meaning depends on the conversion. Short means a 16-bit value
// with 'd' but narrow text with 's'.
enum class Size { None, Char, Short, Long, LongLong, Int64, Int32, Ptr, Wide, Narrow };

// Widths and precisions beyond this are clamped, so a stray "%99999999d" cannot exhaust memory.
constexpr int kMaxWidth = 1 << 16;

// One parsed conversion. For width and precision -1 means "not given", which differs from 0:
// "%.0f" prints no decimals, "%f" prints six.
struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Size size = Size::None;
  char conv = 0;
};

// Text is padded with zeros too when the 0 flag is given, as the Microsoft run-time does.
template <class Out, class Ch>
void Pad(Out& out, const Ch* body, size_t n, const Spec& sp) {
  // '-' wins over '0', so "ab" under "%05s" gives "000ab" and under "%-05s" gives "ab" and three
  // blanks.
  bool left = sp.flags.find('-') != std::string::npos;
  bool zero = !left && sp.flags.find('0') != std::string::npos;
  size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  // The width is a minimum and never cuts. It counts elements of Ch, so for the UTF-8 output it
  // counts wide characters and not bytes.
  if (n >= w) {
    out.append(body, n);
    return;
  }
  size_t fill = w - n;
  if (left) {
    out.append(body, n);
    out.append(fill, static_cast<Ch>(' '));
  } else {
    out.append(fill, static_cast<Ch>(zero ? '0' : ' '));
    out.append(body, n);
  }
}
template <class Out, class Ch>
void Pad(Out& out, const std::basic_string<Ch>& body, const Spec& sp) {
  Pad(out, body.data(), body.size(), sp);
}

// Wide text as UTF-8 as it is produced, by the platform codec's rule over the whole text: a UTF-16
// pair is the character it stands for even when its halves come from different pieces of the
// format; any other surrogate or non-scalar becomes U+FFFD. Line breaks can be escaped on the way.
class Utf8Sink {
 public:
  Utf8Sink(std::string& out, bool escapeBreaks) : out_(out), escape_(escapeBreaks) {}
  // A high half at the very end has no successor to settle it; it is written here as U+FFFD.
  ~Utf8Sink() { Finish(); }
  void push_back(wchar_t wc) {
    const char32_t c = static_cast<char32_t>(wc);
    // A high half waits in high_ until the next character decides: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600.
    if (high_) {
      const char32_t h = high_;
      high_ = 0;
      if (c >= 0xDC00 && c <= 0xDFFF) {
        AppendUtf8(out_, 0x10000 + ((h - 0xD800) << 10) + (c - 0xDC00));
        return;
      }
      // The waiting half found no partner. The current character is still handled below and may
      // itself be a new high half.
      AppendUtf8(out_, 0xFFFD);
    }
    if (c < 0x80) {
      if (escape_ && c == '\n') out_ += "\\n";
      else if (escape_ && c == '\r') out_ += "\\r";
      else out_.push_back(static_cast<char>(c));
    } else if (c >= 0xD800 && c <= 0xDBFF) {
      high_ = c;
    } else {
      // A lone low half or a value above U+10FFFF also arrives here, and AppendUtf8 writes U+FFFD
      // for it.
      AppendUtf8(out_, c);
    }
  }
  // Runs of plain ASCII are copied in one step.
  void append(const wchar_t* s, size_t n) {
    size_t i = 0;
    while (i < n) {
      // The fast path must wait while a high half is pending, or the run would be written before
      // its U+FFFD. Line breaks end a run so that push_back can escape them.
      if (!high_) {
        size_t j = i;
        while (j < n && static_cast<uint32_t>(s[j]) < 0x80 && s[j] != L'\n' && s[j] != L'\r') ++j;
        if (j > i) {
          const size_t at = out_.size();
          out_.resize(at + (j - i));
          char* o = out_.data() + at;
          for (size_t k = i; k < j; ++k) *o++ = static_cast<char>(s[k]);
          i = j;
          continue;
        }
      }
      push_back(s[i++]);
    }
  }
  // Has the shape of std::wstring::append(count, char), so Pad and FormatImpl work on either
  // output.
  void append(size_t n, wchar_t c) {
    for (size_t i = 0; i < n; ++i) push_back(c);
  }
  void Finish() {
    if (high_) AppendUtf8(out_, 0xFFFD);
    // Cleared so that a second call, such as the destructor's, writes nothing more.
    high_ = 0;
  }

 private:
  std::string& out_;
  bool escape_;
  char32_t high_ = 0;
};

template <class... A>
std::string Print(const char* f, A... a) {
  // The first pass only measures. An error (negative) or an empty result gives an empty string.
  int n = std::snprintf(nullptr, 0, f, a...);
  if (n <= 0) return std::string();
  std::string r(static_cast<size_t>(n), '\0');
  // The size passed includes the terminator, which lands on the string's own closing zero.
  std::snprintf(r.data(), r.size() + 1, f, a...);
  return r;
}

// Numbers go through snprintf with a conversion text rebuilt for the platform's own widths.
std::string FormatNumber(const Spec& sp, va_list& ap) {
  // ap comes by reference, so the caller's list moves past the number read here.
  const char c = sp.conv;
  // The conversion text is rebuilt only for what snprintf prints.
  auto spec = [&sp] {
    std::string f = "%" + sp.flags;
    // A negative precision from '*' is left out, as is a missing width, so snprintf applies its
    // defaults.
    if (sp.width >= 0) f += std::to_string(sp.width);
    if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
    return f;
  };
  if (c == 'e' || c == 'E' || c == 'f' || c == 'F' || c == 'g' || c == 'G' || c == 'a' || c == 'A') {
    double v = va_arg(ap, double);
    std::string f = spec();
    f += c;
    return Print(f.c_str(), v);
  }
  if (c == 'p') {
    void* v = va_arg(ap, void*);
    // Microsoft prints pointers as upper-case hex, padded to the pointer width.
    return Print("%0*llX", static_cast<int>(sizeof(void*) * 2),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
  }
  // Exactly one argument is read below, into sv for signed conversions and into uv for the others.
  bool isSigned = (c == 'd' || c == 'i');
  long long sv = 0;
  unsigned long long uv = 0;
  switch (sp.size) {
    case Size::LongLong:
    case Size::Int64:
      if (isSigned) sv = va_arg(ap, long long); else uv = va_arg(ap, unsigned long long);
      break;
    case Size::Ptr:
      if (isSigned) sv = static_cast<intptr_t>(va_arg(ap, intptr_t)); else uv = va_arg(ap, uintptr_t);
      break;
    case Size::Short:
      // Small integers arrive promoted to int, so the cast restores the named width: 70000 under
      // "%hd" prints 4464.
      if (isSigned) sv = static_cast<short>(va_arg(ap, int)); else uv = static_cast<unsigned short>(va_arg(ap, unsigned));
      break;
    case Size::Char:
      if (isSigned) sv = static_cast<signed char>(va_arg(ap, int)); else uv = static_cast<unsigned char>(va_arg(ap, unsigned));
      break;
    default:  // none, l, I32: 32 bits
      // "%ld" reads 32 bits, as long has on Windows, so 64-bit values need ll or I64. The cast to
      // uint32_t makes -1 under "%x" print ffffffff, not sixteen digits.
      if (isSigned) sv = static_cast<int32_t>(va_arg(ap, int)); else uv = static_cast<uint32_t>(va_arg(ap, unsigned));
      break;
  }
  if (sp.flags.empty() && sp.width < 0 && sp.precision < 0 && (c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X')) {
    // The common plain conversion without snprintf.
    char buf[24];
    // Digits are written backwards from the end of the buffer. The longest result, a 64-bit value,
    // takes 20 characters.
    char* e = buf + sizeof buf;
    char* b = e;
    const bool negative = isSigned && sv < 0;
    // Negates in unsigned arithmetic, because the smallest long long has no positive counterpart
    // in its own type.
    unsigned long long v = isSigned ? (negative ? 0ULL - static_cast<unsigned long long>(sv) : static_cast<unsigned long long>(sv)) : uv;
    const unsigned base = (c == 'x' || c == 'X') ? 16 : 10;
    const char* digits = c == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // The loop runs at least once, so zero prints as "0".
    do {
      *--b = digits[v % base];
      v /= base;
    } while (v);
    if (negative) *--b = '-';
    return std::string(b, e);
  }
  std::string f = spec();
  // The value is already widened to 64 bits, so the written prefix is replaced by ll: 42 under
  // "%05hd" is printed with "%05lld" as "00042".
  f += "ll";
  f += c;
  return isSigned ? Print(f.c_str(), sv) : Print(f.c_str(), uv);
}

template <class Ch, class Out>
void FormatImpl(Out& out, const Ch* fmt, va_list ap0) {
  if (!fmt) return;
  va_list ap;
  // Works on a copy, so the caller's list is not advanced.
  va_copy(ap, ap0);
  constexpr bool kWideFmt = sizeof(Ch) != 1;
  for (const Ch* p = fmt; *p; ++p) {
    if (*p != static_cast<Ch>('%')) {
      // Literal text goes out as one run up to the next '%' or the end; p stays on its last
      // character because the loop steps on.
      const Ch* run = p;
      while (p[1] && p[1] != static_cast<Ch>('%')) ++p;
      out.append(run, static_cast<size_t>(p - run + 1));
      continue;
    }
    ++p;
    if (*p == static_cast<Ch>('%')) {
      out.push_back(*p);
      continue;
    }
    Spec sp;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') sp.flags.push_back(static_cast<char>(*p++));
    if (*p == '*') {
      int w = va_arg(ap, int);
      // A negative width means left-aligned: -8 becomes the flag '-' and width 8. INT_MIN cannot
      // be negated and takes the limit.
      if (w < 0) {
        sp.flags.push_back('-');
        w = w == INT_MIN ? kMaxWidth : -w;
      }
      sp.width = std::min(w, kMaxWidth);
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      // The clamp applies after each digit, so the product stays below 655370 and cannot overflow.
      sp.width = 0;
      while (*p >= '0' && *p <= '9') sp.width = std::min(sp.width * 10 + (*p++ - '0'), kMaxWidth);
    }
    if (*p == '.') {
      ++p;
      // A dot without digits means precision 0, so "%.s" prints no text.
      sp.precision = 0;
      if (*p == '*') {
        sp.precision = std::min(va_arg(ap, int), kMaxWidth);  // negative: as if not given
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') sp.precision = std::min(sp.precision * 10 + (*p++ - '0'), kMaxWidth);
      }
    }
    if (*p == 'h') {
      ++p;
      sp.size = Size::Short;
      if (*p == 'h') {
        ++p;
        sp.size = Size::Char;
      }
    } else if (*p == 'l') {
      ++p;
      sp.size = Size::Long;
      if (*p == 'l') {
        ++p;
        sp.size = Size::LongLong;
      }
    } else if (*p == 'L') {
      ++p;
      sp.size = Size::LongLong;
    } else if (*p == 'w') {
      ++p;
      sp.size = Size::Wide;
    } else if (*p == 'I') {
      // The tests go left to right and stop at the first mismatch, so a format ending in "%I" is
      // not read past its zero.
      if (p[1] == '6' && p[2] == '4') {
        p += 3;
        sp.size = Size::Int64;
      } else if (p[1] == '3' && p[2] == '2') {
        p += 3;
        sp.size = Size::Int32;
      } else {
        ++p;
        sp.size = Size::Ptr;
      }
    } else if (*p == 'z' || *p == 't' || *p == 'j') {
      ++p;
      sp.size = Size::Ptr;
    }
    // The format ended inside a conversion. Leaving now matters, as the loop's ++p would step over
    // the terminating zero.
    if (!*p) break;
    sp.conv = static_cast<char>(*p);
    switch (sp.conv) {
      case 's':
      case 'S':
      case 'Z': {
        // Which width the argument has: the format's own for 's', the other for 'S'; h/l override.
        bool wideArg;
        if (sp.size == Size::Short) wideArg = false;
        else if (sp.size == Size::Long || sp.size == Size::Wide) wideArg = true;
        else wideArg = (sp.conv == 's') == kWideFmt;
        std::basic_string<Ch> body;
        if constexpr (kWideFmt) {
          if (wideArg) {
            // Straight from the argument: no copy of the text.
            const wchar_t* s = va_arg(ap, const wchar_t*);
            if (!s) s = L"(null)";
            size_t n = 0;
            // With a precision the scan stops at that count before looking further, so this text
            // need not be terminated if it is at least that long.
            if (sp.precision >= 0)
              while (n < static_cast<size_t>(sp.precision) && s[n]) ++n;
            else
              n = std::wcslen(s);
            Pad(out, s, n, sp);
            break;
          }
        }
        if (wideArg) {
          const wchar_t* s = va_arg(ap, const wchar_t*);
          std::wstring w = s ? std::wstring(s) : std::wstring(L"(null)");
          // Precision counts wide characters and cuts before the conversion, so narrow output can
          // hold more bytes than the precision.
          if (sp.precision >= 0 && w.size() > static_cast<size_t>(sp.precision)) w.resize(sp.precision);
          if constexpr (kWideFmt) body = w; else body = WideToAnsi(w);
        } else {
          const char* s = va_arg(ap, const char*);
          std::string n = s ? std::string(s) : std::string("(null)");
          if (sp.precision >= 0 && n.size() > static_cast<size_t>(sp.precision)) n.resize(sp.precision);
          if constexpr (kWideFmt) body = AnsiToWide(n); else body = n;
        }
        Pad(out, body, sp);
        break;
      }
      case 'c':
      case 'C': {
        bool wideArg;
        if (sp.size == Size::Short) wideArg = false;
        else if (sp.size == Size::Long || sp.size == Size::Wide) wideArg = true;
        else wideArg = (sp.conv == 'c') == kWideFmt;
        // Characters of either width arrive as int, so a single read serves both.
        int v = va_arg(ap, int);
        std::basic_string<Ch> body;
        if (wideArg) {
          std::wstring w(1, static_cast<wchar_t>(v));
          if constexpr (kWideFmt) body = w; else body = WideToAnsi(w);
        } else {
          std::string n(1, static_cast<char>(v));
          if constexpr (kWideFmt) body = AnsiToWide(n); else body = n;
        }
        Pad(out, body, sp);
        break;
      }
      // The argument is still taken, so that those after it stay in step.
      case 'n':
        (void)va_arg(ap, int*);  // never written: %n is refused, as the secure runtime does
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': case 'p':
      {
        const std::string number = FormatNumber(sp, ap);
        // The digits are ASCII, so widening them one by one needs no code page.
        for (char ch : number) out.push_back(static_cast<Ch>(static_cast<unsigned char>(ch)));
        break;
      }
      default:
        // Unknown conversion: copied as written, no argument taken.
        out.push_back(static_cast<Ch>('%'));
        out.push_back(*p);
        break;
    }
  }
  va_end(ap);
}

}  // namespace

std::wstring FormatV(const wchar_t* fmt, va_list ap) {
  std::wstring out;
  FormatImpl<wchar_t>(out, fmt, ap);
  return out;
}

// Adds to what *out already holds. The output is complete only once the sink's destructor has run,
// at the return.
void AppendFormatUtf8V(std::string* out, const wchar_t* fmt, va_list ap, bool escapeLineBreaks) {
  Utf8Sink sink(*out, escapeLineBreaks);
  FormatImpl<wchar_t>(sink, fmt, ap);
}

// The arguments pass through C varargs unchanged, so give text as a pointer and not as a CString
// object.
std::wstring FormatRaw(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring r = FormatV(fmt, ap);
  va_end(ap);
  return r;
}

// Wide arguments of a narrow format come out in the CP_ACP code page, not in UTF-8.
std::string FormatVA(const char* fmt, va_list ap) {
  std::string out;
  FormatImpl<char>(out, fmt, ap);
  return out;
}

std::string FormatRawA(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string r = FormatVA(fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace qx

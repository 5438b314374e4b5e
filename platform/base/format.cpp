#include "platform/base/format.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "platform/base/codepage.h"

namespace qx {
namespace {

enum class Size { None, Char, Short, Long, LongLong, Int64, Int32, Ptr, Wide, Narrow };

// Widths and precisions beyond this are clamped, so a stray "%99999999d" cannot exhaust memory.
constexpr int kMaxWidth = 1 << 16;

struct Spec {
  std::string flags;
  int width = -1;
  int precision = -1;
  Size size = Size::None;
  char conv = 0;
};

template <class Ch>
std::basic_string<Ch> Widen(const std::string& s) {
  if constexpr (sizeof(Ch) == 1) {
    return s;
  } else {
    std::basic_string<Ch> r;
    r.reserve(s.size());
    for (unsigned char c : s) r.push_back(static_cast<Ch>(c));
    return r;
  }
}

// Text is padded with zeros too when the 0 flag is given, as the Microsoft run-time does.
template <class Ch>
void Pad(std::basic_string<Ch>& out, const std::basic_string<Ch>& body, const Spec& sp) {
  bool left = sp.flags.find('-') != std::string::npos;
  bool zero = !left && sp.flags.find('0') != std::string::npos;
  size_t w = sp.width > 0 ? static_cast<size_t>(sp.width) : 0;
  if (body.size() >= w) {
    out += body;
    return;
  }
  size_t fill = w - body.size();
  if (left) {
    out += body;
    out.append(fill, static_cast<Ch>(' '));
  } else {
    out.append(fill, static_cast<Ch>(zero ? '0' : ' '));
    out += body;
  }
}

template <class... A>
std::string Print(const char* f, A... a) {
  int n = std::snprintf(nullptr, 0, f, a...);
  if (n <= 0) return std::string();
  std::string r(static_cast<size_t>(n), '\0');
  std::snprintf(r.data(), r.size() + 1, f, a...);
  return r;
}

// Numbers go through snprintf with a spec rebuilt for the platform's own widths.
std::string FormatNumber(const Spec& sp, va_list& ap) {
  std::string f = "%" + sp.flags;
  if (sp.width >= 0) f += std::to_string(sp.width);
  if (sp.precision >= 0) f += "." + std::to_string(sp.precision);
  char c = sp.conv;
  if (c == 'e' || c == 'E' || c == 'f' || c == 'F' || c == 'g' || c == 'G' || c == 'a' || c == 'A') {
    double v = va_arg(ap, double);
    f += c;
    return Print(f.c_str(), v);
  }
  if (c == 'p') {
    void* v = va_arg(ap, void*);
    // Microsoft prints pointers as upper-case hex, padded to the pointer width.
    return Print("%0*llX", static_cast<int>(sizeof(void*) * 2),
                 static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(v)));
  }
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
      if (isSigned) sv = static_cast<short>(va_arg(ap, int)); else uv = static_cast<unsigned short>(va_arg(ap, unsigned));
      break;
    case Size::Char:
      if (isSigned) sv = static_cast<signed char>(va_arg(ap, int)); else uv = static_cast<unsigned char>(va_arg(ap, unsigned));
      break;
    default:  // none, l, I32: 32 bits
      if (isSigned) sv = static_cast<int32_t>(va_arg(ap, int)); else uv = static_cast<uint32_t>(va_arg(ap, unsigned));
      break;
  }
  f += "ll";
  f += c;
  return isSigned ? Print(f.c_str(), sv) : Print(f.c_str(), uv);
}

template <class Ch>
std::basic_string<Ch> FormatImpl(const Ch* fmt, va_list ap0) {
  std::basic_string<Ch> out;
  if (!fmt) return out;
  va_list ap;
  va_copy(ap, ap0);
  constexpr bool kWideFmt = sizeof(Ch) != 1;
  for (const Ch* p = fmt; *p; ++p) {
    if (*p != static_cast<Ch>('%')) {
      out.push_back(*p);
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
      if (w < 0) {
        sp.flags.push_back('-');
        w = w == INT_MIN ? kMaxWidth : -w;
      }
      sp.width = std::min(w, kMaxWidth);
      ++p;
    } else if (*p >= '0' && *p <= '9') {
      sp.width = 0;
      while (*p >= '0' && *p <= '9') sp.width = std::min(sp.width * 10 + (*p++ - '0'), kMaxWidth);
    }
    if (*p == '.') {
      ++p;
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
        if (wideArg) {
          const wchar_t* s = va_arg(ap, const wchar_t*);
          std::wstring w = s ? std::wstring(s) : std::wstring(L"(null)");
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
      case 'n':
        (void)va_arg(ap, int*);  // never written: %n is refused, as the secure runtime does
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A': case 'p':
        out += Widen<Ch>(FormatNumber(sp, ap));
        break;
      default:
        // Unknown conversion: copied as written, no argument taken.
        out.push_back(static_cast<Ch>('%'));
        out.push_back(*p);
        break;
    }
  }
  va_end(ap);
  return out;
}

}  // namespace

std::wstring FormatV(const wchar_t* fmt, va_list ap) { return FormatImpl<wchar_t>(fmt, ap); }

std::wstring FormatRaw(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring r = FormatV(fmt, ap);
  va_end(ap);
  return r;
}

std::string FormatVA(const char* fmt, va_list ap) { return FormatImpl<char>(fmt, ap); }

std::string FormatRawA(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string r = FormatVA(fmt, ap);
  va_end(ap);
  return r;
}

}  // namespace qx

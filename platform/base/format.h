// printf with the Microsoft wide-runtime rules, the one formatter behind CString::Format, LogWrite
// and every other formatting call. In a wide format %s/%c take wide arguments and %S/%C narrow ones;
// in a narrow format the reverse. %ld/%lx/%lu are 32-bit, %I64d/%I64u/%I64x and %lld 64-bit,
// %I/%Iu/%Ix pointer-sized, %hs/%ls and %hc/%lc force narrow/wide.
#pragma once
#include <cstdarg>
#include <string>
#include <type_traits>

namespace qx {
std::wstring FormatV(const wchar_t* fmt, va_list ap);
std::string FormatVA(const char* fmt, va_list ap);
// FormatV's text appended to *out in UTF-8 as it is formatted (the bytes WideToUtf8Std of FormatV's
// result would give), with "\n" and "\r" written as the two characters "\\n" and "\\r" when
// escapeLineBreaks is set: a log line goes into its buffer without a wide copy on the way.
void AppendFormatUtf8V(std::string* out, const wchar_t* fmt, va_list ap, bool escapeLineBreaks);
// The C-variadic entry points: every argument must already be a number or a pointer.
std::wstring FormatRaw(const wchar_t* fmt, ...);
std::string FormatRawA(const char* fmt, ...);

// What one argument becomes on its way through "...": string objects (CString, std::wstring, ...)
// pass their character pointer, as the Windows idiom of passing a CString to %s expects; any other
// class is refused at compile time instead of arriving as garbage.
template <class T>
auto FormatArg(const T& v) {
  if constexpr (std::is_array_v<T>) {
    return static_cast<const std::remove_extent_t<T>*>(v);
  } else if constexpr (requires { v.GetString(); }) {
    return v.GetString();
  } else if constexpr (requires { v.c_str(); }) {
    return v.c_str();
  } else if constexpr (requires { v.m_str; }) {
    return v.m_str;  // a BSTR wrapper whose only member is the string, as Windows passes it
  } else {
    static_assert(!std::is_class_v<T> && !std::is_union_v<T>,
                  "pass a number or a pointer to a format (cast objects to their text pointer)");
    return v;
  }
}

// Use these from variadic templates (a log call, a Format of one's own) to get the same safety.
template <class... A>
std::wstring Format(const wchar_t* fmt, const A&... a) {
  return FormatRaw(fmt, FormatArg(a)...);
}
template <class... A>
std::string FormatA(const char* fmt, const A&... a) {
  return FormatRawA(fmt, FormatArg(a)...);
}
}  // namespace qx

// printf with the Microsoft wide-runtime rules, the one formatter behind CString::Format, LogWrite
// and every other formatting call. In a wide format %s/%c take wide arguments and %S/%C narrow ones;
// in a narrow format the reverse. %ld/%lx/%lu are 32-bit, %I64d/%I64u/%I64x and %lld 64-bit,
// %I/%Iu/%Ix pointer-sized, %hs/%ls and %hc/%lc force narrow/wide.
#pragma once
#include <cstdarg>
#include <string>

namespace qx {
std::wstring FormatV(const wchar_t* fmt, va_list ap);
std::wstring Format(const wchar_t* fmt, ...);
std::string FormatVA(const char* fmt, va_list ap);
std::string FormatA(const char* fmt, ...);
}  // namespace qx

// Code pages: 65001 UTF-8, 936 GBK (iconv), CP_ACP / CP_THREAD_ACP = 936 unless set otherwise.
// Wide text here is wchar_t (32-bit); UTF-16 views are explicit where stored bytes depend on them.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001
#define MB_ERR_INVALID_CHARS 0x08
#define WC_ERR_INVALID_CHARS 0x80

namespace qx {
// The code page CP_ACP and CP_THREAD_ACP stand for (default 936; the setting QX_ACP overrides).
UINT GetAnsiCodePage();
void SetAnsiCodePage(UINT cp);

std::wstring MultiByteToWide(UINT codePage, const std::string& bytes);
std::string WideToMultiByte(UINT codePage, const std::wstring& text);
inline std::wstring AnsiToWide(const std::string& s) { return MultiByteToWide(CP_ACP, s); }
inline std::string WideToAnsi(const std::wstring& s) { return WideToMultiByte(CP_ACP, s); }

// The platform's one UTF-8 codec. Reading: ill-formed input gives one U+FFFD per maximal subpart
// (the longest start of a well-formed sequence, or else one byte), as Windows reads it: "E0 80"
// gives two, a cut "E4 B8" one; encoded surrogates, overlong forms and values above U+10FFFF are
// ill-formed, except that a high unit directly followed by a low one, three bytes each (as the
// Windows build writes characters above U+FFFF), reads as that character. Writing: the shortest form, 4 bytes above U+FFFF; a UTF-16 pair carried in wide
// text is the character it stands for, any other surrogate or non-scalar becomes U+FFFD.
std::wstring Utf8ToWideStd(const std::string& s);
std::string WideToUtf8Std(const std::wstring& s);
inline bool IsUnicodeScalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }
// Appends one character; a value that is no Unicode scalar is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);
// The character of wide text at s[*i], by the writing rule above; advances *i past it.
char32_t NextWideChar(const wchar_t* s, size_t n, size_t* i);

// The Windows view of wide text: UTF-16 code units (surrogate pairs for characters above U+FFFF).
std::u16string ToUtf16(const std::wstring& s);
std::wstring FromUtf16(const std::u16string& s);
}  // namespace qx

// Win32 semantics: a cchSrc of -1 includes the terminator; a zero output size asks for the size.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst,
                        LPCSTR defaultChar, LPBOOL usedDefault);

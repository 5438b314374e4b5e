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
std::wstring Utf8ToWideStd(const std::string& s);
std::string WideToUtf8Std(const std::wstring& s);

// The Windows view of wide text: UTF-16 code units (surrogate pairs for characters above U+FFFF).
std::u16string ToUtf16(const std::wstring& s);
std::wstring FromUtf16(const std::u16string& s);
}  // namespace qx

// Win32 semantics: a cchSrc of -1 includes the terminator; a zero output size asks for the size.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int cbSrc, LPWSTR dst, int cchDst);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int cchSrc, LPSTR dst, int cbDst,
                        LPCSTR defaultChar, LPBOOL usedDefault);

// INI files with the semantics of the Windows profile functions.
//
// Reading: UTF-16 LE with BOM, UTF-8 with BOM, otherwise the ANSI code page (CP_ACP, 936 by
// default). Lines end at CR LF, LF or a lone CR. Section and key names compare without regard to
// case; names and values are trimmed of blanks, and a value enclosed in matching single or double
// quotation marks loses them. Lines starting with ";" are comments; a line without "=" is no key
// (neither listed nor read) until a write or delete of that name takes it.
// Writing: the file keeps its encoding and line ends; unchanged lines keep their bytes. A new file
// is written in the ANSI code page with "\r\n" line ends, as Windows does, unless its text cannot
// be represented there: then (and likewise when such text goes into an existing ANSI file) the
// file is written as UTF-16 LE with BOM, so nothing is lost. Every rewrite is atomic
// (qx::WriteFileAtomic). Sections, keys and values holding a line break are refused
// (ERROR_INVALID_PARAMETER), as are "]" in a section name and "=" in a key name: they would change
// the file's structure. A file name without a folder is taken from the Windows directory.
#pragma once
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

// Copies the value, the default (trailing blanks removed) when missing, or with a null key (or
// null section) the key (section) names, each ending in a null, plus a final null. Truncation:
// a value gets nSize-1 characters and returns nSize-1; a name list returns nSize-2.
DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName);
// The decimal value (sign allowed, trailing text ignored; 0 when it starts with no digit); the
// default when the key is missing or empty.
UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName);
// A null value deletes the key, a null key the whole section; the file is created when missing
// (its folder must exist).
BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName);

namespace qx {
// What GetPrivateProfileStringW with an empty default and no buffer limit gives for each of the
// keys (in that order), from one read of the file: a setting group costs one read, and its values
// all come from the same version of the file.
std::vector<std::wstring> GetPrivateProfileStrings(LPCWSTR section, const std::vector<LPCWSTR>& keys,
                                                   LPCWSTR fileName);
}  // namespace qx

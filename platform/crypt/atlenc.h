// The toolchain's base64 encoder and decoder as the layer calls them (standard alphabet).
#pragma once
#include "platform/base/wintypes.h"

#define ATL_BASE64_FLAG_NONE 0
#define ATL_BASE64_FLAG_NOPAD 1
#define ATL_BASE64_FLAG_NOCRLF 2

// Output length of Base64Encode for nSrcLen bytes under dwFlags (no terminator counted).
int Base64EncodeGetRequiredLength(int nSrcLen, DWORD dwFlags = ATL_BASE64_FLAG_NONE);
// Encodes into szDest (no terminator written); unless NOCRLF, the output is broken into lines of 76
// characters by CR LF (none after the last line); NOPAD leaves out the "=" padding. *pnDestLen is the
// capacity on entry and the written length on success; FALSE when an argument is missing or the
// capacity is too small.
BOOL Base64Encode(const BYTE* pbSrcData, int nSrcLen, LPSTR szDest, int* pnDestLen,
                  DWORD dwFlags = ATL_BASE64_FLAG_NONE);

// An upper bound of the decoded length of nSrcLen characters.
int Base64DecodeGetRequiredLength(int nSrcLen);
// Decodes in groups of 4 alphabet characters; every other character ("=", CR, LF, ...) is skipped and
// a NUL ends the input early. A last group of 2 or 3 characters gives 1 or 2 bytes. *pnDestLen is the
// capacity on entry and the decoded length on return; FALSE (with the length needed in *pnDestLen)
// when pbDest is null or too small.
BOOL Base64Decode(LPCSTR szSrc, int nSrcLen, BYTE* pbDest, int* pnDestLen);

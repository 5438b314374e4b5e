/*
 * Turns GUIDs into text and back and generates random ones, for the qx functions and for the
 * Windows calls built on them. Reading goes through detail::ParseGuid and writing through
 * GuidToString, so the forms accepted and produced are decided in one place each.
 */
#include "platform/base/guid.h"

#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "platform/base/random.h"

const GUID GUID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace qx {
bool GuidFromString(const wchar_t* text, GUID* out) { return detail::ParseGuid(text, out); }
bool GuidFromString(const char* text, GUID* out) { return detail::ParseGuid(text, out); }

std::wstring GuidToString(const GUID& g) {
  // The result is 38 characters and a terminator, well within 64.
  wchar_t buf[64];
  std::swprintf(buf, 64, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

void detail::MalformedGuidLiteral(const char* text) {
  std::fprintf(stderr, "malformed GUID literal: %s\n", text ? text : "(null)");
  std::abort();
}
}  // namespace qx

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  BYTE b[16];
  qx::PrepareOpenSslGenerator();
  if (RAND_bytes(b, sizeof b) != 1) return E_FAIL;
  // b[6] becomes the high byte of Data3, so the third group of the text starts with 4: 0xAB turns
  // into 0x4B.
  b[6] = static_cast<BYTE>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<BYTE>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
  out->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  out->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
  return S_OK;
}

// Returns the characters written including the terminator, 39 for a large enough buffer; otherwise
// returns 0 and leaves buf alone.
int StringFromGUID2(REFGUID g, LPOLESTR buf, int cch) {
  std::wstring s = qx::GuidToString(g);
  if (!buf || cch < static_cast<int>(s.size()) + 1) return 0;
  std::wcscpy(buf, s.c_str());
  return static_cast<int>(s.size()) + 1;
}

// ParseGuid stores its result only after the whole text has passed, so a failure leaves *out
// unchanged.
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out) {
  if (!out) return E_INVALIDARG;
  return qx::GuidFromString(text, out) ? S_OK : ((HRESULT)0x800401F3);  // CO_E_CLASSSTRING
}

HRESULT IIDFromString(LPCOLESTR text, IID* out) {
  if (!out) return E_INVALIDARG;
  return qx::GuidFromString(text, out) ? S_OK : E_INVALIDARG;
}

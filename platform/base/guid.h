// GUIDs: parse, format, compare, generate; and the per-interface id trait behind __uuidof.
#pragma once
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "platform/base/wintypes.h"

struct GUID {
  DWORD Data1;
  WORD Data2;
  WORD Data3;
  BYTE Data4[8];
};
typedef GUID IID;
typedef GUID CLSID;
typedef const GUID& REFGUID;
typedef const IID& REFIID;
typedef const CLSID& REFCLSID;

inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }
inline bool operator<(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) < 0; }
inline BOOL IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }
#define IsEqualIID(a, b) IsEqualGUID(a, b)
#define IsEqualCLSID(a, b) IsEqualGUID(a, b)

extern const GUID GUID_NULL;
#define IID_NULL GUID_NULL
#define CLSID_NULL GUID_NULL

namespace qx {
// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with or without braces, either case.
bool GuidFromString(const wchar_t* text, GUID* out);
bool GuidFromString(const char* text, GUID* out);
// Registry form: braces, upper-case digits.
std::wstring GuidToString(const GUID& g);
namespace detail {
// The one reading of GUID text, for literals when compiled and for text at run time.
template <class Ch>
constexpr bool ParseGuid(const Ch* t, GUID* out) {
  if (!t || !out) return false;
  size_t n = 0;
  while (t[n]) ++n;
  if (n == 38) {
    if (t[0] != Ch('{') || t[37] != Ch('}')) return false;
    ++t;
    n = 36;
  }
  if (n != 36 || t[8] != Ch('-') || t[13] != Ch('-') || t[18] != Ch('-') || t[23] != Ch('-')) return false;
  BYTE b[16] = {};
  int k = 0;  // hex digits read
  for (size_t i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) continue;
    const auto c = static_cast<std::make_unsigned_t<Ch>>(t[i]);
    const int h = c >= '0' && c <= '9'   ? static_cast<int>(c - '0')
                  : c >= 'a' && c <= 'f' ? static_cast<int>(c - 'a') + 10
                  : c >= 'A' && c <= 'F' ? static_cast<int>(c - 'A') + 10
                                         : -1;
    if (h < 0) return false;
    b[k / 2] = static_cast<BYTE>(b[k / 2] * 16 + h);
    ++k;
  }
  out->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  out->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  for (int i = 0; i < 8; ++i) out->Data4[i] = b[8 + i];
  return true;
}
[[noreturn]] void MalformedGuidLiteral(const char* text);
}  // namespace detail

// A GUID literal written in the code, read when compiled wherever it initialises a constant, so
// that the ids a start looks up (about a hundred) cost no parsing and no guarded first use; a
// malformed literal does not compile there, and aborts when read at run time.
constexpr GUID MakeGuid(const char* text) {
  GUID g{};
  if (!detail::ParseGuid(text, &g)) detail::MalformedGuidLiteral(text);
  return g;
}

template <class T>
struct uuid_of;  // specialised per interface by QX_DEFINE_IID
}  // namespace qx

// Binds an interface (or coclass) type to its id; use at namespace scope after the declaration.
#define QX_DEFINE_IID(T, text)                                  \
  template <>                                                   \
  struct qx::uuid_of<T> {                                       \
    static const GUID& value() {                                \
      static constexpr GUID g = ::qx::MakeGuid(text);           \
      return g;                                                 \
    }                                                           \
  }

#define __uuidof(T) (::qx::uuid_of<T>::value())

HRESULT CoCreateGuid(GUID* out);
int StringFromGUID2(REFGUID g, LPOLESTR buf, int cch);
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
HRESULT IIDFromString(LPCOLESTR text, IID* out);

template <>
struct std::hash<GUID> {
  size_t operator()(const GUID& g) const noexcept {
    uint64_t a, b;
    std::memcpy(&a, &g, 8);
    std::memcpy(&b, reinterpret_cast<const char*>(&g) + 8, 8);
    return std::hash<uint64_t>()(a * 1000003u ^ b);
  }
};

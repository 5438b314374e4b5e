// GUIDs: parse, format, compare, generate; and the per-interface id trait behind __uuidof.
#pragma once
#include <cstring>
#include <functional>
#include <string>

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
// Compile-time-free literal helper: aborts on a malformed literal (they are all written in the code).
GUID MakeGuid(const char* text);

template <class T>
struct uuid_of;  // specialised per interface by QX_DEFINE_IID
}  // namespace qx

// Binds an interface (or coclass) type to its id; use at namespace scope after the declaration.
#define QX_DEFINE_IID(T, text)                                  \
  template <>                                                   \
  struct qx::uuid_of<T> {                                       \
    static const GUID& value() {                                \
      static const GUID g = ::qx::MakeGuid(text);               \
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

// BSTR allocation: a 32-bit byte length, the text, then zero bytes up to and including a whole
// zero unit (so a byte BSTR of odd length still ends in a zero wide character).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/codepage.h"
#include "platform/base/cstring.h"
#include "platform/com/oleauto.h"

namespace {
constexpr size_t kHeader = sizeof(DWORD);
// Beyond this a byte length no longer fits the 32-bit prefix with its padding.
constexpr size_t kMaxBytes = std::numeric_limits<DWORD>::max() - 2 * sizeof(OLECHAR);

BSTR AllocBytes(const void* src, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  size_t units = bytes / sizeof(OLECHAR) + 1;  // the zero unit after the last whole or partial unit
  size_t total = kHeader + (units + (bytes % sizeof(OLECHAR) ? 1 : 0)) * sizeof(OLECHAR);
  char* block = static_cast<char*>(std::malloc(total));
  if (!block) return nullptr;
  DWORD len = static_cast<DWORD>(bytes);
  std::memcpy(block, &len, kHeader);
  char* data = block + kHeader;
  if (src) {
    std::memmove(data, src, bytes);
  } else {
    std::memset(data, 0, bytes);
  }
  std::memset(data + bytes, 0, total - kHeader - bytes);
  return reinterpret_cast<BSTR>(data);
}

char* Block(BSTR b) { return reinterpret_cast<char*>(b) - kHeader; }
}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return AllocBytes(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
  if (length > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(text, size_t(length) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(const char* bytes, UINT byteLength) { return AllocBytes(bytes, byteLength); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  return SysReAllocStringLen(bstr, text, text ? static_cast<UINT>(std::wcslen(text)) : 0);
}

INT SysReAllocStringLen(BSTR* bstr, const OLECHAR* text, UINT length) {
  if (!bstr) return FALSE;
  // The source may be the old string or lie inside it (Windows allows it): only what the old
  // block holds from there is copied, the rest of the new string is zero. Allocating before
  // freeing keeps the source alive while it is read.
  UINT available = length;
  if (text && *bstr) {
    const auto from = reinterpret_cast<std::uintptr_t>(text);
    const auto begin = reinterpret_cast<std::uintptr_t>(*bstr);
    const UINT oldLength = SysStringLen(*bstr);
    if (from >= begin && from <= begin + size_t(oldLength) * sizeof(OLECHAR)) {
      const UINT left = oldLength - static_cast<UINT>((from - begin) / sizeof(OLECHAR));
      if (left < available) available = left;
    }
  }
  BSTR fresh = SysAllocStringLen(nullptr, length);
  if (!fresh) return FALSE;
  if (text) std::memcpy(fresh, text, size_t(available) * sizeof(OLECHAR));
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) std::free(Block(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD len;
  std::memcpy(&len, Block(bstr), kHeader);
  return len;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

template <class Ch>
BSTR CStringT<Ch>::AllocSysString() const {
  if constexpr (std::is_same_v<Ch, wchar_t>) {
    return SysAllocStringLen(GetString(), static_cast<UINT>(GetLength()));
  } else {
    std::wstring w = qx::AnsiToWide(str());
    return SysAllocStringLen(w.c_str(), static_cast<UINT>(w.size()));
  }
}
template BSTR CStringT<wchar_t>::AllocSysString() const;
template BSTR CStringT<char>::AllocSysString() const;

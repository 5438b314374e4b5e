// VARIANT lifetime and conversions; the byte SAFEARRAY.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <limits>
#include <string>

#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

namespace {
// Converts, copies and clears VARIANT values and manages the one-dimensional byte arrays they can
// hold. VariantChangeType hands the work to Convert, which for numeric targets reads the source
// into a Num, checks it against the target's range and writes it to a temporary variant. Copy and
// conversion both build the new value before they clear the destination, so a failure leaves the
// destination as it was, and a conversion may run in place. Strings and arrays are duplicated on
// copy, while interfaces gain a reference.
constexpr USHORT kFeatureStatic = 0x0002;  // storage is not ours to free (unused here)
constexpr VARTYPE kByteArray = VT_ARRAY | VT_UI1;

// The gate for the public functions. It compares the whole vt, so a kind combined with other
// modifier bits is unknown, apart from the byte array. A new kind that owns something also needs a
// case in VariantClear and VariantCopy.
bool KnownType(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_NULL: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8:
    case VT_BOOL: case VT_BSTR: case VT_UNKNOWN: case VT_DISPATCH: case VT_ERROR: case VT_DATE:
    case kByteArray:
      return true;
    default:
      return false;
  }
}

// A number read from a variant or from text, in the widest form that holds it exactly.
struct Num {
  // Says which one of i, u and d holds the value; the others stay zero and must not be read.
  enum Kind { kSigned, kUnsigned, kFloat } kind = kSigned;
  int64_t i = 0;
  uint64_t u = 0;
  double d = 0;
};

// VT_EMPTY counts as numeric and reads as 0. VT_NULL and VT_ERROR do not, so they never turn into
// numbers.
bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY: case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_INT: case VT_UINT: case VT_R4: case VT_R8: case VT_DATE:
    case VT_BOOL:
      return true;
    default:
      return false;
  }
}

// Callers check IsNumeric first; any other kind would come back as a signed 0.
Num ReadNum(const VARIANT& v) {
  Num n;
  switch (v.vt) {
    case VT_EMPTY: n.i = 0; break;
    case VT_I1: n.i = v.cVal; break;
    case VT_I2: n.i = v.iVal; break;
    case VT_I4: n.i = v.lVal; break;
    case VT_INT: n.i = v.intVal; break;
    case VT_I8: n.i = v.llVal; break;
    // Any nonzero boolVal reads as -1, even if it was stored as 1.
    case VT_BOOL: n.i = v.boolVal ? -1 : 0; break;
    case VT_UI1: n.kind = Num::kUnsigned; n.u = v.bVal; break;
    case VT_UI2: n.kind = Num::kUnsigned; n.u = v.uiVal; break;
    case VT_UI4: n.kind = Num::kUnsigned; n.u = v.ulVal; break;
    case VT_UINT: n.kind = Num::kUnsigned; n.u = v.uintVal; break;
    case VT_UI8: n.kind = Num::kUnsigned; n.u = v.ullVal; break;
    case VT_R4: n.kind = Num::kFloat; n.d = v.fltVal; break;
    case VT_R8: n.kind = Num::kFloat; n.d = v.dblVal; break;
    case VT_DATE: n.kind = Num::kFloat; n.d = v.date; break;
    default: break;
  }
  return n;
}

// Text to number: optional blanks, sign, digits with an optional fraction and exponent, blanks.
HRESULT ParseNum(const wchar_t* s, UINT len, Num* out) {
  // Takes the counted length, so an embedded NUL stays in the text and fails the match below
  // instead of cutting it short. A null s becomes empty text.
  std::wstring t(s ? s : L"", s ? len : 0);
  size_t b = 0, e = t.size();
  while (b < e && std::iswspace(t[b])) ++b;
  while (e > b && std::iswspace(t[e - 1])) --e;
  t = t.substr(b, e - b);
  if (t.empty()) return DISP_E_TYPEMISMATCH;
  size_t i = 0;
  bool neg = false;
  // The sign is only noted here to choose the parser below; it stays in the text that is parsed.
  if (t[i] == L'+' || t[i] == L'-') neg = t[i++] == L'-';
  size_t digits = 0, fracDigits = 0;
  while (i < t.size() && std::iswdigit(t[i])) ++i, ++digits;
  bool integral = true;
  // A point makes the number a real, even with no digits after it.
  if (i < t.size() && t[i] == L'.') {
    integral = false;
    ++i;
    while (i < t.size() && std::iswdigit(t[i])) ++i, ++fracDigits;
  }
  // "5." and ".5" pass, but a lone "." or "-" does not.
  if (digits + fracDigits == 0) return DISP_E_TYPEMISMATCH;
  if (i < t.size() && (t[i] == L'e' || t[i] == L'E')) {
    integral = false;
    ++i;
    if (i < t.size() && (t[i] == L'+' || t[i] == L'-')) ++i;
    size_t expDigits = 0;
    while (i < t.size() && std::iswdigit(t[i])) ++i, ++expDigits;
    if (expDigits == 0) return DISP_E_TYPEMISMATCH;
  }
  // Everything must be consumed: "12abc" stops at 'a' and is refused.
  if (i != t.size()) return DISP_E_TYPEMISMATCH;
  std::string narrow(t.begin(), t.end());  // only ASCII digits, signs, '.', 'e' remain
  // The strto functions set errno on a range error but do not reset it, so an old value would look
  // like an overflow.
  errno = 0;
  if (integral) {
    // Splitting by sign uses the full range of each type: negatives down to -2^63, positives up to
    // 2^64 - 1. So 9223372036854775808 is kept exactly as unsigned, and ToSigned later refuses it
    // for VT_I8.
    if (neg) {
      long long v = std::strtoll(narrow.c_str(), nullptr, 10);
      if (errno != ERANGE) {
        out->kind = Num::kSigned;
        out->i = v;
        return S_OK;
      }
    } else {
      unsigned long long v = std::strtoull(narrow.c_str(), nullptr, 10);
      if (errno != ERANGE) {
        out->kind = Num::kUnsigned;
        out->u = v;
        return S_OK;
      }
    }
    // An integer too long for 64 bits goes on as a double, so it can still reach VT_R8. The range
    // error of the integer parse must not be mistaken for one of strtod.
    errno = 0;
  }
  double d = std::strtod(narrow.c_str(), nullptr);
  // Underflow can also set ERANGE, but its tiny or zero result is accepted; only infinity counts
  // as overflow.
  if (errno == ERANGE && std::isinf(d)) return DISP_E_OVERFLOW;
  out->kind = Num::kFloat;
  out->d = d;
  return S_OK;
}

// Integer targets: floats round half to even first; anything outside [lo, hi] overflows.
HRESULT ToSigned(const Num& n, int64_t lo, int64_t hi, int64_t* out) {
  switch (n.kind) {
    case Num::kSigned:
      if (n.i < lo || n.i > hi) return DISP_E_OVERFLOW;
      *out = n.i;
      return S_OK;
    case Num::kUnsigned:
      // An unsigned value cannot be below lo, so only the upper limit is tested. The cast needs hi
      // to be non-negative, as it is for each caller.
      if (n.u > static_cast<uint64_t>(hi)) return DISP_E_OVERFLOW;
      *out = static_cast<int64_t>(n.u);
      return S_OK;
    case Num::kFloat: {
      // Comparisons with NaN are false, so it would slip through the range test and reach the
      // cast.
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      double r = std::nearbyint(n.d);
      // 2^63 is exactly representable; every double below it converts without overflow.
      if (r < static_cast<double>(lo) || r >= 9223372036854775808.0) return DISP_E_OVERFLOW;
      int64_t v = static_cast<int64_t>(r);
      // The first test only makes the cast valid; this one applies the exact limit. For VT_I1,
      // 127.4 rounds to 127 and fits, while 127.5 rounds to 128 and overflows.
      if (v < lo || v > hi) return DISP_E_OVERFLOW;
      *out = v;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// fromBool tells a VT_BOOL source from a plain -1: the first fills the target with ones, the
// second overflows.
HRESULT ToUnsigned(const Num& n, uint64_t hi, bool fromBool, uint64_t* out) {
  switch (n.kind) {
    case Num::kSigned:
      if (fromBool) {  // true is all bits set in the target width
        *out = n.i ? hi : 0;
        return S_OK;
      }
      // The sign is tested first because the cast would turn -1 into a huge positive number.
      if (n.i < 0 || static_cast<uint64_t>(n.i) > hi) return DISP_E_OVERFLOW;
      *out = static_cast<uint64_t>(n.i);
      return S_OK;
    case Num::kUnsigned:
      if (n.u > hi) return DISP_E_OVERFLOW;
      *out = n.u;
      return S_OK;
    case Num::kFloat: {
      if (std::isnan(n.d)) return DISP_E_OVERFLOW;
      double r = std::nearbyint(n.d);
      // Tested after rounding: -0.4 becomes negative zero, which is not below 0, and gives 0,
      // while -0.6 becomes -1 and overflows. The upper literal is 2^64.
      if (r < 0 || r >= 18446744073709551616.0) return DISP_E_OVERFLOW;
      uint64_t v = static_cast<uint64_t>(r);
      if (v > hi) return DISP_E_OVERFLOW;
      *out = v;
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

// Integers beyond 2^53 may lose low digits here; that is not reported as an error.
double ToDouble(const Num& n) {
  switch (n.kind) {
    case Num::kSigned: return static_cast<double>(n.i);
    case Num::kUnsigned: return static_cast<double>(n.u);
    case Num::kFloat: return n.d;
  }
  return 0;
}

// Negative zero counts as zero. NaN does not, so it converts to VARIANT_TRUE.
bool IsZero(const Num& n) {
  switch (n.kind) {
    case Num::kSigned: return n.i == 0;
    case Num::kUnsigned: return n.u == 0;
    case Num::kFloat: return n.d == 0;
  }
  return true;
}

// Stamps the target kind before the range is known, so after a failure out has a kind but no valid
// value. Convert resets it to VT_EMPTY.
HRESULT NumToVariant(const Num& n, bool fromBool, VARTYPE vt, VARIANT* out) {
  int64_t s = 0;
  uint64_t u = 0;
  HRESULT hr = S_OK;
  out->vt = vt;
  switch (vt) {
    case VT_I1: hr = ToSigned(n, INT8_MIN, INT8_MAX, &s); out->cVal = static_cast<CHAR>(s); break;
    case VT_I2: hr = ToSigned(n, INT16_MIN, INT16_MAX, &s); out->iVal = static_cast<SHORT>(s); break;
    case VT_I4: hr = ToSigned(n, INT32_MIN, INT32_MAX, &s); out->lVal = static_cast<LONG>(s); break;
    case VT_INT: hr = ToSigned(n, INT32_MIN, INT32_MAX, &s); out->intVal = static_cast<INT>(s); break;
    case VT_I8: hr = ToSigned(n, INT64_MIN, INT64_MAX, &s); out->llVal = s; break;
    case VT_UI1: hr = ToUnsigned(n, UINT8_MAX, fromBool, &u); out->bVal = static_cast<BYTE>(u); break;
    case VT_UI2: hr = ToUnsigned(n, UINT16_MAX, fromBool, &u); out->uiVal = static_cast<USHORT>(u); break;
    case VT_UI4: hr = ToUnsigned(n, UINT32_MAX, fromBool, &u); out->ulVal = static_cast<ULONG>(u); break;
    case VT_UINT: hr = ToUnsigned(n, UINT32_MAX, fromBool, &u); out->uintVal = static_cast<UINT>(u); break;
    case VT_UI8: hr = ToUnsigned(n, UINT64_MAX, fromBool, &u); out->ullVal = u; break;
    case VT_R4: {
      double d = ToDouble(n);
      // A finite number beyond the float range, such as 1e40, overflows. Infinity and NaN exist in
      // float too and pass through.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8: out->dblVal = ToDouble(n); break;
    case VT_DATE: out->date = ToDouble(n); break;
    case VT_BOOL: out->boolVal = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  return hr;
}

// Reals as Windows writes them: rounded to 7 (VT_R4) or 15 (VT_R8) significant digits, halves
// away from zero on the exact binary value, trailing zeros dropped, and plain digits whenever they
// fit those digits, "d.dddE+XX" otherwise: 654322.25f gives "654322.3", 5.6789e-5 "0.000056789",
// 1/15 "6.66666666666667E-02", 1e15 "1E+15". Negative zero is "0".
std::wstring RealToText(double d, int digits) {
  // Infinity and NaN have no digits to round, so the C library writes them.
  if (!std::isfinite(d)) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"%G", d);
    return buf;
  }
  if (d == 0) return L"0";
  // Every digit of a double's exact value (at most 767 significant ones), so the first digit
  // dropped decides the rounding alone.
  static constexpr int kExact = 780;
  // Room for the leading digit, the point, kExact digits, an exponent such as "e-308" and the
  // terminator.
  char buf[kExact + 16];
  std::snprintf(buf, sizeof buf, "%.*e", kExact, std::fabs(d));
  // Collects the digits without the point. The value is then the first digit, a point and the
  // rest, times ten to the exponent.
  std::string all(1, buf[0]);
  const char* p = buf + 2;  // past "d."
  while (*p >= '0' && *p <= '9') all.push_back(*p++);
  int exponent = std::atoi(p + 1);  // past 'e'
  std::string kept = all.substr(0, static_cast<size_t>(digits));
  // For 654322.25f the digits are 65432225 and seven are kept: 6543222. The dropped 5 rounds the
  // last one up, giving 654322.3.
  if (all[static_cast<size_t>(digits)] >= '5') {
    int i = digits - 1;
    // Trailing nines turn to zeros until a digit can take the carry.
    for (; i >= 0 && kept[static_cast<size_t>(i)] == '9'; --i) kept[static_cast<size_t>(i)] = '0';
    if (i >= 0) {
      ++kept[static_cast<size_t>(i)];
    } else {
      // All kept digits were nines: 999999999999999.9 becomes a 1 followed by zeros, one power of
      // ten higher. Dropping the last zero keeps the length at digits.
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++exponent;
    }
  }
  while (kept.size() > 1 && kept.back() == '0') kept.pop_back();
  const int count = static_cast<int>(kept.size());

  std::string out = d < 0 ? "-" : "";
  // The first test keeps the whole part within the precision; count - 1 - exponent is the number
  // of decimals needed. For 5.6789e-5 that is 5 - 1 + 5 = 9, which fits 15 digits but not 7.
  if (exponent < digits && count - 1 - exponent <= digits) {
    if (exponent < 0) {
      // An exponent of -5 puts four zeros between the point and the first kept digit.
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + kept;
    } else if (count <= exponent + 1) {
      // The zeros stripped from a whole number are put back: 1000 was reduced to "1" with exponent
      // 3.
      out += kept + std::string(static_cast<size_t>(exponent + 1 - count), '0');
    } else {
      out += kept.substr(0, static_cast<size_t>(exponent + 1)) + "." + kept.substr(static_cast<size_t>(exponent + 1));
    }
  } else {
    out += kept.substr(0, 1);
    if (count > 1) out += "." + kept.substr(1);
    char e[16];
    // At least two exponent digits, more if needed: E+07, E+308.
    std::snprintf(e, sizeof e, "E%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
    out += e;
  }
  return std::wstring(out.begin(), out.end());
}

// from is needed because a float was widened to double in n. With 15 digits 0.1f would show its
// binary error, so VT_R4 gets 7.
std::wstring NumToText(const Num& n, VARTYPE from) {
  wchar_t buf[64];
  switch (n.kind) {
    case Num::kSigned: std::swprintf(buf, 64, L"%lld", static_cast<long long>(n.i)); break;
    case Num::kUnsigned: std::swprintf(buf, 64, L"%llu", static_cast<unsigned long long>(n.u)); break;
    case Num::kFloat: return RealToText(n.d, from == VT_R4 ? 7 : 15);
  }
  return buf;
}

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Accepts the words true and false in any case, or any text that ParseNum reads, where zero is
// false. The result is written only on success.
HRESULT TextToBool(BSTR s, VARIANT_BOOL* out) {
  std::wstring t(s ? s : L"", SysStringLen(s));
  size_t b = t.find_first_not_of(L" \t\r\n");
  size_t e = t.find_last_not_of(L" \t\r\n");
  // Blank or empty text becomes empty here, and ParseNum then refuses it.
  t = b == std::wstring::npos ? std::wstring() : t.substr(b, e - b + 1);
  if (EqualsNoCase(t, L"true")) {
    *out = VARIANT_TRUE;
    return S_OK;
  }
  if (EqualsNoCase(t, L"false")) {
    *out = VARIANT_FALSE;
    return S_OK;
  }
  Num n;
  HRESULT hr = ParseNum(t.c_str(), static_cast<UINT>(t.size()), &n);
  if (FAILED(hr)) return hr;
  *out = IsZero(n) ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

// Converts into out (a fresh VT_EMPTY variant); src is not touched.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  // Any known source may become empty; out already is.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (src.vt != VT_NULL && src.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  // The same kind needs no conversion, but strings, arrays and interfaces still need a share of
  // their own. This is also the one way VT_ERROR and byte arrays get through.
  if (src.vt == vt) return VariantCopy(out, &src);

  switch (vt) {
    case VT_BSTR: {
      std::wstring text;
      if (src.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
        text = src.boolVal ? L"True" : L"False";
      } else if (src.vt == VT_DATE || !IsNumeric(src.vt)) {
        return DISP_E_TYPEMISMATCH;  // dates as text are not served
      } else if (src.vt != VT_EMPTY) {
        // VT_EMPTY skips this and gives empty text. A bool without the alpha flag is read as a
        // number, so true becomes "-1".
        text = NumToText(ReadNum(src), src.vt);
      }
      BSTR b = SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
      if (!b) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      out->bstrVal = b;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      if (src.vt != VT_UNKNOWN && src.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      IUnknown* p = src.vt == VT_UNKNOWN ? src.punkVal : static_cast<IUnknown*>(src.pdispVal);
      if (vt == VT_UNKNOWN) {
        // The result is released by its own VariantClear, so it needs a reference besides that of
        // the source.
        if (p) p->AddRef();
        out->vt = VT_UNKNOWN;
        out->punkVal = p;
        return S_OK;
      }
      IDispatch* d = nullptr;
      // A successful query already returns a counted reference, so no AddRef follows. A null
      // pointer is not queried and stays null.
      if (p && FAILED(p->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d)))) return DISP_E_TYPEMISMATCH;
      out->vt = VT_DISPATCH;
      out->pdispVal = d;
      return S_OK;
    }
    case VT_ERROR:
    case kByteArray:
      return DISP_E_TYPEMISMATCH;
    default:
      break;
  }

  // Numeric and bool targets.
  if (src.vt == VT_BSTR) {
    if (vt == VT_BOOL) {
      VARIANT_BOOL b;
      HRESULT hr = TextToBool(src.bstrVal, &b);
      if (FAILED(hr)) return hr;
      out->vt = VT_BOOL;
      out->boolVal = b;
      return S_OK;
    }
    Num n;
    HRESULT hr = ParseNum(src.bstrVal, SysStringLen(src.bstrVal), &n);
    if (FAILED(hr)) return hr;
    hr = NumToVariant(n, false, vt, out);
    // Takes back the kind that NumToVariant set before its range check failed.
    if (FAILED(hr)) out->vt = VT_EMPTY;
    return hr;
  }
  if (!IsNumeric(src.vt)) return DISP_E_TYPEMISMATCH;
  // The flag carries the bool origin along, since ReadNum has reduced true to -1. With it VT_UI1
  // gets 255 instead of an overflow.
  HRESULT hr = NumToVariant(ReadNum(src), src.vt == VT_BOOL, vt, out);
  if (FAILED(hr)) out->vt = VT_EMPTY;
  return hr;
}
}  // namespace

// Overwrites without releasing, so it suits fresh storage or a variant whose contents were already
// released or handed over.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->llVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  switch (v->vt) {
    case VT_BSTR: SysFreeString(v->bstrVal); break;
    case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
    case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
    case kByteArray: {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // A locked array is still in use. The variant keeps it, so the caller can unlock it and
      // clear again.
      if (FAILED(hr)) return hr;
      break;
    }
    default:
      if (!KnownType(v->vt)) return DISP_E_BADVARTYPE;
      break;
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!KnownType(src->vt)) return DISP_E_BADVARTYPE;
  // Starts as a bitwise copy that shares pointers with src; the switch below gives it a string,
  // array or reference of its own.
  VARIANT copy = *src;
  switch (src->vt) {
    case VT_BSTR:
      if (src->bstrVal) {
        // Copies by byte count, so embedded NULs survive. A null string stays null.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal), SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
      }
      break;
    case VT_UNKNOWN: if (copy.punkVal) copy.punkVal->AddRef(); break;
    case VT_DISPATCH: if (copy.pdispVal) copy.pdispVal->AddRef(); break;
    case kByteArray:
      if (src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
        if (FAILED(hr)) return hr;
      }
      break;
    default:
      break;
  }
  // Done last because releasing the old value of dest could free what src refers to.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest could not be cleared, for example because its array is locked, so the finished copy is
    // given back.
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if (!KnownType(src->vt) || !KnownType(vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = Convert(*src, flags, vt, &result);
  if (FAILED(hr)) return hr;
  // The result no longer depends on src, so this is valid even when dest and src are the same
  // variant.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG count) {
  if (vt != VT_UI1) return nullptr;
  // calloc leaves the lock count and feature flags at zero, so a new array is unlocked and owns
  // its data.
  SAFEARRAY* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
  if (!a) return nullptr;
  a->cDims = 1;
  a->cbElements = 1;
  a->rgsabound[0].cElements = count;
  a->rgsabound[0].lLbound = lowerBound;
  // A count of zero still allocates one byte, so a null pvData can only mean that memory ran out.
  a->pvData = std::calloc(count ? count : 1, 1);
  if (!a->pvData) {
    std::free(a);
    return nullptr;
  }
  return a;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (!array) return S_OK;
  // A lock means that someone may still hold the data pointer, so nothing is freed.
  if (array->cLocks) return DISP_E_ARRAYISLOCKED;
  if (!(array->fFeatures & kFeatureStatic)) std::free(array->pvData);
  std::free(array);
  return S_OK;
}

// Each successful call must be matched by one SafeArrayUnaccessData, or the array can never be
// destroyed. Locks are counted, so calls may nest.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (!array || !data) return E_INVALIDARG;
  ++array->cLocks;
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
  if (!array) return E_INVALIDARG;
  // An unlock without a lock is refused; the counter would otherwise go below zero.
  if (array->cLocks == 0) return E_UNEXPECTED;
  --array->cLocks;
  return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  // Dimensions count from 1, and there is only one.
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = array->rgsabound[0].lLbound;
  return S_OK;
}

// Adds in 64 bits before narrowing. An empty array with lower bound 0 gives -1, one below the
// lower bound.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (!array || !bound) return E_INVALIDARG;
  if (dim != 1) return DISP_E_BADINDEX;
  *bound = static_cast<LONG>(array->rgsabound[0].lLbound + static_cast<int64_t>(array->rgsabound[0].cElements) - 1);
  return S_OK;
}

// The duplicate keeps the bounds but starts unlocked, whatever the locks on the source. On failure
// the output is null.
HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (!array || !copy) return E_INVALIDARG;
  *copy = nullptr;
  SAFEARRAY* c = SafeArrayCreateVector(VT_UI1, array->rgsabound[0].lLbound, array->rgsabound[0].cElements);
  if (!c) return E_OUTOFMEMORY;
  if (array->rgsabound[0].cElements) std::memcpy(c->pvData, array->pvData, array->rgsabound[0].cElements);
  *copy = c;
  return S_OK;
}

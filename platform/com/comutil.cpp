// _bstr_t and _variant_t.
#include "platform/com/comutil.h"

#include <cstring>
#include <cwchar>
#include <string>

#include "platform/base/codepage.h"

namespace {
// Copies by byte length and not up to the first zero, so embedded zeros and a trailing partial
// unit survive. Null stays null, while an empty string gets a block of its own.
BSTR CopyBstr(BSTR s) {
  if (!s) return nullptr;
  BSTR c = SysAllocStringByteLen(reinterpret_cast<const char*>(s), SysStringByteLen(s));
  if (!c) _com_issue_error(E_OUTOFMEMORY);
  return c;
}

// Turns a failed allocation into _com_error(E_OUTOFMEMORY), so callers can use the result without
// a test. The caller owns the string.
BSTR AllocOrThrow(const wchar_t* s, size_t len) {
  BSTR b = SysAllocStringLen(s, static_cast<UINT>(len));
  if (!b) _com_issue_error(E_OUTOFMEMORY);
  return b;
}

// Null stays a null BSTR; an empty text becomes an allocated string of length 0.
BSTR FromAnsi(const char* s) {
  if (!s) return nullptr;
  std::wstring w = qx::AnsiToWide(s);
  return AllocOrThrow(w.c_str(), w.size());
}

// Compares as unsigned units, the order UTF-16 text has on Windows for the same characters.
int CompareUnits(const wchar_t* a, size_t la, const wchar_t* b, size_t lb) {
  // Only the common length is read, so a null pointer is fine with length 0. On equal prefixes the
  // shorter text comes first: "ab" against "abc" gives -1.
  size_t n = la < lb ? la : lb;
  for (size_t i = 0; i < n; ++i) {
    // wchar_t is signed on some platforms; without the cast, units with the top bit set would sort
    // before all others.
    auto x = static_cast<uint32_t>(a[i]);
    auto y = static_cast<uint32_t>(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return la < lb ? -1 : (la == lb ? 0 : 1);
}
}  // namespace

// ---- _bstr_t ----------------------------------------------------------------------------------
_bstr_t::Data::~Data() {
  SysFreeString(wstr);
  // Relaxed order is enough, as the counted decrement in ReleaseData has already ordered the work
  // of the other holders before this.
  delete[] narrow.load(std::memory_order_relaxed);
}

void _bstr_t::ReleaseData() noexcept {
  // A borrowed string is not counted: its BorrowedBstr owns it.
  if (data_ && !data_->borrowed && data_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete data_;
  // Cleared in each case, so a second call does nothing.
  data_ = nullptr;
}

// Takes ownership of s whatever happens: it ends up in a new Data or is freed when that cannot be
// allocated. The new Data is made before the old one is let go, so a failure leaves the current
// string in place. A null s leaves no Data at all.
void _bstr_t::Reset(BSTR s) {
  Data* fresh = nullptr;
  if (s) {
    try {
      fresh = new Data(s);
    } catch (...) {
      SysFreeString(s);
      _com_issue_error(E_OUTOFMEMORY);
    }
  }
  ReleaseData();
  data_ = fresh;
}

_bstr_t::_bstr_t(const char* s) { Reset(FromAnsi(s)); }

_bstr_t::_bstr_t(const wchar_t* s) {
  if (s) Reset(AllocOrThrow(s, std::wcslen(s)));
}

// A string variant is copied directly, even if its string is null. Other kinds are converted in a
// temporary, so v itself is not changed; a conversion that fails raises _com_error.
_bstr_t::_bstr_t(const _variant_t& v) {
  if (v.vt == VT_BSTR) {
    Reset(CopyBstr(v.bstrVal));
    return;
  }
  _variant_t text;
  text.ChangeType(VT_BSTR, &v);
  Reset(text.bstrVal);
  // The string now belongs to this object, so the temporary must forget it or it would be freed
  // twice.
  text.bstrVal = nullptr;
  text.vt = VT_EMPTY;
}

// Without copy, this object takes over bstr and will free it.
_bstr_t::_bstr_t(BSTR bstr, bool copy) { Reset(copy ? CopyBstr(bstr) : bstr); }

// Replaces a borrowed string with a counted copy; data_ must be set and borrowed. It is dropped
// without a decrement because borrowed data is not counted, and if the copy fails this object is
// left empty.
void _bstr_t::CopyBorrowed() {
  BSTR shown = data_->wstr;
  data_ = nullptr;
  Reset(CopyBstr(shown));
}

_bstr_t& _bstr_t::operator=(const _bstr_t& s) {
  if (data_ != s.data_) {
    Data* d = s.data_;
    // A borrowed string lives only as long as its owner, so sharing it could outlast it; a copy is
    // taken instead.
    if (d && d->borrowed) {
      Reset(CopyBstr(d->wstr));
      return *this;
    }
    // Relaxed order is enough here: s holds a reference, so the count cannot reach zero meanwhile.
    if (d) d->refs.fetch_add(1, std::memory_order_relaxed);
    ReleaseData();
    data_ = d;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(_bstr_t&& s) noexcept {
  if (this != &s) {
    ReleaseData();
    // The reference passes over with the pointer, so the count does not change.
    data_ = s.data_;
    s.data_ = nullptr;
  }
  return *this;
}

_bstr_t& _bstr_t::operator=(const _variant_t& v) { return *this = _bstr_t(v); }

_bstr_t& _bstr_t::operator+=(const _bstr_t& s) {
  UINT la = length(), lb = s.length();
  // Past this line s has text, so s.data_ can be followed without a test.
  if (lb == 0) return *this;
  // A new block is built instead of growing the old one, so other holders of the shared string
  // keep their text and appending a string to itself works. "ab" += "cd" allocates 4 units and
  // puts the second part at index 2.
  BSTR joined = SysAllocStringLen(nullptr, la + lb);
  if (!joined) _com_issue_error(E_OUTOFMEMORY);
  if (la) std::memcpy(joined, data_->wstr, la * sizeof(wchar_t));
  std::memcpy(joined + la, s.data_->wstr, lb * sizeof(wchar_t));
  Reset(joined);
  return *this;
}

_bstr_t _bstr_t::operator+(const _bstr_t& s) const {
  _bstr_t r(*this);
  // += gives r a string of its own, so the left operand keeps its text even if r shared it.
  r += s;
  return r;
}

// The narrow text is made on first use and kept in the shared Data. The caller must not free it
// and may use it only while that Data lives.
_bstr_t::operator const char*() const {
  if (!data_ || !data_->wstr) return nullptr;
  char* cached = data_->narrow.load(std::memory_order_acquire);
  if (cached) return cached;
  // The length is passed explicitly, so text after an embedded zero is converted as well.
  std::string n = qx::WideToAnsi(std::wstring(data_->wstr, SysStringLen(data_->wstr)));
  char* made = new char[n.size() + 1];
  std::memcpy(made, n.c_str(), n.size() + 1);
  // Readers on other threads may race to make it; the first one stays.
  if (data_->narrow.compare_exchange_strong(cached, made, std::memory_order_acq_rel)) return made;
  // The failed exchange has put the other thread's pointer in cached, so this copy is dropped and
  // all readers get the same text.
  delete[] made;
  return cached;
}

int _bstr_t::Compare(const _bstr_t& o) const noexcept {
  // Holders of the same Data are equal without reading the text.
  if (data_ == o.data_) return 0;
  const wchar_t* a = data_ ? data_->wstr : nullptr;
  const wchar_t* b = o.data_ ? o.data_->wstr : nullptr;
  return CompareUnits(a, length(), b, o.length());
}

int _bstr_t::Compare(const wchar_t* s) const noexcept {
  const wchar_t* a = data_ ? data_->wstr : nullptr;
  // A null s counts as a text of length 0.
  return CompareUnits(a, length(), s, s ? std::wcslen(s) : 0);
}

// With copy the caller owns the result and must free it; without, it is the held string, which
// must not be freed.
BSTR _bstr_t::copy(bool copy) const {
  if (!data_) return nullptr;
  return copy ? CopyBstr(data_->wstr) : data_->wstr;
}

// The copy is made before the old string is released, so s may be the string held here.
void _bstr_t::Assign(BSTR s) { Reset(CopyBstr(s)); }

void _bstr_t::Attach(BSTR s) { Reset(s); }

// The caller owns the result. A sole holder hands over its string without copying; a shared or
// borrowed one has to be copied.
BSTR _bstr_t::Detach() {
  if (!data_) return nullptr;
  BSTR out;
  if (!data_->borrowed && data_->refs.load(std::memory_order_acquire) == 1) {
    out = data_->wstr;
    // Otherwise ReleaseData would delete the Data and free the string being returned.
    data_->wstr = nullptr;
  } else {
    out = CopyBstr(data_->wstr);  // the other holders keep the shared string
  }
  ReleaseData();
  return out;
}

BSTR& _bstr_t::GetBSTR() {
  if (data_ && data_->borrowed) CopyBorrowed();  // the borrowed pointer is not ours to change
  // Even an empty string needs a Data, so that there is a place to refer to.
  if (!data_) data_ = new Data(nullptr);
  return data_->wstr;
}

// For out parameters. The fresh Data keeps a write by the callee from reaching other holders of
// the old string, and the string written there is freed with it.
BSTR* _bstr_t::GetAddress() {
  ReleaseData();
  data_ = new Data(nullptr);
  return &data_->wstr;
}

// ---- _variant_t -------------------------------------------------------------------------------
namespace {
// Raises E_INVALIDARG for a kind the constructor cannot store, before the value is written to a
// member that does not match vt.
void CheckVt(VARTYPE vt, std::initializer_list<VARTYPE> allowed) {
  for (VARTYPE a : allowed)
    if (a == vt) return;
  _com_issue_error(E_INVALIDARG);
}
}  // namespace

_variant_t::_variant_t(const VARIANT& v) {
  // VariantCopy clears its destination first, so an uninitialized vt could make it free a garbage
  // pointer.
  VariantInit(this);
  HRESULT hr = VariantCopy(this, &v);
  if (FAILED(hr)) _com_issue_error(hr);
}

_variant_t::_variant_t(const VARIANT* v) {
  VariantInit(this);
  if (!v) _com_issue_error(E_POINTER);
  HRESULT hr = VariantCopy(this, v);
  if (FAILED(hr)) _com_issue_error(hr);
}

// The cast selects the VARIANT constructor, which makes the real copy.
_variant_t::_variant_t(const _variant_t& v) : _variant_t(static_cast<const VARIANT&>(v)) {}

// The bits are taken as they are, then the source is emptied, so the string or reference inside
// keeps a single owner.
_variant_t::_variant_t(_variant_t&& v) noexcept : VARIANT(v) { VariantInit(&v); }

_variant_t::_variant_t(VARIANT& v, bool copy) {
  VariantInit(this);
  if (copy) {
    HRESULT hr = VariantCopy(this, &v);
    if (FAILED(hr)) _com_issue_error(hr);
  } else {
    static_cast<VARIANT&>(*this) = v;
    // v is left empty, so clearing it later does not free what this object now owns.
    v.vt = VT_EMPTY;
  }
}

_variant_t::_variant_t(short v, VARTYPE vt) {
  VariantInit(this);
  CheckVt(vt, {VT_I2, VT_BOOL});
  this->vt = vt;
  if (vt == VT_BOOL) {
    // VARIANT_TRUE is -1, not 1, so any nonzero input is normalized.
    boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
  } else {
    iVal = v;
  }
}

_variant_t::_variant_t(int v, VARTYPE vt) {
  VariantInit(this);
  CheckVt(vt, {VT_I4, VT_INT, VT_ERROR, VT_BOOL});
  this->vt = vt;
  switch (vt) {
    case VT_INT: intVal = v; break;
    case VT_ERROR: scode = v; break;
    case VT_BOOL: boolVal = v ? VARIANT_TRUE : VARIANT_FALSE; break;
    // CheckVt has left only VT_I4 for this case.
    default: lVal = v; break;
  }
}

_variant_t::_variant_t(long v) {
  VariantInit(this);
  // Kept as VT_I8 because long has 64 bits on some platforms and would not fit lVal. Code testing
  // vt for VT_I4 will not match such a value.
  vt = VT_I8;
  llVal = v;
}

_variant_t::_variant_t(long long v) {
  VariantInit(this);
  vt = VT_I8;
  llVal = static_cast<LONGLONG>(v);
}

_variant_t::_variant_t(float v) {
  VariantInit(this);
  vt = VT_R4;
  fltVal = v;
}

_variant_t::_variant_t(double v, VARTYPE vt) {
  VariantInit(this);
  CheckVt(vt, {VT_R8, VT_DATE});
  this->vt = vt;
  if (vt == VT_DATE) {
    date = v;
  } else {
    dblVal = v;
  }
}

_variant_t::_variant_t(const _bstr_t& s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = s.copy();
}

_variant_t::_variant_t(const wchar_t* s) {
  VariantInit(this);
  vt = VT_BSTR;
  // A null text still makes a VT_BSTR, with a null string, and not an empty variant.
  bstrVal = s ? AllocOrThrow(s, std::wcslen(s)) : nullptr;
}

_variant_t::_variant_t(const char* s) {
  VariantInit(this);
  vt = VT_BSTR;
  bstrVal = FromAnsi(s);
}

_variant_t::_variant_t(IDispatch* p, bool addRef) {
  VariantInit(this);
  vt = VT_DISPATCH;
  pdispVal = p;
  // With addRef false the variant takes over the caller's reference. A null pointer is allowed and
  // keeps the kind VT_DISPATCH.
  if (p && addRef) p->AddRef();
}

_variant_t::_variant_t(bool v) {
  VariantInit(this);
  vt = VT_BOOL;
  boolVal = v ? VARIANT_TRUE : VARIANT_FALSE;
}

_variant_t::_variant_t(IUnknown* p, bool addRef) {
  VariantInit(this);
  vt = VT_UNKNOWN;
  punkVal = p;
  if (p && addRef) p->AddRef();
}

_variant_t::_variant_t(BYTE v) {
  VariantInit(this);
  vt = VT_UI1;
  bVal = v;
}

_variant_t::_variant_t(char v) {
  VariantInit(this);
  vt = VT_I1;
  cVal = v;
}

_variant_t::_variant_t(unsigned short v) {
  VariantInit(this);
  vt = VT_UI2;
  uiVal = v;
}

_variant_t::_variant_t(unsigned int v, VARTYPE vt) {
  VariantInit(this);
  CheckVt(vt, {VT_UI4, VT_UINT});
  this->vt = vt;
  if (vt == VT_UINT) {
    uintVal = v;
  } else {
    ulVal = v;
  }
}

_variant_t::_variant_t(unsigned long v) {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = v;
}

_variant_t::_variant_t(unsigned long long v) {
  VariantInit(this);
  vt = VT_UI8;
  ullVal = static_cast<ULONGLONG>(v);
}

// Without the cast this operator would call itself without end.
_variant_t& _variant_t::operator=(const _variant_t& v) { return *this = static_cast<const VARIANT&>(v); }

_variant_t& _variant_t::operator=(_variant_t&& v) noexcept {
  // Moving onto itself would clear the value before it is taken.
  if (this != &v) {
    VariantClear(this);
    static_cast<VARIANT&>(*this) = v;
    VariantInit(&v);
  }
  return *this;
}

_variant_t& _variant_t::operator=(const VARIANT& v) {
  HRESULT hr = VariantCopy(this, &v);
  if (FAILED(hr)) _com_issue_error(hr);
  return *this;
}

namespace {
// The value of v as kind vt: read directly when it already is, else through a converted copy.
template <class R, class Get>
R Extract(const _variant_t& v, VARTYPE vt, Get get) {
  // get must read the member that belongs to vt, as here nothing else checks it. Other kinds are
  // converted in a temporary, so v keeps its kind, and a failed conversion raises _com_error.
  if (v.vt == vt) return get(v);
  _variant_t t;
  t.ChangeType(vt, &v);
  return get(t);
}
}  // namespace

_variant_t::operator short() const { return Extract<short>(*this, VT_I2, [](const VARIANT& v) { return v.iVal; }); }
_variant_t::operator unsigned short() const {
  return Extract<unsigned short>(*this, VT_UI2, [](const VARIANT& v) { return v.uiVal; });
}
// Only VT_I4 is read directly; a VT_INT value takes the conversion path.
_variant_t::operator int() const { return Extract<int>(*this, VT_I4, [](const VARIANT& v) { return v.lVal; }); }
_variant_t::operator unsigned int() const {
  return Extract<unsigned int>(*this, VT_UI4, [](const VARIANT& v) { return v.ulVal; });
}
// Uses the same kind as the constructor from long, so such a value comes back without conversion.
_variant_t::operator long() const { return Extract<long>(*this, VT_I8, [](const VARIANT& v) { return v.llVal; }); }
_variant_t::operator unsigned long() const {
  return Extract<unsigned long>(*this, VT_UI8, [](const VARIANT& v) { return v.ullVal; });
}
_variant_t::operator float() const { return Extract<float>(*this, VT_R4, [](const VARIANT& v) { return v.fltVal; }); }
_variant_t::operator double() const { return Extract<double>(*this, VT_R8, [](const VARIANT& v) { return v.dblVal; }); }
_variant_t::operator bool() const {
  return Extract<bool>(*this, VT_BOOL, [](const VARIANT& v) { return v.boolVal != VARIANT_FALSE; });
}
_variant_t::operator BYTE() const { return Extract<BYTE>(*this, VT_UI1, [](const VARIANT& v) { return v.bVal; }); }
_variant_t::operator char() const { return Extract<char>(*this, VT_I1, [](const VARIANT& v) { return v.cVal; }); }
_variant_t::operator _bstr_t() const { return _bstr_t(*this); }

// Without src the value is converted in place. With another src the result replaces the value
// here, even when the kinds already agree.
void _variant_t::ChangeType(VARTYPE vt, const _variant_t* src) {
  if (!src) src = this;
  if (src == this && this->vt == vt) return;
  HRESULT hr = VariantChangeType(this, src, 0, vt);
  if (FAILED(hr)) _com_issue_error(hr);
}

void _variant_t::Clear() {
  HRESULT hr = VariantClear(this);
  if (FAILED(hr)) _com_issue_error(hr);
}

void _variant_t::Attach(VARIANT& v) {
  // The old value is freed before it is overwritten. If that fails the exception leaves v
  // untouched, still owned by the caller.
  Clear();
  static_cast<VARIANT&>(*this) = v;
  v.vt = VT_EMPTY;
}

// The returned VARIANT is a plain structure that frees nothing by itself, so the caller must clear
// it.
VARIANT _variant_t::Detach() {
  VARIANT out = *this;
  VariantInit(this);
  return out;
}

VARIANT* _variant_t::GetAddress() {
  // Whoever receives the address may overwrite the variant without clearing it, so nothing owned
  // may be left inside.
  Clear();
  return this;
}

// The new value is complete before the old one is replaced, so a failed allocation leaves this
// variant as it was.
void _variant_t::SetString(const char* s) { *this = _variant_t(s); }

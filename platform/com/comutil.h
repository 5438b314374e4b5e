// _bstr_t (shared, reference-counted BSTR) and _variant_t (a VARIANT that cleans up after itself).
// Failures (no memory, a conversion that cannot be made) go through _com_issue_error.
#pragma once
#include <atomic>
#include <compare>
#include <new>

#include "platform/com/comerror.h"
#include "platform/com/oaidl.h"
#include "platform/com/oleauto.h"

class _variant_t;
namespace qx::com {
class BorrowedBstr;
}

class _bstr_t {
 public:
  _bstr_t() noexcept = default;
  // A copy shares the string (a borrowed one, see qx::com::BorrowedBstr, is duplicated instead).
  _bstr_t(const _bstr_t& s) : data_(s.data_) {
    if (data_ && data_->borrowed) [[unlikely]]
      CopyBorrowed();
    else
      AddRefData();
  }
  _bstr_t(_bstr_t&& s) noexcept : data_(s.data_) { s.data_ = nullptr; }
  _bstr_t(const char* s);       // through CP_ACP; null gives a null _bstr_t
  _bstr_t(const wchar_t* s);    // copied; null gives a null _bstr_t
  _bstr_t(const _variant_t& v);  // VT_BSTR copied; other kinds converted (or _com_error)
  _bstr_t(BSTR bstr, bool copy);  // copy: duplicated with its length; otherwise owned from now on
  ~_bstr_t() {
    if (data_) ReleaseData();
  }

  _bstr_t& operator=(const _bstr_t& s);
  _bstr_t& operator=(_bstr_t&& s) noexcept;
  _bstr_t& operator=(const char* s) { return *this = _bstr_t(s); }
  _bstr_t& operator=(const wchar_t* s) { return *this = _bstr_t(s); }
  _bstr_t& operator=(const _variant_t& v);

  // Appending makes a new string: copies that shared the old one keep it.
  _bstr_t& operator+=(const _bstr_t& s);
  _bstr_t operator+(const _bstr_t& s) const;
  friend _bstr_t operator+(const char* a, const _bstr_t& b) { return _bstr_t(a) + b; }
  friend _bstr_t operator+(const wchar_t* a, const _bstr_t& b) { return _bstr_t(a) + b; }

  // A null _bstr_t gives a null pointer.
  operator const wchar_t*() const noexcept { return data_ ? data_->wstr : nullptr; }
  operator wchar_t*() const noexcept { return data_ ? data_->wstr : nullptr; }
  // The CP_ACP form, made once and kept with the shared string. Explicit, so that a _bstr_t given
  // to something that takes either text (CString, comparisons) means the wide one.
  explicit operator const char*() const;
  explicit operator char*() const { return const_cast<char*>(static_cast<const char*>(*this)); }

  bool operator!() const noexcept { return length() == 0; }
  // Null and empty compare equal (a null BSTR is empty text); order is by UTF-16-like unit value.
  friend bool operator==(const _bstr_t& a, const _bstr_t& b) noexcept { return a.Compare(b) == 0; }
  friend bool operator==(const _bstr_t& a, const wchar_t* b) noexcept { return a.Compare(b) == 0; }
  friend bool operator==(const _bstr_t& a, const char* b) { return a.Compare(_bstr_t(b)) == 0; }
  // Text objects (CString, CStringA) compare by their text.
  template <class S>
    requires requires(const S& s) { s.GetString(); }
  friend bool operator==(const _bstr_t& a, const S& s) {
    return a == _bstr_t(s.GetString());
  }
  friend std::strong_ordering operator<=>(const _bstr_t& a, const _bstr_t& b) noexcept { return a.Compare(b) <=> 0; }
  friend std::strong_ordering operator<=>(const _bstr_t& a, const wchar_t* b) noexcept { return a.Compare(b) <=> 0; }
  friend std::strong_ordering operator<=>(const _bstr_t& a, const char* b) { return a.Compare(_bstr_t(b)) <=> 0; }

  unsigned int length() const noexcept { return data_ ? SysStringLen(data_->wstr) : 0; }
  // A new BSTR (the caller frees it), or with copy = false the one held here.
  BSTR copy(bool copy = true) const;
  void Assign(BSTR s);         // a copy of s
  void Attach(BSTR s);         // takes ownership of s
  BSTR Detach();               // hands the string over; this becomes null (shared copies keep theirs)
  BSTR& GetBSTR();             // the held string, made (null) when there is none
  BSTR* GetAddress();          // frees the held string, for use as an out parameter

 private:
  friend class qx::com::BorrowedBstr;
  struct Data {
    explicit Data(BSTR s) noexcept : wstr(s) {}
    ~Data();
    std::atomic<long> refs{1};
    BSTR wstr;
    mutable std::atomic<char*> narrow{nullptr};
    bool borrowed = false;  // wstr belongs to someone else; never shared, copies duplicate it
  };
  void CopyBorrowed();  // data_ points at a borrowed string: hold a copy of it instead
  void AddRefData() noexcept {
    if (data_) data_->refs.fetch_add(1, std::memory_order_relaxed);
  }
  void ReleaseData() noexcept;
  int Compare(const _bstr_t& o) const noexcept;
  int Compare(const wchar_t* s) const noexcept;
  void Reset(BSTR s);

  Data* data_ = nullptr;
};

namespace qx::com {
// A _bstr_t showing a caller's BSTR for the length of a call, without copying it: the string stays
// the caller's and must outlive this object. Whoever copies the _bstr_t gets a string of its own,
// so nothing can hold on to the borrowed one. For handing a BSTR to code that takes a
// `const _bstr_t&` on a path where a copy per call would cost.
class BorrowedBstr {
 public:
  explicit BorrowedBstr(BSTR s) noexcept {
    if (!s) return;
    ::new (static_cast<void*>(&data_)) _bstr_t::Data(s);
    data_.borrowed = true;
    text_.data_ = &data_;
  }
  // The string is the caller's: only a narrow form made meanwhile is freed here.
  ~BorrowedBstr() {
    if (!text_.data_) return;
    text_.data_ = nullptr;
    delete[] data_.narrow.load(std::memory_order_relaxed);
  }
  BorrowedBstr(const BorrowedBstr&) = delete;
  BorrowedBstr& operator=(const BorrowedBstr&) = delete;
  const _bstr_t& get() const noexcept { return text_; }
  operator const _bstr_t&() const noexcept { return text_; }

 private:
  union {
    _bstr_t::Data data_;  // built only for a non-null string, never destroyed as a whole
  };
  _bstr_t text_;
};
}  // namespace qx::com

class _variant_t : public VARIANT {
 public:
  _variant_t() noexcept { VariantInit(this); }
  _variant_t(const VARIANT& v);
  _variant_t(const VARIANT* v);
  _variant_t(const _variant_t& v);
  _variant_t(_variant_t&& v) noexcept;
  _variant_t(VARIANT& v, bool copy);  // copy = false takes v over and leaves it VT_EMPTY
  _variant_t(short v, VARTYPE vt = VT_I2);  // VT_I2 or VT_BOOL
  _variant_t(int v, VARTYPE vt = VT_I4);    // VT_I4 (LONG), VT_INT, VT_ERROR or VT_BOOL
  _variant_t(long v);                       // 64-bit here: VT_I8
  _variant_t(long long v);                  // VT_I8
  _variant_t(float v);
  _variant_t(double v, VARTYPE vt = VT_R8);  // VT_R8 or VT_DATE
  _variant_t(const _bstr_t& s);
  _variant_t(const wchar_t* s);
  _variant_t(const char* s);  // through CP_ACP
  _variant_t(IDispatch* p, bool addRef = true);
  _variant_t(bool v);
  _variant_t(IUnknown* p, bool addRef = true);
  _variant_t(BYTE v);
  _variant_t(char v);
  _variant_t(unsigned short v);
  _variant_t(unsigned int v, VARTYPE vt = VT_UI4);  // VT_UI4 (ULONG, DWORD) or VT_UINT
  _variant_t(unsigned long v);                      // VT_UI8
  _variant_t(unsigned long long v);                 // VT_UI8
  ~_variant_t() { VariantClear(this); }

  _variant_t& operator=(const _variant_t& v);
  _variant_t& operator=(_variant_t&& v) noexcept;
  _variant_t& operator=(const VARIANT& v);

  // Extraction converts a copy (VariantChangeType); a failed conversion raises _com_error.
  operator short() const;
  operator unsigned short() const;
  operator int() const;           // VT_I4
  operator unsigned int() const;  // VT_UI4
  operator long() const;          // VT_I8
  operator unsigned long() const;  // VT_UI8
  operator float() const;
  operator double() const;
  operator bool() const;
  operator BYTE() const;
  operator char() const;
  operator _bstr_t() const;

  // Converts src (this when null) into this variant; a failure raises _com_error and leaves it.
  void ChangeType(VARTYPE vt, const _variant_t* src = nullptr);
  void Clear();
  void Attach(VARIANT& v);  // takes v over; v becomes VT_EMPTY
  VARIANT Detach();         // hands the value over; this becomes VT_EMPTY
  VARIANT& GetVARIANT() noexcept { return *this; }
  VARIANT* GetAddress();    // clears, for use as an out parameter
  void SetString(const char* s);  // VT_BSTR through CP_ACP
};

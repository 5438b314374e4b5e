// The ATL string subset the layer uses, over std::basic_string. CString is the wide one.
#pragma once
#include <algorithm>
#include <cstdarg>
#include <cwctype>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/base/wintypes.h"

namespace qx {
// The primary template is declared and never defined, so a CStringT over a third character type
// does not compile. Each specialization names its opposite width as Other and converts from it
// through CP_ACP.
template <class Ch>
struct StrTraits;
template <>
struct StrTraits<wchar_t> {
  using Other = char;
  // A null pointer has to be tested here, because AnsiToWide takes a std::string and building one
  // from null is undefined.
  static std::wstring FromOther(const char* s) { return s ? AnsiToWide(s) : std::wstring(); }
  static std::wstring FormatV(const wchar_t* f, va_list ap) { return ::qx::FormatV(f, ap); }
  template <class... A>
  static std::wstring Format(const wchar_t* f, const A&... a) { return ::qx::Format(f, a...); }
  static wchar_t Lower(wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); }
  static wchar_t Upper(wchar_t c) { return static_cast<wchar_t>(std::towupper(c)); }
  static bool Space(wchar_t c) { return std::iswspace(c) != 0; }
};
template <>
struct StrTraits<char> {
  using Other = wchar_t;
  static std::string FromOther(const wchar_t* s) { return s ? WideToAnsi(s) : std::string(); }
  static std::string FormatV(const char* f, va_list ap) { return ::qx::FormatVA(f, ap); }
  template <class... A>
  static std::string Format(const char* f, const A&... a) { return ::qx::FormatA(f, a...); }
  // Shifts only the 26 ASCII letters, whatever the locale: 'A' (65) becomes 'a' (97). The wide
  // version follows towlower and so the C locale.
  static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
  static char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
  // Matches the blank and codes 9 to 13. Comparing directly keeps negative char values away from
  // isspace, whose argument must fit an unsigned char.
  static bool Space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
};
}  // namespace qx

// All text lives in s_, so the length is stored and the text may contain zeros. The interface
// speaks int, with -1 for "not found", while std::basic_string speaks size_t and npos; the methods
// clamp or reject negative numbers before casting them. Constructors, assignment, appending and
// comparison take a null pointer as empty text.
template <class Ch>
class CStringT {
 public:
  using XCHAR = Ch;
  using PCXSTR = const Ch*;
  using Str = std::basic_string<Ch>;
  using Tr = qx::StrTraits<Ch>;
  using OtherCh = typename Tr::Other;

  CStringT() = default;
  CStringT(const Ch* s) : s_(s ? s : Str()) {}
  // Copies exactly n characters, zeros included, so s must have that many readable. A negative n
  // gives empty text.
  CStringT(const Ch* s, int n) : s_(s ? Str(s, n > 0 ? static_cast<size_t>(n) : 0) : Str()) {}
  CStringT(const OtherCh* s) : s_(Tr::FromOther(s)) {}
  CStringT(Ch c, int n = 1) : s_(n > 0 ? static_cast<size_t>(n) : 0, c) {}
  CStringT(const Str& s) : s_(s) {}
  CStringT(Str&& s) : s_(std::move(s)) {}
  // Enabled only for the opposite width. The text passes as a C pointer, so whatever follows an
  // embedded zero is not converted.
  template <class O, class = std::enable_if_t<std::is_same_v<O, OtherCh>>>
  CStringT(const CStringT<O>& o) : s_(Tr::FromOther(o.GetString())) {}

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const Ch* GetString() const { return s_.c_str(); }
  // The pointer is into s_ itself and holds only until the string is changed or destroyed.
  operator const Ch*() const { return s_.c_str(); }
  const Str& str() const { return s_; }
  Str& str() { return s_; }
  // Index checks come from at(): an index equal to the length throws std::out_of_range, and so
  // does a negative one, which turns into a huge size_t.
  Ch GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, Ch c) { s_.at(static_cast<size_t>(i)) = c; }
  Ch operator[](int i) const { return GetAt(i); }

  // The right side is first built as a separate Str, so s may point into this string's own text.
  CStringT& operator=(const Ch* s) { s_ = s ? s : Str(); return *this; }
  CStringT& operator=(const OtherCh* s) { s_ = Tr::FromOther(s); return *this; }
  CStringT& operator=(const Str& s) { s_ = s; return *this; }
  CStringT& operator=(Ch c) { s_.assign(1, c); return *this; }
  CStringT& operator+=(const CStringT& o) { s_ += o.s_; return *this; }
  CStringT& operator+=(const Ch* s) { if (s) s_ += s; return *this; }
  CStringT& operator+=(Ch c) { s_.push_back(c); return *this; }
  CStringT& operator+=(const Str& s) { s_ += s; return *this; }
  void Append(const Ch* s) { if (s) s_ += s; }
  void Append(const Ch* s, int n) { if (s && n > 0) s_.append(s, static_cast<size_t>(n)); }
  void AppendChar(Ch c) { s_.push_back(c); }

  // Reduces the result to -1, 0 or 1, since std::basic_string::compare promises only the sign.
  int Compare(const Ch* o) const { return s_.compare(o ? o : Str()) < 0 ? -1 : (s_.compare(o ? o : Str()) > 0 ? 1 : 0); }
  // Orders by the lowered text, which can differ from Compare: "Z" against "_" gives 1 here ('z'
  // is 0x7A, '_' is 0x5F) but -1 there, as 'Z' is 0x5A.
  int CompareNoCase(const Ch* o) const {
    Str a = Lowered(s_), b = Lowered(o ? Str(o) : Str());
    int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }

  // substr stops at the end of the text, so an n above the length returns everything.
  CStringT Left(int n) const { return n <= 0 ? CStringT() : CStringT(s_.substr(0, static_cast<size_t>(n))); }
  CStringT Right(int n) const {
    if (n <= 0) return CStringT();
    size_t k = std::min(static_cast<size_t>(n), s_.size());
    return CStringT(s_.substr(s_.size() - k));
  }
  CStringT Mid(int first) const { return Mid(first, GetLength()); }
  CStringT Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    // substr throws when it starts beyond the end, hence the test; a count that runs past the end
    // is merely cut.
    if (static_cast<size_t>(first) >= s_.size()) return CStringT();
    return CStringT(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
  }

  int Find(Ch c, int start = 0) const { return Pos(start < 0 ? Str::npos : s_.find(c, static_cast<size_t>(start))); }
  int Find(const Ch* sub, int start = 0) const {
    // A start equal to the length is allowed, so an empty sub is found there; anything further
    // gives -1.
    if (!sub || start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
    return Pos(s_.find(sub, static_cast<size_t>(start)));
  }
  int ReverseFind(Ch c) const { return Pos(s_.rfind(c)); }
  int FindOneOf(const Ch* set) const { return set ? Pos(s_.find_first_of(set)) : -1; }

  int Replace(const Ch* from, const Ch* to) {
    if (!from || !*from) return 0;
    // Both arguments are copied before the first change, so they may point into this string.
    Str f(from), t(to ? to : Str());
    int n = 0;
    // The search resumes after the inserted text, so a replacement containing the pattern still
    // ends: "a" to "aa" turns "aba" into "aabaa" and returns 2.
    for (size_t p = s_.find(f); p != Str::npos; p = s_.find(f, p + t.size())) {
      s_.replace(p, f.size(), t);
      ++n;
    }
    return n;
  }
  int Replace(Ch from, Ch to) {
    int n = 0;
    for (auto& c : s_) if (c == from) { c = to; ++n; }
    return n;
  }
  int Remove(Ch c) {
    size_t before = s_.size();
    s_.erase(std::remove(s_.begin(), s_.end(), c), s_.end());
    return static_cast<int>(before - s_.size());
  }
  int Insert(int i, const Ch* s) {
    if (i < 0) i = 0;
    // A position past the end appends. The return value is the new length, also when nothing was
    // inserted.
    if (static_cast<size_t>(i) > s_.size()) i = GetLength();
    if (s) s_.insert(static_cast<size_t>(i), s);
    return GetLength();
  }
  // Goes through a zero-terminated pair, so inserting the character 0 adds nothing.
  int Insert(int i, Ch c) { Ch b[2] = {c, 0}; return Insert(i, b); }
  int Delete(int i, int count = 1) {
    if (i < 0) i = 0;
    if (count > 0 && static_cast<size_t>(i) < s_.size()) s_.erase(static_cast<size_t>(i), static_cast<size_t>(count));
    return GetLength();
  }

  CStringT& MakeLower() { s_ = Lowered(s_); return *this; }
  CStringT& MakeUpper() { for (auto& c : s_) c = Tr::Upper(c); return *this; }
  CStringT& MakeReverse() { std::reverse(s_.begin(), s_.end()); return *this; }

  // Counts first and erases once, so the rest of the text moves a single time.
  CStringT& TrimLeft() { size_t i = 0; while (i < s_.size() && Tr::Space(s_[i])) ++i; s_.erase(0, i); return *this; }
  CStringT& TrimRight() { while (!s_.empty() && Tr::Space(s_.back())) s_.pop_back(); return *this; }
  // The right end goes first, which leaves less text to move when the left end is erased.
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& TrimLeft(Ch c) { size_t i = 0; while (i < s_.size() && s_[i] == c) ++i; s_.erase(0, i); return *this; }
  CStringT& TrimRight(Ch c) { while (!s_.empty() && s_.back() == c) s_.pop_back(); return *this; }
  CStringT& Trim(Ch c) { return TrimRight(c).TrimLeft(c); }
  // When every character is in the set the search gives npos; min turns that into the length and
  // the whole text goes.
  CStringT& TrimLeft(const Ch* set) { if (set) s_.erase(0, std::min(s_.size(), s_.find_first_not_of(set))); return *this; }
  CStringT& TrimRight(const Ch* set) {
    if (set) { size_t p = s_.find_last_not_of(set); s_.erase(p == Str::npos ? 0 : p + 1); }
    return *this;
  }
  CStringT& Trim(const Ch* set) { return TrimRight(set).TrimLeft(set); }

  CStringT SpanIncluding(const Ch* set) const {
    if (!set) return CStringT();
    size_t p = s_.find_first_not_of(set);
    return CStringT(s_.substr(0, p));
  }
  CStringT SpanExcluding(const Ch* set) const {
    // With no set nothing is excluded, so the whole text comes back, whereas SpanIncluding returns
    // nothing.
    if (!set) return *this;
    size_t p = s_.find_first_of(set);
    return CStringT(s_.substr(0, p));
  }
  // ATL Tokenize: skips leading delimiters; start becomes -1 after the last token.
  CStringT Tokenize(const Ch* delims, int& start) const {
    // This is where the loop ends: for "a,b" and "," start goes 0, 2, 4 while "a" and "b" are
    // returned, and the call with 4 sets -1. Callers must test start and not the text alone.
    if (start < 0 || static_cast<size_t>(start) >= s_.size()) { start = -1; return CStringT(); }
    // Without delimiters the rest is one token; start then equals the length, so the next call
    // ends the loop.
    if (!delims || !*delims) { CStringT r(s_.substr(static_cast<size_t>(start))); start = GetLength(); return r; }
    size_t b = s_.find_first_not_of(delims, static_cast<size_t>(start));
    if (b == Str::npos) { start = -1; return CStringT(); }
    size_t e = s_.find_first_of(delims, b);
    if (e == Str::npos) e = s_.size();
    start = static_cast<int>(e + 1);
    return CStringT(s_.substr(b, e - b));
  }

  // Templates rather than "...": a CString argument passes its text, as on Windows.
  template <class... A>
  void Format(const Ch* fmt, const A&... a) { s_ = Tr::Format(fmt, a...); }
  // The new text is complete before s_ is replaced, so an argument may point into this string's
  // old text.
  void FormatV(const Ch* fmt, va_list ap) { s_ = Tr::FormatV(fmt, ap); }
  template <class... A>
  void AppendFormat(const Ch* fmt, const A&... a) { s_ += Tr::Format(fmt, a...); }

  // The buffer stays valid until ReleaseBuffer; a length of -1 takes the text up to its first zero.
  Ch* GetBuffer(int minLen = 0) {
    size_t keep = s_.size();
    // The text grows with zeros and never shrinks, and GetLength counts them until ReleaseBuffer.
    // After GetBuffer(10) and five letters written over "ab", ReleaseBuffer() finds the first zero
    // at 5 and cuts there.
    if (minLen > 0 && static_cast<size_t>(minLen) > keep) s_.resize(static_cast<size_t>(minLen));
    buffer_len_ = keep;
    return s_.data();
  }
  Ch* GetBufferSetLength(int n) { s_.resize(n > 0 ? static_cast<size_t>(n) : 0); return s_.data(); }
  void ReleaseBuffer(int newLen = -1) {
    if (newLen < 0) {
      size_t z = s_.find(Ch(0));
      if (z != Str::npos) s_.resize(z);
    } else if (static_cast<size_t>(newLen) <= s_.size()) {
      s_.resize(static_cast<size_t>(newLen));
    }
    (void)buffer_len_;
  }
  void Preallocate(int n) { if (n > 0) s_.reserve(static_cast<size_t>(n)); }
  void Truncate(int n) { if (n >= 0 && static_cast<size_t>(n) < s_.size()) s_.resize(static_cast<size_t>(n)); }

  BSTR AllocSysString() const;  // in platform/com

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.s_ + b.s_); }
  // A null pointer on either side of the mixed forms adds nothing, by the constructor and += they
  // use.
  friend CStringT operator+(const CStringT& a, const Ch* b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(const Ch* a, const CStringT& b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(const CStringT& a, Ch b) { CStringT r(a); r += b; return r; }
  friend CStringT operator+(Ch a, const CStringT& b) { CStringT r(a); r += b; return r; }
  friend bool operator==(const CStringT& a, const CStringT& b) { return a.s_ == b.s_; }
  // Needed beside the form above: operator const Ch* would otherwise make the built-in pointer
  // comparison an equally good match. Null equals empty text.
  friend bool operator==(const CStringT& a, const Ch* b) { return a.s_ == (b ? b : Str()); }
  friend bool operator==(const Ch* a, const CStringT& b) { return b == a; }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, const Ch* b) { return !(a == b); }
  friend bool operator!=(const Ch* a, const CStringT& b) { return !(b == a); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.s_ < b.s_; }
  friend bool operator>(const CStringT& a, const CStringT& b) { return b.s_ < a.s_; }

 private:
  static int Pos(size_t p) { return p == Str::npos ? -1 : static_cast<int>(p); }
  static Str Lowered(Str s) { for (auto& c : s) c = Tr::Lower(c); return s; }
  Str s_;
  size_t buffer_len_ = 0;
};

typedef CStringT<wchar_t> CStringW;
typedef CStringT<char> CStringA;
typedef CStringW CString;

template <class Ch>
struct std::hash<CStringT<Ch>> {
  // Hashes the whole of s_, zeros included, just as operator== compares it, so equal strings get
  // equal hashes.
  size_t operator()(const CStringT<Ch>& s) const noexcept { return std::hash<std::basic_string<Ch>>()(s.str()); }
};

// ATL conversion macros as plain values.
#define CW2A(s) CStringA(s)
// The result is a temporary: a pointer taken from it dies at the end of the full expression, so
// store the string if it is needed longer.
#define CA2W(s) CStringW(s)
#define CT2A(s) CStringA(s)
#define CA2T(s) CStringW(s)
// T text is wide here, so given wide text this and CT2W copy without using a code page.
#define CW2T(s) CStringW(s)
#define CT2W(s) CStringW(s)

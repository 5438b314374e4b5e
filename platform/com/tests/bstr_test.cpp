// BSTR allocation and _bstr_t sharing and conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"

namespace {
// "中文" in code page 936.
const char kGbk[] = "\xD6\xD0\xCE\xC4";
// The same two characters as kGbk, written as escapes and taking one wchar_t each, so a test can
// convert in either direction and compare.
const wchar_t kWide[] = L"\u4E2D\u6587";

// Pins the process-wide ANSI code page to 936 while a test converts narrow text. Tests with plain
// ASCII text do without it.
class AcpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the change: saving afterwards would make TearDown restore 936 and leak it into
    // later tests.
    saved_ = qx::GetAnsiCodePage();
    qx::SetAnsiCodePage(936);
  }
  void TearDown() override { qx::SetAnsiCodePage(saved_); }
  UINT saved_ = 0;
};

TEST(Bstr, NullReadsAsEmptyAndFreesQuietly) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

// Two different empties appear here and in the test above: a null source gives a null BSTR, while
// L"" gives a real block that has a terminator and must be freed.
TEST(Bstr, LengthsKeepEmbeddedZerosAndEndInAZeroUnit) {
  const wchar_t text[] = {L'a', 0, L'b', L'c'};
  // The array has no terminator of its own, so the count alone bounds the read. The zero at b[4]
  // is added by the allocation and is not part of the length.
  BSTR b = SysAllocStringLen(text, 4);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 4u);
  EXPECT_EQ(SysStringByteLen(b), 4 * sizeof(wchar_t));
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[3], L'c');
  EXPECT_EQ(b[4], 0);
  SysFreeString(b);

  BSTR empty = SysAllocString(L"");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(SysStringLen(empty), 0u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);

  BSTR blank = SysAllocStringLen(nullptr, 3);  // room for three units, zeroed
  ASSERT_NE(blank, nullptr);
  EXPECT_EQ(SysStringLen(blank), 3u);
  EXPECT_EQ(blank[0], 0);
  SysFreeString(blank);
}

TEST(Bstr, ByteStringKeepsOddByteCounts) {
  const char bytes[] = {1, 2, 3, 4, 5};
  // The checks on b[1] and b[2] hold for a four-byte little-endian wchar_t: bytes 1 to 4 fill
  // b[0], 5 / 4 gives a length of one unit, and the fifth byte lands in b[1] followed by zero
  // padding.
  BSTR b = SysAllocStringByteLen(bytes, 5);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringByteLen(b), 5u);
  EXPECT_EQ(SysStringLen(b), 5u / sizeof(wchar_t));
  EXPECT_EQ(std::memcmp(b, bytes, 5), 0);
  // The partial unit and the one after it are zero-padded, so the text ends within the block.
  EXPECT_EQ(b[1], 5);
  EXPECT_EQ(b[2], 0);
  SysFreeString(b);
}

TEST(Bstr, ReAllocationMayReadFromTheOldString) {
  BSTR b = SysAllocString(L"hello world");
  // The source lies inside the string being replaced (offset 6 is "world"), so the text must be
  // copied before the old block goes away.
  ASSERT_TRUE(SysReAllocString(&b, b + 6));
  EXPECT_STREQ(b, L"world");
  ASSERT_TRUE(SysReAllocStringLen(&b, b, 3));
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_STREQ(b, L"wor");
  EXPECT_FALSE(SysReAllocString(nullptr, L"x"));
  SysFreeString(b);
}

// Windows takes the string itself (or a place inside it) as the source for any new length: the
// old text is kept as far as the new length reaches, the rest reads as zeros, nothing beyond the
// old block is read.
TEST(Bstr, ReAllocationFromItselfForAnyLength) {
  const std::wstring old = L"hello world";
  struct Case { size_t offset; UINT length; };
  // The lengths fall short of the 11 old units, match them, pass them by one and pass them by far.
  // {6, 5} ends exactly at the old end, and {11, 4} starts on the terminator, so it keeps nothing.
  const Case cases[] = {{0, 0}, {0, 3}, {0, 11}, {0, 12}, {0, 40}, {0, 1u << 20}, {6, 2}, {6, 5}, {6, 64}, {11, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "offset " << c.offset << ", length " << c.length);
    BSTR b = SysAllocString(old.c_str());
    ASSERT_TRUE(SysReAllocStringLen(&b, b + c.offset, c.length));
    ASSERT_EQ(SysStringLen(b), c.length);
    // substr cuts at the end of the text, which gives the expected result directly: offset 6 with
    // length 64 keeps the 5 units of "world", and offset 11 gives an empty string instead of
    // throwing.
    const std::wstring kept = old.substr(c.offset, c.length);
    EXPECT_EQ(std::wstring(b, kept.size()), kept);
    size_t nonZero = 0;
    // The bound includes c.length so that the terminator is checked too. For {0, 12} this looks at
    // b[11] and b[12]; for {0, 11} just at b[11].
    for (UINT i = static_cast<UINT>(kept.size()); i <= c.length; ++i) nonZero += b[i] != 0;
    EXPECT_EQ(nonZero, 0u) << "the part the old string lacks, and the terminator, are zero";
    SysFreeString(b);
  }
}

TEST_F(AcpTest, AllocSysStringKeepsTheWholeString) {
  CString s(L"a\u4E2Db");
  BSTR b = s.AllocSysString();
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_STREQ(b, L"a\u4E2Db");
  SysFreeString(b);

  // The narrow string is converted through code page 936, so four bytes become two units.
  BSTR fromNarrow = CStringA(kGbk).AllocSysString();
  EXPECT_STREQ(fromNarrow, kWide);
  SysFreeString(fromNarrow);
}

TEST(BstrT, NullBstrTPassesANullStringAndEqualsEmpty) {
  _bstr_t null;
  EXPECT_EQ(static_cast<const wchar_t*>(null), nullptr);
  EXPECT_EQ(static_cast<const char*>(null), nullptr);
  EXPECT_EQ(null.length(), 0u);
  EXPECT_TRUE(!null);
  // Comparison treats null and empty as equal, although the pointer conversions above keep null as
  // null.
  EXPECT_TRUE(null == L"");
  EXPECT_TRUE(null == _bstr_t(L""));
  // The casts choose between the wide and the narrow constructor; both must accept null.
  EXPECT_EQ(_bstr_t(static_cast<const wchar_t*>(nullptr)).length(), 0u);
  EXPECT_EQ(static_cast<const wchar_t*>(_bstr_t(static_cast<const char*>(nullptr))), nullptr);
  EXPECT_EQ(null.copy(), nullptr);
}

TEST(BstrT, CopiesShareOneStringAndAppendingUnshares) {
  _bstr_t a(L"abc");
  _bstr_t b = a;
  EXPECT_EQ(static_cast<const wchar_t*>(a), static_cast<const wchar_t*>(b));
  // Appending has to give b a string of its own first, or a would change with it.
  b += L"def";
  EXPECT_STREQ(static_cast<const wchar_t*>(a), L"abc");
  EXPECT_STREQ(static_cast<const wchar_t*>(b), L"abcdef");
  _bstr_t c = L"<" + a + L">";
  EXPECT_STREQ(static_cast<const wchar_t*>(c), L"<abc>");
  // The narrow operand is converted before it is appended; being ASCII, it does not depend on the
  // code page.
  _bstr_t d = a + "x";
  EXPECT_STREQ(static_cast<const wchar_t*>(d), L"abcx");
  EXPECT_EQ(a.length(), 3u);
}

TEST(BstrT, ComparesByContent) {
  _bstr_t a(L"abc");
  EXPECT_TRUE(a == L"abc");
  EXPECT_TRUE(L"abc" == a);
  EXPECT_TRUE(a != L"abd");
  EXPECT_TRUE(a < _bstr_t(L"abd"));
  EXPECT_TRUE(a > _bstr_t(L"ab"));
  EXPECT_TRUE(a >= L"abc");
  EXPECT_TRUE(a == "abc");
  // Units compare unsigned, as UTF-16 text does.
  EXPECT_TRUE(_bstr_t(L"\u00E9") > _bstr_t(L"z"));
  // Embedded zeros count.
  const wchar_t z[] = {L'a', 0, L'b'};
  // Passing false hands the BSTR over instead of copying it, so the test does not free it. The
  // length of 3 comes from the BSTR itself and not from a search for the first zero.
  _bstr_t withZero(SysAllocStringLen(z, 3), false);
  EXPECT_FALSE(withZero == _bstr_t(L"a"));
  EXPECT_EQ(withZero.length(), 3u);
}

TEST(BstrT, MixesWithCString) {
  _bstr_t b(L"abc");
  CString s(b);
  EXPECT_EQ(s, L"abc");
  CString assigned;
  assigned = b;
  EXPECT_TRUE(b == assigned);
  EXPECT_TRUE(assigned == b);
  EXPECT_TRUE(b != CString(L"abd"));
  EXPECT_TRUE(b == CStringA("abc"));
  EXPECT_EQ(CString(_bstr_t()), L"");
}

TEST_F(AcpTest, ChineseTextGoesThroughTheAnsiCodePage) {
  _bstr_t fromNarrow(kGbk);
  EXPECT_STREQ(static_cast<const wchar_t*>(fromNarrow), kWide);
  _bstr_t fromWide(kWide);
  EXPECT_STREQ(static_cast<const char*>(fromWide), kGbk);
  // The narrow form is made once and kept with the shared string.
  _bstr_t copy = fromWide;
  EXPECT_EQ(static_cast<const char*>(copy), static_cast<const char*>(fromWide));
  _bstr_t assigned;
  assigned = kGbk;
  EXPECT_TRUE(assigned == kWide);
}

TEST(BstrT, AttachDetachCopyAndOutParameters) {
  BSTR raw = SysAllocString(L"owned");
  // From here a owns raw, and the equal pointer below shows that nothing was copied.
  _bstr_t a(raw, false);
  EXPECT_EQ(static_cast<BSTR>(a), raw);

  BSTR dup = a.copy();
  EXPECT_NE(dup, raw);
  EXPECT_STREQ(dup, L"owned");
  SysFreeString(dup);
  // copy(false) lends the held pointer, which still belongs to a and must not be freed, unlike the
  // duplicate made by copy().
  EXPECT_EQ(a.copy(false), raw);

  // A shared string is handed over as a copy: the other holder keeps its own.
  _bstr_t shared = a;
  BSTR detached = a.Detach();
  EXPECT_EQ(static_cast<BSTR>(a), nullptr);
  EXPECT_STREQ(detached, L"owned");
  EXPECT_STREQ(static_cast<const wchar_t*>(shared), L"owned");
  SysFreeString(detached);
  // The only holder hands over its own string.
  BSTR mine = shared.Detach();
  EXPECT_EQ(mine, raw);
  SysFreeString(mine);

  _bstr_t out(L"previous");
  // GetAddress drops "previous" before it gives out the slot; otherwise a callee that fills the
  // slot would leak the old string.
  BSTR* slot = out.GetAddress();
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(L"filled");
  EXPECT_TRUE(out == L"filled");

  _bstr_t attached;
  attached.Attach(SysAllocString(L"one"));
  attached.Attach(SysAllocString(L"two"));  // the first is freed
  EXPECT_TRUE(attached == L"two");
  // Assign copies where Attach takes over, so both objects can free their own string.
  attached.Assign(static_cast<BSTR>(out));
  EXPECT_NE(static_cast<BSTR>(attached), static_cast<BSTR>(out));
  EXPECT_TRUE(attached == L"filled");

  _bstr_t none;
  EXPECT_EQ(none.GetBSTR(), nullptr);
  // GetBSTR returns a reference, so the assignment stores into the object, which then owns the new
  // string.
  none.GetBSTR() = SysAllocString(L"set");
  EXPECT_TRUE(none == L"set");
}

TEST(BstrT, FromVariants) {
  _variant_t text(L"hi");
  EXPECT_TRUE(_bstr_t(text) == L"hi");
  EXPECT_TRUE(_bstr_t(_variant_t(42)) == L"42");
  // A true VARIANT_BOOL is stored as -1, and the text shows that number.
  EXPECT_TRUE(_bstr_t(_variant_t(true)) == L"-1");
  _variant_t unk(static_cast<IUnknown*>(nullptr));
  try {
    _bstr_t b(unk);
    FAIL() << "an interface converts to no text";
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  _bstr_t viaOperator = static_cast<_bstr_t>(_variant_t(2.5));
  EXPECT_TRUE(viaOperator == L"2.5");
}
}  // namespace

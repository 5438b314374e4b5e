// VARIANT copy, clear and conversion; _variant_t; byte arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "platform/base/codepage.h"
#include "platform/com/tests/test_objects.h"

namespace {
// Checks VARIANT and _variant_t behaviour through small factories, text rendering and two tables
// of conversions. Make sets the kind and lets a callback fill the payload; the factories build on
// it, and Show turns a result into one string that a table row can state. The table tests run each
// row through VariantChangeType and compare kind, value and HRESULT. The remaining tests follow
// ownership: which variant holds a string, array or interface reference after a copy, conversion,
// move or clear. A raw VARIANT has no destructor, so tests clear those that own something, while
// _variant_t objects release theirs at scope end.
VARIANT Make(VARTYPE vt, std::function<void(VARIANT&)> fill) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  fill(v);
  return v;
}
VARIANT I4(LONG x) { return Make(VT_I4, [&](VARIANT& v) { v.lVal = x; }); }
VARIANT I8(LONGLONG x) { return Make(VT_I8, [&](VARIANT& v) { v.llVal = x; }); }
VARIANT UI4(ULONG x) { return Make(VT_UI4, [&](VARIANT& v) { v.ulVal = x; }); }
VARIANT R8(double x) { return Make(VT_R8, [&](VARIANT& v) { v.dblVal = x; }); }
// VARIANT_TRUE is -1, not 1, so a C++ bool has to be mapped and not assigned.
VARIANT Bool(bool x) { return Make(VT_BOOL, [&](VARIANT& v) { v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; }); }
// The returned variant owns the new string, so whoever receives it must clear it. A null s gives a
// VT_BSTR holding a null pointer, which the "null bstr" row relies on.
VARIANT Text(const wchar_t* s) { return Make(VT_BSTR, [&](VARIANT& v) { v.bstrVal = SysAllocString(s); }); }
// The payload stays zero from VariantInit. This also builds kinds the library does not know, such
// as 0x7F.
VARIANT Kind(VARTYPE vt) { return Make(vt, [](VARIANT&) {}); }

// The converted value as text, for one comparison per table row.
std::wstring Show(const VARIANT& v) {
  // The case must match the union member that the kind uses. Kinds without a case, such as
  // VT_DATE, print only their number.
  switch (v.vt) {
    case VT_EMPTY: return L"empty";
    case VT_NULL: return L"null";
    case VT_I1: return std::to_wstring(v.cVal);
    case VT_I2: return std::to_wstring(v.iVal);
    case VT_I4: return std::to_wstring(v.lVal);
    case VT_INT: return std::to_wstring(v.intVal);
    case VT_I8: return std::to_wstring(v.llVal);
    case VT_UI1: return std::to_wstring(v.bVal);
    case VT_UI2: return std::to_wstring(v.uiVal);
    case VT_UI4: return std::to_wstring(v.ulVal);
    case VT_UINT: return std::to_wstring(v.uintVal);
    case VT_UI8: return std::to_wstring(v.ullVal);
    // std::to_wstring prints six decimals, so 2.5 appears as "2.500000" in the expected strings.
    case VT_R4: return std::to_wstring(v.fltVal);
    case VT_R8: return std::to_wstring(v.dblVal);
    // A stored value such as 1 is neither of the two legal ones and shows as "bad bool", so a
    // conversion that forgets to normalise fails its row.
    case VT_BOOL: return v.boolVal == VARIANT_TRUE ? L"true" : (v.boolVal == VARIANT_FALSE ? L"false" : L"bad bool");
    // The quotes separate the text '42' from the number 42 and make an empty string visible.
    case VT_BSTR: return L"'" + std::wstring(v.bstrVal ? v.bstrVal : L"(null)") + L"'";
    default: return L"vt " + std::to_wstring(v.vt);
  }
}

// One conversion: the source, the target kind and flags, and the expected outcome.
struct Row {
  const char* name;
  // A function and not a stored VARIANT, so each run builds a fresh source that it may clear. It
  // is a plain function pointer, so the lambdas in the table cannot capture.
  VARIANT (*src)();
  VARTYPE vt;
  USHORT flags;
  HRESULT hr;
  // Failure rows leave this null; ChangeTypeTable reads it only when hr is a success code.
  const wchar_t* shown;  // on success
};

// The rows sit on the edges of the rules. Reals round half to even, so 2.5 gives 2 and 3.5 gives
// 4. VARIANT_TRUE is -1 for signed targets but all bits set for unsigned ones, hence 255 for
// VT_UI1. Text 9223372036854775807 must reach VT_I8 without passing through a double, which would
// round it up to 2^63 and overflow.
const Row kRows[] = {
    // numbers among each other
    {"i4 to i2", [] { return I4(-300); }, VT_I2, 0, S_OK, L"-300"},
    {"i4 to ui1 overflow", [] { return I4(300); }, VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
    {"negative to unsigned", [] { return I4(-1); }, VT_UI4, 0, DISP_E_OVERFLOW, nullptr},
    {"ui4 max to i4 overflow", [] { return UI4(0xFFFFFFFFu); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
    {"ui4 max to i8", [] { return UI4(0xFFFFFFFFu); }, VT_I8, 0, S_OK, L"4294967295"},
    {"i8 to int overflow", [] { return I8(1LL << 40); }, VT_INT, 0, DISP_E_OVERFLOW, nullptr},
    {"i8 to r8", [] { return I8(1LL << 40); }, VT_R8, 0, S_OK, L"1099511627776.000000"},
    {"r8 half rounds to even (down)", [] { return R8(2.5); }, VT_I4, 0, S_OK, L"2"},
    {"r8 half rounds to even (up)", [] { return R8(3.5); }, VT_I4, 0, S_OK, L"4"},
    {"r8 negative half", [] { return R8(-2.5); }, VT_INT, 0, S_OK, L"-2"},
    {"r8 to i4 overflow", [] { return R8(3e9); }, VT_I4, 0, DISP_E_OVERFLOW, nullptr},
    {"r8 to r4 overflow", [] { return R8(1e40); }, VT_R4, 0, DISP_E_OVERFLOW, nullptr},
    {"r8 to ui8 negative", [] { return R8(-0.6); }, VT_UI8, 0, DISP_E_OVERFLOW, nullptr},
    {"empty to i4", [] { return Kind(VT_EMPTY); }, VT_I4, 0, S_OK, L"0"},
    {"empty to bstr", [] { return Kind(VT_EMPTY); }, VT_BSTR, 0, S_OK, L"''"},
    // bools
    {"true to i4", [] { return Bool(true); }, VT_I4, 0, S_OK, L"-1"},
    {"true to ui1", [] { return Bool(true); }, VT_UI1, 0, S_OK, L"255"},
    {"false to ui2", [] { return Bool(false); }, VT_UI2, 0, S_OK, L"0"},
    {"true to bstr", [] { return Bool(true); }, VT_BSTR, 0, S_OK, L"'-1'"},
    {"true to bstr alpha", [] { return Bool(true); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK, L"'True'"},
    {"false to bstr alpha", [] { return Bool(false); }, VT_BSTR, VARIANT_ALPHABOOL, S_OK, L"'False'"},
    {"number to bool", [] { return I4(7); }, VT_BOOL, 0, S_OK, L"true"},
    {"zero to bool", [] { return R8(0.0); }, VT_BOOL, 0, S_OK, L"false"},
    // numbers to text
    {"i4 to bstr", [] { return I4(-42); }, VT_BSTR, 0, S_OK, L"'-42'"},
    {"r8 to bstr", [] { return R8(0.1); }, VT_BSTR, 0, S_OK, L"'0.1'"},
    {"large r8 to bstr", [] { return R8(1e20); }, VT_BSTR, 0, S_OK, L"'1E+20'"},
    {"ui4 to bstr", [] { return UI4(4000000000u); }, VT_BSTR, 0, S_OK, L"'4000000000'"},
    // text to numbers
    {"bstr to i4", [] { return Text(L"  42 "); }, VT_I4, 0, S_OK, L"42"},
    {"bstr to int negative", [] { return Text(L"-17"); }, VT_INT, 0, S_OK, L"-17"},
    {"bstr fraction rounds", [] { return Text(L"2.5"); }, VT_I4, 0, S_OK, L"2"},
    {"bstr exponent", [] { return Text(L"1e3"); }, VT_I4, 0, S_OK, L"1000"},
    {"bstr to i8 exact", [] { return Text(L"9223372036854775807"); }, VT_I8, 0, S_OK, L"9223372036854775807"},
    {"bstr to i8 overflow", [] { return Text(L"9223372036854775808"); }, VT_I8, 0, DISP_E_OVERFLOW, nullptr},
    {"bstr to ui1 overflow", [] { return Text(L"256"); }, VT_UI1, 0, DISP_E_OVERFLOW, nullptr},
    {"bstr to r8", [] { return Text(L"-0.25"); }, VT_R8, 0, S_OK, L"-0.250000"},
    {"bad text", [] { return Text(L"12abc"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"empty text", [] { return Text(L""); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"null bstr", [] { return Text(nullptr); }, VT_INT, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"blank text", [] { return Text(L"   "); }, VT_UI4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"sign only", [] { return Text(L"-"); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"text true", [] { return Text(L"True"); }, VT_BOOL, 0, S_OK, L"true"},
    {"text false any case", [] { return Text(L"fALSE"); }, VT_BOOL, 0, S_OK, L"false"},
    {"text number to bool", [] { return Text(L"0"); }, VT_BOOL, 0, S_OK, L"false"},
    {"bad text to bool", [] { return Text(L"yes"); }, VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr},
    // kinds that do not convert
    {"null to i4", [] { return Kind(VT_NULL); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"null to null", [] { return Kind(VT_NULL); }, VT_NULL, 0, S_OK, L"null"},
    {"error to i4", [] { return Make(VT_ERROR, [](VARIANT& v) { v.scode = E_FAIL; }); }, VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"i4 to unknown", [] { return I4(1); }, VT_UNKNOWN, 0, DISP_E_TYPEMISMATCH, nullptr},
    {"anything to empty", [] { return Text(L"x"); }, VT_EMPTY, 0, S_OK, L"empty"},
    {"bad source kind", [] { return Kind(0x7F); }, VT_I4, 0, DISP_E_BADVARTYPE, nullptr},
    {"bad target kind", [] { return I4(1); }, 0x7F, 0, DISP_E_BADVARTYPE, nullptr},
};

// Reals to text as Windows writes them: 7 significant digits for VT_R4 and 15 for VT_R8, halves
// away from zero, no exponent while the digits fit, "E+XX"/"E-XX" beyond.
TEST(Variant, RealsToTextAsWindowsWritesThem) {
  // The value is kept as a double for both kinds; vt decides whether it is narrowed to float
  // before the conversion.
  struct Case { VARTYPE vt; double value; const wchar_t* text; };
  // Plain digits are used while the decimals needed fit the precision. 5.6789e-5 needs 9 decimals,
  // which fits the 15 of VT_R8 but not the 7 of VT_R4, so the same number appears in both forms.
  // Likewise 1e-15 needs 15 decimals and stays plain, while 1.5e-15 needs 16 and takes an
  // exponent.
  const Case cases[] = {
      {VT_R8, 5.6789e-5, L"0.000056789"},
      {VT_R8, 0.1, L"0.1"},
      {VT_R8, 1.0 / 3, L"0.333333333333333"},
      {VT_R8, 2.0 / 3, L"0.666666666666667"},
      {VT_R8, 1.0 / 15, L"6.66666666666667E-02"},  // plain digits would need 16
      {VT_R8, 1e-15, L"0.000000000000001"},
      {VT_R8, 1.5e-15, L"1.5E-15"},
      {VT_R8, 0.1 + 0.2 - 0.3, L"5.55111512312578E-17"},
      {VT_R8, 123456789012345.0, L"123456789012345"},
      {VT_R8, 999999999999999.9, L"1E+15"},  // the rounding carries into a new digit
      {VT_R8, 1e15, L"1E+15"},
      {VT_R8, 1e20, L"1E+20"},
      {VT_R8, -2.5, L"-2.5"},
      {VT_R8, -0.0, L"0"},
      {VT_R8, 1e-300, L"1E-300"},
      {VT_R8, 4.9406564584124654e-324, L"4.94065645841247E-324"},
      {VT_R8, 1.7976931348623157e308, L"1.79769313486232E+308"},
      {VT_R4, 654322.25, L"654322.3"},  // an exact half: away from zero
      {VT_R4, -654322.25, L"-654322.3"},
      {VT_R4, 0.1, L"0.1"},
      {VT_R4, 1234567.0, L"1234567"},
      {VT_R4, 12345678.0, L"1.234568E+07"},
      {VT_R4, 1e7, L"1E+07"},
      {VT_R4, 0.7055475, L"0.7055475"},
      {VT_R4, 0.07055475, L"7.055475E-02"},
      {VT_R4, 5.6789e-5, L"5.6789E-05"},
      {VT_R4, 2.5, L"2.5"},
  };
  for (const Case& c : cases) {
    // Names the failing case by kind and value, since the rows have no name of their own.
    SCOPED_TRACE(testing::Message() << (c.vt == VT_R4 ? "R4 " : "R8 ") << c.value);
    // The cast to float happens before the call, so the digits come from the float's own binary
    // value. For 0.1 that is slightly more than 0.1, and rounding to 7 digits hides the
    // difference.
    VARIANT src = c.vt == VT_R4 ? Make(VT_R4, [&](VARIANT& v) { v.fltVal = static_cast<float>(c.value); }) : R8(c.value);
    VARIANT dst;
    VariantInit(&dst);
    // ASSERT and not EXPECT: after a failure dst would still be empty, and the next line would
    // build a string from a null bstrVal.
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    EXPECT_EQ(std::wstring(dst.bstrVal), c.text);
    VariantClear(&dst);
  }
}

// Runs each row with a fresh source and destination, so no row depends on an earlier one.
TEST(Variant, ChangeTypeTable) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    VARIANT src = row.src();
    // A recognisable value of a known kind: the failure branch can tell that neither the kind nor
    // the number was changed.
    VARIANT dst = I4(12345);  // untouched on failure
    HRESULT hr = VariantChangeType(&dst, &src, row.flags, row.vt);
    EXPECT_EQ(hr, row.hr);
    // Branches on the expected code, not the returned one, so a wrong result still gets the checks
    // of its row.
    if (SUCCEEDED(row.hr)) {
      EXPECT_EQ(dst.vt, row.vt);
      EXPECT_EQ(Show(dst), row.shown);
    } else {
      EXPECT_EQ(dst.vt, VT_I4);
      EXPECT_EQ(dst.lVal, 12345);
    }
    VariantClear(&dst);
    // The 0x7F source owns nothing, and VariantClear would refuse it with DISP_E_BADVARTYPE.
    if (src.vt != 0x7F) VariantClear(&src);
  }
}

// Source and destination are the same variant, so the text must be read before it is freed. On
// failure the string must survive with its kind.
TEST(Variant, ChangeTypeInPlaceFreesTheOldValue) {
  VARIANT v = Text(L"77");
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 77);
  VARIANT bad = Text(L"x");
  EXPECT_EQ(VariantChangeType(&bad, &bad, 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(bad.vt, VT_BSTR);
  VariantClear(&bad);
}

TEST(Variant, CopyAndClearManageStringsAndReferences) {
  VARIANT a = Text(L"text");
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  // Different pointers show that the text was duplicated; clearing a below must therefore leave b
  // readable.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_STREQ(b.bstrVal, L"text");
  VariantClear(&a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_STREQ(b.bstrVal, L"text");

  CComObject<CCounted>* object = nullptr;
  ASSERT_EQ(CComObject<CCounted>::CreateInstance(&object), S_OK);
  IFooPtr foo(object);
  // Assigning punkVal does not count a reference, so the callback adds the one that u will
  // release. With the reference of foo the total is 2.
  VARIANT u = Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = foo; foo->AddRef(); });
  EXPECT_EQ(RefCount(foo), 2u);
  ASSERT_EQ(VariantCopy(&b, &u), S_OK);  // b's string is freed, the interface gains a reference
  EXPECT_EQ(b.vt, VT_UNKNOWN);
  EXPECT_EQ(RefCount(foo), 3u);
  // A failed conversion in place must neither drop the reference nor take another, so the count
  // stays 3.
  ASSERT_EQ(VariantChangeType(&b, &b, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(RefCount(foo), 3u);
  VariantClear(&b);
  VariantClear(&u);
  EXPECT_EQ(RefCount(foo), 1u);
  // u is VT_EMPTY by now. Copying a variant onto itself returns S_OK before anything is cleared.
  EXPECT_EQ(VariantCopy(&u, &u), S_OK);

  VARIANT bogus = Kind(0x7F);
  EXPECT_EQ(VariantClear(&bogus), DISP_E_BADVARTYPE);
  // The source kind is checked before the destination is touched.
  EXPECT_EQ(VariantCopy(&b, &bogus), DISP_E_BADVARTYPE);
}

// VT_UNKNOWN becomes VT_DISPATCH only if the object answers QueryInterface for IDispatch.
TEST(Variant, UnknownAndDispatchConvertByInterface) {
  IFooPtr foo;
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&foo), S_OK);
  VARIANT u = Make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = foo; foo->AddRef(); });
  VARIANT d;
  VariantInit(&d);
  EXPECT_EQ(VariantChangeType(&d, &u, 0, VT_DISPATCH), DISP_E_TYPEMISMATCH);  // CCounted has no IDispatch
  // A null interface has no object to ask, so it converts to a null VT_DISPATCH.
  VARIANT n = Make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; });
  EXPECT_EQ(VariantChangeType(&d, &n, 0, VT_DISPATCH), S_OK);
  EXPECT_EQ(d.pdispVal, nullptr);
  VariantClear(&u);
  // Clearing u leaves just the reference of foo, so the refused query above leaked none.
  EXPECT_EQ(RefCount(foo), 1u);
}

TEST(Variant, ByteArraysCopyDeepAndDieWithTheirVariant) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_NE(a, nullptr);
  // Only byte vectors are served; other element kinds give null.
  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0, 4), nullptr);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  std::memcpy(data, "\x01\x02\x03\x04", 4);
  // SafeArrayAccessData took a lock, so the destroy is refused and the array stays usable for the
  // lines that follow.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  LONG lo = -1, hi = -1;
  SafeArrayGetLBound(a, 1, &lo);
  SafeArrayGetUBound(a, 1, &hi);
  EXPECT_EQ(lo, 0);
  // The upper bound is the last valid index, not the count: 4 bytes from index 0 end at 3.
  EXPECT_EQ(hi, 3);

  // From here v owns the array. It is freed by VariantClear(&v) at the end, so the test must not
  // call SafeArrayDestroy on it again.
  VARIANT v = Make(VT_ARRAY | VT_UI1, [&](VARIANT& x) { x.parray = a; });
  _variant_t copy(v);
  ASSERT_EQ(copy.vt, VT_ARRAY | VT_UI1);
  // A different descriptor, and equal bytes below, show that the copy has storage of its own.
  EXPECT_NE(copy.parray, a);
  EXPECT_EQ(std::memcmp(copy.parray->pvData, "\x01\x02\x03\x04", 4), 0);
  VARIANT asText;
  VariantInit(&asText);
  EXPECT_EQ(VariantChangeType(&asText, &v, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // Succeeds only because the lock count is back at zero.
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(VariantT, ConstructorsGiveTheirKinds) {
  // The kind is listed apart from the value because several constructors take it as an optional
  // second argument.
  struct Case {
    _variant_t v;
    VARTYPE vt;
    std::wstring shown;
  };
  // The casts choose the constructor, as a bare literal would select the int one. The short 5
  // given as VT_BOOL must be stored as VARIANT_TRUE, since Show would print a raw 5 as "bad bool".
  Case cases[] = {
      {_variant_t(static_cast<short>(-3)), VT_I2, L"-3"},
      {_variant_t(static_cast<short>(5), VT_BOOL), VT_BOOL, L"true"},
      {_variant_t(7), VT_I4, L"7"},
      {_variant_t(7, VT_INT), VT_INT, L"7"},
      {_variant_t(static_cast<LONGLONG>(1) << 40), VT_I8, L"1099511627776"},
      {_variant_t(2.5f), VT_R4, L"2.500000"},
      {_variant_t(4.25), VT_R8, L"4.250000"},
      {_variant_t(true), VT_BOOL, L"true"},
      {_variant_t(static_cast<BYTE>(200)), VT_UI1, L"200"},
      {_variant_t('x'), VT_I1, L"120"},
      {_variant_t(static_cast<unsigned short>(65535)), VT_UI2, L"65535"},
      {_variant_t(static_cast<DWORD>(4000000000u)), VT_UI4, L"4000000000"},
      {_variant_t(3u, VT_UINT), VT_UINT, L"3"},
      {_variant_t(static_cast<ULONGLONG>(1) << 63), VT_UI8, L"9223372036854775808"},
      {_variant_t(L"wide"), VT_BSTR, L"'wide'"},
      {_variant_t(_bstr_t(L"shared")), VT_BSTR, L"'shared'"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.v.vt, c.vt);
    EXPECT_EQ(Show(c.v), c.shown);
  }
  // Tested outside the table because Show has no case for VT_DATE.
  _variant_t date(1700000000.0, VT_DATE);
  EXPECT_EQ(date.vt, VT_DATE);
  EXPECT_EQ(date.date, 1700000000.0);
  // An integer constructor accepts only kinds it can store as an integer; a string kind raises.
  EXPECT_THROW(_variant_t(1, VT_BSTR), _com_error);
}

// A cast to a C++ type either yields the converted value or throws _com_error with the HRESULT of
// the failed conversion.
TEST(VariantT, ExtractionConvertsOrRaises) {
  _variant_t text(L" 300 ");
  EXPECT_EQ(static_cast<int>(text), 300);
  EXPECT_EQ(static_cast<long>(text), 300);
  EXPECT_EQ(static_cast<double>(text), 300.0);
  EXPECT_EQ(text.vt, VT_BSTR);  // extraction converts a copy
  try {
    // 300 is above 255, the largest BYTE. The cast to void only discards the result.
    static_cast<void>(static_cast<BYTE>(text));
    // Reached only if nothing was thrown.
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_OVERFLOW);
  }
  _variant_t word(L"word");
  try {
    static_cast<void>(static_cast<int>(word));
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }
  EXPECT_TRUE(static_cast<bool>(_variant_t(L"true")));
  EXPECT_EQ(static_cast<unsigned int>(_variant_t(static_cast<short>(9))), 9u);
  EXPECT_TRUE(static_cast<_bstr_t>(_variant_t(-5)) == L"-5");
}

TEST(VariantT, ChangeTypeClearAttachDetach) {
  _variant_t v(L"12");
  v.ChangeType(VT_I4);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);
  EXPECT_THROW(v.ChangeType(VT_UNKNOWN), _com_error);
  // The failed change leaves the kind as it was.
  EXPECT_EQ(v.vt, VT_I4);
  _variant_t other(L"3.5");
  // With a second argument the value comes from other and replaces what v held. 3.5 rounds half to
  // even, giving 4.
  v.ChangeType(VT_I2, &other);
  EXPECT_EQ(v.vt, VT_I2);
  EXPECT_EQ(v.iVal, 4);

  VARIANT raw = Text(L"raw");
  // This pointer is followed through four owners: raw, attached, back and owner. It must stay the
  // same, as each step hands the string over without copying, and each giver ends as VT_EMPTY so
  // that the string is freed once.
  BSTR held = raw.bstrVal;
  _variant_t attached;
  attached.Attach(raw);
  EXPECT_EQ(raw.vt, VT_EMPTY);
  EXPECT_EQ(attached.bstrVal, held);
  VARIANT back = attached.Detach();
  EXPECT_EQ(attached.vt, VT_EMPTY);
  EXPECT_EQ(back.bstrVal, held);
  // The false argument means take over instead of copy, which is why back is emptied.
  _variant_t owner(back, false);
  EXPECT_EQ(back.vt, VT_EMPTY);
  EXPECT_EQ(owner.bstrVal, held);

  owner.Clear();
  EXPECT_EQ(owner.vt, VT_EMPTY);
  _variant_t filled(5);
  // GetAddress clears the old value first, so the pointer can serve as an output argument without
  // leaking what was held.
  VARIANT* out = filled.GetAddress();
  EXPECT_EQ(out, &filled.GetVARIANT());
  EXPECT_EQ(out->vt, VT_EMPTY);

  _variant_t a(L"a");
  _variant_t b = a;
  EXPECT_NE(a.bstrVal, b.bstrVal);
  // A move passes the string on and leaves a empty, unlike the copy above, which duplicated it.
  _variant_t moved = std::move(a);
  EXPECT_EQ(a.vt, VT_EMPTY);
  EXPECT_STREQ(moved.bstrVal, L"a");
  b = moved;
  EXPECT_STREQ(b.bstrVal, L"a");
  // Assigning a number replaces the string and the kind together.
  b = 5;
  EXPECT_EQ(b.vt, VT_I4);
}

TEST(VariantT, SetStringAndNarrowTextUseTheAnsiCodePage) {
  // The code page is shared by the whole process, so it is restored at the end for the tests that
  // run later.
  UINT saved = qx::GetAnsiCodePage();
  qx::SetAnsiCodePage(936);
  _variant_t v;
  // In code page 936 these four bytes form two characters of two bytes each, so the expected text
  // has two code units.
  v.SetString("\xD6\xD0\xCE\xC4");
  EXPECT_EQ(v.vt, VT_BSTR);
  EXPECT_STREQ(v.bstrVal, L"\u4E2D\u6587");
  _variant_t n("\xCE\xC4");
  EXPECT_STREQ(n.bstrVal, L"\u6587");
  qx::SetAnsiCodePage(saved);
}

TEST(VariantT, HoldsInterfacesWithAReference) {
  IFooPtr foo;
  ASSERT_EQ(qx::com::CreateObject<CCounted>(&foo), S_OK);
  {
    _variant_t v(static_cast<IUnknown*>(foo));
    EXPECT_EQ(v.vt, VT_UNKNOWN);
    EXPECT_EQ(RefCount(foo), 2u);
    _variant_t copy = v;
    EXPECT_EQ(RefCount(foo), 3u);
    // false means that no reference is added, yet the destructor still releases one. The AddRef
    // below balances this: the count reaches 4, and v, copy and noRef release three, leaving 1.
    _variant_t noRef(static_cast<IUnknown*>(foo), false);
    foo->AddRef();  // noRef's release takes this one
  }
  EXPECT_EQ(RefCount(foo), 1u);
}
}  // namespace

/*
 * Pins the output of the printf-like formatter to the Microsoft run-time's rules, through the free
 * functions Format, FormatA and FormatV, the CString members, and the variant that appends UTF-8
 * to a buffer. Most tests fill a table whose entries already hold the formatted result, then
 * compare each with the wanted text. The UTF-8 test has no fixed text for its table: it formats
 * the same arguments by the wide route, converts that result and expects equal bytes. One test
 * covers other CString operations.
 */
#include <gtest/gtest.h>

#include "platform/base/cstring.h"
#include "platform/base/format.h"

TEST(Format, WideRulesOfTheMicrosoftRuntime) {
  struct Case { std::wstring got, want; };
  // In a wide format %s takes wide text and %S narrow text. The value 2.25 lies exactly halfway
  // between 2.2 and 2.3 and is stored exactly, so the expected 2.2 also fixes the rounding to
  // even.
  const Case cases[] = {
      {qx::Format(L"%s|%c", L"wide", L'w'), L"wide|w"},
      {qx::Format(L"%S|%C", "narrow", 'n'), L"narrow|n"},
      {qx::Format(L"%I64d %I64u", static_cast<long long>(-5000000000LL), 18000000000ULL), L"-5000000000 18000000000"},
      {qx::Format(L"%ld %lx %lu", static_cast<LONG>(-1), static_cast<ULONG>(0xBEEF), static_cast<ULONG>(4294967295u)), L"-1 beef 4294967295"},
      {qx::Format(L"%x %X %08x", 255, 255, 0x1234), L"ff FF 00001234"},
      {qx::Format(L"[%5s][%-5s][%.2s]", L"ab", L"ab", L"abcdef"), L"[   ab][ab   ][ab]"},
      {qx::Format(L"[%*d][%-*d]", 4, 7, 3, 7), L"[   7][7  ]"},
      {qx::Format(L"%.3f %5.1f", 3.14159, 2.25), L"3.142   2.2"},
      {qx::Format(L"100%%"), L"100%"},
      {qx::Format(L"%s", static_cast<const wchar_t*>(nullptr)), L"(null)"},
      {qx::Format(L"%hs %ls", "h", L"l"), L"h l"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, NarrowFormatTakesNarrowStrings) {
  // The letters swap roles in a narrow format: %s now takes narrow text and %S wide text.
  EXPECT_EQ(qx::FormatA("%s-%S-%d", "a", L"b", 3), "a-b-3");
}

// What the Microsoft run-time prints for the conversions where C libraries differ or where our
// own widths (32-bit long, %I64) matter.
TEST(Format, NumbersAsTheMicrosoftRuntimePrintsThem) {
  // Target for the %n case below; it must still be 0 at the end.
  int dummy = 0;
  struct Case { std::wstring got, want; };
  // Short sizes keep the low bits: 70000 - 65536 = 4464 for %hd and 300 - 256 = 44 for %hhd. A
  // precision switches off the 0 flag for integers, so %05.3d prints 7 as two spaces and 007, and
  // zero with precision 0 prints nothing. A minus flag also beats the 0 flag, and a negative *
  // width means left alignment.
  const Case cases[] = {
      {qx::Format(L"%lx|%lX|%ld", static_cast<LONG>(-1), static_cast<LONG>(-2), static_cast<LONG>(INT32_MIN)),
       L"ffffffff|FFFFFFFE|-2147483648"},
      {qx::Format(L"%x %u", -1, -1), L"ffffffff 4294967295"},
      {qx::Format(L"%I64x|%I64X|%I64d", 0x123456789abcdef0LL, -1LL, INT64_MIN),
       L"123456789abcdef0|FFFFFFFFFFFFFFFF|-9223372036854775808"},
      {qx::Format(L"%lld %llu %Iu", -7LL, 18446744073709551615ULL, static_cast<size_t>(-1)),
       L"-7 18446744073709551615 18446744073709551615"},
      {qx::Format(L"[%-08d][%08d][%-8d]", 42, -42, 42), L"[42      ][-0000042][42      ]"},
      {qx::Format(L"%+d %+d % d %+.2f", 5, -5, 5, 1.5), L"+5 -5  5 +1.50"},
      {qx::Format(L"%.*d|%05.3d|%.0d|", 5, 42, 7, 0), L"00042|  007||"},
      {qx::Format(L"%#x %#X %#o %#x", 255, 255, 8, 0), L"0xff 0XFF 010 0"},
      {qx::Format(L"%hd %hu %hhd %hhu", 70000, 65537, 300, 257), L"4464 1 44 1"},
      {qx::Format(L"%e|%E|%.2e", 12345.678, 0.00012, -1.0), L"1.234568e+04|1.200000E-04|-1.00e+00"},
      {qx::Format(L"%g %g %G", 0.0001, 1e20, 1e-10), L"0.0001 1e+20 1E-10"},
      {qx::Format(L"%*.*f|%-*d|", 8, 3, 3.14159, -4, 1), L"   3.142|1   |"},
      // "%00X": repeated flags, no width: a byte below 16 keeps one digit.
      {qx::Format(L"%00X%00X%00X", 0x0A, 0xAB, 0), L"AAB0"},
      {qx::Format(L"%%%02x%.2x", 0xE4, 5), L"%e405"},
      {qx::Format(L"%p", reinterpret_cast<void*>(0x1234)), L"0000000000001234"},
      {qx::Format(L"%ld(%s)", static_cast<LONG>(12), L"ms"), L"12(ms)"},
      {qx::Format(L"%d,%d,%d,%d,%d", 1, -2, 3, -4, 5), L"1,-2,3,-4,5"},
      // Unknown conversions are copied and take no argument; %n writes nothing.
      {qx::Format(L"%y %d", 5), L"%y 5"},
      {qx::Format(L"a%nb%d", &dummy, 3), L"ab3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // %n writes nothing but still consumes its pointer, or the %d after it would not have printed 3.
  // An unknown conversion such as %y leaves its argument for the next one.
  EXPECT_EQ(dummy, 0);
}

TEST(Format, TextAndCharacters) {
  struct Case { std::wstring got, want; };
  // Width and precision count characters, not bytes: one Chinese character in %3s gets two spaces.
  // A negative * precision means no limit, while a precision also cuts the text standing in for a
  // null pointer, so %.3S gives "(nu".
  const Case cases[] = {
      // The 0 flag pads text with zeros in the Microsoft run-time.
      {qx::Format(L"[%05s][%-05s][%03c]", L"ab", L"ab", L'x'), L"[000ab][ab   ][00x]"},
      {qx::Format(L"[%-5c][%3s][%.1s][%.0s]", L'x', L"\u4e2d", L"\u4e2d\u6587", L"abc"), L"[x    ][  \u4e2d][\u4e2d][]"},
      {qx::Format(L"[%*s][%-*s]", -4, L"a", 3, L"b"), L"[a   ][b  ]"},
      {qx::Format(L"%.*s|", -1, L"whole"), L"whole|"},
      // Narrow arguments in a wide format are read in the ANSI code page (936).
      {qx::Format(L"%S|%hs|%C", "\xc4\xe3\xba\xc3", "ok", 'A'), L"\u4f60\u597d|ok|A"},
      {qx::Format(L"%c%lc%wc", L'\u4e2d', L'\u6587', L'!'), L"\u4e2d\u6587!"},
      {qx::Format(L"%S|%.3S", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), L"(null)|(nu"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  // The output is narrow here, so wide arguments are converted to code page 936, two bytes for
  // each Chinese character.
  EXPECT_EQ(qx::FormatA("%S|%lc|%C", L"\u4f60\u597d", L'\u4e2d', L'B'), "\xc4\xe3\xba\xc3|\xd6\xd0|B");
}

TEST(Format, StringObjectsPassTheirText) {
  CString name(L"Alice");
  std::wstring where(L"room");
  CStringA narrow("bytes");
  const wchar_t array[] = L"arr";
  // String objects go in without a cast, but the conversion still has to match their character
  // width: the narrow one needs %S.
  EXPECT_EQ(qx::Format(L"%s@%s/%S/%s", name, where, narrow, array), L"Alice@room/bytes/arr");
  CString s;
  s.Format(L"%s=%d", name, 7);
  EXPECT_EQ(s, L"Alice=7");
  // The string is both destination and argument, so its old text must be read before the append
  // changes it.
  s.AppendFormat(L";%s", s);  // its own text as an argument
  EXPECT_EQ(s, L"Alice=7;Alice=7");
  CStringA a;
  a.Format("%s-%S", narrow, name);
  EXPECT_EQ(a, "bytes-Alice");
}

TEST(Format, LongOutputIsNotCut) {
  EXPECT_EQ(qx::Format(L"%300d", 1).size(), 300u);
  // One digit, the point and 400 decimals make 402 characters.
  EXPECT_EQ(qx::Format(L"%.400f", 1.0).size(), 402u);
  EXPECT_EQ(qx::Format(L"%-600s|", L"x").size(), 601u);
  // Absurd widths are clamped instead of exhausting memory.
  EXPECT_LE(qx::Format(L"%999999999d", 1).size(), 70000u);
}

TEST(Format, NullFormatGivesEmptyText) {
  EXPECT_EQ(qx::Format(static_cast<const wchar_t*>(nullptr)), L"");
  CString s(L"old");
  s.Format(static_cast<const wchar_t*>(nullptr));
  // A null format replaces the old text with nothing; it does not leave "old" in place.
  EXPECT_EQ(s, L"");
}

TEST(CString, AtlSubset) {
  CString s(L"  Hello, World  ");
  s.Trim();
  EXPECT_EQ(s, L"Hello, World");
  EXPECT_EQ(s.Find(L','), 5);
  EXPECT_EQ(s.Find(L"World"), 7);
  EXPECT_EQ(s.ReverseFind(L'o'), 8);
  EXPECT_EQ(s.Left(5), L"Hello");
  EXPECT_EQ(s.Right(5), L"World");
  EXPECT_EQ(s.Mid(7, 100), L"World");
  EXPECT_EQ(s.Mid(100), L"");
  EXPECT_EQ(s.CompareNoCase(L"hello, world"), 0);
  CString t = s;
  EXPECT_EQ(t.Replace(L"o", L"00"), 2);
  EXPECT_EQ(t, L"Hell00, W00rld");
  CString f;
  f.Format(L"%s=%d", L"n", 42);
  EXPECT_EQ(f, L"n=42");
  int pos = 0;
  CString list(L";a;;b;");
  EXPECT_EQ(list.Tokenize(L";", pos), L"a");
  EXPECT_EQ(list.Tokenize(L";", pos), L"b");
  // Only the trailing delimiter is left, so this call returns empty text and sets pos to -1.
  EXPECT_EQ(list.Tokenize(L";", pos), L"");
  EXPECT_EQ(pos, -1);
  CString b;
  wchar_t* p = b.GetBuffer(10);
  wcscpy(p, L"abc");
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 3);
}

namespace {
// The buffer starts with text of its own, so a call that overwrites instead of appending is
// caught.
std::string Utf8Of(bool escape, const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::string out = "pre:";
  qx::AppendFormatUtf8V(&out, fmt, ap, escape);
  va_end(ap);
  return out;
}
// The reference route for the same format and arguments. A va_list can't be walked twice, so each
// case passes its arguments to both helpers.
std::wstring WideOf(const wchar_t* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::wstring out = qx::FormatV(fmt, ap);
  va_end(ap);
  return out;
}
}  // namespace

// The UTF-8 form appended straight to a buffer has the bytes of the wide text converted whole:
// a UTF-16 pair split between the format and an argument is still one character, a lone half or a
// non-scalar is U+FFFD, wherever it stands; escaped line breaks become "\n" and "\r".
TEST(Format, Utf8AppendHasTheBytesOfTheConvertedWideText) {
  // The two halves make U+1F600 when they meet, and the third value lies just beyond the last code
  // point, U+10FFFF. The cases put the halves in the format, in an argument or in two neighbouring
  // arguments, so joining them has to work across the pieces of output.
  const wchar_t pairHigh[] = {0xD83D, 0};
  const wchar_t pairLow[] = {0xDE00, 0};
  const wchar_t above[] = {static_cast<wchar_t>(0x110000), 0};
  struct Case {
    std::string got;
    std::wstring wide;
  };
  const Case cases[] = {
      {Utf8Of(false, L"uuid:%I64d, type:%d.", 7301234567890123LL, 1), WideOf(L"uuid:%I64d, type:%d.", 7301234567890123LL, 1)},
      {Utf8Of(false, L"%s|%-6s|%.2s|%5s", L"\x4F60\x597D", L"ab", L"abc", L"x"), WideOf(L"%s|%-6s|%.2s|%5s", L"\x4F60\x597D", L"ab", L"abc", L"x")},
      {Utf8Of(false, L"\xD83D%s", pairLow), WideOf(L"\xD83D%s", pairLow)},
      {Utf8Of(false, L"%s\xDE00", pairHigh), WideOf(L"%s\xDE00", pairHigh)},
      {Utf8Of(false, L"%s%s", pairHigh, pairLow), WideOf(L"%s%s", pairHigh, pairLow)},
      {Utf8Of(false, L"%s end", pairHigh), WideOf(L"%s end", pairHigh)},
      {Utf8Of(false, L"tail %s", pairHigh), WideOf(L"tail %s", pairHigh)},
      {Utf8Of(false, L"%s %c", above, static_cast<wchar_t>(0xDC00)), WideOf(L"%s %c", above, static_cast<wchar_t>(0xDC00))},
      {Utf8Of(false, L"%S|%x|%08X|%+d|%5.1f|%%|%q", "narrow", 255, 0xBEEF, 3, 2.25), WideOf(L"%S|%x|%08X|%+d|%5.1f|%%|%q", "narrow", 255, 0xBEEF, 3, 2.25)},
      {Utf8Of(false, L"%d %u %i", INT32_MIN, 4294967295u, 0), WideOf(L"%d %u %i", INT32_MIN, 4294967295u, 0)},
      {Utf8Of(false, L"%s", static_cast<const wchar_t*>(nullptr)), WideOf(L"%s", static_cast<const wchar_t*>(nullptr))},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, "pre:" + qx::WideToUtf8Std(c.wide));

  // Escaping covers line breaks from the format as well as from the argument; without it both pass
  // through unchanged.
  EXPECT_EQ(Utf8Of(true, L"a\nb\r%s", L"c\r\nd"), "pre:a\\nb\\rc\\r\\nd");
  EXPECT_EQ(Utf8Of(false, L"a\n%s", L"\r"), "pre:a\n\r");
}

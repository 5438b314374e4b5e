#include <gtest/gtest.h>

#include "platform/base/cstring.h"
#include "platform/base/format.h"

TEST(Format, WideRulesOfTheMicrosoftRuntime) {
  struct Case { std::wstring got, want; };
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
  EXPECT_EQ(qx::FormatA("%s-%S-%d", "a", L"b", 3), "a-b-3");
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
  EXPECT_EQ(list.Tokenize(L";", pos), L"");
  EXPECT_EQ(pos, -1);
  CString b;
  wchar_t* p = b.GetBuffer(10);
  wcscpy(p, L"abc");
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 3);
}

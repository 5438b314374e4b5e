/*
 * Exercises CString and CStringA at their edges: arguments out of range, null pointers, empty
 * patterns, in-place edits, direct buffer access and conversion between narrow and wide text. Each
 * test builds its own strings, so the tests share no state and can run in any order. Within a test
 * the order matters, since many edits work on what the previous one left and check both the
 * returned value and the text.
 */
#include <gtest/gtest.h>

#include "platform/base/cstring.h"

TEST(CStringEdges, OutOfRangeArgumentsAreClamped) {
  const CString s(L"abcdef");
  struct Case { CString got; const wchar_t* want; };
  const Case cases[] = {
      {s.Left(-1), L""},         {s.Left(0), L""},           {s.Left(100), L"abcdef"},
      {s.Right(-3), L""},        {s.Right(100), L"abcdef"},  {s.Mid(-2, 3), L"abc"},
      {s.Mid(2, -1), L""},       {s.Mid(4, 100), L"ef"},     {s.Mid(6), L""},
      {CString().Left(3), L""},  {CString().Mid(0), L""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(s.Find(L'c', 3), -1);
  EXPECT_EQ(s.Find(L'a', 100), -1);
  EXPECT_EQ(s.Find(L"ef", 7), -1);
  // An empty pattern matches right where the search starts, while a null pattern is not found at
  // all.
  EXPECT_EQ(s.Find(L"", 2), 2);
  EXPECT_EQ(s.Find(static_cast<const wchar_t*>(nullptr)), -1);
  EXPECT_EQ(s.ReverseFind(L'z'), -1);
  // The result is the first position in the text that holds any of the listed characters: d at 3
  // comes before f at 5, whatever their order in the list.
  EXPECT_EQ(s.FindOneOf(L"xfd"), 3);
}

TEST(CStringEdges, EditingOperations) {
  CString r(L"aXa");
  EXPECT_EQ(r.Replace(L"a", L"aa"), 2);  // a replacement holding the pattern is not rescanned
  EXPECT_EQ(r, L"aaXaa");
  EXPECT_EQ(r.Replace(L"", L"z"), 0);
  // A null replacement counts as empty text, so both "aa" runs disappear from "aaXaa".
  EXPECT_EQ(r.Replace(L"aa", nullptr), 2);
  EXPECT_EQ(r, L"X");
  EXPECT_EQ(r.Replace(L'X', L'Y'), 1);
  EXPECT_EQ(r, L"Y");

  CString d(L"hello");
  // Delete and Insert return the new length. Only "lo" is left to delete from index 3, which
  // leaves 3 characters; a start past the end changes nothing.
  EXPECT_EQ(d.Delete(3, 100), 3);
  EXPECT_EQ(d, L"hel");
  EXPECT_EQ(d.Delete(10), 3);
  EXPECT_EQ(d.Insert(100, L"!"), 4);
  EXPECT_EQ(d.Insert(-5, L'>'), 5);
  EXPECT_EQ(d, L">hel!");
  // Remove returns the number of characters taken out, unlike Delete above.
  EXPECT_EQ(d.Remove(L'l'), 1);
  EXPECT_EQ(d, L">he!");

  CString t(L"  \t\r\n");
  EXPECT_EQ(t.Trim(), L"");
  CString u(L"xxabcxx");
  // Each trim works on a copy, because trimming changes the string it is called on.
  EXPECT_EQ(CString(u).Trim(L'x'), L"abc");
  EXPECT_EQ(CString(u).TrimLeft(L"xa"), L"bcxx");
  EXPECT_EQ(CString(u).TrimRight(L"xc"), L"xxab");
  EXPECT_EQ(CString(L"xxxx").TrimRight(L"x"), L"");
  EXPECT_EQ(CString(L"123abc").SpanIncluding(L"0123456789"), L"123");
  EXPECT_EQ(CString(L"key=value").SpanExcluding(L"=;"), L"key");
  EXPECT_EQ(CString(L"MiXeD").MakeUpper(), L"MIXED");
  EXPECT_EQ(CString(L"MiXeD").MakeLower(), L"mixed");
  EXPECT_EQ(CString(L"abc").MakeReverse(), L"cba");
}

TEST(CStringEdges, TokenizeEndsWithMinusOne) {
  struct Case { const wchar_t* text; const wchar_t* delims; std::vector<std::wstring> tokens; };
  const Case cases[] = {
      {L";;a;;b;;", L";", {L"a", L"b"}},
      {L"a, b,c", L", ", {L"a", L"b", L"c"}},
      {L";;;", L";", {}},
      {L"", L";", {}},
      {L"whole", L"", {L"whole"}},  // no delimiters: the rest once, then the end (no endless loop)
  };
  for (const auto& c : cases) {
    CString s(c.text);
    std::vector<std::wstring> got;
    int pos = 0;
    // pos carries the scan from one call to the next and becomes -1 when no token is left, so it
    // is tested before the token is stored. The guard stops a Tokenize that never reaches -1.
    for (int guard = 0; guard < 10; ++guard) {
      CString tok = s.Tokenize(c.delims, pos);
      if (pos == -1) break;
      got.push_back(tok.str());
    }
    EXPECT_EQ(got, c.tokens) << c.text;
    EXPECT_EQ(pos, -1) << c.text;
  }
}

TEST(CStringEdges, BuffersNullsAndComparisons) {
  CString b(L"abc");
  wchar_t* p = b.GetBuffer(8);
  EXPECT_EQ(p[0], L'a');
  wcscpy(p, L"abcdefg");
  // The explicit length cuts the seven characters written to four; without an argument, as below,
  // the length runs up to the terminator.
  b.ReleaseBuffer(4);
  EXPECT_EQ(b, L"abcd");
  p = b.GetBufferSetLength(2);
  p[1] = L'Z';
  b.ReleaseBuffer();
  EXPECT_EQ(b, L"aZ");

  CString n(static_cast<const wchar_t*>(nullptr));
  EXPECT_TRUE(n.IsEmpty());
  n += static_cast<const wchar_t*>(nullptr);
  EXPECT_EQ(n + L"x", L"x");
  EXPECT_TRUE(n == static_cast<const wchar_t*>(nullptr));
  CString withNul(L"a\0b", 3);
  EXPECT_EQ(withNul.GetLength(), 3);

  EXPECT_LT(CString(L"abc").Compare(L"abd"), 0);
  EXPECT_GT(CString(L"b").Compare(L"abc"), 0);
  EXPECT_EQ(CString(L"ABC").CompareNoCase(L"abc"), 0);
  EXPECT_LT(CString(L"ABC").CompareNoCase(L"abd"), 0);
  // Null compares as empty text, so any non-empty string is greater.
  EXPECT_EQ(CString(L"x").Compare(nullptr), 1);
}

TEST(CStringEdges, NarrowAndWideConvertThroughTheAnsiCodePage) {
  CStringA a(L"\u4e2d\u6587 ok");
  EXPECT_EQ(a, "\xd6\xd0\xce\xc4 ok");
  CString w(a);
  EXPECT_EQ(w, L"\u4e2d\u6587 ok");
  CStringA viaMacro = CW2A(L"\u4e2d");
  EXPECT_EQ(viaMacro, "\xd6\xd0");
}

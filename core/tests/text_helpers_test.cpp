/*
 * Tables of inputs and expected results for the text helpers: UTF-8 in both directions, code
 * pages, GUID text, HTML escaping and account ids. Output strings often start with some old text,
 * so a helper that appends to it or leaves it in place is caught. One test holds the UTF-8 helpers
 * against the code-page converter, the parameter tree and the JSON reader, so a change to how
 * ill-formed text is treated has to be made in all of them alike.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/TextHelpers.h"
#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/zqcore/xparam.h"

namespace {
// Writes bytes as upper-case pairs with a blank between them, so a failed comparison can be read:
// the bytes of U+00E9 give "C3 A9". An empty input gives an empty text.
std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  // The unsigned type matters: with a signed char a byte such as 0xC3 would be negative, and c >>
  // 4 would index before the table.
  for (unsigned char c : bytes) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Converts with the helper under test. A refusal is recorded as a test failure but does not stop
// the caller, which then gets whatever the output holds.
std::string Utf8Of(const std::wstring& w) {
  CStringA out("junk");
  EXPECT_TRUE(WideToUtf8(CString(w), out));
  return out.str();
}

TEST(WideToUtf8, EncodesEachCharacterInTheShortestForm) {
  struct Case { std::wstring in; std::string hex; };
  // The rows sit on the edges between lengths: U+07FF is the last character with two bytes, U+0800
  // the first with three, U+FFFF the last with three and U+10000 the first with four. The pair
  // D83D DE00 stands for 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600, hence the same four bytes as
  // the single character. Rows that hold such a character in one element need a wchar_t of more
  // than 16 bits.
  const Case cases[] = {
      {L"", ""},
      {L"A~", "41 7E"},
      {L"\u00e9", "C3 A9"},
      {L"\u07ff", "DF BF"},
      {L"\u0800", "E0 A0 80"},
      {L"\u4e2d\u6587", "E4 B8 AD E6 96 87"},
      {L"\uffff", "EF BF BF"},
      // Outside the basic plane: one 4-byte sequence, not two 3-byte ones.
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), "F0 9F 98 80"},
      {std::wstring(1, static_cast<wchar_t>(0x10000)), "F0 90 80 80"},
      {std::wstring(1, static_cast<wchar_t>(0x10FFFF)), "F4 8F BF BF"},
      // A UTF-16 pair carried in wide text is the same character.
      {std::wstring{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)}, "F0 9F 98 80"},
      // Lone surrogates and non-characters cannot be written as UTF-8.
      {std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}, "61 EF BF BD 62"},
      {std::wstring{static_cast<wchar_t>(0xDE00), static_cast<wchar_t>(0xD83D)}, "EF BF BD EF BF BD"},
      {std::wstring(1, static_cast<wchar_t>(0x110000)), "EF BF BD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    EXPECT_EQ(Hex(Utf8Of(c.in)), c.hex);
  }
}

// One row for both decoding tests; the name shows up in the trace of a failing row.
struct DecodeCase {
  const char* name;
  std::string in;
  std::wstring want;
};

TEST(Utf8ToWide, DecodesWellFormedInput) {
  const DecodeCase cases[] = {
      {"empty", "", L""},
      {"ascii", "Hello, world", L"Hello, world"},
      {"two bytes", "caf\xC3\xA9", L"caf\u00e9"},
      {"three bytes", "\xE4\xB8\xAD\xE6\x96\x87", L"\u4e2d\u6587"},
      {"four bytes give the whole character", "x\xF0\x9F\x98\x80y", std::wstring{L'x', 0x1F600, L'y'}},
      {"highest character", "\xF4\x8F\xBF\xBF", std::wstring(1, static_cast<wchar_t>(0x10FFFF))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CString out(L"junk");
    // The input is passed as a zero-terminated pointer, so a row cannot contain a zero byte.
    ASSERT_TRUE(Utf8ToWide(c.in.c_str(), out));
    EXPECT_EQ(out.str(), c.want);
  }
}

// One U+FFFD per maximal subpart: the longest start of a well-formed sequence, or else one byte.
TEST(Utf8ToWide, IllFormedInputGivesOneReplacementPerMaximalSubpart) {
  // E4 B8 is a correct start of a three-byte sequence, so cut short it gives one R. C0 can start
  // nothing and AF cannot stand alone, so C0 AF gives two. After F4 the second byte may be at most
  // 8F, so in F4 90 80 80 no byte joins the next and there are four.
  const wchar_t R = 0xFFFD;
  // After ED a second byte above 9F is ill-formed, so one encoded surrogate gives three R. A high
  // one directly followed by a low one is the exception and becomes a single character. Some
  // literals are split, as in "\x80" "bcdef", because a hex escape would otherwise take in the
  // letters that follow.
  const DecodeCase cases[] = {
      {"stray continuation byte", "a\x80" "bcdef", std::wstring{L'a', R} + L"bcdef"},
      {"byte 0xFF", "\xFF" "ab", std::wstring{R} + L"ab"},
      {"byte 0xF8", "\xF8\x88\x80\x80\x80", std::wstring(5, R)},
      {"lead byte followed by ASCII", "\xC3" "A", std::wstring{R} + L"A"},
      {"three-byte start cut by ASCII is one subpart", "\xE4\xB8" "Z", std::wstring{R} + L"Z"},
      {"overlong slash", "\xC0\xAF", std::wstring{R, R}},
      {"overlong zero does not end the text", "\xC0\x80" "x", std::wstring{R, R} + L"x"},
      {"overlong three bytes", "\xE0\x80\xAF", std::wstring{R, R, R}},
      {"overlong four bytes", "\xF0\x80\x80\xAF", std::wstring{R, R, R, R}},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80" "k", std::wstring{R, R, R, R} + L"k"},
      {"an encoded surrogate", "a\xED\xA0\x80" "b", std::wstring{L'a', R, R, R, L'b'}},
      {"a pair written as two 3-byte sequences is its character", "\xED\xA0\xBD\xED\xB8\x80", L"\U0001F600"},
      {"a high unit before a high unit", "\xED\xA0\xBD\xED\xA0\xBD", std::wstring(6, R)},
      {"a low unit before a high unit", "\xED\xB8\x80\xED\xA0\xBD", std::wstring(6, R)},
      {"a high unit cut by the end", "\xED\xA0\xBD\xED\xB8", std::wstring(5, R)},
      {"sequence cut by the end", "ab\xE4\xB8", std::wstring{L'a', L'b', R}},
      {"four-byte sequence cut by the end", "ab\xF0\x9F\x98", std::wstring{L'a', L'b', R}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CString out;
    ASSERT_TRUE(Utf8ToWide(c.in.c_str(), out));
    EXPECT_EQ(out.str(), c.want);
  }
}

TEST(Utf8ToWide, NullInputIsRefusedAndLeavesTheOutputAlone) {
  CString out(L"kept");
  EXPECT_FALSE(Utf8ToWide(nullptr, out));
  EXPECT_EQ(out, L"kept");
}

// Every character survives the round trip and costs the bytes UTF-8 gives it.
TEST(Utf8RoundTrip, AllPlanes) {
  std::wstring text;
  size_t expectBytes = 0;
  // Goes through each value below 0x900, which covers the steps from one to two and from two to
  // three bytes, and then takes every 61st. It starts at 1 because a zero would end the text when
  // it is read back through c_str().
  for (char32_t cp = 1; cp <= 0x10FFFF; cp += (cp < 0x900 ? 1 : 61)) {
    // Surrogates have no UTF-8 form of their own; they would come back as U+FFFD and spoil the
    // comparison.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    text.push_back(static_cast<wchar_t>(cp));
    // For example, 0x7FF adds two bytes and 0x800 adds three.
    expectBytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  const std::string bytes = Utf8Of(text);
  EXPECT_EQ(bytes.size(), expectBytes);
  CString back;
  ASSERT_TRUE(Utf8ToWide(bytes.c_str(), back));
  // Compared inside EXPECT_TRUE, so a failure does not print the whole text.
  EXPECT_TRUE(back.str() == text);
}

// The text helpers, the code-page converter, the parameter-tree reader and writer and the JSON
// facade give the same characters for the same bytes, ill-formed ones included.
TEST(Utf8Codec, EveryReaderAndWriterAgrees) {
  // These bytes are pasted into XML as they are, so a row must not contain a quote, "<" or "&".
  const std::string readCases[] = {
      "plain", "\xE0\x80", "\xED\xA0", "\xF0\x80", "\xF4\x90", "a\xE4\xB8", "\xC0\xAF\xFF",
      "\xED\xA0\xBD\xED\xB8\x80", "\xF0\x9F\x98\x80\xE4\xB8\xAD",
  };
  for (const std::string& in : readCases) {
    SCOPED_TRACE(Hex(in));
    CString helper;
    ASSERT_TRUE(Utf8ToWide(in.c_str(), helper));
    EXPECT_EQ(qx::MultiByteToWide(CP_UTF8, in), helper.str());

    IXParamPtr tree;
    ASSERT_EQ(S_OK, qx::zqcore::NewXParam(&tree));
    // The same bytes stand in an attribute and in the element text, so both ways of reading them
    // are compared with the helper.
    const std::string xml = "<r a=\"" + in + "\">" + in + "</r>";
    ASSERT_EQ(S_OK, qx::zqcore::LoadXParamFromBytes(tree, xml.data(), xml.size()));
    BSTR attr = nullptr;
    ASSERT_EQ(S_OK, tree->GetStringByName(L"a", &attr));
    // The length comes from the BSTR itself and not from a search for the terminating zero. The
    // string belongs to the caller and is freed below.
    EXPECT_EQ(std::wstring(attr, SysStringLen(attr)), helper.str());
    SysFreeString(attr);
    IXParamNodePtr root;
    ASSERT_EQ(S_OK, tree->GetRoot(&root));
    // GetText lends a pointer and a length, so nothing is freed for it here.
    const wchar_t* text = nullptr;
    int length = 0;
    ASSERT_TRUE(root->GetText(&text, &length, nullptr));
    EXPECT_EQ(std::wstring(text, static_cast<size_t>(length)), helper.str());
  }

  const wchar_t hi = 0xD83D, lo = 0xDE00;
  // No row has characters that XML or JSON would escape, so the expected text can be put between
  // quotes directly.
  const std::wstring writeCases[] = {
      L"plain",
      std::wstring(1, static_cast<wchar_t>(0x1F600)),
      std::wstring{hi, lo},       // a pair carried in wide text
      std::wstring{L'a', hi},     // lone high surrogate
      std::wstring{lo, hi, L'b'}, // a pair in the wrong order
      std::wstring(1, static_cast<wchar_t>(0x110000)),
  };
  for (const std::wstring& in : writeCases) {
    CStringA helper;
    ASSERT_TRUE(WideToUtf8(CString(in), helper));
    SCOPED_TRACE(Hex(helper.str()));
    EXPECT_EQ(qx::WideToMultiByte(CP_UTF8, in), helper.str());

    IXParamPtr tree;
    ASSERT_EQ(S_OK, qx::zqcore::NewXParam(&tree));
    ASSERT_EQ(S_OK, tree->SetStringByName(L"a", in.c_str()));
    std::string xml;
    ASSERT_EQ(S_OK, qx::zqcore::SaveXParamToBytes(tree, L"", L"", L"utf-8", &xml));
    // Searching with both quotes included means that extra or missing bytes in the value fail too.
    EXPECT_NE(xml.find("a=\"" + helper.str() + "\""), std::string::npos) << xml;

    // JSON reads the wide text through the same writer; the string it gives back is what the
    // UTF-8 form decodes to.
    json_spirit::wmValue v;
    ASSERT_TRUE(json_spirit::read(L"\"" + in + L"\"", v));
    EXPECT_EQ(v.get_str(), qx::Utf8ToWideStd(helper.str()));
  }
}

TEST(TakeBstr, KeepsTheWholeTextAndAcceptsNull) {
  BSTR b = SysAllocStringLen(L"a\0b", 3);
  // The test does not free b afterwards; the string is handed over with this call.
  CString s = TakeBstr(b);
  EXPECT_EQ(s.GetLength(), 3) << "an embedded zero does not cut the text";
  EXPECT_EQ(s[2], L'b');
  EXPECT_TRUE(TakeBstr(nullptr).IsEmpty());
}

TEST(CodePageConversion, UsesTheGivenCodePage) {
  // In code page 936 each of these two characters takes two bytes, so four bytes give two
  // characters.
  EXPECT_EQ(NarrowToWide("\xD6\xD0\xCE\xC4", 936), L"\u4e2d\u6587");
  EXPECT_EQ(NarrowToWide(std::string("\xE4\xB8\xAD", 3), CP_UTF8), L"\u4e2d");
  // The cast picks the overload for a narrow pointer, where null gives an empty text. The
  // std::string overload knows its length, so the zero in "a\0b" further down is kept and the
  // result has 3 characters.
  EXPECT_EQ(NarrowToWide(static_cast<const char*>(nullptr), 936), L"");
  EXPECT_EQ(NarrowToWide(std::string("a\0b", 3), CP_UTF8).GetLength(), 3);
  EXPECT_EQ(WideToNarrow(L"\u4e2d\u6587", 936), "\xD6\xD0\xCE\xC4");
  EXPECT_EQ(WideToNarrow(L"\u4e2d", CP_UTF8), "\xE4\xB8\xAD");
  EXPECT_EQ(WideToNarrow(L"abc", 936), "abc");
}

TEST(GuidToString, RegistryFormOrEmptyOnFailure) {
  GuidHolder h;
  ASSERT_TRUE(qx::GuidFromString(L"{7FA9DAF9-67CD-4C73-8A27-7FFDDAE362F8}", &h.guid));
  EXPECT_EQ(GuidToString(h), L"{7FA9DAF9-67CD-4C73-8A27-7FFDDAE362F8}");
  // The guid is still valid here; the failure code alone makes the result empty.
  h.failure = E_FAIL;
  EXPECT_EQ(GuidToString(h), L"");
  GuidHolder fresh;
  fresh.failure = CoCreateGuid(&fresh.guid);
  ASSERT_EQ(fresh.failure, S_OK);
  CString text = GuidToString(fresh);
  // 32 hex digits, 4 hyphens and 2 braces make 38.
  EXPECT_EQ(text.GetLength(), 38);
  GUID parsed;
  ASSERT_TRUE(qx::GuidFromString(text, &parsed));
  EXPECT_TRUE(parsed == fresh.guid);
}

TEST(HtmlEncodeText, EscapesMarkupBlanksAndLineBreaks) {
  struct Case { const wchar_t* in; const wchar_t* want; };
  // A return followed by a line feed counts as one break, while a lone return, line feed or
  // vertical tab is a break each. So "\r\r\n\n" splits into return, return with line feed, and
  // line feed, which makes three, but "\n\r" makes two. A form feed passes through. An "&" is
  // escaped even where it already begins an entity.
  const Case cases[] = {
      {L"a<b", L"a&lt;b"},
      {L"a b", L"a&nbsp;b"},
      {L"it's", L"it&#039;s"},
      {L"x > y && \"q\"", L"x&nbsp;&gt;&nbsp;y&nbsp;&amp;&amp;&nbsp;&quot;q&quot;"},
      {L"\t", L"&nbsp;&nbsp;&nbsp;"},
      {L"1\r\n2", L"1<br>2"},
      {L"1\r2", L"1<br>2"},
      {L"1\n2\v3", L"1<br>2<br>3"},
      {L"\r\r\n\n", L"<br><br><br>"},
      {L"\n\r", L"<br><br>"},
      {L"page\fbreak", L"page\fbreak"},
      {L"&amp;", L"&amp;amp;"},
      {L"\u4e2d\u6587", L"\u4e2d\u6587"},
      {L"", L""},
  };
  for (const auto& c : cases) {
    CString out(L"previous");
    HtmlEncodeText(out, c.in, static_cast<int>(wcslen(c.in)));
    EXPECT_EQ(out, c.want) << CStringA(c.in).GetString();
  }
}

TEST(HtmlEncodeText, StopsAtTheLengthOrAtAZero) {
  struct Case { const wchar_t* in; int length; const wchar_t* want; };
  // The text ends at the given length or at the first zero, whichever comes first: "ab\0<d" with
  // length 5 gives "ab". A length of zero or less gives an empty text, and the old output is
  // cleared all the same.
  const Case cases[] = {
      {L"abc<d", 3, L"abc"},
      {L"ab\0<d", 5, L"ab"},
      {L"ab", 0, L""},
      {L"ab", -1, L""},
      // The line feed lies past the length, so the return is a lone one.
      {L"a\r\nb", 2, L"a<br>"},
      {L"a\r\nb", 3, L"a<br>"},
  };
  for (const auto& c : cases) {
    CString out(L"previous");
    HtmlEncodeText(out, c.in, c.length);
    EXPECT_EQ(out, c.want) << c.length;
  }
  CString out(L"previous");
  // A null text gives an empty result even with a positive length.
  HtmlEncodeText(out, nullptr, 10);
  EXPECT_EQ(out, L"");
}

TEST(AccountIds, SameMainAccount) {
  struct Case { const wchar_t* a; const wchar_t* b; bool same; };
  // The main account is the part before the first colon, compared with regard to case. "a:b:c" and
  // "a:x" both give "a". ":x" gives an empty main account, which equals that of ":y" and of an
  // empty id but not that of "x".
  const Case cases[] = {
      {L"dodaveroalice:sales", L"dodaveroalice:support", true},
      {L"dodaveroalice", L"dodaveroalice:support", true},
      {L"dodaveroalice", L"dodaveroalice", true},
      {L"dodaveroAlice:1", L"dodaveroalice:1", false},
      {L"dodaveroalice", L"dodaverobob", false},
      {L"a:b:c", L"a:x", true},
      {L":x", L":y", true},
      {L":x", L"x", false},
      {L"", L"", true},
      {L"", L":only", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsSameMainAccount(c.a, c.b), c.same) << CStringA(c.a).GetString() << " / " << CStringA(c.b).GetString();
}

TEST(AccountIds, WholesaleSitePrefix) {
  struct Case { const wchar_t* id; bool yes; };
  // The id has to begin with the whole of dezodire in any case, and the prefix alone is enough.
  // One letter short, one letter different or a letter in front gives false.
  const Case cases[] = {
      {L"dezodirebuyer", true}, {L"DEZODIREbuyer", true}, {L"DeZoDiRe", true},   {L"dezodir", false},
      {L"", false},             {L"dodaverobuyer", false}, {L"xdezodire", false}, {L"dezodir3buyer", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsZorChnUser(c.id), c.yes) << CStringA(c.id).GetString();
}
}  // namespace

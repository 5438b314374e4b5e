/*
 * Pins down three URL helpers through tables of inputs and expected results: reading one
 * parameter's value, completing and splitting an address, and percent-encoding text for a given
 * code page. The first two write into a string the caller passes in, so the tests check that
 * string as well as the return value. Failure is shown by empty results, not by exceptions. The
 * helpers are independent of each other, and no state is carried from one test to the next.
 */
#include <gtest/gtest.h>

#include "core/UrlHelpers.h"

namespace {
// The key includes its "=". A hit counts at the start of the text or after a separator such as
// "?", "&" or "#". In "f?subtype=3&type=4" the first "type=" follows a "b", so the search goes on
// and yields "4". The value ends at "&" alone, which is why "type=2=3&b" gives "2=3".
TEST(GetUrlParamValue, FindsTheValueUpToTheNextAmpersand) {
  struct Case { const wchar_t* url; const wchar_t* key; const wchar_t* want; };
  const Case cases[] = {
      {L"http://p.example/f?fileId=ab12&suffix=jpg&type=1", L"type=", L"1"},
      {L"http://p.example/f?fileId=ab12&suffix=jpg&type=1", L"suffix=", L"jpg"},
      {L"http://p.example/f?fileId=ab12&suffix=jpg&type=1", L"fileId=", L"ab12"},
      // Only the lower-cased search finds it; the value keeps its own case.
      {L"http://p.example/f?Type=Video&size=3", L"type=", L"Video"},
      {L"http://p.example/f?type=x", L"TYPE=", L"x"},
      // The search as given comes first.
      {L"http://p.example/f?TYPE=A&type=b", L"type=", L"b"},
      {L"http://p.example/f?type=&size=3", L"type=", L""},
      {L"http://p.example/f?size=3", L"type=", L""},
      {L"type=7&x=1", L"type=", L"7"},
      {L"http://p.example/#type=9", L"type=", L"9"},
      {L"http://p.example/f?a=1&type=2=3&b", L"type=", L"2=3"},
      // A key inside another parameter's name is not that parameter.
      {L"http://p.example/f?subtype=3&type=4", L"type=", L"4"},
      {L"http://p.example/f?subtype=3", L"type=", L""},
      {L"http://p.example/f?SubType=3&Type=4", L"type=", L"4"},
      // A key that brings its own separator is matched as written.
      {L"http://p.example/f?a=1&type=5", L"&type=", L"5"},
      {L"", L"type=", L""},
      {L"http://p.example/f?type=1", L"", L""},
  };
  for (const auto& c : cases) {
    // Starting with old content shows that a missing key clears the output instead of leaving it
    // as it was.
    CString out(L"previous");
    const CString& r = GetUrlParamValue(out, c.url, c.key);
    // The returned reference must be the caller's own string, which lets calls be nested in
    // expressions.
    EXPECT_EQ(&r, &out);
    EXPECT_EQ(out, c.want) << CStringA(c.url).GetString() << " key " << CStringA(c.key).GetString();
  }
  CString out(L"previous");
  EXPECT_EQ(GetUrlParamValue(out, nullptr, L"type="), L"");
  EXPECT_EQ(GetUrlParamValue(out, L"type=1", nullptr), L"");
}

TEST(NormalizeUrl, PutsTheSchemeInFrontAndCracks) {
  struct Case { const wchar_t* in; const wchar_t* text; const wchar_t* host; const wchar_t* path; const wchar_t* extra; };
  const Case cases[] = {
      {L"www.example.com/a?b=1", L"http://www.example.com/a?b=1", L"www.example.com", L"/a", L"?b=1"},
      {L"//cdn.example/x.js", L"http://cdn.example/x.js", L"cdn.example", L"/x.js", L""},
      {L"http://127.0.0.1:8080/p", L"http://127.0.0.1:8080/p", L"127.0.0.1", L"/p", L""},
      {L"https://localhost/", L"https://localhost/", L"localhost", L"/", L""},
      // The scheme test is case-sensitive.
      {L"HTTP://Example.com/", L"http://HTTP://Example.com/", L"HTTP", L"//Example.com/", L""},
      {L"zorres:skin/a.png", L"zorres:skin/a.png", L"", L"skin/a.png", L""},
      {L"file:///C:/x.html", L"file:///C:/x.html", L"", L"/C:/x.html", L""},
      {L"ftp://files.example/", L"http://ftp://files.example/", L"ftp", L"//files.example/", L""},
      {L"", L"http://", L"", L"", L""},
  };
  for (const auto& c : cases) {
    CString url(c.in);
    // The argument is changed in place, so it is compared after the call, while the returned
    // object holds the parts.
    CUrl u = NormalizeUrl(url);
    EXPECT_EQ(url, c.text);
    EXPECT_STREQ(u.GetHostName(), c.host) << CStringA(c.in).GetString();
    EXPECT_STREQ(u.GetUrlPath(), c.path) << CStringA(c.in).GetString();
    EXPECT_STREQ(u.GetExtraInfo(), c.extra) << CStringA(c.in).GetString();
  }
}

TEST(NormalizeUrl, CrackedPartsOfAFullUrl) {
  CString url(L"https://me@shop.example:8443/item?id=5#img");
  CUrl u = NormalizeUrl(url);
  EXPECT_EQ(url, L"https://me@shop.example:8443/item?id=5#img");
  EXPECT_EQ(u.GetScheme(), ATL_URL_SCHEME_HTTPS);
  EXPECT_STREQ(u.GetSchemeName(), L"https");
  EXPECT_STREQ(u.GetUserName(), L"me");
  EXPECT_STREQ(u.GetHostName(), L"shop.example");
  // The explicit port wins over the default of the scheme, 443.
  EXPECT_EQ(u.GetPortNumber(), 8443);
  EXPECT_STREQ(u.GetUrlPath(), L"/item");
  EXPECT_STREQ(u.GetExtraInfo(), L"?id=5#img");
}

TEST(NormalizeUrl, UncrackableTextStaysNormalisedWithEmptyParts) {
  CString url(L"host:99999/x");
  CUrl u = NormalizeUrl(url);
  EXPECT_EQ(url, L"http://host:99999/x");
  EXPECT_STREQ(u.GetHostName(), L"");
  EXPECT_STREQ(u.GetSchemeName(), L"");
}

// Encoding works on the bytes of the chosen code page, not on characters: U+4E2D becomes d6 d0 in
// 936 but e4 b8 ad in UTF-8. Hex digits are lower case. The rows that build one wchar_t from
// 0x1F600 need a wchar_t wider than 16 bits.
TEST(UrlEncode, PercentEncodesSpecialAndHighBytes) {
  struct Case { std::wstring in; UINT cp; const wchar_t* want; };
  const Case cases[] = {
      {L"a b&c", 936, L"a%20b%26c"},
      {L":^&`{}|[]\"<>\\/#?%= ", 936,
       L"%3a%5e%26%60%7b%7d%7c%5b%5d%22%3c%3e%5c%2f%23%3f%25%3d%20"},
      {L"AZaz09+-_.~*!'(),;$@", 936, L"AZaz09+-_.~*!'(),;$@"},
      {L"\u4e2d\u6587", 936, L"%d6%d0%ce%c4"},
      {L"\u4e2d", CP_UTF8, L"%e4%b8%ad"},
      {L"\u00e4", 1252, L"%e4"},
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), CP_UTF8, L"%f0%9f%98%80"},
      // A character the code page lacks is sent as its replacement "?".
      {std::wstring(1, static_cast<wchar_t>(0x1F600)), 936, L"%3f"},
      {L"user@dezodire", CP_ACP, L"user@dezodire"},
      {L"", 936, L""},
  };
  for (const auto& c : cases) EXPECT_EQ(UrlEncode(CString(c.in), c.cp), c.want) << CStringA(c.want).GetString();
}
}  // namespace

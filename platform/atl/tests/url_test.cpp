#include <gtest/gtest.h>

#include "platform/atl/url.h"

namespace {
struct Parts {
  const wchar_t* url;
  const wchar_t* schemeName;
  ATL_URL_SCHEME scheme;
  const wchar_t* user;
  const wchar_t* password;
  const wchar_t* host;
  ATL_URL_PORT port;
  const wchar_t* path;
  const wchar_t* extra;
};

TEST(CUrl, CracksIntoParts) {
  const Parts cases[] = {
      {L"http://www.example.com/a/b.html?x=1&y=2#top", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"www.example.com", 80,
       L"/a/b.html", L"?x=1&y=2#top"},
      {L"https://h:8443", L"https", ATL_URL_SCHEME_HTTPS, L"", L"", L"h", 8443, L"", L""},
      {L"https://h/", L"https", ATL_URL_SCHEME_HTTPS, L"", L"", L"h", 443, L"/", L""},
      {L"HTTP://Host.Example:81/P", L"HTTP", ATL_URL_SCHEME_HTTP, L"", L"", L"Host.Example", 81, L"/P", L""},
      {L"ftp://me:secret@files.example:2121/pub", L"ftp", ATL_URL_SCHEME_FTP, L"me", L"secret", L"files.example", 2121,
       L"/pub", L""},
      {L"ftp://anon@files.example/", L"ftp", ATL_URL_SCHEME_FTP, L"anon", L"", L"files.example", 21, L"/", L""},
      {L"gopher://g", L"gopher", ATL_URL_SCHEME_GOPHER, L"", L"", L"g", 70, L"", L""},
      {L"socks://s", L"socks", ATL_URL_SCHEME_SOCKS, L"", L"", L"s", 1080, L"", L""},
      {L"http://127.0.0.1:/x", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"127.0.0.1", 80, L"/x", L""},
      {L"http://[::1]:8080/x", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"[::1]", 8080, L"/x", L""},
      {L"http://[::1]/x", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"[::1]", 80, L"/x", L""},
      {L"http://h?q", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"h", 80, L"", L"?q"},
      {L"http://h#f?notquery", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"h", 80, L"", L"#f?notquery"},
      {L"http://h\\dir\\page.html", L"http", ATL_URL_SCHEME_HTTP, L"", L"", L"h", 80, L"\\dir\\page.html", L""},
      {L"file:///C:/dir/a.html", L"file", ATL_URL_SCHEME_FILE, L"", L"", L"", 0, L"/C:/dir/a.html", L""},
      {L"zorres:skin/a.png?v=2", L"zorres", ATL_URL_SCHEME_UNKNOWN, L"", L"", L"", 0, L"skin/a.png", L"?v=2"},
      {L"mailto:a@b.example", L"mailto", ATL_URL_SCHEME_MAILTO, L"", L"", L"", 0, L"a@b.example", L""},
      {L"my-app+v1.2://h:7/p", L"my-app+v1.2", ATL_URL_SCHEME_UNKNOWN, L"", L"", L"h", 7, L"/p", L""},
      {L"http://u:p@w@h/", L"http", ATL_URL_SCHEME_HTTP, L"u", L"p@w", L"h", 80, L"/", L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "url " << CStringA(c.url).GetString());
    CUrl u;
    ASSERT_TRUE(u.CrackUrl(c.url));
    EXPECT_STREQ(u.GetSchemeName(), c.schemeName);
    EXPECT_EQ(u.GetScheme(), c.scheme);
    EXPECT_STREQ(u.GetUserName(), c.user);
    EXPECT_STREQ(u.GetPassword(), c.password);
    EXPECT_STREQ(u.GetHostName(), c.host);
    EXPECT_EQ(u.GetPortNumber(), c.port);
    EXPECT_STREQ(u.GetUrlPath(), c.path);
    EXPECT_STREQ(u.GetExtraInfo(), c.extra);
  }
}

TEST(CUrl, RefusesWhatIsNoUrlAndForgetsThePreviousOne) {
  const wchar_t* bad[] = {nullptr, L"", L"www.example.com/a", L":x", L"1http://h/", L"ht tp://h/",
                          L"http://h:99999/", L"http://h:65536/", L"http://h:8a/", L"http://h:-1/"};
  for (const wchar_t* b : bad) {
    SCOPED_TRACE(testing::Message() << "url " << (b ? CStringA(b).GetString() : "(null)"));
    CUrl u;
    ASSERT_TRUE(u.CrackUrl(L"https://me:pw@old.example:444/p?q"));
    EXPECT_FALSE(u.CrackUrl(b));
    EXPECT_STREQ(u.GetSchemeName(), L"");
    EXPECT_EQ(u.GetScheme(), ATL_URL_SCHEME_UNKNOWN);
    EXPECT_STREQ(u.GetHostName(), L"");
    EXPECT_EQ(u.GetPortNumber(), ATL_URL_INVALID_PORT_NUMBER);
    EXPECT_STREQ(u.GetUserName(), L"");
    EXPECT_STREQ(u.GetPassword(), L"");
    EXPECT_STREQ(u.GetUrlPath(), L"");
    EXPECT_STREQ(u.GetExtraInfo(), L"");
  }
}

TEST(CUrl, HighestPortIsAccepted) {
  CUrl u;
  ASSERT_TRUE(u.CrackUrl(L"http://h:65535"));
  EXPECT_EQ(u.GetPortNumber(), 65535);
}
}  // namespace

// The URL matcher: whole-match spans in bytes of the searched text, the characters that may not
// end a URL trimmed (multi-byte ones too), the position to go on from, and what fails.
#include "platform/qxutils/pcreurl.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

const char* kPattern = "((https?|ftp)://|www\\.)[-A-Za-z0-9+&@#/%?=~_|!:,.;()]*[-A-Za-z0-9+&@#/%=~_|()]";
const char* kNotEnd = ".,;:!?'\")]}\xE3\x80\x82\xEF\xBC\x8C";  // ... plus the ideographic full stop and comma

// Every URL of the text, by repeated matching from the returned positions.
std::vector<std::string> AllUrls(const CPCREURLFormat& f, const std::string& text) {
  std::vector<std::string> urls;
  const char* cursor = text.c_str();
  CPCREURLContext ctx;
  const char* next = nullptr;
  while (*cursor && f.Match(cursor, &ctx, &next, FALSE)) {
    std::pair<DWORD, DWORD> span;
    EXPECT_TRUE(ctx.GetMatch(0, &span));
    EXPECT_LE(span.first, span.second);
    EXPECT_EQ(cursor + span.second <= next, true);
    urls.emplace_back(cursor + span.first, span.second - span.first);
    EXPECT_GT(next, cursor);
    cursor = next;
  }
  return urls;
}

TEST(PcreUrlFormat, FindsEveryUrlWithoutItsClosingPunctuation) {
  CPCREURLFormat f;
  ASSERT_EQ(f.Parse(kPattern, kNotEnd, FALSE), 0);
  struct Case {
    std::string text;
    std::vector<std::string> urls;
  } cases[] = {
      {"nothing here", {}},
      {"see http://a.b/c. and (www.x.com), ftp://h/f?x=1&y=2!", {"http://a.b/c", "www.x.com", "ftp://h/f?x=1&y=2"}},
      {"http://a.b/c)))", {"http://a.b/c"}},
      {"HTTP://A.B/ upper-case scheme", {}},
      // Ill-formed UTF-8 ends the URL and is never matched.
      {"http://a.b/x\xFF\xFEy http://c.d/", {"http://a.b/x", "http://c.d/"}},
  };
  for (const Case& c : cases) EXPECT_EQ(AllUrls(f, c.text), c.urls) << c.text;

  CPCREURLFormat loose;
  ASSERT_EQ(loose.Parse("http://\\S+", kNotEnd, FALSE), 0);
  EXPECT_EQ(AllUrls(loose, "go http://x.y/z\xE3\x80\x82\xEF\xBC\x8C next"), std::vector<std::string>{"http://x.y/z"});
  // Nothing left after trimming: an empty span, and the search still moves on.
  CPCREURLFormat dots;
  ASSERT_EQ(dots.Parse("\\.+", ".", FALSE), 0);
  EXPECT_EQ(AllUrls(dots, "a...b."), (std::vector<std::string>{"", ""}));
}

TEST(PcreUrlFormat, FailuresAndGroups) {
  CPCREURLFormat f;
  EXPECT_NE(f.Parse("(unclosed", "", FALSE), 0);
  CPCREURLContext ctx;
  const char* next = nullptr;
  EXPECT_FALSE(f.Match("http://a.b/", &ctx, &next, FALSE));
  EXPECT_NE(f.Parse(nullptr, "", FALSE), 0);

  ASSERT_EQ(f.Parse(kPattern, nullptr, FALSE), 0);
  EXPECT_FALSE(f.Match(nullptr, &ctx, &next, FALSE));
  EXPECT_FALSE(f.Match("http://a.b/", nullptr, &next, FALSE));
  ASSERT_TRUE(f.Match("x www.a.b", &ctx, &next, FALSE));
  std::pair<DWORD, DWORD> span;
  ASSERT_TRUE(ctx.GetMatch(0, &span));
  EXPECT_EQ(span, (std::pair<DWORD, DWORD>(2, 9)));
  ASSERT_TRUE(ctx.GetMatch(1, &span));  // the first group: "www."
  EXPECT_EQ(span, (std::pair<DWORD, DWORD>(2, 6)));
  EXPECT_FALSE(ctx.GetMatch(ctx.GetMatchCount(), &span));
  EXPECT_FALSE(ctx.GetMatch(-1, &span));
  EXPECT_FALSE(ctx.GetMatch(0, nullptr));
}

}  // namespace

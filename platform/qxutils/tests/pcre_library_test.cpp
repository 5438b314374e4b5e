// The URL matcher's library is mapped by the first pattern, not at process start. Its own process:
// nothing may have compiled a pattern before.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/qxutils/pcreurl.h"

namespace {

// RTLD_NOLOAD gives a handle only if the library is already mapped, so asking does not load it. A
// handle obtained this way counts as a reference, which dlclose gives back.
bool Loaded(const char* soname) {
  void* lib = dlopen(soname, RTLD_NOW | RTLD_NOLOAD);
  if (lib) dlclose(lib);
  return lib != nullptr;
}

TEST(PcreLibraryTest, TheFirstPatternLoadsItAndMatchesFollow) {
  constexpr char kLib[] = "libpcre2-8.so.0";
  EXPECT_FALSE(Loaded(kLib));
  CPCREURLFormat unparsed;
  CPCREURLContext ctx;
  const char* next = nullptr;
  EXPECT_FALSE(unparsed.Match("see www.example.com", &ctx, &next, FALSE)) << "no pattern, no match";
  EXPECT_FALSE(Loaded(kLib)) << "matching without a pattern loads nothing";

  CPCREURLFormat f;
  ASSERT_EQ(f.Parse("(https?://|www\\.)[-A-Za-z0-9./]*[-A-Za-z0-9/]", ".,", FALSE), 0);
  EXPECT_TRUE(Loaded(kLib));
  struct Case {
    const char* text;
    const char* url;  // null: none
  } cases[] = {
      {"see www.example.com.", "www.example.com"},
      {"at https://a.example/x/, then", "https://a.example/x/"},
      {"nothing here", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_EQ(f.Match(c.text, &ctx, &next, FALSE), c.url != nullptr);
    // The context is cleared by a search that finds nothing, so there is no span to check.
    if (!c.url) continue;
    std::pair<DWORD, DWORD> span;
    ASSERT_TRUE(ctx.GetMatch(0, &span));
    EXPECT_EQ(std::string(c.text + span.first, span.second - span.first), c.url);
  }
  CPCREURLFormat bad;
  EXPECT_NE(bad.Parse("(unclosed", nullptr, FALSE), 0) << "a pattern error still comes back";
  // The failed Parse left no compiled pattern, although the library is loaded by now.
  EXPECT_FALSE(bad.Match("see www.example.com", &ctx, &next, FALSE));
}

}  // namespace

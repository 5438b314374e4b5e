/*
 * Checks GUIDs in both directions between text and binary, the Win32-style functions around them,
 * random generation, and literals read while compiling. One sample value serves as the reference
 * for the parser, the formatter, the compile-time reader and the interface id, so all of them must
 * agree on the byte order.
 */
#include <gtest/gtest.h>

#include <set>

#include "platform/base/guid.h"

namespace {
// All sixteen bytes differ, so a swapped byte or field can't go unnoticed.
const GUID kSample = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
}

TEST(Guid, ParsesWithOrWithoutBracesInEitherCase) {
  const wchar_t* forms[] = {
      L"{00112233-4455-6677-8899-AABBCCDDEEFF}",
      L"00112233-4455-6677-8899-aabbccddeeff",
      L"{00112233-4455-6677-8899-aAbBcCdDeEfF}",
  };
  for (const wchar_t* f : forms) {
    // A fresh zero value for each form keeps an earlier success from hiding a parser that writes
    // nothing.
    GUID g{};
    ASSERT_TRUE(qx::GuidFromString(f, &g)) << f;
    EXPECT_EQ(g, kSample) << f;
  }
  GUID n{};
  ASSERT_TRUE(qx::GuidFromString("{00112233-4455-6677-8899-AABBCCDDEEFF}", &n));
  EXPECT_EQ(n, kSample);
  EXPECT_EQ(qx::GuidToString(kSample), L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
}

TEST(Guid, RejectsMalformedText) {
  // The entry with a misplaced dash still has 38 characters and four dashes, so only a check of
  // each position rejects it.
  const wchar_t* bad[] = {
      L"",
      L"{}",
      L"{00112233-4455-6677-8899-AABBCCDDEEFF",    // brace not closed
      L"00112233-4455-6677-8899-AABBCCDDEEFF}",    // brace not opened
      L"(00112233-4455-6677-8899-AABBCCDDEEFF)",
      L"{00112233-4455-6677-8899-AABBCCDDEEFG}",   // not hexadecimal
      L"{0011223-34455-6677-8899-AABBCCDDEEFF}",   // dash out of place
      L"{00112233-4455-6677-8899-AABBCCDDEEF-}",
      L"{-0112233-4455-6677-8899-AABBCCDDEEFF}",
      L"{00112233-4455-6677-8899-AABBCCDDEEFF0}",  // too long
      L"{00112233+4455-6677-8899-AABBCCDDEEFF}",
      L" 00112233-4455-6677-8899-AABBCCDDEEFF ",
      L"{00112233-4455-6677-8899-AABBCCDDEE\uff26\uff26}",  // full-width letters
  };
  for (const wchar_t* b : bad) {
    GUID g = kSample;
    EXPECT_FALSE(qx::GuidFromString(b, &g)) << b;
  }
  GUID g{};
  // The cast selects the wide overload, since narrow text is accepted too.
  EXPECT_FALSE(qx::GuidFromString(static_cast<const wchar_t*>(nullptr), &g));
  EXPECT_FALSE(qx::GuidFromString(L"{00112233-4455-6677-8899-AABBCCDDEEFF}", nullptr));
  // The two functions report malformed text with different codes, and callers may depend on which
  // one they get.
  EXPECT_EQ(CLSIDFromString(L"nonsense", &g), static_cast<HRESULT>(0x800401F3));
  EXPECT_EQ(CLSIDFromString(L"{00112233-4455-6677-8899-AABBCCDDEEFF}", &g), S_OK);
  EXPECT_EQ(IIDFromString(L"{00112233-4455-6677-8899}", &g), E_INVALIDARG);
}

TEST(Guid, RegistryFormAndGeneration) {
  // Room for 32 digits, 4 dashes, 2 braces and the terminator: 39 in all.
  wchar_t buf[39];
  EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);  // no room for the terminator
  EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
  EXPECT_STREQ(buf, L"{00112233-4455-6677-8899-AABBCCDDEEFF}");
  EXPECT_EQ(qx::GuidToString(GUID_NULL), L"{00000000-0000-0000-0000-000000000000}");

  std::set<GUID> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g;
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // The top four bits of Data3 hold the version; the top two bits of Data4[0], checked next,
    // must be 10.
    EXPECT_EQ(g.Data3 >> 12, 4);              // version 4
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);       // RFC 4122 variant
    GUID back;
    ASSERT_TRUE(qx::GuidFromString(qx::GuidToString(g).c_str(), &back));
    EXPECT_EQ(back, g);
    seen.insert(g);
  }
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}

namespace {
// An empty type that only carries an id, attached by the macro below and read back through
// __uuidof.
struct IGuidSample {};
}  // namespace
QX_DEFINE_IID(IGuidSample, "{00112233-4455-6677-8899-AABBCCDDEEFF}");

namespace {
// Read when compiled: a literal in a constant needs no step at run time.
constexpr GUID kCompiled = qx::MakeGuid("00112233-4455-6677-8899-aabbccddeeff");
// The assertion needs constant operands, so it compiles only if MakeGuid really runs in the
// compiler.
static_assert(kCompiled.Data1 == 0x00112233 && kCompiled.Data2 == 0x4455 && kCompiled.Data3 == 0x6677 &&
              kCompiled.Data4[0] == 0x88 && kCompiled.Data4[7] == 0xFF);

TEST(Guid, LiteralsReadAsTextIsReadAtRunTime) {
  const char* forms[] = {
      "{00112233-4455-6677-8899-AABBCCDDEEFF}",
      "00112233-4455-6677-8899-aabbccddeeff",
      "{FFEEDDCC-BBAA-9988-7766-554433221100}",
      "{00000000-0000-0000-0000-000000000000}",
  };
  for (const char* f : forms) {
    GUID parsed{};
    ASSERT_TRUE(qx::GuidFromString(f, &parsed)) << f;
    // The pointer is not a constant here, so MakeGuid runs at run time and must match the ordinary
    // parser.
    EXPECT_EQ(qx::MakeGuid(f), parsed) << f;
  }
  EXPECT_EQ(kCompiled, kSample);
  EXPECT_EQ(__uuidof(IGuidSample), kSample);
  EXPECT_EQ(&__uuidof(IGuidSample), &__uuidof(IGuidSample));  // one id for every use
}

TEST(GuidDeathTest, AMalformedLiteralReadAtRunTimeAborts) {
  const char* bad[] = {"{00112233-4455-6677-8899-AABBCCDDEEFG}", "00112233-4455-6677-8899", ""};
  for (const char* b : bad) {
    EXPECT_DEATH(qx::MakeGuid(b), "malformed GUID literal") << b;
  }
  // The expected message is a regular expression, hence the escaped parentheses. EXPECT_DEATH runs
  // the call in a child process, so the abort does not end the test run.
  EXPECT_DEATH(qx::MakeGuid(nullptr), "malformed GUID literal: \\(null\\)");
}
}  // namespace

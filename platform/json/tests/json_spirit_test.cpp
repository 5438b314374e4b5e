/*
 * Checks the text and the values that the JSON reader, the two writers and the wmValue getters
 * give, using GoogleTest. Many cases go from text to value to text, or the other way, so the
 * reader and the writers are held to each other as well as to literal strings. The tests share no
 * state and can run in any order. The Read helper is for text that must parse; input meant to fail
 * goes to read directly.
 */
#include "platform/json/json_spirit.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <limits>
#include <stdexcept>
#include <string>

using namespace json_spirit;

namespace {

// EXPECT is used because the ASSERT macros need a function returning void. After a failed parse
// the caller gets a null value, so a typed getter on it throws.
wmValue Read(const std::wstring& text) {
  wmValue v;
  EXPECT_TRUE(read(text, v)) << "text: " << std::string(text.begin(), text.end());
  return v;
}

TEST(JsonWrite, CompactObjectMembersComeOutInKeyOrder) {
  wmObject o;
  o[L"topic"] = L"t";
  // The integer goes through the integral template and the bool below through its own constructor,
  // so one is written as 1 and the other as true.
  o[L"notice_type"] = 1;
  o[L"chTopic"] = L"c";
  o[L"is_preview"] = true;
  o[L"from_server"] = L"s";
  o[L"open_action"] = L"";
  o[L"msgid"] = L"m";
  EXPECT_EQ(write(o),
            L"{\"chTopic\":\"c\",\"from_server\":\"s\",\"is_preview\":true,\"msgid\":\"m\","
            L"\"notice_type\":1,\"open_action\":\"\",\"topic\":\"t\"}");

  // Keys are ordered by code unit, so upper case sorts before lower case.
  wmObject p;
  p[L"category"] = L"x";
  p[L"appkey"] = L"";
  p[L"Zed"] = wmValue();
  EXPECT_EQ(write(p), L"{\"Zed\":null,\"appkey\":\"\",\"category\":\"x\"}");
}

TEST(JsonWrite, EmptyAndScalarValues) {
  EXPECT_EQ(write(wmObject()), L"{}");
  EXPECT_EQ(write(wmArray()), L"[]");
  EXPECT_EQ(write(wmValue()), L"null");
  EXPECT_EQ(write(false), L"false");
  EXPECT_EQ(write(L"a"), L"\"a\"");
  wmArray a{wmValue(L"qxlight"), wmValue(L"x")};
  EXPECT_EQ(write(a), L"[\"qxlight\",\"x\"]");
}

TEST(JsonWrite, FormattedIndentsByLevel) {
  wmObject inner;
  inner[L"k"] = 1;
  wmObject o;
  // The array sits at level 1, so its elements are indented by 8 spaces and the member of the
  // object inside by 12; empty containers stay on one line.
  o[L"b"] = wmArray{wmValue(1), wmValue(inner)};
  o[L"a"] = wmObject();
  o[L"c"] = wmArray();
  EXPECT_EQ(write_formatted(o),
            L"{\n"
            L"    \"a\" : {},\n"
            L"    \"b\" : [\n"
            L"        1,\n"
            L"        {\n"
            L"            \"k\" : 1\n"
            L"        }\n"
            L"    ],\n"
            L"    \"c\" : []\n"
            L"}");
  EXPECT_EQ(Read(write_formatted(o)), wmValue(o));
}

TEST(JsonNumbers, IntegerKindsAndLimits) {
  const std::int64_t mn = std::numeric_limits<std::int64_t>::min();
  const std::int64_t mx = std::numeric_limits<std::int64_t>::max();
  const std::uint64_t umx = std::numeric_limits<std::uint64_t>::max();

  wmValue v = Read(L"-9223372036854775808");
  EXPECT_EQ(v.type(), int_type);
  EXPECT_FALSE(v.is_uint64());
  EXPECT_EQ(v.get_int64(), mn);
  // A negative number has no unsigned form, so this throws instead of wrapping to
  // 9223372036854775808.
  EXPECT_THROW(v.get_uint64(), std::runtime_error);

  v = Read(L"9223372036854775807");
  // The parser reports this number as unsigned, but it still fits int64 and is stored signed.
  EXPECT_FALSE(v.is_uint64());
  EXPECT_EQ(v.get_int64(), mx);
  EXPECT_EQ(v.get_uint64(), static_cast<std::uint64_t>(mx));

  v = Read(L"18446744073709551615");
  EXPECT_EQ(v.type(), int_type);
  EXPECT_TRUE(v.is_uint64());
  EXPECT_EQ(v.get_uint64(), umx);
  EXPECT_THROW(v.get_int64(), std::runtime_error);
  EXPECT_EQ(write(v), L"18446744073709551615");

  EXPECT_EQ(write(wmValue(mn)), L"-9223372036854775808");
  EXPECT_EQ(write(wmValue(umx)), L"18446744073709551615");

  // A 64-bit time stamp written by the layer comes back as the same int.
  wmObject o;
  o[L"lasttime"] = static_cast<std::int64_t>(1700000000123LL);
  EXPECT_EQ(Read(write(o)).get_obj().at(L"lasttime").get_int64(), 1700000000123LL);
}

TEST(JsonNumbers, GetIntRefusesValuesOutsideInt) {
  EXPECT_EQ(Read(L"2147483647").get_int(), 2147483647);
  EXPECT_EQ(Read(L"-2147483648").get_int(), std::numeric_limits<int>::min());
  EXPECT_THROW(Read(L"2147483648").get_int(), std::runtime_error);
  EXPECT_THROW(Read(L"4294967301").get_int(), std::runtime_error);  // would wrap to 5
  EXPECT_THROW(Read(L"-2147483649").get_int(), std::runtime_error);
}

TEST(JsonNumbers, RealsStayRealsAndRoundTrip) {
  struct Case {
    const wchar_t* text;
    double value;
  } cases[] = {
      {L"1.5", 1.5}, {L"-0.25", -0.25}, {L"1e2", 100.0}, {L"2.0", 2.0}, {L"1E-3", 0.001},
      {L"0.1", 0.1}, {L"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {L"18446744073709551616", 18446744073709551616.0},  // past uint64: a real
  };
  for (const auto& c : cases) {
    wmValue v = Read(c.text);
    // 1e2 and 2.0 are whole numbers, yet must stay reals: the writer adds .0, so 1e2 goes out as
    // 100.0 and not as 100.
    EXPECT_EQ(v.type(), real_type) << c.text;
    EXPECT_EQ(v.get_real(), c.value) << c.text;
    wmValue back = Read(write(v));
    EXPECT_EQ(back.type(), real_type) << c.text;
    EXPECT_EQ(back.get_real(), c.value) << c.text;
  }
  EXPECT_EQ(write(wmValue(2.0)), L"2.0");
  EXPECT_EQ(write(wmValue(0.1)), L"0.1");
  EXPECT_EQ(write(wmValue(std::numeric_limits<double>::infinity())), L"null");
  EXPECT_EQ(write(wmValue(std::numeric_limits<double>::quiet_NaN())), L"null");

  // get_real converts an int; get_int does not take a real.
  EXPECT_EQ(Read(L"7").get_real(), 7.0);
  EXPECT_THROW(Read(L"7.0").get_int(), std::runtime_error);
  // The numbers are equal but the types differ, and operator== looks at the type first.
  EXPECT_NE(Read(L"1"), Read(L"1.0"));
}

TEST(JsonStrings, EscapesAreWrittenAndReadBack) {
  const std::wstring s = L"q\"b\\s/\b\f\n\r\t\x01\x1f\x7f";
  const std::wstring text = write(s);
  EXPECT_EQ(text, L"\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\\u007f\"");
  EXPECT_EQ(Read(text).get_str(), s);
  EXPECT_EQ(Read(L"\"\\/\\u0041\"").get_str(), L"/A");
}

TEST(JsonStrings, NonAsciiIsWrittenAsUtf16Escapes) {
  const std::wstring s = L"\u4e2d\u00e9\U0001F600";
  // The first two characters are below 0x10000 and take one escape each; the third takes a
  // surrogate pair.
  EXPECT_EQ(write(s), L"\"\\u4e2d\\u00e9\\ud83d\\ude00\"");
  EXPECT_EQ(Read(write(s)).get_str(), s);

  // Escaped pairs (either case) and raw characters both read as one character each.
  EXPECT_EQ(Read(L"\"\\uD83D\\uDE00\"").get_str(), L"\U0001F600");
  EXPECT_EQ(Read(L"\"\u4e2d\U0001F600\"").get_str(), L"\u4e2d\U0001F600");
  EXPECT_EQ(Read(L"{\"\u540d\":\"\\u503c\"}").get_obj().at(L"\u540d").get_str(), L"\u503c");
}

TEST(JsonStrings, SurrogateUnitsInWideText) {
  // A pair held as two units (text taken from a UTF-16 view) is the character it denotes.
  const std::wstring pair = {wchar_t(0xD83D), wchar_t(0xDE00)};
  EXPECT_EQ(write(pair), L"\"\\ud83d\\ude00\"");
  EXPECT_EQ(Read(L"\"" + pair + L"\"").get_str(), L"\U0001F600");
  // A lone surrogate is no character: written as U+FFFD so the text stays readable.
  const std::wstring lone = {L'a', wchar_t(0xDC00), L'b', wchar_t(0xD800)};
  // DC00 has no high half before it, and D800 is followed by the end of the text.
  EXPECT_EQ(write(lone), L"\"a\\ufffdb\\ufffd\"");
  EXPECT_EQ(write(std::wstring(1, wchar_t(0x110000))), L"\"\\ufffd\"");
}

TEST(JsonRead, BadInputAnswersFalseAndLeavesTheValue) {
  // Among these are cut-off text, trailing commas, number forms JSON does not have, numbers beyond
  // a double, comments and a second value after the first. Lone surrogates fail here because they
  // are written as escapes, which the parser checks; raw units are replaced before it sees them.
  const wchar_t* bad[] = {
      L"",           L"   ",         L"{",           L"[1,]",         L"{\"a\":1,}",  L"{a:1}",
      L"'x'",        L"tru",         L"nul",         L"01",           L"1.",          L".5",
      L"+1",         L"-",           L"1e",          L"NaN",          L"Infinity",    L"1e400",
      L"-1e400",     L"\"abc",       L"\"\\x\"",     L"\"\\u12\"",    L"\"\\ud800\"", L"\"\\udc00x\"",
      L"\"a\nb\"",   L"{} {}",       L"[] x",        L"/*c*/ 1",      L"{\"a\" 1}",   L"[1 2]",
      L"{\"a\":}",   L"\"\\uD83D\\u0041\"",
  };
  for (const wchar_t* text : bad) {
    // Filled beforehand to show that failure leaves it alone, even for {} {}, where the Builder
    // has a complete root before the parser meets the second value.
    wmValue v(L"kept");
    EXPECT_FALSE(read(text, v)) << std::string(text, text + wcslen(text));
    EXPECT_EQ(v.get_str(), L"kept");
  }
}

TEST(JsonRead, RawUnitsThatAreNoCharacterReadAsReplacement) {
  // The platform's UTF-8 rule: whatever is no character becomes U+FFFD, as the writer does.
  for (wchar_t c : {wchar_t(0xD800), wchar_t(0xDFFF), wchar_t(0x110000), wchar_t(-1)}) {
    wmValue v;
    // ASSERT, since get_array on a null value would throw. The a in front shows that only the bad
    // unit is replaced.
    ASSERT_TRUE(read(std::wstring(L"[\"a") + c + L"\"]", v));
    EXPECT_EQ(v.get_array().at(0).get_str(), L"a\uFFFD");
  }
}

TEST(JsonRead, NullCStringIsNoText) {
  wmValue v(1);
  // The pointer overload tests for null before it makes a std::wstring, which may not be built
  // from a null pointer.
  EXPECT_FALSE(read(static_cast<const wchar_t*>(nullptr), v));
  EXPECT_EQ(v.get_int(), 1);
  const wchar_t* text = L"[\"a\"]";
  ASSERT_TRUE(read(text, v));
  EXPECT_EQ(v.get_array().at(0).get_str(), L"a");
}

TEST(JsonRead, TextEndsAtTheFirstNul) {
  wmValue v;
  // The explicit length 4 keeps the NUL and the x in the string; a plain pointer would end it at
  // the NUL itself.
  ASSERT_TRUE(read(std::wstring(L"{}\0x", 4), v));
  EXPECT_EQ(v.type(), obj_type);
  // Cutting at the NUL leaves a string without its closing quote.
  EXPECT_FALSE(read(std::wstring(L"\"a\0b\"", 5), v));
  EXPECT_FALSE(read(std::wstring(L"\0{}", 3), v));
}

TEST(JsonRead, AcceptsAnyTopValueWithSurroundingWhiteSpace) {
  EXPECT_EQ(Read(L" \t\r\n[1] \n").get_array().size(), 1u);
  EXPECT_EQ(Read(L"\"s\"").get_str(), L"s");
  EXPECT_TRUE(Read(L"true").get_bool());
  EXPECT_TRUE(Read(L"null").is_null());
  EXPECT_EQ(Read(L"-0").get_int64(), 0);
  // A repeated member name keeps the last value.
  EXPECT_EQ(Read(L"{\"a\":1,\"a\":2}").get_obj().at(L"a").get_int(), 2);
}

TEST(JsonRead, NestingDepthIsBounded) {
  auto nested = [](int depth) {
    return std::wstring(static_cast<std::size_t>(depth), L'[') + std::wstring(static_cast<std::size_t>(depth), L']');
  };
  wmValue v;
  // The 512th bracket is the last one Open accepts; the next check goes one deeper.
  EXPECT_TRUE(read(nested(kMaxDepth), v));
  EXPECT_FALSE(read(nested(kMaxDepth + 1), v));
  // Refused at bracket 513, long before the missing closing brackets matter.
  EXPECT_FALSE(read(std::wstring(100000, L'['), v));
}

TEST(JsonValue, TypeMismatchThrowsRuntimeError) {
  // All are const, so the calls below use the const overloads. No getter turns one type into
  // another, except that get_real takes an integer; hence it is tried on a string.
  const wmValue str(L"5"), num(5), obj = wmObject(), arr = wmArray(), boolean(true), null;
  EXPECT_THROW(num.get_str(), std::runtime_error);
  EXPECT_THROW(str.get_int(), std::runtime_error);
  EXPECT_THROW(str.get_int64(), std::runtime_error);
  EXPECT_THROW(str.get_real(), std::runtime_error);
  EXPECT_THROW(arr.get_obj(), std::runtime_error);
  EXPECT_THROW(obj.get_array(), std::runtime_error);
  EXPECT_THROW(num.get_bool(), std::runtime_error);
  EXPECT_THROW(null.get_str(), std::runtime_error);
  EXPECT_THROW(boolean.get_int(), std::runtime_error);
  EXPECT_EQ(str.type(), str_type);
  EXPECT_EQ(num.type(), int_type);
  EXPECT_EQ(obj.type(), obj_type);
  EXPECT_EQ(arr.type(), array_type);
  EXPECT_EQ(boolean.type(), bool_type);
  EXPECT_EQ(null.type(), null_type);
  EXPECT_TRUE(null.is_null());
  EXPECT_FALSE(num.is_null());
  // A null pointer becomes an empty string, not a JSON null.
  EXPECT_EQ(wmValue(static_cast<const wchar_t*>(nullptr)).get_str(), L"");
}

TEST(JsonValue, ComparisonAndMutationThroughGetters) {
  EXPECT_EQ(wmValue(5), wmValue(std::uint64_t{5}));
  // Cast to unsigned, -1 would be the same number, so the sign has to be looked at first.
  EXPECT_NE(wmValue(-1), wmValue(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_NE(wmValue(L"1"), wmValue(1));
  EXPECT_NE(wmValue(true), wmValue(1));
  EXPECT_EQ(wmValue(), wmValue());

  wmValue v = wmObject();
  // The non-const getter returns a reference to the stored map, so the changes reach v. operator[]
  // first creates a null member, which the assignment then replaces.
  v.get_obj()[L"uid"] = L"u1";
  v.get_obj()[L"list"] = wmArray();
  v.get_obj()[L"list"].get_array().push_back(3);
  EXPECT_EQ(write(v), L"{\"list\":[3],\"uid\":\"u1\"}");
  wmValue other = Read(L"{\"uid\":\"u1\",\"list\":[3]}");
  EXPECT_EQ(v, other);
  other.get_obj()[L"list"].get_array()[0] = 4;
  EXPECT_NE(v, other);
}

TEST(JsonRoundTrip, NestedStructuresSurviveWriteAndRead) {
  // Spelled exactly as the writer would: names in order, no white space, non-ASCII escaped, the
  // exponent in two digits. The result member is a string that holds JSON, and it stays a string.
  const std::wstring texts[] = {
      L"{\"code\":0,\"msg\":\"ok\",\"result\":\"{\\\"a\\\":[1,2]}\",\"sub_code\":\"\",\"sub_msg\":\"\"}",
      L"[{\"count\":3,\"description\":\"\\u4e2d\",\"flag\":0,\"id\":\"x\",\"lasttime\":1700000000000,"
      L"\"nMsgType\":2},{\"a\":[[],{},[null,true,false,-1.5e-07]]}]",
      L"{\"version_check_get_response\":{\"guideType\":2,\"message\":\"m\",\"version\":\"1.2.3\"}}",
  };
  for (const auto& text : texts) {
    wmValue v = Read(text);
    EXPECT_EQ(write(v), text);  // already in the writer's form
    EXPECT_EQ(Read(write(v)), v);
    EXPECT_EQ(Read(write_formatted(v)), v);
  }
  const wmValue v = Read(texts[2]);
  const wmObject& resp = v.get_obj().at(L"version_check_get_response").get_obj();
  EXPECT_EQ(resp.at(L"guideType").get_int(), 2);
  EXPECT_EQ(resp.at(L"version").get_str(), L"1.2.3");
}

}  // namespace

// The JSON field archive: field order and types written, and the reads that never fail outward.
#include <gtest/gtest.h>

#include "core/JsonFieldArchive.h"

using json_spirit::wmArray;
using json_spirit::wmObject;
using json_spirit::wmValue;

namespace {

// Write puts the fields in mixed order on purpose, so a test can tell key order in the output from
// call order. Read takes back only data, fromId, toId and version; urgent, stamp and extra keep
// their initial values in an object filled by Read.
struct ServiceCallParam {
  CString data;
  CString fromId;
  CString toId;
  int version = 1;
  bool urgent = false;
  LONGLONG stamp = 0;
  wmValue extra;

  void Write(JsonFieldArchive& ar) const {
    WriteJsonStringField(ar, {L"toId", &toId});
    WriteJsonStringField(ar, {L"data", &data});
    WriteJsonIntField(ar, {L"version", &version});
    WriteJsonStringField(ar, {L"fromId", &fromId});
    WriteJsonBoolField(ar, {L"urgent", &urgent});
    WriteJsonInt64Field(ar, {L"stamp", &stamp});
    WriteJsonValueField(ar, {L"extra", &extra});
  }
  void Read(const JsonFieldArchive& ar) {
    ReadJsonStringField(ar, {L"data", &data});
    ReadJsonStringField(ar, {L"fromId", &fromId});
    ReadJsonStringField(ar, {L"toId", &toId});
    ReadJsonIntField(ar, {L"version", &version});
  }
};

TEST(JsonFieldArchiveTest, WritesTypedMembersInKeyOrder) {
  ServiceCallParam p;
  p.data = L"{\"a\":1}";
  p.fromId = L"\x4E2D";
  p.toId = L"t";
  p.version = -2;
  p.urgent = true;
  p.stamp = 9007199254740993LL;  // beyond a double's exact range
  p.extra = wmArray{wmValue(1), wmValue(L"x")};
  wmValue v;
  JsonFieldArchive ar(&v);
  p.Write(ar);
  EXPECT_EQ(
      L"{\"data\":\"{\\\"a\\\":1}\",\"extra\":[1,\"x\"],\"fromId\":\"\\u4e2d\",\"stamp\":9007199254740993,"
      L"\"toId\":\"t\",\"urgent\":true,\"version\":-2}",
      json_spirit::write(v));
  EXPECT_EQ(json_spirit::int_type, v.get_obj().at(L"version").type());
  EXPECT_EQ(json_spirit::bool_type, v.get_obj().at(L"urgent").type());
  // The value is 2^53 + 1. Had it passed through a double, it would have come back as
  // 9007199254740992.
  EXPECT_EQ(9007199254740993LL, v.get_obj().at(L"stamp").get_int64());

  ServiceCallParam back;
  back.Read(ar);
  EXPECT_EQ(p.data, back.data);
  EXPECT_EQ(p.fromId, back.fromId);
  EXPECT_EQ(-2, back.version);
}

struct ArchiveCase {
  const char* label;
  wmValue start;
  const wchar_t* expected;
};

// A named write turns anything that is no object into an object holding that one member; a null
// name replaces the value itself.
TEST(JsonFieldArchiveTest, WritesIntoWhateverTheValueWas) {
  const ArchiveCase cases[] = {
      {"number", wmValue(5), L"{\"name\":\"v\"}"},
      {"array", wmValue(wmArray{wmValue(1)}), L"{\"name\":\"v\"}"},
      {"null", wmValue(), L"{\"name\":\"v\"}"},
      {"object keeps members", wmValue(wmObject{{L"a", wmValue(1)}, {L"name", wmValue(true)}}),
       L"{\"a\":1,\"name\":\"v\"}"},
  };
  const CString text = L"v";
  for (const ArchiveCase& c : cases) {
    SCOPED_TRACE(c.label);
    // The archive writes through the pointer it is given, so each case works on its own copy of
    // the const start value.
    wmValue v = c.start;
    JsonFieldArchive ar(&v);
    WriteJsonStringField(ar, {L"name", &text});
    EXPECT_EQ(c.expected, json_spirit::write(v));
  }
  // One value goes through three states here: an object, then the bare number 3, then an object
  // again.
  wmValue v = wmObject{{L"a", wmValue(1)}};
  JsonFieldArchive ar(&v);
  const int n = 3;
  WriteJsonIntField(ar, {nullptr, &n});
  EXPECT_EQ(L"3", json_spirit::write(v));
  // The source has to be a separate copy, because the named write turns v itself into an object
  // while the source is still needed.
  const wmValue self = v;
  WriteJsonValueField(ar, {L"copy", &self});
  EXPECT_EQ(L"{\"copy\":3}", json_spirit::write(v));
}

// The values 99 and "keep" are what the members hold before the read, so seeing them as expected
// results means the read left that member alone.
struct ReadCase {
  const char* label;
  const wchar_t* json;
  int expectInt;
  const wchar_t* expectText;
};

TEST(JsonFieldArchiveTest, ReadsLeaveMembersOnMismatch) {
  const ReadCase cases[] = {
      {"both present", L"{\"n\":4,\"s\":\"x\"}", 4, L"x"},
      {"int holds a string", L"{\"n\":\"4\",\"s\":\"x\"}", 99, L"x"},
      {"string holds an int", L"{\"n\":4,\"s\":7}", 4, L"keep"},
      {"int too big", L"{\"n\":4294967296}", 99, L"keep"},
      {"real", L"{\"n\":1.5}", 99, L"keep"},
      {"missing", L"{\"other\":1}", 99, L"keep"},
      {"array", L"[1,2]", 99, L"keep"},
      {"bare number", L"4", 99, L"keep"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.label);
    wmValue v;
    // Parsing is asserted first, because a value left null by a failed parse would satisfy the
    // mismatch cases for the wrong reason.
    ASSERT_TRUE(json_spirit::read(c.json, v));
    JsonFieldArchive ar(&v);
    // A read that cut 4294967296 (2^32) down to 32 bits would store 0 here, so 99 shows that the
    // range is checked.
    int n = 99;
    CString s = L"keep";
    ReadJsonIntField(ar, {L"n", &n});
    ReadJsonStringField(ar, {L"s", &s});
    EXPECT_EQ(c.expectInt, n);
    EXPECT_EQ(CString(c.expectText), s);
    // The object form gives the same.
    int n2 = 99;
    CString s2 = L"keep";
    ReadJsonIntField(v, L"n", n2);
    ReadJsonStringField(v, L"s", s2);
    EXPECT_EQ(n, n2);
    EXPECT_EQ(s, s2);
  }
  // A null name reads the value itself.
  wmValue four(4);
  int n = 0;
  ReadJsonIntField(JsonFieldArchive(&four), {nullptr, &n});
  EXPECT_EQ(4, n);
  CString s = L"keep";
  // A number is not converted to text: the call answers false and the string keeps its content.
  EXPECT_FALSE(JsonValueToString(four, s));
  EXPECT_EQ(CString(L"keep"), s);
}

TEST(JsonFieldArchiveTest, ObjectFormWriters) {
  wmValue v;
  WriteJsonIntField(v, L"b", 2);
  WriteJsonStringField(v, L"a", CString(L"x"));
  WriteJsonBoolField(v, L"c", false);
  // The value -5000000000 does not fit in 32 bits, so a narrowing writer would show in the text
  // below.
  WriteJsonInt64Field(v, L"d", -5000000000LL);
  EXPECT_EQ(L"{\"a\":\"x\",\"b\":2,\"c\":false,\"d\":-5000000000}", json_spirit::write(v));

  // The Add functions take no name and replace the whole value, whatever its type was: the string
  // becomes true, then 2^40, then -1.
  wmValue target(L"old");
  const bool t = true;
  AddJsonBoolField(target, &t);
  EXPECT_EQ(L"true", json_spirit::write(target));
  const LONGLONG big = 1LL << 40;
  AddJsonInt64Field(target, &big);
  EXPECT_EQ(L"1099511627776", json_spirit::write(target));
  const int small = -1;
  AddJsonIntField(target, &small);
  EXPECT_EQ(L"-1", json_spirit::write(target));
}

}  // namespace

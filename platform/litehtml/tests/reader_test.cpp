// The HTML reader: events in document order, tag ids, attribute lookup, comments, and text and
// values exactly as written.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/codepage.h"
#include "platform/litehtml/litehtml.h"

namespace {

// Writes each event as one line: "<id name a=v ...>", "</id name>", "T[text]", "C[text]".
class Recorder final : public ILiteHTMLReaderEvents {
 public:
  std::vector<std::wstring> events;
  int begins = 0, ends = 0;
  void BeginParse() override { ++begins; }
  void EndParse() override { ++ends; }
  void StartTag(const CLiteHTMLTag& tag) override {
    std::wstring e = L"<" + std::to_wstring(tag.GetTagId()) + L" " + std::wstring(tag.GetTagName());
    for (size_t i = 0; i < tag.GetAttributeCount(); ++i)
      e += L" " + std::wstring(tag.GetAttributeName(i)) + L"=" + std::wstring(tag.GetAttributeValue(i));
    events.push_back(e + L">");
  }
  void EndTag(const CLiteHTMLTag& tag) override {
    events.push_back(L"</" + std::to_wstring(tag.GetTagId()) + L" " + std::wstring(tag.GetTagName()) + L">");
  }
  void Characters(std::wstring_view text) override {
    EXPECT_FALSE(text.empty());
    events.push_back(L"T[" + std::wstring(text) + L"]");
  }
  void Comment(std::wstring_view text) override { events.push_back(L"C[" + std::wstring(text) + L"]"); }
};

std::vector<std::wstring> Read(std::wstring_view html) {
  Recorder r;
  CLiteHTMLReader reader;
  reader.SetEventHandler(&r);
  EXPECT_EQ(reader.Read(html), html.size());
  EXPECT_EQ(r.begins, 1);
  EXPECT_EQ(r.ends, 1);
  return r.events;
}

// The same reading with the sink's own type, as a converter of a final class reads.
std::vector<std::wstring> ReadTo(std::wstring_view html) {
  Recorder r;
  CLiteHTMLReader reader;
  EXPECT_EQ(reader.ReadTo(r, html), html.size());
  EXPECT_EQ(r.begins, 1);
  EXPECT_EQ(r.ends, 1);
  return r.events;
}

std::string Joined(const std::vector<std::wstring>& events) {
  std::wstring all;
  for (const auto& e : events) all += e + L"|";
  return qx::WideToUtf8Std(all);
}

TEST(LiteHtmlTagIds, ListPositionPlusTwoAnyCaseUnknownIsOne) {
  struct Case {
    const wchar_t* name;
    UINT id;
  } cases[] = {{L"a", 2},      {L"b", 7},        {L"br", 16},   {L"font", 37}, {L"img", 53},
               {L"script", 85}, {L"u", 105},      {L"xmp", 109}, {L"BR", 16},   {L"ScRiPt", 85},
               {L"h1", 42},     {L"h6", 47},      {L"comment_raw", 25}, {L"blink2", 1}, {L"section", 1},
               {L"", 1},        {L"comment_raw_x", 1}};
  for (const Case& c : cases) EXPECT_EQ(LiteHtmlTagId(c.name), c.id) << qx::WideToUtf8Std(c.name);
  for (UINT id = 2; id <= 109; ++id) EXPECT_EQ(LiteHtmlTagId(LiteHtmlTagName(id)), id) << id;
  EXPECT_TRUE(LiteHtmlTagName(1).empty());
  EXPECT_TRUE(LiteHtmlTagName(110).empty());
}

TEST(LiteHtmlReader, EventsInDocumentOrder) {
  struct Case {
    const wchar_t* html;
    const char* events;
  } cases[] = {
      {L"", ""},
      {L"hello", "T[hello]|"},
      {L"<b>x</b>", "<7 b>|T[x]|</7 b>|"},
      {L"a<br>b<br/>c", "T[a]|<16 br>|T[b]|<16 br>|</16 br>|T[c]|"},
      // Comments are reported, their content as it stands; an unclosed one runs to the end.
      {L"x<!-- a <b> -->y", "T[x]|C[ a <b> ]|T[y]|"},
      {L"x<!--open", "T[x]|C[open]|"},
      // Declarations and processing instructions are neither text nor comments.
      {L"<!DOCTYPE html><?xml x?>t", "T[t]|"},
      // A "<" that starts no tag is text, also at the end.
      {L"1 < 2 <3 <", "T[1 < 2 <3 <]|"},
      {L"a</ b>c", "T[a</ b>c]|"},
      // Character references are not decoded, in text or in values.
      {L"&amp;&lt;<a href=\"?a=1&amp;b=2\">&nbsp;</a>", "T[&amp;&lt;]|<2 a href=?a=1&amp;b=2>|T[&nbsp;]|</2 a>|"},
      // Tags inside a script are still tags.
      {L"<script>x<b>y</b></script>", "<85 script>|T[x]|<7 b>|T[y]|</7 b>|</85 script>|"},
      // Case of names is kept; the id ignores it.
      {L"<DIV Class=X></Div>", "<30 DIV Class=X>|</30 Div>|"},
      {L"<section>s</section>", "<1 section>|T[s]|</1 section>|"},
      // End tags carry no attributes.
      {L"</font color=red>", "</37 font>|"},
      // An unclosed tag at the end is still reported.
      {L"x<font color='red", "T[x]|<37 font color=red>|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(Read(c.html)), c.events) << qx::WideToUtf8Std(c.html);
}

TEST(LiteHtmlReader, AttributeForms) {
  struct Case {
    const wchar_t* html;
    const char* events;
  } cases[] = {
      {L"<img src=\"a b\" alt='c \"d\"' width=10 hidden>", "<53 img src=a b alt=c \"d\" width=10 hidden=>|"},
      {L"<a href = x.html>", "<2 a href=x.html>|"},
      {L"<a href=/x/y/>", "<2 a href=/x/y/>|"},
      {L"<br/ >", "<16 br>|"},
      {L"<p\tstyle=\"color:red\"\n>", "<74 p style=color:red>|"},
      {L"<a x=\"unclosed>t", "<2 a x=unclosed>t>|"},
      {L"<a =b>", "<2 a =b=>|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(Read(c.html)), c.events) << qx::WideToUtf8Std(c.html);
}

// A tag spelled like the one before it reads as that one; one that differs by a character, or
// runs into the end of the text, is read on its own.
TEST(LiteHtmlReader, RepeatedTagsReadAsTheyStand) {
  struct Case {
    const wchar_t* html;
    const char* events;
  } cases[] = {
      {L"<a x=1><a x=1 >", "<2 a x=1>|<2 a x=1>|"},
      {L"<a x=1><a x=12>", "<2 a x=1>|<2 a x=12>|"},
      {L"<a x=1><a y=1>", "<2 a x=1>|<2 a y=1>|"},
      {L"<b>1<b>2</b>3</b>", "<7 b>|T[1]|<7 b>|T[2]|</7 b>|T[3]|</7 b>|"},
      {L"<br/><br/><br>", "<16 br>|</16 br>|<16 br>|</16 br>|<16 br>|"},
      {L"<br><br/><br/>", "<16 br>|<16 br>|</16 br>|<16 br>|</16 br>|"},
      {L"<B><b><B>", "<7 B>|<7 b>|<7 B>|"},
      {L"<i><i", "<51 i>|<51 i>|"},
      {L"<a x='1'><a x='1", "<2 a x=1>|<2 a x=1>|"},
      {L"</b></b ></b></b>", "</7 b>|</7 b>|</7 b>|</7 b>|"},
      {L"<p>x</p><p>x</p>", "<74 p>|T[x]|</74 p>|<74 p>|T[x]|</74 p>|"},
      {L"<u><u><u>", "<105 u>|<105 u>|<105 u>|"},
  };
  for (const Case& c : cases) EXPECT_EQ(Joined(Read(c.html)), c.events) << qx::WideToUtf8Std(c.html);
}

// Runs of one tag spelled the same, of lengths and counts on both sides of the blocks the reader
// compares at once: one event per copy, and what follows reads as it does on its own.
TEST(LiteHtmlReader, RunsOfOneTagGiveOneEventPerCopy) {
  const std::wstring longTag = L"<font face=\"" + std::wstring(60, L'x') + L"\" size=3>";
  const std::wstring tags[] = {L"<b>", L"<span>", L"</span>", L"<br/>", L"</b >", longTag};
  const std::wstring suffixes[] = {L"", L"x", L"<span>", L"</span>", L"<b", L"<spa", L"<span >", L"<!--c-->", L"<<"};
  const int counts[] = {1, 2, 3, 15, 16, 17, 63, 64, 65, 1000};
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  for (const std::wstring prefix : {L"", L"t"})
    for (const std::wstring& tag : tags)
      for (const std::wstring& suffix : suffixes)
        for (int count : counts) {
          std::wstring html = prefix;
          for (int i = 0; i < count; ++i) html += tag;
          html += suffix;
          const std::string expected = Joined(ReadTo(prefix)) + repeat(Joined(ReadTo(tag)), count) + Joined(ReadTo(suffix));
          const std::string where = qx::WideToUtf8Std(prefix + tag + suffix) + " x" + std::to_string(count);
          EXPECT_EQ(Joined(ReadTo(html)), expected) << where;
          EXPECT_EQ(Joined(Read(html)), expected) << where;
        }
  // A copy that differs in its last character ends the run there.
  EXPECT_EQ(Joined(ReadTo(L"<span><span><span><spam><span>")), "<88 span>|<88 span>|<88 span>|<1 spam>|<88 span>|");
}

// Lookup by name ignores case and the first of repeated attributes wins; a missing one is empty.
class LookupSink final : public ILiteHTMLReaderEvents {
 public:
  std::vector<std::wstring> found;
  void BeginParse() override {}
  void EndParse() override {}
  void StartTag(const CLiteHTMLTag& tag) override {
    for (const wchar_t* n : {L"color", L"COLOR", L"size", L"face"})
      found.push_back(std::wstring(tag.GetAttribute(n)) + (tag.HasAttribute(n) ? L"+" : L"-"));
  }
  void EndTag(const CLiteHTMLTag&) override {}
  void Characters(std::wstring_view) override {}
  void Comment(std::wstring_view) override {}
};

TEST(LiteHtmlReader, AttributeLookupIgnoresCaseFirstWins) {
  LookupSink sink;
  CLiteHTMLReader reader;
  reader.SetEventHandler(&sink);
  reader.Read(L"<font Color=red color=blue SIZE=\"\">");
  ASSERT_EQ(sink.found.size(), 4u);
  EXPECT_EQ(sink.found[0], L"red+");
  EXPECT_EQ(sink.found[1], L"red+");
  EXPECT_EQ(sink.found[2], L"+");
  EXPECT_EQ(sink.found[3], L"-");
}

TEST(LiteHtmlReader, ZerosAndDeepNestingAreRead) {
  std::wstring html(L"a\0b<b>\0</b>", 11);
  EXPECT_EQ(Joined(Read(html)), std::string("T[a\0b]|<7 b>|T[\0]|</7 b>|", 25));
  std::wstring deep;
  for (int i = 0; i < 10000; ++i) deep += L"<span>";
  deep += L"x";
  auto events = Read(deep);
  ASSERT_EQ(events.size(), 10001u);
  EXPECT_EQ(events.back(), L"T[x]");
}

}  // namespace

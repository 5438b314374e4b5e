// STF summaries: the documented examples, media links of the messaging service, and cut or
// malformed STF. No "rellioMediaUrl.xml" here, so the built-in prefix (host from the
// installation's DedUdiderivo.ini) is the only media prefix.
#include <string>

#include <gtest/gtest.h>

#include "ChatDlgMgr/HtmlToSTF.h"
#include "ChatDlgMgr/StfReader.h"
#include "platform/base/codepage.h"
#include "platform/services/uitext.h"

namespace {

const std::wstring kMedia = L"http://qxapi.rellio.com/api/qxfile/downloadQxFile.json?";

std::string U8(const std::wstring& s) { return qx::WideToUtf8Std(s); }

std::wstring Summary(const std::wstring& stf) {
  CString out(L"<");  // the summary is appended
  StfToSummaryText(CString(stf), out, L"[P]", L"[E]", L"[M]");
  EXPECT_EQ(out.Left(1), CString(L"<"));
  return out.Mid(1).str();
}

struct Case {
  std::wstring stf;
  std::wstring summary;
};

TEST(StfSummary, DocumentedExamples) {
  const Case cases[] = {
      {L"a\\\\b", L"a\\b"},
      {L"abc\\Tdef", L"abc"},
      {L"\\C0x000000\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0x000000\\Thello", L"hello"},
      {L"\\C0x000000\\Tone\\B\\Ttwo", L"onetwo"},
      {L"\\C0x000000\\Pabc.png<\\R\\Tx", L"[P]x"},
      {L"\\C0x000000\\T\\Pabc.png<\\R<2>ab<4>xy\\R", L"[P]"},
      {L"\\C0x000000\\Ltarget$click here\\T.", L"click here."},
      {L"\\C0x000000\\Ltarget\\Tx", L"x"},
      {L"\\C0x000000\\Ta\\\\b\r\nc", L"a\\b\r\nc"},
      // Emotions (codes of sim/emotions.txt): the placeholder once, whatever follows in the run.
      {L"\\C0x000000\\T/:)", L"[E]"},
      {L"\\C0x000000\\T/:) and a long tail of text", L"[E]"},
      {L"\\C0x000000\\Thi\\T/:D\\Tthere", L"hi[E]there"},
      // Media links of the messaging service by type; other URLs are text.
      {L"\\C0x000000\\T" + kMedia + L"fileId=1&amp;suffix=png&amp;type=1", L"[P]"},
      {L"\\C0x000000\\T" + kMedia + L"fileId=1&suffix=mp4&type=2", L"[M]"},
      {L"\\C0x000000\\T" + kMedia + L"fileId=1&suffix=doc&type=3", L"" + kMedia + L"fileId=1&suffix=doc&type=3"},
      {L"\\C0x000000\\T" + kMedia + L"fileId=1&type=1", L"" + kMedia + L"fileId=1&type=1"},
      {L"\\C0x000000\\Thttp://QXAPI.RELLIO.COM/api/qxfile/downloadQxFile.json?FileId=1&Suffix=png&Type=2", L"[M]"},
      {L"\\C0x000000\\Thttp://other.example/api/qxfile/downloadQxFile.json?fileId=1&suffix=png&type=1",
       L"http://other.example/api/qxfile/downloadQxFile.json?fileId=1&suffix=png&type=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Summary(c.stf)), U8(c.summary)) << U8(c.stf);
}

// A link's "$" and a run's media links are looked for in that link or run only; a media link
// is replaced where it stands.
TEST(StfSummary, EachRunAndLinkIsReadOnItsOwn) {
  const std::wstring pic = kMedia + L"fileId=7&suffix=png&type=1";
  const Case cases[] = {
      {L"\\C0x000000\\Ltarget\\Tcosts $5", L"costs $5"},
      {L"\\C0x000000\\Tabc\\T" + pic, L"abc[P]"},
      {L"\\C0x000000\\Tlook " + pic + L" here", L"look [P] here"},
      {L"\\C0x000000\\Ta " + pic + L", b " + kMedia + L"fileId=8&suffix=mp3&type=2.", L"a [P], b [M]."},
      {L"\\C0x000000\\Tx\\\\y " + pic + L" z\\\\", L"x\\y [P] z\\"},
      {L"\\C0x000000\\Tsee www.example.com/a.html?type=1 now", L"see www.example.com/a.html?type=1 now"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Summary(c.stf)), U8(c.summary)) << U8(c.stf);
}

TEST(StfSummary, CutAndMalformedStfIsReadUpToItsEnd) {
  const Case cases[] = {
      {L"", L""},
      {L"\\", L""},
      {L"\\C0x000000\\Tabc\\", L"abc"},
      {L"\\C0x000000\\T", L""},
      {L"\\C0x000000\\L", L""},
      {L"\\C0x000000\\Lno-dollar", L""},
      {L"\\C0x000000\\L$", L""},
      {L"\\C0x000000\\S0x", L""},
      {L"\\Q\\Z\\Tq\\?", L"q"},
      {L"\\T\\P", L"[P]"},
      {L"\\P", L"[P]"},
      {std::wstring(L"\\Tab\0cd", 7), L"ab"},
      {std::wstring(L"a\0\\Tb", 5), L"a"},
      // Text that is no valid UTF-16 stays as it is; the URL ends before it.
      {L"\\T" + kMedia + L"fileId=\xD800&suffix=png&type=1", kMedia + L"fileId=\xD800&suffix=png&type=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Summary(c.stf), c.summary) << U8(c.stf);
}

TEST(StfSummary, ReaderStepsAndPositions) {
  CString stf(L"ab\\\\c\\Td");
  CString out;
  EXPECT_EQ(UnescapeStfText(stf, 0, out), 5);
  EXPECT_EQ(out, CString(L"ab\\c"));
  EXPECT_EQ(UnescapeStfText(stf, 7, out), 8);
  EXPECT_EQ(out, CString(L"ab\\cd"));
  EXPECT_EQ(UnescapeStfText(stf, 99, out), 8);

  CString link(L"\\Lt$x y\\Tz");
  CString text;
  EXPECT_EQ(ReadStfLinkText(link, 2, text), 7);
  EXPECT_EQ(text, CString(L"x y"));
  CString bare(L"\\Lt\\T$z");
  EXPECT_EQ(ReadStfLinkText(bare, 2, text), 2);
  EXPECT_EQ(text, CString(L"x y"));

  const CString run(L"\\T" + CString(kMedia.c_str()) + L"fileId=1&suffix=png&type=2 rest");
  CString media;
  int after = ReplaceMediaUrls(run, 2, media, L"[P]", L"[M]");
  EXPECT_EQ(media, CString(L"[M]"));
  EXPECT_EQ(run.Mid(after), CString(L" rest"));
  CString none;
  EXPECT_EQ(ReplaceMediaUrls(CString(L"\\Tab.c"), 2, none, L"[P]", L"[M]"), 2);
  EXPECT_EQ(ReplaceMediaUrls(CString(L"\\Tabcdef"), 2, none, L"[P]", L"[M]"), 2);
  EXPECT_TRUE(none.IsEmpty());
}

TEST(StfSummary, MediaUrlTest) {
  struct UrlCase {
    std::wstring url;
    bool media;
  } cases[] = {
      {kMedia + L"fileId=1&suffix=png&type=1", true},
      {kMedia + L"type=1&suffix=png&FILEID=1", true},
      {L"HTTP://QXAPI.rellio.COM/api/qxfile/downloadQxFile.json?fileid=1&suffix=png&type=1", true},
      {kMedia + L"fileId=1&suffix=png", false},
      {kMedia + L"fileId=1&type=1", false},
      {L"https://qxapi.rellio.com/api/qxfile/downloadQxFile.json?fileId=1&suffix=png&type=1", false},
      {L"http://qxapi.rellio.com/other?fileId=1&suffix=png&type=1", false},
      {L"no dot or slash", false},
      {L"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsMediaUrl(CString(c.url)), c.media) << U8(c.url);
}

// The URL pattern comes from the UI texts; a pattern that does not parse finds no link, and a
// changed text is used at the next run.
TEST(StfSummary, UrlPatternFollowsTheUiTexts) {
  const std::wstring stf = L"\\T" + kMedia + L"fileId=1&suffix=png&type=1";
  qx::services::SetUiTextOverride(L"", L"CheckUrlRegular", std::wstring(L"(unclosed"));
  EXPECT_EQ(U8(Summary(stf)), U8(stf.substr(2)));
  qx::services::SetUiTextOverride(L"", L"CheckUrlRegular", std::wstring(L"http://[^ ]*"));
  EXPECT_EQ(U8(Summary(stf + L" x")), "[P] x");
  qx::services::ClearUiTextOverrides();
  EXPECT_EQ(U8(Summary(stf)), "[P]");
}

// A run whose text begins with a backslash ("\\" in the STF) is read like any other.
TEST(StfSummary, ARunThatBeginsWithABackslashKeepsItsText) {
  const Case cases[] = {
      {L"\\C0x000000\\T\\\\o/ we sold out", L"\\o/ we sold out"},
      {L"\\C0x000000\\B\\T\\\\o/\\B\\T yes", L"\\o/ yes"},
      {L"\\C0x000000\\T\\\\", L"\\"},
      {L"\\C0x000000\\Tx\\T\\\\\\\\y", L"x\\\\y"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Summary(c.stf)), U8(c.summary)) << U8(c.stf);
  for (const Case& html : {Case{L"\\o/ we sold out", L"\\o/ we sold out"}, Case{L"<b>\\o/</b> yes", L"\\o/ yes"}}) {
    CHtmlToSTF converter;
    converter.Convert(CString(html.stf));
    CString out;
    StfToSummaryText(converter.GetSTF(), out, L"[P]", L"[E]", L"[M]");
    EXPECT_EQ(U8(out.str()), U8(html.summary)) << U8(html.stf) << " as " << U8(converter.GetSTF().str());
  }
}

// What the float list shows for a tribe message: HTML through the converter, then the summary.
TEST(StfSummary, ConvertedHtmlGivesItsText) {
  CHtmlToSTF converter;
  converter.Convert(L"@alice look <b>here</b><br><img src=\"pic:emotion|/:)\"><img src=\"pic:picture|a.png\">"
                    L"<a href=\"x\">a\\b</a>");
  CString out;
  StfToSummaryText(converter.GetSTF(), out, L"[P]", L"[E]", L"[M]");
  EXPECT_EQ(U8(out.str()), "@alice look here\r\n[E][P]a\\b");
}

}  // namespace

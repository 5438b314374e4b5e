// HTML to STF: the documented examples, the style rules, and hostile input.
#include <string>

#include <gtest/gtest.h>

#include "ChatDlgMgr/HtmlToSTF.h"
#include "platform/base/codepage.h"

namespace {

// The size code holds three numbers: whole points, the size in twentieths of a point, and what is
// left over from the whole points. The default 200 gives 0xa.0xc8+0, since 200 / 20 = 10 with
// nothing over. Colours are written blue first, so red is 0x0000ff.
const std::wstring kDefault = L"\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0x000000";  // default face, size, colour

// Builds a new converter for the conversion, so script mode or open styles left by one case cannot
// change the next. Tests of carried-over state must keep their own converter instead.
std::wstring Stf(const std::wstring& html) {
  CHtmlToSTF converter;
  converter.Convert(CString(html));
  return converter.GetSTF().str();
}

std::string U8(const std::wstring& s) { return qx::WideToUtf8Std(s); }

// The expected text is a std::wstring because most rows are joined from literals and kDefault at
// run time; the HTML can stay a plain literal.
struct Case {
  const wchar_t* html;
  std::wstring stf;
};

// Text inside an element is preceded by its full style, while text outside any element gets only
// \T, as "hello" shows. \B, \I, \U and \D are switches, written once at the start tag and again at
// the end tag. A line break with nothing after it does not appear.
TEST(HtmlToStf, DocumentedExamples) {
  // Pixel sizes count 15 units each and point sizes 20: 13px is 195, written 0x9.0xc3+0xf because
  // 195 = 9 * 20 + 15. An unknown font colour becomes -1 and prints as 0xffffffff, whereas a CSS
  // colour other than rgb() leaves the inherited colour alone. An img outside a cell writes an
  // empty \T even when its source is refused.
  const Case cases[] = {
      {L"", L"\\C0x000000"},
      {L"hello", L"\\C0x000000\\Thello"},
      {L"<b>x</b>", L"\\C0x000000\\B" + kDefault + L"\\Tx\\B"},
      {L"<i>x</i><u>y</u><strike>z</strike>",
       L"\\C0x000000\\I" + kDefault + L"\\Tx\\I\\U" + kDefault + L"\\Ty\\U\\D" + kDefault + L"\\Tz\\D"},
      {L"x<br>y", L"\\C0x000000\\Tx\r\n\\Ty"},
      {L"x<br>", L"\\C0x000000\\Tx"},
      {L"a\\b", L"\\C0x000000\\Ta\\\\b"},
      {L"&amp;&nbsp;", L"\\C0x000000\\T&amp;&nbsp;"},
      {L"<font size=7 color=#FF0000>x</font>", L"\\C0x000000\\F\u5B8B\u4F53\\S0x24.0x2d0+0\\C0x0000ff\\Tx"},
      {L"<font color=nosuchcolour>x</font>", L"\\C0x000000\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0xffffffff\\Tx"},
      {L"<span style=\"font-size:12px;color:rgb(255, 0, 0)\">x</span>",
       L"\\C0x000000\\F\u5B8B\u4F53\\S0x9.0xb4+0\\C0x0000ff\\Tx"},
      {L"<span style=\"font-size:13px\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0x9.0xc3+0xf\\C0x000000\\Tx"},
      {L"<span style=\"color:#ff0000\">x</span>", L"\\C0x000000" + kDefault + L"\\Tx"},
      {L"<span style=\"font-size:inherit\">x</span>", L"\\C0x000000" + kDefault + L"\\Tx"},
      {L"<span style=\"color:red;font-size:12pt\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0xc.0xf0+0\\C0x000000\\Tx"},
      // Cells: no tab between two runs; a picture first in a cell gets one.
      {L"<table><tr><td>a</td><td>b</td></tr></table>", L"\\C0x000000\\T\r\n" + kDefault + L"\\Ta" + kDefault + L"\\Tb"},
      {L"<td><img src=\"pic:picture|x.png\"></td>", L"\\C0x000000\\T\t\\Px.png<\\R"},
      // Dropped text: inside style, title and script, after the skipping tags, after a closing tr.
      {L"<style>p{}</style>s<title>t</title>u<script>v</script>w<b>k</b>", L"\\C0x000000\\B" + kDefault + L"\\Tk\\B"},
      {L"<html><head></head><body>x</body></html>", L"\\C0x000000"},
      {L"<tr><td>a</td></tr>junk<b>k</b>", L"\\C0x000000\\T\r\n" + kDefault + L"\\Ta\\B" + kDefault + L"\\Tk\\B"},
      // Pictures and emotions.
      {L"<img src=\"pic:emotion|/:)\">", L"\\C0x000000\\T\\T/:)"},
      {L"<img src=\"pic:picture|abc.png?x=1\">", L"\\C0x000000\\T\\Pabc.png<\\R"},
      {L"<img src=\"PIC:Custom| c1.gif \" accelerator=\"ab\" emotion-name=\"\u5FAE\u7B11\">",
       L"\\C0x000000\\T\\Pc1.gif<\\R<2>ab<4>\u5FAE\u7B11\\R"},
      {L"<img src=\"pic:picture|a%20b.png\">", L"\\C0x000000\\T\\Pa b.png<\\R"},
      {L"<img src=\"http://x/y.png\">t", L"\\C0x000000\\T\\Tt"},
      {L"<img src=\"pic:picture\">t", L"\\C0x000000\\T\\Tt"},
      {L"<img src=\"pic:picture|  ?x\">t", L"\\C0x000000\\T\\Tt"},
      {L"<img src=\"pic:movie|m.avi\">t", L"\\C0x000000\\T\\Tt"},
      // Only the first closing div ends the line.
      {L"<div><div>a</div>b</div>", L"\\C0x000000" + kDefault + L"\\Ta\r\n" + kDefault + L"\\Tb"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Stf(c.html)), U8(c.stf)) << U8(c.html);
}

// A backslash from the HTML never reaches a code's arguments; numbers from outside cannot overflow.
TEST(HtmlToStf, OutsideValuesCannotStartCodesOrOverflow) {
  // Body text keeps a backslash by doubling it, but attribute values lose theirs, and only after
  // percent decoding, so %5CB becomes B. The lengths in angle brackets are taken after that
  // removal, with a Chinese character counting two: xTinjected is 10, and an accelerator of two
  // backslashes is 0. Sizes too large for an int stop at its limits: 0x7fffffff / 20 is 0x6666666
  // with 7 over, and negative sizes round towards zero, so -45 gives -2 and -5.
  const Case cases[] = {
      {L"<font face=\"a\\Tb\">x</font>", L"\\C0x000000\\FaTb\\S0xa.0xc8+0\\C0x000000\\Tx"},
      {L"<span style=\"font-family:'x\\b'\">x</span>", L"\\C0x000000\\F'xb'\\S0xa.0xc8+0\\C0x000000\\Tx"},
      {L"<img src=\"pic:picture|a\\Tb.png\">", L"\\C0x000000\\T\\PaTb.png<\\R"},
      {L"<img src=\"pic:emotion|%5CB/:)\">", L"\\C0x000000\\T\\TB/:)"},
      // A custom emotion's accelerator and name, counted as written.
      {L"<img src=\"pic:custom|v.png\" accelerator=\"a\\b\" emotion-name=\"x\\Tinjected\">",
       L"\\C0x000000\\T\\Pv.png<\\R<2>ab<10>xTinjected\\R"},
      {L"<img src=\"pic:custom|v.png\" accelerator=\"\\\\\" emotion-name=\"\u8868\\\u60C5\">",
       L"\\C0x000000\\T\\Pv.png<\\R<0><4>\u8868\u60C5\\R"},
      {L"<span style=\"font-size:999999999999pt\">x</span>",
       L"\\C0x000000\\F\u5B8B\u4F53\\S0x6666666.0x7fffffff+0x7\\C0x000000\\Tx"},
      {L"<span style=\"font-size:-99999999999px\">x</span>",
       L"\\C0x000000\\F\u5B8B\u4F53\\S0xf999999a.0x80000000+0xfffffff8\\C0x000000\\Tx"},
      {L"<span style=\"font-size:-3px\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0xfffffffe.0xffffffd3+0xfffffffb\\C0x000000\\Tx"},
      // "%#x" prints a zero bare.
      {L"<span style=\"font-size:0\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0.0+0\\C0x000000\\Tx"},
      {L"<span style=\"font-size:1px\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0.0xf+0xf\\C0x000000\\Tx"},
      {L"<span style=\"font-size:1pt;color:rgb(0,0,1)\">x</span>",
       L"\\C0x000000\\F\u5B8B\u4F53\\S0x1.0x14+0\\C0x010000\\Tx"},
      {L"<font size=99999999999>x</font>", L"\\C0x000000" + kDefault + L"\\Tx"},
      {L"<span style=\"color:rgb(300,-5,0)\">x</span>", L"\\C0x000000\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0x0000ff\\Tx"},
      {L"<font color=\"#1234567890\">x</font>", L"\\C0x000000\\F\u5B8B\u4F53\\S0xa.0xc8+0\\C0xffffff\\Tx"},
  };
  for (const Case& c : cases) EXPECT_EQ(U8(Stf(c.html)), U8(c.stf)) << U8(c.html);
}

// The digits after # are read as one hexadecimal number whose red and blue bytes are then swapped.
// #f00 is therefore 0x000f00, not the CSS short form of red, and #12zz stops at 0x12, which lands
// in blue as 0x120000. Names match whole and without regard to case, and -1 means no colour was
// recognised.
TEST(HtmlToStf, FontColourRule) {
  struct ColourCase {
    const wchar_t* value;
    int colour;
  } cases[] = {
      {L"red", 0x0000FF},   {L"blue", 0xFF0000},  {L"green", 0x008000},     {L"Gray", 0x808080},
      {L"aqua", 0xFFFF00},  {L"fuchsia", 0xFF00FF}, {L"yellowgreen", 0x32CD9A}, {L"grey", -1},
      {L"cyan", -1},        {L"magenta", -1},     {L"lavenderblush", -1},    {L"rebeccapurple", -1},
      {L"#00ff00", 0x00FF00}, {L"#123456", 0x563412}, {L"#f00", 0x000F00},   {L"#12zz", 0x120000},
      {L"#zz", 0},          {L"#", -1},           {L"0xff", -1},             {L"reds", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(CHtmlToSTF::HtmlColour(c.value), c.colour) << U8(c.value);
}

// Checks the static helpers directly, so a wrong number shows here without the STF text around it.
TEST(HtmlToStf, CssRules) {
  // The form must be complete: a missing name, a missing bracket or a count other than three gives
  // -1. A part that is no number counts as 0, and 256 is cut to 255.
  struct RgbCase {
    const wchar_t* value;
    int colour;
  } rgb[] = {
      {L"rgb(1,2,3)", 0x030201}, {L"rgb( 1 , 2 , 3 )", 0x030201}, {L"(1,2,3)", -1},    {L"rgb(1,2)", -1},
      {L"rgb(1,2,3,4)", -1},     {L"rgb(1,2,3", -1},              {L"rgb(a,b,c)", 0}, {L"rgb(255,255,256)", 0xFFFFFF},
  };
  for (const auto& c : rgb) EXPECT_EQ(CHtmlToSTF::CssRgbColour(c.value), c.colour) << U8(c.value);

  // Names and values are lowered in case, a later declaration replaces an earlier one, and a bare
  // number counts as pixels, so 9 gives 9 * 15 = 135. "inherit" leaves the style as it was, but
  // other text in font-size gives 0, not the default.
  struct CssCase {
    const wchar_t* css;
    const wchar_t* face;
    int size;
    int colour;
  } css[] = {
      {L"FONT-FAMILY: Arial, 'X Y'", L"arial, 'x y'", 200, 0},
      {L"font-size:10pt;font-size:20px", L"\u5B8B\u4F53", 300, 0},
      {L" color : rgb(0,0,9) ; font-size : 9", L"\u5B8B\u4F53", 135, 0x090000},
      {L"color:red", L"\u5B8B\u4F53", 200, 0},
      {L":font-size:12pt", L"\u5B8B\u4F53", 200, 0},
      {L"font-size", L"\u5B8B\u4F53", 200, 0},
      {L"font-size:abc", L"\u5B8B\u4F53", 0, 0},
      {L"font-family:inherit;font-size:inherit;color:inherit", L"\u5B8B\u4F53", 200, 0},
  };
  for (const auto& c : css) {
    // A new style starts from the defaults (face as in kDefault, size 200, colour 0), so a
    // declaration that is ignored shows up as those values.
    StfStyle s;
    CHtmlToSTF::ApplyCss(c.css, s);
    EXPECT_EQ(U8(s.face.str()), U8(c.face)) << U8(c.css);
    EXPECT_EQ(s.size, c.size) << U8(c.css);
    EXPECT_EQ(s.colour, c.colour) << U8(c.css);
  }
  // Only 1 to 7 have sizes of their own; anything else falls back to 200, the size of 2. The
  // number is read from the front of the text, so a leading space, a plus sign or trailing letters
  // do no harm.
  struct SizeCase {
    const wchar_t* value;
    int size;
  } sizes[] = {{L"1", 160}, {L"2", 200}, {L"3", 240}, {L"4", 280}, {L"5", 360},
               {L"6", 480}, {L"7", 720}, {L"0", 200}, {L"8", 200}, {L"+3", 240}, {L" 7x", 720}, {L"big", 200}};
  for (const auto& c : sizes) EXPECT_EQ(CHtmlToSTF::HtmlFontSize(c.value), c.size) << U8(c.value);
}

// The inner font keeps the outer size of 160 (0xa0, 8 points) and adds red. After its end tag, b
// is black again at the same size, and c, outside both elements, has no style code.
TEST(HtmlToStf, StyleStackFollowsTheOpenElements) {
  // Inner styles stack on the outer one and end with their element; stray end tags pop too.
  EXPECT_EQ(U8(Stf(L"<font size=1><font color=red>a</font>b</font>c")),
            U8(L"\\C0x000000\\F\u5B8B\u4F53\\S0x8.0xa0+0\\C0x0000ff\\Ta\\F\u5B8B\u4F53\\S0x8.0xa0+0\\C0x000000\\Tb\\Tc"));
  // The first </p> removes the span's style although the names differ, so b is written without
  // one. The second finds nothing left to remove.
  EXPECT_EQ(U8(Stf(L"<span>a</p></p>b")), U8(L"\\C0x000000" + kDefault + L"\\Ta\\Tb"));
  // Void tags push nothing: the text after an img inside no element has no style.
  EXPECT_EQ(U8(Stf(L"<img src=x>t")), U8(L"\\C0x000000\\T\\Tt"));
}

// A converter that is used again drops its old text but not the script state, so input that ends
// inside a script affects the following conversion.
TEST(HtmlToStf, ConvertResetsTheOutputButScriptModeCarriesOver) {
  CHtmlToSTF c;
  c.Convert(L"<b>a</b>");
  c.Convert(L"z");
  EXPECT_EQ(U8(c.GetSTF().str()), U8(L"\\C0x000000\\Tz"));
  // The script is left open on purpose; a closing tag here would end the state that the next
  // conversion has to show.
  c.Convert(L"<script>");
  // Still in the script: only the first text (skip-next-text was reset) gets through.
  c.Convert(L"x<b>y</b>");
  // Neither y nor the \B of its element is written, so script mode suppresses style switches as
  // well as text.
  EXPECT_EQ(U8(c.GetSTF().str()), "\\C0x000000\\Tx");
}

// The inputs have unclosed, stray or malformed tags. Most are checked only for finishing and for
// the leading black colour code; the last two checks give exact output.
TEST(HtmlToStf, BadInputConvertsAndStartsBlack) {
  // Nesting 10,000 deep shows that the depth of open elements does not break the converter.
  std::wstring nested;
  for (int i = 0; i < 10000; ++i) nested += L"<span style='font-size:9pt'>";
  nested += L"x";
  for (int i = 0; i < 10000; ++i) nested += L"</span>";
  // The explicit length 12 keeps the embedded zeros; built from the literal alone, the string
  // would end after its first letter.
  const std::wstring inputs[] = {
      L"<b><i>unclosed", L"a < b <<< c <", L"<font color=red color=blue size=3 size>x", L"<font face=>x",
      std::wstring(L"a\0b<b\0>\0</b>", 12), nested, L"<script>alert(1)<b>x", L"<img src=\"pic:custom|\">",
      L"<<>><</>><!-->", L"</b></b></div></tr>x", L"<img src='pic:%|%'><img src='pic:custom|%G%'>",
  };
  for (const std::wstring& html : inputs) {
    // Only the first 80 characters go into the failure message, because the nested input is about
    // 350,000 characters long.
    std::wstring stf = Stf(html);
    EXPECT_EQ(stf.rfind(L"\\C0x000000", 0), 0u) << U8(html.substr(0, 80));
  }
  EXPECT_EQ(U8(Stf(L"<script>alert(1)<b>x")), "\\C0x000000");
  // The style is written for text, not for tags, so 10,000 spans around one letter give a single
  // style block: 9pt is 180, or 0xb4.
  EXPECT_EQ(Stf(nested), L"\\C0x000000\\F\u5B8B\u4F53\\S0x9.0xb4+0\\C0x000000\\Tx");
}

}  // namespace

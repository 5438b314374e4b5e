/*
 * Turns the HTML of a chat message into STF, a text format whose codes start with a backslash.
 * Convert runs the reader, which reports tags and text back to this class; tags change the style
 * stack, write toggles or set a waiting separator, and Characters writes the text with its style
 * in front. m_needT records that a \T code is due before the next text, m_pending holds a
 * separator not yet written, and m_skipNextText suppresses text up to the next tag. Start and end
 * handlers must push and pop styles in pairs, or later text gets the wrong style.
 */
#include "ChatDlgMgr/HtmlToSTF.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/win/shlwapi.h"

namespace {

// The font colour names the client knows, with their values as red-green-blue (written
// 0xRRGGBB); the converter stores them the Windows way round.
struct NamedColour {
  std::wstring_view name;
  uint32_t rgb;
};
constexpr NamedColour kColourNames[] = {
    {L"aliceblue", 0xF0F8FF}, {L"antiquewhite", 0xFAEBD7}, {L"aqua", 0x00FFFF},
    {L"aquamarine", 0x7FFFD4}, {L"azure", 0xF0FFFF}, {L"beige", 0xF5F5DC},
    {L"bisque", 0xFFE4C4}, {L"black", 0x000000}, {L"blanchedalmond", 0xFFEBCD},
    {L"blue", 0x0000FF}, {L"blueviolet", 0x8A2BE2}, {L"brown", 0xA52A2A},
    {L"burlywood", 0xDEB887}, {L"cadetblue", 0x5F9EA0}, {L"chartreuse", 0x7FFF00},
    {L"chocolate", 0xD2691E}, {L"coral", 0xFF7F50}, {L"cornflowerblue", 0x6495ED},
    {L"cornsilk", 0xFFF8DC}, {L"crimson", 0xDC143C}, {L"darkblue", 0x00008B},
    {L"darkcyan", 0x008B8B}, {L"darkgoldenrod", 0xB8860B}, {L"darkgray", 0xA9A9A9},
    {L"darkgreen", 0x006400}, {L"darkkhaki", 0xBDB76B}, {L"darkmagenta", 0x8B008B},
    {L"darkolivegreen", 0x556B2F}, {L"darkorange", 0xFF8C00}, {L"darkorchid", 0x9932CC},
    {L"darkred", 0x8B0000}, {L"darksalmon", 0xE9967A}, {L"darkseagreen", 0x8FBC8F},
    {L"darkslateblue", 0x483D8B}, {L"darkslategray", 0x2F4F4F}, {L"darkturquoise", 0x00CED1},
    {L"darkviolet", 0x9400D3}, {L"deeppink", 0xFF1493}, {L"deepskyblue", 0x00BFFF},
    {L"dimgray", 0x696969}, {L"dodgerblue", 0x1E90FF}, {L"firebrick", 0xB22222},
    {L"floralwhite", 0xFFFAF0}, {L"forestgreen", 0x228B22}, {L"fuchsia", 0xFF00FF},
    {L"gainsboro", 0xDCDCDC}, {L"ghostwhite", 0xF8F8FF}, {L"gold", 0xFFD700},
    {L"goldenrod", 0xDAA520}, {L"gray", 0x808080}, {L"green", 0x008000},
    {L"greenyellow", 0xADFF2F}, {L"honeydew", 0xF0FFF0}, {L"hotpink", 0xFF69B4},
    {L"indianred", 0xCD5C5C}, {L"indigo", 0x4B0082}, {L"ivory", 0xFFFFF0},
    {L"khaki", 0xF0E68C}, {L"lavender", 0xE6E6FA}, {L"lawngreen", 0x7CFC00},
    {L"lemonchiffon", 0xFFFACD}, {L"lightblue", 0xADD8E6}, {L"lightcoral", 0xF08080},
    {L"lightcyan", 0xE0FFFF}, {L"lightgoldenrodyellow", 0xFAFAD2}, {L"lightgray", 0xD3D3D3},
    {L"lightgreen", 0x90EE90}, {L"lightpink", 0xFFB6C1}, {L"lightsalmon", 0xFFA07A},
    {L"lightseagreen", 0x20B2AA}, {L"lightskyblue", 0x87CEFA}, {L"lightslategray", 0x778899},
    {L"lightsteelblue", 0xB0C4DE}, {L"lightyellow", 0xFFFFE0}, {L"lime", 0x00FF00},
    {L"limegreen", 0x32CD32}, {L"linen", 0xFAF0E6}, {L"maroon", 0x800000},
    {L"mediumaquamarine", 0x66CDAA}, {L"mediumblue", 0x0000CD}, {L"mediumorchid", 0xBA55D3},
    {L"mediumpurple", 0x9370DB}, {L"mediumseagreen", 0x3CB371}, {L"mediumslateblue", 0x7B68EE},
    {L"mediumspringgreen", 0x00FA9A}, {L"mediumturquoise", 0x48D1CC}, {L"mediumvioletred", 0xC71585},
    {L"midnightblue", 0x191970}, {L"mintcream", 0xF5FFFA}, {L"mistyrose", 0xFFE4E1},
    {L"moccasin", 0xFFE4B5}, {L"navajowhite", 0xFFDEAD}, {L"navy", 0x000080},
    {L"oldlace", 0xFDF5E6}, {L"olive", 0x808000}, {L"olivedrab", 0x6B8E23},
    {L"orange", 0xFFA500}, {L"orangered", 0xFF4500}, {L"orchid", 0xDA70D6},
    {L"palegoldenrod", 0xEEE8AA}, {L"palegreen", 0x98FB98}, {L"paleturquoise", 0xAFEEEE},
    {L"palevioletred", 0xDB7093}, {L"papayawhip", 0xFFEFD5}, {L"peachpuff", 0xFFDAB9},
    {L"peru", 0xCD853F}, {L"pink", 0xFFC0CB}, {L"plum", 0xDDA0DD},
    {L"powderblue", 0xB0E0E6}, {L"purple", 0x800080}, {L"red", 0xFF0000},
    {L"rosybrown", 0xBC8F8F}, {L"royalblue", 0x4169E1}, {L"saddlebrown", 0x8B4513},
    {L"salmon", 0xFA8072}, {L"sandybrown", 0xF4A460}, {L"seagreen", 0x2E8B57},
    {L"seashell", 0xFFF5EE}, {L"sienna", 0xA0522D}, {L"silver", 0xC0C0C0},
    {L"skyblue", 0x87CEEB}, {L"slateblue", 0x6A5ACD}, {L"slategray", 0x708090},
    {L"snow", 0xFFFAFA}, {L"springgreen", 0x00FF7F}, {L"steelblue", 0x4682B4},
    {L"tan", 0xD2B48C}, {L"teal", 0x008080}, {L"thistle", 0xD8BFD8},
    {L"tomato", 0xFF6347}, {L"turquoise", 0x40E0D0}, {L"violet", 0xEE82EE},
    {L"wheat", 0xF5DEB3}, {L"white", 0xFFFFFF}, {L"whitesmoke", 0xF5F5F5},
    {L"yellow", 0xFFFF00}, {L"yellowgreen", 0x9ACD32},
};
// Has to be changed along with the table; it catches a row lost or added by accident.
static_assert(std::size(kColourNames) == 137);

// Swaps the red and blue bytes: aliceblue, 0xF0F8FF, becomes 0xFFF8F0.
constexpr int ToWindowsColour(uint32_t rgb) {
  return static_cast<int>(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
}

// Saturates instead of wrapping, so an absurd number in the markup can't change its sign.
int Clamp32(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

inline bool IsWs(wchar_t c) { return std::iswspace(c) != 0; }

// The integer at the start of the text as the C runtime's wide atoi reads it: blanks, a sign,
// digits; saturated at the 32-bit limits.
int LeadingInt(std::wstring_view s) {
  size_t i = 0;
  while (i < s.size() && IsWs(s[i])) ++i;
  bool negative = false;
  // The increment steps over either sign, while the comparison notes a minus. "-5" gives -5,
  // "12px" gives 12 and "abc" gives 0.
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  int64_t v = 0;
  for (; i < s.size() && s[i] >= L'0' && s[i] <= L'9'; ++i) {
    v = v * 10 + (s[i] - L'0');
    if (v > int64_t{1} << 40) v = int64_t{1} << 40;  // far past the limit, kept from overflowing
  }
  return Clamp32(negative ? -v : v);
}

// Returns a view into the caller's text, not a copy, so that text must outlive the result. Text of
// blanks alone gives an empty view.
std::wstring_view Trimmed(std::wstring_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsWs(s[b])) ++b;
  while (e > b && IsWs(s[e - 1])) --e;
  return s.substr(b, e - b);
}

using stf::StartsWithNoCase;

bool EqualsNoCase(std::wstring_view a, std::wstring_view b) { return a.size() == b.size() && StartsWithNoCase(a, b); }

bool EndsWithLineBreak(const std::wstring& s) { return s.size() >= 2 && s.compare(s.size() - 2, 2, L"\r\n") == 0; }

// For values that go into the output as arguments of a code: a backslash left in them would be
// read as the start of another code. Message text is treated differently, see Characters, which
// doubles it.
void AppendWithoutBackslashes(std::wstring& out, std::wstring_view s) {
  for (wchar_t c : s)
    if (c != L'\\') out.push_back(c);
}

CString WithoutBackslashes(std::wstring_view s) {
  std::wstring out;
  AppendWithoutBackslashes(out, s);
  return CString(std::move(out));
}

// The 32-bit value in lower-case hex digits, at least minDigits of them ("%0Nx").
void AppendHex(std::wstring& out, int value, int minDigits) {
  uint32_t v = static_cast<uint32_t>(value);
  // Eight digits hold any 32-bit value, so minDigits must not exceed 8. They are collected lowest
  // first and written out backwards: 0xFF with a minimum of 6 gives "0000ff".
  wchar_t digits[8];
  int n = 0;
  // The test comes at the end so that a zero still yields one digit.
  do {
    digits[n++] = L"0123456789abcdef"[v & 0xF];
    v >>= 4;
  } while (v != 0);
  while (n < minDigits) digits[n++] = L'0';
  while (n > 0) out.push_back(digits[--n]);
}

// "%#x": a zero bare, else "0x" and the hex digits.
void AppendAltHex(std::wstring& out, int value) {
  if (value == 0) {
    out.push_back(L'0');
    return;
  }
  out += L"0x";
  AppendHex(out, value, 1);
}

// What a tag does, by tag id.
enum class TagKind : uint8_t { Other, Bold, Italic, Underline, Strike, Br, Tr, Cell, Fieldset, Div, Img, Script, Skip };
// Lookup tables indexed by tag id, filled once. A void tag has no closing tag, so it must neither
// push nor pop a style.
struct TagTable {
  std::array<TagKind, CHtmlToSTF::kTagIds> kind{};
  std::array<bool, CHtmlToSTF::kTagIds> isVoid{};
  // Of kind Other and not void.
  std::array<bool, CHtmlToSTF::kTagIds> plain{};
  UINT font = 0;
  TagTable() {
    auto set = [&](std::initializer_list<const wchar_t*> names, TagKind k) {
      // The id is used as an index without a range check, so a name added to these lists must be
      // one that LiteHtmlTagId maps below kTagIds.
      for (const wchar_t* n : names) kind[LiteHtmlTagId(n)] = k;
    };
    set({L"b", L"strong"}, TagKind::Bold);
    set({L"i", L"em"}, TagKind::Italic);
    set({L"u"}, TagKind::Underline);
    set({L"strike"}, TagKind::Strike);
    set({L"br"}, TagKind::Br);
    set({L"tr"}, TagKind::Tr);
    set({L"td", L"th"}, TagKind::Cell);
    set({L"fieldset"}, TagKind::Fieldset);
    set({L"div"}, TagKind::Div);
    set({L"img"}, TagKind::Img);
    set({L"script"}, TagKind::Script);
    set({L"body", L"comment", L"head", L"hr", L"html", L"meta", L"style", L"table", L"tbody", L"tfoot",
         L"thead", L"title"},
        TagKind::Skip);
    for (const wchar_t* n : {L"area", L"base", L"basefont", L"br", L"col", L"frame", L"hr", L"img", L"input",
                             L"link", L"meta", L"param"})
      isVoid[LiteHtmlTagId(n)] = true;
    font = LiteHtmlTagId(L"font");
    // Has to come after both tables are filled, since it is derived from them.
    for (size_t id = 0; id < plain.size(); ++id) plain[id] = kind[id] == TagKind::Other && !isVoid[id];
  }
  // Ids beyond the table count as Other, so a tag without a table slot is handled like an ordinary
  // one.
  TagKind KindOf(UINT id) const { return id < kind.size() ? kind[id] : TagKind::Other; }
  bool IsVoid(UINT id) const { return id < isVoid.size() && isVoid[id]; }
};
// Made at load time: the converter looks tags up twice per element.
const TagTable kTags;
inline const TagTable& Tags() { return kTags; }

}  // namespace

// Copied from kTags, which therefore has to stay defined above this line: within a source file
// such objects are initialised in the order of their definitions.
const std::array<bool, CHtmlToSTF::kTagIds> CHtmlToSTF::s_plainTags = kTags.plain;

bool stf::StartsWithNoCase(std::wstring_view s, std::wstring_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::towlower(s[i]) != std::towlower(prefix[i])) return false;
  return true;
}

// Maps the HTML sizes 1 to 7 to twentieths of a point: "3" gives 240, which is 12 points. The rest
// gives 200, or 10 points. A sign is read as part of the number, so "+1" counts as size 1.
int CHtmlToSTF::HtmlFontSize(std::wstring_view value) {
  switch (LeadingInt(value)) {
    case 1: return 160;
    case 2: return 200;
    case 3: return 240;
    case 4: return 280;
    case 5: return 360;
    case 6: return 480;
    case 7: return 720;
    default: return 200;
  }
}

// Takes a colour name or "#" with hex digits and returns the value with red in the lowest byte:
// "#FF8000" becomes 0x0080FF. The digits end at the first character that isn't hex. -1 means that
// neither form matched.
int CHtmlToSTF::HtmlColour(std::wstring_view value) {
  if (!value.empty() && std::iswalpha(value[0])) {
    for (const NamedColour& c : kColourNames)
      if (EqualsNoCase(value, c.name)) return ToWindowsColour(c.rgb);
  }
  if (value.size() > 1 && value[0] == L'#') {
    uint64_t n = 0;
    for (size_t i = 1; i < value.size() && std::iswxdigit(value[i]); ++i) {
      wchar_t c = value[i];
      int d = (c <= L'9') ? c - L'0' : (std::towlower(c) - L'a' + 10);
      // The cap keeps a long run of digits from overflowing the 64-bit value and lets the result
      // fit the 32-bit cast below.
      n = std::min<uint64_t>(n * 16 + static_cast<uint64_t>(d), 0xFFFFFFFFull);
    }
    uint32_t v = static_cast<uint32_t>(n);
    return static_cast<int>(((v & 0xFF) << 16) | (v & 0xFF00) | (v >> 16));
  }
  return -1;
}

// Reads three comma-separated numbers between brackets: "rgb(255, 0, 16)" gives 0x1000FF. The word
// before the bracket must be there but isn't compared. Parts are limited to 0 to 255, so 300
// counts as 255, and fewer or more than three parts give -1.
int CHtmlToSTF::CssRgbColour(std::wstring_view value) {
  size_t open = value.find(L'(');
  if (open == std::wstring_view::npos || open == 0) return -1;
  size_t close = value.find(L')', open);
  if (close == std::wstring_view::npos) return -1;
  std::wstring inner;
  for (wchar_t c : value.substr(open + 1, close - open - 1))
    if (c != L' ' && c != L'(' && c != L')') inner.push_back(c);
  std::wstring_view rest = Trimmed(inner);
  int parts[3];
  int count = 0;
  for (size_t start = 0;;) {
    size_t comma = rest.find(L',', start);
    std::wstring_view part = rest.substr(start, comma == std::wstring_view::npos ? std::wstring_view::npos : comma - start);
    // Checked before storing, so a fourth part can't be written past the end of parts.
    if (count == 3) return -1;
    parts[count++] = std::clamp(LeadingInt(part), 0, 255);
    if (comma == std::wstring_view::npos) break;
    start = comma + 1;
  }
  if (count != 3) return -1;
  return parts[0] | (parts[1] << 8) | (parts[2] << 16);
}

// Applies font-size, font-family and color from a style attribute on top of the values already in
// style. The first loop just notes them, so of two declarations of the same property the last one
// counts. "inherit" leaves the value taken from the enclosing tag.
void CHtmlToSTF::ApplyCss(std::wstring_view css, StfStyle& style) {
  std::wstring lower(css);
  for (auto& c : lower) c = static_cast<wchar_t>(std::towlower(c));
  // The views below point into lower, which must stay unchanged until the end of the method. As
  // the whole text is lower-cased, a font face taken from here is in lower case too.
  std::wstring_view text = lower;
  std::wstring_view fontSize, fontFamily, colour;
  bool hasSize = false, hasFamily = false, hasColour = false;
  while (!text.empty()) {
    size_t colon = text.find(L':');
    // A rest without a colon, or with nothing before it, ends the parsing; declarations found
    // earlier still apply.
    if (colon == std::wstring_view::npos || colon == 0) break;
    std::wstring_view name = Trimmed(text.substr(0, colon));
    size_t semi = text.find(L';', colon + 1);
    std::wstring_view value =
        Trimmed(text.substr(colon + 1, semi == std::wstring_view::npos ? std::wstring_view::npos : semi - colon - 1));
    if (name == L"font-size") fontSize = value, hasSize = true;
    else if (name == L"font-family") fontFamily = value, hasFamily = true;
    else if (name == L"color") colour = value, hasColour = true;
    if (semi == std::wstring_view::npos) break;
    text = text.substr(semi + 1);
  }
  if (hasSize && fontSize != L"inherit") {
    int64_t n = LeadingInt(fontSize);
    bool points = fontSize.size() >= 2 && fontSize.substr(fontSize.size() - 2) == L"pt";
    // Sizes are kept in twentieths of a point. "12pt" gives 12 * 20 = 240. A number without "pt"
    // is taken as pixels at three quarters of a point: 16 gives 320 / 4 * 3 = 240. The 64-bit n
    // keeps the product from overflowing before the clamp.
    style.size = Clamp32(points ? n * 20 : (n * 20) / 4 * 3);
  }
  if (hasFamily && fontFamily != L"inherit") style.face = WithoutBackslashes(fontFamily);
  if (hasColour && colour != L"inherit") {
    int c = CssRgbColour(colour);
    // A colour that CssRgbColour can't read leaves the previous one in place.
    if (c != -1) style.colour = c;
  }
}

CHtmlToSTF::CHtmlToSTF() = default;

UINT CHtmlToSTF::Convert(const CString& html) {
  m_skipNextText = false;
  m_needT = true;
  m_styles.clear();
  // Slot 0 is the default style, the parent of a tag opened with an empty stack. m_styleTable and
  // m_styleText share their indexes, so they must grow and be reset together.
  m_styleTable.assign(1, StfStyle());
  m_styleText.assign(1, std::wstring());
  m_recentStyles.fill(0);
  m_nextRecent = 0;
  std::wstring& out = m_output.str();
  out.clear();
  out.reserve(static_cast<size_t>(html.GetLength()) + 16);
  out = L"\\C0x000000";
  // Called through this final class: the tag callbacks are inlined into the reader's loop.
  UINT read = m_reader.ReadTo(*this, std::wstring_view(html.str()));
  // Drops one closing line break, such as the one written for a final closing div.
  if (EndsWithLineBreak(out)) out.resize(out.size() - 2);
  return read;
}

// Writes the due \T first, because a separator is text and needs that code before it. A line break
// is cleared once handled, whereas a tab stays waiting, so callers that are done with it must
// reset m_pending themselves.
void CHtmlToSTF::FlushPending() {
  if (m_needT) {
    Write(L"\\T");
    m_needT = false;
  }
  if (m_pending == Separator::LineBreak) {
    if (!m_output.IsEmpty()) Write(L"\r\n");
    m_pending = Separator::None;
  } else if (m_pending == Separator::Tab) {
    Write(L"\t");
  }
}

// Writes the codes for the style on top of the stack; the caller makes sure the stack isn't empty.
// The text is made once per table slot and kept in m_styleText, so further text in the same style
// reuses it.
void CHtmlToSTF::WriteStyle() {
  const size_t top = m_styles.back().index;
  std::wstring& text = m_styleText[top];
  if (text.empty()) {
    const StfStyle& s = m_styleTable[top];
    // Messages repeat a few styles: look among the ones written last before formatting.
    for (size_t i : m_recentStyles) {
      const StfStyle& r = m_styleTable[i];
      if (r.size == s.size && r.colour == s.colour && r.face.str() == s.face.str()) {
        text = m_styleText[i];
        break;
      }
    }
    // Still empty after a match is possible: the recent slots start out as 0, and the default
    // style may not have been formatted yet.
    if (text.empty()) {
      text = L"\\F";
      text += s.face.str();
      // "\S%#x.%#x+%#x\C0x%06x" written directly: the general formatter was most of a short message's time.
      text += L"\\S";
      // Writes whole points, the full size and the remainder in twentieths. A size of 210 gives
      // "\S0xa.0xd2+0xa", and 240 gives "\S0xc.0xf0+0".
      AppendAltHex(text, s.size / 20);
      text += L'.';
      AppendAltHex(text, s.size);
      text += L'+';
      AppendAltHex(text, s.size % 20);
      text += L"\\C0x";
      AppendHex(text, s.colour, 6);
      m_recentStyles[m_nextRecent] = top;
      // Runs round the array, so the style formatted longest ago is replaced first.
      m_nextRecent = (m_nextRecent + 1) % m_recentStyles.size();
    }
  }
  Write(text);
}

// Writes a run of text as style codes, then \T, then the characters.
void CHtmlToSTF::Characters(std::wstring_view text) {
  if (m_skipNextText || text.empty()) return;
  if (!m_styles.empty()) WriteStyle();
  // A separator still waiting is dropped here, not written, so the flush below writes just the \T.
  m_pending = Separator::None;
  m_needT = true;
  FlushPending();
  std::wstring& out = m_output.str();
  for (size_t start = 0;;) {
    size_t bs = text.find(L'\\', start);
    if (bs == std::wstring_view::npos) {
      out.append(text.substr(start));
      break;
    }
    // Copies up to and including the backslash and then adds a second one, so that it reads as a
    // character and not as a code: a\b becomes a\\b.
    out.append(text.substr(start, bs + 1 - start));
    out.push_back(L'\\');
    start = bs + 1;
  }
}

// Starts from a copy of the enclosing style, so whatever the tag doesn't name is inherited. The
// font attributes are applied before the style attribute, which therefore wins when both set the
// same thing.
void CHtmlToSTF::PushNewStyle(const CLiteHTMLTag& tag) {
  size_t index = m_styles.empty() ? 0 : m_styles.back().index;
  {
    // Has to be a copy: the push_back below can move the table and would leave a reference
    // dangling.
    StfStyle s = m_styleTable[index];
    if (tag.GetTagId() == Tags().font) {
      std::wstring_view face = tag.GetAttribute(L"face");
      if (!face.empty()) s.face = WithoutBackslashes(face);
      std::wstring_view size = tag.GetAttribute(L"size");
      if (!size.empty()) s.size = HtmlFontSize(size);
      std::wstring_view colour = tag.GetAttribute(L"color");
      if (!colour.empty()) s.colour = HtmlColour(colour);
    }
    std::wstring_view css = tag.GetAttribute(L"style");
    if (!css.empty()) ApplyCss(css, s);
    index = m_styleTable.size();
    m_styleTable.push_back(std::move(s));
    m_styleText.emplace_back();
  }
  m_styles.push_back({index, 1});
}

// The toggles are written alike at the opening and the closing tag.
inline bool CHtmlToSTF::WriteToggle(int kind) {
  const wchar_t* code = nullptr;
  switch (static_cast<TagKind>(kind)) {
    case TagKind::Bold: code = L"\\B"; break;
    case TagKind::Italic: code = L"\\I"; break;
    case TagKind::Underline: code = L"\\U"; break;
    case TagKind::Strike: code = L"\\D"; break;
    default: return false;
  }
  Write(code);
  // The toggle ends the current text run, so the text after it needs a new \T.
  m_needT = true;
  return true;
}

void CHtmlToSTF::StartOtherTag(const CLiteHTMLTag& tag) {
  m_skipNextText = false;
  // Tags inside a script are ignored before a style is pushed. EndOtherTag leaves in the same way
  // before it pops, which keeps the stack balanced.
  if (m_inScript) {
    m_skipNextText = true;
    return;
  }
  const TagTable& tags = Tags();
  const UINT id = tag.GetTagId();
  const TagKind kind = tags.KindOf(id);
  // Done before the toggle returns early, because bold and italic tags also have a closing tag
  // that pops.
  if (!tags.IsVoid(id)) PushStyle(tag);
  if (WriteToggle(static_cast<int>(kind))) return;
  switch (kind) {
    case TagKind::Bold:
    case TagKind::Italic:
    case TagKind::Underline:
    case TagKind::Strike: break;
    case TagKind::Br:
      // Replaces whatever was waiting, then goes out at once, so two br tags in a row give two
      // line breaks.
      m_pending = Separator::LineBreak;
      FlushPending();
      m_pending = Separator::None;
      break;
    case TagKind::Tr:
      m_pending = Separator::LineBreak;
      FlushPending();
      // Text between the row tag and its first cell, usually just layout blanks, is left out.
      m_skipNextText = true;
      m_pending = Separator::None;
      break;
    case TagKind::Cell: m_pending = Separator::Tab; break;
    case TagKind::Div:
      // Opening a div writes nothing; the line break comes when it is closed.
      m_divOpen = true;
      m_pending = Separator::None;
      break;
    case TagKind::Img:
      // Writes a waiting tab or line break in front of the picture. The reset after it is needed
      // because the flush leaves a tab waiting.
      FlushPending();
      m_pending = Separator::None;
      WritePicture(tag);
      break;
    case TagKind::Script:
      m_inScript = true;
      m_skipNextText = true;
      break;
    case TagKind::Skip: m_skipNextText = true; break;
    case TagKind::Fieldset:
    case TagKind::Other: m_pending = Separator::None; break;
  }
}

void CHtmlToSTF::EndOtherTag(const CLiteHTMLTag& tag) {
  m_skipNextText = false;
  const TagTable& tags = Tags();
  const UINT id = tag.GetTagId();
  const TagKind kind = tags.KindOf(id);
  // The closing script tag has to get through, as it is what clears m_inScript.
  if (m_inScript && kind != TagKind::Script) {
    m_skipNextText = true;
    return;
  }
  if (!tags.IsVoid(id)) PopStyle();
  if (WriteToggle(static_cast<int>(kind))) return;
  switch (kind) {
    case TagKind::Bold:
    case TagKind::Italic:
    case TagKind::Underline:
    case TagKind::Strike: break;
    case TagKind::Br: m_pending = Separator::None; break;
    case TagKind::Tr:
      // Left waiting, unlike in StartOtherTag: a following row tag writes a single break for both,
      // and following text discards it.
      m_pending = Separator::LineBreak;
      m_skipNextText = true;
      break;
    case TagKind::Cell:
    case TagKind::Fieldset: m_pending = Separator::Tab; break;
    case TagKind::Div: {
      // m_divOpen is a flag, not a depth. For a div inside a div, the inner closing tag writes the
      // break and clears the flag, so the outer one adds no second break. Output that already ends
      // in a line break gets none either.
      if (m_divOpen && !EndsWithLineBreak(m_output.str())) {
        m_pending = Separator::LineBreak;
        FlushPending();
      }
      m_divOpen = false;
      m_pending = Separator::None;
      break;
    }
    case TagKind::Script:
      m_inScript = false;
      m_skipNextText = true;
      break;
    case TagKind::Skip: m_skipNextText = true; break;
    case TagKind::Img:
    case TagKind::Other: m_pending = Separator::None; break;
  }
}

// Handles image sources of the form "pic:kind|value?rest"; others write nothing.
// "pic:emotion|%2Fsmile?x" has the kind "emotion" and the value "%2Fsmile", which is unescaped to
// "/smile" and written as "\T/smile".
void CHtmlToSTF::WritePicture(const CLiteHTMLTag& tag) {
  std::wstring_view src = tag.GetAttribute(L"src");
  if (src.size() < 4 || !StartsWithNoCase(src, L"pic:")) return;
  size_t bar = src.find(L'|', 4);
  if (bar == std::wstring_view::npos) return;
  std::wstring kind(Trimmed(src.substr(4, bar - 4)));
  // The value is cut at the question mark before unescaping, so an escaped one, %3F, stays part of
  // it.
  size_t question = src.find(L'?', bar);
  std::wstring value(Trimmed(
      src.substr(bar + 1, question == std::wstring_view::npos ? std::wstring_view::npos : question - bar - 1)));
  if (value.empty()) return;
  // The codes written below end the text run, so the next text needs its own \T.
  m_needT = true;
  UrlUnescapeW(kind.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);
  // Unescaping in place shortens the characters but not the string's own length, which has to be
  // set again from the terminator.
  kind.resize(std::wcslen(kind.c_str()));
  UrlUnescapeW(value.data(), nullptr, nullptr, URL_UNESCAPE_INPLACE);
  value.resize(std::wcslen(value.c_str()));
  std::wstring& out = m_output.str();
  if (EqualsNoCase(kind, L"emotion")) {
    out += L"\\T";
    AppendWithoutBackslashes(out, value);
  } else if (EqualsNoCase(kind, L"picture")) {
    out += L"\\P";
    AppendWithoutBackslashes(out, value);
    out += L"<\\R";
  } else if (EqualsNoCase(kind, L"custom")) {
    // Arguments, like the value: a backslash in them would start a code.
    std::wstring accelerator, name;
    // Backslashes go first, since the lengths written below must match the text that is really
    // output.
    AppendWithoutBackslashes(accelerator, tag.GetAttribute(L"accelerator"));
    AppendWithoutBackslashes(name, tag.GetAttribute(L"emotion-name"));
    out += L"\\P";
    AppendWithoutBackslashes(out, value);
    // The number in angle brackets is the length in bytes in code page 936, not in characters:
    // "abc" counts 3, while two Chinese characters count 4. A reader has to measure in the same
    // code page to find the end of the text.
    out += qx::Format(L"<\\R<%d>", static_cast<int>(qx::WideToMultiByte(936, accelerator).size()));
    out += accelerator;
    out += qx::Format(L"<%d>", static_cast<int>(qx::WideToMultiByte(936, name).size()));
    out += name;
    out += L"\\R";
  }
}

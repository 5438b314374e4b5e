/*
 * Turns tag names into numeric ids and parses single tags for the reader's template loop in the
 * header. That loop finds a "<" that opens a tag and calls ReadTag, which cuts the name and
 * attributes out as views into the caller's text and returns where reading goes on. Names become
 * ids through a packed-key table built on first use. ReadTag also leaves behind the tag's full
 * text and its self-closing state, which the loop relies on to replay an identical tag without
 * parsing it again.
 */
#include "platform/litehtml/litehtml.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

// The kit's tag list, in id order from 2.
constexpr std::wstring_view kTagNames[] = {
    L"a",        L"acronym",  L"address",   L"applet",   L"area",      L"b",        L"base",
    L"basefont", L"bdo",      L"bgsound",   L"big",      L"blink",     L"blockquote", L"body",
    L"br",       L"button",   L"caption",   L"center",   L"cite",      L"code",     L"col",
    L"colgroup", L"comment",  L"comment_raw", L"dd",     L"del",       L"dfn",      L"dir",
    L"div",      L"dl",       L"dt",        L"em",       L"embed",     L"event",    L"fieldset",
    L"font",     L"form",     L"frame",     L"frameset", L"generic",   L"h1",       L"h2",
    L"h3",       L"h4",       L"h5",        L"h6",       L"head",      L"hr",       L"html",
    L"i",        L"iframe",   L"img",       L"input",    L"ins",       L"kbd",      L"label",
    L"legend",   L"li",       L"link",      L"listing",  L"map",       L"marquee",  L"menu",
    L"meta",     L"nextid",   L"nobr",      L"noembed",  L"noframes",  L"noscript", L"object",
    L"ol",       L"option",   L"p",         L"param",    L"plaintext", L"pre",      L"q",
    L"htmlarea", L"rp",       L"rt",        L"ruby",     L"s",         L"samp",     L"script",
    L"select",   L"small",    L"span",      L"strike",   L"strong",    L"style",    L"sub",
    L"sup",      L"table",    L"tbody",     L"tc",       L"td",        L"textarea", L"tfoot",
    L"th",       L"thead",    L"title",     L"tr",       L"tt",        L"u",        L"ul",
    L"var",      L"wbr",      L"xmp"};
constexpr size_t kTagCount = std::size(kTagNames);
static_assert(kTagCount == 108);  // ids 2 .. 109
constexpr size_t kLongestName = 11;  // "comment_raw"

// Names packed 7 bits a character (11 characters fit in 128 bits), in buckets by first letter and
// length, so a lookup compares one or two integers.
using Key = unsigned __int128;
struct Bucketed {
  struct Entry {
    Key key;
    UINT id;
  };
  std::array<std::vector<Entry>, 26 * (kLongestName + 1)> buckets;
};

// Each letter owns 12 slots, for lengths 0 to 11: "br" goes to 1 * 12 + 2 = 14. The caller must
// pass a first character in a..z and a length of at most 11, or the index leaves the array.
inline size_t BucketOf(wchar_t first, size_t length) { return static_cast<size_t>(first - L'a') * (kLongestName + 1) + length; }

const Bucketed& Table() {
  static const Bucketed table = [] {
    Bucketed t;
    for (size_t i = 0; i < kTagCount; ++i) {
      Key k = 0;
      for (wchar_t c : kTagNames[i]) k = (k << 7) | static_cast<Key>(c);
      t.buckets[BucketOf(kTagNames[i][0], kTagNames[i].size())].push_back({k, static_cast<UINT>(i + 2)});
    }
    return t;
  }();
  return table;
}

inline wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
inline bool IsSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r' || c == L'\f'; }

// The characters that end a tag or attribute name.
inline bool EndsName(wchar_t c) { return c == L'>' || c == L'/' || IsSpace(c); }

using litehtml_detail::SameText;

bool EqualNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

UINT LiteHtmlTagId(std::wstring_view name) {
  if (name.empty() || name.size() > kLongestName) return kLiteHtmlUnknownTag;
  Key k = 0;
  for (wchar_t c : name) {
    c = AsciiLower(c);
    // A wider character would spill into its neighbour's 7 bits and could imitate the key of
    // another name.
    if (c <= 0 || c >= 0x80) return kLiteHtmlUnknownTag;
    k = (k << 7) | static_cast<Key>(c);
  }
  wchar_t first = AsciiLower(name[0]);
  if (first < L'a' || first > L'z') return kLiteHtmlUnknownTag;
  for (const auto& e : Table().buckets[BucketOf(first, name.size())])
    if (e.key == k) return e.id;
  return kLiteHtmlUnknownTag;
}

std::wstring_view LiteHtmlTagName(UINT id) {
  // The last valid id is 109, at index 107; 110 already gives an empty view.
  if (id < 2 || id - 2 >= kTagCount) return {};
  return kTagNames[id - 2];
}

std::wstring_view CLiteHTMLTag::GetAttribute(std::wstring_view name) const {
  for (const auto& a : attrs_)
    if (EqualNoCase(a.name, name)) return a.value;
  // An attribute written without a value also reads as empty; HasAttribute tells the two apart.
  return {};
}

bool CLiteHTMLTag::HasAttribute(std::wstring_view name) const {
  for (const auto& a : attrs_)
    if (EqualNoCase(a.name, name)) return true;
  return false;
}

UINT CLiteHTMLReader::Read(std::wstring_view html) {
  // Without a sink nothing of the reading shows.
  if (!sink_) return static_cast<UINT>(html.size());
  return ReadTo(*sink_, html);
}

size_t CLiteHTMLReader::ReadTag(std::wstring_view html, size_t pos, bool closing) {
  const size_t n = html.size();
  const wchar_t* const d = html.data();
  CLiteHTMLTag& tag = closing ? closeTag_ : openTag_;
  size_t p = pos + (closing ? 2 : 1);
  size_t nameStart = p;
  while (p < n && !EndsName(d[p])) ++p;
  tag.name_ = html.substr(nameStart, p - nameStart);
  // Documents repeat their tags: the last name spelled the same way has the same id.
  if (tag.name_.size() != lastName_.size() || !SameText(tag.name_.data(), lastName_.data(), lastName_.size())) {
    // An owned copy, because it outlives the document the views point into. The comparison keeps
    // case, so "B" after "b" is looked up again and gets the same id.
    lastName_.assign(tag.name_);
    lastId_ = LiteHtmlTagId(tag.name_);
  }
  tag.id_ = lastId_;
  tag.attrs_.clear();
  bool selfClosing = false;
  for (;;) {
    while (p < n && (IsSpace(d[p]) || (d[p] == L'/' && !(p + 1 < n && d[p + 1] == L'>')))) ++p;
    if (p >= n) break;
    if (d[p] == L'>') {
      ++p;
      break;
    }
    // The skip above stops at a slash only when ">" follows, so stepping over two characters stays
    // in range. In "<br/ >" the slash is skipped and the tag is not self-closing.
    if (d[p] == L'/') {  // "/>"
      selfClosing = true;
      p += 2;
      break;
    }
    size_t an = p;
    // The first character may be "=" (HTML reads it as part of the name).
    ++p;
    while (p < n && !EndsName(d[p]) && d[p] != L'=') ++p;
    std::wstring_view name = html.substr(an, p - an);
    std::wstring_view value;
    // Looks ahead with q so that p stays behind the name when no "=" follows: in "<a x y>", x gets
    // an empty value and y is read next.
    size_t q = p;
    while (q < n && IsSpace(d[q])) ++q;
    if (q < n && d[q] == L'=') {
      ++q;
      while (q < n && IsSpace(d[q])) ++q;
      if (q < n && (d[q] == L'"' || d[q] == L'\'')) {
        wchar_t quote = d[q];
        size_t close = html.find(quote, q + 1);
        // Without a closing quote the value runs to the end of the text, taking any ">" with it.
        size_t stop = close == std::wstring_view::npos ? n : close;
        value = html.substr(q + 1, stop - (q + 1));
        p = close == std::wstring_view::npos ? n : close + 1;
      } else {
        // A slash belongs to an unquoted value: "<a href=/x/>" gives "/x/" and no self-closing.
        size_t vs = q;
        while (q < n && !IsSpace(d[q]) && d[q] != L'>') ++q;
        value = html.substr(vs, q - vs);
        p = q;
      }
    }
    // End tags go through the same parsing, so a quoted ">" does not end them early.
    if (!closing) tag.attrs_.push_back({name, value});
  }
  (closing ? lastClose_ : lastOpen_) = html.substr(pos, p - pos);
  // An end tag must leave this alone: in "<br/></b><br/>" the second br reuses openTag_ together
  // with this flag.
  if (!closing) selfClosing_ = selfClosing;
  return p;
}

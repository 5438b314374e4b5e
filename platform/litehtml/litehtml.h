// The HTML reader kit: splits HTML into start tags, end tags, text and comments and reports them
// to a sink in document order. It never fails and never decodes character references: text and
// attribute values reach the sink as the document spells them.
//
// Tag ids: the position of the lower-cased name in the kit's fixed name list plus 2 (a = 2,
// b = 7, br = 16, ...); a name outside the list is 1.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace litehtml_detail {
struct Attribute {
  std::wstring_view name;
  std::wstring_view value;
};

inline bool IsLetter(wchar_t c) { return static_cast<unsigned>((c | 0x20) - L'a') < 26u; }

// Four characters at once, no branch inside.
inline bool Same4(const wchar_t* a, const wchar_t* b) {
  static_assert(sizeof(wchar_t) == 4);
  uint64_t x[2], y[2];
  std::memcpy(x, a, sizeof x);
  std::memcpy(y, b, sizeof y);
  return ((x[0] ^ y[0]) | (x[1] ^ y[1])) == 0;
}

// Tags are short: blocks of four characters, the last block overlapping, no library call.
inline bool SameText(const wchar_t* a, const wchar_t* b, size_t n) {
  if (n < 4) {
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return false;
    return true;
  }
  // Both halves are compared either way: one test instead of a branch between them.
  if (n <= 8) return (static_cast<int>(Same4(a, b)) & static_cast<int>(Same4(a + n - 4, b + n - 4))) != 0;
  for (size_t i = 0; i + 4 < n; i += 4)
    if (!Same4(a + i, b + i)) return false;
  return Same4(a + n - 4, b + n - 4);
}

// How many copies of the len characters at d follow one another from d on, the first included;
// avail (at least len) characters may be read.
inline size_t CopiesAhead(const wchar_t* d, size_t avail, size_t len) {
  // Copies back to back: each character equals the one len before it.
  const wchar_t* const next = d + len;
  const size_t limit = avail - len;
  // Long runs in blocks the library compares wide, the rest four characters at a time.
  constexpr size_t kBlock = 64;
  size_t j = 0;
  while (j + kBlock <= limit && std::memcmp(d + j, next + j, kBlock * sizeof(wchar_t)) == 0) j += kBlock;
  while (j + 4 <= limit && Same4(d + j, next + j)) j += 4;
  while (j < limit && d[j] == next[j]) ++j;
  return 1 + j / len;
}
}  // namespace litehtml_detail

inline constexpr UINT kLiteHtmlUnknownTag = 1;

// The id of a tag name (any case); kLiteHtmlUnknownTag for a name outside the list.
UINT LiteHtmlTagId(std::wstring_view name);
// The list's name of an id; empty for 1 and for ids outside the list.
std::wstring_view LiteHtmlTagName(UINT id);

// One tag as the reader reports it. Views point into the text being read and are valid only
// during the callback.
class CLiteHTMLTag {
 public:
  UINT GetTagId() const { return id_; }
  // As written in the document (case kept).
  std::wstring_view GetTagName() const { return name_; }
  size_t GetAttributeCount() const { return attrs_.size(); }
  std::wstring_view GetAttributeName(size_t i) const { return attrs_[i].name; }
  std::wstring_view GetAttributeValue(size_t i) const { return attrs_[i].value; }
  // The value of the first attribute of that name (compared without case); empty when absent.
  std::wstring_view GetAttribute(std::wstring_view name) const;
  bool HasAttribute(std::wstring_view name) const;

 private:
  friend class CLiteHTMLReader;
  UINT id_ = kLiteHtmlUnknownTag;
  std::wstring_view name_;
  std::vector<litehtml_detail::Attribute> attrs_;
};

struct ILiteHTMLReaderEvents {
  virtual void BeginParse() = 0;
  virtual void StartTag(const CLiteHTMLTag& tag) = 0;
  virtual void EndTag(const CLiteHTMLTag& tag) = 0;
  // Never empty.
  virtual void Characters(std::wstring_view text) = 0;
  // The text between "<!--" and "-->" (or the end of the document).
  virtual void Comment(std::wstring_view text) = 0;
  virtual void EndParse() = 0;

 protected:
  ~ILiteHTMLReaderEvents() = default;
};

class CLiteHTMLReader {
 public:
  void SetEventHandler(ILiteHTMLReaderEvents* sink) { sink_ = sink; }
  // Reads the whole text (embedded zeros are text) and returns the number of characters read,
  // which is always the length.
  UINT Read(std::wstring_view html);
  // The same reading with the sink given and called through its own type: a sink of a final
  // class is called directly, without a virtual call per event.
  template <class Sink>
  UINT ReadTo(Sink& sink, std::wstring_view html);

 private:
  // Parses the tag starting at html[pos] ('<' followed by a letter or "/" and a letter) into
  // openTag_ or closeTag_; returns the position after it.
  size_t ReadTag(std::wstring_view html, size_t pos, bool closing);
  // Comments, declarations and processing instructions starting at html[lt] ("<!" or "<?"); a
  // comment goes to the sink. Returns the position after it.
  template <class Sink>
  size_t ReadMarkup(Sink& sink, std::wstring_view html, size_t lt);
  // Hands the tag last read of that kind to the sink.
  template <class Sink>
  void Report(Sink& sink, bool closing) const;

  ILiteHTMLReaderEvents* sink_ = nullptr;
  CLiteHTMLTag openTag_;
  CLiteHTMLTag closeTag_;
  bool selfClosing_ = false;  // of openTag_
  // The text of the last start and end tag read in this document.
  std::wstring_view lastOpen_;
  std::wstring_view lastClose_;
  std::wstring lastName_;
  UINT lastId_ = kLiteHtmlUnknownTag;
};

template <class Sink>
inline void CLiteHTMLReader::Report(Sink& sink, bool closing) const {
  if (closing) {
    sink.EndTag(closeTag_);
  } else {
    sink.StartTag(openTag_);
    if (selfClosing_) sink.EndTag(openTag_);
  }
}

template <class Sink>
size_t CLiteHTMLReader::ReadMarkup(Sink& sink, std::wstring_view html, size_t lt) {
  const size_t n = html.size();
  if (html.compare(lt, 4, L"<!--") == 0) {
    size_t end = html.find(L"-->", lt + 4);
    size_t stop = end == std::wstring_view::npos ? n : end;
    sink.Comment(html.substr(lt + 4, stop - (lt + 4)));
    return end == std::wstring_view::npos ? n : end + 3;
  }
  // Declarations and processing instructions carry no text of the document.
  size_t gt = html.find(L'>', lt + 2);
  return gt == std::wstring_view::npos ? n : gt + 1;
}

template <class Sink>
UINT CLiteHTMLReader::ReadTo(Sink& sink, std::wstring_view html) {
  using litehtml_detail::IsLetter;
  using litehtml_detail::SameText;
  const size_t n = html.size();
  sink.BeginParse();
  const wchar_t* const d = html.data();
  size_t textStart = 0;
  size_t pos = 0;
  lastOpen_ = {};
  lastClose_ = {};
  auto flushText = [&](size_t end) {
    if (end > textStart) sink.Characters(html.substr(textStart, end - textStart));
  };
  while (pos < n) {
    if (d[pos] == L'<' && pos == textStart) {
      // Markup repeats its tags, often back to back. A tag reads nothing past its own end, so
      // one spelled exactly as the last tag of its kind reads the same: its parse is reused (the
      // views stay valid, they point into the same text).
      const bool closing = pos + 1 < n && d[pos + 1] == L'/';
      const std::wstring_view last = closing ? lastClose_ : lastOpen_;
      const size_t len = last.size();
      if (len != 0 && len <= n - pos && SameText(d + pos, last.data(), len)) {
        // The whole run first, then its callbacks in a loop of their own.
        const size_t count = litehtml_detail::CopiesAhead(d + pos, n - pos, len);
        pos += count * len;
        if (closing) {
          for (size_t k = 0; k < count; ++k) sink.EndTag(closeTag_);
        } else if (!selfClosing_) {
          for (size_t k = 0; k < count; ++k) sink.StartTag(openTag_);
        } else {
          for (size_t k = 0; k < count; ++k) {
            sink.StartTag(openTag_);
            sink.EndTag(openTag_);
          }
        }
        textStart = pos;
        continue;
      }
    }
    size_t lt = d[pos] == L'<' ? pos : html.find(L'<', pos);
    if (lt == std::wstring_view::npos || lt + 1 >= n) break;
    wchar_t c = d[lt + 1];
    if (IsLetter(c) || (c == L'/' && lt + 2 < n && IsLetter(d[lt + 2]))) {
      flushText(lt);
      pos = ReadTag(html, lt, c == L'/');
      Report(sink, c == L'/');
      textStart = pos;
    } else if (c == L'!' || c == L'?') {
      flushText(lt);
      pos = ReadMarkup(sink, html, lt);
      textStart = pos;
    } else {
      // A "<" that opens nothing is text.
      pos = lt + 1;
    }
  }
  flushText(n);
  sink.EndParse();
  return static_cast<UINT>(n);
}

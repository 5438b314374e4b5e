// The HTML reader kit: splits HTML into start tags, end tags, text and comments and reports them
// to a sink in document order. It never fails and never decodes character references: text and
// attribute values reach the sink as the document spells them.
//
// Tag ids: the position of the lower-cased name in the kit's fixed name list plus 2 (a = 2,
// b = 7, br = 16, ...); a name outside the list is 1.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/wintypes.h"

namespace litehtml_detail {
struct Attribute {
  std::wstring_view name;
  std::wstring_view value;
};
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

 private:
  // Parses the tag starting at html[pos] ('<' followed by a letter or "/" and a letter) into
  // openTag_ or closeTag_; returns the position after it.
  size_t ReadTag(std::wstring_view html, size_t pos, bool closing);
  // Hands the tag last read of that kind to the sink.
  void Report(ILiteHTMLReaderEvents* sink, bool closing) const;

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

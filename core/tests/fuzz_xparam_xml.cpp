// Parameter-tree XML from outside: loading must never crash, and whatever loads must save and
// load again to the same bytes. The XML parser is a prebuilt library the fuzzer cannot see into,
// so besides the raw bytes each input also drives a generator of well-formed documents: mutations
// then reach the tree's own code (building, conversions, records, the writer) instead of dying in
// the parser.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"

namespace {

// Touches every node's value through each getter kind, and the record readers.
void Walk(IXParamNode* n, int depth) {
  if (!n || depth > 600) return;
  const wchar_t* text = nullptr;
  int len = 0;
  IUnknown* holder = nullptr;
  if (n->GetText(&text, &len, &holder) && holder) holder->Release();
  INT i;
  ULONGLONG u64;
  bool b;
  n->GetInt(&i);
  n->GetUInt64(&u64);
  n->GetBool(&b);
  IXParamNodePtr c;
  for (n->GetFirstChild(&c); c;) {
    Walk(c, depth + 1);
    IXParamNodePtr next;
    c = c->GetNextSibling(&next) ? next : IXParamNodePtr();
  }
}

// Reads the input as choices: element names, attributes, text, CDATA, comments and nesting.
class Generator {
 public:
  Generator(const uint8_t* data, size_t size) : p_(data), n_(size) {}

  std::string Document() {
    std::string out;
    if (Next() & 1) out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    Element(&out, 0);
    return out;
  }

 private:
  uint8_t Next() { return i_ < n_ ? p_[i_++] : 0; }
  bool More() const { return i_ < n_; }

  std::string_view Name() {
    static const char* const kNames[] = {"xparam", "item", "id", "count", "lastMsgTime", "lastReadedMsgTime",
                                         "m_scheme", "m_last_time", "a", "b", "ns:x", "_n", "\xE4\xB8\xAD", "r"};
    return kNames[Next() % (sizeof kNames / sizeof kNames[0])];
  }

  void Text(std::string* out, bool attribute) {
    static const char* const kTexts[] = {"1", "-5", "0", "18446744073709551615", "9223372036854775808", "true",
                                         "false", "&amp;", "&lt;&gt;", "&quot;", "&#x4E2D;", "&#10;", "&#0;",
                                         "&#xD800;", "  ", "\t\r\n", "1.5e-7", "\xF0\x9F\x98\x80"};
    const uint8_t pick = Next();
    if (pick < 128) {
      *out += kTexts[pick % (sizeof kTexts / sizeof kTexts[0])];
      return;
    }
    // Raw bytes, ill-formed UTF-8 and controls included; only what would break the markup is
    // swapped for a letter.
    for (int len = pick % 8; len > 0 && More(); --len) {
      char c = static_cast<char>(Next());
      if (c == '<' || c == '&' || (attribute && c == '"') || c == ']') c = 'q';
      out->push_back(c);
    }
  }

  void Element(std::string* out, int depth) {
    const std::string_view name = Name();
    *out += '<';
    *out += name;
    for (int attrs = Next() % 4; attrs > 0; --attrs) {
      *out += ' ';
      *out += Name();
      *out += "=\"";
      Text(out, true);
      *out += '"';
    }
    if (Next() % 3 == 0) {
      *out += "/>";
      return;
    }
    *out += '>';
    while (More()) {
      const uint8_t kind = Next() % 6;
      if (kind == 0) break;
      if (kind == 1 || kind == 2) {
        if (depth < 8) Element(out, depth + 1);
      } else if (kind == 3) {
        Text(out, false);
      } else if (kind == 4) {
        *out += "<![CDATA[";
        Text(out, false);
        *out += "]]>";
      } else {
        *out += "<!--c-->";
      }
    }
    *out += "</";
    *out += name;
    *out += '>';
  }

  const uint8_t* p_;
  size_t n_;
  size_t i_ = 0;
};

void Exercise(const void* data, size_t size) {
  IXParamPtr t;
  if (FAILED(qx::zqcore::NewXParam(&t))) std::abort();
  if (FAILED(qx::zqcore::LoadXParamFromBytes(t, data, size))) return;

  IXParamNodePtr root;
  t->GetRoot(&root);
  Walk(root, 0);
  StringList items;
  ZqXParamToClass<StringList>(t, items);
  std::map<CString, LONG> map;
  LoadItemMapFromXParam(t, L"item", &map);
  CString attr;
  GetXmlAttribute(t, L"a", attr);
  GetXmlChild(t, L"item", 0);

  std::string first, second;
  HRESULT hr = qx::zqcore::SaveXParamToBytes(t, L"\t", L"\r\n", L"utf-8", &first);
  if (FAILED(hr)) return;  // names XML cannot hold are refused, never written
  IXParamPtr again;
  qx::zqcore::NewXParam(&again);
  if (FAILED(qx::zqcore::LoadXParamFromBytes(again, first.data(), first.size()))) std::abort();
  if (FAILED(qx::zqcore::SaveXParamToBytes(again, L"\t", L"\r\n", L"utf-8", &second))) std::abort();
  if (first != second) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Exercise(data, size);
  const std::string generated = Generator(data, size).Document();
  Exercise(generated.data(), generated.size());
  return 0;
}

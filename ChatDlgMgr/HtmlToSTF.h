// HTML fragments to STF, the client's rich-text message text.
//
// STF is one wide string of codes, each a backslash, an upper-case letter and its arguments up to
// the next backslash that begins a code:
//   \C colour ("0x%06x", blue-green-red), \F face, \S size ("%#x.%#x+%#x" of size / 20, size and
//   size % 20, in twips), \B \I \U \D toggles (written at the opening and the closing tag),
//   \T text run (backslashes doubled; CR LF and TAB as they are), \P value <\R picture,
//   \P value <\R<L1>accelerator<L2>name\R custom emotion (L1, L2: lengths in GBK bytes),
//   \L target$text link (read, never written here).
// Only runs escape anything, so a backslash coming from the HTML into a face name, a picture or
// an emotion is dropped: it would start a code.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/litehtml/litehtml.h"

namespace stf {
// Whether s begins with prefix, compared without case.
bool StartsWithNoCase(std::wstring_view s, std::wstring_view prefix);
}  // namespace stf

// One entry of the converter's style stack.
struct StfStyle {
  CString face = L"\u5B8B\u4F53";  // SimSun
  int size = 200;                  // twips
  int colour = 0;                  // Windows colour value; -1 when a font colour did not parse
};

// One converter serves one conversion: Convert resets the run state, the style stack and the
// output, but div-open, script mode and a pending separator carry over to a second call.
class CHtmlToSTF final : public ILiteHTMLReaderEvents {
 public:
  CHtmlToSTF();
  // The reader's result (characters read). The text is GetSTF() afterwards; it always begins with
  // "\C0x000000".
  UINT Convert(const CString& html);
  const CString& GetSTF() const { return m_output; }

  void BeginParse() override {}
  // Inline: the reader calls them once per tag, and most tags only open or close a style level.
  void StartTag(const CLiteHTMLTag& tag) override {
    if (!m_inScript && IsPlainTag(tag.GetTagId())) {
      m_skipNextText = false;
      PushStyle(tag);
      m_pending = Separator::None;
      return;
    }
    StartOtherTag(tag);
  }
  void EndTag(const CLiteHTMLTag& tag) override {
    if (!m_inScript && IsPlainTag(tag.GetTagId())) {
      m_skipNextText = false;
      PopStyle();
      m_pending = Separator::None;
      return;
    }
    EndOtherTag(tag);
  }
  void Characters(std::wstring_view text) override;
  void Comment(std::wstring_view) override {}
  void EndParse() override {}

  // The style rules on their own (also used by the tests).
  static int HtmlFontSize(std::wstring_view value);
  static int HtmlColour(std::wstring_view value);
  static int CssRgbColour(std::wstring_view value);
  static void ApplyCss(std::wstring_view css, StfStyle& style);

  static constexpr size_t kTagIds = 120;  // above the reader's largest id

 private:
  enum class Separator { None, LineBreak, Tab };

  void FlushPending();
  // Writes the code of a bold, italic, underline or strike tag kind; false for other kinds.
  bool WriteToggle(int kind);
  // Tags of no kind of their own and not void: opening one pushes a style level, closing one pops
  // one, nothing else.
  static bool IsPlainTag(UINT id) { return id >= kTagIds || s_plainTags[id]; }
  static const std::array<bool, kTagIds> s_plainTags;
  void PushStyle(const CLiteHTMLTag& tag) {
    if (tag.GetAttributeCount() > 0) PushNewStyle(tag);
    else if (m_styles.empty()) m_styles.push_back({0, 1});
    else ++m_styles.back().count;
  }
  void PushNewStyle(const CLiteHTMLTag& tag);
  void PopStyle() {
    if (!m_styles.empty() && --m_styles.back().count == 0) m_styles.pop_back();
  }
  // The tags IsPlainTag does not cover.
  void StartOtherTag(const CLiteHTMLTag& tag);
  void EndOtherTag(const CLiteHTMLTag& tag);
  void WriteStyle();
  void WritePicture(const CLiteHTMLTag& tag);
  void Write(std::wstring_view s) { m_output.str().append(s); }

  CString m_output;
  bool m_skipNextText = false;
  bool m_divOpen = false;
  bool m_inScript = false;
  bool m_needT = true;
  Separator m_pending = Separator::None;
  // The style stack, run-length coded: each level holds an index into m_styleTable and how many
  // open elements share it (an element without attributes shares its parent's entry), so deep
  // nesting costs neither copies nor stack growth. m_styleText[i] is "\F..\S..\C.." of entry i
  // once written. Entry 0 is the default style.
  struct StyleLevel {
    size_t index;
    size_t count;
  };
  std::vector<StyleLevel> m_styles;
  std::vector<StfStyle> m_styleTable;
  std::vector<std::wstring> m_styleText;
  std::array<size_t, 8> m_recentStyles{};  // entries formatted last (0 until then: never matches empty text)
  size_t m_nextRecent = 0;
  CLiteHTMLReader m_reader;
};

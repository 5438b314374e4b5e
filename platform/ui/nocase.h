// Ids and property names of the UI framework compare without regard to letter case, character by
// character through towlower, without lowered copies (they ran to thousands per start).
#pragma once
#include <cwctype>
#include <string_view>

namespace qx::ui {

// towlower of c. ASCII letters are folded here: the client never changes its locale, and no
// locale it could take apart from the Turkic ones maps ASCII otherwise.
inline wchar_t FoldCase(wchar_t c) {
  if (static_cast<unsigned long>(c) < 0x80) return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c;
  return static_cast<wchar_t>(towlower(static_cast<wint_t>(c)));
}

// Whether a and b are equal once both are lowered.
inline bool SameNoCase(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && FoldCase(a[i]) != FoldCase(b[i])) return false;
  return true;
}

// Whether the lowered text holds lowerNeedle (given in lower case).
inline bool ContainsNoCase(std::wstring_view text, std::wstring_view lowerNeedle) {
  if (lowerNeedle.size() > text.size()) return false;
  for (size_t p = 0; p + lowerNeedle.size() <= text.size(); ++p) {
    size_t j = 0;
    while (j < lowerNeedle.size() && FoldCase(text[p + j]) == lowerNeedle[j]) ++j;
    if (j == lowerNeedle.size()) return true;
  }
  return false;
}

}  // namespace qx::ui

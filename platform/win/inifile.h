// The INI document behind the profile functions (internal to platform/win and its tests/fuzzer).
#pragma once
#include <string>
#include <vector>

namespace qx::ini {
enum class Encoding { kAnsi, kUtf8Bom, kUtf16Le };

struct Line {
  std::wstring text;
  std::string raw;  // the line's original bytes (ANSI and UTF-8 files), while unchanged
  bool hasRaw = false;
};

struct Document {
  Encoding encoding = Encoding::kAnsi;
  std::string eol = "\r\n";  // the file's line end ("\r\n", "\n" or "\r"), kept on rewrite
  std::vector<Line> lines;
};

Document Parse(const std::string& bytes);
std::string Serialize(const Document& doc);

std::vector<std::wstring> SectionNames(const Document& doc);
// False when the section is missing.
bool KeyNames(const Document& doc, const std::wstring& section, std::vector<std::wstring>* keys);
bool Find(const Document& doc, const std::wstring& section, const std::wstring& key, std::wstring* value);
// Each answers whether the document changed.
bool Set(Document* doc, const std::wstring& section, const std::wstring& key, const std::wstring& value);
bool DeleteKey(Document* doc, const std::wstring& section, const std::wstring& key);
bool DeleteSection(Document* doc, const std::wstring& section);
}  // namespace qx::ini

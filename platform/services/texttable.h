// UI-text tables: installation files of "key=text" lines (UTF-8), one file per table.
#pragma once
#include <string>
#include <unordered_map>

namespace qx::services {

// Line format: "key=text"; blank lines and lines starting with "#" or ";" are skipped, as are
// lines without "=". Spaces around the key and before/after the text are dropped; in the text
// "\n", "\r", "\t", "\s" (a space) and "\\" stand for those characters, any other backslash is
// kept. A later line of the same key replaces an earlier one.
class TextTable {
 public:
  void Parse(const std::string& utf8);
  bool LoadFile(const std::string& path);
  const std::wstring* Find(const std::wstring& key) const;
  size_t Size() const { return texts_.size(); }

 private:
  std::unordered_map<std::wstring, std::wstring> texts_;
};

// The file of a table below the installation folder: "" is "uitext/default.txt"; other names
// are reduced to letters, digits, "_", "-" and "." (no leading dot) or refused (empty result).
std::string TextTableFile(const std::string& installDir, const std::wstring& tableName);

}  // namespace qx::services

#include "platform/services/texttable.h"

#include <fstream>
#include <sstream>

#include "platform/base/codepage.h"

namespace qx::services {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string Unescape(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char n = s[i + 1];
    switch (n) {
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 's': out.push_back(' '); break;
      case '\\': out.push_back('\\'); break;
      default: out.push_back('\\'); out.push_back(n); break;
    }
    ++i;
  }
  return out;
}

}  // namespace

void TextTable::Parse(const std::string& utf8) {
  size_t pos = 0;
  if (utf8.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos <= utf8.size()) {
    size_t nl = utf8.find('\n', pos);
    if (nl == std::string::npos) nl = utf8.size();
    std::string line = utf8.substr(pos, nl - pos);
    pos = nl + 1;
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    std::string key = Trim(t.substr(0, eq));
    if (key.empty()) continue;
    texts_[qx::Utf8ToWideStd(key)] = qx::Utf8ToWideStd(Unescape(Trim(t.substr(eq + 1))));
  }
}

bool TextTable::LoadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  Parse(ss.str());
  return true;
}

const std::wstring* TextTable::Find(const std::wstring& key) const {
  auto it = texts_.find(key);
  return it == texts_.end() ? nullptr : &it->second;
}

std::string TextTableFile(const std::string& installDir, const std::wstring& tableName) {
  std::string name;
  if (tableName.empty()) {
    name = "default";
  } else {
    for (wchar_t c : tableName) {
      bool ok = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                c == L'_' || c == L'-' || c == L'.';
      if (!ok) return {};
      name.push_back(static_cast<char>(c));
    }
    if (name[0] == '.') return {};
  }
  std::string dir = installDir;
  if (!dir.empty() && dir.back() != '/') dir.push_back('/');
  return dir + "uitext/" + name + ".txt";
}

}  // namespace qx::services

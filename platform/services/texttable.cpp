#include "platform/services/texttable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "platform/base/codepage.h"

namespace qx::services {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

void Unescape(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 >= s.size()) {
      out->push_back(s[i]);
      continue;
    }
    char n = s[i + 1];
    switch (n) {
      case 'n': out->push_back('\n'); break;
      case 'r': out->push_back('\r'); break;
      case 't': out->push_back('\t'); break;
      case 's': out->push_back(' '); break;
      case '\\': out->push_back('\\'); break;
      default: out->push_back('\\'); out->push_back(n); break;
    }
    ++i;
  }
}

}  // namespace

// The table is read at start: lines are looked at in place, and only the wide key and text are
// kept (copying each line and its parts cost thousands of allocations per start).
void TextTable::Parse(const std::string& utf8) {
  std::string_view rest(utf8);
  if (rest.substr(0, 3) == "\xEF\xBB\xBF") rest.remove_prefix(3);
  texts_.reserve(texts_.size() + static_cast<size_t>(std::count(rest.begin(), rest.end(), '\n')) + 1);
  std::string key, text;  // reused for every line
  for (bool more = true; more;) {
    size_t nl = rest.find('\n');
    more = nl != std::string_view::npos;
    std::string_view t = Trim(rest.substr(0, nl));
    rest.remove_prefix(more ? nl + 1 : rest.size());
    if (t.empty() || t[0] == '#' || t[0] == ';') continue;
    size_t eq = t.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view k = Trim(t.substr(0, eq));
    if (k.empty()) continue;
    key.assign(k);
    Unescape(Trim(t.substr(eq + 1)), &text);
    texts_[qx::Utf8ToWideStd(key)] = qx::Utf8ToWideStd(text);
  }
}

bool TextTable::LoadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One buffer of the file's size; what cannot be read (a folder, an I/O error) ends the text.
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) bytes.resize(static_cast<size_t>(st.st_size));
  size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(used + 4096);  // the file grew, or its size was unknown
    ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    used += static_cast<size_t>(n);
  }
  ::close(fd);
  bytes.resize(used);
  Parse(bytes);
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

#include "platform/win/profile.h"

#include <cwchar>
#include <cwctype>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/win/files.h"
#include "platform/base/handles.h"
#include "platform/win/inifile.h"
#include "platform/win/paths.h"

namespace qx::ini {
namespace {
const wchar_t* kBlanks = L" \t\r\n\v\f";

std::wstring Trim(const std::wstring& s) {
  size_t b = s.find_first_not_of(kBlanks);
  if (b == std::wstring::npos) return std::wstring();
  size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// kBare: a line without "=", which Windows neither lists nor reads as a key; only writing or
// deleting that key takes it.
enum class Kind { kBlank, kComment, kSection, kKey, kBare };
struct Parsed {
  Kind kind;
  std::wstring name;
  std::wstring value;
};

Parsed Classify(const std::wstring& text) {
  std::wstring t = Trim(text);
  if (t.empty()) return {Kind::kBlank, {}, {}};
  if (t[0] == L';') return {Kind::kComment, {}, {}};
  if (t[0] == L'[') {
    size_t end = t.find(L']', 1);
    return {Kind::kSection, Trim(t.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1)), {}};
  }
  size_t eq = t.find(L'=');
  if (eq == std::wstring::npos) return {Kind::kBare, t, {}};
  std::wstring name = Trim(t.substr(0, eq));
  std::wstring value = Trim(t.substr(eq + 1));
  if (value.size() >= 2 && (value[0] == L'"' || value[0] == L'\'') && value.back() == value[0])
    value = value.substr(1, value.size() - 2);
  return {Kind::kKey, name, value};
}

// [header, end) of the first section of that name; false when there is none.
bool SectionRange(const Document& doc, const std::wstring& section, size_t* header, size_t* end) {
  size_t n = doc.lines.size();
  for (size_t i = 0; i < n; ++i) {
    Parsed p = Classify(doc.lines[i].text);
    if (p.kind != Kind::kSection || !SameName(p.name, section)) continue;
    size_t j = i + 1;
    while (j < n && Classify(doc.lines[j].text).kind != Kind::kSection) ++j;
    *header = i;
    *end = j;
    return true;
  }
  return false;
}

bool FindKeyLine(const Document& doc, const std::wstring& section, const std::wstring& key, size_t* line,
                 Parsed* parsed, bool takeBare = false) {
  size_t h, e;
  if (!SectionRange(doc, section, &h, &e)) return false;
  for (size_t i = h + 1; i < e; ++i) {
    Parsed p = Classify(doc.lines[i].text);
    if ((p.kind == Kind::kKey || (takeBare && p.kind == Kind::kBare)) && SameName(p.name, key)) {
      *line = i;
      if (parsed) *parsed = p;
      return true;
    }
  }
  return false;
}

// Lines end in CR LF, LF or a lone CR, as Windows reads them; the first line end found is the
// one a rewrite uses.
template <class Str>
std::vector<Str> SplitLines(const Str& body, std::string* eol) {
  std::vector<Str> lines;
  bool seen = false;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t end = pos;
    while (end < body.size() && body[end] != '\r' && body[end] != '\n') ++end;
    lines.push_back(body.substr(pos, end - pos));
    if (end == body.size()) break;
    const bool crlf = body[end] == '\r' && end + 1 < body.size() && body[end + 1] == '\n';
    if (!seen) *eol = crlf ? "\r\n" : body[end] == '\r' ? "\r" : "\n";
    seen = true;
    pos = end + (crlf ? 2 : 1);
  }
  return lines;
}

void AddByteLines(const std::string& body, Document* doc, bool decodeAnsi) {
  for (std::string& raw : SplitLines(body, &doc->eol)) {
    Line line;
    line.text = decodeAnsi ? MultiByteToWide(CP_ACP, raw) : Utf8ToWideStd(raw);
    line.raw = std::move(raw);
    line.hasRaw = true;
    doc->lines.push_back(std::move(line));
  }
}
}  // namespace

Document Parse(const std::string& bytes) {
  Document doc;
  auto u = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && u(0) == 0xFF && u(1) == 0xFE) {
    doc.encoding = Encoding::kUtf16Le;
    std::u16string units;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) units.push_back(static_cast<char16_t>(u(i) | (u(i + 1) << 8)));
    for (std::wstring& t : SplitLines(FromUtf16(units), &doc.eol)) doc.lines.push_back(Line{std::move(t), {}, false});
  } else if (bytes.size() >= 3 && u(0) == 0xEF && u(1) == 0xBB && u(2) == 0xBF) {
    doc.encoding = Encoding::kUtf8Bom;
    AddByteLines(bytes.substr(3), &doc, false);
  } else {
    doc.encoding = Encoding::kAnsi;
    AddByteLines(bytes, &doc, true);
  }
  return doc;
}

std::string Serialize(const Document& doc) {
  std::string out;
  const std::string& eol = doc.eol;
  switch (doc.encoding) {
    case Encoding::kUtf16Le: {
      out = "\xFF\xFE";
      std::wstring text;
      const std::wstring wideEol(eol.begin(), eol.end());
      for (const Line& l : doc.lines) text += l.text + wideEol;
      for (char16_t c : ToUtf16(text)) {
        out.push_back(static_cast<char>(c & 0xFF));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case Encoding::kUtf8Bom:
      out = "\xEF\xBB\xBF";
      for (const Line& l : doc.lines) out += (l.hasRaw ? l.raw : WideToUtf8Std(l.text)) + eol;
      return out;
    case Encoding::kAnsi:
      for (const Line& l : doc.lines) out += (l.hasRaw ? l.raw : WideToMultiByte(CP_ACP, l.text)) + eol;
      return out;
  }
  return out;
}

std::vector<std::wstring> SectionNames(const Document& doc) {
  std::vector<std::wstring> names;
  for (const Line& l : doc.lines) {
    Parsed p = Classify(l.text);
    if (p.kind == Kind::kSection && !p.name.empty()) names.push_back(p.name);
  }
  return names;
}

bool KeyNames(const Document& doc, const std::wstring& section, std::vector<std::wstring>* keys) {
  keys->clear();
  size_t h, e;
  if (!SectionRange(doc, Trim(section), &h, &e)) return false;
  for (size_t i = h + 1; i < e; ++i) {
    Parsed p = Classify(doc.lines[i].text);
    if (p.kind == Kind::kKey && !p.name.empty()) keys->push_back(p.name);
  }
  return true;
}

bool Find(const Document& doc, const std::wstring& section, const std::wstring& key, std::wstring* value) {
  size_t line;
  Parsed p;
  if (!FindKeyLine(doc, Trim(section), Trim(key), &line, &p)) return false;
  *value = p.value;
  return true;
}

bool Set(Document* doc, const std::wstring& section, const std::wstring& key, const std::wstring& value) {
  std::wstring s = Trim(section), k = Trim(key);
  size_t h, e;
  if (!SectionRange(*doc, s, &h, &e)) {
    doc->lines.push_back(Line{L"[" + s + L"]", {}, false});
    doc->lines.push_back(Line{k + L"=" + value, {}, false});
    return true;
  }
  size_t line;
  Parsed p;
  if (FindKeyLine(*doc, s, k, &line, &p, true)) {
    if (p.kind == Kind::kKey && p.value == value) return false;
    Line& l = doc->lines[line];
    std::wstring written = Trim(l.text.substr(0, l.text.find(L'=')));  // keeps the key as the file has it
    l = Line{written + L"=" + value, {}, false};
    return true;
  }
  size_t at = h + 1;
  for (size_t i = h + 1; i < e; ++i)
    if (Classify(doc->lines[i].text).kind != Kind::kBlank) at = i + 1;
  doc->lines.insert(doc->lines.begin() + static_cast<std::ptrdiff_t>(at), Line{k + L"=" + value, {}, false});
  return true;
}

bool DeleteKey(Document* doc, const std::wstring& section, const std::wstring& key) {
  size_t line;
  if (!FindKeyLine(*doc, Trim(section), Trim(key), &line, nullptr, true)) return false;
  doc->lines.erase(doc->lines.begin() + static_cast<std::ptrdiff_t>(line));
  return true;
}

bool DeleteSection(Document* doc, const std::wstring& section) {
  size_t h, e;
  if (!SectionRange(*doc, Trim(section), &h, &e)) return false;
  doc->lines.erase(doc->lines.begin() + static_cast<std::ptrdiff_t>(h), doc->lines.begin() + static_cast<std::ptrdiff_t>(e));
  return true;
}
}  // namespace qx::ini

namespace {
std::mutex g_writeMu;  // read-modify-write of one process stays whole

std::wstring ResolveFile(LPCWSTR fileName) {
  std::wstring f = fileName ? fileName : L"win.ini";
  if (f.find_first_of(L"\\/") == std::wstring::npos) {
    wchar_t dir[MAX_PATH];
    if (GetWindowsDirectoryW(dir, MAX_PATH) < MAX_PATH) f = std::wstring(dir) + L"\\" + f;
  }
  return f;
}

// False when the file is missing or unreadable (GetLastError tells which).
bool Load(const std::wstring& file, qx::ini::Document* doc) {
  std::string bytes;
  if (!qx::ReadFileBytes(file, &bytes)) return false;
  *doc = qx::ini::Parse(bytes);
  return true;
}

DWORD CopyValue(const std::wstring& v, LPWSTR buffer, DWORD size) {
  if (v.size() >= size) {
    v.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_MORE_DATA);
    return size - 1;
  }
  v.copy(buffer, v.size());
  buffer[v.size()] = 0;
  return static_cast<DWORD>(v.size());
}

DWORD CopyList(const std::vector<std::wstring>& names, LPWSTR buffer, DWORD size) {
  std::wstring all;
  for (const std::wstring& n : names) {
    all += n;
    all.push_back(0);
  }
  if (all.size() + 1 <= size) {
    all.copy(buffer, all.size());
    buffer[all.size()] = 0;
    if (all.empty() && size > 1) buffer[1] = 0;
    return static_cast<DWORD>(all.empty() ? 0 : all.size());
  }
  SetLastError(ERROR_MORE_DATA);
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  all.copy(buffer, size - 2);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

bool HasLineBreak(LPCWSTR s) { return s && std::wcspbrk(s, L"\r\n") != nullptr; }

bool RoundTrips(const std::wstring& text) {
  return qx::MultiByteToWide(CP_ACP, qx::WideToMultiByte(CP_ACP, text)) == text;
}
}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR buffer, DWORD size,
                               LPCWSTR fileName) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  qx::ini::Document doc;
  bool loaded = Load(ResolveFile(fileName), &doc);
  SetLastError(loaded ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  if (!section) return CopyList(qx::ini::SectionNames(doc), buffer, size);
  if (!key) {
    std::vector<std::wstring> keys;
    if (!qx::ini::KeyNames(doc, section, &keys)) SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyList(keys, buffer, size);
  }
  std::wstring value;
  if (!qx::ini::Find(doc, section, key, &value)) {
    value = defaultValue ? defaultValue : L"";
    while (!value.empty() && value.back() == L' ') value.pop_back();
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  return CopyValue(value, buffer, size);
}

std::vector<std::wstring> qx::GetPrivateProfileStrings(LPCWSTR section, const std::vector<LPCWSTR>& keys,
                                                       LPCWSTR fileName) {
  std::vector<std::wstring> values(keys.size());
  qx::ini::Document doc;
  if (!section || !Load(ResolveFile(fileName), &doc)) return values;
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i]) qx::ini::Find(doc, section, keys[i], &values[i]);
  return values;
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName) {
  if (!section || !key) return static_cast<UINT>(defaultValue);
  qx::ini::Document doc;
  std::wstring value;
  if (!Load(ResolveFile(fileName), &doc) || !qx::ini::Find(doc, section, key, &value) || value.empty())
    return static_cast<UINT>(defaultValue);
  size_t i = 0;
  bool negative = false;
  if (value[i] == L'-' || value[i] == L'+') negative = value[i++] == L'-';
  uint32_t n = 0;
  for (; i < value.size() && value[i] >= L'0' && value[i] <= L'9'; ++i)
    n = n * 10 + static_cast<uint32_t>(value[i] - L'0');
  return negative ? 0u - n : n;
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR fileName) {
  if (!section) {
    if (!key && !value) return TRUE;  // the "flush the cache" call: nothing is cached
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) || std::wcschr(section, L']') ||
      (key && std::wcschr(key, L'='))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::wstring file = ResolveFile(fileName);
  std::lock_guard<std::mutex> lock(g_writeMu);
  qx::ini::Document doc;
  bool exists = Load(file, &doc);
  if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) return FALSE;
  bool changed;
  if (!key) changed = qx::ini::DeleteSection(&doc, section);
  else if (!value) changed = qx::ini::DeleteKey(&doc, section, key);
  else changed = qx::ini::Set(&doc, section, key, value);
  if (!changed) {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
  }
  if (doc.encoding == qx::ini::Encoding::kAnsi) {
    for (const qx::ini::Line& l : doc.lines) {
      if (!l.hasRaw && !RoundTrips(l.text)) {
        doc.encoding = qx::ini::Encoding::kUtf16Le;
        break;
      }
    }
  }
  return qx::WriteFileAtomic(file, qx::ini::Serialize(doc)) ? TRUE : FALSE;
}

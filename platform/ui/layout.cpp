// Layout files: lookup under the layout folders, parsing (pugixml), cache and test overrides.
#include "platform/ui/layout.h"

#include <pugixml.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/ui/nocase.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"

namespace qx::ui {
namespace fs = std::filesystem;
namespace {

// A parsed file with the path and write time it was read at; LoadLayout uses the entry only while
// both still match.
struct Cached {
  std::shared_ptr<const LayoutFile> file;
  fs::file_time_type stamp;
  std::string native;
};

// The mutex guards all members. Callers copy what they need and let go of it before they search
// the disk, parse or call the listener, so slow work does not hold up other threads.
struct Catalogue {
  std::mutex mu;
  LayoutErrorListener listener;
  std::vector<std::wstring> folders;  // most recent first
  std::map<std::wstring, std::string> overrides;  // key: normalised path
  std::map<std::wstring, Cached> cache;
};

Catalogue& C() {
  static Catalogue* c = new Catalogue();
  return *c;
}

// "mainframe\X.xml" -> "mainframe/x.xml" (the key for overrides and the cache).
std::wstring Key(const std::wstring& path) {
  // Only leading separators are dropped. A doubled one inside stays, so "a//b.xml" and "a/b.xml"
  // have different keys although Resolve finds the same file for both.
  std::wstring k;
  for (wchar_t ch : path) {
    if (ch == L'\\') ch = L'/';
    k.push_back(FoldCase(ch));
  }
  while (!k.empty() && k.front() == L'/') k.erase(k.begin());
  return k;
}

// Whether Key(s) == key, without making Key(s).
bool KeyIs(std::wstring_view s, std::wstring_view key) {
  // Only s is normalised here; key must already be in Key's form, or nothing matches. For "\Left"
  // and "left", b is 1, the lengths agree at 4, and the letters are compared folded.
  size_t b = 0;
  while (b < s.size() && (s[b] == L'/' || s[b] == L'\\')) ++b;
  if (s.size() - b != key.size()) return false;
  for (size_t i = 0; i < key.size(); ++i) {
    wchar_t ch = s[b + i] == L'\\' ? L'/' : s[b + i];
    if (FoldCase(ch) != key[i]) return false;
  }
  return true;
}

// The folder name is appended without a separator, so the executable's directory has to end with
// one.
std::wstring DefaultFolder() { return qx::GetExecutableDir() + L"uiresources"; }

// The file under dir whose relative path equals rel without regard to letter case.
bool FindCaseless(const fs::path& dir, const std::vector<std::string>& parts, size_t i, fs::path* out) {
  std::error_code ec;
  // All parts are used up: a directory of that name does not count. *out is written before the
  // test, so it means something only when the result is true.
  if (i == parts.size()) {
    *out = dir;
    return fs::is_regular_file(dir, ec);
  }
  fs::path exact = dir / parts[i];
  // The exact spelling goes first, but it does not settle the matter: when "Main" exists without
  // the rest of the path, the loop below still tries a sibling "main".
  if (fs::exists(exact, ec) && FindCaseless(exact, parts, i + 1, out)) return true;
  if (!fs::is_directory(dir, ec)) return false;
  std::wstring want = Key(qx::Utf8ToWideStd(parts[i]));
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string name = entry.path().filename().string();
    // This spelling was tried above; going into it again would only repeat a failed search.
    if (name == parts[i]) continue;
    if (Key(qx::Utf8ToWideStd(name)) == want && FindCaseless(entry.path(), parts, i + 1, out)) return true;
  }
  return false;
}

bool Resolve(const std::wstring& path, const std::vector<std::wstring>& folders, fs::path* out) {
  std::wstring rel = path;
  for (auto& ch : rel)
    if (ch == L'\\') ch = L'/';
  // A leading slash or a colon in second place, as in "C:/x.xml", makes the path absolute. It is
  // then taken as written, with no folder search and no tolerance for letter case.
  bool absolute = !rel.empty() && (rel[0] == L'/' || (rel.size() > 2 && rel[1] == L':'));
  if (absolute) {
    std::error_code ec;
    fs::path p = qx::NativePath(path);
    if (fs::is_regular_file(p, ec)) {
      *out = p;
      return true;
    }
    return false;
  }
  std::vector<std::string> parts;
  const std::string utf8 = qx::WideToUtf8Std(rel);
  // Splits at slashes and drops empty pieces, so "a//b.xml" gives "a" and "b.xml". A path of
  // slashes only counts as absolute and does not get here.
  for (size_t b = 0; b < utf8.size();) {
    size_t e = utf8.find('/', b);
    if (e == std::string::npos) e = utf8.size();
    if (e > b) parts.push_back(utf8.substr(b, e - b));
    b = e + 1;
  }
  if (parts.empty()) return false;
  // Folder order outranks spelling: a match in another letter case in an earlier folder wins over
  // an exact one in a later folder.
  for (const auto& folder : folders) {
    // The name as written is what the walk below would find first: one look when it is there.
    const fs::path base(qx::NativePath(folder));
    fs::path exact = base;
    for (const std::string& p : parts) exact /= p;
    std::error_code ec;
    if (fs::is_regular_file(exact, ec)) {
      *out = exact;
      return true;
    }
    if (FindCaseless(base, parts, 0, out)) return true;
  }
  return false;
}

// KeyIs folds only the name, so the entries of this table must be written in lower case.
bool IsIntegerProperty(const std::wstring& name) {
  static constexpr std::wstring_view kKeys[] = {L"left",  L"top",   L"width", L"height",    L"visible",
                                                 L"enable", L"check", L"alpha", L"sliderpos", L"topmost"};
  for (std::wstring_view k : kKeys)
    if (KeyIs(name, k)) return true;
  return false;
}

// Copies an element and its descendants into nodes that own their strings, so the result outlives
// the pugixml document. Element names are folded to lower case; attribute names keep their
// spelling and order.
void ReadNode(const pugi::xml_node& x, LayoutNode* node) {
  node->kind = qx::Utf8ToWideStd(x.name());
  for (auto& ch : node->kind) ch = FoldCase(ch);
  for (const pugi::xml_attribute& a : x.attributes()) {
    std::wstring name = qx::Utf8ToWideStd(a.name());
    std::wstring value = qx::Utf8ToWideStd(a.value());
    if (name == L"id") {
      node->id = value;
    } else if (name.size() > 2 && name[0] == L'p' && name[1] == L'.') {
      try {
        // "p.12" becomes the numbered property 12. stol throws when no number follows or it is out
        // of range, and the attribute is then kept under its full name. It stops at the first
        // non-digit, so "p.12x" is 12 too.
        node->idProps.emplace_back(static_cast<LONG>(std::stol(name.substr(2))), value);
      } catch (...) {
        node->props.emplace_back(name, value);
      }
    } else {
      node->props.emplace_back(name, value);
    }
  }
  std::wstring text;
  for (const pugi::xml_node& c : x.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) {
      text += qx::Utf8ToWideStd(c.value());
    } else if (c.type() == pugi::node_element) {
      // An entry element gives only its text to the parent's list; it does not become a child
      // node, and its attributes are not read.
      if (std::string(c.name()) == "entry") {
        node->entries.push_back(qx::Utf8ToWideStd(c.text().get()));
      } else {
        LayoutNode child;
        ReadNode(c, &child);
        node->children.push_back(std::move(child));
      }
    }
  }
  // Text content is the caption when no attribute gives one.
  size_t b = text.find_first_not_of(L" \t\r\n");
  // Text from before, between and after child elements has been joined; only the outer white space
  // goes. For "  Hello " b is 2 and e is 6, which gives the five characters "Hello". Indentation
  // between elements alone gives no caption.
  if (b != std::wstring::npos) {
    size_t e = text.find_last_not_of(L" \t\r\n");
    bool hasCaption = false;
    for (auto& p : node->props)
      if (KeyIs(p.first, L"caption")) hasCaption = true;
    if (!hasCaption) node->props.emplace_back(L"Caption", text.substr(b, e - b + 1));
  }
}

// Tests all siblings before going into their children, so of duplicate ids at one level the first
// wins. Below that it goes depth first: a deep match under the first sibling comes before a
// shallower one under the second.
const LayoutNode* FindIn(const std::vector<LayoutNode>& nodes, const std::wstring& key) {
  for (const auto& n : nodes)
    if (KeyIs(n.id, key)) return &n;
  for (const auto& n : nodes)
    if (const LayoutNode* f = FindIn(n.children, key)) return f;
  return nullptr;
}

}  // namespace

const LayoutNode* LayoutFile::Find(const wchar_t* id) const {
  // Without this test an empty id would match the first node that has none. The pointer returned
  // points into this file's tree, so the caller must keep the LayoutFile alive while using it.
  if (!id || !*id) return nullptr;
  return FindIn(roots, Key(id));
}

namespace {
// ParseLayout with the reason of a failure in words.
HRESULT Parse(const std::wstring& path, const std::string& xmlUtf8, std::shared_ptr<const LayoutFile>* out,
              std::wstring* why) {
  if (!out) return E_POINTER;
  // Cleared first, so a failure leaves the caller with null and not with an earlier layout.
  out->reset();
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(xmlUtf8.data(), xmlUtf8.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!parsed) {
    if (why)
      *why = L"damaged XML (" + qx::Utf8ToWideStd(parsed.description()) + L" at byte " +
             std::to_wstring(parsed.offset) + L")";
    return E_FAIL;
  }
  pugi::xml_node root = doc.child("layout");
  if (!root) {
    if (why) *why = L"no <layout> element";
    return E_FAIL;
  }
  auto file = std::make_shared<LayoutFile>();
  file->path = path;
  // A layout may have several roots, kept in file order; comments and text directly under the
  // layout element are skipped.
  for (const pugi::xml_node& c : root.children()) {
    if (c.type() != pugi::node_element) continue;
    LayoutNode node;
    ReadNode(c, &node);
    file->roots.push_back(std::move(node));
  }
  *out = std::move(file);
  return S_OK;
}
}  // namespace

HRESULT ParseLayout(const std::wstring& path, const std::string& xmlUtf8, std::shared_ptr<const LayoutFile>* out) {
  return Parse(path, xmlUtf8, out, nullptr);
}

void SetLayoutErrorListener(LayoutErrorListener listener) {
  std::lock_guard<std::mutex> lock(C().mu);
  C().listener = std::move(listener);
}

// The listener is copied and called without the lock, which is not recursive: a listener that
// loads a layout or replaces itself would otherwise deadlock.
void ReportLayoutError(const std::wstring& path, const std::wstring& reason) {
  LayoutErrorListener listener;
  {
    std::lock_guard<std::mutex> lock(C().mu);
    listener = C().listener;
  }
  if (listener) listener(path, reason);
}

HRESULT LoadLayout(const wchar_t* path, std::shared_ptr<const LayoutFile>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!path || !*path) return E_INVALIDARG;
  Catalogue& c = C();
  std::wstring key = Key(path);
  std::vector<std::wstring> folders;
  bool overridden = false;
  std::string text;
  {
    std::lock_guard<std::mutex> lock(c.mu);
    // An override goes before both cache and disk and is parsed afresh on each load. It is copied
    // out, so another thread may change it while this one parses.
    auto ov = c.overrides.find(key);
    if (ov != c.overrides.end()) {
      overridden = true;
      text = ov->second;
    }
    folders = c.folders;
  }
  if (overridden) {
    std::wstring why;
    HRESULT hr = Parse(path, text, out, &why);
    if (FAILED(hr)) ReportLayoutError(path, why);
    return hr;
  }
  // Added last, so a file in a folder given to AddLayoutFolder hides the one shipped beside the
  // executable.
  folders.push_back(DefaultFolder());
  fs::path file;
  if (!Resolve(path, folders, &file)) {
    ReportLayoutError(path, L"no such file in the layout folders");
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  std::error_code ec;
  auto stamp = fs::last_write_time(file, ec);
  {
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.cache.find(key);
    // The search has run again by now, so a file newly placed in an earlier folder shows as a
    // different path, and an edited one as a different time. Either way the file is read again; a
    // hit shares the parsed tree.
    if (it != c.cache.end() && it->second.native == file.string() && it->second.stamp == stamp) {
      *out = it->second.file;
      return S_OK;
    }
  }
  std::string bytes;
  if (!qx::ReadNativeFileBytes(file.string(), &bytes)) {
    ReportLayoutError(path, L"cannot read " + qx::Utf8ToWideStd(file.string()));
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  std::wstring why;
  HRESULT hr = Parse(path, bytes, out, &why);
  if (FAILED(hr)) {
    ReportLayoutError(path, why + L" in " + qx::Utf8ToWideStd(file.string()));
    return hr;
  }
  std::lock_guard<std::mutex> lock(c.mu);
  // The time was taken before the bytes were read. If the file is written in between, the entry
  // carries the older time and the next load reads it again. Threads that miss together each
  // parse; the last one's entry stays, and the others keep their own trees.
  c.cache[key] = Cached{*out, stamp, file.string()};
  return S_OK;
}

// Looks only at files on disk: a layout that exists just as an override gives an empty string, as
// does an empty path.
std::wstring FindLayoutResource(const std::wstring& path) {
  std::vector<std::wstring> folders;
  {
    std::lock_guard<std::mutex> lock(C().mu);
    folders = C().folders;
  }
  folders.push_back(DefaultFolder());
  fs::path file;
  if (path.empty() || !Resolve(path.c_str(), folders, &file)) return L"";
  return qx::Utf8ToWideStd(file.string());
}

void AddLayoutFolder(const std::wstring& folder) {
  if (folder.empty()) return;
  std::lock_guard<std::mutex> lock(C().mu);
  auto& f = C().folders;
  // Adding a known folder again moves it to the front instead of listing it twice. The comparison
  // is exact, so another spelling of the same folder counts as a new one.
  f.erase(std::remove(f.begin(), f.end(), folder), f.end());
  f.insert(f.begin(), folder);
  C().cache.clear();
}

// Empty text removes the override. The cache can stay as it is, because LoadLayout asks for
// overrides first and stores only files read from disk.
void SetLayoutOverride(const std::wstring& path, const std::string& xmlUtf8) {
  std::lock_guard<std::mutex> lock(C().mu);
  if (xmlUtf8.empty()) {
    C().overrides.erase(Key(path));
  } else {
    C().overrides[Key(path)] = xmlUtf8;
  }
}

// The error listener stays installed; overrides, added folders and cached trees go. Layouts
// already handed out live on through their shared pointers.
void ResetLayoutsForTesting() {
  std::lock_guard<std::mutex> lock(C().mu);
  C().overrides.clear();
  C().folders.clear();
  C().cache.clear();
}

bool LayoutIntegerProperty(const std::wstring& name) { return IsIntegerProperty(name); }

}  // namespace qx::ui

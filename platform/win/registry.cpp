/*
 * Keeps two registry trees in memory, each backed by one text file, and serves the registry calls
 * from them. A call that touches a tree holds g_mu, turns its handle into a tree and a path,
 * rereads the file if it has changed, and walks to the key by name. Setting, creating and deleting
 * then rewrite the whole file through Persist before the call returns. Handles store a path, not a
 * pointer, because a reload frees every node of the tree; for the same reason no key pointer may
 * be kept beyond the lock or past a failed Persist.
 */
#include "platform/win/registry.h"

#include <sys/stat.h>

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/handles.h"
#include "platform/win/paths.h"

namespace {

// One file each. HKEY_CLASSES_ROOT is no tree of its own but a path inside LocalMachine.
enum class Tree { CurrentUser, LocalMachine };

// The one case folding for storing and finding: a name folded in another way on either side would
// not be found.
std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (wchar_t& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

// An empty name is the key's default value, reached through a null value name.
struct Value {
  std::wstring name;
  DWORD type = REG_NONE;
  std::string data;  // the Windows bytes: string types as UTF-16LE code units
};

// Owns its whole subtree. The name keeps the case it was created with, while the map is ordered by
// the folded name, which sets the order both of enumeration and of the file.
struct Key {
  std::wstring name;
  std::map<std::wstring, std::unique_ptr<Key>> subkeys;  // by lower-cased name
  std::vector<Value> values;                             // in the order first set

  // The pointer leads into the vector and is valid only until a value is added or erased.
  Value* FindValue(const std::wstring& n) {
    std::wstring l = Lower(n);
    for (Value& v : values)
      if (Lower(v.name) == l) return &v;
    return nullptr;
  }
  Key* Child(const std::wstring& n) {
    auto it = subkeys.find(Lower(n));
    return it == subkeys.end() ? nullptr : it->second.get();
  }
};

// Tells whether the file is still the one last read. The inode reveals a replaced file even when
// size and time agree. Two missing files compare equal, so an absent file is not read again on
// each call.
struct FileStamp {
  bool exists = false;
  ino_t ino = 0;
  off_t size = 0;
  struct timespec mtime = {};
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};

FileStamp StampOf(const std::string& path) {
  FileStamp s;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    s.exists = true;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtime = st.st_mtim;
  }
  return s;
}

struct Hive {
  Key root;
  // The state of the file that root matches; loaded set to false forces a read whatever the stamp
  // says.
  FileStamp stamp;
  bool loaded = false;
};

// Guards the hives and every Key and Value in them. It is not recursive: code that holds it must
// not call the public registry functions.
std::mutex g_mu;
// Keyed by file path, so a changed machine root leads to a hive of its own. References to a hive
// survive later insertions but not ReloadRegistry.
std::map<std::string, Hive>& Hives() {
  static auto* hives = new std::map<std::string, Hive>;
  return *hives;
}

// Asks for the machine root each time; a root of "/srv/box" gives
// "/srv/box/Registry/HKEY_CURRENT_USER.reg".
std::string HiveFile(Tree t) {
  std::string root = qx::NativePath(qx::GetMachineRoot());
  if (!root.empty() && root.back() != '/') root.push_back('/');
  return root + "Registry/" + (t == Tree::CurrentUser ? "HKEY_CURRENT_USER.reg" : "HKEY_LOCAL_MACHINE.reg");
}

// ---- File form ----------------------------------------------------------------------------------
// "QXREG 2", then for every key a line "[path]" (components joined by "\") followed by its values
// "name=type:s:text" (string data that reads back as the same UTF-16 units) or "name=type:x:hex"
// (any other: the stored bytes, UTF-16LE for string types). Names and text are UTF-8 with "%XX"
// for control bytes and the bytes that carry structure. Files of form 1 kept string data as
// 4-byte characters; their ":s:" lines read the same, their string ":x:" lines are converted.

const char kHeader[] = "QXREG 2";
// Only read, never written: the first saved change turns such a file into the present form.
const char kHeaderForm1[] = "QXREG 1";

// "a=b" becomes "a%3Db", and a line break "%0A", so each entry stays on one line. "%" is escaped
// as well, or a literal "%41" would come back as "A". Bytes from 0x80 up pass through as UTF-8.
std::string Escape(const std::wstring& w) {
  static const char* hex = "0123456789ABCDEF";
  std::string s = qx::WideToUtf8Std(w), out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == '%' || c == '=' || c == '[' || c == ']' || c == ':' || c == '\\') {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reverses Escape on bytes: "%3D" gives 3 * 16 + 13 = 61, the "=". On false, *out holds only the
// part decoded so far.
bool UnescapeBytes(const std::string& s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out->push_back(s[i]);
      continue;
    }
    // Both digits must lie inside the string: "a%3" is refused.
    if (i + 2 >= s.size()) return false;
    int a = HexDigit(s[i + 1]), b = HexDigit(s[i + 2]);
    if (a < 0 || b < 0) return false;
    out->push_back(static_cast<char>(a * 16 + b));
    i += 2;
  }
  return true;
}

bool Unescape(const std::string& s, std::wstring* out) {
  // An escape stands for a byte, not a character, so all are decoded before the UTF-8 is
  // converted.
  std::string bytes;
  if (!UnescapeBytes(s, &bytes)) return false;
  *out = qx::Utf8ToWideStd(bytes);
  return true;
}

bool IsStringType(DWORD t) { return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ; }

// Low byte first: 41 00 gives U+0041. An odd last byte is dropped. The casts to unsigned char keep
// a byte such as E9 from being sign-extended into the upper half.
std::u16string UnitsOf(const std::string& bytes) {
  std::u16string u(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < u.size(); ++i)
    u[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                 (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  return u;
}

std::string BytesOf(const std::u16string& units) {
  std::string b;
  b.reserve(units.size() * 2);
  for (char16_t c : units) {
    b.push_back(static_cast<char>(c & 0xFF));
    b.push_back(static_cast<char>(c >> 8));
  }
  return b;
}

// The caller's wide text, as many UTF-16 units as cbData counts (2 bytes each, as on Windows).
std::string StringBytesFromCaller(const BYTE* data, DWORD cbData) {
  // The count is in 2-byte units while the array is of wchar_t: "ab" with its null comes with
  // cbData 6 and is read as three characters. A character outside the BMP uses two units, so fewer
  // characters are read. An odd byte is ignored.
  const size_t want = cbData / 2;
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data);
  std::u16string units;
  units.reserve(want);
  for (size_t i = 0; units.size() < want; ++i) {
    std::u16string one = qx::ToUtf16(std::wstring(1, text[i]));
    if (units.size() + one.size() > want) break;  // half a pair does not fit: it is left out
    units += one;
  }
  return BytesOf(units);
}

// The path arrives escaped, so a "\" in it is a separator and nothing else. The root is written as
// "[]", a child as "[Software]", its child as "[Software\Classes]".
void WriteKey(const Key& k, const std::string& path, std::string* out) {
  *out += "[" + path + "]\n";
  // Values come before the sub-keys because Parse gives a value line to the last key line above
  // it.
  for (const Value& v : k.values) {
    *out += Escape(v.name) + "=" + std::to_string(v.type);
    std::wstring text;
    bool asText = false;
    // An odd number of bytes cannot be whole units, so such data goes out as hex and keeps its
    // last byte.
    if (IsStringType(v.type) && v.data.size() % 2 == 0) {
      std::u16string units = UnitsOf(v.data);
      text = qx::FromUtf16(units);
      // Lone surrogates do not survive UTF-8: such data is kept as bytes.
      asText = qx::ToUtf16(qx::Utf8ToWideStd(qx::WideToUtf8Std(text))) == units;
    }
    if (asText) {
      *out += ":s:" + Escape(text);
    } else {
      static const char* hex = "0123456789abcdef";
      *out += ":x:";
      for (unsigned char c : v.data) {
        out->push_back(hex[c >> 4]);
        out->push_back(hex[c & 15]);
      }
    }
    *out += "\n";
  }
  for (const auto& [lower, child] : k.subkeys)
    WriteKey(*child, path.empty() ? Escape(child->name) : path + "\\" + Escape(child->name), out);
}

// Creates what is missing and keeps the stored spelling of what exists. It changes memory only; a
// caller that wants the keys on disk calls Persist afterwards. An empty path gives the root.
Key* EnsurePath(Key& root, const std::vector<std::wstring>& parts) {
  Key* k = &root;
  for (const std::wstring& p : parts) {
    Key* c = k->Child(p);
    if (!c) {
      auto nk = std::make_unique<Key>();
      nk->name = p;
      // Taken before the move, which leaves nk null.
      c = nk.get();
      k->subkeys[Lower(p)] = std::move(nk);
    }
    k = c;
  }
  return k;
}

// Lines that cannot be read are skipped, so one damaged line costs only itself.
void Parse(const std::string& text, Key* root) {
  size_t pos = 0;
  bool header = false, form1 = false;
  Key* current = nullptr;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line may lack its line feed.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!header) {
      header = line == kHeader || line == kHeaderForm1;
      // Without a known header on the first line nothing is read and the tree stays empty.
      if (!header) return;
      form1 = line == kHeaderForm1;
      continue;
    }
    if (line.empty()) continue;
    if (line.front() == '[') {
      // Cleared first, so that values below a damaged key line are skipped instead of landing in
      // the key before it.
      current = nullptr;
      if (line.back() != ']') continue;
      std::string inner = line.substr(1, line.size() - 2);
      std::vector<std::wstring> parts;
      bool ok = true;
      size_t p = 0;
      // For "Software\Classes" the first turn takes 0 to 8 and sets p to 9, the second finds no
      // "\" and ends the loop. "[]" skips the loop and names the root. An empty component makes
      // the line invalid.
      while (ok && !inner.empty()) {
        size_t q = inner.find('\\', p);
        std::wstring part;
        ok = Unescape(inner.substr(p, q == std::string::npos ? std::string::npos : q - p), &part) && !part.empty();
        parts.push_back(part);
        if (q == std::string::npos) break;
        p = q + 1;
      }
      if (ok) current = EnsurePath(*root, parts);
      continue;
    }
    if (!current) continue;
    // The first "=" ends the name, since Escape never leaves one inside it.
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t c1 = line.find(':', eq);
    // In "n=1:s:a" eq is 1 and c1 is 3, the form letter stands at 4, the second colon at 5 and the
    // payload starts at 6. An empty payload is allowed.
    if (c1 == std::string::npos || c1 + 2 >= line.size() || line[c1 + 2] != ':') continue;
    Value v;
    if (!Unescape(line.substr(0, eq), &v.name)) continue;
    // stoul throws when there is no number or it is too large; caught here, that costs one line
    // and not the whole load.
    try {
      v.type = static_cast<DWORD>(std::stoul(line.substr(eq + 1, c1 - eq - 1)));
    } catch (...) {
      continue;
    }
    std::string payload = line.substr(c1 + 3);
    if (line[c1 + 1] == 's') {
      std::wstring t;
      if (!Unescape(payload, &t)) continue;
      v.data = BytesOf(qx::ToUtf16(t));
    } else if (line[c1 + 1] == 'x') {
      if (payload.size() % 2) continue;
      bool ok = true;
      for (size_t i = 0; i < payload.size(); i += 2) {
        int a = HexDigit(payload[i]), b = HexDigit(payload[i + 1]);
        if (a < 0 || b < 0) {
          ok = false;
          break;
        }
        v.data.push_back(static_cast<char>(a * 16 + b));
      }
      if (!ok) continue;
      // Eight stored bytes are two 4-byte characters and become 4 bytes of UTF-16 if both lie in
      // the BMP. Binary types were stored alike in both forms and are left alone.
      if (form1 && IsStringType(v.type)) {
        std::wstring t(v.data.size() / 4, L'\0');
        if (!t.empty()) std::memcpy(t.data(), v.data.data(), t.size() * 4);
        v.data = BytesOf(qx::ToUtf16(t));
      }
    } else {
      continue;
    }
    // Of two lines with the same name the later one wins, at the place of the first.
    if (Value* old = current->FindValue(v.name))
      *old = std::move(v);
    else
      current->values.push_back(std::move(v));
  }
}

// Reads the tree again when its file changed under us (another process, a restart).
Hive& LoadedHive(Tree t) {
  std::string file = HiveFile(t);
  Hive& h = Hives()[file];
  // Taken before the read: if the file changes meanwhile, the older stamp no longer matches and
  // the next call reads again.
  FileStamp now = StampOf(file);
  if (!h.loaded || !(now == h.stamp)) {
    // Frees all nodes, so pointers from before this call are dead.
    h.root = Key();
    std::string bytes;
    if (now.exists && qx::ReadFileBytes(qx::WidePath(file), &bytes)) Parse(bytes, &h.root);
    h.stamp = now;
    h.loaded = true;
  }
  return h;
}

// Writes the whole tree; on failure the tree is read back from the file, so memory never holds a
// change the disk does not.
LSTATUS Persist(Tree t) {
  // Expects the change already made in the loaded tree, with g_mu held since. After a failure that
  // tree has been rebuilt, and the caller must return without touching its key pointers.
  std::string file = HiveFile(t);
  Hive& h = Hives()[file];
  std::string text = std::string(kHeader) + "\n";
  WriteKey(h.root, "", &text);
  std::error_code ec;
  // The result is not checked here: a folder that could not be made shows up as a failed write.
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  if (!qx::WriteFileAtomic(qx::WidePath(file), text)) {
    // Saved before the reload, whose own file calls could overwrite the last error.
    DWORD err = GetLastError();
    // Needed because the stamp may still match the file, and LoadedHive would then keep the
    // unsaved change.
    h.loaded = false;
    LoadedHive(t);
    return err ? static_cast<LSTATUS>(err) : ERROR_ACCESS_DENIED;
  }
  // Without the new stamp the next call would take this write for an outside change and parse the
  // file again.
  h.stamp = StampOf(file);
  return ERROR_SUCCESS;
}

// ---- Handles ------------------------------------------------------------------------------------

class RegKeyObject : public qx::KernelObject {
 public:
  RegKeyObject(Tree t, std::vector<std::wstring> p, REGSAM a) : tree(t), path(std::move(p)), access(a) {}
  Tree tree;
  // Counted from the root of the tree, not from the key it was opened under. It is searched on
  // each use, so a key deleted and created again is reachable through an old handle.
  std::vector<std::wstring> path;
  // Already passed through Rights, so it can be tested for single rights.
  REGSAM access;
};

struct Resolved {
  Tree tree = Tree::CurrentUser;
  std::vector<std::wstring> path;
  REGSAM access = 0;
};

const REGSAM kAllRights = KEY_ALL_ACCESS;

// Grants what is asked for, with the generic rights widened to the specific ones the calls test:
// GENERIC_READ brings in all of KEY_READ. The two WOW64 flags are dropped because there is a
// single view of the tree.
REGSAM Rights(REGSAM sam) {
  if (sam & 0x02000000u) return kAllRights;  // MAXIMUM_ALLOWED
  if (sam & GENERIC_ALL) return kAllRights;
  REGSAM r = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
  if (sam & GENERIC_READ) r |= KEY_READ;
  if (sam & GENERIC_WRITE) r |= KEY_WRITE;
  return r;
}

// Copies the handle's data out, so the result does not depend on the handle staying open.
// Predefined roots carry all rights.
LSTATUS Resolve(HKEY h, Resolved* out) {
  if (h == HKEY_CURRENT_USER) {
    *out = {Tree::CurrentUser, {}, kAllRights};
  } else if (h == HKEY_LOCAL_MACHINE) {
    *out = {Tree::LocalMachine, {}, kAllRights};
  } else if (h == HKEY_CLASSES_ROOT) {
    *out = {Tree::LocalMachine, {L"Software", L"Classes"}, kAllRights};
  } else {
    auto obj = qx::LookupHandleAs<RegKeyObject>(h);
    if (!obj) return ERROR_INVALID_HANDLE;
    *out = {obj->tree, obj->path, obj->access};
  }
  return ERROR_SUCCESS;
}

// Empty components vanish: "\A\\B\" gives A and B. A null or empty text gives no parts, which
// means the key itself.
std::vector<std::wstring> SplitPath(LPCWSTR sub) {
  std::vector<std::wstring> parts;
  if (!sub) return parts;
  std::wstring s(sub), cur;
  for (wchar_t c : s) {
    if (c == L'\\') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// Never creates, unlike EnsurePath: null means some component is missing.
Key* Walk(Key& root, const std::vector<std::wstring>& path) {
  Key* k = &root;
  for (const std::wstring& p : path) {
    k = k->Child(p);
    if (!k) return nullptr;
  }
  return k;
}

bool IsPredefined(HKEY h) { return h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE || h == HKEY_CLASSES_ROOT; }

// The key a handle names, once the handle holds the rights the call needs (ERROR_ACCESS_DENIED
// otherwise); ERROR_KEY_DELETED when it has gone since the handle was opened. The caller holds g_mu.
LSTATUS KeyOf(HKEY h, REGSAM needed, Resolved* r, Key** key) {
  LSTATUS st = Resolve(h, r);
  if (st != ERROR_SUCCESS) return st;
  // May rebuild the tree, so the key is looked up only afterwards. For a predefined root the path
  // is created in memory if missing, so these roots never count as deleted.
  Hive& hive = LoadedHive(r->tree);
  *key = IsPredefined(h) ? EnsurePath(hive.root, r->path) : Walk(hive.root, r->path);
  if (!*key) return ERROR_KEY_DELETED;
  // With needed 0 this always succeeds, and the caller makes its own check if it wants one.
  return (r->access & needed) == needed ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

std::vector<std::wstring> Joined(std::vector<std::wstring> path, const std::vector<std::wstring>& rel) {
  path.insert(path.end(), rel.begin(), rel.end());
  return path;
}

// The path must be complete from the tree's root, hence Joined at the callers.
HKEY NewHandle(Tree t, std::vector<std::wstring> path, REGSAM access) {
  return static_cast<HKEY>(qx::RegisterHandle(std::make_shared<RegKeyObject>(t, std::move(path), Rights(access))));
}

// String data goes out as wide text; the count is the stored UTF-16 bytes, and a buffer of that
// many bytes holds at least as many wchar_t as the text needs.
LSTATUS CopyData(const Value& v, LPBYTE out, LPDWORD cbData) {
  DWORD need = static_cast<DWORD>(v.data.size());
  // A null buffer asks for the size: *cbData is then written but not read.
  if (!out) {
    *cbData = need;
    return ERROR_SUCCESS;
  }
  // Too small a buffer receives nothing, only the size needed.
  if (*cbData < need) {
    *cbData = need;
    return ERROR_MORE_DATA;
  }
  if (IsStringType(v.type)) {
    std::wstring text = qx::FromUtf16(UnitsOf(v.data));
    if (!text.empty()) std::memcpy(out, text.data(), text.size() * sizeof(wchar_t));
  } else if (need) {
    std::memcpy(out, v.data.data(), need);
  }
  *cbData = need;
  return ERROR_SUCCESS;
}

// *cch counts the null on the way in but not on the way out: "Software" needs 9 and returns 8.
// When the buffer is too small, *cch stays as it was.
LSTATUS CopyName(const std::wstring& name, LPWSTR out, LPDWORD cch) {
  if (!out || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  std::wmemcpy(out, name.data(), name.size());
  out[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR subKey, DWORD, REGSAM samDesired, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* base = nullptr;
  // No right is needed on the parent, and none is inherited: the new handle gets the rights asked
  // for here.
  LSTATUS st = KeyOf(hKey, 0, &r, &base);
  if (st != ERROR_SUCCESS) return st;
  // An empty sub-key gives a second handle to the same key, possibly with other rights.
  std::vector<std::wstring> rel = SplitPath(subKey);
  if (!Walk(*base, rel)) return ERROR_FILE_NOT_FOUND;
  *result = NewHandle(r.tree, Joined(r.path, rel), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, const SECURITY_ATTRIBUTES*,
                        PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* base = nullptr;
  LSTATUS st = KeyOf(hKey, 0, &r, &base);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::wstring> rel = SplitPath(subKey);
  // Checked first, so KEY_CREATE_SUB_KEY is required only when something is really created.
  bool exists = Walk(*base, rel) != nullptr;
  if (!exists) {
    if (!(r.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    // Creates the missing keys in between too. The handle is made only after the save, so it never
    // names a key that failed to reach the disk.
    EnsurePath(*base, rel);
    st = Persist(r.tree);
    if (st != ERROR_SUCCESS) return st;
  }
  *result = NewHandle(r.tree, Joined(r.path, rel), samDesired);
  if (disposition) *disposition = exists ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  return ERROR_SUCCESS;
}

// Takes no lock on g_mu because no tree is touched. The typed lookup keeps a handle of another
// kind from being closed here.
LSTATUS RegCloseKey(HKEY hKey) {
  if (IsPredefined(hKey)) return ERROR_SUCCESS;
  if (!qx::LookupHandleAs<RegKeyObject>(hKey)) return ERROR_INVALID_HANDLE;
  qx::UnregisterHandle(hKey);
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD cbData) {
  if (data && !cbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* key = nullptr;
  LSTATUS st = KeyOf(hKey, KEY_QUERY_VALUE, &r, &key);
  if (st != ERROR_SUCCESS) return st;
  Value* v = key->FindValue(valueName ? valueName : L"");
  if (!v) return ERROR_FILE_NOT_FOUND;
  // Set before the data is copied, so the type is known even when the buffer turns out too small.
  if (type) *type = v->type;
  if (!cbData) return ERROR_SUCCESS;
  return CopyData(*v, data, cbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD cbData) {
  if (!data && cbData) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* key = nullptr;
  LSTATUS st = KeyOf(hKey, KEY_SET_VALUE, &r, &key);
  if (st != ERROR_SUCCESS) return st;
  std::wstring name = valueName ? valueName : L"";
  std::string bytes = !data ? std::string()
                     : IsStringType(type) ? StringBytesFromCaller(data, cbData)
                                          : std::string(reinterpret_cast<const char*>(data), cbData);
  // An existing value keeps its place and the spelling of its name; only type and data change.
  if (Value* v = key->FindValue(name)) {
    v->type = type;
    v->data = std::move(bytes);
  } else {
    key->values.push_back({name, type, std::move(bytes)});
  }
  return Persist(r.tree);
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR valueName) {
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* key = nullptr;
  LSTATUS st = KeyOf(hKey, KEY_SET_VALUE, &r, &key);
  if (st != ERROR_SUCCESS) return st;
  Value* v = key->FindValue(valueName ? valueName : L"");
  if (!v) return ERROR_FILE_NOT_FOUND;
  // The pointer's distance from the start of the vector is the index: the third value is 2 from
  // data().
  key->values.erase(key->values.begin() + (v - key->values.data()));
  return Persist(r.tree);
}

LSTATUS SHDeleteKeyW(HKEY hKey, LPCWSTR subKey) {
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* base = nullptr;
  LSTATUS st = KeyOf(hKey, 0, &r, &base);
  if (st != ERROR_SUCCESS) return st;
  std::vector<std::wstring> rel = SplitPath(subKey);
  // The key itself (an empty sub-key) cannot go: the caller's handle names it.
  if (rel.empty()) return ERROR_INVALID_PARAMETER;
  // Copied, since pop_back destroys the element.
  const std::wstring last = rel.back();
  rel.pop_back();
  Key* parent = Walk(*base, rel);
  if (!parent || !parent->Child(last)) return ERROR_FILE_NOT_FOUND;
  // Erasing the owner frees the whole subtree. Handles still open on it report ERROR_KEY_DELETED
  // from then on.
  parent->subkeys.erase(Lower(last));
  return Persist(r.tree);
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD index, LPWSTR name, LPDWORD cchName, LPDWORD, LPWSTR keyClass, LPDWORD cchClass,
                      FILETIME* lastWriteTime) {
  if (!name || !cchName) return ERROR_INVALID_PARAMETER;
  std::lock_guard<std::mutex> lock(g_mu);
  Resolved r;
  Key* key = nullptr;
  LSTATUS st = KeyOf(hKey, KEY_ENUMERATE_SUB_KEYS, &r, &key);
  if (st != ERROR_SUCCESS) return st;
  // Tells an enumerating caller to stop. Indexes follow the folded names, so "Alpha" comes before
  // "beta", and they shift when a key is added or deleted between calls.
  if (index >= key->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = key->subkeys.begin();
  std::advance(it, index);
  st = CopyName(it->second->name, name, cchName);
  if (st != ERROR_SUCCESS) return st;
  // Neither classes nor write times are stored, so callers get an empty class and a zero time.
  if (keyClass && cchClass && *cchClass) keyClass[0] = 0;
  if (cchClass) *cchClass = 0;
  if (lastWriteTime) *lastWriteTime = FILETIME{};
  return ERROR_SUCCESS;
}

// Goes through the public calls and must therefore run without g_mu. Version 6.1 is the answer
// unless the registry holds other numbers.
BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD major = 6, minor = 1;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_QUERY_VALUE, &key) ==
      ERROR_SUCCESS) {
    DWORD v = 0, cb = sizeof v, type = 0;
    // Each number is replaced on its own, and only by a 4-byte REG_DWORD: with just a major of 10
    // stored, the result is 10.1.
    if (RegQueryValueExW(key, L"CurrentMajorVersionNumber", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && cb == sizeof v)
      major = v;
    // The first query overwrote cb with the size of its value.
    cb = sizeof v;
    if (RegQueryValueExW(key, L"CurrentMinorVersionNumber", nullptr, &type, reinterpret_cast<LPBYTE>(&v), &cb) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && cb == sizeof v)
      minor = v;
    RegCloseKey(key);
  }
  info->dwMajorVersion = major;
  info->dwMinorVersion = minor;
  info->dwBuildNumber = 0;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->szCSDVersion[0] = 0;
  return TRUE;
}

namespace qx {
// The cbData for a text with its null, in stored UTF-16 bytes: "ab" gives (2 + 1) * 2 = 6,
// whatever the size of wchar_t.
DWORD RegTextBytes(const std::wstring& text) { return static_cast<DWORD>((ToUtf16(text).size() + 1) * 2); }

// The reverse count, from stored bytes to wchar_t: one character above U+FFFF and a null are 6
// bytes, thus 3 units, but 2 characters. The null is counted if the bytes include it.
size_t RegTextChars(const wchar_t* text, DWORD bytes) {
  size_t chars = 0;
  for (DWORD units = 0; units < bytes / 2; ++chars) {
    const char32_t c = static_cast<char32_t>(text[chars]);
    units += c >= 0x10000 && c <= 0x10FFFF ? 2 : 1;
  }
  return chars;
}

// The next call reads the files again. Open handles stay usable because they hold paths only.
void ReloadRegistry() {
  std::lock_guard<std::mutex> lock(g_mu);
  Hives().clear();
}

// Any root but HKEY_CURRENT_USER gives the local machine file, which also holds HKEY_CLASSES_ROOT.
std::string RegistryFilePath(HKEY root) {
  return HiveFile(root == HKEY_CURRENT_USER ? Tree::CurrentUser : Tree::LocalMachine);
}
}  // namespace qx

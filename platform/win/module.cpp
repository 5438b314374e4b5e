/*
 * Maps the Win32 module calls onto the dynamic loader, with an object's load base as its HMODULE
 * and addresses inside a small static array as handles for system library names. Loading turns a
 * name into an ordered list of candidate paths, tries them with dlopen and records the result in
 * one mutex-guarded table keyed by base. The query functions look in that table and fall back to
 * the loader's own records for objects that came in another way. A table entry lasts until
 * FreeLibrary has been called as often as loading succeeded.
 */
#include "platform/win/module.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cstring>
#include <cwctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/handles.h"
#include "platform/win/paths.h"

namespace {
// refs counts successful loads not yet freed. Each of them made its own dlopen call, so each needs
// its own dlclose; dl is the handle kept from the first.
struct Loaded {
  void* dl = nullptr;
  int refs = 0;
  std::wstring path;
};
struct LoadedTable {
  std::mutex mu;
  std::map<void*, Loaded> byBase;
};
// Allocated once and not destroyed, so static destructors that run at exit can still use the
// table.
LoadedTable& Table() {
  static LoadedTable* t = new LoadedTable;
  return *t;
}
thread_local std::string t_loadError;

const wchar_t* const kSystemLibraries[] = {
    L"kernel32", L"user32", L"advapi32", L"shell32", L"shlwapi", L"ole32", L"oleaut32", L"gdi32",
    L"gdiplus", L"crypt32", L"psapi", L"winmm", L"urlmon", L"wininet", L"sensapi", L"imm32",
    L"ntdll", L"version", L"comctl32", L"comdlg32", L"ws2_32", L"iphlpapi", L"dbghelp", L"uxtheme",
    L"dwmapi", L"rpcrt4", L"secur32", L"winhttp", L"userenv", L"wtsapi32", L"msimg32", L"setupapi"};
constexpr size_t kSystemCount = sizeof(kSystemLibraries) / sizeof(kSystemLibraries[0]);
// Only the addresses matter, not the contents: g_pseudo + 1 stands for user32, the entry at index
// 1.
char g_pseudo[kSystemCount];  // one address per system library

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

bool HasSeparator(const std::wstring& s) { return s.find_first_of(L"\\/") != std::wstring::npos; }

// "USER32.DLL" is lowered and cut to "user32", giving index 1. A name with a folder is refused
// here and so goes through the ordinary file search.
int PseudoIndexOfName(const std::wstring& name) {
  if (HasSeparator(name)) return -1;
  std::wstring n = Lower(name);
  if (n.size() > 4 && n.compare(n.size() - 4, 4, L".dll") == 0) n.resize(n.size() - 4);
  for (size_t i = 0; i < kSystemCount; ++i)
    if (n == kSystemLibraries[i]) return static_cast<int>(i);
  return -1;
}

int PseudoIndexOfHandle(HMODULE h) {
  char* p = static_cast<char*>(h);
  if (p >= g_pseudo && p < g_pseudo + kSystemCount) return static_cast<int>(p - g_pseudo);
  return -1;
}

// Goes through the dynamic section's address because it lies inside the object. l_addr would not
// do: it is the load offset, which is 0 for an executable linked at a fixed address.
void* BaseOfHandle(void* dl) {
  struct link_map* lm = nullptr;
  if (!dl || dlinfo(dl, RTLD_DI_LINKMAP, &lm) != 0 || !lm) return nullptr;
  Dl_info info;
  if (!dladdr(lm->l_ld, &info)) return nullptr;
  return info.dli_fbase;
}

void* ExeBase() {
  static void* base = [] {
    void* self = dlopen(nullptr, RTLD_LAZY);
    void* b = BaseOfHandle(self);
    if (self) dlclose(self);
    return b;
  }();
  return base;
}

// "dir/Foo.dll" gives "dir/Foo.so" and "dir/foo" gives "dir/foo.so". A name with another
// extension, such as "foo.bin", gives an empty string, meaning there is no second name to try.
std::string ExtensionMapped(const std::string& native) {
  size_t slash = native.rfind('/');
  std::string base = native.substr(slash == std::string::npos ? 0 : slash + 1);
  std::string lower = base;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, ".dll") == 0)
    return native.substr(0, native.size() - 4) + ".so";
  if (base.find('.') == std::string::npos) return native + ".so";
  return std::string();
}

// The base of a loaded object whose file is called name (without regard to case), else null.
void* LoadedByFileName(const std::string& name) {
  struct Search {
    std::wstring name;
    const void* probe = nullptr;
  } search{Lower(qx::WidePath(name))};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* s = static_cast<Search*>(data);
        // The main program is listed with an empty name, so it cannot match.
        if (!info->dlpi_name || !*info->dlpi_name) return 0;
        const char* file = std::strrchr(info->dlpi_name, '/');
        if (Lower(qx::WidePath(file ? file + 1 : info->dlpi_name)) != s->name) return 0;
        for (int i = 0; i < info->dlpi_phnum; ++i) {
          if (info->dlpi_phdr[i].p_type != PT_LOAD) continue;
          // Any mapped address of the object will do as a probe; dladdr turns it into the base
          // after the walk. Returning 1 ends the walk.
          s->probe = reinterpret_cast<const void*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
          return 1;
        }
        return 0;
      },
      &search);
  Dl_info where;
  return search.probe && dladdr(search.probe, &where) ? where.dli_fbase : nullptr;
}

bool FileExists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

struct Candidate {
  std::string path;
  // True for a path that must be a regular file before it is tried, false for a bare name left to
  // the loader's search. GetModuleHandleW also picks its way of comparing by it.
  bool mustExist;
};

// The Windows search, reduced to what the layer loads: the name as given, then its ".so" twin;
// beside the executable first when no folder is named, then wherever the system loader finds it.
std::vector<Candidate> Candidates(const std::wstring& name) {
  std::vector<Candidate> out;
  std::string native = qx::NativePath(name);
  std::string mapped = ExtensionMapped(native);
  if (HasSeparator(name)) {
    out.push_back({native, true});
    if (!mapped.empty()) out.push_back({mapped, true});
  } else {
    std::string dir = qx::NativePath(qx::GetExecutableDir());
    // No separator is added here, so the joined path is right only if dir ends in one.
    out.push_back({dir + native, true});
    if (!mapped.empty()) out.push_back({dir + mapped, true});
    out.push_back({native, false});
    if (!mapped.empty()) out.push_back({mapped, false});
  }
  return out;
}

std::wstring AbsolutePath(const char* p) {
  std::error_code ec;
  std::filesystem::path abs = std::filesystem::absolute(p, ec);
  return qx::WidePath(ec ? std::string(p) : abs.lexically_normal().string());
}

std::wstring PathOfModule(HMODULE h) {
  if (!h || h == ExeBase()) return qx::GetExecutablePath();
  int pseudo = PseudoIndexOfHandle(h);
  if (pseudo >= 0) return qx::SpecialFolderPath(CSIDL_SYSTEM) + L"/" + kSystemLibraries[pseudo] + L".dll";
  {
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byBase.find(h);
    if (it != t.byBase.end()) return it->second.path;
  }
  Dl_info info;
  // The base must equal h, so an address in the middle of a module is not accepted as its handle.
  if (dladdr(h, &info) && info.dli_fbase == h && info.dli_fname && *info.dli_fname)
    return AbsolutePath(info.dli_fname);
  return std::wstring();
}
}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::wstring path = PathOfModule(module);
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // Equal length also truncates, since the null needs a place: "/a/b.so" (7 characters) with size
  // 7 yields "/a/b.s" and returns 7.
  if (path.size() >= size) {
    path.copy(buffer, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  path.copy(buffer, path.size());
  buffer[path.size()] = 0;
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(path.size());
}

HMODULE GetModuleHandleW(LPCWSTR name) {
  if (!name) return ExeBase();
  std::wstring n = name;
  int pseudo = PseudoIndexOfName(n);
  if (pseudo >= 0) return g_pseudo + pseudo;
  std::vector<Candidate> cands = Candidates(n);
  {
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    for (const auto& [base, rec] : t.byBase) {
      std::string recPath = qx::NativePath(rec.path);
      std::string recName = recPath.substr(recPath.rfind('/') + 1);
      for (const Candidate& c : cands) {
        // Full paths are compared in normalized form and with regard to case, bare names by file
        // name without it. After "plug.so" was loaded, "PLUG.DLL" matches through its bare
        // candidate "PLUG.so".
        bool match = c.mustExist ? std::filesystem::path(c.path).lexically_normal() ==
                                       std::filesystem::path(recPath).lexically_normal()
                                 : Lower(qx::WidePath(c.path)) == Lower(qx::WidePath(recName));
        if (match) return base;
      }
    }
  }
  for (const Candidate& c : cands) {
    if (c.mustExist && !FileExists(c.path)) continue;
    // A bare name is matched against what is loaded: asking the system loader would search its
    // whole library path on disk for a module that is not there.
    void* base = c.mustExist ? nullptr : LoadedByFileName(c.path);
    if (!base && c.mustExist) {
      // RTLD_NOLOAD gives a handle only if the object is already in memory, but still raises the
      // loader's count, so the dlclose below restores it.
      void* dl = dlopen(c.path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
      if (!dl) continue;
      base = BaseOfHandle(dl);
      dlclose(dl);
    }
    if (base) return base;
  }
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD) {
  t_loadError.clear();
  if (!name || !*name || file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::wstring n = name;
  int pseudo = PseudoIndexOfName(n);
  // Pseudo modules take no reference and have no table entry; FreeLibrary accepts them without
  // doing anything.
  if (pseudo >= 0) return g_pseudo + pseudo;
  bool sawFile = false;
  for (const Candidate& c : Candidates(n)) {
    if (c.mustExist && !FileExists(c.path)) continue;
    sawFile = sawFile || c.mustExist;
    void* dl = dlopen(c.path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) {
      const char* err = dlerror();
      // The error of a file that exists replaces earlier text, while a bare name's error only
      // fills an empty one. A broken library beside the executable is thus not hidden by a later
      // "not found".
      if (c.mustExist || t_loadError.empty()) t_loadError = err ? err : "";
      continue;
    }
    void* base = BaseOfHandle(dl);
    struct link_map* lm = nullptr;
    dlinfo(dl, RTLD_DI_LINKMAP, &lm);
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    Loaded& rec = t.byBase[base];
    // The path is stored on the first load only and made absolute, so a later change of working
    // directory does not alter it.
    if (rec.refs++ == 0) {
      rec.dl = dl;
      rec.path = AbsolutePath(lm && lm->l_name && *lm->l_name ? lm->l_name : c.path.c_str());
    }
    SetLastError(ERROR_SUCCESS);
    return base;
  }
  // A file that was found but refused for whatever reason, a missing dependency included, reports
  // ERROR_BAD_EXE_FORMAT.
  SetLastError(sawFile ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  return nullptr;
}

HMODULE LoadLibraryW(LPCWSTR name) { return LoadLibraryExW(name, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags) {
  if (!name) return LoadLibraryExW(nullptr, file, flags);
  return LoadLibraryExW(qx::MultiByteToWide(CP_ACP, name).c_str(), file, flags);
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name) {
  // Values below 0x10000 are ordinals in the Win32 convention, not string pointers, and must not
  // be read as text.
  if (!name || reinterpret_cast<uintptr_t>(name) < 0x10000 || PseudoIndexOfHandle(module) >= 0) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* base = module ? module : ExeBase();
  void* dl = nullptr;
  bool borrowed = false;
  {
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byBase.find(base);
    if (it != t.byBase.end()) dl = it->second.dl;
  }
  if (!dl) {
    if (base == ExeBase()) {
      dl = dlopen(nullptr, RTLD_LAZY);
    } else {
      Dl_info info;
      if (dladdr(base, &info) && info.dli_fbase == base && info.dli_fname)
        dl = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    }
    if (!dl) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    // Marks a handle opened just for this lookup. It is closed only after the owner check below,
    // while a handle from the table belongs to its entry and stays open.
    borrowed = true;
  }
  void* sym = dlsym(dl, name);
  Dl_info owner;
  // dlsym also searches the module's dependencies, so the symbol's own base has to equal the
  // requested one.
  if (sym && !(dladdr(sym, &owner) && owner.dli_fbase == base)) sym = nullptr;  // a dependency's export
  if (borrowed) dlclose(dl);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

BOOL FreeLibrary(HMODULE module) {
  if (PseudoIndexOfHandle(module) >= 0) return TRUE;
  void* dl = nullptr;
  {
    LoadedTable& t = Table();
    std::lock_guard<std::mutex> lock(t.mu);
    auto it = t.byBase.find(module);
    if (it == t.byBase.end()) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return FALSE;
    }
    dl = it->second.dl;
    if (--it->second.refs == 0) t.byBase.erase(it);
  }
  // Runs after the lock is released: unloading can run the library's destructors, and one that
  // called back into these functions would block on the non-recursive mutex.
  dlclose(dl);
  return TRUE;
}

namespace qx {
// The result is the same base LoadLibraryExW returns, but no reference is taken, so it must not be
// paired with FreeLibrary.
HMODULE ModuleFromAddress(const void* address) {
  Dl_info info;
  if (!address || !dladdr(address, &info)) return nullptr;
  return info.dli_fbase;
}

std::string GetLastLoadError() { return t_loadError; }
}  // namespace qx

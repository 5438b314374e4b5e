// The UI application core and its services.
#include "platform/ui/uicore.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/clock.h"
#include "platform/com/comobject.h"
#include "platform/ui/internal.h"
#include "platform/ui/uibase.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/winuser.h"
#include "platform/base/codepage.h"
#include "platform/ui/layout.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"

namespace qx::ui {
namespace {

// The record behind an HFONT: AcquireFont hands out this object's address as the handle, so a
// handle is good only until the count drops to zero and ReleaseFont deletes the record.
struct Font {
  uint32_t magic = 0x464F4E54;  // "FONT"
  std::wstring face;
  LONG height = 0;
  LONG weight = 0;
  LONG italic = 0, underline = 0, strikeOut = 0, charSet = 0;
  int count = 0;
  ULONG key = 0;
};

// The core's shared state, guarded by mu. The mutex is recursive, so an AddRef called under the
// lock may come back into the core on the same thread without deadlock.
struct CoreState {
  std::recursive_mutex mu;
  std::vector<std::wstring> calls;
  HRESULT initResult = S_OK;
  std::vector<IGlobalUIMessagePreProcess*> pre;  // references
  std::vector<IUIColorizeSink*> sinks;           // references
  std::vector<IUIWin32MessageFilter*> filters;   // references
  std::map<ULONG, Font*> fonts;
  // Counts up from 1 and is not turned back by ReleaseFont, so the key of a released font is not
  // soon given to another one.
  ULONG nextFontKey = 1;
  std::map<std::wstring, ComponentFactory> factories;
  // -1 until InitGlobalDB or ChangeSkin accepts an index, and again after ResetUICoreForTesting.
  LONG currentSkin = -1;
  // While this is not empty it replaces the skins file: SkinCount is its size, and SkinProperty
  // answers from it.
  std::vector<_variant_t> testSkinNames;
};

// Created on first use and never deleted, so the state stays usable for code that still runs
// during static destruction at exit.
CoreState& S() {
  static CoreState* s = new CoreState();
  return *s;
}

// Appends to the log that UICoreCalls returns. Methods with no other work in this core leave their
// trace here.
void Call(std::wstring line) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().calls.push_back(std::move(line));
}

// The skins file's sections "N.section", in file order of N; read on every ask (it is small).
std::map<LONG, std::map<std::wstring, std::map<std::wstring, std::wstring>>> ReadSkins() {
  std::map<LONG, std::map<std::wstring, std::map<std::wstring, std::wstring>>> skins;
  const std::wstring file = FindLayoutResource(L"skins.ini");
  std::string bytes;
  // A missing or unreadable file gives an empty map, which SkinCount reports as 0 skins rather
  // than as an error.
  if (file.empty() || !qx::ReadNativeFileBytes(qx::WideToUtf8Std(file), &bytes)) return skins;
  std::wstring text = qx::Utf8ToWideStd(bytes);
  std::map<std::wstring, std::wstring>* section = nullptr;
  size_t at = 0;
  // With <= the loop also takes an empty tail, which is skipped below. The last line sets at to
  // size + 1, which ends the loop: "a\nb" (size 3) runs with at = 0 and 2, then stops at 4.
  while (at <= text.size()) {
    size_t end = text.find(L'\n', at);
    if (end == std::wstring::npos) end = text.size();
    std::wstring line = text.substr(at, end - at);
    at = end + 1;
    while (!line.empty() && (line.back() == L'\r' || line.back() == L' ')) line.pop_back();
    if (line.empty() || line[0] == L';') continue;
    // A lone "[" fails this test because its last character is not "]", so the line has at least
    // two characters and size() - 2 below cannot wrap round.
    if (line[0] == L'[' && line.back() == L']') {
      const std::wstring name = line.substr(1, line.size() - 2);
      const size_t dot = name.find(L'.');
      // Reset before the header is checked, so the keys under a malformed header are dropped
      // instead of landing in the section before it.
      section = nullptr;
      if (dot == std::wstring::npos || dot == 0) continue;
      wchar_t* stop = nullptr;
      const long index = std::wcstol(name.c_str(), &stop, 10);
      // The number must fill all the text before the first dot: "2.global" gives skin 2 and
      // section "global", while "2x.global" stops at the x and is rejected.
      if (stop != name.c_str() + dot || index < 0) continue;
      // Map nodes do not move when others are inserted, so the pointer stays good. A repeated
      // header continues its section, and a later value for the same key replaces the earlier one.
      section = &skins[index][name.substr(dot + 1)];
      continue;
    }
    const size_t eq = line.find(L'=');
    // Splits at the first "=", so a value may contain more of them. Spaces around it are kept: "a
    // = b" stores the key "a " with the value " b". Keys before the first header have no section
    // and are dropped.
    if (section && eq != std::wstring::npos) (*section)[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return skins;
}

// The highest index plus one, not the number of skins present: a file with skins 0 and 3 gives 4.
// Indexes 1 and 2 then pass the range checks, and SkinProperty answers E_FAIL for them.
LONG SkinCount() {
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    if (!S().testSkinNames.empty()) return static_cast<LONG>(S().testSkinNames.size());
  }
  const auto skins = ReadSkins();
  return skins.empty() ? 0 : skins.rbegin()->first + 1;
}

// Looks up one value for SkinManager and CurrentSkinName. On success the caller owns the content
// and must clear it.
HRESULT SkinProperty(LONG index, const std::wstring& section, const std::wstring& name, VARIANT* value) {
  if (!value) return E_POINTER;
  // Makes the output VT_EMPTY before any later check can fail. It does not free old content, so
  // the caller must not pass a VARIANT that still owns something.
  VariantInit(value);
  if (index < 0 || index >= SkinCount()) return E_INVALIDARG;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    if (!S().testSkinNames.empty()) {
      // Test names stand for one property, the skin's name; any other section or name fails as a
      // missing key would.
      if (section != L"global" || name != L"SkinName") return E_FAIL;
      return VariantCopy(value, &S().testSkinNames[static_cast<size_t>(index)]);
    }
  }
  const auto skins = ReadSkins();
  auto skin = skins.find(index);
  if (skin == skins.end()) return E_FAIL;
  auto sec = skin->second.find(section);
  if (sec == skin->second.end()) return E_FAIL;
  auto v = sec->second.find(name);
  if (v == sec->second.end()) return E_FAIL;
  V_VT(value) = VT_BSTR;
  V_BSTR(value) = SysAllocString(v->second.c_str());
  return S_OK;
}

class SkinManager final : public detail::Static<IUISkinManager> {
 public:
  HRESULT GetSkinCount(LONG* count) override {
    if (!count) return E_POINTER;
    *count = SkinCount();
    return S_OK;
  }
  HRESULT GetSkinProperty(LONG index, LPCWSTR section, LPCWSTR name, VARIANT* value) override {
    if (!section || !name) return E_INVALIDARG;
    return SkinProperty(index, section, name, value);
  }
  HRESULT AddMultiSkins(LPCWSTR folder) override {
    Call(L"AddMultiSkins " + std::wstring(folder ? folder : L""));
    // An empty or null folder is logged but not added, and the result is S_OK all the same.
    if (folder && *folder) AddLayoutFolder(folder);
    return S_OK;
  }
  HRESULT ProcessComponentDefaultProperties(LONG skinId) override {
    Call(L"ProcessComponentDefaultProperties " + std::to_wstring(skinId));
    return S_OK;
  }
  HRESULT LoadSysComponents(LONG skinId) override {
    Call(L"LoadSysComponents " + std::to_wstring(skinId));
    return S_OK;
  }
  HRESULT LoadDefaultStyle(LONG skinId) override {
    Call(L"LoadDefaultStyle " + std::to_wstring(skinId));
    return S_OK;
  }
  HRESULT SetSkinMode(LPCWSTR mode) override {
    Call(L"SetSkinMode " + std::wstring(mode ? mode : L""));
    return S_OK;
  }
};

class BackImageManager final : public detail::Static<IUIBackImageManager> {
 public:
  bool Initialize(LPCWSTR folder) override {
    Call(L"BackImage.Initialize " + std::wstring(folder ? folder : L""));
    std::error_code ec;
    // The error_code overload makes a missing or inaccessible folder answer false instead of
    // throwing.
    return folder && *folder && std::filesystem::is_directory(qx::NativePath(folder), ec);
  }
};

class ResourceManager final : public detail::Static<IUIResourceManager> {
 public:
  // Shares one record among requests with equal attributes and counts them, so each successful
  // call needs its own ReleaseFont with the returned key. A null face is the same as an empty one,
  // and the face is compared case-sensitively.
  HRESULT AcquireFont(LPCWSTR face, LONG height, LONG weight, LONG italic, LONG underline, LONG strikeOut,
                      LONG charSet, ULONG* key, HFONT* font) override {
    if (!key || !font) return E_POINTER;
    // Held over both the search and the insert; otherwise two threads asking for the same new font
    // could each create a record.
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    std::wstring f = face ? face : L"";
    for (auto& [k, v] : S().fonts) {
      if (v->face == f && v->height == height && v->weight == weight && v->italic == italic &&
          v->underline == underline && v->strikeOut == strikeOut && v->charSet == charSet) {
        ++v->count;
        *key = k;
        *font = reinterpret_cast<HFONT>(v);
        return S_OK;
      }
    }
    auto* v = new Font();
    v->face = f;
    v->height = height;
    v->weight = weight;
    v->italic = italic;
    v->underline = underline;
    v->strikeOut = strikeOut;
    v->charSet = charSet;
    v->count = 1;
    v->key = S().nextFontKey++;
    S().fonts[v->key] = v;
    *key = v->key;
    *font = reinterpret_cast<HFONT>(v);
    return S_OK;
  }
  // Undoes one AcquireFont. After two acquires of the same font, the first release leaves the
  // handle usable and the second deletes the record. An unknown key gives S_FALSE.
  HRESULT ReleaseFont(ULONG key) override {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    auto it = S().fonts.find(key);
    if (it == S().fonts.end()) return S_FALSE;
    if (--it->second->count == 0) {
      it->second->magic = 0;
      delete it->second;
      S().fonts.erase(it);
    }
    return S_OK;
  }
  HRESULT AddColorizeSink(IUIColorizeSink* sink) override {
    if (!sink) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    // A sink already in the list is not referenced again, so one RemoveColorizeSink undoes any
    // number of adds.
    for (IUIColorizeSink* s : S().sinks)
      if (s == sink) return S_FALSE;
    sink->AddRef();
    S().sinks.push_back(sink);
    return S_OK;
  }
  HRESULT RemoveColorizeSink(IUIColorizeSink* sink) override {
    IUIColorizeSink* gone = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      auto& v = S().sinks;
      auto it = std::find(v.begin(), v.end(), sink);
      if (it == v.end()) return S_FALSE;
      gone = *it;
      v.erase(it);
    }
    // Released after the lock is gone, because the last Release can run the sink's destructor,
    // which is foreign code.
    gone->Release();
    return S_OK;
  }
  // Calls the sinks from a referenced copy of the list and outside the lock, so a sink may add or
  // remove sinks in OnColorize. One removed during the round is still alive and is still called.
  HRESULT ApplyColorize(ULONG color) override {
    std::vector<IUIColorizeSink*> sinks;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      sinks = S().sinks;
      for (auto* s : sinks) s->AddRef();
    }
    for (auto* s : sinks) {
      s->OnColorize(color);
      s->Release();
    }
    return S_OK;
  }
};

class MsgBoxManager final : public detail::Static<IUIMsgBoxManager> {
 public:
  HRESULT CloseAll() override {
    Call(L"MsgBoxManager.CloseAll");
    CloseAllMessageBoxes();
    return S_OK;
  }
};

class Archive final : public qx::com::ComObject<IUIXMLResourceArchive> {
 public:
  HRESULT SetGlobalExcludeFilterFile(LPCWSTR path) override {
    Call(L"SetGlobalExcludeFilterFile " + std::wstring(path ? path : L""));
    return S_OK;
  }
};

SkinManager g_skins;
BackImageManager g_backImages;
ResourceManager g_resources;
MsgBoxManager g_msgBoxes;

template <class T>
void ReleaseVec(std::vector<T*>& v) {
  std::vector<T*> copy;
  copy.swap(v);
  for (T* p : copy) p->Release();
}

class UICore final : public detail::Static<IUICore> {
 public:
  // Answers S_OK unless SetUICoreInitResult chose another result. CUIAppModule keeps the core for
  // exactly S_OK, so even a success code such as S_FALSE stops its start.
  HRESULT Init(HINSTANCE, LPCWSTR startText, LONG flags) override {
    Call(L"Init " + std::wstring(startText ? startText : L"") + L" " + std::to_wstring(flags));
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    return S().initResult;
  }
  // Drops the preprocessors and filters but leaves colorize sinks, fonts and the current skin. It
  // may run twice: after a failed InitInstance, CUIAppModule calls it at once and ExitInstance
  // calls it again, finding empty lists.
  HRESULT Uninit() override {
    Call(L"Uninit");
    std::vector<IGlobalUIMessagePreProcess*> pre;
    std::vector<IUIWin32MessageFilter*> filters;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      pre.swap(S().pre);
      filters.swap(S().filters);
    }
    ReleaseVec(pre);
    ReleaseVec(filters);
    return S_OK;
  }
  HRESULT GetSkinManager(IUISkinManager** manager) override {
    if (!manager) return E_POINTER;
    *manager = &g_skins;
    return S_OK;
  }
  HRESULT RunMessageLoop() override {
    Call(L"RunMessageLoop");
    qx::gui::RunMessageLoop();
    return S_OK;
  }
  HRESULT InitGlobalDB(LONG skinId) override {
    Call(L"InitGlobalDB " + std::to_wstring(skinId));
    // An index out of range leaves the current skin as it was and still gives S_OK, unlike
    // ChangeSkin, which answers E_INVALIDARG. SkinCount may read the file, so it runs before the
    // lock is taken.
    if (skinId >= 0 && skinId < SkinCount()) {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      S().currentSkin = skinId;
    }
    return S_OK;
  }
  HRESULT ChangeSkin(LONG skinId) override {
    Call(L"ChangeSkin " + std::to_wstring(skinId));
    if (skinId < 0 || skinId >= SkinCount()) return E_INVALIDARG;
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    S().currentSkin = skinId;
    return S_OK;
  }
  HRESULT GetBackImageManager(IUIBackImageManager** manager) override {
    if (!manager) return E_POINTER;
    *manager = &g_backImages;
    return S_OK;
  }
  HRESULT AddGlobalUIMessagePreProcess(IGlobalUIMessagePreProcess* pre) override {
    if (!pre) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    for (auto* p : S().pre)
      if (p == pre) return S_FALSE;
    pre->AddRef();
    S().pre.push_back(pre);
    return S_OK;
  }
  HRESULT RemoveGlobalUIMessagePreProcess(IGlobalUIMessagePreProcess* pre) override {
    IGlobalUIMessagePreProcess* gone = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      auto& v = S().pre;
      auto it = std::find(v.begin(), v.end(), pre);
      if (it == v.end()) return S_FALSE;
      gone = *it;
      v.erase(it);
    }
    gone->Release();
    return S_OK;
  }
  HRESULT AddUIWin32MessageFilter(IUIWin32MessageFilter* filter) override {
    if (!filter) return E_POINTER;
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    for (auto* f : S().filters)
      if (f == filter) return S_FALSE;
    filter->AddRef();
    S().filters.push_back(filter);
    return S_OK;
  }
  HRESULT RemoveUIWin32MessageFilter(IUIWin32MessageFilter* filter) override {
    IUIWin32MessageFilter* gone = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(S().mu);
      auto& v = S().filters;
      auto it = std::find(v.begin(), v.end(), filter);
      if (it == v.end()) return S_FALSE;
      gone = *it;
      v.erase(it);
    }
    gone->Release();
    return S_OK;
  }
  // The service name must match exactly, including case. The cast to the interface comes before
  // the conversion to void*, so the caller must cast back to IUIMsgBoxManager and to no other
  // base.
  HRESULT GetUIService(LPCWSTR name, void** service) override {
    if (!service) return E_POINTER;
    *service = nullptr;
    if (name && std::wstring(name) == L"IID.UI.MsgBoxManager") {
      *service = static_cast<IUIMsgBoxManager*>(&g_msgBoxes);
      return S_OK;
    }
    return E_FAIL;
  }
  HRESULT GetResourceManager(IUIResourceManager** manager) override {
    if (!manager) return E_POINTER;
    *manager = &g_resources;
    return S_OK;
  }
  // A null component with S_FALSE, which SUCCEEDED accepts, means that the active window belongs
  // to no component; callers must check the pointer.
  HRESULT GetCurrentComponent(IUIComponent** component) override {
    if (!component) return E_POINTER;
    *component = nullptr;
    detail::Component* c = detail::ComponentFromHwnd(::GetActiveWindow());
    if (!c) return S_FALSE;
    *component = c;  // the lookup's reference goes to the caller
    return S_OK;
  }
};

UICore g_core;

// Goes through the children first, so filters of inner layouts come before those of the layouts
// around them. Each filter put into out carries the reference from QueryInterface, which
// PreTranslate releases.
void CollectSinkFilters(detail::Component* c, std::vector<IUIWin32MessageFilter*>* out) {
  for (detail::Component* k : c->Children()) CollectSinkFilters(k, out);
  if (c->IsLayoutRoot() && c->Sink()) {
    IUIWin32MessageFilter* f = nullptr;
    if (SUCCEEDED(c->Sink()->QueryInterface(__uuidof(IUIWin32MessageFilter), reinterpret_cast<void**>(&f))) && f)
      out->push_back(f);
  }
}

}  // namespace

std::vector<std::wstring> UICoreCalls() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  return S().calls;
}

void ClearUICoreCalls() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().calls.clear();
}

void SetUICoreInitResult(HRESULT hr) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().initResult = hr;
}

LONG CurrentSkinIndex() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  return S().currentSkin;
}

std::wstring CurrentSkinName() {
  const LONG index = CurrentSkinIndex();
  VARIANT v;
  // SkinProperty initialises v before it can fail, and a negative index returns before v is used,
  // so v needs no initialisation here.
  if (index < 0 || FAILED(SkinProperty(index, L"global", L"SkinName", &v))) return L"";
  // A test name can be a variant of any type, and a null BSTR is a valid empty string; both cases
  // give an empty name.
  std::wstring name = V_VT(&v) == VT_BSTR && V_BSTR(&v) ? V_BSTR(&v) : L"";
  VariantClear(&v);
  return name;
}

// An empty list turns the skins file back on.
void SetSkinNamesForTesting(std::vector<_variant_t> names) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  S().testSkinNames = std::move(names);
}

// Leaves the acquired fonts and the registered factories in place. The references are released
// after the lock, as in Uninit.
void ResetUICoreForTesting() {
  std::vector<IGlobalUIMessagePreProcess*> pre;
  std::vector<IUIColorizeSink*> sinks;
  std::vector<IUIWin32MessageFilter*> filters;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mu);
    pre.swap(S().pre);
    sinks.swap(S().sinks);
    filters.swap(S().filters);
    S().calls.clear();
    S().initResult = S_OK;
    S().currentSkin = -1;
    S().testSkinNames.clear();
  }
  ReleaseVec(pre);
  ReleaseVec(sinks);
  ReleaseVec(filters);
}

// Replaces a factory of the same name; an empty function removes the name, after which
// CreateComponentQI answers REGDB_E_CLASSNOTREG for it.
void RegisterComponentFactory(const std::wstring& name, ComponentFactory factory) {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  if (factory) {
    S().factories[name] = std::move(factory);
  } else {
    S().factories.erase(name);
  }
}

namespace detail {

LONG FontHeight(HGDIOBJ font) {
  if (!font) return 0;
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  // Compares addresses without reading through the handle, so a handle that did not come from
  // AcquireFont gives 0 instead of a bad read.
  for (auto& [k, v] : S().fonts)
    if (reinterpret_cast<HGDIOBJ>(v) == font) return v->height;
  return 0;
}

// Every entry carries an added reference that the caller must release; the copy lets PreTranslate
// call them without the lock.
std::vector<IGlobalUIMessagePreProcess*> PreProcessors() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  auto v = S().pre;
  for (auto* p : v) p->AddRef();
  return v;
}

std::vector<IUIWin32MessageFilter*> RegisteredFilters() {
  std::lock_guard<std::recursive_mutex> lock(S().mu);
  auto v = S().filters;
  for (auto* f : v) f->AddRef();
  return v;
}

// Offers a message to the preprocessors, then to the filters of layouts, adapters and
// registration, in that order, until one handles it. True means that the message must not be
// delivered.
bool PreTranslate(const MSG& msg) {
  Component* component = ComponentFromHwnd(msg.hwnd);
  bool handled = false;
  std::vector<IGlobalUIMessagePreProcess*> pre = PreProcessors();
  for (auto* p : pre) {
    BOOL h = FALSE;
    // Once the message is handled the loop goes on just to release the remaining references.
    if (!handled) {
      try {
        p->PreProcessMessage(component, msg.hwnd, msg.message, msg.wParam, msg.lParam, &h);
      } catch (...) {
        // A callback that throws counts as not having handled the message, even if it had set the
        // flag before.
        h = FALSE;
      }
    }
    if (h) handled = true;
    p->Release();
  }
  if (!handled) {
    std::vector<IUIWin32MessageFilter*> filters;
    std::vector<Component*> tops = TopLevelComponents();
    for (Component* t : tops) CollectSinkFilters(t, &filters);
    ReleaseAll(tops);
    std::vector<IUIWin32MessageFilter*> adapters = AdapterFilters();
    filters.insert(filters.end(), adapters.begin(), adapters.end());
    std::vector<IUIWin32MessageFilter*> registered = RegisteredFilters();
    // A registered filter keeps its place after the others, also when it is a layout's too.
    std::vector<IUnknown*> seen;
    // Compared by Identity because one object can be reached through different interface pointers.
    for (auto* f : registered) seen.push_back(Identity(f));
    std::vector<IUIWin32MessageFilter*> ordered;
    for (auto* f : filters) {
      // With collected filters A, B and registered ones B, C, the collected B is released here and
      // the final order is A, B, C.
      if (std::find(seen.begin(), seen.end(), Identity(f)) == seen.end()) {
        ordered.push_back(f);
      } else {
        f->Release();
      }
    }
    ordered.insert(ordered.end(), registered.begin(), registered.end());
    filters.swap(ordered);
    seen.clear();
    for (auto* f : filters) {
      IUnknown* id = Identity(f);
      // One object can be the event point of several layouts and so be collected more than once;
      // it gets the message once, but every reference is still released below.
      bool dup = std::find(seen.begin(), seen.end(), id) != seen.end();
      seen.push_back(id);
      if (!handled && !dup) {
        BOOL h = FALSE;
        try {
          f->FilterMessage(&msg, &h);
        } catch (...) {
          h = FALSE;
        }
        if (h) handled = true;
      }
      f->Release();
    }
  }
  if (component) component->Release();
  return handled;
}

}  // namespace detail

// True means that the message was sent, whatever the window made of it; false means that a
// preprocessor or filter took it. The point in the MSG is the current cursor position, not one
// taken from lParam.
bool DeliverInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG msg{hwnd, message, wParam, lParam, GetTickCount(), POINT{0, 0}};
  GetCursorPos(&msg.pt);
  if (detail::PreTranslate(msg)) return false;
  SendMessageW(hwnd, message, wParam, lParam);
  return true;
}

}  // namespace qx::ui

IUICore* GetUICore() { return &qx::ui::g_core; }
IUICore* GetUICoreInstance() { return &qx::ui::g_core; }

HRESULT CreateXParam(IXParam** param) { return qx::zqcore::NewXParam(param); }
bool GenBinXml() { return false; }
IUIXMLResourceArchive* CreateXMLResourceArchive() { return new qx::ui::Archive(); }
void RemoveGUIResTempPath() { qx::ui::Call(L"RemoveGUIResTempPath"); }
const wchar_t* GetDefaultFontName() { return L"Microsoft YaHei"; }

IUISkinManager* CUIHelper::GetSkinManager() { return &qx::ui::g_skins; }

namespace qx::ui {
namespace {
class PluginManager final : public detail::Static<IUIPluginManager> {
 public:
  // Records the path for UICoreCalls and answers S_OK without opening it, so success does not show
  // that the plug-in exists.
  HRESULT LoadPlugin(LPCWSTR path) override {
    if (!path || !*path) return E_INVALIDARG;
    Call(L"PluginManager.Load " + std::wstring(path));
    return S_OK;
  }
};
PluginManager g_plugins;
}  // namespace
}  // namespace qx::ui

IUIPluginManager* CUIHelper::GetPluginManager() { return &qx::ui::g_plugins; }

HRESULT CUIHelper::CreateComponentQI(LPCWSTR name, IXParam* param, REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!name) return E_INVALIDARG;
  qx::ui::ComponentFactory factory;
  {
    std::lock_guard<std::recursive_mutex> lock(qx::ui::S().mu);
    auto it = qx::ui::S().factories.find(name);
    if (it == qx::ui::S().factories.end()) return REGDB_E_CLASSNOTREG;
    // Copied so that the factory runs outside the lock and stays valid even if its name is
    // registered anew or removed meanwhile.
    factory = it->second;
  }
  return factory(param, iid, ppv);
}

// Objects of the core runtime's table, the version text, the UI-units library and the text codec.
#include <atomic>

#include "core/Directories.h"
#include "core/Options.h"
#include "platform/win/module.h"

namespace {
// ComErrEx derives from _com_error, so a caller that catches _com_error, as GetOrCreateCoreObject
// does, gets E_POINTER from Error().
void RequireCore(const GetCorePtr& core) {
  if (!core) throw zq::ComErrEx(E_POINTER);
}
}  // namespace

HRESULT HasCoreObject(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName, VARIANT_BOOL* exists) {
  RequireCore(core);
  return core->HasInstance(clsid, instanceName, exists);
}

HRESULT HasCoreObject(REFCLSID clsid, const _bstr_t& instanceName, VARIANT_BOOL* exists) {
  // The temporary holder lives until the call returns, so the core stays referenced throughout.
  return HasCoreObject(GetCorePtr(), clsid, instanceName, exists);
}

HRESULT RemoveCoreObject(const GetCorePtr& core, REFCLSID clsid, const _bstr_t& instanceName) {
  RequireCore(core);
  return core->RemoveInstance(clsid, instanceName);
}

HRESULT RemoveCoreObject(REFCLSID clsid, const _bstr_t& instanceName) {
  return RemoveCoreObject(GetCorePtr(), clsid, instanceName);
}

namespace qxcore_detail {

// Gives up the caller's old object before asking for the new one, so after a failed fetch or a
// raised E_POINTER the old object is gone.
HRESULT GetReleaseFirst(IUnknown** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName) {
  if (out && *out) {
    IUnknown* old = *out;
    *out = nullptr;
    // The slot was cleared first: code that runs inside Release and looks at it sees null, not a
    // dying object.
    old->Release();
  }
  return ZqGetInstance(GetCorePtr(), clsid, instanceName, iid, out);
}

// The opposite order to GetReleaseFirst: the new object is fetched while the old one is still
// held. A null core raises before *out is touched, so the caller then keeps the old object.
HRESULT GetSwapAfter(IUnknown** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName) {
  if (!out) return E_POINTER;
  IUnknown* fresh = nullptr;
  HRESULT hr = ZqGetInstance(GetCorePtr(), clsid, instanceName, iid, &fresh);
  IUnknown* old = *out;
  *out = fresh;
  // Released last, so if the fetch returned the same object its count does not reach zero in
  // between. A failed fetch that leaves fresh null empties the slot.
  if (old) old->Release();
  return hr;
}

HRESULT CreateReleaseFirst(IUnknown** out, REFIID iid, REFCLSID clsid) {
  if (out && *out) {
    IUnknown* old = *out;
    *out = nullptr;
    old->Release();
  }
  return ZqCreateInstance(GetCorePtr(), clsid, nullptr, iid, out);
}

}  // namespace qxcore_detail

HRESULT GetOrCreateCoreObject(VARIANT_BOOL* existed, void** out, REFIID iid, REFCLSID clsid, const _bstr_t& instanceName) {
  try {
    GetCorePtr core;
    // Asked before the fetch, so *existed describes the table as it was before this call's own
    // GetInstance. It stays set even if the fetch then fails.
    ThrowIfFailed(HasCoreObject(core, clsid, instanceName, existed));
    ThrowIfFailed(ZqGetInstance(core, clsid, instanceName, iid, out));
    return S_OK;
  } catch (const _com_error& e) {
    return e.Error();
  }
}

_bstr_t GetClientVersion() {
  _bstr_t version;
  try {
    IVersionInfoServicePtr service;
    HRESULT hr = ZqGetInstance(GetCorePtr(), CLSID_VersionInfoService, _bstr_t(L""), __uuidof(IVersionInfoService), &service);
    if (SUCCEEDED(hr) && service) {
      BSTR text = nullptr;
      // Attach takes over the BSTR without copying, so it must not be freed here; on failure
      // nobody owns it and it is freed at once.
      if (SUCCEEDED(service->GetVersion(&text))) version.Attach(text);
      else SysFreeString(text);
    }
  } catch (const _com_error&) {
    return _bstr_t();
  }
  return version;
}

// ---- UI-units library ---------------------------------------------------------------------------

namespace {
const wchar_t kUiUnitsLibrary[] = L"ZURAVovod.dll";
typedef LONG_PTR (*PFN_LoadContactListConfig)(LONG_PTR);
typedef void* (*PFN_CreateContactListViewItem)(LONG_PTR, LONG_PTR);

// Set on the first successful call only.
std::atomic<HMODULE> g_uiUnitsModule{nullptr};
// Filled on first success; later calls go straight through the pointer. Failures are not
// remembered, so the next call tries again.
std::atomic<PFN_LoadContactListConfig> g_loadContactListConfig{nullptr};
std::atomic<PFN_CreateContactListViewItem> g_createContactListViewItem{nullptr};

CString UiUnitsPath() { return GetVersionDir() + kUiUnitsLibrary; }
}  // namespace

LONG_PTR LoadContactListConfig(LONG_PTR argument) {
  PFN_LoadContactListConfig fn = g_loadContactListConfig.load();
  if (!fn) {
    HMODULE module = g_uiUnitsModule.load();
    bool loadedHere = false;
    if (!module) {
      module = LoadLibraryExW(UiUnitsPath(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
      if (!module) return 0;
      loadedHere = true;
    }
    fn = reinterpret_cast<PFN_LoadContactListConfig>(GetProcAddress(module, "LoadContactListConfig"));
    if (!fn) {
      // Only a handle loaded by this call is given back; the shared one must stay, since other
      // callers rely on it.
      if (loadedHere) FreeLibrary(module);
      return 0;
    }
    if (loadedHere) {
      HMODULE expected = nullptr;
      // If two threads load at once, the loser drops its extra reference. The winner's handle
      // keeps the library in memory, so the loser's fn stays valid.
      if (!g_uiUnitsModule.compare_exchange_strong(expected, module)) FreeLibrary(module);
    }
    // Stored after the module handle is published, so a cached pointer has a kept handle behind
    // it.
    g_loadContactListConfig.store(fn);
  }
  return fn(argument);
}

void* CreateContactListViewItem(LONG_PTR kind, LONG_PTR second) {
  PFN_CreateContactListViewItem fn = g_createContactListViewItem.load();
  if (!fn) {
    // A library already loaded under this name is used first, and GetModuleHandleW adds no
    // reference to it. Next comes the handle LoadContactListConfig kept, and only then a load from
    // the version directory.
    HMODULE module = GetModuleHandleW(kUiUnitsLibrary);
    if (!module) module = g_uiUnitsModule.load();
    if (!module) module = LoadLibraryExW(UiUnitsPath(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    fn = reinterpret_cast<PFN_CreateContactListViewItem>(GetProcAddress(module, "CreateContactListViewItem"));
    if (!fn) return nullptr;
    g_createContactListViewItem.store(fn);
  }
  return fn(kind, second);
}

// ---- Text codec ---------------------------------------------------------------------------------

HRESULT CallCoreCodec(const BYTE* bytes, int length, BSTR* text, int /*unused*/) {
  if (!text) return E_POINTER;
  *text = nullptr;
  // Declared outside the try so that the handler can free it.
  BSTR input = nullptr;
  try {
    // The bytes are copied unconverted, with their length in bytes. A null pointer or a length of
    // zero or less gives an empty BSTR, not a null one.
    input = SysAllocStringByteLen(reinterpret_cast<const char*>(bytes), length > 0 && bytes ? static_cast<UINT>(length) : 0);
    if (!input) throw zq::ComErrEx(E_OUTOFMEMORY);
    ICoreCodecPtr codec;
    ThrowIfFailed(ZqCreateInstance(GetCorePtr(), CLSID_CoreCodec, nullptr, __uuidof(ICoreCodec), &codec));
    if (!codec) throw zq::ComErrEx(E_POINTER);
    ThrowIfFailed(codec->Encode(input, text));
  } catch (const _com_error& e) {
    SysFreeString(input);
    // Covers a codec that set the text and then failed; SysFreeString accepts null.
    SysFreeString(*text);
    *text = nullptr;
    return e.Error();
  }
  SysFreeString(input);
  return S_OK;
}

HRESULT EncodeWithCoreCodec(const BYTE* bytes, int length, CString& text) {
  BSTR out = nullptr;
  HRESULT hr = CallCoreCodec(bytes, length, &out, 4);
  // On failure the caller's text is left as it was; a null result counts as empty text.
  if (SUCCEEDED(hr)) text = out ? CString(out) : CString();
  SysFreeString(out);
  return hr;
}

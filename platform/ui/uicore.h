// The UI application core: initialisation, THE message loop (the GUI loop of the core runtime),
// global message pre-processors and message filters, services by name, the resource manager
// (fonts, colour sinks), the UI skin manager and the background-image manager.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/comutil.h"
#include "platform/ui/uiinterfaces.h"

struct IUISkinManager : IUnknown {
  virtual HRESULT AddMultiSkins(LPCWSTR folder) = 0;
  virtual HRESULT ProcessComponentDefaultProperties(LONG skinId) = 0;
  virtual HRESULT LoadSysComponents(LONG skinId) = 0;
  virtual HRESULT LoadDefaultStyle(LONG skinId) = 0;
  virtual HRESULT SetSkinMode(LPCWSTR mode) = 0;
  // The installed skins: "skins.ini" of the layout folders, one "[N.section]" per skin section.
  virtual HRESULT GetSkinCount(LONG* count) = 0;
  // A skin's property as the skin gives it (VT_BSTR from the file); E_INVALIDARG for no such
  // skin, E_FAIL for no such property.
  virtual HRESULT GetSkinProperty(LONG index, LPCWSTR section, LPCWSTR name, VARIANT* value) = 0;
};
QX_DEFINE_IID(IUISkinManager, "B58E8FB7-DF61-42E8-A73C-91AE5F607288");

struct IUIBackImageManager : IUnknown {
  // True when the folder exists.
  virtual bool Initialize(LPCWSTR folder) = 0;
};
QX_DEFINE_IID(IUIBackImageManager, "C69F90C8-E072-43F9-B84D-A2BF60718399");

struct IUIResourceManager : IUnknown {
  // A font made from the description; key identifies it for ReleaseFont. Equal descriptions share
  // one font (counted).
  virtual HRESULT AcquireFont(LPCWSTR face, LONG height, LONG weight, LONG italic, LONG underline, LONG strikeOut,
                              LONG charSet, ULONG* key, HFONT* font) = 0;
  virtual HRESULT ReleaseFont(ULONG key) = 0;
  virtual HRESULT AddColorizeSink(IUIColorizeSink* sink) = 0;
  virtual HRESULT RemoveColorizeSink(IUIColorizeSink* sink) = 0;
  // Tells every colour sink (newest registration last).
  virtual HRESULT ApplyColorize(ULONG color) = 0;
};
QX_DEFINE_IID(IUIResourceManager, "D7A0A1D9-F183-4A0A-C95E-B3C071829400");

// "IID.UI.MsgBoxManager": the open message boxes of the UI core.
struct IUIMsgBoxManager : IUnknown {
  // Closes every open message box (each answers as its close button would).
  virtual HRESULT CloseAll() = 0;
};
QX_DEFINE_IID(IUIMsgBoxManager, "E8B1B2EA-0294-4B1B-DA6F-C4D182930511");

struct IUIXMLResourceArchive : IUnknown {
  virtual HRESULT SetGlobalExcludeFilterFile(LPCWSTR path) = 0;
};
QX_DEFINE_IID(IUIXMLResourceArchive, "0AD3D40C-14B6-4D3D-FC81-E6F3A4B52733");

// The UI core's plug-in manager: loads UI plug-in libraries by full path. Headless, a load is
// recorded in the UI core's calls ("PluginManager.Load <path>") and succeeds.
struct IUIPluginManager : IUnknown {
  virtual HRESULT LoadPlugin(LPCWSTR path) = 0;
};
QX_DEFINE_IID(IUIPluginManager, "1F0C3E7A-58B2-4C6D-9E41-7A2B5C8D0F16");

// The operations no caller of this client uses are kept as placeholders so the later ones keep
// their places.
struct IUICore : IUnknown {
  virtual HRESULT Init(HINSTANCE instance, LPCWSTR startText, LONG flags) = 0;
  virtual HRESULT Uninit() = 0;
  virtual HRESULT GetSkinManager(IUISkinManager** manager) = 0;
  // Runs the GUI loop until the quit message; S_OK.
  virtual HRESULT RunMessageLoop() = 0;
  virtual HRESULT InitGlobalDB(LONG skinId) = 0;
  virtual HRESULT GetBackImageManager(IUIBackImageManager** manager) = 0;
  // Pre-processors are held (a reference each) until removed or Uninit.
  virtual HRESULT AddGlobalUIMessagePreProcess(IGlobalUIMessagePreProcess* pre) = 0;
  virtual HRESULT RemoveGlobalUIMessagePreProcess(IGlobalUIMessagePreProcess* pre) = 0;
  // Message filters registered here are held (a reference each) until removed or Uninit; they
  // see the thread's messages after the filters of the live layouts, in registration order.
  // S_FALSE for a filter registered already or one that is not registered.
  virtual HRESULT AddUIWin32MessageFilter(IUIWin32MessageFilter* filter) = 0;
  virtual HRESULT RemoveUIWin32MessageFilter(IUIWin32MessageFilter* filter) = 0;
  // A service of the core by name ("IID.UI.MsgBoxManager"); the pointer belongs to the core (no
  // reference is taken). E_FAIL and null for an unknown name.
  virtual HRESULT GetUIService(LPCWSTR name, void** service) = 0;
  virtual HRESULT GetResourceManager(IUIResourceManager** manager) = 0;  // 16
  // Makes the installed skin of that index the current one ("ChangeSkin N"); E_INVALIDARG when
  // there is no such skin.
  virtual HRESULT ChangeSkin(LONG skinId) = 0;  // 17
  virtual HRESULT Reserved18() { return E_NOTIMPL; }
  virtual HRESULT Reserved19() { return E_NOTIMPL; }
  virtual HRESULT Reserved20() { return E_NOTIMPL; }
  virtual HRESULT Reserved21() { return E_NOTIMPL; }
  virtual HRESULT Reserved22() { return E_NOTIMPL; }
  virtual HRESULT Reserved23() { return E_NOTIMPL; }
  virtual HRESULT Reserved24() { return E_NOTIMPL; }
  virtual HRESULT Reserved25() { return E_NOTIMPL; }
  virtual HRESULT Reserved26() { return E_NOTIMPL; }
  virtual HRESULT Reserved27() { return E_NOTIMPL; }
  virtual HRESULT Reserved28() { return E_NOTIMPL; }
  virtual HRESULT Reserved29() { return E_NOTIMPL; }
  virtual HRESULT Reserved30() { return E_NOTIMPL; }
  virtual HRESULT Reserved31() { return E_NOTIMPL; }
  virtual HRESULT Reserved32() { return E_NOTIMPL; }
  virtual HRESULT Reserved33() { return E_NOTIMPL; }
  virtual HRESULT Reserved34() { return E_NOTIMPL; }
  virtual HRESULT Reserved35() { return E_NOTIMPL; }
  virtual HRESULT Reserved36() { return E_NOTIMPL; }
  // The component of the active window (a reference), or null with S_FALSE when none is active.
  virtual HRESULT GetCurrentComponent(IUIComponent** component) = 0;  // 37
};
QX_DEFINE_IID(IUICore, "1BE4E51D-25C7-4E4E-0D92-F704B5C63844");

// The process's UI core. No reference is taken: the core lives as long as the process.
IUICore* GetUICore();
IUICore* GetUICoreInstance();

// A new, empty UI parameter tree.
HRESULT CreateXParam(IXParam** param);
// Whether this run only generates binary layouts (never, headless).
bool GenBinXml();
// A new archive (one reference), or null.
IUIXMLResourceArchive* CreateXMLResourceArchive();
void RemoveGUIResTempPath();
const wchar_t* GetDefaultFontName();

namespace qx::ui {

// What the UI core has been asked, one line per call ("Init", "InitGlobalDB 3", "AddMultiSkins
// <folder>", "SetSkinMode normal", "BackImage.Initialize <folder>", ...), for tests and the driver.
std::vector<std::wstring> UICoreCalls();
void ClearUICoreCalls();
// The current skin (InitGlobalDB and ChangeSkin set it; -1 before) and its "SkinName".
LONG CurrentSkinIndex();
std::wstring CurrentSkinName();
// Tests: the skin list is these "SkinName" values (any VARIANT) instead of skins.ini; empty: the file.
void SetSkinNamesForTesting(std::vector<_variant_t> names);
// Tests: what Init answers from now on (S_OK by default).
void SetUICoreInitResult(HRESULT hr);
// Tests: every pre-processor, colour sink and font dropped; Init's answer back to S_OK.
void ResetUICoreForTesting();

// Components made by name (CUIHelper::CreateComponentQI); a later registration replaces one.
using ComponentFactory = std::function<HRESULT(IXParam* param, REFIID iid, void** ppv)>;
void RegisterComponentFactory(const std::wstring& name, ComponentFactory factory);

// Input (keys, clicks) as the thread's message queue hands it over: the global pre-processors and
// the message filters see it first; unless one of them swallows it (false), it is sent to the
// window.
bool DeliverInputMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The secure edit's value form: command 31 hands out toStored(typed text), command 33 keeps
// fromStored(given value). The embedder installs the pair the secure-input library shares with
// it; none installed (or an empty function) passes the text unchanged.
using SecureEditCodec = std::function<std::wstring(const std::wstring&)>;
void SetSecureEditCodec(SecureEditCodec toStored, SecureEditCodec fromStored);

}  // namespace qx::ui

// Interfaces of the headless UI framework: components and their properties, event points,
// message filters and pre-processors, adapters and the UI layer proxy, colour sinks and mouse-leave
// observers.
//
// Every interface is an IUnknown: a component object answers IUIComponent and IUIProperty (the
// latter is also reached by dynamic_cast, as callers do); the layer's windows answer IUIEventPoint
// and often IUIWin32MessageFilter.
#pragma once
#include "platform/com/com.h"
#include "platform/ui/uidefs.h"
#include "platform/zqcore/xparam.h"

struct IUIComponent;

// The framework's object root: reference counting and interface queries, as IUnknown.
struct IUIObject : IUnknown {};
QX_DEFINE_IID(IUIObject, "6A1B3D7E-2C44-4B1F-9D0E-3F5A7C9B1E20");

// Receives the events of the components whose event point it is.
struct IUIEventPoint : IUIObject {
  // component: the component whose event point this is (for 2026 the one that reports the
  // creation, wParam the created one). result and handled must be given.
  virtual HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                LONG* result, BOOL* handled) = 0;
};
QX_DEFINE_IID(IUIEventPoint, "0A4C7D1E-5B2F-4E6A-8C3D-1F2E3A4B5C61");

// Sees the thread's window messages before they are dispatched. *handled = TRUE swallows one.
struct IUIWin32MessageFilter : IUIObject {
  virtual HRESULT FilterMessage(const MSG* msg, BOOL* handled) = 0;
};
QX_DEFINE_IID(IUIWin32MessageFilter, "3C9E2A51-7D4B-4F80-A1C6-2B5D8E9F0A12");

// Sees every window message of the process, before the filters.
struct IGlobalUIMessagePreProcess : IUIObject {
  virtual HRESULT PreProcessMessage(IUIComponent* component, HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                    BOOL* handled) = 0;
};
QX_DEFINE_IID(IGlobalUIMessagePreProcess, "5E0F3B62-8A1C-4D93-B2E7-4C6F0A1B2D33");

// Told when the skin's colours change (IUIResourceManager::ApplyColorize).
struct IUIColorizeSink : IUIObject {
  virtual HRESULT OnColorize(ULONG color) = 0;
};
QX_DEFINE_IID(IUIColorizeSink, "7F1A4C73-9B2D-4EA4-C3F8-5D7A1B2C3E44");

// Told when the mouse leaves a watched window.
struct IUIMouseLeaveObserver : IUIObject {
  virtual HRESULT OnMouseLeave(HWND hwnd) = 0;
};
QX_DEFINE_IID(IUIMouseLeaveObserver, "812B5D84-AC3E-4FB5-D409-6E8B2C3D4F55");

// A component of a layout: a window or a control inside one.
struct IUIComponent : IUIObject {
  virtual HRESULT GetID(BSTR* id) = 0;
  // The control kind of the layout ("window", "button", "edit", ...).
  virtual HRESULT GetKind(BSTR* kind) = 0;
  // A descendant by id (case-insensitive); E_FAIL and a null *child when the subtree has none.
  virtual HRESULT FindChild(LPCWSTR id, IUIComponent** child) = 0;
  virtual HRESULT GetParent(IUIComponent** parent) = 0;
  // The top-level window component this component lies in (itself for a top-level one).
  virtual HRESULT GetTopLevel(IUIComponent** top) = 0;
  virtual HRESULT GetChildCount(LONG* count) = 0;
  virtual HRESULT GetChild(LONG index, IUIComponent** child) = 0;
  // A command answered by the component's kind; E_NOTIMPL for a command the kind does not know.
  virtual HRESULT DoCommand(LONG command, IXParam* param) = 0;
  virtual HRESULT GetHwnd(HWND* hwnd) = 0;
  // A show command (SW_*); 0 hides.
  virtual HRESULT Show(LONG command) = 0;
  virtual HRESULT IsVisible(VARIANT_BOOL* visible) = 0;
  // Relative to the parent component; screen coordinates for a top-level window.
  virtual HRESULT GetRect(RECT* rect) = 0;
  // flags: non-zero repaints.
  virtual HRESULT SetRect(const RECT* rect, LONG flags) = 0;
  virtual HRESULT GetScreenRect(RECT* rect) = 0;
  virtual HRESULT Update(LONG a, LONG b) = 0;
  virtual HRESULT Invalidate(const RECT* rect, BOOL erase) = 0;
  virtual HRESULT ApplyColorize() = 0;
  virtual HRESULT SetFocus() = 0;
  // The component's own default event point (a CUIDefaultEventPoint: per-message callbacks).
  virtual HRESULT GetEventPoint(IUIEventPoint** point) = 0;
  // The event point of the layout this component is the root of (null for plain controls).
  virtual HRESULT GetEventSink(IUIEventPoint** sink) = 0;
  virtual HRESULT Destroy() = 0;
  virtual HRESULT GetSkinID(LONG* skinId) = 0;
};
QX_DEFINE_IID(IUIComponent, "936C6E95-BD4F-40C6-E51A-7F9C3D4E5066");
_COM_SMARTPTR_TYPEDEF(IUIComponent, __uuidof(IUIComponent));
_COM_SMARTPTR_TYPEDEF(IUIEventPoint, __uuidof(IUIEventPoint));

// Named and numbered properties of a component. Values are copied in and out; the caller clears
// the VARIANT it receives.
struct IUIProperty : IUnknown {
  virtual HRESULT GetProperty(LPCWSTR name, VARIANT* value) = 0;
  virtual HRESULT SetProperty(LPCWSTR name, VARIANT value) = 0;
  virtual HRESULT GetPropertyById(LONG id, VARIANT* value) = 0;
  virtual HRESULT SetPropertyById(LONG id, VARIANT value) = 0;
};
QX_DEFINE_IID(IUIProperty, "A47D7FA6-CE50-41D7-F62B-809D4E5F6177");
_COM_SMARTPTR_TYPEDEF(IUIProperty, __uuidof(IUIProperty));

// A component class that other components open by class id and call by method name.
struct IUIAdapter : IDispatch {
  virtual HRESULT OnInitialize() = 0;
  virtual HRESULT OnUninitialize() = 0;
  virtual HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) = 0;
  virtual HRESULT RegisterAdapter(IUnknown* param) = 0;
  virtual HRESULT UnregisterAdapter(IUnknown* param) = 0;
  virtual HRESULT OnAdapterNotify(LONG code, IUnknown* param) = 0;
  virtual HRESULT OnAdapterEvent(LONG code, IUnknown* param) = 0;
  virtual HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) = 0;
  virtual HRESULT CallMethodAsync(IUnknown* param) = 0;
  virtual HRESULT QueryMethod(BSTR method, VARIANT_BOOL* supported) = 0;
  virtual HRESULT SetAdapterFlag() = 0;
  virtual HRESULT ClearAdapterFlag() = 0;
  virtual HRESULT GetAdapterFlag(VARIANT_BOOL* flag) = 0;
  virtual HRESULT ShowUIComponent(LONG command) = 0;
  virtual HRESULT IsUIComponentVisible(SHORT* visible) = 0;
  virtual HRESULT SetUIComponentPosition(LONGLONG hwndInsertAfter, LONG x, LONG y, LONG cx, LONG cy, LONG flags) = 0;
  virtual HRESULT GetUIComponentRect(LONG* left, LONG* top, LONG* right, LONG* bottom) = 0;
  virtual HRESULT BringUIComponentToTop() = 0;
  virtual HRESULT SendUIComponentToBack() = 0;
  virtual HRESULT DestroyUIComponent() = 0;
  virtual HRESULT AnimateComponent(ULONG kind, ULONG duration) = 0;
  virtual HRESULT ChangeSkinColor(ULONG color) = 0;
  virtual HRESULT ChangeSkinTexture() = 0;
  virtual HRESULT ChangeComposition(INT composition) = 0;
};
QX_DEFINE_IID(IUIAdapter, "0D6049F9-5BF9-4B88-882D-71911D7BDE54");
#define IID_IUIAdapter __uuidof(IUIAdapter)
_COM_SMARTPTR_TYPEDEF(IUIAdapter, __uuidof(IUIAdapter));

// The UI layer proxy: the registry of adapters. RegisterUIAdapter names the adapter and then has
// its OnInitialize called from the GUI loop.
struct IUILayerProxy : IUnknown {
  virtual HRESULT Startup() = 0;
  virtual HRESULT Shutdown() = 0;
  virtual HRESULT RegisterUIAdapter(IUIAdapter* adapter, BSTR* name) = 0;
  virtual HRESULT UnregisterUIAdapter(BSTR name) = 0;
  virtual HRESULT ResetAdapter(IUIAdapter* adapter, LONG flags) = 0;
};
QX_DEFINE_IID(IUILayerProxy, "42871475-A021-41DB-89DB-759AD7D3AEF2");
#define IID_IUILayerProxy __uuidof(IUILayerProxy)
_COM_SMARTPTR_TYPEDEF(IUILayerProxy, __uuidof(IUILayerProxy));

namespace qx::ui {
// Class id of the UI layer proxy in the core runtime's object table.
const CLSID& CLSID_UILayerProxy();
}  // namespace qx::ui

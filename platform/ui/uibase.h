// The UI framework's base library: the event base of every window (CUIEventBase), the per-message
// callback event point of every component (CUIDefaultEventPoint), the call helpers (CUICallHelper,
// CUIHelper), modal dialogs (CDialogHelper), monitor geometry (MultiMonitor) and the application
// module (CUIAppModule<T>).
#pragma once
#include <atomic>
#include <string>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"

// A per-message callback: (component, message, wParam, lParam, context, handled) -> 0.
typedef LRESULT (*UIEventCallback)(IUIComponent* component, UINT message, WPARAM wParam, LPARAM lParam, void* context,
                                   BOOL* handled);

// The event point every component has: callbacks by message number, called in registration order
// until one sets *handled.
class CUIDefaultEventPoint : public IUIEventPoint {
 public:
  CUIDefaultEventPoint() = default;
  virtual ~CUIDefaultEventPoint() = default;
  CUIDefaultEventPoint(const CUIDefaultEventPoint&) = delete;
  CUIDefaultEventPoint& operator=(const CUIDefaultEventPoint&) = delete;

  // flags: 1 at every call site (kept, no effect). E_POINTER for a null callback.
  HRESULT RegisterEvent(UINT message, UIEventCallback callback, LONG flags, void* context);
  // Drops every registration.
  HRESULT ClearEvent();

  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

 private:
  struct Entry {
    UINT message;
    UIEventCallback callback;
    LONG flags;
    void* context;
  };
  std::vector<Entry> entries_;
  std::atomic<ULONG> refs_{1};
};

// The event base of a window, page or dialog built from a layout and a root id. The deriving class
// provides IUnknown (its own reference count) and usually its own DispatchEvent, which ends with
// CUIEventBase::DispatchEvent for what it does not handle. The base holds its root component from
// LoadUIComponent on; its destructor destroys the component it loaded.
class CUIEventBase : public IUIEventPoint {
 public:
  CUIEventBase(const wchar_t* layoutFile, const wchar_t* rootId);
  virtual ~CUIEventBase();
  CUIEventBase(const CUIEventBase&) = delete;
  CUIEventBase& operator=(const CUIEventBase&) = delete;

  // Builds the layout under parent (null: a top-level window) with this object as its event
  // point; 2026 reaches DispatchEvent before this returns. S_FALSE when the component is already
  // loaded under that parent; a missing layout or root id fails.
  HRESULT LoadUIComponent(IUIComponent* parent);
  // The loaded root component (no reference), null before LoadUIComponent or after destruction.
  // A layout loaded elsewhere with this object as its event point (a modal dialog of
  // CDialogHelper, CUIHelper::LoadUIComponent2) becomes this component when none is alive.
  IUIComponent* GetUIComponent() const;
  void AttachUIComponent(IUIComponent* component);
  HWND GetHwnd() const;

  HRESULT ShowUIComponent(LONG command);
  HRESULT IsUIComponentVisible(SHORT* visible);
  // hwndInsertAfter: 0 top, 1 bottom, -1 topmost, -2 not topmost (SetWindowPos's values).
  HRESULT SetUIComponentPosition(LONG hwndInsertAfter, LONG x, LONG y, LONG cx, LONG cy, LONG flags);
  HRESULT GetUIComponentGetRect(LONG* left, LONG* top, LONG* right, LONG* bottom);
  // TRUE: to the front (and active); FALSE: to the back.
  HRESULT BringUIComponentToTop(BOOL top);
  HRESULT DestroyUIComponent();
  HRESULT AnimateComponent(ULONG kind, ULONG duration);
  HRESULT ChangeSkinColor(ULONG color);
  HRESULT ChangeSkinTexture();
  HRESULT ChangeComposition(INT composition);
  LONG GetSkinID() const { return skinId_; }

  // The framework's handling of an event the class leaves: nothing beyond what the framework does
  // for unhandled events anyway (WM_CLOSE closes, commands bubble to enclosing layouts).
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  // IUnknown, IUIObject and IUIEventPoint of this object, for the deriving class's QueryInterface.
  HRESULT QueryUIInterface(REFIID riid, void** ppv);

 protected:
  std::wstring layoutFile_;
  std::wstring rootId_;
  IUIComponentPtr component_;
  LONG skinId_ = 0;
};

class CUICallHelper {
 public:
  explicit CUICallHelper(IUIComponent* component) : component_(component) {}

  HRESULT put_Caption(LPCWSTR caption);
  CString get_Caption();
  HRESULT put_Visible(BOOL visible);
  BOOL get_Visible();
  HRESULT put_Enable(BOOL enable);
  HRESULT put_Left(LONG v);
  HRESULT put_Top(LONG v);
  HRESULT put_Width(LONG v);
  HRESULT put_Height(LONG v);
  LONG get_Left();
  LONG get_Top();
  LONG get_Width();
  LONG get_Height();
  HWND get_Hwnd();
  HRESULT Update();
  HRESULT GetScreenRect(RECT* rect);
  // The component's own event point (per-message callbacks); null without a component.
  CUIDefaultEventPoint* UIEventPointInterface();

  // A modal message box through the UI core's message-box service: the answer (IDOK, ...).
  static int UIMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags);
  static int UIMessageBox(IUIComponent* owner, LPCWSTR text, LPCWSTR caption, UINT flags);
  static int UIMessageBox(std::nullptr_t, LPCWSTR text, LPCWSTR caption, UINT flags) {
    return UIMessageBox(static_cast<HWND>(nullptr), text, caption, flags);
  }

 private:
  IUIComponentPtr component_;
};

class CUIHelper {
 public:
  // owner: the skin id (or any owner value) of the component; parent null: a top-level window.
  static HRESULT LoadUIComponent2(LONG owner, LPCWSTR layout, LPCWSTR rootId, IUIComponent* parent,
                                  IUIEventPoint* eventPoint, IUIComponent** component);
  // A component made by name (qx::ui::RegisterComponentFactory); REGDB_E_CLASSNOTREG when none.
  static HRESULT CreateComponentQI(LPCWSTR name, IXParam* param, REFIID iid, void** ppv);
  // The UI core's skin manager (no reference taken).
  static IUISkinManager* GetSkinManager();
  // The UI core's plug-in manager (no reference taken).
  static IUIPluginManager* GetPluginManager();
};

// A resource path of the skin ("common\\menuitem_hot_center2.png") as a full path in the UI
// resource folder next to the executable; an absolute path is returned as it is.
CString MakeAbsoluteResPath(const wchar_t* relative);

// A modal dialog from a layout and a window id, run in a nested loop of the GUI loop (bus
// messages, tasks and timers keep running) until EndDialog.
class CDialogHelper {
 public:
  CDialogHelper(IUIComponent* parent, const wchar_t* layoutFile, const wchar_t* windowId);
  CDialogHelper(HWND parent, const wchar_t* layoutFile, const wchar_t* windowId);
  CDialogHelper(std::nullptr_t, const wchar_t* layoutFile, const wchar_t* windowId)
      : CDialogHelper(static_cast<HWND>(nullptr), layoutFile, windowId) {}

  // The result given to EndDialog; -1 when the dialog cannot be built; 0 when a quit message ended
  // the loop; IDCANCEL (2) when the dialog was closed or destroyed without EndDialog.
  int DoModal(IUIEventPoint* eventPoint, LONG flags = 0);
  // Ends the modal dialog that the component lies in. E_FAIL when it lies in none.
  static HRESULT EndDialog(IUIComponent* component, int result);

 private:
  HWND parent_ = nullptr;
  std::wstring layoutFile_;
  std::wstring windowId_;
};

// Monitor geometry over the window manager's screen.
class MultiMonitor {
 public:
  // The union of every monitor.
  static RECT GetVirtualScreenRect();
  static void GetVirtualScreenRect(RECT* rect) {
    if (rect) *rect = GetVirtualScreenRect();
  }
  // The work area of the window's monitor (the primary one for 0).
  static RECT GetScreenRect(HWND hwnd);
  static RECT GetScreenRect(int /*zero*/) { return GetScreenRect(static_cast<HWND>(nullptr)); }
  // True when the rectangle lies inside the work area of one monitor.
  static bool IsRectInScreenWorkArea(const RECT& rect);
  // The taskbar of the window's monitor: 0 none, 1 left, 2 top, 3 right, 4 bottom; its rectangle
  // into taskbarRect when given.
  static int GetTaskBarPosCurrentMonitor(HWND hwnd, RECT* taskbarRect = nullptr);
  // Forgets cached geometry (none is cached headless).
  static void Reset() {}
};

// The application module base of the UI framework.
template <class T>
class CUIAppModule {
 public:
  CUIAppModule() = default;
  virtual ~CUIAppModule() = default;

  virtual HRESULT InitInstance() { return S_OK; }
  virtual HRESULT ExitInstance() {
    if (m_pModuleObject) {
      IUnknown* p = m_pModuleObject;
      m_pModuleObject = nullptr;
      p->Release();
    }
    if (m_pUICore) {
      m_pUICore->Uninit();
      m_pUICore = nullptr;
    }
    return S_OK;
  }
  // Makes a UI parameter tree (none: an information box and E_FAIL), initialises the UI core and,
  // only when Init answers exactly S_OK, keeps the core and runs InitInstance (a failure of which
  // uninitialises the core). The result is Init's when that was not S_OK, else InitInstance's.
  virtual HRESULT StartUiControlsAndInitInstance(HINSTANCE instance, LPCWSTR startText) {
    IXParam* param = nullptr;
    if (FAILED(CreateXParam(&param)) || !param) {
      MessageBoxW(nullptr, L"IUIXParam interface not exist,the application can not run", nullptr, MB_ICONINFORMATION);
      return E_FAIL;
    }
    IUICore* core = GetUICore();
    m_hInstance = instance;
    HRESULT hr = core ? core->Init(instance, startText, 0) : E_FAIL;
    if (hr == S_OK) {
      m_pUICore = core;
      hr = static_cast<T*>(this)->InitInstance();
      if (FAILED(hr)) core->Uninit();
    }
    param->Release();
    return hr;
  }
  // The UI core's loop; E_UNEXPECTED when no core was kept (nothing could end the loop then).
  virtual HRESULT RunMessageLoop() { return m_pUICore ? m_pUICore->RunMessageLoop() : E_UNEXPECTED; }
  virtual HRESULT ShutdownModule() {
    HRESULT hr = static_cast<T*>(this)->ExitInstance();
    m_hInstance = nullptr;
    return hr;
  }

 protected:
  HINSTANCE m_hInstance = nullptr;
  IUICore* m_pUICore = nullptr;
  IUnknown* m_pModuleObject = nullptr;
};

// The UI framework's base library.
#include "platform/ui/uibase.h"

#include <algorithm>

#include "platform/ui/internal.h"
#include "platform/ui/msgbox.h"
#include "platform/win/paths.h"

using qx::ui::detail::Component;

namespace {

Component* AsComponent(IUIComponent* c) { return c ? dynamic_cast<Component*>(c) : nullptr; }

// Null also for a destroyed component, so its message box or dialog simply gets no owner window.
HWND TopHwnd(IUIComponent* c) {
  Component* comp = AsComponent(c);
  if (!comp || comp->IsDestroyed()) return nullptr;
  return comp->TopLevel()->Hwnd();
}

}  // namespace

// ---- CUIDefaultEventPoint ---------------------------------------------------------------------

HRESULT CUIDefaultEventPoint::RegisterEvent(UINT message, UIEventCallback callback, LONG flags, void* context) {
  if (!callback) return E_POINTER;
  // Nothing filters duplicates: a callback registered twice for a message is called twice unless
  // the first call handles it. Calls follow the order of registration.
  entries_.push_back(Entry{message, callback, flags, context});
  return S_OK;
}

HRESULT CUIDefaultEventPoint::ClearEvent() {
  entries_.clear();
  return S_OK;
}

HRESULT CUIDefaultEventPoint::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != __uuidof(IUIObject) && riid != __uuidof(IUIEventPoint)) return E_NOINTERFACE;
  *ppv = static_cast<IUIEventPoint*>(this);
  AddRef();
  return S_OK;
}

ULONG CUIDefaultEventPoint::Release() {
  // The count is kept in a local, as refs_ is gone once the object has deleted itself.
  ULONG n = --refs_;
  if (n == 0) delete this;
  return n;
}

// Both outputs are written only when a callback handles the event, so the caller has to set them
// beforehand; S_OK alone does not mean handled.
HRESULT CUIDefaultEventPoint::DispatchEvent(IUIComponent* component, LONG event, HWND, WPARAM wParam, LPARAM lParam,
                                            LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  // A callback may clear the registrations: call a copy.
  std::vector<Entry> calls;
  for (const Entry& e : entries_)
    if (static_cast<LONG>(e.message) == event) calls.push_back(e);
  if (calls.empty()) return S_OK;
  // A callback may drop the last outside reference; this one keeps the object alive until the loop
  // is done. After the matching Release no member may be touched.
  AddRef();
  for (const Entry& e : calls) {
    BOOL h = FALSE;
    LRESULT r = 0;
    // An exception counts as not handled: it stops here and the next callback gets its turn.
    try {
      r = e.callback(component, e.message, wParam, lParam, e.context, &h);
    } catch (...) {
      h = FALSE;
    }
    if (h) {
      *handled = TRUE;
      *result = static_cast<LONG>(r);
      break;
    }
  }
  Release();
  return S_OK;
}

// ---- CUIEventBase -----------------------------------------------------------------------------

CUIEventBase::CUIEventBase(const wchar_t* layoutFile, const wchar_t* rootId)
    : layoutFile_(layoutFile ? layoutFile : L""), rootId_(rootId ? rootId : L"") {}

CUIEventBase::~CUIEventBase() {
  Component* c = AsComponent(component_);
  if (c) {
    // The deriving class is gone already: no event may reach this object any more, so its own
    // destroy handling runs only for a component destroyed while the object lives.
    if (c->Sink() == this) c->SetSink(nullptr, false);
    c->Destroy();
  }
}

// Loads the layout under parent, with this object as event point. A live component under the same
// parent is kept and gives S_FALSE; under another parent it is destroyed and built anew. A parent
// that is not a Component compares like null.
HRESULT CUIEventBase::LoadUIComponent(IUIComponent* parent) {
  Component* current = AsComponent(component_);
  if (current && !current->IsDestroyed()) {
    Component* p = AsComponent(parent);
    if (current->Parent() == p) return S_FALSE;
    current->Destroy();  // the object's own destroy handling runs; the component then lets go of it
  }
  component_ = nullptr;
  IUIComponent* out = nullptr;
  HRESULT hr = qx::ui::detail::LoadComponent(layoutFile_.c_str(), rootId_.c_str(), parent, nullptr, this, false,
                                             skinId_, false, &out,
                                             [this](IUIComponent* built) { component_ = built; });
  if (out) out->Release();
  return hr;
}

IUIComponent* CUIEventBase::GetUIComponent() const { return component_; }

void CUIEventBase::AttachUIComponent(IUIComponent* component) {
  Component* current = AsComponent(component_);
  if (!current || current->IsDestroyed()) component_ = component;
}

HWND CUIEventBase::GetHwnd() const {
  Component* c = AsComponent(component_);
  return c && !c->IsDestroyed() ? c->Hwnd() : nullptr;
}

HRESULT CUIEventBase::ShowUIComponent(LONG command) { return component_ ? component_->Show(command) : E_FAIL; }

HRESULT CUIEventBase::IsUIComponentVisible(SHORT* visible) {
  if (!visible) return E_POINTER;
  VARIANT_BOOL v = VARIANT_FALSE;
  if (component_) component_->IsVisible(&v);
  *visible = v;
  return component_ ? S_OK : E_FAIL;
}

HRESULT CUIEventBase::SetUIComponentPosition(LONG hwndInsertAfter, LONG x, LONG y, LONG cx, LONG cy, LONG flags) {
  HWND h = GetHwnd();
  if (!h) return E_FAIL;
  // The detour by LONG_PTR extends the sign: -1 becomes the pointer value of HWND_TOPMOST and -2
  // that of HWND_NOTOPMOST, also where pointers are 64 bits wide.
  return SetWindowPos(h, reinterpret_cast<HWND>(static_cast<LONG_PTR>(hwndInsertAfter)), x, y, cx, cy,
                      static_cast<UINT>(flags))
             ? S_OK
             : E_FAIL;
}

HRESULT CUIEventBase::GetUIComponentGetRect(LONG* left, LONG* top, LONG* right, LONG* bottom) {
  if (!left || !top || !right || !bottom) return E_POINTER;
  RECT r{};
  HRESULT hr = component_ ? component_->GetRect(&r) : E_FAIL;
  if (FAILED(hr)) return hr;
  *left = r.left;
  *top = r.top;
  *right = r.right;
  *bottom = r.bottom;
  return S_OK;
}

HRESULT CUIEventBase::BringUIComponentToTop(BOOL top) {
  HWND h = GetHwnd();
  if (!h) return E_FAIL;
  SetWindowPos(h, top ? HWND_TOP : HWND_BOTTOM, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  return S_OK;
}

// component_ is not reset here, so a destroyed component can still be held, which is why GetHwnd
// and LoadUIComponent have to ask IsDestroyed.
HRESULT CUIEventBase::DestroyUIComponent() {
  if (!component_) return S_FALSE;
  return component_->Destroy();
}

HRESULT CUIEventBase::AnimateComponent(ULONG, ULONG) { return component_ ? S_OK : E_FAIL; }
HRESULT CUIEventBase::ChangeSkinColor(ULONG) { return component_ ? component_->ApplyColorize() : E_FAIL; }
HRESULT CUIEventBase::ChangeSkinTexture() { return component_ ? S_OK : E_FAIL; }
HRESULT CUIEventBase::ChangeComposition(INT) { return component_ ? S_OK : E_FAIL; }

HRESULT CUIEventBase::DispatchEvent(IUIComponent*, LONG, HWND, WPARAM, LPARAM, LONG*, BOOL*) { return S_OK; }

HRESULT CUIEventBase::QueryUIInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != __uuidof(IUIObject) && riid != __uuidof(IUIEventPoint)) return E_NOINTERFACE;
  *ppv = static_cast<IUIEventPoint*>(this);
  AddRef();
  return S_OK;
}

// ---- CUICallHelper ----------------------------------------------------------------------------

namespace {
HRESULT SetIntProp(IUIComponent* c, const wchar_t* name, LONG v) {
  auto* p = c ? dynamic_cast<IUIProperty*>(c) : nullptr;
  if (!p) return STG_E_INVALIDPARAMETER;
  VARIANT var;
  V_VT(&var) = VT_I4;
  V_I4(&var) = v;
  return p->SetProperty(name, var);
}

// A failure gives 0 (no component, no IUIProperty, a failed read, a value that does not convert),
// so the caller can't tell it from a real 0.
LONG GetIntProp(IUIComponent* c, const wchar_t* name) {
  auto* p = c ? dynamic_cast<IUIProperty*>(c) : nullptr;
  if (!p) return 0;
  VARIANT var;
  VariantInit(&var);
  if (FAILED(p->GetProperty(name, &var))) return 0;
  VARIANT i;
  VariantInit(&i);
  // Converts a property kept as another type, such as the string "12" to 12. The number needs no
  // clearing, while var may own a string and is cleared after the conversion.
  LONG v = SUCCEEDED(VariantChangeType(&i, &var, 0, VT_I4)) ? V_I4(&i) : 0;
  VariantClear(&var);
  return v;
}
}  // namespace

HRESULT CUICallHelper::put_Caption(LPCWSTR caption) {
  auto* p = component_ ? dynamic_cast<IUIProperty*>(component_.GetInterfacePtr()) : nullptr;
  if (!p) return STG_E_INVALIDPARAMETER;
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  // The BSTR belongs to this method: it lives through SetProperty and VariantClear frees it. A
  // null caption sets an empty one.
  V_BSTR(&v) = SysAllocString(caption ? caption : L"");
  HRESULT hr = p->SetProperty(L"Caption", v);
  VariantClear(&v);
  return hr;
}

CString CUICallHelper::get_Caption() {
  auto* p = component_ ? dynamic_cast<IUIProperty*>(component_.GetInterfacePtr()) : nullptr;
  if (!p) return CString();
  VARIANT v;
  VariantInit(&v);
  if (FAILED(p->GetProperty(L"Caption", &v))) return CString();
  CString s = V_VT(&v) == VT_BSTR && V_BSTR(&v) ? CString(V_BSTR(&v)) : CString();
  VariantClear(&v);
  return s;
}

HRESULT CUICallHelper::put_Visible(BOOL visible) { return SetIntProp(component_, L"Visible", visible ? 1 : 0); }
// Compares with 0 instead of 1, as a true VARIANT_BOOL can convert to -1.
BOOL CUICallHelper::get_Visible() { return GetIntProp(component_, L"Visible") != 0; }
HRESULT CUICallHelper::put_Enable(BOOL enable) { return SetIntProp(component_, L"Enable", enable ? 1 : 0); }
HRESULT CUICallHelper::put_Left(LONG v) { return SetIntProp(component_, L"Left", v); }
HRESULT CUICallHelper::put_Top(LONG v) { return SetIntProp(component_, L"Top", v); }
HRESULT CUICallHelper::put_Width(LONG v) { return SetIntProp(component_, L"Width", v); }
HRESULT CUICallHelper::put_Height(LONG v) { return SetIntProp(component_, L"Height", v); }
LONG CUICallHelper::get_Left() { return GetIntProp(component_, L"Left"); }
LONG CUICallHelper::get_Top() { return GetIntProp(component_, L"Top"); }
LONG CUICallHelper::get_Width() { return GetIntProp(component_, L"Width"); }
LONG CUICallHelper::get_Height() { return GetIntProp(component_, L"Height"); }

HWND CUICallHelper::get_Hwnd() {
  HWND h = nullptr;
  if (component_) component_->GetHwnd(&h);
  return h;
}

HRESULT CUICallHelper::Update() { return component_ ? component_->Update(0, 1) : E_POINTER; }

HRESULT CUICallHelper::GetScreenRect(RECT* rect) { return component_ ? component_->GetScreenRect(rect) : E_POINTER; }


CUIDefaultEventPoint* CUICallHelper::UIEventPointInterface() {
  Component* c = AsComponent(component_);
  return c ? c->DefaultPoint() : nullptr;
}

int CUICallHelper::UIMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  return qx::ui::ShowMessageBox(owner, text, caption, flags);
}

int CUICallHelper::UIMessageBox(IUIComponent* owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  return qx::ui::ShowMessageBox(TopHwnd(owner), text, caption, flags);
}

// ---- CUIHelper --------------------------------------------------------------------------------

HRESULT CUIHelper::LoadUIComponent2(LONG owner, LPCWSTR layout, LPCWSTR rootId, IUIComponent* parent,
                                    IUIEventPoint* eventPoint, IUIComponent** component) {
  // owner goes where CUIEventBase::LoadUIComponent passes its skinId_; the argument that DoModal
  // fills with its parent window stays null. The caller takes over the reference in component, as
  // the balloon tip does with Attach.
  return qx::ui::detail::LoadComponent(layout, rootId, parent, nullptr, eventPoint, true, owner, false, component);
}

// ---- CDialogHelper ----------------------------------------------------------------------------

CDialogHelper::CDialogHelper(IUIComponent* parent, const wchar_t* layoutFile, const wchar_t* windowId)
    : parent_(TopHwnd(parent)), layoutFile_(layoutFile ? layoutFile : L""), windowId_(windowId ? windowId : L"") {}

CDialogHelper::CDialogHelper(HWND parent, const wchar_t* layoutFile, const wchar_t* windowId)
    : parent_(parent), layoutFile_(layoutFile ? layoutFile : L""), windowId_(windowId ? windowId : L"") {}

// Loads the dialog, runs a nested message loop until the dialog ends and gives its result; -1 is
// returned if it could not be loaded.
int CDialogHelper::DoModal(IUIEventPoint* eventPoint, LONG) {
  IUIComponent* out = nullptr;
  HRESULT hr = qx::ui::detail::LoadComponent(layoutFile_.c_str(), windowId_.c_str(), nullptr, parent_, eventPoint,
                                             true, 0, true, &out);
  if (FAILED(hr) || !out) return -1;
  Component* dlg = AsComponent(out);
  // Remembered so that an owner that was disabled already, say by an outer dialog, is not enabled
  // when this one closes.
  bool ownerWasEnabled = parent_ && IsWindowEnabled(parent_);
  if (ownerWasEnabled) EnableWindow(parent_, FALSE);
  qx::gui::MessageLoop loop;
  dlg->BeginModal(&loop);
  if (!dlg->ModalEnded() && !dlg->IsDestroyed()) ShowWindow(dlg->Hwnd(), SW_SHOW);
  qx::ui::detail::DialogOpened(dlg);
  int result;
  if (!dlg->ModalEnded()) {
    int code = loop.Run();
    // A stored dialog result goes first; without one, a loop ended by quit gives 0 and otherwise
    // the loop's own code counts.
    result = dlg->ModalEnded() ? dlg->ModalResult() : (loop.EndedByQuit() ? 0 : code);
  } else {
    result = dlg->ModalResult();
  }
  // loop is a local, so the dialog must let go of its address before this method returns.
  dlg->BeginModal(nullptr);
  qx::ui::detail::DialogClosed(dlg);
  // The owner is enabled before the dialog goes, as Windows hands activation to another window if
  // the owner is still disabled then. It may have been destroyed while the loop ran, hence
  // IsWindow.
  if (ownerWasEnabled && IsWindow(parent_)) EnableWindow(parent_, TRUE);
  dlg->Destroy();
  out->Release();
  return result;
}

// component need not be the dialog itself: ModalRoot looks up the one to end. The window is
// destroyed by DoModal afterwards, not here.
HRESULT CDialogHelper::EndDialog(IUIComponent* component, int result) {
  if (!component) return E_POINTER;
  Component* c = AsComponent(component);
  Component* root = c ? c->ModalRoot() : nullptr;
  if (!root) return E_FAIL;
  root->EndModal(result);
  return S_OK;
}

// ---- MultiMonitor -----------------------------------------------------------------------------

RECT MultiMonitor::GetVirtualScreenRect() {
  auto ms = qx::ui::wm::GetMonitors();
  RECT v = ms.empty() ? RECT{0, 0, 0, 0} : ms[0].monitor;
  for (const auto& m : ms) UnionRect(&v, &v, &m.monitor);
  return v;
}

// Gives the work area, without the taskbar, not the whole monitor. Without a window the primary
// monitor counts, then the first, then an empty rectangle.
RECT MultiMonitor::GetScreenRect(HWND hwnd) {
  if (!hwnd) {
    auto ms = qx::ui::wm::GetMonitors();
    for (const auto& mon : ms)
      if (mon.primary) return mon.work;
    return ms.empty() ? RECT{0, 0, 0, 0} : ms[0].work;
  }
  MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
  GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &mi);
  return mi.rcWork;
}

// The rectangle has to fit one monitor's work area whole, edges included; one that spans two
// adjoining monitors gives false.
bool MultiMonitor::IsRectInScreenWorkArea(const RECT& rect) {
  for (const auto& m : qx::ui::wm::GetMonitors()) {
    if (rect.left >= m.work.left && rect.top >= m.work.top && rect.right <= m.work.right && rect.bottom <= m.work.bottom)
      return true;
  }
  return false;
}

int MultiMonitor::GetTaskBarPosCurrentMonitor(HWND hwnd, RECT* taskbarRect) {
  MONITORINFO mi{sizeof(MONITORINFO), {}, {}, 0};
  HMONITOR m = hwnd ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY) : nullptr;
  if (!m || !GetMonitorInfoW(m, &mi)) {
    // Reached for a null hwnd too. Without m each monitor overwrites the last until the primary
    // one ends the search, so with no primary the last in the list counts.
    for (const auto& mon : qx::ui::wm::GetMonitors()) {
      if (mon.primary || !m) {
        mi.rcMonitor = mon.monitor;
        mi.rcWork = mon.work;
        if (mon.primary) break;
      }
    }
  }
  int edge = qx::ui::wm::TaskbarEdge(mi.rcMonitor, mi.rcWork);
  RECT r = mi.rcMonitor;
  // Cuts the monitor down to the strip beside the work area: monitor (0, 0, 1280, 1024) with work
  // area (60, 0, 1280, 1024) has edge 0, gives (0, 0, 60, 1024) and returns 1. Edge 4 gives an
  // empty rectangle and 0.
  switch (edge) {
    case 0: r.right = mi.rcWork.left; break;
    case 1: r.bottom = mi.rcWork.top; break;
    case 2: r.left = mi.rcWork.right; break;
    case 3: r.top = mi.rcWork.bottom; break;
    default: r = RECT{0, 0, 0, 0}; break;
  }
  if (taskbarRect) *taskbarRect = r;
  // ABE order (left, top, right, bottom) shifted so that 0 means no taskbar.
  return edge == 4 ? 0 : edge + 1;
}

CString MakeAbsoluteResPath(const wchar_t* relative) {
  const std::wstring rel = relative ? relative : L"";
  // A leading slash or a drive letter with something after the colon marks a path to return as it
  // is.
  if (!rel.empty() && (rel[0] == L'\\' || rel[0] == L'/' || (rel.size() > 2 && rel[1] == L':'))) return CString(rel.c_str());
  // No separator is added after the directory, so GetExecutableDir has to end with one. A null or
  // empty name gives the uiresources directory.
  return CString((qx::GetExecutableDir() + L"uiresources\\" + rel).c_str());
}

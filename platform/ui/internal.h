// Inside the UI framework: the component object and the plumbing between the window manager, the
// components, the UI core and the message-box service. Not for the layer.
#pragma once
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/layout.h"
#include "platform/ui/superlist.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/uicore.h"
#include "platform/ui/webpage.h"
#include "platform/zqcore/guiloop.h"

class CUIDefaultEventPoint;
typedef void* HGDIOBJ;

namespace qx::ui {
bool LayoutIntegerProperty(const std::wstring& name);

namespace detail {

// The installed secure-edit value form (SetSecureEditCodec).
struct SecureCodecState {
  std::mutex mu;
  SecureEditCodec toStored;
  SecureEditCodec fromStored;
};
SecureCodecState& SecureCodec();

// Window manager -> components.
bool DestroyComponentWindow(HWND hwnd);
bool ComponentWindowText(HWND hwnd, std::wstring* text);
LONG FontHeight(HGDIOBJ font);
// The width of text in a font of that height (as GetTextExtentExPointW measures).
LONG MeasureTextWidth(const std::wstring& text, LONG fontHeight);

class Component;

// A component of a live (or destroyed) layout. Reference counted; the parent holds its children,
// the framework holds each top-level window until it is destroyed. A top-level pop-up menu is the
// exception: the framework destroys it once it is neither shown nor held by anyone else, so a
// holder may let go of a shown menu and it stays up until an item is chosen or it is dismissed.
class Component final : public IUIComponent, public IUIProperty, public ISuperListView {
 public:
  // Builds the tree of node under parent (null: a top-level window owned by owner) and creates
  // its windows. The caller gets one reference.
  static Component* Build(const LayoutNode& node, Component* parent, HWND owner, const std::wstring& layoutPath,
                          LONG skinId);
  // A component made at run time (menu items appended by command).
  static Component* MakeChild(Component* parent, const std::wstring& kind, const std::wstring& id, size_t position);

  // IUnknown
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override;

  // IUIComponent
  HRESULT GetID(BSTR* id) override;
  HRESULT GetKind(BSTR* kind) override;
  HRESULT FindChild(LPCWSTR id, IUIComponent** child) override;
  HRESULT GetParent(IUIComponent** parent) override;
  HRESULT GetTopLevel(IUIComponent** top) override;
  HRESULT GetChildCount(LONG* count) override;
  HRESULT GetChild(LONG index, IUIComponent** child) override;
  HRESULT DoCommand(LONG command, IXParam* param) override;
  HRESULT GetHwnd(HWND* hwnd) override;
  HRESULT Show(LONG command) override;
  HRESULT IsVisible(VARIANT_BOOL* visible) override;
  HRESULT GetRect(RECT* rect) override;
  HRESULT SetRect(const RECT* rect, LONG flags) override;
  HRESULT GetScreenRect(RECT* rect) override;
  HRESULT Update(LONG a, LONG b) override;
  HRESULT Invalidate(const RECT* rect, BOOL erase) override;
  HRESULT ApplyColorize() override;
  HRESULT SetFocus() override;
  HRESULT GetEventPoint(IUIEventPoint** point) override;
  HRESULT GetEventSink(IUIEventPoint** sink) override;
  HRESULT Destroy() override;
  HRESULT GetSkinID(LONG* skinId) override;

  // IUIProperty
  HRESULT GetProperty(LPCWSTR name, VARIANT* value) override;
  HRESULT SetProperty(LPCWSTR name, VARIANT value) override;
  HRESULT GetPropertyById(LONG id, VARIANT* value) override;
  HRESULT SetPropertyById(LONG id, VARIANT value) override;

  // ISuperListView (list components only)
  HRESULT AddItem(ISuperListItem* row, ISuperListItem* parent) override;
  HRESULT RemoveItem(ISuperListItem* row) override;
  HRESULT SortItems(ISuperListItem* parent, ISuperListItemCompare* compare, LONGLONG userValue) override;
  HRESULT GetItemCount(LONG* count) override;
  HRESULT GetItem(LONG index, ISuperListItem** row) override;
  HRESULT SelectItem(ISuperListItem* row) override;
  HRESULT RemoveAllItems() override;
  HRESULT RecalcLayout() override;

  // ---- framework side ----
  const std::wstring& Id() const { return id_; }
  const std::wstring& Kind() const { return kind_; }
  const std::wstring& LayoutPath() const { return layoutPath_; }
  HWND Hwnd() const { return hwnd_; }
  Component* Parent() const { return parent_; }
  const std::vector<Component*>& Children() const { return children_; }
  bool IsDestroyed() const { return destroyed_; }
  bool IsLayoutRoot() const { return layoutRoot_; }
  Component* TopLevel();
  bool EffectivelyVisible() const;
  bool OwnVisible() const;

  // The event point of the layout whose root this is; owned: a reference is held.
  void SetSink(IUIEventPoint* sink, bool owned);
  IUIEventPoint* Sink() const { return sink_; }
  // The nearest layout root at or above this component that has a sink.
  Component* SinkOwner();

  CUIDefaultEventPoint* DefaultPoint();
  // Text without the WM_GETTEXT guard (dump, driver).
  std::wstring RawText() const;
  void SetRawText(const std::wstring& text);
  std::vector<std::wstring> Entries() const { return entries_; }
  int Selected() const { return selected_; }
  int CheckState() const { return check_; }
  std::vector<std::wstring> Navigations() const { return navigations_; }
  std::vector<std::wstring> WebHistory() const { return webHistory_; }
  // A web control's page runs a script call; false (nothing runs) while no page is loaded.
  bool RunPageScript(const std::wstring& name, const std::vector<JsArg>& args);
  std::vector<LONG> Commands() const { return commands_; }
  std::wstring SecureValue() const { return secureValue_; }
  void SetSecureValue(const std::wstring& v) { secureValue_ = v; }
  // A password box (a secure edit, an id naming a password, a "Password" property): what it holds is
  // never printed.
  bool IsSecret() const;
  // name=value of the properties that describe the control (for the dump).
  std::vector<std::pair<std::wstring, std::wstring>> DescribeProperties() const;

  // Events.
  LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
  // 273 from this control with the notification code; bubbles up the sinks until one handles it.
  // Items of a tracked menu go to the menu's event point and close the menu.
  void FireCommand(WORD code);
  // 2026 to the sink of this layout root and of every layout root above it.
  void FireCreated();
  // 78 with a UINotifyRecord of this control and code to the layouts above it, nearest first, until
  // one handles it.
  void FireNotify(UINT code);
  void SelectEntry(int index, bool notify);
  // 5041 about one of this list's rows to the layouts above it, nearest first, until one handles it.
  void FireListNotify(const wchar_t* name, ISuperListItem* row);
  const std::vector<ISuperListItem*>& Rows() const { return rows_; }
  void SetCheck(int state);
  bool IsTrackedMenu() const { return trackPoint_ != nullptr || tracking_; }
  void CloseMenu();
  // Closes every shown pop-up menu but keep's (one menu is shown at a time; input elsewhere
  // dismisses it). keep may be null.
  static void DismissMenusExcept(Component* keep);
  // Closes every shown pop-up menu whose items go to point.
  static void DismissMenusReportingTo(IUIEventPoint* point);
  static void DismissMenus(Component* keep, IUIEventPoint* point);
  // The shown pop-up menu that c lies in, or null.
  static Component* TrackedMenuOf(Component* c);

  // Modal dialog state (CDialogHelper). A dialog may be ended before its loop runs (from its 2026
  // handler); the loop then returns at once.
  void MarkDialog() { dialog_ = true; }
  bool IsDialog() const { return dialog_; }
  void BeginModal(qx::gui::MessageLoop* loop) { modalLoop_ = loop; }
  void EndModal(int result);
  bool ModalEnded() const { return modalEnded_; }
  int ModalResult() const { return modalResult_; }
  // The nearest modal dialog at or above this component.
  Component* ModalRoot();

 private:
  Component() = default;
  ~Component();
  void ApplyNode(const LayoutNode& node);
  void CreateWindows(HWND owner);
  bool DispatchTo(Component* owner, LONG event, WPARAM wParam, LPARAM lParam, LONG* result);
  void StoreProperty(std::wstring_view name, const VARIANT& value);
  void FitWidthToText(const std::wstring& text);
  const VARIANT* FindProperty(std::wstring_view name) const;
  HRESULT ListCommand(LONG command, IXParam* param);
  HRESULT MenuCommand(LONG command, IXParam* param);
  HRESULT WebCommand(LONG command, IXParam* param);
  void KeepPostRequest(IXParam* param);
  bool IsEditKind() const;
  // A compound edit's inner edit (its first "edit" descendant), whose text is its "Caption"; null
  // for every other kind.
  Component* InnerEdit() const;

  std::atomic<ULONG> refs_{1};
  std::wstring id_;
  std::wstring kind_;
  std::wstring layoutPath_;
  LONG skinId_ = 0;
  bool layoutRoot_ = false;
  bool destroyed_ = false;
  Component* parent_ = nullptr;
  std::vector<Component*> children_;
  HWND hwnd_ = nullptr;
  // Geometry and visibility before the window exists.
  RECT initRect_{0, 0, 0, 0};
  bool haveLeft_ = false, haveTop_ = false, haveWidth_ = false, haveHeight_ = false;
  bool initVisible_ = true;
  std::vector<std::pair<std::wstring, _variant_t>> props_;
  std::map<LONG, _variant_t> idProps_;
  IUIEventPoint* sink_ = nullptr;
  bool sinkOwned_ = false;
  CUIDefaultEventPoint* defaultPoint_ = nullptr;
  std::vector<std::wstring> entries_;
  std::vector<ISuperListItem*> rows_;  // references
  void ReleaseRows();
  int selected_ = -1;
  int check_ = 0;
  int slide_ = 0;  // a slide show's current slide, from 0
  LONG selStart_ = 0, selEnd_ = 0;
  std::wstring secureValue_;
  LONG secureMode_ = 0;
  std::vector<std::wstring> navigations_;
  IUnknownPtr scriptObject_;
  std::wstring scriptName_;
  std::unique_ptr<WebBrowser> browser_;
  std::vector<std::wstring> webHistory_;
  bool pageLoaded_ = false;
  unsigned navigationSerial_ = 0;
  void PageLoaded(unsigned serial);
  std::vector<LONG> commands_;
  IUIEventPoint* trackPoint_ = nullptr;  // a reference while a menu is tracked
  bool tracking_ = false;
  bool frameworkHeld_ = false;  // a top-level the framework keeps a reference on
  qx::gui::MessageLoop* menuLoop_ = nullptr;
  qx::gui::MessageLoop* modalLoop_ = nullptr;
  bool dialog_ = false;
  bool modalEnded_ = false;
  int modalResult_ = 0;
};

// Every live component by window; null for other windows. A reference is taken.
Component* ComponentFromHwnd(HWND hwnd);
// The top-level components, front of the z-order first (references taken).
std::vector<Component*> TopLevelComponents();
// Releases a vector of references.
void ReleaseAll(std::vector<Component*>& v);

// Loads root rootId of the layout under parent (or as a top-level window owned by owner), gives
// it the sink and fires 2026. One reference for the caller.
// onBuilt runs after the tree exists and before 2026 is fired.
HRESULT LoadComponent(const wchar_t* layout, const wchar_t* rootId, IUIComponent* parent, HWND owner,
                      IUIEventPoint* sink, bool sinkOwned, LONG skinId, bool dialog, IUIComponent** out,
                      const std::function<void(IUIComponent*)>& onBuilt = nullptr);

// The thread's window messages pass here before dispatch: global pre-processors, then message
// filters (the event points of live layouts, then registered adapters).
bool PreTranslate(const MSG& msg);
// Registered with the UI core.
std::vector<IGlobalUIMessagePreProcess*> PreProcessors();  // references taken
std::vector<IUIWin32MessageFilter*> AdapterFilters();      // references taken (layer proxy)
std::vector<IUIWin32MessageFilter*> RegisteredFilters();   // references taken (UI core)

// The message-box service's part for modal dialogs.
void DialogOpened(Component* root);
void DialogClosed(Component* root);

// The object's identity (its IUnknown, no reference kept), for telling two pointers to one object.
inline IUnknown* Identity(IUnknown* p) {
  IUnknown* u = nullptr;
  if (p && SUCCEEDED(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u))) && u) {
    u->Release();
    return u;
  }
  return p;
}

// An object of the framework that lives for the process (the UI core's managers, the layer proxy):
// counting is kept for form, it is never deleted.
template <class I>
class Static : public I {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != __uuidof(I)) return E_NOINTERFACE;
    *ppv = static_cast<I*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
};

}  // namespace detail
}  // namespace qx::ui

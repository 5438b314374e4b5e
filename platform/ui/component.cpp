// Components: the tree built from a layout, their windows, properties, commands and events.
#include <algorithm>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "platform/base/codepage.h"
#include "platform/ui/internal.h"
#include "platform/ui/nocase.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/win/module.h"

namespace qx::ui::detail {

SecureCodecState& SecureCodec() {
  static auto* s = new SecureCodecState;
  return *s;
}

namespace {

// Without a codec the text passes through unchanged. The codec runs with s.mu held, so it must not
// call SetSecureEditCodec or a secure edit's value commands, which would lock the same mutex
// again.
std::wstring SecureToStored(const std::wstring& text) {
  SecureCodecState& s = SecureCodec();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.toStored ? s.toStored(text) : text;
}
std::wstring SecureFromStored(const std::wstring& text) {
  SecureCodecState& s = SecureCodec();
  std::lock_guard<std::mutex> lock(s.mu);
  return s.fromStored ? s.fromStored(text) : text;
}


// Guards the two registries below. It is not recursive, so nothing that may come back here, such
// as Release, Destroy or an event handler, can be called while it is held.
std::mutex g_mu;
std::unordered_map<HWND, Component*> g_byHwnd;  // raw: removed when the component is destroyed
std::vector<Component*> g_topLevels;            // references

std::wstring Lower(const std::wstring& s) {
  std::wstring r = s;
  for (auto& ch : r) ch = FoldCase(ch);
  return r;
}

bool Is(const std::wstring& kind, std::initializer_list<const wchar_t*> kinds) {
  for (const wchar_t* k : kinds)
    if (kind == k) return true;
  return false;
}

bool WindowKind(const std::wstring& kind) { return Is(kind, {L"window", L"dialog", L"panel", L"page", L"frame"}); }

// VARIANT_TRUE is -1, so a plain conversion would give -1 for true; booleans are turned into 1 or
// 0 first. *out is written only on success, which lets callers preset a default.
bool ToInt(const VARIANT& v, LONG* out) {
  VARIANT t;
  VariantInit(&t);
  if (V_VT(&v) == VT_BOOL) {
    *out = V_BOOL(&v) ? 1 : 0;
    return true;
  }
  if (FAILED(VariantChangeType(&t, &v, 0, VT_I4))) return false;
  *out = V_I4(&t);
  return true;
}

// Copies by SysStringLen and not up to the first null, so text with embedded nulls survives; a
// null BSTR counts as empty text.
bool ToText(const VARIANT& v, std::wstring* out) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
  *out = V_BSTR(&t) ? std::wstring(V_BSTR(&t), SysStringLen(V_BSTR(&t))) : std::wstring();
  VariantClear(&t);
  return true;
}

HRESULT PutInt(VARIANT* out, LONG v) {
  V_VT(out) = VT_I4;
  V_I4(out) = v;
  return S_OK;
}

HRESULT PutText(VARIANT* out, const std::wstring& s) {
  V_VT(out) = VT_BSTR;
  V_BSTR(out) = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return S_OK;
}

std::wstring XParamText(IXParam* p, const wchar_t* name) {
  BSTR b = nullptr;
  if (!p || FAILED(p->GetStringByName(name, &b))) return L"";
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// On false, *out stays as it was, which is how DoCommand and MenuCommand get their defaults. An
// empty value is refused explicitly, since converting VT_EMPTY would succeed with 0.
bool XParamInt(IXParam* p, const wchar_t* name, LONG* out) {
  if (!p) return false;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(p->GetValueByName(name, &v))) return false;
  bool ok = V_VT(&v) != VT_EMPTY && ToInt(v, out);
  VariantClear(&v);
  return ok;
}

// Holds a reference for the whole message, because handling it may destroy the component. A window
// that is not in the registry gets 0.
LRESULT CALLBACK ComponentProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  Component* c = ComponentFromHwnd(hwnd);
  if (!c) return 0;
  LRESULT r = c->WindowProc(msg, wParam, lParam);
  c->Release();
  return r;
}

}  // namespace

// ---- registry ---------------------------------------------------------------------------------

Component* ComponentFromHwnd(HWND hwnd) {
  // The reference is taken while the lock is held, so the entry cannot be removed between the
  // lookup and AddRef. The caller must release it.
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_byHwnd.find(hwnd);
  if (it == g_byHwnd.end()) return nullptr;
  it->second->AddRef();
  return it->second;
}

// Follows the window manager's z-order; a component whose window is not in that list is left out.
// Each result carries a reference, so the caller has to finish with ReleaseAll.
std::vector<Component*> TopLevelComponents() {
  std::vector<Component*> out;
  std::vector<HWND> z = qx::ui::wm::ZOrder();
  std::lock_guard<std::mutex> lock(g_mu);
  for (HWND h : z) {
    for (Component* c : g_topLevels) {
      if (c->Hwnd() == h) {
        c->AddRef();
        out.push_back(c);
      }
    }
  }
  return out;
}

void ReleaseAll(std::vector<Component*>& v) {
  for (Component* c : v) c->Release();
  v.clear();
}

bool DestroyComponentWindow(HWND hwnd) {
  Component* c = ComponentFromHwnd(hwnd);
  if (!c) return false;
  c->Destroy();
  c->Release();
  return true;
}

bool ComponentWindowText(HWND hwnd, std::wstring* text) {
  Component* c = ComponentFromHwnd(hwnd);
  if (!c) return false;
  *text = c->RawText();
  c->Release();
  return true;
}

// ---- building ---------------------------------------------------------------------------------

namespace {
// A control that a library provides ("Library" names it) is built only while that library is
// loaded, as a control registered by the library exists only then.
bool LibraryLoaded(const LayoutNode& node) {
  // The first property of that name decides. An empty value counts as not loaded, and a node
  // without the property is built in any case.
  for (const auto& [name, value] : node.props)
    if (SameNoCase(name, L"library")) return !value.empty() && GetModuleHandleW(value.c_str()) != nullptr;
  return true;
}
}  // namespace

// Returns the component with one reference for the caller; a child has its parent's as well. The
// node is applied before the window is created because CreateWindows reads position, size and
// visibility from it, and the children follow because their windows need this one as parent.
Component* Component::Build(const LayoutNode& node, Component* parent, HWND owner, const std::wstring& layoutPath,
                            LONG skinId) {
  Component* c = new Component();
  c->id_ = node.id;
  c->kind_ = node.kind;
  c->layoutPath_ = layoutPath;
  c->skinId_ = skinId;
  c->ApplyNode(node);
  if (parent) {
    c->parent_ = parent;
    c->AddRef();  // the parent's
    parent->children_.push_back(c);
  }
  c->CreateWindows(owner);
  for (const LayoutNode& child : node.children) {
    // Skips the child with everything below it; the node that Build was first called for is not
    // checked.
    if (!LibraryLoaded(child)) continue;
    Component* k = Build(child, c, nullptr, layoutPath, skinId);
    k->Release();
  }
  return c;
}

// The new child starts at the end of the list and is moved only if the position lies before that.
// With children a, b, c and position 1, the list is first a, b, c, x and then a, x, b, c; position
// 3 leaves x at the end. The caller gets a reference to release.
Component* Component::MakeChild(Component* parent, const std::wstring& kind, const std::wstring& id, size_t position) {
  LayoutNode node;
  node.kind = kind;
  node.id = id;
  Component* c = Build(node, parent, nullptr, parent->layoutPath_, parent->skinId_);
  // Build appended it; move it to its position.
  auto& kids = parent->children_;
  if (position < kids.size() - 1) {
    kids.pop_back();
    kids.insert(kids.begin() + static_cast<long>(position), c);
  }
  return c;
}

// Sorts a node's texts into start values for CreateWindows, the check state and general
// properties. At this stage initRect_ holds the width in right and the height in bottom, not
// edges. Of two properties with the same name the later one wins.
void Component::ApplyNode(const LayoutNode& node) {
  for (const auto& prop : node.props) {
    const auto& name = prop.first;
    const auto& text = prop.second;
    auto is = [&name](std::wstring_view k) { return SameNoCase(name, k); };
    LONG n = 0;
    bool isInt = false;
    if (qx::ui::LayoutIntegerProperty(name)) {
      try {
        // stol reads the leading number and ignores the rest, so "12px" gives 12. Text without a
        // number, or out of range, throws and leaves isInt false; a size is then kept as a plain
        // text property and not used for the window.
        n = static_cast<LONG>(std::stol(text));
        isInt = true;
      } catch (...) {
      }
    }
    if (is(L"visible")) {
      // Only a readable 0 hides the component; unreadable text leaves it visible.
      initVisible_ = !isInt || n != 0;
    } else if (is(L"left") && isInt) {
      initRect_.left = n;
      haveLeft_ = true;
    } else if (is(L"top") && isInt) {
      initRect_.top = n;
      haveTop_ = true;
    } else if (is(L"width") && isInt) {
      initRect_.right = n;
      haveWidth_ = true;
    } else if (is(L"height") && isInt) {
      initRect_.bottom = n;
      haveHeight_ = true;
    } else if (is(L"check") && isInt) {
      check_ = n;
    } else if (is(L"caption") || is(L"text")) {
      StoreProperty(L"Caption", _variant_t(text.c_str()));
    } else if (isInt) {
      StoreProperty(name, _variant_t(static_cast<int>(n)));
    } else {
      StoreProperty(name, _variant_t(text.c_str()));
    }
  }
  for (const auto& [id, text] : node.idProps) {
    if (id == 78) {
      StoreProperty(L"Caption", _variant_t(text.c_str()));
    } else {
      idProps_[id] = _variant_t(text.c_str());
    }
  }
  entries_ = node.entries;
  // Comes after entries_ is set, as the range check needs the count: with three entries, Select 2
  // is taken and 3 is ignored.
  if (const VARIANT* sel = FindProperty(L"Select")) {
    LONG n;
    if (ToInt(*sel, &n) && n >= 0 && n < static_cast<LONG>(entries_.size())) selected_ = n;
  }
}

// Works out the rectangle from the node's values, filling gaps with defaults by kind, then creates
// and registers the window. A child's position counts from its parent's client area, a top-level
// one's from the screen.
void Component::CreateWindows(HWND owner) {
  LONG defW = 100, defH = 24;
  if (WindowKind(kind_) || kind_ == L"web" || kind_ == L"list") {
    defW = 400;
    defH = 300;
  } else if (kind_ == L"menu") {
    defW = 160;
    defH = 200;
  }
  RECT r{};
  if (parent_) {
    RECT pr{};
    GetClientRect(parent_->hwnd_, &pr);
    if (WindowKind(kind_) && !haveWidth_) defW = pr.right;
    if (WindowKind(kind_) && !haveHeight_) defH = pr.bottom;
    LONG w = haveWidth_ ? initRect_.right : defW;
    LONG h = haveHeight_ ? initRect_.bottom : defH;
    LONG x = haveLeft_ ? initRect_.left : 0;
    LONG y = haveTop_ ? initRect_.top : 0;
    r = RECT{x, y, x + w, y + h};
  } else {
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    LONG w = haveWidth_ ? initRect_.right : defW;
    LONG h = haveHeight_ ? initRect_.bottom : defH;
    // Centred in the work area when no position is given: with left 0, right 1920 and width 400
    // this is 0 + (1920 - 0 - 400) / 2 = 760.
    LONG x = haveLeft_ ? initRect_.left : work.left + (work.right - work.left - w) / 2;
    LONG y = haveTop_ ? initRect_.top : work.top + (work.bottom - work.top - h) / 2;
    r = RECT{x, y, x + w, y + h};
  }
  std::wstring cls = L"QXUI." + kind_;
  hwnd_ = qx::ui::wm::CreateWindowRecord(parent_ ? parent_->hwnd_ : nullptr, owner, cls.c_str(), r, initVisible_,
                                         &ComponentProc);
  std::lock_guard<std::mutex> lock(g_mu);
  g_byHwnd[hwnd_] = this;
  if (!parent_) {
    AddRef();  // the framework's, until destroyed
    frameworkHeld_ = true;
    g_topLevels.push_back(this);
  }
}

Component::~Component() {
  ReleaseRows();
  // A child can outlive this component if someone else holds it, so its parent_ is cleared before
  // the release and does not dangle.
  for (Component* k : children_) {
    k->parent_ = nullptr;
    k->Release();
  }
  children_.clear();
  if (sinkOwned_ && sink_) sink_->Release();
  if (trackPoint_) trackPoint_->Release();
  if (defaultPoint_) defaultPoint_->Release();
  // Only for a component on which Destroy never ran; Destroy itself removes the registry entry and
  // the window record.
  if (!destroyed_ && hwnd_) {
    {
      std::lock_guard<std::mutex> lock(g_mu);
      g_byHwnd.erase(hwnd_);
    }
    qx::ui::wm::DeleteWindowRecord(hwnd_);
  }
}

// ---- IUnknown ---------------------------------------------------------------------------------

HRESULT Component::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid == IID_IUnknown || riid == __uuidof(IUIObject) || riid == __uuidof(IUIComponent)) {
    *ppv = static_cast<IUIComponent*>(this);
  } else if (riid == __uuidof(IUIProperty)) {
    *ppv = static_cast<IUIProperty*>(this);
  } else if (riid == __uuidof(ISuperListView) && kind_ == L"list") {
    *ppv = static_cast<ISuperListView*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Component::Release() {
  // The count is copied because the object may be gone by the return. In the menu branch,
  // tracking_ protects a shown menu, which needs no outside holder, and destroyed_ keeps the
  // releases inside Destroy from starting it again.
  ULONG n = --refs_;
  if (n == 0) {
    delete this;
  } else if (n == 1 && frameworkHeld_ && kind_ == L"menu" && !tracking_ && !destroyed_) {
    Destroy();  // a closed menu nobody holds: nothing can show it again
  }
  return n;
}

// ---- tree -------------------------------------------------------------------------------------

HRESULT Component::GetID(BSTR* id) {
  if (!id) return E_POINTER;
  *id = SysAllocString(id_.c_str());
  return S_OK;
}

HRESULT Component::GetKind(BSTR* kind) {
  if (!kind) return E_POINTER;
  *kind = SysAllocString(kind_.c_str());
  return S_OK;
}

HRESULT Component::FindChild(LPCWSTR id, IUIComponent** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (!id || !*id) return E_INVALIDARG;
  const std::wstring_view want(id);
  // Breadth first: the nearest match wins.
  std::vector<Component*> queue(children_.begin(), children_.end());
  // Walks by index, since the insert below may move the vector's storage. If a and b are the
  // children, a holding x and b holding y, the order is a, b, x, y.
  for (size_t head = 0; head < queue.size(); ++head) {
    Component* c = queue[head];
    if (SameNoCase(c->id_, want)) {
      c->AddRef();
      *child = c;
      return S_OK;
    }
    queue.insert(queue.end(), c->children_.begin(), c->children_.end());
  }
  return E_FAIL;
}

HRESULT Component::GetParent(IUIComponent** parent) {
  if (!parent) return E_POINTER;
  *parent = parent_;
  // A root is not an error: S_FALSE comes with a null parent, so a caller that checks with
  // SUCCEEDED must still test the pointer.
  if (!parent_) return S_FALSE;
  parent_->AddRef();
  return S_OK;
}

Component* Component::TopLevel() {
  Component* c = this;
  while (c->parent_) c = c->parent_;
  return c;
}

HRESULT Component::GetTopLevel(IUIComponent** top) {
  if (!top) return E_POINTER;
  Component* t = TopLevel();
  t->AddRef();
  *top = t;
  return S_OK;
}

HRESULT Component::GetChildCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(children_.size());
  return S_OK;
}

HRESULT Component::GetChild(LONG index, IUIComponent** child) {
  if (!child) return E_POINTER;
  *child = nullptr;
  if (index < 0 || index >= static_cast<LONG>(children_.size())) return E_INVALIDARG;
  children_[index]->AddRef();
  *child = children_[index];
  return S_OK;
}

// Starts at the component itself, so a layout root finds its own sink. A root without a sink is
// passed over, and its events go to the layout around it.
Component* Component::SinkOwner() {
  for (Component* c = this; c; c = c->parent_)
    if (c->layoutRoot_ && c->sink_) return c;
  return nullptr;
}

Component* Component::ModalRoot() {
  for (Component* c = this; c; c = c->parent_)
    if (c->dialog_) return c;
  return nullptr;
}

// An owned sink is counted; a borrowed one is a bare pointer that must stay valid until it is
// replaced or the component is destroyed. The old reference is released last, so setting the same
// owned sink again cannot drop its count to zero in between.
void Component::SetSink(IUIEventPoint* sink, bool owned) {
  IUIEventPoint* old = sinkOwned_ ? sink_ : nullptr;
  sink_ = sink;
  sinkOwned_ = owned && sink;
  if (sinkOwned_) sink_->AddRef();
  layoutRoot_ = true;
  if (old) old->Release();
}

// Made on the first request and kept until the destructor; before that, events skip the default
// point.
CUIDefaultEventPoint* Component::DefaultPoint() {
  if (!defaultPoint_) defaultPoint_ = new CUIDefaultEventPoint();
  return defaultPoint_;
}

HRESULT Component::GetEventPoint(IUIEventPoint** point) {
  if (!point) return E_POINTER;
  *point = DefaultPoint();
  (*point)->AddRef();
  return S_OK;
}

HRESULT Component::GetEventSink(IUIEventPoint** sink) {
  if (!sink) return E_POINTER;
  *sink = sink_;
  if (!sink_) return S_FALSE;
  sink_->AddRef();
  return S_OK;
}

HRESULT Component::GetSkinID(LONG* skinId) {
  if (!skinId) return E_POINTER;
  *skinId = skinId_;
  return S_OK;
}

// ---- window -----------------------------------------------------------------------------------

HRESULT Component::GetHwnd(HWND* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = hwnd_;
  return S_OK;
}

// Looks at the component's own style bit, which stays set when a parent is hidden;
// EffectivelyVisible takes the parents into account.
bool Component::OwnVisible() const { return !destroyed_ && (GetWindowLongW(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0; }
bool Component::EffectivelyVisible() const { return !destroyed_ && IsWindowVisible(hwnd_); }

HRESULT Component::Show(LONG command) {
  if (destroyed_) return E_FAIL;
  ShowWindow(hwnd_, command);
  return S_OK;
}

HRESULT Component::IsVisible(VARIANT_BOOL* visible) {
  if (!visible) return E_POINTER;
  *visible = EffectivelyVisible() ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT Component::GetRect(RECT* rect) {
  if (!rect) return E_POINTER;
  if (destroyed_ || !GetWindowRect(hwnd_, rect)) return E_FAIL;
  // GetWindowRect gives screen coordinates; a child's are moved to its parent's client area, the
  // form SetRect takes. With the parent's client origin at (100, 50), a corner at (130, 90)
  // becomes (30, 40).
  if (parent_) {
    POINT o{0, 0};
    ClientToScreen(parent_->hwnd_, &o);
    OffsetRect(rect, -o.x, -o.y);
  }
  return S_OK;
}

HRESULT Component::SetRect(const RECT* rect, LONG flags) {
  if (!rect) return E_POINTER;
  if (destroyed_) return E_FAIL;
  SetWindowPos(hwnd_, nullptr, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  return S_OK;
}

HRESULT Component::GetScreenRect(RECT* rect) {
  if (!rect) return E_POINTER;
  return !destroyed_ && GetWindowRect(hwnd_, rect) ? S_OK : E_FAIL;
}

HRESULT Component::Update(LONG, LONG) { return destroyed_ ? E_FAIL : S_OK; }
HRESULT Component::Invalidate(const RECT*, BOOL) { return destroyed_ ? E_FAIL : S_OK; }
HRESULT Component::ApplyColorize() { return destroyed_ ? E_FAIL : S_OK; }

HRESULT Component::SetFocus() {
  if (destroyed_) return E_FAIL;
  ::SetFocus(hwnd_);
  return S_OK;
}

// Handlers are told first, while the window and the tree are still whole; then the children go,
// then the values, the registry entries and the window record. The object itself lives on while
// somebody holds it, and calls such as Show or SetRect then return E_FAIL.
HRESULT Component::Destroy() {
  if (destroyed_) return S_OK;
  // Set before anything else, so a handler that calls Destroy again gets S_OK at once and does not
  // repeat the teardown.
  destroyed_ = true;
  // Keeps the object alive up to the last Release below, since handlers and the steps in between
  // may drop the other references.
  AddRef();
  if (tracking_) CloseMenu();
  LONG result = 0;
  BOOL handled = FALSE;
  if (defaultPoint_) defaultPoint_->DispatchEvent(this, WM_DESTROY, hwnd_, 0, 0, &result, &handled);
  if (sink_) DispatchTo(this, kEventDestroyed, 0, 0, &result);
  // A shown menu goes with the window it reports its items to.
  if (sink_) DismissMenusReportingTo(sink_);
  // A dialog destroyed while its modal loop runs must still leave that loop; it counts as
  // cancelled.
  if (dialog_ && !modalEnded_) EndModal(IDCANCEL);
  // Copied, and held by references, because each child's Destroy removes it from children_.
  std::vector<Component*> kids = children_;
  for (Component* k : kids) k->AddRef();
  for (Component* k : kids) {
    k->Destroy();
    k->Release();
  }
  SetSink(nullptr, false);
  ReleaseRows();
  // Values that hold objects (a script object, a component) go with the window.
  std::vector<std::pair<std::wstring, _variant_t>> props;
  // Swapped into locals, so the values are released when the function returns; an object that
  // calls back while being released finds the lists already empty.
  props.swap(props_);
  std::map<LONG, _variant_t> idProps;
  idProps.swap(idProps_);
  scriptObject_ = nullptr;
  pageLoaded_ = false;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_byHwnd.erase(hwnd_);
  }
  Component* parent = parent_;
  bool top = false;
  if (parent) {
    auto& v = parent->children_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
    parent_ = nullptr;
  } else {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = std::find(g_topLevels.begin(), g_topLevels.end(), this);
    if (it != g_topLevels.end()) {
      g_topLevels.erase(it);
      frameworkHeld_ = false;
      top = true;
    }
  }
  qx::ui::wm::DeleteWindowRecord(hwnd_);
  // Gives back the reference taken in Build for the parent or in CreateWindows for the framework.
  // Without the check on top, a component found in neither place would be released once too often.
  if (parent || top) Release();  // the parent's or the framework's reference
  Release();
  return S_OK;
}

// ---- properties -------------------------------------------------------------------------------

const VARIANT* Component::FindProperty(std::wstring_view name) const {
  // The pointer returned leads into props_, so it is good only until the next StoreProperty or
  // Destroy.
  for (const auto& [n, v] : props_)
    if (SameNoCase(n, name)) return &v;
  return nullptr;
}

// Replaces the value in place and keeps the spelling stored first; names that differ only in case
// share one value.
void Component::StoreProperty(std::wstring_view name, const VARIANT& value) {
  for (auto& [n, v] : props_) {
    if (SameNoCase(n, name)) {
      v = value;
      return;
    }
  }
  props_.emplace_back(std::wstring(name), _variant_t(value));
}

std::wstring Component::RawText() const {
  const VARIANT* v = FindProperty(L"Caption");
  std::wstring s;
  if (v) ToText(*v, &s);
  return s;
}

// A control marked AutoWidth="1" is as wide as its caption in the framework's default font.
void Component::FitWidthToText(const std::wstring& text) {
  const VARIANT* autoWidth = FindProperty(L"AutoWidth");
  LONG on = 0;
  if (!autoWidth || !ToInt(*autoWidth, &on) || on == 0) return;
  RECT r{};
  if (FAILED(GetRect(&r))) return;
  // Only the right edge moves: left 10 and a measured width of 60 give right 70.
  r.right = r.left + MeasureTextWidth(text, 12);
  SetRect(&r, 0);
}

void Component::SetRawText(const std::wstring& text) { StoreProperty(L"Caption", _variant_t(text.c_str())); }

bool Component::IsEditKind() const { return Is(kind_, {L"edit", L"secureedit", L"combo"}); }

// A compound edit has its text in the first edit found breadth first below it, so GetProperty and
// SetProperty pass caption requests on to that one. If there is none, the caption is kept on the
// compound edit itself.
Component* Component::InnerEdit() const {
  if (kind_ != L"compoundedit") return nullptr;
  std::deque<Component*> queue(children_.begin(), children_.end());
  while (!queue.empty()) {
    Component* c = queue.front();
    queue.pop_front();
    if (c->kind_ == L"edit") return c;
    queue.insert(queue.end(), c->children_.begin(), c->children_.end());
  }
  return nullptr;
}

HRESULT Component::GetProperty(LPCWSTR name, VARIANT* value) {
  if (!name || !value) return E_POINTER;
  VariantInit(value);
  std::wstring key = Lower(name);
  if (key == L"caption" || key == L"text") {
    if (Component* inner = InnerEdit()) return inner->GetProperty(name, value);
    if (IsEditKind() && defaultPoint_) {
      // Whoever guards the text (a password box) may refuse the read.
      LONG r = 0;
      BOOL handled = FALSE;
      // The guard only has to mark the message as handled; the caller then gets empty text with
      // S_OK, not an error.
      defaultPoint_->DispatchEvent(this, WM_GETTEXT, hwnd_, 0, 0, &r, &handled);
      if (handled) return PutText(value, L"");
    }
    return PutText(value, RawText());
  }
  if (key == L"visible") return PutInt(value, OwnVisible() ? 1 : 0);
  if (key == L"enable") return PutInt(value, IsWindowEnabled(hwnd_) ? 1 : 0);
  if (key == L"check") return PutInt(value, check_);
  if (key == L"topmost") return PutInt(value, qx::ui::wm::IsTopMost(hwnd_) ? 1 : 0);
  if (key == L"left" || key == L"top" || key == L"width" || key == L"height") {
    RECT r;
    if (FAILED(GetRect(&r))) return E_FAIL;
    LONG v = key == L"left" ? r.left : key == L"top" ? r.top : key == L"width" ? r.right - r.left : r.bottom - r.top;
    return PutInt(value, v);
  }
  // Without entries the lookup goes on to a stored property of that name.
  if ((key == L"select" || key == L"selected") && !entries_.empty()) return PutInt(value, selected_);
  if (key == L"itemcount") return PutInt(value, static_cast<LONG>(entries_.size()));
  // The selection command 155 set (read-only).
  if (IsEditKind() && key == L"selstart") return PutInt(value, selStart_);
  if (IsEditKind() && key == L"selend") return PutInt(value, selEnd_);
  if (const VARIANT* v = FindProperty(name)) return VariantCopy(value, v);
  return DISP_E_MEMBERNOTFOUND;
}

// A value that cannot be converted is refused before anything changes. Names without a branch of
// their own are stored as they come, whatever the type, so a property can also hold an object.
HRESULT Component::SetProperty(LPCWSTR name, VARIANT value) {
  if (!name) return E_POINTER;
  if (destroyed_) return E_FAIL;
  std::wstring key = Lower(name);
  LONG n = 0;
  if (key == L"caption" || key == L"text") {
    if (Component* inner = InnerEdit()) return inner->SetProperty(name, value);
    std::wstring s;
    if (!ToText(value, &s)) return DISP_E_TYPEMISMATCH;
    SetRawText(s);
    FitWidthToText(s);
    return S_OK;
  }
  if (key == L"visible") {
    if (!ToInt(value, &n)) return DISP_E_TYPEMISMATCH;
    // A child is shown without being activated, so making it visible does not take the activation
    // from another window; a top-level window is activated.
    ShowWindow(hwnd_, n ? (parent_ ? SW_SHOWNA : SW_SHOW) : SW_HIDE);
    return S_OK;
  }
  if (key == L"enable") {
    if (!ToInt(value, &n)) return DISP_E_TYPEMISMATCH;
    EnableWindow(hwnd_, n != 0);
    return S_OK;
  }
  if (key == L"check") {
    if (!ToInt(value, &n)) return DISP_E_TYPEMISMATCH;
    SetCheck(n);
    return S_OK;
  }
  if (key == L"topmost") {
    if (!ToInt(value, &n)) return DISP_E_TYPEMISMATCH;
    SetWindowPos(hwnd_, n ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return S_OK;
  }
  if (key == L"left" || key == L"top" || key == L"width" || key == L"height") {
    if (!ToInt(value, &n)) return DISP_E_TYPEMISMATCH;
    RECT r;
    if (FAILED(GetRect(&r))) return E_FAIL;
    // Width and height are taken before an edge changes, so setting left or top moves the
    // component without resizing it. With left 10 and right 110, setting left to 30 keeps the
    // width at 100.
    LONG w = r.right - r.left, h = r.bottom - r.top;
    if (key == L"left") r.left = n;
    if (key == L"top") r.top = n;
    if (key == L"width") w = n;
    if (key == L"height") h = n;
    SetWindowPos(hwnd_, nullptr, r.left, r.top, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
    return S_OK;
  }
  StoreProperty(name, value);
  return S_OK;
}

HRESULT Component::GetPropertyById(LONG id, VARIANT* value) {
  if (!value) return E_POINTER;
  // Id 78 leads to the same caption as the name does, so there is no second copy in idProps_ to
  // keep in step.
  if (id == 78) return GetProperty(L"Caption", value);
  VariantInit(value);
  auto it = idProps_.find(id);
  if (it == idProps_.end()) return DISP_E_MEMBERNOTFOUND;
  return VariantCopy(value, &it->second);
}

HRESULT Component::SetPropertyById(LONG id, VARIANT value) {
  if (id == 78) return SetProperty(L"Caption", value);
  if (destroyed_) return E_FAIL;
  idProps_[id] = _variant_t(value);
  return S_OK;
}

// One hit is enough: the kind, an id that contains "password" in whatever case, or a Password
// property, even one with the value 0.
bool Component::IsSecret() const {
  return kind_ == L"secureedit" || ContainsNoCase(id_, L"password") ||
         FindProperty(L"Password") != nullptr;
}

std::vector<std::pair<std::wstring, std::wstring>> Component::DescribeProperties() const {
  std::vector<std::pair<std::wstring, std::wstring>> out;
  bool secret = IsSecret();
  std::wstring text = RawText();
  if (kind_ == L"secureedit") {
    out.emplace_back(L"value", secureValue_.empty() ? L"<empty>" : L"<set>");
    out.emplace_back(L"mode", std::to_wstring(secureMode_));
  } else if (!text.empty()) {
    out.emplace_back(L"text", secret ? std::wstring(L"***") : text);
  }
  if (Is(kind_, {L"checkbox", L"radio"})) out.emplace_back(L"check", std::to_wstring(check_));
  if (!entries_.empty()) {
    std::wstring e;
    for (size_t i = 0; i < entries_.size(); ++i) e += (i ? L"|" : L"") + entries_[i];
    out.emplace_back(L"entries", e);
    out.emplace_back(L"selected", std::to_wstring(selected_));
  }
  if (kind_ == L"slides") out.emplace_back(L"slide", std::to_wstring(slide_));
  if (!navigations_.empty()) out.emplace_back(L"url", navigations_.back());
  for (const wchar_t* p : {L"post"}) {
    if (const VARIANT* v = FindProperty(p)) {
      std::wstring s;
      if (ToText(*v, &s) && !s.empty()) out.emplace_back(p, s);
    }
  }
  if (scriptObject_) out.emplace_back(L"script", scriptName_);
  // Looks backwards for the latest script call and skips the lines for navigation, loading and
  // commands: after "navigate u", "loaded u", "f(1)" and "command 56" it reports f(1).
  for (auto it = webHistory_.rbegin(); it != webHistory_.rend(); ++it) {
    if (it->rfind(L"navigate ", 0) == 0 || it->rfind(L"loaded ", 0) == 0 || it->rfind(L"command ", 0) == 0) continue;
    out.emplace_back(L"js", *it);
    break;
  }
  for (const wchar_t* p : {L"Image", L"ButtonImage"}) {
    if (const VARIANT* v = FindProperty(p)) {
      std::wstring s;
      if (ToText(*v, &s) && !s.empty()) out.emplace_back(p, s);
    }
  }
  return out;
}

// ---- commands ---------------------------------------------------------------------------------

HRESULT Component::DoCommand(LONG command, IXParam* param) {
  if (destroyed_) return E_FAIL;
  // Recorded before it is known whether the kind supports the command, so refused ones are in the
  // list too.
  commands_.push_back(command);
  if (command == 498) return SetFocus();
  bool check = Is(kind_, {L"checkbox", L"radio"});
  if (command == 38) {
    if (check) {
      // A toggle between two states: 0 becomes 1 and any other value becomes 0. No event is fired
      // from here.
      SetCheck(check_ ? 0 : 1);
    } else {
      ShowWindow(hwnd_, parent_ ? SW_SHOWNA : SW_SHOW);
      BringWindowToTop(hwnd_);
    }
    return S_OK;
  }
  if (IsEditKind() && command == 155) {
    if (!param) return E_POINTER;
    LONG start = 0, end = -1;
    XParamInt(param, L"StartChar", &start);
    XParamInt(param, L"EndChar", &end);
    LONG len = static_cast<LONG>(RawText().size());
    // A negative bound stands for the end of the text, and larger ones are cut to its length. With
    // 5 characters, start 2 and no EndChar give 2 to 5; start -1 and no EndChar put both at 5.
    selStart_ = std::clamp<LONG>(start < 0 ? len : start, 0, len);
    selEnd_ = std::clamp<LONG>(end < 0 ? len : end, 0, len);
    return S_OK;
  }
  if (kind_ == L"secureedit") {
    switch (command) {
      case 31: {
        if (!param) return E_POINTER;
        // The stored form goes out here and comes back in through command 33. secureValue_ itself
        // holds the decoded text, so the two codecs have to be the inverse of each other for a
        // value to survive the round trip.
        std::wstring stored = SecureToStored(secureValue_);
        return param->SetStringByName(L"bstrValue", stored.c_str());
      }
      case 32: {
        // The library takes its input mode as an unsigned 16-bit "Val" only.
        if (!param) return E_POINTER;
        VARIANT v;
        VariantInit(&v);
        if (FAILED(param->GetValueByName(L"Val", &v))) return E_INVALIDARG;
        const bool ui2 = V_VT(&v) == VT_UI2;
        const LONG mode = ui2 ? static_cast<LONG>(v.uiVal) : 0;
        VariantClear(&v);
        if (!ui2) return E_INVALIDARG;
        secureMode_ = mode;
        return S_OK;
      }
      case 33: {
        if (!param) return E_POINTER;
        BSTR b = nullptr;
        HRESULT hr = param->GetStringByName(L"bstrValue", &b);
        if (FAILED(hr)) return hr;
        secureValue_ = SecureFromStored(b ? std::wstring(b, SysStringLen(b)) : std::wstring());
        SysFreeString(b);
        return S_OK;
      }
      default:
        break;
    }
  }
  if (check) {
    if (command == 57) {
      if (!param) return E_POINTER;
      return param->SetIntByName(L"Result", check_);
    }
    if (command == 56) {
      LONG v = 0;
      if (!param || !(XParamInt(param, L"Check", &v) || XParamInt(param, L"Val", &v))) return E_INVALIDARG;
      SetCheck(v);
      return S_OK;
    }
  }
  if (kind_ == L"slides" && command == 1213) {
    // The next of its "Count" slides; it tells its layout how many follow (0: the last shows).
    LONG count = 1;
    if (const VARIANT* v = FindProperty(L"Count")) ToInt(*v, &count);
    if (slide_ + 1 < count) ++slide_;
    // With Count 3, a call on slide 0 moves to slide 1 and reports 3 - 1 - 1 = 1; the next moves
    // to slide 2 and reports 0. Further calls stay on slide 2 and report 0 again.
    FireCommand(static_cast<WORD>(std::max<LONG>(count - 1 - slide_, 0)));
    return S_OK;
  }
  if (Is(kind_, {L"list", L"combo"})) return ListCommand(command, param);
  if (Is(kind_, {L"label", L"link"})) {
    // 799: the label becomes a link with "Text" and the "HyperLink" it reports; 801: laid out anew.
    if (command == 799) {
      if (!param) return E_POINTER;
      SetRawText(XParamText(param, L"Text"));
      StoreProperty(L"HyperLink", _variant_t(XParamText(param, L"HyperLink").c_str()));
      return S_OK;
    }
    if (command == 801) return S_OK;
  }
  if (kind_ == L"web") return WebCommand(command, param);
  if (kind_ == L"menu") return MenuCommand(command, param);
  return E_NOTIMPL;
}

HRESULT Component::ListCommand(LONG command, IXParam* param) {
  switch (command) {
    case 713:
      if (!param) return E_POINTER;
      return param->SetIntByName(L"ItemCount", static_cast<INT>(entries_.size() + rows_.size()));
    case 830:
      if (!param) return E_POINTER;
      return param->SetIntByName(L"Result", selected_);
    case 831: {
      LONG i = 0;
      if (!param) return E_POINTER;
      if (!XParamInt(param, L"Select", &i)) return E_INVALIDARG;
      // -1 is accepted and clears the selection. SelectEntry is called without notify, so a
      // selection made by command fires no event.
      if (i < -1 || i >= static_cast<LONG>(entries_.size())) return E_INVALIDARG;
      SelectEntry(i, false);
      return S_OK;
    }
    case 832: {
      if (!param) return E_POINTER;
      BSTR b = nullptr;
      HRESULT hr = param->GetStringByName(L"SzString", &b);
      if (FAILED(hr)) return hr;
      entries_.push_back(b ? std::wstring(b, SysStringLen(b)) : std::wstring());
      SysFreeString(b);
      return S_OK;
    }
    case 833: {
      // Removes the entry at "Index"; the selection follows its entry.
      LONG i = 0;
      if (!param) return E_POINTER;
      if (!XParamInt(param, L"Index", &i)) return E_INVALIDARG;
      if (i < 0 || i >= static_cast<LONG>(entries_.size())) return E_INVALIDARG;
      entries_.erase(entries_.begin() + i);
      // With selected_ at 3, removing entry 1 makes it 2, removing entry 3 makes it -1, and
      // removing entry 4 leaves it alone.
      if (selected_ == i) {
        selected_ = -1;
      } else if (selected_ > i) {
        --selected_;
      }
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

namespace {

// The browser object of one web control; the control owns it.
class PageBrowser final : public WebBrowser {
 public:
  // A bare pointer is used because the control owns this object and outlives it; a counted one
  // would form a cycle and keep the control alive.
  explicit PageBrowser(Component* control) : control_(control) {}
  bool RunScript(const std::wstring& name, const std::vector<JsArg>& args) override {
    return control_->RunPageScript(name, args);
  }
  HWND PageHwnd() const override { return control_->Hwnd(); }

 private:
  Component* control_;
};

}  // namespace

// The call is only written to the history, for example as f("a", 1) for a string and a number. It
// is refused until the current navigation has loaded, so a caller has to wait for
// kWebNotifyLoaded.
bool Component::RunPageScript(const std::wstring& name, const std::vector<JsArg>& args) {
  if (destroyed_ || !pageLoaded_) return false;
  std::wstring call = name + L"(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) call += L", ";
    call += args[i].type == VT_BSTR ? L"\"" + args[i].value + L"\"" : args[i].value;
  }
  webHistory_.push_back(call + L")");
  return true;
}

// Runs as the GUI task that command 48 queued. Of two quick navigations with serials 1 and 2, the
// task carrying 1 finds 2 in navigationSerial_ and does nothing, so only the later page is
// reported as loaded.
void Component::PageLoaded(unsigned serial) {
  // A later navigation replaced this one before it finished.
  if (destroyed_ || serial != navigationSerial_) return;
  pageLoaded_ = true;
  webHistory_.push_back(L"loaded " + navigations_.back());
  // Comes last, so a handler finds pageLoaded_ set and can run scripts at once.
  FireNotify(kWebNotifyLoaded);
}

void Component::KeepPostRequest(IXParam* param) {
  // A form POST: its body bytes (code page 936) shown as "post", its header lines as "headerData".
  VARIANT v;
  VariantInit(&v);
  std::wstring post;
  bool hasPost = false;
  if (SUCCEEDED(param->GetValueByName(L"postData", &v)) && V_VT(&v) == (VT_ARRAY | VT_UI1) && V_ARRAY(&v)) {
    void* data = nullptr;
    LONG lo = 0, hi = -1;
    SafeArrayGetLBound(V_ARRAY(&v), 1, &lo);
    SafeArrayGetUBound(V_ARRAY(&v), 1, &hi);
    // Both bounds are inclusive, so 0 to 4 means 5 bytes; an empty array has its upper bound below
    // the lower one and gives 0.
    const LONG n = hi >= lo ? hi - lo + 1 : 0;
    if (SUCCEEDED(SafeArrayAccessData(V_ARRAY(&v), &data))) {
      post = qx::MultiByteToWide(936, std::string(static_cast<const char*>(data), static_cast<size_t>(n)));
      SafeArrayUnaccessData(V_ARRAY(&v));
      hasPost = true;
    }
  }
  VariantClear(&v);
  if (hasPost) StoreProperty(L"post", _variant_t(post.c_str()));
  const std::wstring headers = XParamText(param, L"headerData");
  if (!headers.empty()) StoreProperty(L"headerData", _variant_t(headers.c_str()));
}

HRESULT Component::WebCommand(LONG command, IXParam* param) {
  switch (command) {
    case 48: {
      if (!param) return E_POINTER;
      std::wstring url = XParamText(param, L"bszURL");
      navigations_.push_back(url);
      StoreProperty(L"URL", _variant_t(url.c_str()));
      KeepPostRequest(param);
      webHistory_.push_back(L"navigate " + url);
      // Scripts are refused from here until the queued task has run PageLoaded for this
      // navigation.
      pageLoaded_ = false;
      const unsigned serial = ++navigationSerial_;
      // The smart pointer travels with the task and keeps the object alive until the task has run,
      // even if the window is destroyed first.
      IUIComponentPtr self(static_cast<IUIComponent*>(this));
      queue_gui_task(L"web.loaded", [self, serial] { static_cast<Component*>(self.GetInterfacePtr())->PageLoaded(serial); },
                     hwnd_, 0);
      return S_OK;
    }
    case 1166: {
      if (!param) return E_POINTER;
      // Created once and then reused. The pointer handed out is borrowed and good only while the
      // control lives.
      if (!browser_) browser_ = std::make_unique<PageBrowser>(this);
      return param->SetPointerByName(L"pBrowser", browser_.get());
    }
    case 55: {
      if (!param) return E_POINTER;
      IUnknown* obj = nullptr;
      HRESULT hr = param->GetObjectByName(L"pExternal", &obj);
      if (FAILED(hr)) return hr;
      scriptObject_.Attach(obj);
      scriptName_ = XParamText(param, L"bstrName");
      return S_OK;
    }
    case 56:
    case 1220:
      webHistory_.push_back(L"command " + std::to_wstring(command));
      return S_OK;
    default:
      return E_NOTIMPL;
  }
}

HRESULT Component::MenuCommand(LONG command, IXParam* param) {
  switch (command) {
    case 405:
    case 408: {
      if (!param) return E_POINTER;
      std::wstring id = XParamText(param, L"ID");
      if (id.empty()) return E_INVALIDARG;
      size_t pos = children_.size();
      LONG at = 0;
      // Command 405 appends; 408 inserts at Item, but an Item that is missing, negative or past
      // the end appends as well.
      if (command == 408 && XParamInt(param, L"Item", &at) && at >= 0 && at < static_cast<LONG>(pos)) pos = at;
      Component* item = MakeChild(this, L"menuitem", id, pos);
      item->SetRawText(XParamText(param, L"strText"));
      for (const wchar_t* key : {L"strClass", L"strImage"}) {
        std::wstring v = XParamText(param, key);
        if (!v.empty()) item->StoreProperty(key, _variant_t(v.c_str()));
      }
      item->Release();
      return S_OK;
    }
    case 410: {
      if (!param) return E_POINTER;
      LONG x = 0, y = 0, modal = 0;
      XParamInt(param, L"x", &x);
      XParamInt(param, L"y", &y);
      XParamInt(param, L"DoModal", &modal);
      void* ptr = nullptr;
      param->GetPointerByName(L"EventPointPtr", &ptr);
      // An earlier showing of this menu is ended before trackPoint_ is overwritten; otherwise that
      // reference would be lost and a modal loop waiting on it would not be told to end.
      if (tracking_) CloseMenu();
      DismissMenusExcept(this);
      trackPoint_ = static_cast<IUIEventPoint*>(ptr);
      if (trackPoint_) trackPoint_->AddRef();
      tracking_ = true;
      SetWindowPos(hwnd_, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      ShowWindow(hwnd_, SW_SHOWNA);
      if (trackPoint_) {
        UIMenuInitRecord rec{0, hwnd_, id_.c_str(), this};
        // Held separately, because the handler can close the menu, which clears and releases
        // trackPoint_.
        IUIEventPoint* point = trackPoint_;
        point->AddRef();
        LONG r = 0;
        BOOL handled = FALSE;
        try {
          point->DispatchEvent(this, kEventMenuInit, hwnd_, reinterpret_cast<WPARAM>(&rec), 0, &r, &handled);
        } catch (...) {
        }
        point->Release();
      }
      if (modal) {
        AddRef();
        qx::gui::MessageLoop loop;
        menuLoop_ = &loop;
        // The init handler may already have closed the menu; its CloseMenu found no loop to end,
        // so a loop started now would wait for an Exit that has already been missed.
        if (tracking_) loop.Run();
        menuLoop_ = nullptr;
        Release();
      }
      return S_OK;
    }
    default:
      return E_NOTIMPL;
  }
}

void Component::CloseMenu() {
  AddRef();  // the release below destroys a menu that nobody holds any more
  // The tracker is kept in a local and the fields are cleared first, so a call that comes back
  // during the hiding or the releases sees a closed menu.
  IUIEventPoint* point = trackPoint_;
  trackPoint_ = nullptr;
  tracking_ = false;
  if (!destroyed_) ShowWindow(hwnd_, SW_HIDE);
  if (menuLoop_) menuLoop_->Exit(0);
  if (point) point->Release();
  Release();
}

void Component::DismissMenusExcept(Component* keep) { DismissMenus(keep, nullptr); }
void Component::DismissMenusReportingTo(IUIEventPoint* point) { DismissMenus(nullptr, point); }

// keep is spared, and a null point stands for any tracker. The menus are collected with references
// under the lock but closed after it, because closing can lead to Destroy, which locks g_mu too.
void Component::DismissMenus(Component* keep, IUIEventPoint* point) {
  std::vector<Component*> shown;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    for (Component* c : g_topLevels) {
      if (c != keep && c->kind_ == L"menu" && c->tracking_ && (!point || c->trackPoint_ == point)) {
        c->AddRef();
        shown.push_back(c);
      }
    }
  }
  for (Component* c : shown) {
    // Checked again, as closing an earlier menu in the list can already have closed this one.
    if (c->tracking_) c->CloseMenu();
    c->Release();
  }
}

// The nearest menu above decides: if that one is not shown the answer is null, even when an outer
// menu is shown.
Component* Component::TrackedMenuOf(Component* c) {
  for (; c; c = c->parent_)
    if (c->kind_ == L"menu") return c->tracking_ ? c : nullptr;
  return nullptr;
}

void Component::SelectEntry(int index, bool notify) {
  selected_ = index;
  // A combo shows the chosen entry as its text; clearing the selection with -1 leaves the old text
  // in place.
  if (kind_ == L"combo" && index >= 0 && index < static_cast<int>(entries_.size())) SetRawText(entries_[index]);
  if (notify) FireCommand(kNotifyListSelect);
}

void Component::SetCheck(int state) { check_ = state; }

// The first result stands, so a later call, such as the IDCANCEL from Destroy, changes nothing. A
// call made before the loop exists still records the end and the result.
void Component::EndModal(int result) {
  if (modalEnded_) return;
  modalEnded_ = true;
  modalResult_ = result;
  if (modalLoop_) modalLoop_->Exit(result);
}

// ---- events -----------------------------------------------------------------------------------

bool Component::DispatchTo(Component* owner, LONG event, WPARAM wParam, LPARAM lParam, LONG* result) {
  IUIEventPoint* sink = owner->sink_;
  if (!sink) return false;
  // Sink and owner are both held through the call, since a handler may destroy the owner, which
  // also drops its sink.
  sink->AddRef();
  owner->AddRef();
  LONG r = 0;
  BOOL handled = FALSE;
  try {
    sink->DispatchEvent(owner, event, owner->hwnd_, wParam, lParam, &r, &handled);
  } catch (...) {
    // No exception crosses the framework; the event counts as not handled.
    handled = FALSE;
  }
  owner->Release();
  sink->Release();
  if (result) *result = r;
  return handled != FALSE;
}

// Tells each layout root with a sink from here to the top, whether or not an inner one handled the
// event; FireNotify and FireCommand stop at the first that does. The event is sent in the name of
// the root, and wParam carries the new component.
void Component::FireCreated() {
  AddRef();
  LONG r = 0;
  for (Component* o = this; o && !destroyed_; o = o->parent_) {
    if (o->layoutRoot_ && o->sink_)
      DispatchTo(o, kEventCreated, reinterpret_cast<WPARAM>(static_cast<IUIComponent*>(this)), 0, &r);
  }
  Release();
}

// Offers the record to the nearest sink and moves outwards until one handles it or the component
// is destroyed. The record lies on the stack and points to id_, so a handler must copy what it
// wants to keep.
void Component::FireNotify(UINT code) {
  if (destroyed_) return;
  AddRef();
  NMHDR header{hwnd_, 0, code};
  UINotifyRecord rec{hwnd_, id_.c_str(), &header};
  LONG r = 0;
  for (Component* o = SinkOwner(); o;) {
    o->AddRef();
    const bool handled = DispatchTo(o, WM_NOTIFY, reinterpret_cast<WPARAM>(&rec), 0, &r);
    // Looked up after the call, so it follows the tree as the handler left it, and before the
    // release, after which o may be gone.
    Component* up = o->parent_ ? o->parent_->SinkOwner() : nullptr;
    o->Release();
    if (handled || destroyed_) break;
    o = up;
  }
  Release();
}

// A command from inside a shown menu goes to the menu's tracker or, without one, to the nearest
// sink of the menu, and no further. Everything else rises from sink to sink as in FireNotify and
// may end a dialog at last.
void Component::FireCommand(WORD code) {
  if (destroyed_) return;
  AddRef();
  UICommandRecord rec{code, hwnd_, id_.c_str()};
  LONG r = 0;
  Component* menu = nullptr;
  for (Component* c = parent_; c; c = c->parent_) {
    if (c->kind_ == L"menu") {
      menu = c;
      break;
    }
  }
  if (menu && menu->tracking_) {
    // This reference keeps CloseMenu from destroying the menu. If nobody else holds it, the
    // release at the end of this branch does so, after the tracker has been told.
    menu->AddRef();
    IUIEventPoint* point = menu->trackPoint_;
    // CloseMenu gives up the menu's own reference to the tracker, so another one is needed for the
    // call below.
    if (point) point->AddRef();
    // A control inside an item (an edit, a slider) reports to the tracker and keeps the menu up.
    if (kind_ == L"menuitem" || kind_ == L"menu") menu->CloseMenu();
    if (point) {
      BOOL handled = FALSE;
      try {
        point->DispatchEvent(menu, kEventCommand, menu->hwnd_, reinterpret_cast<WPARAM>(&rec), 0, &r, &handled);
      } catch (...) {
      }
      point->Release();
    } else if (Component* owner = menu->SinkOwner()) {
      DispatchTo(owner, kEventCommand, reinterpret_cast<WPARAM>(&rec), 0, &r);
    }
    menu->Release();
    Release();
    return;
  }
  bool handled = false;
  for (Component* o = SinkOwner(); o;) {
    o->AddRef();
    handled = DispatchTo(o, kEventCommand, reinterpret_cast<WPARAM>(&rec), 0, &r);
    Component* up = o->parent_ ? o->parent_->SinkOwner() : nullptr;
    o->Release();
    if (handled || destroyed_) break;
    o = up;
  }
  // A dialog's OK and Cancel buttons end it unless a handler took the click.
  if (!handled && !destroyed_ && code == kNotifyClick) {
    const bool ok = SameNoCase(id_, L"idok");
    Component* dlg = ModalRoot();
    if (dlg && (ok || SameNoCase(id_, L"idcancel"))) dlg->EndModal(ok ? IDOK : IDCANCEL);
  }
  Release();
}

LRESULT Component::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
  // WM_DESTROY is not passed on from here, since Destroy tells the handlers itself.
  if (destroyed_ || msg == WM_DESTROY) return 0;
  if (msg == WM_COMMAND) {
    // From a control by its window, or (lParam 0) by its control id among this window's children.
    HWND from = lParam ? reinterpret_cast<HWND>(lParam) : GetDlgItem(hwnd_, LOWORD(wParam));
    Component* ctl = from ? ComponentFromHwnd(from) : nullptr;
    if (ctl) {
      // The high word of wParam is the notification code: 0x00050001 means code 5 from the control
      // with id 1.
      ctl->FireCommand(HIWORD(wParam));
      ctl->Release();
      return 0;
    }
  }
  if (msg == WM_SETTEXT) {
    SetProperty(L"Caption", _variant_t(lParam ? reinterpret_cast<const wchar_t*>(lParam) : L""));
    return TRUE;
  }
  // The default point comes first, then the nearest sink, then the built-in handling; each is
  // reached only if the message is still unhandled and the component not destroyed.
  AddRef();
  LONG result = 0;
  BOOL handled = FALSE;
  // Sinks get a timer as kEventTimer, while the default point gets the raw message number.
  LONG event = msg == WM_TIMER ? kEventTimer : static_cast<LONG>(msg);
  if (defaultPoint_) defaultPoint_->DispatchEvent(this, static_cast<LONG>(msg), hwnd_, wParam, lParam, &result, &handled);
  if (!handled && !destroyed_) {
    if (Component* owner = SinkOwner()) handled = DispatchTo(owner, event, wParam, lParam, &result);
  }
  // An edit tells its layout when it gets the keyboard focus.
  if (msg == WM_SETFOCUS && !destroyed_ && (kind_ == L"edit" || kind_ == L"combo")) FireCommand(kNotifyEditFocus);
  if (!handled && !destroyed_) {
    if (msg == WM_CLOSE) {
      if (dialog_) {
        EndModal(IDCANCEL);
      } else if (!parent_) {
        Destroy();
      }
    } else if (msg == WM_SYSCOMMAND) {
      // Windows uses the low four bits of a system command itself, so they are masked off before
      // comparing: 0xF063 becomes 0xF060, which is SC_CLOSE.
      switch (wParam & 0xFFF0) {
        // Goes through WM_CLOSE and does not destroy directly, so handlers can still take the
        // message and keep the window open.
        case SC_CLOSE: PostMessageW(hwnd_, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd_, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd_, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd_, SW_RESTORE); break;
        default: break;
      }
    }
  }
  Release();
  return result;
}

// ---- loading ----------------------------------------------------------------------------------

HRESULT LoadComponent(const wchar_t* layout, const wchar_t* rootId, IUIComponent* parent, HWND owner,
                      IUIEventPoint* sink, bool sinkOwned, LONG skinId, bool dialog, IUIComponent** out,
                      const std::function<void(IUIComponent*)>& onBuilt) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!layout || !rootId) return E_INVALIDARG;
  Component* p = nullptr;
  if (parent) {
    p = dynamic_cast<Component*>(parent);
    if (!p) return E_INVALIDARG;
    if (p->IsDestroyed()) return E_FAIL;
  }
  std::shared_ptr<const LayoutFile> file;
  HRESULT hr = LoadLayout(layout, &file);
  if (FAILED(hr)) return hr;
  const LayoutNode* node = file->Find(rootId);
  if (!node) {
    ReportLayoutError(layout, std::wstring(L"no window '") + rootId + L"' in it");
    return E_FAIL;
  }
  // The order from here on matters. The sink is not yet set during Build; the dialog mark, the
  // sink and onBuilt then come before the created event, so its handler finds everything in place
  // and can already end the dialog.
  Component* c = Component::Build(*node, p, owner, layout, skinId);
  if (dialog) c->MarkDialog();
  c->SetSink(sink, sinkOwned);
  if (auto* base = dynamic_cast<CUIEventBase*>(sink)) base->AttachUIComponent(c);
  if (onBuilt) onBuilt(c);
  // A handler may destroy the component right here; the caller still gets S_OK and the object,
  // with the reference from Build to release.
  c->FireCreated();
  *out = c;
  return S_OK;
}

}  // namespace qx::ui::detail

namespace qx::ui {
// Waits for a conversion in progress, which holds the same lock. An empty function turns
// conversion off in that direction. Values that secure edits already hold are not touched, since
// they are kept in decoded form.
void SetSecureEditCodec(SecureEditCodec toStored, SecureEditCodec fromStored) {
  detail::SecureCodecState& s = detail::SecureCodec();
  std::lock_guard<std::mutex> lock(s.mu);
  s.toStored = std::move(toStored);
  s.fromStored = std::move(fromStored);
}
}  // namespace qx::ui

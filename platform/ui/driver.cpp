// The driver and its command language.
#include "platform/ui/driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/base/clock.h"
#include "platform/ui/internal.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/nocase.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uicore.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

namespace qx::ui {
using detail::Component;

namespace {

// Folds character by character, so the length stays the same. Command words, key names and part
// names pass through here before they are compared with the lower-case literals in the tables
// below.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = FoldCase(c);
  return s;
}

// Gives null both for a null interface and for an object that is not a Component. It takes no
// reference, so the caller has to hold an interface pointer for as long as it uses the result.
Component* AsComponent(IUIComponent* c) { return c ? dynamic_cast<Component*>(c) : nullptr; }

// "watch PREFIX": one spy for the process while a watch is on.
struct BusWatch {
  std::mutex mu;
  std::unique_ptr<qx::zqcore::BusSpy> spy;
};
BusWatch& Watch() {
  // Created on first use and never deleted, so the mutex stays valid even while static objects are
  // being destroyed at exit.
  static auto* w = new BusWatch;
  return *w;
}

// Takes each wchar_t as one whole code point, so the four-byte branch is reached only where
// wchar_t is wider than 16 bits. U+20AC takes the three-byte branch: 0xE0|2, 0x80|2, 0x80|0x2C,
// giving E2 82 AC.
std::string Utf8(const std::wstring& s) {
  std::string out;
  for (wchar_t wc : s) {
    const uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A negative length marks null-terminated text. A failed call and a null pointer both give an
// empty string, so callers cannot tell a missing text from an empty one.
std::wstring NodeText(IXParamNode* node) {
  const wchar_t* text = nullptr;
  int len = 0;
  if (!node->GetText(&text, &len, nullptr) || !text) return std::wstring();
  return len < 0 ? std::wstring(text) : std::wstring(text, static_cast<size_t>(len));
}

// " k=v" for each child of the parameter tree's root, or " value=TEXT" for a root with only text.
std::wstring DescribeParam(IUnknown* param) {
  // Null adds nothing to the line, while an object that is not a parameter tree still leaves a
  // trace as " (object)".
  if (!param) return std::wstring();
  IXParam* tree = nullptr;
  if (FAILED(param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree))) || !tree) return L" (object)";
  std::wstring out;
  // The lock spans the whole walk, and every node reference is given back before Unlock and the
  // final Release of the tree.
  tree->Lock();
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    IXParamNode* child = nullptr;
    // Remembered now because the loop below ends with child null whether or not there were
    // children.
    bool any = root->GetFirstChild(&child) && child;
    while (child) {
      const wchar_t* name = nullptr;
      int len = 0;
      std::wstring key = child->GetName(&name, &len) && name ? std::wstring(name, len < 0 ? wcslen(name) : len) : L"?";
      out += L" " + key + L"=" + NodeText(child);
      // The sibling has to be fetched before the current child is released. A failed call resets
      // next to null, which ends the loop.
      IXParamNode* next = nullptr;
      if (!child->GetNextSibling(&next)) next = nullptr;
      child->Release();
      child = next;
    }
    if (!any) {
      const std::wstring text = NodeText(root);
      if (!text.empty()) out += L" value=" + text;
    }
    root->Release();
  }
  tree->Unlock();
  tree->Release();
  return out;
}

// The prefix is captured by value because the listener lives on in the spy after this call has
// returned. Output is flushed per line, so a record shows as soon as it arrives.
void StartWatch(const std::wstring& prefix) {
  auto spy = std::make_unique<qx::zqcore::BusSpy>();
  spy->SetListener([prefix](const qx::zqcore::BusRecord& r) {
    // The comparison is case-sensitive, unlike the lookup of window and control ids. A name
    // shorter than the prefix compares unequal and is dropped.
    if (r.name.compare(0, prefix.size(), prefix) != 0) return;
    const std::string line = "bus: " + Utf8(r.name + DescribeParam(r.param.GetInterfacePtr()));
    std::fprintf(stdout, "%s\n", line.c_str());
    std::fflush(stdout);
  });
  std::lock_guard<std::mutex> lock(Watch().mu);
  // Assigning over an earlier spy destroys it, so a second watch replaces the first instead of
  // adding to it.
  Watch().spy = std::move(spy);
}

void StopWatch() {
  // Declared before the lock so that it is destroyed after it: the spy's destructor then runs with
  // the mutex already released.
  std::unique_ptr<qx::zqcore::BusSpy> gone;
  std::lock_guard<std::mutex> lock(Watch().mu);
  gone = std::move(Watch().spy);
}

// A null error pointer means the caller does not want the text.
void SetError(std::wstring* error, const std::wstring& text) {
  if (error) *error = text;
}

// Breadth first: the nearest match wins.
Component* FindIn(Component* root, std::wstring_view want, bool visibleOnly) {
  // The vector is the queue and head its read position; nothing is popped. Indexing is needed
  // because push_back may move the storage while the loop runs.
  std::vector<Component*> queue{root};
  for (size_t head = 0; head < queue.size(); ++head) {
    Component* c = queue[head];
    // The root itself never matches, so a window's id does not find the window as a control. A
    // component that fails this test still has its children queued.
    if (c != root && SameNoCase(c->Id(), want) && (!visibleOnly || c->EffectivelyVisible())) return c;
    for (Component* k : c->Children()) queue.push_back(k);
  }
  return nullptr;
}

// Longer text is pasted rather than typed (see Driver::Type).
constexpr size_t kKeyByKeyMax = 512;

bool IsEdit(const std::wstring& kind) { return kind == L"edit" || kind == L"secureedit" || kind == L"combo"; }

// Virtual key codes for letters and digits equal their upper-case ASCII codes, so 'a' gives 0x41.
// Other characters give 0; Type still delivers a stroke with key 0 for them, while PressKey
// refuses it.
UINT KeyForChar(wchar_t ch) {
  if (ch >= L'a' && ch <= L'z') return static_cast<UINT>(ch - L'a' + L'A');
  if ((ch >= L'A' && ch <= L'Z') || (ch >= L'0' && ch <= L'9') || ch == L' ') return static_cast<UINT>(ch);
  return 0;
}

// Null text gives a null parameter, but an empty string gives a tree whose root has empty text, so
// the two stay distinct on the bus. The caller owns the returned reference.
IXParam* TextParam(const std::wstring* text) {
  if (!text) return nullptr;
  IXParam* p = nullptr;
  if (FAILED(qx::zqcore::NewXParam(&p)) || !p) return nullptr;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(p->GetRoot(&root)) && root) {
    root->SetText(text->c_str(), static_cast<int>(text->size()));
    root->Release();
  }
  return p;
}

// The parameter (may be null) stays the caller's.
bool BusCallWith(bool post, const std::wstring& name, IXParam* param, std::wstring* error) {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) {
    SetError(error, L"no core runtime");
    return false;
  }
  IMessageBus* bus = nullptr;
  HRESULT hr = core->GetDefaultBus(&bus);
  // Released before the result is checked, so the failure path below has nothing left to give
  // back; from here on only the bus reference counts.
  core->Release();
  if (FAILED(hr) || !bus) {
    SetError(error, L"no message bus");
    return false;
  }
  // The BSTR lives just for the call and is freed whatever the result is.
  BSTR n = SysAllocString(name.c_str());
  hr = post ? bus->Post(n, param, nullptr, 1) : bus->Send(n, param, nullptr);
  SysFreeString(n);
  bus->Release();
  if (FAILED(hr)) {
    std::wstringstream ss;
    // The cast prints the plain 32-bit pattern of the negative HRESULT, so E_FAIL reads "post
    // failed: 0x80004005".
    ss << (post ? L"post" : L"send") << L" failed: 0x" << std::hex << static_cast<uint32_t>(hr);
    SetError(error, ss.str());
    return false;
  }
  return true;
}

bool BusCall(bool post, const std::wstring& name, const std::wstring* text, std::wstring* error) {
  IXParam* param = TextParam(text);
  const bool ok = BusCallWith(post, name, param, error);
  if (param) param->Release();
  return ok;
}

// A window that flashes for attention says so.
void DumpFlashing(Component* c, std::wostringstream& out) {
  if (c->Hwnd() && qx::ui::wm::GetFlashState(c->Hwnd()).flags != 0) out << L" (flashing)";
}

// "KEY=VALUE ..." as a tree: each value set by key and as a child element of the root.
IXParam* ValuesParam(const std::wstring& pairs, std::wstring* error) {
  // Pairs are split at white space, so a value cannot contain a space. Empty input yields an empty
  // tree, not a failure. A null return with no error text means the tree could not be created; the
  // caller owns any tree returned.
  IXParam* p = nullptr;
  if (FAILED(qx::zqcore::NewXParam(&p)) || !p) return nullptr;
  IXParamNode* root = nullptr;
  p->GetRoot(&root);
  std::wistringstream in(pairs);
  std::wstring item;
  while (in >> item) {
    // The first '=' splits the item: "a=b=c" gives key "a" and value "b=c", "k=" gives an empty
    // value, and "=v" is refused for its empty key.
    size_t eq = item.find(L'=');
    if (eq == std::wstring::npos || eq == 0) {
      SetError(error, L"post-values: '" + item + L"' is not KEY=VALUE");
      if (root) root->Release();
      // One malformed item discards the whole tree, so a message never goes out with part of its
      // values.
      p->Release();
      return nullptr;
    }
    const std::wstring key = item.substr(0, eq), value = item.substr(eq + 1);
    p->SetStringByName(key.c_str(), value.c_str());
    IXParamNode* child = nullptr;
    if (root && root->CreateNode(&child) && child) {
      child->SetName(key.c_str(), static_cast<int>(key.size()));
      child->SetText(value.c_str(), static_cast<int>(value.size()));
      root->AppendChild(child);
      child->Release();
    }
  }
  if (root) root->Release();
  return p;
}

// Takes over the BSTR and frees it, so each string may be passed once only. SysStringLen keeps
// embedded nulls, and a null BSTR becomes an empty string.
std::wstring Take(BSTR b) {
  std::wstring s = b ? std::wstring(b, SysStringLen(b)) : std::wstring();
  SysFreeString(b);
  return s;
}

// A list's rows in display order: kind, id and what the row shows.
void DumpRows(Component* c, int depth, std::wostringstream& out) {
  const std::vector<ISuperListItem*>& rows = c->Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    ISuperListItem* row = rows[i];
    LONG kind = kSuperListKindUnknown;
    // Set again after a failure because the call may have written to kind before it failed.
    if (FAILED(row->GetItemType(&kind))) kind = kSuperListKindUnknown;
    BSTR id = nullptr;
    row->GetItemId(&id);
    out << std::wstring(static_cast<size_t>(depth) * 2, L' ') << L"row " << i << L" kind=" << kind << L" id=\""
        << Take(id) << L"\"";
    ISuperListItemDataExt* data = nullptr;
    // The extended data is optional: a row without this interface prints only its kind, id, item
    // text and selection.
    if (SUCCEEDED(row->QueryInterface(__uuidof(ISuperListItemDataExt), reinterpret_cast<void**>(&data))) && data) {
      BSTR title = nullptr, text = nullptr;
      LONG count = 0, atMe = 0, concern = 0;
      data->GetTitle(&title);
      data->GetDescription(&text);
      data->GetUnreadCount(&count);
      data->GetAtMe(&atMe);
      data->GetSpecialAttention(&concern);
      // The strings fetched above are the caller's own, so the interface can go before Take prints
      // and frees them.
      data->Release();
      out << L" title=\"" << Take(title) << L"\" text=\"" << Take(text) << L"\" count=" << count << L" atme=" << atMe
          << L" concern=" << concern;
    }
    BSTR itemText = nullptr;
    LONG state = 0;
    row->GetItemText(&itemText);
    const std::wstring account = Take(itemText);
    if (!account.empty()) out << L" item=\"" << account << L"\"";
    if (SUCCEEDED(row->GetItemState(&state)) && (state & kSuperListStateSelected)) out << L" (selected)";
    out << L"\n";
  }
}

void DumpComponent(Component* c, int depth, bool all, std::wostringstream& out) {
  bool visible = c->OwnVisible();
  // Returning here leaves out the whole subtree, not just this line. With all set, a child that is
  // visible in itself prints without "(hidden)" even under a hidden parent, since OwnVisible looks
  // at the component alone.
  if (!visible && !all) return;
  out << std::wstring(static_cast<size_t>(depth) * 2, L' ') << c->Kind();
  if (!c->Id().empty()) out << L" " << c->Id();
  for (const auto& [k, v] : c->DescribeProperties()) out << L" " << k << L"=\"" << v << L"\"";
  if (!visible) out << L" (hidden)";
  if (!IsWindowEnabled(c->Hwnd())) out << L" (disabled)";
  out << L"\n";
  // Rows come before child components and at the same indent, so both read as contents of this
  // one.
  DumpRows(c, depth + 1, out);
  for (Component* k : c->Children()) DumpComponent(k, depth + 1, all, out);
}

// Splits off at most maxTokens words and puts what follows into rest, inner spacing kept. With a
// limit of 2, the line: type main/name "a  b" gives the words type and main/name and the rest a  b
// without its quotes.
std::vector<std::wstring> Tokens(const std::wstring& line, size_t maxTokens, std::wstring* rest) {
  std::vector<std::wstring> t;
  size_t i = 0, n = line.size();
  while (i < n && t.size() < maxTokens) {
    while (i < n && iswspace(line[i])) ++i;
    if (i >= n) break;
    size_t b = i;
    while (i < n && !iswspace(line[i])) ++i;
    t.push_back(line.substr(b, i - b));
  }
  while (i < n && iswspace(line[i])) ++i;
  std::wstring r = i < n ? line.substr(i) : std::wstring();
  while (!r.empty() && iswspace(r.back())) r.pop_back();
  // One enclosing pair of quotes is removed after the trimming above, so quotes protect leading
  // and trailing spaces. A lone quote is too short to be a pair and stays. Words in the token list
  // keep their quotes.
  if (r.size() >= 2 && r.front() == L'"' && r.back() == L'"') r = r.substr(1, r.size() - 2);
  if (rest) *rest = r;
  return t;
}

// Bounds of the numbers the commands take: a wait or an advance beyond these is a typing error
// (an hour of real time, a month of virtual time), and ids and entry numbers are ints.
constexpr long long kMaxWaitMs = 3600000;
// The LL makes the product 64-bit: 31 days are 2,678,400,000 ms, more than a 32-bit int holds.
constexpr long long kMaxAdvanceMs = 31LL * 24 * 3600 * 1000;
// The upper limit for numbers that Run later casts to int, so that no cast changes the value.
constexpr long long kMaxInt = 0x7fffffff;

// The whole string must be a number with an optional sign: "12a", "-" and an empty string are
// refused. stoll alone would read "12a" as 12, hence the digit check first. On failure *out keeps
// its value.
bool ParseInt(const std::wstring& s, long long* out) {
  if (s.empty()) return false;
  size_t i = 0;
  if (s[0] == L'-' || s[0] == L'+') i = 1;
  if (i >= s.size()) return false;
  for (size_t j = i; j < s.size(); ++j)
    if (!iswdigit(s[j])) return false;
  try {
    *out = std::stoll(s);
  } catch (...) {
    // Reached when the digits do not fit in a long long.
    return false;
  }
  return true;
}

}  // namespace

// Names are tried first, then a single character, then a decimal key code. The order decides what
// digits mean: "5" is the digit key 0x35, while "13" is virtual key 13, the same as "return". The
// result is 0 when nothing fits.
UINT KeyFromName(const std::wstring& name) {
  static const std::pair<const wchar_t*, UINT> kKeys[] = {
      {L"return", VK_RETURN}, {L"enter", VK_RETURN}, {L"escape", VK_ESCAPE}, {L"esc", VK_ESCAPE},
      {L"tab", VK_TAB},       {L"capital", VK_CAPITAL}, {L"capslock", VK_CAPITAL}, {L"back", VK_BACK},
      {L"backspace", VK_BACK}, {L"space", VK_SPACE}, {L"up", VK_UP}, {L"down", VK_DOWN},
      {L"left", VK_LEFT},     {L"right", VK_RIGHT}, {L"delete", VK_DELETE}, {L"control", VK_CONTROL},
      {L"ctrl", VK_CONTROL},  {L"shift", VK_SHIFT}, {L"f4", VK_F4}};
  std::wstring l = Lower(name);
  for (const auto& [n, k] : kKeys)
    if (l == n) return k;
  // A single character ends the search here, so "9" is the digit key and not key code 9, and "!"
  // gives 0.
  if (name.size() == 1) return KeyForChar(name[0]);
  long long v = 0;
  if (ParseInt(name, &v) && v > 0 && v < 256) return static_cast<UINT>(v);
  return 0;
}

// Finds visible top-level windows only; a hidden one counts as absent, which the wait-window and
// expect-window commands rely on.
IUIComponentPtr Driver::FindWindow(const std::wstring& id) const {
  IUIComponentPtr found;
  std::vector<Component*> tops = detail::TopLevelComponents();
  for (Component* t : tops) {
    // The loop keeps going after a match instead of returning, because the list must reach
    // ReleaseAll. The smart pointer takes the match before that happens.
    if (!found && SameNoCase(t->Id(), id) && t->EffectivelyVisible()) found = static_cast<IUIComponent*>(t);
  }
  detail::ReleaseAll(tops);
  return found;
}

IUIComponentPtr Driver::FindControl(const std::wstring& spec) const {
  std::wstring_view windowId, want = spec;
  // Only the first slash splits: "main/ok" looks for "ok" inside window "main". Without a slash,
  // or with nothing before it, every top-level window is searched.
  size_t slash = spec.find(L'/');
  if (slash != std::wstring::npos) {
    // Both views point into spec, which outlives them. windowId has to be cut before want is
    // shortened.
    windowId = want.substr(0, slash);
    want = want.substr(slash + 1);
  }
  IUIComponentPtr found;
  std::vector<Component*> tops = detail::TopLevelComponents();
  // The first pass accepts visible windows and controls, the second takes hidden ones too. A
  // visible match in a later window thus beats a hidden one in an earlier window, and callers can
  // still report "is hidden" instead of "no control".
  for (int pass = 0; pass < 2 && !found; ++pass) {
    for (Component* t : tops) {
      if (!windowId.empty() && !SameNoCase(t->Id(), windowId)) continue;
      if (pass == 0 && !t->EffectivelyVisible()) continue;
      Component* c = FindIn(t, want, pass == 0);
      if (c) {
        found = static_cast<IUIComponent*>(c);
        break;
      }
    }
  }
  detail::ReleaseAll(tops);
  return found;
}

namespace {
Component* Usable(const Driver& d, const std::wstring& spec, std::wstring* error, IUIComponentPtr& hold) {
  // The caller supplies hold, which keeps the component alive while the returned raw pointer is in
  // use, even after its window is destroyed. On a null return error names the first condition that
  // failed: missing, hidden or disabled.
  hold = d.FindControl(spec);
  Component* c = AsComponent(hold);
  if (!c) {
    SetError(error, L"no control '" + spec + L"'");
    return nullptr;
  }
  if (!c->EffectivelyVisible()) {
    SetError(error, L"control '" + spec + L"' is hidden");
    return nullptr;
  }
  if (!IsWindowEnabled(c->Hwnd())) {
    SetError(error, L"control '" + spec + L"' is disabled");
    return nullptr;
  }
  return c;
}

void MouseOver(Component* c) {
  RECT r{};
  GetWindowRect(c->Hwnd(), &r);
  SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}
}  // namespace

bool Driver::Click(const std::wstring& spec, std::wstring* error) {
  IUIComponentPtr hold;
  Component* c = Usable(*this, spec, error, hold);
  if (!c) return false;
  // A click outside the shown menu dismisses it, as a pointer press elsewhere does.
  Component::DismissMenusExcept(Component::TrackedMenuOf(c));
  // Dismissing menus or delivering input can run handlers that destroy the control. That counts as
  // success because the press had its effect; only the remaining steps are dropped. The same test
  // follows each delivery below.
  if (c->IsDestroyed()) return true;
  MouseOver(c);
  HWND h = c->Hwnd();
  DeliverInputMessage(h, WM_LBUTTONDOWN, 0, 0);
  if (c->IsDestroyed()) return true;
  DeliverInputMessage(h, WM_LBUTTONUP, 0, 0);
  if (c->IsDestroyed()) return true;
  // The new state is set before the command fires, so a handler that reads the control sees the
  // state after the click.
  if (c->Kind() == L"checkbox") c->SetCheck(c->CheckState() ? 0 : 1);
  if (c->Kind() == L"radio") c->SetCheck(1);
  c->FireCommand(kNotifyClick);
  return true;
}

bool Driver::Type(const std::wstring& spec, const std::wstring& text, std::wstring* error) {
  IUIComponentPtr hold;
  Component* c = Usable(*this, spec, error, hold);
  if (!c) return false;
  if (!IsEdit(c->Kind())) {
    SetError(error, L"control '" + spec + L"' is a " + c->Kind() + L", not an edit");
    return false;
  }
  HWND h = c->Hwnd();
  if (GetFocus() != h) c->SetFocus();
  // The notification code for a change, unless the control's ChangeNotify property holds a value
  // that converts to an integer. If the property or the conversion fails, the default stands.
  WORD change = kNotifyEditChange;
  VARIANT v;
  VariantInit(&v);
  if (SUCCEEDED(c->GetProperty(L"ChangeNotify", &v))) {
    VARIANT i;
    VariantInit(&i);
    if (SUCCEEDED(VariantChangeType(&i, &v, 0, VT_I4))) change = static_cast<WORD>(V_I4(&i));
    VariantClear(&v);
  }
  bool secure = c->Kind() == L"secureedit";
  std::wstring typed;
  // Delivers one key press with the text change between key down and key up. It returns false once
  // the control is destroyed, and each caller then stops touching the control.
  auto stroke = [&](UINT key, const std::function<void()>& change_text) {
    DeliverInputMessage(h, WM_KEYDOWN, key, 0);
    if (c->IsDestroyed()) return false;
    change_text();
    DeliverInputMessage(h, WM_KEYUP, key, 0);
    return !c->IsDestroyed();
  };
  // Select all and delete, then one stroke per character.
  bool hadText = secure ? !c->SecureValue().empty() : !c->RawText().empty();
  // An empty field skips the clearing stroke and so sends no change notification for it. With an
  // empty text argument this stroke is all that happens.
  if (hadText && !stroke(VK_BACK, [&] {
        if (secure) {
          c->SetSecureValue(L"");
        } else {
          c->SetRawText(L"");
          c->FireCommand(change);
        }
      }))
    return true;
  // Exactly 512 characters are still typed one by one; 513 take the paste path.
  if (text.size() > kKeyByKeyMax) {
    // Long text arrives as a paste does (control+V, one change): one stroke per character would
    // copy the growing text and notify once per character.
    DeliverInputMessage(h, WM_KEYDOWN, VK_CONTROL, 0);
    if (c->IsDestroyed()) return true;
    bool alive = stroke('V', [&] {
      if (secure) {
        c->SetSecureValue(text);
      } else {
        c->SetRawText(text);
        c->FireCommand(change);
      }
    });
    // The control key was pressed outside the stroke, so it needs its own release, given only if
    // the control survived.
    if (alive) DeliverInputMessage(h, WM_KEYUP, VK_CONTROL, 0);
    return true;
  }
  for (wchar_t ch : text) {
    // The field is set to the whole prefix each time: typing "ab" sets "a", then "ab", and on a
    // field that is not secure fires the change command twice.
    typed.push_back(ch);
    if (!stroke(KeyForChar(ch), [&] {
          if (secure) {
            c->SetSecureValue(typed);
          } else {
            c->SetRawText(typed);
            c->FireCommand(change);
          }
        }))
      return true;
  }
  return true;
}

bool Driver::PressKey(const std::wstring& spec, UINT key, std::wstring* error, UINT modifier) {
  IUIComponentPtr hold;
  Component* c = Usable(*this, spec, error, hold);
  if (!c) return false;
  if (!key) {
    SetError(error, L"no such key");
    return false;
  }
  HWND h = c->Hwnd();
  if (GetFocus() != h) c->SetFocus();
  if (modifier) {
    // The key state is set before the messages go out, so that a handler asking GetKeyState during
    // the key down finds the modifier held.
    wm::SetKeyState(static_cast<int>(modifier), true, false);
    // The flag is shared because the queued copy of release can run during the key down or after
    // this method has returned. Whichever copy comes first releases the modifier; the other does
    // nothing.
    auto released = std::make_shared<bool>(false);
    auto release = [released, modifier] {
      if (*released) return;
      *released = true;
      wm::SetKeyState(static_cast<int>(modifier), false, false);
    };
    DeliverInputMessage(h, WM_KEYDOWN, modifier, 0);
    if (!c->IsDestroyed()) {
      // Runs inside a modal loop that the key may open.
      qx::gui::QueueTask(release);
      DeliverInputMessage(h, WM_KEYDOWN, key, 0);
    }
    // Covers the case where no modal loop ran the queued task, and also the one where the control
    // was destroyed before the key was sent.
    release();
    if (!c->IsDestroyed()) DeliverInputMessage(h, WM_KEYUP, key, 0);
    if (!c->IsDestroyed()) DeliverInputMessage(h, WM_KEYUP, modifier, 0);
    return true;
  }
  if (key == VK_CAPITAL) {
    // The low bit of GetKeyState is the toggle, not whether the key is down. The press flips it
    // and the release keeps the flipped value, so one call switches caps lock once.
    bool on = (GetKeyState(VK_CAPITAL) & 1) != 0;
    wm::SetKeyState(VK_CAPITAL, true, !on);
    DeliverInputMessage(h, WM_KEYDOWN, key, 0);
    wm::SetKeyState(VK_CAPITAL, false, !on);
  } else {
    DeliverInputMessage(h, WM_KEYDOWN, key, 0);
  }
  if (!c->IsDestroyed()) DeliverInputMessage(h, WM_KEYUP, key, 0);
  return true;
}

bool Driver::SetCheck(const std::wstring& spec, int state, std::wstring* error) {
  IUIComponentPtr hold = FindControl(spec);
  Component* c = AsComponent(hold);
  if (!c) {
    SetError(error, L"no control '" + spec + L"'");
    return false;
  }
  if (c->Kind() != L"checkbox" && c->Kind() != L"radio") {
    SetError(error, L"control '" + spec + L"' is a " + c->Kind() + L", not a check box");
    return false;
  }
  // A control already in the wanted state succeeds without a click and without a command. Hidden
  // or disabled ones pass here too, since Usable is only applied inside Click.
  if ((c->CheckState() != 0) == (state != 0)) return true;
  return Click(spec, error);
}

bool Driver::Select(const std::wstring& spec, int index, std::wstring* error) {
  IUIComponentPtr hold;
  Component* c = Usable(*this, spec, error, hold);
  if (!c) return false;
  if (c->Kind() != L"list" && c->Kind() != L"combo") {
    SetError(error, L"control '" + spec + L"' is a " + c->Kind() + L", not a list");
    return false;
  }
  if (index < 0 || index >= static_cast<int>(c->Entries().size())) {
    SetError(error, L"'" + spec + L"' has no entry " + std::to_wstring(index));
    return false;
  }
  c->SelectEntry(index, true);
  return true;
}

bool Driver::ListClick(const std::wstring& spec, int index, const std::wstring& part, std::wstring* error) {
  static const std::pair<const wchar_t*, const wchar_t*> kParts[] = {
      {L"", kListItemClick},           {L"accept", kListAcceptClick}, {L"ignore", kListIgnoreClick},
      {L"atme", kListAtMeClick},       {L"concern", kListConcernClick}};
  const wchar_t* name = nullptr;
  // An empty part means the row itself. A part that is not in the table leaves name null, and the
  // row is then asked about it further down.
  for (const auto& [p, n] : kParts)
    if (Lower(part) == p) name = n;
  IUIComponentPtr hold;
  Component* c = Usable(*this, spec, error, hold);
  if (!c) return false;
  if (c->Kind() != L"list") {
    SetError(error, L"control '" + spec + L"' is a " + c->Kind() + L", not a list");
    return false;
  }
  if (index < 0 || index >= static_cast<int>(c->Rows().size())) {
    SetError(error, L"'" + spec + L"' has no row " + std::to_wstring(index));
    return false;
  }
  MouseOver(c);
  // Holds its own reference, because selecting or notifying may run handlers that change the
  // list's rows.
  ISuperListItemPtr row = c->Rows()[static_cast<size_t>(index)];
  if (!name) {
    // A part the row draws itself (a row's icon) answers the click on its own.
    ISuperListItemPartPtr parts;
    row->QueryInterface(__uuidof(ISuperListItemPart), reinterpret_cast<void**>(&parts));
    BOOL handled = FALSE;
    if (parts) parts->OnPartClick(Lower(part).c_str(), &handled);
    // Also true when the row does not implement the part interface, so an unknown part is an error
    // either way.
    if (!handled) {
      SetError(error, L"list-click: unknown part '" + part + L"' (accept, ignore, atme, concern or a part of the row)");
      return false;
    }
    return true;
  }
  // The row is selected before the notification, so a handler already sees it as the selected one.
  if (part.empty()) c->SelectItem(row);
  c->FireListNotify(name, row);
  // The button's release reaches the list's layout as a command (notification WM_LBUTTONUP).
  if (part.empty() && !c->IsDestroyed()) c->FireCommand(static_cast<WORD>(WM_LBUTTONUP));
  return true;
}

bool Driver::Close(const std::wstring& windowId, std::wstring* error) {
  IUIComponentPtr w = FindWindow(windowId);
  Component* c = AsComponent(w);
  if (!c) {
    SetError(error, L"no visible window '" + windowId + L"'");
    return false;
  }
  // SendMessageW returns after the window procedure has handled the request. The result is true
  // even if the window chose to stay open.
  SendMessageW(c->Hwnd(), WM_CLOSE, 0, 0);
  return true;
}

bool Driver::Answer(int answer) {
  // True means an open box took the answer now. False is not a failure: the answer went to
  // ScriptAnswer instead, and Run ignores the difference.
  if (AnswerOpen(answer)) return true;
  ScriptAnswer(answer);
  return false;
}

bool Driver::Post(const std::wstring& name, const std::wstring* text, std::wstring* error) {
  return BusCall(true, name, text, error);
}

bool Driver::PostValues(const std::wstring& name, const std::wstring& pairs, std::wstring* error) {
  // A local string, so that a malformed pair can be told from a failed tree creation even when the
  // caller passed no error pointer.
  std::wstring e;
  IXParam* param = ValuesParam(pairs, &e);
  if (!param) {
    SetError(error, e.empty() ? L"post-values: no parameter tree" : e);
    return false;
  }
  const bool ok = BusCallWith(true, name, param, error);
  param->Release();
  return ok;
}

bool Driver::Send(const std::wstring& name, const std::wstring* text, std::wstring* error) {
  return BusCall(false, name, text, error);
}

void Driver::Advance(uint64_t ms) { qx::gui::AdvanceClockAndRun(ms); }

bool Driver::WaitWindow(const std::wstring& id, uint64_t timeoutMs) {
  // The window is looked up afresh on each check, so one created while the loop runs is found. Run
  // uses this only outside the GUI loop.
  return qx::gui::RunUntil([&] { return static_cast<bool>(FindWindow(id)); }, timeoutMs);
}

std::wstring Driver::Dump(bool all) const {
  std::wostringstream out;
  std::vector<Component*> tops = detail::TopLevelComponents();
  HWND active = GetActiveWindow();
  for (Component* t : tops) {
    bool visible = t->OwnVisible();
    // Without all, a hidden window is left out together with its whole component tree.
    if (!visible && !all) continue;
    RECT r{};
    GetWindowRect(t->Hwnd(), &r);
    out << L"window " << t->Id() << L" (" << t->LayoutPath() << L") at " << r.left << L"," << r.top << L" "
        << (r.right - r.left) << L"x" << (r.bottom - r.top);
    std::wstring caption = t->RawText();
    if (!caption.empty()) out << L" caption=\"" << caption << L"\"";
    if (t->Hwnd() == active) out << L" (active)";
    if (t->IsTrackedMenu()) out << L" (menu open)";
    if (IsIconic(t->Hwnd())) out << L" (minimised)";
    DumpFlashing(t, out);
    if (std::optional<BYTE> alpha = wm::LayeredAlpha(t->Hwnd())) out << L" (alpha " << static_cast<int>(*alpha) << L")";
    if (!visible) out << L" (hidden)";
    if (!IsWindowEnabled(t->Hwnd())) out << L" (disabled)";
    out << L"\n";
    for (Component* k : t->Children()) DumpComponent(k, 1, all, out);
  }
  detail::ReleaseAll(tops);
  for (const OpenItem& o : OpenItems()) {
    if (o.dialog) continue;
    out << L"messagebox caption=\"" << o.title << L"\" text=\"" << o.text << L"\" buttons=";
    std::vector<int> b = MessageBoxButtons(o.flags);
    for (size_t i = 0; i < b.size(); ++i) out << (i ? L"," : L"") << b[i];
    out << L"\n";
  }
  for (const wm::TrayIcon& icon : wm::TrayIcons()) {
    const int shown = wm::IconResourceId(icon.icon);
    out << L"tray icon " << (shown ? std::to_wstring(shown) : std::wstring(L"none")) << L" tip \"" << icon.tip << L"\"";
    // A procedure timer on the icon's window is taken as the sign that the icon is flashing. The
    // picture shown last is then printed beside the icon's own, with "none" for resource id 0.
    if (qx::gui::HasProcTimer(icon.hwnd)) {
      const int picture = wm::IconResourceId(icon.lastPicture);
      out << L" (flashing " << (picture ? std::to_wstring(picture) : std::wstring(L"none")) << L")";
    }
    out << L"\n";
  }
  if (CurrentSkinIndex() >= 0) out << L"skin: " << CurrentSkinIndex() << L" " << CurrentSkinName() << L"\n";
  return out.str();
}

// Gives the form of a command line that may be shown, with the text of a secret field masked. Only
// type and expect-text carry such text; other commands and lines without a text come back
// unchanged.
std::wstring Driver::Printable(const std::wstring& line) const {
  std::wstring rest;
  std::vector<std::wstring> t = Tokens(line, 2, &rest);
  if (t.size() < 2 || rest.empty()) return line;
  std::wstring cmd = Lower(t[0]);
  if (cmd != L"type" && cmd != L"expect-text") return line;
  IUIComponentPtr hold = FindControl(t[1]);
  Component* c = AsComponent(hold);
  // An id that names no control yet is judged by its name.
  bool secret = c ? c->IsSecret() : Lower(t[1]).find(L"password") != std::wstring::npos;
  if (!secret) return line;
  size_t b = line.find_first_not_of(L" \t");
  // The mask has a fixed length, so it does not tell how long the text was. With no such control
  // yet, "  type main/password abc" becomes "  type main/password ********", indent kept.
  return line.substr(0, b) + t[0] + L" " + t[1] + L" ********";
}

bool Driver::HasUsableWindow() const {
  std::vector<Component*> tops = detail::TopLevelComponents();
  bool any = false;
  for (Component* t : tops)
    if (t->EffectivelyVisible() && IsWindowEnabled(t->Hwnd())) any = true;
  detail::ReleaseAll(tops);
  // An open message box or dialog counts as usable even when every window behind it is disabled.
  return any || !OpenItems().empty();
}

std::wstring Driver::Boxes() const {
  std::wostringstream out;
  for (const MessageBoxRecord& r : MessageBoxRecords()) {
    // The stream stays in hex until told otherwise, so dec is restored before the answer is
    // printed.
    out << L"messagebox caption=\"" << r.caption << L"\" text=\"" << r.text << L"\" flags=0x" << std::hex << r.flags
        << std::dec << L" answer=" << r.answer << (r.scripted ? L" (scripted)" : L"") << (r.closed ? L" (closed)" : L"")
        << L"\n";
  }
  return out.str();
}

std::wstring Driver::Help() {
  // This text is separate from the command chain in Run, so a command added there has to be listed
  // here as well.
  return L"click ID | type ID TEXT | key ID [ctrl+|shift+]KEY | check ID 0|1 | select ID N | list-click ID N [PART] |\n"
         L"answer N | answer-dialog ID N |\n"
         L"close ID | post NAME [TEXT] | post-values NAME KEY=VALUE... | send NAME [TEXT] | advance MS | clock virtual |\n"
         L"wait-window ID [MS] | wait-text ID TEXT [MS] | watch PREFIX | watch off |\n"
         L"expect-window ID | expect-no-window ID | expect-text ID TEXT | expect-visible ID | expect-hidden ID |\n"
         L"expect-check ID 0|1 |\n"
         L"tray move|click|dblclick|rclick | taskbar-restart |\n"
         L"dump [all] | boxes | help\n"
         L"A control is ID or WINDOW_ID/ID; TEXT is the rest of the line; '#' starts a comment.\n";
}

DriverResult Driver::Run(const std::wstring& rawLine, bool inLoop, bool* deferred, uint64_t* deferMs) {
  // With inLoop false, waits and advances run the GUI loop from here. With inLoop true the caller
  // is already inside that loop, so the line only reports back: deferred asks for the same line to
  // be tried again, deferMs gives the time. deferMs is not reset here, so callers start it at 0.
  DriverResult res;
  *deferred = false;
  std::wstring line = rawLine;
  size_t b = line.find_first_not_of(L" \t\r\n");
  if (b == std::wstring::npos || line[b] == L'#') return res;
  std::wstring rest;
  std::vector<std::wstring> head = Tokens(line, 1, nullptr);
  std::wstring cmd = Lower(head[0]);
  auto fail = [&](const std::wstring& e) {
    res.ok = false;
    res.error = e;
    return res;
  };
  auto need = [&](size_t count, const wchar_t* usage) -> std::vector<std::wstring> {
    // The command word counts as a token, hence count + 1. For "type id some text" with count 1, t
    // holds "type" and "id" and rest holds "some text". On failure t is short, so callers test
    // res.ok before they index it.
    std::vector<std::wstring> t = Tokens(line, count + 1, &rest);
    if (t.size() < count + 1) {
      res.ok = false;
      res.error = cmd + L" needs " + usage;
    }
    return t;
  };
  // A whole number from lo to hi; what is wanted is named in the error.
  auto number = [&](const std::wstring& s, long long* v, long long lo, long long hi, const wchar_t* what) {
    if (!ParseInt(s, v) || *v < lo || *v > hi) {
      res.ok = false;
      res.error = cmd + L": '" + s + L"' is not " + what + L" (" + std::to_wstring(lo) + L" to " +
                  std::to_wstring(hi) + L")";
      return false;
    }
    return true;
  };
  std::wstring error;
  if (cmd == L"click") {
    auto t = need(1, L"a control id");
    if (!res.ok) return res;
    if (!Click(t[1], &error)) return fail(error);
  } else if (cmd == L"type") {
    auto t = need(1, L"a control id");
    if (!res.ok) return res;
    // With no text on the line rest is empty, and the command clears the field.
    if (!Type(t[1], rest, &error)) return fail(error);
  } else if (cmd == L"key") {
    auto t = need(2, L"a control id and a key");
    if (!res.ok) return res;
    // "ctrl+t", "shift+tab": a modifier held around the key.
    std::wstring name = t[2];
    UINT modifier = 0;
    const size_t plus = name.find(L'+');
    // A plus at either end does not split, so "ctrl+" is looked up as a whole name and refused as
    // an unknown key.
    if (plus != std::wstring::npos && plus > 0 && plus + 1 < name.size()) {
      modifier = KeyFromName(name.substr(0, plus));
      if (modifier != VK_CONTROL && modifier != VK_SHIFT) return fail(L"key: unknown modifier in '" + t[2] + L"'");
      name = name.substr(plus + 1);
    }
    UINT k = KeyFromName(name);
    if (!k) return fail(L"key: unknown key '" + t[2] + L"'");
    if (!PressKey(t[1], k, &error, modifier)) return fail(error);
  } else if (cmd == L"check") {
    auto t = need(2, L"a control id and 0 or 1");
    long long v = 0;
    // The order matters: res.ok is tested first because t[2] exists only when enough words were
    // given.
    if (!res.ok || !number(t[2], &v, 0, 1, L"a check state")) return res;
    if (!SetCheck(t[1], static_cast<int>(v), &error)) return fail(error);
  } else if (cmd == L"select") {
    auto t = need(2, L"a control id and an entry number");
    long long v = 0;
    if (!res.ok || !number(t[2], &v, 0, kMaxInt, L"an entry number")) return res;
    if (!Select(t[1], static_cast<int>(v), &error)) return fail(error);
  } else if (cmd == L"list-click") {
    auto t = need(2, L"a list id and a row number");
    long long v = 0;
    if (!res.ok || !number(t[2], &v, 0, kMaxInt, L"a row number")) return res;
    // The part is the optional fourth word: "list-click items 2 accept" passes "accept", and
    // without it the empty string clicks the row itself.
    std::wstring part = Tokens(line, 4, nullptr).size() > 3 ? Tokens(line, 4, nullptr)[3] : L"";
    if (!ListClick(t[1], static_cast<int>(v), part, &error)) return fail(error);
  } else if (cmd == L"answer") {
    auto t = need(1, L"a button id");
    long long v = 0;
    if (!res.ok || !number(t[1], &v, 0, kMaxInt, L"a button id")) return res;
    Answer(static_cast<int>(v));
  } else if (cmd == L"answer-dialog") {
    auto t = need(2, L"a window id and a result");
    long long v = 0;
    if (!res.ok || !number(t[2], &v, 0, kMaxInt, L"a dialog result")) return res;
    ScriptDialogAnswer(t[1], static_cast<int>(v));
  } else if (cmd == L"close") {
    auto t = need(1, L"a window id");
    if (!res.ok) return res;
    if (!Close(t[1], &error)) return fail(error);
  } else if (cmd == L"post" || cmd == L"send") {
    auto t = need(1, L"a message name");
    if (!res.ok) return res;
    // A quote on the line tells an explicit empty text from none: post NAME "" sends a parameter
    // with empty text, while post NAME sends a null parameter.
    bool withText = !rest.empty() || line.find(L'"') != std::wstring::npos;
    bool ok = cmd == L"post" ? Post(t[1], withText ? &rest : nullptr, &error) : Send(t[1], withText ? &rest : nullptr, &error);
    if (!ok) return fail(error);
  } else if (cmd == L"post-values") {
    auto t = need(1, L"a message name");
    if (!res.ok) return res;
    if (!PostValues(t[1], rest, &error)) return fail(error);
  } else if (cmd == L"advance") {
    auto t = need(1, L"milliseconds");
    long long v = 0;
    if (!res.ok || !number(t[1], &v, 0, kMaxAdvanceMs, L"a time in milliseconds")) return res;
    if (!inLoop) {
      Advance(static_cast<uint64_t>(v));
    } else if (qx::ClockStepperRunning()) {
      *deferMs = static_cast<uint64_t>(v);  // the stepper runs the clock there
    } else if (qx::IsVirtualClock()) {
      // Without a stepper the virtual clock jumps at once and nothing is deferred. On the real
      // clock the time goes into deferMs instead, and Step waits it out before the next line.
      qx::AdvanceClock(static_cast<uint64_t>(v));
    } else {
      *deferMs = static_cast<uint64_t>(v);
    }
  } else if (cmd == L"clock") {
    auto t = need(1, L"'virtual'");
    if (!res.ok) return res;
    if (Lower(t[1]) != L"virtual") return fail(L"clock: '" + t[1] + L"' is not 'virtual' (the one clock a run moves to)");
    qx::StartClockStepper();
  } else if (cmd == L"wait-window") {
    auto t = need(1, L"a window id");
    if (!res.ok) return res;
    long long ms = 5000;
    std::wstring extra = Tokens(line, 3, nullptr).size() > 2 ? Tokens(line, 3, nullptr)[2] : L"";
    if (!extra.empty() && !number(extra, &ms, 0, kMaxWaitMs, L"a time in milliseconds")) return res;
    if (inLoop) {
      // Looking once right away lets the script move on without a delay when the window is already
      // there; deferred then stays false.
      if (!FindWindow(t[1])) {
        *deferred = true;
        *deferMs = static_cast<uint64_t>(ms);
      }
    } else if (!WaitWindow(t[1], static_cast<uint64_t>(ms))) {
      return fail(L"no window '" + t[1] + L"' after " + std::to_wstring(ms) + L" ms");
    }
  } else if (cmd == L"wait-text") {
    auto t = need(1, L"a control id and a text");
    if (!res.ok) return res;
    if (rest.empty()) return fail(L"wait-text needs a control id and a text");
    // A last word that is a number is the time-out.
    long long ms = 5000;
    std::wstring text = rest;
    const size_t space = text.find_last_of(L' ');
    long long v = 0;
    // "Done 200" means the text "Done" within 200 ms, while "200" alone has no space and is the
    // text itself with the default time. An unquoted text ending in a number needs a time-out
    // after it: "Room 12 500" waits for "Room 12".
    if (space != std::wstring::npos && ParseInt(text.substr(space + 1), &v)) {
      if (!number(text.substr(space + 1), &ms, 0, kMaxWaitMs, L"a time in milliseconds")) return res;
      text = text.substr(0, space);
    }
    // Copies the id and the text and looks the control up on every call, so a control that appears
    // later, or is replaced, is still found.
    auto shows = [this, id = t[1], text] {
      Component* c = AsComponent(FindControl(id));
      IUIComponentPtr hold(static_cast<IUIComponent*>(c));
      return c && c->RawText() == text;
    };
    if (inLoop) {
      if (!shows()) {
        *deferred = true;
        *deferMs = static_cast<uint64_t>(ms);
      }
    } else if (!qx::gui::RunUntil(shows, static_cast<uint64_t>(ms))) {
      return fail(L"'" + t[1] + L"' does not read \"" + text + L"\" after " + std::to_wstring(ms) + L" ms");
    }
  } else if (cmd == L"watch") {
    auto t = need(1, L"a message prefix or 'off'");
    if (!res.ok) return res;
    if (Lower(t[1]) == L"off") {
      StopWatch();
    } else {
      StartWatch(t[1]);
    }
  } else if (cmd == L"expect-window" || cmd == L"expect-no-window") {
    auto t = need(1, L"a window id");
    if (!res.ok) return res;
    // FindWindow skips hidden windows, so a window that exists but is hidden satisfies
    // expect-no-window.
    bool present = static_cast<bool>(FindWindow(t[1]));
    if (cmd == L"expect-window" && !present) return fail(L"no visible window '" + t[1] + L"'");
    if (cmd == L"expect-no-window" && present) return fail(L"window '" + t[1] + L"' is there");
  } else if (cmd == L"expect-text") {
    auto t = need(1, L"a control id");
    if (!res.ok) return res;
    Component* c = AsComponent(FindControl(t[1]));
    IUIComponentPtr hold(static_cast<IUIComponent*>(c));
    if (!c) return fail(L"no control '" + t[1] + L"'");
    if (c->RawText() != rest) {
      // Tested before the other message is built, because that one quotes what the field contains.
      if (c->IsSecret()) return fail(L"'" + t[1] + L"' does not read the text given (a password field: not shown)");
      return fail(L"'" + t[1] + L"' reads \"" + c->RawText() + L"\", not \"" + rest + L"\"");
    }
  } else if (cmd == L"expect-visible" || cmd == L"expect-hidden") {
    auto t = need(1, L"a control id");
    if (!res.ok) return res;
    IUIComponentPtr hold = FindControl(t[1]);
    Component* c = AsComponent(hold);
    // A missing control fails expect-hidden too: hidden means the control exists but does not
    // show.
    if (!c) return fail(L"no control '" + t[1] + L"'");
    bool visible = c->EffectivelyVisible();
    if (cmd == L"expect-visible" && !visible) return fail(L"'" + t[1] + L"' is hidden");
    if (cmd == L"expect-hidden" && visible) return fail(L"'" + t[1] + L"' is visible");
  } else if (cmd == L"expect-check") {
    auto t = need(2, L"a control id and 0 or 1");
    long long v = 0;
    if (!res.ok || !number(t[2], &v, 0, 1, L"a check state")) return res;
    IUIComponentPtr hold = FindControl(t[1]);
    Component* c = AsComponent(hold);
    if (!c) return fail(L"no control '" + t[1] + L"'");
    if (c->Kind() != L"checkbox" && c->Kind() != L"radio") return fail(L"'" + t[1] + L"' is no check box");
    // Reduces any nonzero state to 1, so that it can be compared with the 0 or 1 on the line.
    const int state = c->CheckState() ? 1 : 0;
    if (state != v) return fail(L"'" + t[1] + L"' is " + (state ? L"checked" : L"not checked"));
  } else if (cmd == L"dump") {
    std::vector<std::wstring> t = Tokens(line, 2, nullptr);
    bool all = t.size() > 1 && Lower(t[1]) == L"all";
    if (t.size() > 1 && !all) return fail(L"dump takes nothing or 'all'");
    res.output = Dump(all);
  } else if (cmd == L"tray") {
    auto t = need(1, L"move, click, dblclick or rclick");
    if (!res.ok) return res;
    const std::wstring what = Lower(t[1]);
    std::vector<UINT> messages;
    if (what == L"move") messages = {WM_MOUSEMOVE};
    else if (what == L"click") messages = {WM_LBUTTONUP};
    else if (what == L"dblclick") messages = {WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP};
    else if (what == L"rclick") messages = {WM_RBUTTONUP};
    else return fail(L"tray takes move, click, dblclick or rclick");
    std::vector<wm::TrayIcon> icons = wm::TrayIcons();
    if (icons.empty()) return fail(L"no icon in the notification area");
    // The cursor rests on the icon, in the taskbar's corner.
    RECT work{};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    SetCursorPos(work.right - 40, GetSystemMetrics(SM_CYSCREEN) - 20);
    // Posted rather than sent, so the handlers run when the loop reaches them and a double click
    // keeps its order of messages. The icon's id travels as wParam and the mouse message as
    // lParam; only the first icon is addressed.
    for (UINT m : messages) PostMessageW(icons[0].hwnd, icons[0].callbackMessage, icons[0].id, m);
  } else if (cmd == L"taskbar-restart") {
    wm::RestartTaskbar();
  } else if (cmd == L"boxes") {
    res.output = Boxes();
  } else if (cmd == L"help") {
    res.output = Help();
  } else {
    return fail(L"unknown command '" + head[0] + L"' (try help)");
  }
  return res;
}

DriverResult Driver::Execute(const std::wstring& line) {
  bool deferred = false;
  uint64_t deferMs = 0;
  DriverResult r = Run(line, false, &deferred, &deferMs);
  // Lets the effects of the line settle before the result is returned, so the next line finds a
  // quiet loop. The deferral values are unused because Run sets them only inside the loop.
  qx::gui::RunUntilIdle();
  return r;
}

DriverResult Driver::RunLines(const std::vector<std::wstring>& lines) {
  DriverResult all;
  for (size_t i = 0; i < lines.size(); ++i) {
    DriverResult r = Execute(lines[i]);
    all.output += r.output;
    if (!r.ok) {
      all.ok = false;
      // Stops at the first failing line and counts from 1; the output gathered so far, including
      // that line's own, is kept.
      all.error = L"line " + std::to_wstring(i + 1) + L": " + r.error;
      return all;
    }
  }
  return all;
}

namespace {
// The state of one queued script, shared by the tasks and timers that carry it from step to step.
// The driver is a plain pointer, so it has to outlive the script.
struct ScriptRun {
  Driver* driver;
  std::vector<std::wstring> lines;
  // Index of the line to run next. A value at or past the number of lines ends the script; a
  // failure sets it to size + 1.
  size_t next = 0;
  DriverResult result;
  std::function<void(const DriverResult&)> done;
  int idleTries = 0;
  // The platform clock's tick when the wait-window began: the time-out timer runs on that clock.
  uint64_t waitStart = 0;
  // True from the first deferral of a wait line until that line succeeds or times out; waitStart
  // has a meaning only in between.
  bool waiting = false;
  // A wait-window looks again when GUI work has happened, or at its time-out: each arming takes a
  // new number, so only the latest look runs the script on.
  uint64_t look = 0;
  UINT_PTR timeoutTimer = 0;
  // Under the stepped virtual clock: the request that runs the clock to the time-out.
  uint64_t clockRun = 0;
};

void Step(std::shared_ptr<ScriptRun> run);

// Runs Step after ms by one of three routes: the task queue for 0, a clock request under the
// stepper, otherwise a timer. Each route holds a shared pointer, which keeps the script alive
// between steps.
void Later(std::shared_ptr<ScriptRun> run, uint64_t ms) {
  if (ms == 0) {
    qx::gui::QueueTask([run] { Step(run); });
    return;
  }
  if (qx::ClockStepperRunning()) {
    // The stepper runs what falls due on the way, in order, and goes on once all has settled there.
    qx::RequestClockRun(qx::ClockTickMs() + ms, [run] { qx::gui::QueueTask([run] { Step(run); }); });
    return;
  }
  // A one-shot thread timer of the GUI loop.
  static std::map<UINT_PTR, std::shared_ptr<ScriptRun>>* pending = new std::map<UINT_PTR, std::shared_ptr<ScriptRun>>();
  // A timer procedure cannot capture anything, so the script is found through the static map by
  // timer id. The cast keeps the value: the longest advance, 2,678,400,000 ms, fits in a 32-bit
  // UINT.
  UINT_PTR id = SetTimer(nullptr, 0, static_cast<UINT>(ms), [](HWND, UINT, UINT_PTR timer, DWORD) {
    // Windows timers repeat until they are killed, and this one must step the script only once.
    KillTimer(nullptr, timer);
    auto it = pending->find(timer);
    if (it == pending->end()) return;
    auto r = it->second;
    // The entry goes before Step runs, because Step may start another timer and change the map.
    pending->erase(it);
    Step(r);
  });
  if (id) {
    (*pending)[id] = run;
  } else {
    // If no timer could be made, the script goes on at once rather than stopping for good.
    qx::gui::QueueTask([run] { Step(run); });
  }
}

// Holds weak pointers, so a time-out timer does not keep a finished script alive.
std::map<UINT_PTR, std::weak_ptr<ScriptRun>>& TimeoutTimers() {
  static auto* timers = new std::map<UINT_PTR, std::weak_ptr<ScriptRun>>();
  return *timers;
}

// Zero means "none" for both fields, so this may be called repeatedly or when nothing was armed.
void StopWaitTimer(ScriptRun& run) {
  if (run.clockRun) qx::CancelClockRun(run.clockRun);
  run.clockRun = 0;
  if (!run.timeoutTimer) return;
  KillTimer(nullptr, run.timeoutTimer);
  TimeoutTimers().erase(run.timeoutTimer);
  run.timeoutTimer = 0;
}

void LookAgain(const std::shared_ptr<ScriptRun>& run, uint64_t look) {
  if (run->look != look) return;
  // Makes the other pending look stale. If the idle task was armed as 7 and the time-out comes
  // first, look becomes 8, and the task returns at the check above when it runs with 7.
  ++run->look;
  StopWaitTimer(*run);
  Step(run);
}

// The window can only come from GUI work (an item or a timer of the loop): the line is tried again
// once some has run and the loop has nothing left, and at the time-out; never on a short period.
void WaitForGuiWork(const std::shared_ptr<ScriptRun>& run, uint64_t leftMs) {
  const uint64_t look = ++run->look;
  qx::gui::QueueIdleTask([run, look] { LookAgain(run, look); });
  if (run->timeoutTimer) return;
  // One millisecond more than is left, because Step gives up only when the time waited exceeds the
  // limit: for 5000 ms the timer falls at 5001, where a wait of exactly 5000 would be tried again.
  // The clamp keeps the value within UINT.
  const UINT ms = static_cast<UINT>(std::min<uint64_t>(leftMs + 1, UINT_MAX));
  UINT_PTR id = SetTimer(nullptr, 0, ms, [](HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto it = TimeoutTimers().find(timer);
    if (it == TimeoutTimers().end()) return;
    std::shared_ptr<ScriptRun> r = it->second.lock();
    TimeoutTimers().erase(it);
    if (!r) return;
    // The timer is already killed and its entry gone, so the id is cleared before LookAgain calls
    // StopWaitTimer, which still has the clock request to cancel.
    r->timeoutTimer = 0;
    LookAgain(r, r->look);
  });
  if (id) {
    run->timeoutTimer = id;
    TimeoutTimers()[id] = run;
    // Under the stepped virtual clock time passes while the script waits, up to the time-out.
    if (qx::ClockStepperRunning()) run->clockRun = qx::RequestClockRun(qx::ClockTickMs() + ms, nullptr);
  }
}

void Step(std::shared_ptr<ScriptRun> run) {
  // Let what earlier lines queued run first.
  if (qx::gui::PendingCount() > 0 && run->idleTries < 1000) {
    // Goes to the back of the queue so the pending work runs first. The limit of 1000 tries keeps
    // work that always queues more from holding the script back for ever.
    ++run->idleTries;
    qx::gui::QueueTask([run] { Step(run); });
    return;
  }
  run->idleTries = 0;
  if (run->next >= run->lines.size()) {
    if (run->done) run->done(run->result);
    return;
  }
  size_t index = run->next;
  bool deferred = false;
  uint64_t deferMs = 0;
  // The next step is queued before the line runs: a line that enters a modal loop lets the
  // following lines run inside it.
  DriverResult r;
  {
    // Advanced before the line runs, so a step that runs inside a modal loop opened by this line
    // takes the following line and not this one again.
    ++run->next;
    auto self = run;
    bool nextQueued = false;
    std::wstring line = run->lines[index];
    std::wstring cmd = Tokens(line, 1, nullptr).empty() ? L"" : Lower(Tokens(line, 1, nullptr)[0]);
    // These commands can run handlers that open a modal loop, and Run then does not return until
    // it closes. For them the next step is queued beforehand; for the others it is arranged after
    // the line.
    bool mayBlock = cmd == L"click" || cmd == L"type" || cmd == L"key" || cmd == L"check" || cmd == L"select" ||
                    cmd == L"list-click" || cmd == L"send" || cmd == L"close";
    if (mayBlock) {
      Later(self, 0);
      nextQueued = true;
    }
    r = run->driver->Run(line, true, &deferred, &deferMs);
    run->result.output += r.output;
    if (!r.ok) {
      run->result.ok = false;
      run->result.error = L"line " + std::to_wstring(index + 1) + L": " + r.error;
      run->next = run->lines.size() + 1;  // ends the script; the queued step reports
      // Called here only when no step is queued. Otherwise the queued step finds the script ended
      // and reports, and calling it here as well would report twice.
      if (!nextQueued && run->done) run->done(run->result);
      return;
    }
    if (deferred) {
      // wait-window: try the same line again shortly, until its time is up.
      const uint64_t now = qx::ClockTickMs();
      if (!run->waiting) {
        run->waiting = true;
        // Kept across retries. Each retry parses the full time-out again, so the time used up has
        // to be measured from the first attempt.
        run->waitStart = now;
      }
      const uint64_t waited = now >= run->waitStart ? now - run->waitStart : 0;  // a test may switch clocks
      if (waited > deferMs) {
        run->waiting = false;
        StopWaitTimer(*run);
        run->result.ok = false;
        std::vector<std::wstring> words = Tokens(run->lines[index], 2, nullptr);
        std::wstring id = words.size() > 1 ? words[1] : std::wstring();
        const std::wstring what = cmd == L"wait-text" ? L"'" + id + L"' does not read the text" : L"no window '" + id + L"'";
        run->result.error =
            L"line " + std::to_wstring(index + 1) + L": " + what + L" after " + std::to_wstring(deferMs) + L" ms";
        run->next = run->lines.size() + 1;
        if (!nextQueued && run->done) run->done(run->result);
        return;
      }
      // Undoes the advance above so that the next step runs this same line again.
      run->next = index;
      if (!nextQueued) {
        // The time left, kept from wrapping below zero: with a limit of 5000 and 1200 waited it is
        // 3800.
        WaitForGuiWork(self, deferMs - std::min<uint64_t>(deferMs, waited));
      }
      return;
    }
    // The wait line succeeded, so its timer and clock request are dropped before they can wake a
    // later step.
    if (run->waiting) StopWaitTimer(*run);
    run->waiting = false;
    // For an advance line deferMs holds the time to let pass; for other lines it is 0 and the next
    // step is simply queued.
    if (!nextQueued) Later(self, deferMs);
  }
}
}  // namespace

// Returns at once; the lines run as tasks of the GUI loop, and done is called from there with the
// collected result. The driver must stay alive until then.
void Driver::QueueScript(std::vector<std::wstring> lines, std::function<void(const DriverResult&)> done) {
  auto run = std::make_shared<ScriptRun>();
  run->driver = this;
  run->lines = std::move(lines);
  run->done = std::move(done);
  qx::gui::QueueTask([run] { Step(run); });
}

}  // namespace qx::ui

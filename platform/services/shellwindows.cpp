/*
 * Two window services share one state: the call log, the reported size and the creation tree of
 * each open selection request. CreateAndShow stores the tree under the request id and lists its
 * window under the same id. The user's OK or cancel, or a direct call, then runs
 * ConfirmSimSelection or CloseSimSelection, which take the tree out, close the window listed for
 * the id and post the outcome on the bus.
 */
#include "platform/services/shellwindows.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "platform/services/adapterbase.h"
#include "platform/services/imcu.h"
#include "platform/services/ownwindow.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/sim/simcontrols.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/shellwindows.h"

namespace qx::services {
namespace {

struct State {
  // Guards the size, shown and trees. It is not recursive, so TakeTree and the other functions
  // that lock it must not be called while it is held.
  std::mutex mu;
  CallLog log;
  LONG width = 400, height = 300;
  // Request ids in order of creation; answered requests stay in it and a reused id appears twice,
  // until the reset.
  std::vector<std::wstring> shown;
  std::map<std::wstring, IUnknownPtr> trees;  // the creation tree of each shown request
};
State& St() {
  static auto* s = new State;
  return *s;
}
void Record(const char* op, std::vector<std::wstring> args = {}, std::vector<LONG> numbers = {}) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

std::wstring StringOf(IXParam* tree, const wchar_t* name) {
  BSTR v = nullptr;
  if (!tree || FAILED(tree->GetStringByName(name, &v)) || !v) return std::wstring();
  std::wstring out(v, SysStringLen(v));
  SysFreeString(v);
  return out;
}

}  // namespace

namespace {

class SelectWnd;

// Selection windows alive, by request id (GUI thread).
std::map<std::wstring, SelectWnd*>& Selections() {
  static auto* m = new std::map<std::wstring, SelectWnd*>;
  return *m;
}

class ChatLog final : public AdapterStandIn<IChatLogDBService> {
 public:
  ~ChatLog() override { DropWindow(window_); }
  HRESULT RegisterAdapter(IUnknown*) override {
    Record("ChatLog.RegisterAdapter");
    if (!window_) window_ = MakeWindow(this, L"sim\\ChatLog.xml", L"ID_CHATLOG");
    return S_OK;
  }
  HRESULT ShowWindow() override {
    Record("ChatLog.Show");
    Show();
    return S_OK;
  }
  HRESULT OpenHistory(BSTR id, BSTR second) override {
    Record("ChatLog.Open", {Text(id), Text(second)});
    const std::wstring other = Text(second);
    SimSetControlText(window_, L"ID_CHATLOG_CONVERSATION", Text(id) + (other.empty() ? L"" : L" " + other));
    Show();
    return S_OK;
  }
  HRESULT ShowTribeHistory(BSTR id) override {
    Record("ChatLog.Tribe", {Text(id)});
    SimSetControlText(window_, L"ID_CHATLOG_CONVERSATION", Text(id));
    Show();
    return S_OK;
  }
  // The user closes the window: it hides, and the next request shows it again.
  void OnUserClose() {
    if (window_) window_->ShowUIComponent(SW_HIDE);
  }
  bool OnClick(const wchar_t*) { return false; }

 private:
  void Show() {
    if (!window_) return;
    window_->ShowUIComponent(SW_SHOW);
    window_->BringUIComponentToTop(TRUE);
  }
  OwnWindow<ChatLog>* window_ = nullptr;
};

class SelectWnd final : public AdapterStandIn<ISelectWndService> {
 public:
  ~SelectWnd() override {
    // The map holds plain pointers, so the entry has to go before the object does.
    Unlist();
    DropWindow(window_);
  }
  HRESULT RegisterAdapter(IUnknown* param) override {
    IXParam* tree = nullptr;
    if (param) param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
    const std::wstring ok = StringOf(tree, L"SelectOKCaption");
    Record("Select.RegisterAdapter", {ok, StringOf(tree, L"GPAdapterRectName")});
    if (tree) tree->Release();
    if (!window_) window_ = MakeWindow(this, L"sim\\SelectWnd.xml", L"ID_SELECTWND");
    if (!ok.empty()) SimSetControlText(window_, L"ID_SELECTWND_OK", ok);
    return S_OK;
  }
  // Answers the configured size at origin 0, 0, not the real window's place.
  HRESULT GetUIComponentRect(LONG* x, LONG* y, LONG* cx, LONG* cy) override {
    if (!x || !y || !cx || !cy) return E_POINTER;
    std::lock_guard<std::mutex> lock(St().mu);
    *x = 0;
    *y = 0;
    *cx = St().width;
    *cy = St().height;
    return S_OK;
  }
  HRESULT BringUIComponentToTop() override {
    Record("Select.BringToTop");
    if (window_) window_->BringUIComponentToTop(TRUE);
    return S_OK;
  }
  HRESULT CreateAndShow(IUnknown* param, LONG x, LONG y, LONG cx, LONG cy, LONG flags) override {
    const std::wstring id = SimChildText(param, L"m_suffixId");
    Record("Select.Create", {id}, {x, y, cx, cy, flags});
    LONG width = 0, height = 0;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      St().shown.push_back(id);
      St().trees[id] = param;
      // Each dimension falls back on its own: with the default size, cx 500 and cy 0 give 500 x
      // 300.
      width = cx > 0 ? cx : St().width;
      height = cy > 0 ? cy : St().height;
    }
    // Has to run while id_ still holds the previous id, or that older entry would keep pointing
    // here.
    Unlist();
    id_ = id;
    Selections()[id_] = this;
    if (window_) {
      contacts_ = SimContactsOfCurrentUser();
      for (const std::wstring& contact : contacts_) SimListAdd(window_, kContacts, contact);
      window_->SetUIComponentPosition(0, x, y, width, height, 0);
      window_->ShowUIComponent(SW_SHOW);
      window_->BringUIComponentToTop(TRUE);
    }
    return S_OK;
  }
  HRESULT SetNumber(LONG number) override {
    Record("Select.SetNumber", {}, {number});
    limit_ = number;
    return S_OK;
  }

  // The window goes once its request is answered or dropped; it hides at once and is destroyed
  // after the click or close that ended it has been dispatched.
  void CloseWindow() {
    // Unlisted at once, so a second close for the id that comes before the delayed destruction
    // finds no window.
    Unlist();
    DropWindowLater(window_);
  }
  void OnUserClose() { CloseSimSelection(id_); }
  bool OnClick(const std::wstring& control) {
    if (control == L"ID_SELECTWND_ADD") {
      Add();
    } else if (control == L"ID_SELECTWND_REMOVE") {
      const LONG at = SimListCommand(window_, kPicked, 830, nullptr, 0);
      if (at >= 0 && at < static_cast<LONG>(picked_.size())) {
        // picked_ and the list rows must stay in step, since the row number is used as the index
        // here. With picks a, b, c and row 1 selected, b is erased and the control gets the same
        // index 1.
        picked_.erase(picked_.begin() + at);
        SimListCommand(window_, kPicked, 833, L"Index", at);
      }
    } else if (control == L"ID_SELECTWND_OK") {
      // An empty pick confirms nothing: the window stays for the user.
      if (!picked_.empty()) ConfirmSimSelection(id_, picked_);
    } else if (control == L"ID_SELECTWND_CANCEL") {
      CloseSimSelection(id_);
    } else {
      return false;
    }
    return true;
  }

 private:
  static constexpr const wchar_t* kContacts = L"ID_SELECTWND_CONTACTS";
  static constexpr const wchar_t* kPicked = L"ID_SELECTWND_PICKED";

  void Add() {
    const LONG at = SimListCommand(window_, kContacts, 830, nullptr, 0);
    if (at < 0 || at >= static_cast<LONG>(contacts_.size())) return;
    const std::wstring& id = contacts_[static_cast<size_t>(at)];
    if (std::find(picked_.begin(), picked_.end(), id) != picked_.end()) return;
    // A limit of zero or less means no limit. With limit 2 the third pick finds size 2 and is
    // ignored; lowering the limit later does not remove picks already made.
    if (limit_ > 0 && static_cast<LONG>(picked_.size()) >= limit_) return;
    picked_.push_back(id);
    SimListAdd(window_, kPicked, id);
  }
  void Unlist() {
    auto it = Selections().find(id_);
    // If a newer window has taken over the same id, the entry is no longer this object's and must
    // stay.
    if (it != Selections().end() && it->second == this) Selections().erase(it);
  }

  OwnWindow<SelectWnd>* window_ = nullptr;
  std::wstring id_;
  LONG limit_ = 0;
  std::vector<std::wstring> contacts_;  // as listed
  std::vector<std::wstring> picked_;
};

// The request's window, if it is still up, goes.
void CloseSelectionWindow(const std::wstring& id) {
  auto it = Selections().find(id);
  // CloseWindow erases this very entry, so the iterator must not be used after the call.
  if (it != Selections().end()) it->second->CloseWindow();
}

struct Registration {
  Registration() {
    using qx::zqcore::RegisterClass;
    RegisterClass(__uuidof(ChatLogDBService), [](REFIID iid, void** ppv) { return HandOut(new ChatLog, iid, ppv); });
    RegisterClass(__uuidof(SelectWndService), [](REFIID iid, void** ppv) { return HandOut(new SelectWnd, iid, ppv); });
  }
} g_registration;

// Lookup and removal happen under one lock, so a request can be answered only once: the first
// taker gets the tree, a later one gets null. The pointer is copied before the erase to keep the
// tree alive.
IUnknownPtr TakeTree(const std::wstring& id) {
  std::lock_guard<std::mutex> lock(St().mu);
  auto it = St().trees.find(id);
  if (it == St().trees.end()) return nullptr;
  IUnknownPtr tree = it->second;
  St().trees.erase(it);
  return tree;
}

}  // namespace

std::vector<ServiceCall> GetShellWindowCalls() { return St().log.Calls(); }
void SetSelectWindowSize(LONG width, LONG height) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().width = width;
  St().height = height;
}
std::vector<std::wstring> SimSelectionIds() {
  std::lock_guard<std::mutex> lock(St().mu);
  return St().shown;
}

// The creation tree with the chosen ids added as its "m_ids" elements goes back as the result.
bool ConfirmSimSelection(const std::wstring& requestId, const std::vector<std::wstring>& contactIds) {
  IUnknownPtr param = TakeTree(requestId);
  // An unknown or already answered request ends here, with nothing closed or posted.
  if (!param) return false;
  IXParam* tree = nullptr;
  if (FAILED(param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree))) || !tree) return false;
  bool ok = false;
  IXParamNode* root = nullptr;
  if (SUCCEEDED(tree->GetRoot(&root)) && root) {
    ok = true;
    // Picks u1 and u2 become two sibling nodes in that order, beside what the creator put in the
    // tree. An empty list adds none and still confirms; the OK button does not send one, but a
    // direct caller can.
    for (const std::wstring& id : contactIds) {
      IXParamNode* node = nullptr;
      if (!root->CreateNode(&node) || !node) {
        ok = false;
        break;
      }
      node->SetName(L"m_ids", -1);
      node->SetText(id.c_str(), static_cast<int>(id.size()));
      root->AppendChild(node);
      node->Release();
    }
    root->Release();
  }
  tree->Release();
  if (!ok) return false;
  // On a click, requestId refers to the window's own id_ and is read again for the post below, so
  // closing must leave that object alive and its id_ unchanged until this call returns.
  CloseSelectionWindow(requestId);
  PostSimMessage((L"ui.multiselmgr.selcontacts." + requestId).c_str(), param.GetInterfacePtr());
  return true;
}

bool CloseSimSelection(const std::wstring& requestId) {
  // Dropping the tree makes a later confirm for this id return false. An id without a tree or
  // window is accepted too, and the closed message is still posted.
  TakeTree(requestId);
  CloseSelectionWindow(requestId);
  PostSimMessage((L"ui.multiselmgr.closed." + requestId).c_str(), nullptr);
  return true;
}

// Windows still up are not closed and stay listed, but with their trees gone confirming them
// returns false.
void ResetShellWindowsForTesting() {
  St().log.Clear();
  std::lock_guard<std::mutex> lock(St().mu);
  St().width = 400;
  St().height = 300;
  St().shown.clear();
  St().trees.clear();
}
}  // namespace qx::services

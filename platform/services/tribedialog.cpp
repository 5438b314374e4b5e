/*
 * Simulates the tribe chat dialog: a window with a list of tribe chats that the client's dialog
 * manager drives through COM-style calls. RegisterAdapter loads the window, lists the dialog and
 * opens its first tribe; later calls change the chats, and Refresh redraws two captions from them.
 * Calls that matter to tests are logged with the dialog's serial. Closing, by the driver or at the
 * end of a login session, goes through the manager and drops the last reference in a later GUI
 * task. The functions at the end let tests inspect and steer the shared state.
 */
#include "platform/services/tribedialog.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "idl/ITribeChatDialogMgr.h"
#include "platform/services/adapterbase.h"
#include "platform/services/ownwindow.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/tribestore.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/tribedialog.h"

namespace qx::services {
namespace {

class TribeDialog;

// The list holds plain pointers without a reference, so a dialog has to take itself off before it
// dies. The mutex is not recursive: no dialog method that locks it may be called while it is held.
struct State {
  std::mutex mu;
  CallLog log;
  bool openFails = false;
  std::vector<int> activeSerials;
  int nextSerial = 1;
  std::vector<TribeDialog*> registered;  // alive, in creation order
};
State& St() {
  static auto* s = new State;
  return *s;
}

void Record(const char* op, std::vector<std::wstring> args, std::vector<LONG> numbers) {
  St().log.Add({op, std::move(args), std::move(numbers)});
}

// The tribe chat dialog manager, when it exists (never made from here).
ITribeChatDialogMgr* ExistingManager() {
  // Returns a reference the caller must release, or null when the core or the manager is not
  // there. HasInstance is asked first so that GetInstance is reached only for an instance that
  // exists.
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  ITribeChatDialogMgr* mgr = nullptr;
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (SUCCEEDED(core->HasInstance(CLSID_TribeChatDialogMgr, L"", &exists)) && exists == VARIANT_TRUE)
    core->GetInstance(CLSID_TribeChatDialogMgr, L"", IID_ITribeChatDialogMgr, reinterpret_cast<void**>(&mgr));
  core->Release();
  return mgr;
}

// Null for a null parameter or one that is not a parameter tree; otherwise the caller owns the
// reference.
IXParam* TreeOf(IUnknown* param) {
  IXParam* tree = nullptr;
  if (param) param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
  return tree;
}
std::wstring KeyedText(IXParam* tree, const wchar_t* key) {
  BSTR text = nullptr;
  std::wstring out;
  if (tree && SUCCEEDED(tree->GetStringByName(key, &text)) && text) out = text;
  // The text was copied above, and SysFreeString accepts null, so this covers the failing paths
  // too.
  SysFreeString(text);
  return out;
}
// The root's text, or the text of its first child of that name.
std::wstring NodeText(IXParam* tree, const wchar_t* child) {
  std::wstring out;
  IXParamNode* root = nullptr;
  if (!tree || FAILED(tree->GetRoot(&root)) || !root) return out;
  // Without a child name, node is only a second pointer to root and not a second reference, which
  // is why it is released below only when it differs from root.
  IXParamNode* node = root;
  if (child) {
    node = nullptr;
    if (!root->FindChildByName(&node, child, -1, 0)) node = nullptr;
  }
  if (node) {
    const wchar_t* t = nullptr;
    int len = 0;
    // A negative length means the text is measured up to its terminating zero.
    if (node->GetText(&t, &len, nullptr) && t) out.assign(t, len < 0 ? wcslen(t) : static_cast<size_t>(len));
    if (node != root) node->Release();
  }
  root->Release();
  return out;
}

using TribeWindow = OwnWindow<TribeDialog>;

class TribeDialog final : public AdapterStandIn<ITribeChatDialog> {
 public:
  TribeDialog() {
    // Serials follow the order of creation and identify a dialog in the log and in
    // SetActiveTribeDialogSerials.
    std::lock_guard<std::mutex> lock(St().mu);
    serial_ = St().nextSerial++;
  }
  ~TribeDialog() override {
    // Off the list first, so that nobody who reads the list meets a dialog whose window is already
    // gone.
    Unlist();
    DropWindow(window_);
  }

  SimTribeDialog Describe() const {
    SimTribeDialog d;
    d.serial = serial_;
    d.hwnd = Hwnd();
    d.visible = d.hwnd && IsWindowVisible(d.hwnd);
    d.active = active_;
    d.advert = advert_;
    d.chats = chats_;
    return d;
  }

  // The driver closed the window: the manager lets the dialog go.
  bool OnClick(const wchar_t*) { return false; }
  void OnUserClose() {
    // The driver's close and a session message can both arrive; only the first one does anything.
    if (closing_) return;
    closing_ = true;
    Record("DestroyRequested", {}, {serial_});
    // The manager may give up its reference inside DestroyChatDialog; this one keeps the object
    // alive for the rest of the method.
    AddRef();
    if (ITribeChatDialogMgr* mgr = ExistingManager()) {
      mgr->DestroyChatDialog(static_cast<ITribeChatDialog*>(this));
      mgr->Release();
    }
    Unlist();
    if (window_) window_->ShowUIComponent(SW_HIDE);
    // The last reference goes in a later task, so the dialog and its window are not destroyed
    // while their own close call is still running. When nothing can be queued any more, it is
    // released at once.
    if (!qx::gui::QueueTask([this] { Release(); })) Release();
  }

  // ITribeChatDialog
  HRESULT HasTribe(BSTR tribeId, VARIANT_BOOL* has) override {
    if (!has) return E_POINTER;
    *has = Find(Text(tribeId)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT GetActiveTribeId(BSTR* tribeId) override { return HandOutText(active_, tribeId); }
  HRESULT ActivateTribe(BSTR tribeId) override {
    // Recorded before the lookup, so a failed activation shows in the log as well.
    Record("ActivateTribe", {Text(tribeId)}, {serial_});
    SimTribeChat* c = Find(Text(tribeId));
    if (!c) return E_FAIL;
    active_ = c->tribeId;
    // Activating a tribe counts as reading it.
    c->unread = 0;
    Refresh();
    return S_OK;
  }
  HRESULT OpenTribe(BSTR tribeId) override {
    Record("OpenTribe", {Text(tribeId)}, {serial_});
    bool fails;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      fails = St().openFails;
    }
    // A dialog that is not registered has no window and refuses tribes. An empty id, by contrast,
    // gets S_OK from here and Open ignores it.
    if (fails || !window_) return E_FAIL;
    Open(Text(tribeId));
    return S_OK;
  }
  HRESULT GetWindowHandle(HWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    *hwnd = Hwnd();
    return S_OK;
  }

  // IUIAdapter (the base answers the rest)
  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (registered) *registered = window_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  // The creation tree's root value is the tribe message object of the tribe to open with.
  HRESULT RegisterAdapter(IUnknown* param) override {
    // Stays empty when any step below fails; registration then goes on and the window starts
    // without a chat.
    std::wstring tribe;
    if (IXParam* tree = TreeOf(param)) {
      IUnknown* object = nullptr;
      if (SUCCEEDED(tree->GetObjectByName(L"", &object)) && object) {
        ITribeMsgObject* msg = nullptr;
        if (SUCCEEDED(object->QueryInterface(__uuidof(ITribeMsgObject), reinterpret_cast<void**>(&msg))) && msg) {
          BSTR id = nullptr;
          if (SUCCEEDED(msg->GetTribeId(&id)) && id) tribe = id;
          SysFreeString(id);
          msg->Release();
        }
        object->Release();
      }
      tree->Release();
    }
    Record("RegisterAdapter", {tribe}, {serial_});
    // A second registration keeps the window and does not open the tribe it names. S_FALSE still
    // passes a SUCCEEDED check.
    if (window_) return S_FALSE;
    window_ = new TribeWindow(this, L"sim\\TribeChatDialog.xml", L"ID_TRIBECHATDIALOG");
    HRESULT hr = window_->LoadUIComponent(nullptr);
    if (FAILED(hr)) {
      // With window_ back at null the dialog counts as unregistered and a later call can try
      // again; it has not been listed yet, so there is nothing to undo there.
      window_->Orphan();
      window_->Release();
      window_ = nullptr;
      return hr;
    }
    {
      // The lock covers only the listing and not Open, which calls into the window.
      std::lock_guard<std::mutex> lock(St().mu);
      St().registered.push_back(this);
    }
    Open(tribe);
    return S_OK;
  }
  HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) override;
  HRESULT QueryMethod(BSTR, VARIANT_BOOL* supported) override {
    // Every name is supported, which matches CallMethod: it logs names it does not know and
    // returns S_OK.
    if (supported) *supported = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT ShowUIComponent(LONG command) override {
    Record("ShowUIComponent", {}, {serial_, command});
    if (!window_) return S_OK;
    window_->ShowUIComponent(command);
    // The advert is kept once it has text. If the manager had none, the next show asks again;
    // hiding never asks.
    if (command != SW_HIDE && advert_.empty()) AskForAdvert();
    Refresh();
    return S_OK;
  }
  HRESULT IsUIComponentVisible(SHORT* visible) override {
    if (!visible) return E_POINTER;
    HWND h = Hwnd();
    *visible = h && IsWindowVisible(h) ? -1 : 0;
    return S_OK;
  }
  HRESULT BringUIComponentToTop() override {
    Record("BringUIComponentToTop", {}, {serial_});
    if (window_) window_->BringUIComponentToTop(TRUE);
    return S_OK;
  }

 private:
  friend TribeWindow;
  HWND Hwnd() const { return window_ ? window_->GetHwnd() : nullptr; }
  // The result points into chats_, and Open may add to that vector and move its elements. Look a
  // chat up again after Open rather than keeping the pointer.
  SimTribeChat* Find(const std::wstring& id) {
    if (id.empty()) return nullptr;
    for (SimTribeChat& c : chats_)
      if (c.tribeId == id) return &c;
    return nullptr;
  }
  void Open(const std::wstring& id) {
    if (id.empty()) return;
    if (!Find(id)) chats_.push_back(SimTribeChat{id, 0, {}, L""});
    // Only the first tribe becomes active by being opened. Opening 10001 and then 10002 leaves
    // 10001 active until ActivateTribe names the other.
    if (active_.empty()) active_ = id;
    Refresh();
  }
  // A shown window displays an advert when the manager has one, and counts the view.
  void AskForAdvert() {
    ITribeChatDialogMgr* mgr = ExistingManager();
    if (!mgr) return;
    TribeAdvert advert;
    // Compared with S_OK exactly, so a success code such as S_FALSE neither sets an advert nor
    // counts a view.
    if (mgr->GetAdvItem(&advert) == S_OK) {
      advert_ = advert.advs_text;
      mgr->AddPageViewCount();
    }
    mgr->Release();
  }
  void Append(const std::wstring& tribe, const std::vector<CIMTextMessage>& messages) {
    for (const CIMTextMessage& m : messages) {
      // With no tribe given, each message goes to the conversation it names itself, so one call
      // can fill several chats.
      const std::wstring id = tribe.empty() ? std::wstring(m.contactId.GetString()) : tribe;
      Open(id);
      SimTribeChat* c = Find(id);
      // Open ignores an empty id, so a message without any conversation is dropped here.
      if (!c) continue;
      const CString& who = m.senderName.IsEmpty() ? m.senderId : m.senderName;
      c->texts.push_back(std::wstring(who.GetString()) + L": " + m.text.GetString());
      // A message is read on arrival only in the active chat of a visible window. Two messages for
      // 10002 while 10001 is active raise its count by 2, and in a hidden window the active chat
      // counts up too.
      if (!(IsWindowVisible(Hwnd()) && active_ == id)) ++c->unread;
    }
    Refresh();
  }
  void Notice(const std::wstring& tribe, const std::wstring& text) {
    // An empty tribe means the active one. A chat holds a single notice: the new text replaces the
    // old, and an empty text clears it.
    if (SimTribeChat* c = Find(tribe.empty() ? active_ : tribe)) c->notice = text;
    Refresh();
  }
  void Refresh() {
    if (!window_) return;
    // Chats are joined in the order they were opened, with a star on the active one and only the
    // latest message: 10001* unread 0 "bob: hi" | 10002 unread 2 [offline].
    std::wstring text;
    for (const SimTribeChat& c : chats_) {
      if (!text.empty()) text += L" | ";
      text += c.tribeId + (c.tribeId == active_ ? L"*" : L"") + L" unread " + std::to_wstring(c.unread);
      if (!c.texts.empty()) text += L" \"" + c.texts.back() + L"\"";
      if (!c.notice.empty()) text += L" [" + c.notice + L"]";
    }
    SetCaption(L"ID_TRIBECHATDIALOG_TRIBES", text);
    SetCaption(L"ID_TRIBECHATDIALOG_ADVERT", advert_);
  }
  void SetCaption(const wchar_t* id, const std::wstring& text) {
    IUIComponent* root = window_->GetUIComponent();
    // A missing root or label leaves the caption as it is; the chats themselves are already up to
    // date.
    if (!root) return;
    IUIComponent* label = nullptr;
    if (FAILED(root->FindChild(id, &label)) || !label) return;
    VARIANT v;
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    IUIProperty* props = nullptr;
    if (SUCCEEDED(label->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&props))) && props) {
      props->SetProperty(L"Caption", v);
      props->Release();
    }
    SysFreeString(v.bstrVal);
    label->Release();
  }
  void Unlist() {
    std::lock_guard<std::mutex> lock(St().mu);
    auto& r = St().registered;
    // Does nothing when the dialog is not listed, which matters because both the close and the
    // destructor come through here.
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
  }

  int serial_ = 0;
  TribeWindow* window_ = nullptr;
  // Empty until the first tribe is opened; Find matches nothing for it, so notices meant for the
  // active chat are then dropped.
  std::wstring active_;
  std::wstring advert_;
  std::vector<SimTribeChat> chats_;
  bool closing_ = false;  // GUI thread
};

// Dispatches on the method name; each branch reads its arguments from the tree, logs the call and
// then updates the chats. The result object is always null, so the HRESULT is the only answer a
// caller gets.
HRESULT TribeDialog::CallMethod(BSTR method, IUnknown* param, IUnknown** result) {
  if (result) *result = nullptr;
  const std::wstring name = Text(method);
  IXParam* tree = TreeOf(param);
  HRESULT hr = S_OK;
  if (name == L"Tribe_AppendInstantMessage") {
    // {"contactid", "msgs"}: the tribe and a message vector.
    const std::wstring tribe = KeyedText(tree, L"contactid");
    IUnknown* object = nullptr;
    CIMTextMessageVector* messages = nullptr;
    if (tree && SUCCEEDED(tree->GetObjectByName(L"msgs", &object)) && object) messages = AsIMTextMessageVector(object);
    // The vector is a reference of its own, released in its branch below, so the object can go
    // now.
    if (object) object->Release();
    if (messages) {
      // The log gets the method, the tribe and then one entry per message text, so the number of
      // texts varies with the call.
      std::vector<std::wstring> args{name, tribe};
      for (const CIMTextMessage& m : messages->messages) args.push_back(m.text.GetString());
      Record("CallMethod", std::move(args), {serial_});
      Append(tribe, messages->messages);
      messages->Release();
    } else {
      // A call without a usable vector is logged without texts and fails, and no chat is touched.
      Record("CallMethod", {name, tribe}, {serial_});
      hr = E_INVALIDARG;
    }
  } else if (name == L"Tribe_SystemOperationTip") {
    const std::wstring tribe = NodeText(tree, L"contactId_"), content = NodeText(tree, L"content_");
    Record("CallMethod", {name, tribe, content}, {serial_});
    Notice(tribe, L"tip " + content);
  } else if (name == L"Tribe_ScreenCaptured") {
    const std::wstring path = NodeText(tree, nullptr);
    Record("CallMethod", {name, active_, path}, {serial_});
    Notice(L"", L"capture " + path);
  } else if (name == L"Tribe_AdjustBulletinPage") {
    // Remains 0 when the tree or the value is missing, and the notice then reads "bulletin 0".
    INT status = 0;
    if (tree) tree->GetIntByName(L"adjustatus", &status);
    Record("CallMethod", {name, active_}, {serial_, status});
    Notice(L"", L"bulletin " + std::to_wstring(status));
  } else if (name == L"Tribe_SetTabId") {
    const std::wstring tab = NodeText(tree, nullptr);
    Record("CallMethod", {name, active_, tab}, {serial_});
    Notice(L"", L"tab " + tab);
  } else if (name == L"IsActiveWindow") {
    Record("CallMethod", {name}, {serial_});
    // Serials set by a test decide alone, whatever window is really active. With {2} set, dialog 2
    // answers S_OK and dialog 1 E_FAIL; with an empty list the real active window counts.
    std::vector<int> serials;
    {
      std::lock_guard<std::mutex> lock(St().mu);
      serials = St().activeSerials;
    }
    HWND h = Hwnd();
    const bool active = serials.empty() ? h && GetActiveWindow() == h
                                        : std::find(serials.begin(), serials.end(), serial_) != serials.end();
    hr = active ? S_OK : E_FAIL;
  } else if (name == L"Tribe_ShowAtMyself" || name == L"Tribe_ShowSA") {
    // {tribe}: the messages that mention the user, or those of the members the user watches.
    const std::wstring tribe = NodeText(tree, nullptr);
    Record("CallMethod", {name, tribe}, {serial_});
    Notice(tribe, name == L"Tribe_ShowSA" ? L"special attention" : L"at me");
  } else if (name == L"NetError") {
    Record("CallMethod", {name}, {serial_});
    Notice(L"", L"offline");
  } else if (name == L"ContactInitSuccessfully") {
    Record("CallMethod", {name}, {serial_});
    // The empty text clears the active chat's notice, such as the "offline" left by NetError.
    Notice(L"", L"");
  } else {
    Record("CallMethod", {name}, {serial_});
  }
  // Every branch comes through here instead of returning early, so the tree taken at the top is
  // released exactly once.
  if (tree) tree->Release();
  return hr;
}

// The session ended: every tribe window goes with the user's tribe chats, as the driver's close
// does, once the layer has handled the same message (a session error still tells them first).
void CloseAtSessionEnd() {
  // The list is copied because closing a dialog takes it off the list under the same mutex.
  std::vector<TribeDialog*> list;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    list = St().registered;
  }
  for (TribeDialog* d : list) {
    // The reference belongs to the queued task and keeps the dialog alive until it has run; when
    // queuing fails it is given back straight away.
    d->AddRef();
    if (!qx::gui::QueueTask([d] {
          d->OnUserClose();
          d->Release();
        }))
      d->Release();
  }
}

}  // namespace

// Several of these messages may follow one another; a dialog already closing ignores the repeats.
void SubscribeSimTribeDialogs() {
  for (const wchar_t* name : {L"im.biz.login.vzlogoutok", L"im.biz.login.vzkicked", L"im.biz.login.vzExpired",
                              L"im.biz.login.topIncredible", L"im.biz.login.vzsessionerror",
                              L"im.biz.login.sessionerror"})
    SubscribeSim(name, [](const std::wstring&, IUnknown*) { CloseAtSessionEnd(); });
}

HRESULT CreateSimTribeDialog(REFIID iid, void** ppv) { return HandOut(new TribeDialog, iid, ppv); }

// Describe runs on a copy of the list, outside the lock, since it asks the window for its state.
std::vector<SimTribeDialog> GetSimTribeDialogs() {
  std::vector<TribeDialog*> list;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    list = St().registered;
  }
  std::vector<SimTribeDialog> out;
  for (TribeDialog* d : list) out.push_back(d->Describe());
  return out;
}
std::vector<ServiceCall> GetTribeDialogCalls() { return St().log.Calls(); }
void ClearTribeDialogCalls() { St().log.Clear(); }
void SetOpenTribeFails(bool fails) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().openFails = fails;
}
void SetActiveTribeDialogSerials(const std::vector<int>& serials) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().activeSerials = serials;
}
// Forgets the dialogs without closing them. One that is still referenced lives on, and its later
// Unlist finds nothing to remove; new dialogs count from 1 again.
void ResetTribeDialogsForTesting() {
  std::lock_guard<std::mutex> lock(St().mu);
  St().log.Clear();
  St().openFails = false;
  St().activeSerials.clear();
  St().nextSerial = 1;
  St().registered.clear();
}

}  // namespace qx::services

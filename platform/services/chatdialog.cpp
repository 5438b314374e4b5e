/*
 * Simulates chat windows as COM objects, each holding a list of chats, the contact id of the
 * active one and, after RegisterAdapter, a window. Interface calls and the window's own commands
 * both end in the same private steps (Open, Append, Activate), which change the chat list, tell
 * the recovery engine and then call Refresh to bring caption, tab selection and flashing into
 * line. One process-wide State holds the call log, the test switches and the registered dialogs.
 * Its mutex covers only that shared data; chats and windows are used without a lock and belong to
 * the GUI thread. A dialog ends through Close, which has the manager drop it and puts off the last
 * release to a queued task.
 */
#include "platform/services/chatdialog.h"

#include "platform/services/shellwindows.h"
#include "platform/services/tribedialog.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "idl/IChatDialogMgr.h"
#include "idl/IRecoveryEngine.h"
#include "platform/base/clock.h"
#include "platform/services/adapterbase.h"
#include "platform/services/ownwindow.h"
#include "platform/services/qxparams_im.h"
#include "platform/services/sim/simcontrols.h"
#include "platform/services/sim/simbus.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/chatdialog.h"
#include "platform/services/sim/tribedialog.h"

namespace qx::services {
namespace {

class Dialog;

// mu guards activeSerials, nextSerial and registered. The log has a lock of its own and the two
// flags are atomic, so these are used without mu.
struct State {
  std::mutex mu;
  CallLog log;
  std::atomic<bool> recording{true};
  std::atomic<bool> openFails{false};
  std::vector<int> activeSerials;
  int nextSerial = 1;
  std::vector<Dialog*> registered;  // alive, in creation order (GUI thread)
};
// Allocated once and never freed, so a dialog released late in the program's exit can still lock
// the mutex and take itself off the list.
State& St() {
  static auto* s = new State;
  return *s;
}

void Record(const char* op, std::vector<std::wstring> args, std::vector<LONG> numbers) {
  State& s = St();
  if (!s.recording) return;
  s.log.Add({op, std::move(args), std::move(numbers)});
}

// The chat dialog manager, when it exists (never made from here).
IChatDialogMgr* ExistingManager() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  IChatDialogMgr* mgr = nullptr;
  VARIANT_BOOL exists = VARIANT_FALSE;
  // HasInstance is asked first so that GetInstance is reached only for an object that is already
  // there. The pointer comes with a reference which the caller has to release.
  if (SUCCEEDED(core->HasInstance(CLSID_ChatDialogMgr, L"", &exists)) && exists == VARIANT_TRUE)
    core->GetInstance(CLSID_ChatDialogMgr, L"", IID_IChatDialogMgr, reinterpret_cast<void**>(&mgr));
  core->Release();
  return mgr;
}

// The recovery engine, when it exists (never made from here).
IRecoveryEngine* ExistingEngine() {
  IZqCore* core = nullptr;
  if (FAILED(GetZqCore(&core)) || !core) return nullptr;
  IRecoveryEngine* engine = nullptr;
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (SUCCEEDED(core->HasInstance(CLSID_RecoveryEngine, L"", &exists)) && exists == VARIANT_TRUE)
    core->GetInstance(CLSID_RecoveryEngine, L"", IID_IRecoveryEngine, reinterpret_cast<void**>(&engine));
  core->Release();
  return engine;
}

// Does nothing without an engine. The BSTR is made from pointer and length and stays owned here,
// so it is freed once the call is back; the other engine helpers work the same way.
void EngineAddContact(const std::wstring& id) {
  if (IRecoveryEngine* engine = ExistingEngine()) {
    BSTR b = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
    engine->AddContact(b);
    SysFreeString(b);
    engine->Release();
  }
}

// One message of the contact with that time, read or not.
void EngineMessage(const std::wstring& id, LONGLONG time, bool read) {
  IRecoveryEngine* engine = ExistingEngine();
  if (!engine) return;
  // The Release below gives up this function's reference to the vector, so an engine that keeps
  // the messages has to hold one of its own.
  CIMTextMessageVector* messages = new CIMTextMessageVector();
  CIMTextMessage m;
  m.contactId = id.c_str();
  m.time = time;
  messages->messages.push_back(m);
  BSTR b = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
  engine->AddMsgInfo(b, read ? VARIANT_TRUE : VARIANT_FALSE, messages);
  SysFreeString(b);
  messages->Release();
  engine->Release();
}

void EngineDeleteContact(const std::wstring& id) {
  if (IRecoveryEngine* engine = ExistingEngine()) {
    BSTR b = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
    engine->DeleteContact(b);
    SysFreeString(b);
    engine->Release();
  }
}

void EngineSnapShotUnread() {
  if (IRecoveryEngine* engine = ExistingEngine()) {
    engine->SnapShot(VARIANT_TRUE);
    engine->Release();
  }
}

constexpr wchar_t kTabs[] = L"ID_CHATDIALOG_TABS";

using Window = OwnWindow<Dialog>;

// window_ stays null until RegisterAdapter succeeds. The chat list works without it, and chats
// opened before then get their tabs at registration.
class Dialog final : public AdapterStandIn<IChatDialog> {
 public:
  Dialog() {
    std::lock_guard<std::mutex> lock(St().mu);
    serial_ = St().nextSerial++;
  }
  // Leaves the shared list before the window goes, so that another dialog's GetWindowHandle can't
  // find this one half destroyed.
  ~Dialog() override {
    Unlist();
    DropWindow(window_);
  }

  int Serial() const { return serial_; }
  HWND Hwnd() const { return window_ ? window_->GetHwnd() : nullptr; }

  // Takes a copy of the state for the caller. Without a window, visible and flashing are false
  // because the handle is tested first.
  SimChatDialog Describe() const {
    SimChatDialog d;
    d.serial = serial_;
    d.hwnd = Hwnd();
    d.visible = d.hwnd && IsWindowVisible(d.hwnd);
    d.flashing = d.hwnd && qx::ui::wm::GetFlashState(d.hwnd).flags != 0;
    d.active = active_;
    d.chats = chats_;
    return d;
  }

  // The user picked a chat's tab.
  void OnTabPicked() {
    // The tab's index is used directly as an index into chats_, so tabs must be added and removed
    // in step with that list. A negative index or one past the end is ignored.
    const LONG index = SimListCommand(window_, kTabs, 830, nullptr, 0);
    if (index < 0 || index >= static_cast<LONG>(chats_.size())) return;
    Activate(chats_[static_cast<size_t>(index)].contactId);
  }

  // The user closed the active chat: the engine forgets it; closing the last one closes the window.
  void OnCloseChat() {
    auto it = std::find_if(chats_.begin(), chats_.end(), [&](const SimChat& c) { return c.contactId == active_; });
    if (it == chats_.end()) return;
    // Id and index are saved before the erase, which makes the iterator invalid; the engine and
    // the tab list still need them afterwards.
    const std::wstring id = active_;
    const auto index = static_cast<LONG>(it - chats_.begin());
    Record("CloseChat", {id}, {serial_});
    chats_.erase(it);
    SimListCommand(window_, kTabs, 833, L"Index", index);
    EngineDeleteContact(id);
    // The engine has already dropped the contact here, so the snapshot that Close takes comes
    // after the deletion.
    if (chats_.empty()) {
      active_.clear();
      OnUserClose();
      return;
    }
    // The chat that moved into the gap takes over, or the new last one. Of three chats, closing
    // index 1 activates the former index 2, now at 1; closing index 2 is limited to index 1.
    Activate(chats_[std::min(static_cast<size_t>(index), chats_.size() - 1)].contactId);
  }

  // The user sent the input's text from the active chat: everything in it counts as read.
  void OnSend() {
    SimChat* c = Find(active_);
    const std::wstring text = SimControlText(window_, L"ID_CHATDIALOG_INPUT");
    // Sending needs both an active chat and some text; otherwise the input is left as it is and
    // nothing is logged.
    if (!c || text.empty()) return;
    Record("SendMessage", {c->contactId, text}, {serial_});
    SimSetControlText(window_, L"ID_CHATDIALOG_INPUT", L"");
    c->lastText = L"me: " + text;
    c->unread = 0;
    // The newest time never moves back. If the last message is stamped 1000 and the clock says
    // 990, it stays 1000, and that is the time the engine gets as read.
    c->lastTime = std::max(c->lastTime, static_cast<LONGLONG>(qx::ClockTimeT()));
    EngineMessage(c->contactId, c->lastTime, true);
    Refresh();
  }

  // Control and notification code must both match. False means the command was not one of these
  // three and nothing was changed.
  bool OnCommand(const wchar_t* id, WORD code) {
    const std::wstring control = id;
    if (control == kTabs && code == qx::ui::kNotifyListSelect) {
      OnTabPicked();
    } else if (control == L"ID_CHATDIALOG_CLOSECHAT" && code == qx::ui::kNotifyClick) {
      OnCloseChat();
    } else if (control == L"ID_CHATDIALOG_SEND" && code == qx::ui::kNotifyClick) {
      OnSend();
    } else {
      return false;
    }
    return true;
  }

  // The driver closed the window: the manager lets the dialog go.
  void OnUserClose() { Close(true); }

  // The session ended ("Logout"): the window and the user's chats in it go. The recovery engine
  // keeps the user's unread chats itself at the logout, so no snapshot is taken here.
  void Close(bool snapshot) {
    // A second request, such as a queued logout after the user's close, stops here, so the manager
    // is asked once and the closing reference is taken once.
    if (closing_) return;
    closing_ = true;
    Record("DestroyRequested", {}, {serial_});
    if (snapshot) EngineSnapShotUnread();
    // Keeps the object alive while the manager drops its own reference. The queued task gives this
    // one up, or the direct Release does when queueing fails; either may destroy the object, so no
    // member may be used after that.
    AddRef();
    if (IChatDialogMgr* mgr = ExistingManager()) {
      mgr->DestroyChatDialog(static_cast<IChatDialog*>(this));
      mgr->Release();
    }
    Unlist();
    if (window_) window_->ShowUIComponent(SW_HIDE);
    // Let go after the window's close has returned: the last reference destroys the window.
    if (!qx::gui::QueueTask([this] { Release(); })) Release();
  }

  // IChatDialog
  HRESULT HasContact(BSTR contactId, LONG* has) override {
    if (!has) return E_POINTER;
    *has = Find(Text(contactId)) ? 1 : 0;
    return S_OK;
  }
  HRESULT GetActiveContactId(BSTR* contactId) override { return HandOutText(active_, contactId); }
  HRESULT ActivateContact(BSTR contactId) override {
    Record("ActivateContact", {Text(contactId)}, {serial_});
    // The call is logged before this test, so a refused activation also shows in the log.
    if (!Find(Text(contactId))) return E_FAIL;
    Activate(Text(contactId));
    return S_OK;
  }
  HRESULT OpenContact(BSTR contactId, IUnknown*) override {
    Record("OpenContact", {Text(contactId)}, {serial_});
    // Only OpenContact obeys this switch; RestoreContact still opens the chat while it is set.
    if (St().openFails) return E_FAIL;
    Open(Text(contactId));
    return S_OK;
  }
  HRESULT GetWindowHandle(HWND* hwnd) override {
    if (!hwnd) return E_POINTER;
    *hwnd = Hwnd();
    // Only an object without a window borrows a handle, from the dialog that registered first.
    // With none registered the handle stays null and the result is still S_OK.
    if (!*hwnd && !window_) {
      std::lock_guard<std::mutex> lock(St().mu);
      if (!St().registered.empty()) *hwnd = St().registered.front()->Hwnd();
    }
    return S_OK;
  }
  HRESULT RestoreContact(BSTR contactId, IUnknown*) override {
    Record("RestoreContact", {Text(contactId)}, {serial_});
    Open(Text(contactId));
    return S_OK;
  }
  HRESULT MarkRestoredUnread(BSTR contactId, LONG flag) override {
    Record("MarkRestoredUnread", {Text(contactId)}, {serial_, flag});
    // Raises the count to at least one and never lowers it: 0 becomes 1, while 4 stays 4. The flag
    // goes into the log and has no other effect.
    if (SimChat* c = Find(Text(contactId))) c->unread = std::max(c->unread, 1);
    Refresh();
    return S_OK;
  }
  HRESULT SelectRestoredContact(BSTR contactId) override {
    Record("SelectRestoredContact", {Text(contactId)}, {serial_});
    // Sets active_ directly and does not go through Activate, so selecting a restored chat does
    // not mark its messages as read, even in a window in front.
    if (Find(Text(contactId))) active_ = Text(contactId);
    Refresh();
    return S_OK;
  }

  // IUIAdapter (the base answers the rest)
  HRESULT IsAdapterRegistered(VARIANT_BOOL* registered) override {
    if (registered) *registered = window_ ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  HRESULT RegisterAdapter(IUnknown* param) override {
    Record("RegisterAdapter", {}, {serial_});
    // A repeated registration keeps the existing window. S_FALSE still counts as success for
    // callers that test with SUCCEEDED.
    if (window_) return S_FALSE;
    window_ = new Window(this, L"sim\\ChatDialog.xml", L"ID_CHATDIALOG");
    HRESULT hr = window_->LoadUIComponent(nullptr);
    if (FAILED(hr)) {
      window_->Orphan();
      window_->Release();
      // Back to null, so the object counts as unregistered and a later RegisterAdapter can try
      // again.
      window_ = nullptr;
      return hr;
    }
    {
      std::lock_guard<std::mutex> lock(St().mu);
      // Listed only once the window has loaded, because other dialogs borrow the handle of the
      // first entry.
      St().registered.push_back(this);
    }
    // Gives tabs to the chats opened before there was a window, in list order, so that tab index
    // and chat index agree.
    for (const SimChat& c : chats_) AddTab(c.contactId);
    // The creation parameter names the contact whose chat the new window opens with.
    const std::wstring contact = SimChildText(param, L"strContactID");
    // Open adds no second chat or tab if the contact is already hosted.
    if (!contact.empty()) Open(contact);
    return S_OK;
  }
  HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) override;
  // Says yes to every name, in line with CallMethod, which logs names it has no special handling
  // for and returns S_OK.
  HRESULT QueryMethod(BSTR, VARIANT_BOOL* supported) override {
    if (supported) *supported = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT ShowUIComponent(LONG command) override {
    Record("ShowUIComponent", {}, {serial_, command});
    if (!window_) return S_OK;
    window_->ShowUIComponent(command);
    // Showing or hiding can change which window is in front, so the flashing has to be worked out
    // again.
    Refresh();
    return S_OK;
  }
  HRESULT IsUIComponentVisible(SHORT* visible) override {
    if (!visible) return E_POINTER;
    // The answer is a SHORT in the VARIANT_BOOL manner, where true is -1.
    HWND h = Hwnd();
    *visible = h && IsWindowVisible(h) ? -1 : 0;
    return S_OK;
  }
  HRESULT BringUIComponentToTop() override {
    Record("BringUIComponentToTop", {}, {serial_});
    if (!window_) return S_OK;
    window_->BringUIComponentToTop(TRUE);
    // Has to come before Refresh, so that the caption and the flashing are built from the cleared
    // unread count.
    ReadActive();
    Refresh();
    return S_OK;
  }

 private:
  // The pointer goes into chats_ and is good only until a chat is added or removed. An empty id
  // never matches, so looking up active_ while no chat is active gives null.
  SimChat* Find(const std::wstring& id) {
    if (id.empty()) return nullptr;
    for (SimChat& c : chats_)
      if (c.contactId == id) return &c;
    return nullptr;
  }

  // The chat becomes the active one; in a window in front its messages are read.
  void Activate(const std::wstring& id) {
    // Set first because ReadActive looks the chat up by active_. In a window that is not in front
    // the chat becomes active but keeps its unread count.
    active_ = id;
    HWND h = Hwnd();
    if (h && GetForegroundWindow() == h) ReadActive();
    Refresh();
  }

  void AddTab(const std::wstring& id) { SimListAdd(window_, kTabs, id); }

  // The active chat's messages count as read.
  void ReadActive() {
    SimChat* c = Find(active_);
    if (!c) return;
    c->unread = 0;
    // A zero time means that no message has come or been sent yet, so there is nothing to report
    // to the engine.
    if (c->lastTime) EngineMessage(c->contactId, c->lastTime, true);
  }

  // Shared by OpenContact, RestoreContact, RegisterAdapter and Append. A new chat goes to the end
  // of the list, and it becomes the active one only when no other is.
  void Open(const std::wstring& id) {
    if (id.empty()) return;
    bool added = false;
    if (!Find(id)) {
      chats_.push_back(SimChat{id, 0, L"", {}});
      AddTab(id);
      added = true;
    }
    if (active_.empty()) active_ = id;
    Refresh();
    // Opening a chat that is already here ends at this point, so the engine is told of it once and
    // the manager is not asked again for held events.
    if (!added) return;
    EngineAddContact(id);
    // A chat that opens asks for the events held for it.
    if (IChatDialogMgr* mgr = ExistingManager()) {
      BSTR b = SysAllocStringLen(id.data(), static_cast<UINT>(id.size()));
      // The chat is listed and has its tab by now, so an event the manager delivers during this
      // call finds it and doesn't open it again.
      mgr->PostUnHandleEvents(b);
      SysFreeString(b);
      mgr->Release();
    }
  }

  void Append(const CIMTextMessage& m) {
    const std::wstring id = static_cast<const wchar_t*>(m.contactId);
    if (!Find(id)) Open(id);
    // Looked up only now, since Open may add to chats_ and move its elements. It is null when the
    // message has an empty contact id, which Open refuses, and such a message is dropped.
    SimChat* c = Find(id);
    if (!c) return;
    c->lastText = static_cast<const wchar_t*>(m.text);
    c->texts.push_back(c->lastText);
    c->lastTime = std::max(c->lastTime, m.time);
    HWND h = Hwnd();
    // Being in front isn't enough: the chat must also be the active one. A message for the second
    // tab of a front window raises that chat's count from 0 to 1 and reaches the engine as unread.
    // A first chat just opened above is already active, so its message can count as read.
    const bool inFront = h && GetForegroundWindow() == h && active_ == id;
    if (!inFront) ++c->unread;
    EngineMessage(id, m.time, inFront);
    Refresh();
  }

  // The chat list, and flashing while something is unread and the window is not in front.
  void Refresh() {
    // With recording off, the caption and the tab selection are skipped and only the flashing is
    // kept current.
    if (!window_ || !St().recording) {
      if (window_) UpdateFlash();
      return;
    }
    // Chats are joined in list order, with a star on the active one. Contact a, active and read,
    // and contact b with two unread and last text hi give: a* unread 0 | b unread 2 "hi".
    std::wstring text;
    for (const SimChat& c : chats_) {
      if (!text.empty()) text += L" | ";
      text += c.contactId + (c.contactId == active_ ? L"*" : L"") + L" unread " + std::to_wstring(c.unread);
      if (!c.lastText.empty()) text += L" \"" + c.lastText + L"\"";
      if (!c.notice.empty()) text += L" [" + c.notice + L"]";
      if (!c.staged.empty()) text += L" file " + c.staged;
    }
    for (size_t i = 0; i < chats_.size(); ++i)
      if (chats_[i].contactId == active_) SimListCommand(window_, kTabs, 831, L"Select", static_cast<LONG>(i));
    if (IUIComponent* root = window_->GetUIComponent()) {
      IUIComponent* label = nullptr;
      if (SUCCEEDED(root->FindChild(L"ID_CHATDIALOG_CHATS", &label)) && label) {
        VARIANT v;
        v.vt = VT_BSTR;
        // Owned here and freed below, whether or not the label offers IUIProperty.
        v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        IUIProperty* props = nullptr;
        if (SUCCEEDED(label->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&props))) && props) {
          props->SetProperty(L"Caption", v);
          props->Release();
        }
        SysFreeString(v.bstrVal);
        label->Release();
      }
    }
    UpdateFlash();
  }

  void UpdateFlash() {
    HWND h = Hwnd();
    if (!h) return;
    bool unread = std::any_of(chats_.begin(), chats_.end(), [](const SimChat& c) { return c.unread > 0; });
    const bool flash = unread && GetForegroundWindow() != h;
    const bool flashing = qx::ui::wm::GetFlashState(h).flags != 0;
    // Refresh runs after nearly every change, so the window is told only when the state differs;
    // flashing already under way is not started again.
    if (flash == flashing) return;
    // FLASHW_TIMERNOFG keeps the flashing going until the window comes to the front. Zero flags
    // stop it.
    FLASHWINFO info{sizeof(FLASHWINFO), h, flash ? static_cast<DWORD>(FLASHW_ALL | FLASHW_TIMERNOFG) : 0u, 0, 0};
    FlashWindowEx(&info);
  }

  // Called from Close and again from the destructor; removing an entry that is gone does nothing.
  // It takes mu, so the caller must not hold it.
  void Unlist() {
    std::lock_guard<std::mutex> lock(St().mu);
    auto& r = St().registered;
    r.erase(std::remove(r.begin(), r.end(), this), r.end());
  }

  int serial_ = 0;
  Window* window_ = nullptr;
  // The active chat's contact id, empty when there is none. Being an id, it stays good when chats_
  // moves its elements.
  std::wstring active_;
  // In the same order as the tabs of the window.
  std::vector<SimChat> chats_;
  bool closing_ = false;  // GUI thread
};

// What the window shows for these events of its active chat; "" clears it.
const wchar_t* NoticeOf(const std::wstring& method) {
  if (method == L"RecvFileTransmissionRequest") return L"file offer";
  if (method == L"RecvFolderTransmissionRequest") return L"folder offer";
  if (method == L"RecvOfflineFile") return L"offline file";
  if (method == L"RecvWrittingNotify") return L"typing";
  if (method == L"RecvStopWriteNotify") return L"";
  if (method == L"ContactStatusUpdate") return L"status changed";
  if (method == L"ScreenCaptured") return L"capture";
  if (method == L"OnPictureTransmissionEvent") return L"picture";
  if (method == L"ContactAdded") return L"contact added";
  if (method == L"ContactDeleted") return L"contact deleted";
  if (method == L"ContactMoved") return L"contact moved";
  if (method == L"ContactDisplayNameUpdate") return L"name";
  // Null differs from the empty text: CallMethod then leaves the chat's notice as it was.
  return nullptr;
}

// A keyed text of the tree; empty when it has none.
std::wstring KeyedText(IXParam* tree, const wchar_t* name) {
  BSTR v = nullptr;
  if (!tree || FAILED(tree->GetStringByName(name, &v)) || !v) return std::wstring();
  std::wstring out(v, SysStringLen(v));
  SysFreeString(v);
  return out;
}

// The contact an event names, when its parameter names one.
std::wstring EventContact(IUnknown* param, IXParam* tree) {
  // The first field with a text wins, in this order, and the keyed value is tried last. An empty
  // result makes the caller fall back to the active chat.
  for (const wchar_t* field : {L"strUID", L"peer_contact_id", L"strContactID"}) {
    std::wstring id = SimChildText(param, field);
    if (!id.empty()) return id;
  }
  return KeyedText(tree, L"strUID");
}

// What the notice adds from the event's parameter.
std::wstring NoticeDetail(const std::wstring& method, IUnknown* param, IXParam* tree) {
  if (method == L"OnPictureTransmissionEvent") return SimChildText(param, L"image_id");
  if (method == L"ContactDisplayNameUpdate") return KeyedText(tree, L"strDispName");
  if (method == L"ScreenCaptured" && tree) {
    std::wstring out;
    IXParamNode* root = nullptr;
    const wchar_t* text = nullptr;
    int len = 0;
    if (SUCCEEDED(tree->GetRoot(&root)) && root) {
      // A negative length means the text ends at its null character. It is copied before the node
      // is released, since the pointer may not outlive the node.
      if (root->GetText(&text, &len, nullptr) && text) out.assign(text, len < 0 ? wcslen(text) : len);
      root->Release();
    }
    return out;
  }
  return std::wstring();
}

// Picks the action by name and logs the call, except for an AppendInstantMessage without a usable
// message. The result is set to null at once and gets a value only for "PreClose". Every branch
// runs on to the end, where the tree's reference is given back, so an early return would leak it.
HRESULT Dialog::CallMethod(BSTR method, IUnknown* param, IUnknown** result) {
  if (result) *result = nullptr;
  const std::wstring name = Text(method);
  IXParam* tree = nullptr;
  // A parameter that isn't an IXParam leaves the tree null; the code below tests for that before
  // using it.
  if (param) param->QueryInterface(__uuidof(IXParam), reinterpret_cast<void**>(&tree));
  HRESULT hr = S_OK;
  if (name == L"AppendInstantMessage") {
    IUnknown* obj = nullptr;
    CIMTextMessageObject* msg = nullptr;
    if (tree && SUCCEEDED(tree->GetObjectByName(L"appmsg", &obj)) && obj) msg = AsIMTextMessage(obj);
    // The message holds its own reference, released after Append, so the object it came from can
    // go now.
    if (obj) obj->Release();
    if (msg) {
      Record("CallMethod", {name, static_cast<const wchar_t*>(msg->message.contactId),
                            static_cast<const wchar_t*>(msg->message.text)},
             {serial_});
      Append(msg->message);
      msg->Release();
    } else {
      hr = E_INVALIDARG;
    }
  } else if (name == L"Logout") {
    Record("CallMethod", {name}, {serial_});
    // Closed once the manager's round of calls is over: it holds its list while it calls.
    AddRef();
    // The task owns the reference just taken and drops it after closing. If the queue refuses the
    // task, the reference is given back right away.
    if (!qx::gui::QueueTask([this] {
          Close(false);
          Release();
        }))
      Release();
  } else if (name == L"SendFile" || name == L"SendFolder") {
    const std::wstring contact = SimChildText(param, L"m_strContactID");
    const std::wstring path = SimChildText(param, L"m_strPathFile");
    Record("CallMethod", {name, contact, path}, {serial_});
    // A contact not hosted here still appears in the log, but nothing is staged for it.
    if (SimChat* c = Find(contact)) c->staged = path;
    Refresh();
  } else {
    Record("CallMethod", {name}, {serial_});
    if (const wchar_t* notice = NoticeOf(name)) {
      // On the chat the event names when this window hosts it, else on the active one.
      SimChat* c = Find(EventContact(param, tree));
      if (!c) c = Find(active_);
      if (c) {
        // Replaces the earlier notice. A capture whose root text is shot.png gives "capture
        // shot.png"; an event without detail leaves the bare word.
        c->notice = notice;
        const std::wstring detail = NoticeDetail(name, param, tree);
        if (!detail.empty()) c->notice += L" " + detail;
        Refresh();
      }
    }
    if (name == L"IsActiveWindow") {
      std::vector<int> serials;
      {
        std::lock_guard<std::mutex> lock(St().mu);
        // Copied so that the lock is not held during the window calls.
        serials = St().activeSerials;
      }
      HWND h = Hwnd();
      // With serials 2 and 3 set, dialog 2 answers S_OK and dialog 1 E_FAIL, even if dialog 1 has
      // the active window. With none set, the active window decides.
      const bool active = serials.empty() ? h && GetActiveWindow() == h
                                          : std::find(serials.begin(), serials.end(), serial_) != serials.end();
      hr = active ? S_OK : E_FAIL;
    } else if (name == L"PreClose" && result) {
      IZqCore* core = nullptr;
      IXParam* answer = nullptr;
      if (SUCCEEDED(GetZqCore(&core)) && core) {
        core->CreateXParamObject(&answer);
        core->Release();
      }
      // The tree's reference passes to the caller through the result. If no tree could be made,
      // the result stays null and the call still returns S_OK.
      if (answer) {
        IXParamNode* root = nullptr;
        if (SUCCEEDED(answer->GetRoot(&root)) && root) {
          root->SetInt(1);
          root->Release();
        }
        *result = answer;
      }
    } else if (name == L"OpenChatDlgParam") {
      // The contact's chat is asked for again: it stays where it is.
    }
  }
  if (tree) tree->Release();
  return hr;
}

// The constructor runs during static initialisation, so the class is registered without an
// explicit call.
struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(
        CLSID_ChatDialogObject,
        [](REFIID iid, void** ppv) {
          // Asked for as a tribe dialog, the object is a tribe chat window.
          if (iid == IID_ITribeChatDialog) return CreateSimTribeDialog(iid, ppv);
          return HandOut(new Dialog, iid, ppv);
        },
        qx::zqcore::kNewInstanceEveryRequest);
  }
} g_registration;

}  // namespace

std::vector<SimChatDialog> GetSimChatDialogs() {
  std::vector<Dialog*> list;
  {
    std::lock_guard<std::mutex> lock(St().mu);
    // The pointers are copied without references, and Describe runs after the lock is released. No
    // dialog may be destroyed meanwhile, so call this on the GUI thread.
    list = St().registered;
  }
  std::vector<SimChatDialog> out;
  for (Dialog* d : list) out.push_back(d->Describe());
  return out;
}
std::vector<ServiceCall> GetChatDialogCalls() { return St().log.Calls(); }
void ClearChatDialogCalls() { St().log.Clear(); }
// Turning this off also stops Refresh from updating captions and tab selection, not just the log.
void SetChatDialogRecording(bool on) { St().recording = on; }
void SetOpenContactFails(bool fails) { St().openFails = fails; }
void SetActiveChatDialogSerials(const std::vector<int>& serials) {
  std::lock_guard<std::mutex> lock(St().mu);
  St().activeSerials = serials;
}
void ResetChatDialogsForTesting() {
  std::lock_guard<std::mutex> lock(St().mu);
  St().log.Clear();
  St().recording = true;
  St().openFails = false;
  St().activeSerials.clear();
  St().nextSerial = 1;
  // Living dialogs are forgotten, not closed. They keep their serials while new ones start again
  // at 1, so release old dialogs first if numbers must be unique.
  St().registered.clear();
}

}  // namespace qx::services

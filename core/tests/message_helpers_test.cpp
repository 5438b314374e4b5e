// Opening chats through the chat dialog managers, UI-text message boxes and the message collectors,
// against recording stand-ins of the managers, their dialogs, the tribe message object, the
// message-box service and the tribe service.
#include "core/MessageHelpers.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "core/tests/fake_chat_dialog_mgr.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/services/uitext.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/testing.h"
#include "platform/ui/uibase.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/zqcore.h"

namespace {

namespace fs = std::filesystem;
using qx::services::ComObject;
using qx::services::HandOut;

// Turns a null BSTR into an empty string. The text is copied, so the caller still has to free the
// BSTR.
std::wstring Text(BSTR b) { return b ? std::wstring(b) : std::wstring(); }

// ---- what the stand-ins saw and answer ------------------------------------------------------------

struct MethodCall {
  std::wstring dialog;  // the id the dialog was opened for
  std::wstring method;
  bool hasParam = false;
  // The string held at the root of the parameter tree, for methods that take a single text.
  std::wstring rootText;
  std::wstring contact;
  // Stays empty when the parameters have no integer named "count", so a count of 0 can be told
  // from no count at all.
  std::optional<int> count;
  // Records whether the caller passed a place for the result, not whether one was returned.
  bool resultPointer = false;
};

// One request to either chat manager. The tribe manager's call has only the id, flags and
// minimize, so its records hold false or 0 in the other fields.
struct ChatOpen {
  std::wstring id;
  ULONG flags;
  VARIANT_BOOL minimize;
  bool hasParam;
  VARIANT_BOOL checkBlackList;
  VARIANT_BOOL active;
  LONG tab;
};

struct World {
  // Chat dialog manager.
  std::vector<ChatOpen> chatOpens;
  std::vector<LONG> tabSwitches;
  // The answer and the dialog are set independently, so a test can have a manager fail and still
  // hand out a dialog, or succeed without one.
  HRESULT chatAnswer = S_OK;
  bool chatGivesDialog = true;
  // Tribe chat dialog manager.
  std::vector<ChatOpen> tribeOpens;
  HRESULT tribeAnswer = S_OK;
  bool tribeGivesDialog = true;
  // Ids for which FindChatDialog succeeds. They are compared exactly, including case.
  std::set<std::wstring> openTribes;
  std::vector<std::wstring> finds;
  // Dialogs.
  std::vector<MethodCall> methods;
  std::vector<std::wstring> broughtToTop;
  // Tribe message objects.
  HRESULT tribeObjectValidity = S_OK;
  // Message-box service.
  std::vector<std::wstring> notified;  // "kind|id|second|flag"
  // What GetPendingMessages hands out; with pendingMissing set it answers S_OK and a null object
  // instead.
  std::vector<CIMTextMessage> pending;
  bool pendingMissing = false;
  // Keyed by message kind. A kind without an entry gives S_OK and no object, which is different
  // from an empty list.
  std::map<LONG, std::vector<CMessagesInfo>> infos;
  // Makes GetMessageInfos hand out an object of another type, to exercise the type check in the
  // collectors.
  bool infosAreNoVector = false;
  // Tribe service.
  std::map<std::wstring, LONG> tribeStates;
};
World* g_world = nullptr;

// A dialog that remembers the id it was opened for and records the calls made on it in the shared
// world. It is created with one reference, which belongs to whoever receives the pointer.
class Dialog final : public ATL::IDispatchImpl<IUIAdapter> {
 public:
  explicit Dialog(std::wstring id) : id_(std::move(id)) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only these three interfaces are offered; for others the out pointer has already been set to
    // null.
    if (riid != IID_IUnknown && riid != __uuidof(IDispatch) && riid != IID_IUIAdapter) return E_NOINTERFACE;
    *ppv = static_cast<IUIAdapter*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    // The count is kept in a local because the object, and refs_ with it, is gone after the
    // delete.
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // Takes the parameter tree apart while the call is running, so the tests compare plain values
  // and need not keep the tree alive.
  HRESULT CallMethod(BSTR method, IUnknown* param, IUnknown** result) override {
    MethodCall call;
    call.dialog = id_;
    call.method = Text(method);
    call.hasParam = param != nullptr;
    call.resultPointer = result != nullptr;
    if (IXParamPtr tree = QueryXParam(param)) {
      CString root;
      GetStringFromParam(param, root);
      call.rootText = root.str();
      // Starts as null so that the free below is correct whether or not the tree has a contact;
      // SysFreeString accepts null.
      BSTR contact = nullptr;
      if (SUCCEEDED(tree->GetStringByName(L"contact", &contact))) call.contact = Text(contact);
      SysFreeString(contact);
      INT count = 0;
      // Only a successful read sets the count, so a missing entry is not mistaken for 0.
      if (SUCCEEDED(tree->GetIntByName(L"count", &count))) call.count = count;
    }
    g_world->methods.push_back(call);
    return E_NOTIMPL;  // nobody looks at it
  }
  HRESULT BringUIComponentToTop() override {
    g_world->broughtToTop.push_back(id_);
    return S_OK;
  }
  HRESULT OnInitialize() override { return E_NOTIMPL; }
  HRESULT OnUninitialize() override { return E_NOTIMPL; }
  HRESULT IsAdapterRegistered(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT RegisterAdapter(IUnknown*) override { return E_NOTIMPL; }
  HRESULT UnregisterAdapter(IUnknown*) override { return E_NOTIMPL; }
  HRESULT OnAdapterNotify(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT OnAdapterEvent(LONG, IUnknown*) override { return E_NOTIMPL; }
  HRESULT CallMethodAsync(IUnknown*) override { return E_NOTIMPL; }
  HRESULT QueryMethod(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT SetAdapterFlag() override { return E_NOTIMPL; }
  HRESULT ClearAdapterFlag() override { return E_NOTIMPL; }
  HRESULT GetAdapterFlag(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT ShowUIComponent(LONG) override { return E_NOTIMPL; }
  HRESULT IsUIComponentVisible(SHORT*) override { return E_NOTIMPL; }
  HRESULT SetUIComponentPosition(LONGLONG, LONG, LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetUIComponentRect(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SendUIComponentToBack() override { return E_NOTIMPL; }
  HRESULT DestroyUIComponent() override { return E_NOTIMPL; }
  HRESULT AnimateComponent(ULONG, ULONG) override { return E_NOTIMPL; }
  HRESULT ChangeSkinColor(ULONG) override { return E_NOTIMPL; }
  HRESULT ChangeSkinTexture() override { return E_NOTIMPL; }
  HRESULT ChangeComposition(INT) override { return E_NOTIMPL; }

 private:
  // Private, so that the object can only live on the heap and end through Release.
  ~Dialog() = default;
  std::wstring id_;
  std::atomic<ULONG> refs_{1};
};

template <class I>
using DispatchStub = fakechat::DispatchBase<I>;

// Records how person chats are opened and which service tab is chosen; the remaining interface
// methods come from the base class.
class ChatManager final : public ChatDialogMgrNotImpl<DispatchStub<IChatDialogMgr>> {
 public:
  HRESULT GetChatDialog(BSTR id, ULONG flags, VARIANT_BOOL minimize, IUnknown* param, VARIANT_BOOL check,
                        IUnknown** dialog, VARIANT_BOOL active, LONG tab) override {
    // The request is recorded before the answer is chosen, so failed opens can be counted too.
    g_world->chatOpens.push_back({Text(id), flags, minimize, param != nullptr, check, active, tab});
    *dialog = g_world->chatGivesDialog ? static_cast<IUIAdapter*>(new Dialog(Text(id))) : nullptr;
    return g_world->chatAnswer;
  }
  HRESULT SwitchEServiceDlgLeftTab(LONG tab) override {
    g_world->tabSwitches.push_back(tab);
    return S_OK;
  }
};

// Carries a tribe id from the caller to the tribe manager. An empty id and the id "bad" count as
// invalid.
class TribeMsgObjectStub final : public ComObject<ITribeMsgObject> {
 public:
  HRESULT IsValid(VARIANT_BOOL* valid) override {
    *valid = !id_.empty() && id_ != L"bad" ? VARIANT_TRUE : VARIANT_FALSE;
    // The result code is set apart from the flag, so a test can make the query itself fail, which
    // is not the same as answering "invalid".
    return g_world->tribeObjectValidity;
  }
  HRESULT SetTribeId(BSTR id) override {
    id_ = Text(id);
    return S_OK;
  }
  HRESULT GetTribeId(BSTR* id) override {
    *id = SysAllocString(id_.c_str());
    return S_OK;
  }

 private:
  std::wstring id_;
};

// Takes the tribe as an object and not as a string, and reads the id back out of it.
class TribeManager final : public DispatchStub<ITribeChatDialogMgr> {
 public:
  HRESULT GetChatDialog(IUnknown* user, ULONG flags, VARIANT_BOOL minimize, IUnknown** dialog) override {
    ITribeMsgObjectPtr tribe;
    // A user object of another type is refused before anything is recorded, so an entry in
    // tribeOpens proves that a tribe message object arrived.
    if (!user || FAILED(user->QueryInterface(__uuidof(ITribeMsgObject), reinterpret_cast<void**>(&tribe))))
      return E_INVALIDARG;
    // GetTribeId returns a freshly allocated string; it is copied and then freed here.
    BSTR id = nullptr;
    tribe->GetTribeId(&id);
    std::wstring tribeId = Text(id);
    SysFreeString(id);
    g_world->tribeOpens.push_back({tribeId, flags, minimize, false, 0, 0, 0});
    *dialog = g_world->tribeGivesDialog ? static_cast<IUIAdapter*>(new Dialog(tribeId)) : nullptr;
    return g_world->tribeAnswer;
  }
  HRESULT DestroyChatDialog(IUnknown*) override { return E_NOTIMPL; }
  HRESULT GetSendIMShortcutKey(LONG*) override { return E_NOTIMPL; }
  HRESULT SetSendIMShortcutKey(LONG) override { return E_NOTIMPL; }
  HRESULT GetActiveChatDialog(BSTR*, IUnknown**) override { return E_NOTIMPL; }
  HRESULT FindChatDialogByHWND(HWND, IUnknown**) override { return E_NOTIMPL; }
  HRESULT PostUnHandleEvents(BSTR) override { return E_NOTIMPL; }
  HRESULT GetChatDlgCount(LONG*) override { return E_NOTIMPL; }
  HRESULT GetAdvItem(TribeAdvert*) override { return E_NOTIMPL; }
  HRESULT AddPageViewCount() override { return E_NOTIMPL; }
  HRESULT FindChatDialog(BSTR id, IUnknown** dialog) override {
    // Recorded before the lookup, so an empty finds list proves that the manager was never asked,
    // not just that nothing was found.
    g_world->finds.push_back(Text(id));
    *dialog = nullptr;
    if (!g_world->openTribes.count(Text(id))) return E_FAIL;
    *dialog = static_cast<IUIAdapter*>(new Dialog(Text(id)));
    return S_OK;
  }
};

// Serves the pending messages and the infos from the world, and notes which chats were reported as
// opened.
class MessageStore final : public ComObject<IMessageBoxService> {
 public:
  HRESULT GetPendingMessages(IUnknown** messages) override {
    *messages = nullptr;
    // Success with a null object: callers have to check the pointer as well as the result code.
    if (g_world->pendingMissing) return S_OK;
    auto* v = new CIMTextMessageVector;
    v->messages = g_world->pending;
    *messages = v;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG kind, IUnknown** infos) override {
    *infos = nullptr;
    // A valid object, but not the info vector that callers expect.
    if (g_world->infosAreNoVector) {
      *infos = new CIMTextMessageVector;
      return S_OK;
    }
    auto it = g_world->infos.find(kind);
    if (it == g_world->infos.end()) return S_OK;
    auto* v = new CMessagesInfoVector;
    v->infos = it->second;
    *infos = v;
    return S_OK;
  }
  HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR second, LONG flag) override {
    // The second string is noted only as "set" or "null", because Text would make a null and an
    // empty string look the same.
    g_world->notified.push_back(std::to_wstring(kind) + L"|" + Text(id) + L"|" + (second ? L"set" : L"null") + L"|" +
                                std::to_wstring(flag));
    return S_OK;
  }
};

class Tribe final : public ComObject<ITribe> {
 public:
  explicit Tribe(LONG state) : state_(state) {}
  HRESULT GetState(LONG* state) override {
    *state = state_;
    return S_OK;
  }

 private:
  LONG state_;
};

// Knows only the tribes listed in tribeStates; for others it fails and leaves the out pointer
// null.
class TribeServiceStub final : public ComObject<ITribeService> {
 public:
  HRESULT GetTribeInfo(BSTR id, ITribe** tribe) override {
    *tribe = nullptr;
    auto it = g_world->tribeStates.find(Text(id));
    if (it == g_world->tribeStates.end()) return E_FAIL;
    *tribe = new Tribe(it->second);
    return S_OK;
  }
};

// A factory that behaves like an unregistered class.
HRESULT Missing(REFIID, void** ppv) {
  *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}

using Override = qx::zqcore::ScopedClassOverride;

class MessageHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("msghelpers");
    qx::SetMachineRoot(qx::WidePath(root_.string()));
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    g_world = &world_;
    overrides_.push_back(std::make_unique<Override>(
        CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) { return HandOut(new ChatManager, iid, ppv); }));
    overrides_.push_back(std::make_unique<Override>(
        CLSID_TribeChatDialogMgr, [](REFIID iid, void** ppv) { return HandOut(new TribeManager, iid, ppv); }));
    // Each of these objects holds the id of one tribe, so this class is registered to give a new
    // instance for every request, unlike the managers and services around it.
    overrides_.push_back(std::make_unique<Override>(
        CLSID_TribeMsgObject, [](REFIID iid, void** ppv) { return HandOut(new TribeMsgObjectStub, iid, ppv); },
        qx::zqcore::kNewInstanceEveryRequest));
    overrides_.push_back(std::make_unique<Override>(
        CLSID_MessageBoxService, [](REFIID iid, void** ppv) { return HandOut(new MessageStore, iid, ppv); }));
    overrides_.push_back(std::make_unique<Override>(
        CLSID_TribeService, [](REFIID iid, void** ppv) { return HandOut(new TribeServiceStub, iid, ppv); }));
  }
  void TearDown() override {
    qx::zqcore::ResetForTesting();
    while (!overrides_.empty()) overrides_.pop_back();  // newest first, so each puts back what it found
    g_world = nullptr;
    qx::services::ClearUiTextOverrides();
    qx::ui::testing::ResetUIForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The overload with an error code does not throw, so a folder that cannot be removed does not
    // fail the test.
    fs::remove_all(root_, ec);
  }
  // Takes a stand-in away (the next lookups fail).
  void Remove(REFCLSID clsid) {
    // An override alone would not be enough if the class had already been used: the reset makes
    // the core forget instances it has handed out. This affects all classes, not only the one
    // removed.
    qx::zqcore::ResetForTesting();
    // Laid over the override made in SetUp and kept in the same list, so TearDown takes it off
    // first.
    overrides_.push_back(std::make_unique<Override>(clsid, &Missing));
  }
  // Asks whether an instance exists without making one, which a normal lookup would do. The core
  // must be available, since its pointer is used unchecked.
  static bool ManagerExists(REFCLSID clsid) {
    IZqCore* core = nullptr;
    GetZqCore(&core);
    VARIANT_BOOL exists = VARIANT_FALSE;
    core->HasInstance(clsid, L"", &exists);
    core->Release();
    return exists == VARIANT_TRUE;
  }

  fs::path root_;
  World world_;
  // The order matters: a later entry may cover an earlier one for the same class, so entries are
  // removed from the back.
  std::vector<std::unique_ptr<Override>> overrides_;
};

// ---- message boxes --------------------------------------------------------------------------------

TEST_F(MessageHelpersTest, UiTextMessageBoxTakesItsCaptionByKeyAndShowsOnTheOwner) {
  qx::services::SetUiTextOverride(L"", L"test.caption", std::wstring(L"The caption"));
  IUIComponentPtr owner;
  // A real component is loaded so that there is a window handle to compare with the owner recorded
  // for the message box.
  ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"mainframe\\DataPathUserCheck.xml", L"ID_CHECK_DLG", nullptr, nullptr,
                                        &owner),
            S_OK);
  HWND hwnd = nullptr;
  owner->GetHwnd(&hwnd);
  // The scripted answer is used up by the first box; the second one, with only an OK button,
  // answers IDOK.
  qx::ui::ScriptAnswer(IDCANCEL);
  EXPECT_EQ(UiTextMessageBox(L"test.caption", L"Body", owner, MB_OKCANCEL | MB_ICONWARNING), IDCANCEL);
  EXPECT_EQ(UiTextMessageBox(L"no.such.key", L"Second", nullptr, MB_OK), IDOK);
  auto boxes = qx::ui::MessageBoxRecords();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].owner, hwnd);
  EXPECT_EQ(boxes[0].caption, L"The caption");
  EXPECT_EQ(boxes[0].text, L"Body");
  EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OKCANCEL | MB_ICONWARNING));
  // A key without a text gives an empty caption, not the key itself, and the box is still shown.
  EXPECT_EQ(boxes[1].caption, L"");
  EXPECT_EQ(boxes[1].owner, nullptr);
  owner->Destroy();
}

// ---- person chats ---------------------------------------------------------------------------------

TEST_F(MessageHelpersTest, OpenChatPassesTheRequestAndAsksTheDialogToCheckOnlyWhenTheManagerDidNot) {
  EXPECT_EQ(OpenChatDlg(L"dodaverobob"), S_OK);
  ASSERT_EQ(world_.chatOpens.size(), 1u);
  const ChatOpen& plain = world_.chatOpens[0];
  EXPECT_EQ(plain.id, L"dodaverobob");
  EXPECT_EQ(plain.flags, 0u);
  EXPECT_EQ(plain.minimize, 0);
  EXPECT_FALSE(plain.hasParam);
  // The default is passed on as 1 and not as VARIANT_TRUE, which is -1.
  EXPECT_EQ(plain.checkBlackList, 1);
  EXPECT_EQ(plain.active, 1);
  EXPECT_EQ(plain.tab, 0);
  EXPECT_TRUE(world_.methods.empty()) << "the manager checked the black list itself";

  ChatOpenRequest request(L"dodaverocarol");
  request.bCheckBlackList = 0;
  request.bMinimize = VARIANT_TRUE;
  request.nFlags = 8;
  request.nEServiceLeftTab = 3;
  IUIAdapterPtr adapter;
  // The result is the manager's S_OK, although the dialog answers E_NOTIMPL to the black list
  // call: that answer does not reach the caller.
  EXPECT_EQ(OpenChatDialogByRequest(request, adapter), S_OK);
  EXPECT_TRUE(adapter);
  ASSERT_EQ(world_.chatOpens.size(), 2u);
  EXPECT_EQ(world_.chatOpens[1].minimize, VARIANT_TRUE);
  EXPECT_EQ(world_.chatOpens[1].flags, 8u);
  EXPECT_EQ(world_.chatOpens[1].tab, 3);
  ASSERT_EQ(world_.methods.size(), 1u);
  // With the manager's check switched off, the dialog is asked instead, with the user id as the
  // root text of the parameter.
  EXPECT_EQ(world_.methods[0].method, L"CheckUserInBlackList");
  EXPECT_EQ(world_.methods[0].rootText, L"dodaverocarol");
  EXPECT_FALSE(world_.methods[0].resultPointer);
}

TEST_F(MessageHelpersTest, OpenChatGivesTheManagersAnswerAndE_FAILWithoutAManager) {
  // S_FALSE is a success code, so the lack of a dialog has to be noticed by the pointer and not by
  // the result.
  world_.chatAnswer = S_FALSE;
  world_.chatGivesDialog = false;
  ChatOpenRequest request(L"dodaverobob");
  request.bCheckBlackList = 0;
  IUIAdapterPtr adapter;
  EXPECT_EQ(OpenChatDialogByRequest(request, adapter), S_FALSE);
  EXPECT_FALSE(adapter);
  EXPECT_TRUE(world_.methods.empty()) << "no dialog, nothing to ask";

  // The manager now fails but still hands out a dialog, and that dialog must not reach the caller.
  world_.chatAnswer = E_INVALIDARG;
  world_.chatGivesDialog = true;
  EXPECT_EQ(OpenChatDialogByRequest(request, adapter), E_INVALIDARG);
  EXPECT_FALSE(adapter) << "a failed open hands out no dialog";

  Remove(CLSID_ChatDialogMgr);
  EXPECT_EQ(OpenChatDlg(L"dodaverobob"), E_FAIL);
  EXPECT_EQ(SwitchEServiceLeftTab(2), E_FAIL);
}

// ---- tribe chats ----------------------------------------------------------------------------------

TEST_F(MessageHelpersTest, OpenTribeChatFollowsTheParameters) {
  // The last three fields are expectations: the tabs switched to, the dialog methods in call
  // order, and the minimize value that the manager receives.
  struct Case {
    const char* name;
    CString tabId;
    // Wider than the flag it becomes, and only the low byte counts: 1 arrives as VARIANT_TRUE,
    // while 0x100 has a low byte of 0 and arrives as VARIANT_FALSE.
    INT32 minimize;
    LONG eServiceTab;
    // With -1 no count is sent to the dialog. 0 is a real count and is sent.
    LONG unread;
    std::vector<LONG> switches;
    std::vector<std::wstring> methods;
    VARIANT_BOOL minimizePassed;
  } cases[] = {
      {"constructor values", L"", 0, 0, -1, {0}, {}, VARIANT_FALSE},
      {"tab 6 is left alone", L"", 0, 6, -1, {}, {}, VARIANT_FALSE},
      {"other tab switched", L"", 0, 3, -1, {3}, {}, VARIANT_FALSE},
      {"count 0 is set", L"", 0, 6, 0, {}, {L"SetContactMsgCnt"}, VARIANT_FALSE},
      {"count and tab id", L"notice", 1, 6, 7, {}, {L"SetContactMsgCnt", L"Tribe_SetTabId"}, VARIANT_TRUE},
      {"only the low byte minimises", L"", 0x100, 6, -1, {}, {}, VARIANT_FALSE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the records of the previous case and restores the default answers.
    world_ = World();
    TribeChatOpenParam param(L"tribe42");
    param.tabId = c.tabId;
    param.bMinimize = c.minimize;
    param.nEServiceLeftTab = c.eServiceTab;
    param.nUnreadCount = c.unread;
    IUIAdapterPtr adapter;
    EXPECT_EQ(OpenTribeChatDlgEx(param, adapter), S_OK);
    EXPECT_TRUE(adapter);
    ASSERT_EQ(world_.tribeOpens.size(), 1u);
    EXPECT_EQ(world_.tribeOpens[0].id, L"tribe42");
    EXPECT_EQ(world_.tribeOpens[0].flags, 0u);
    EXPECT_EQ(world_.tribeOpens[0].minimize, c.minimizePassed);
    // Each successful open with a dialog is reported once to the message-box service, with kind 1,
    // no second string and flag 0.
    EXPECT_EQ(world_.notified, std::vector<std::wstring>{L"1|tribe42|null|0"});
    EXPECT_EQ(world_.tabSwitches, c.switches);
    std::vector<std::wstring> methods;
    for (const auto& m : world_.methods) {
      methods.push_back(m.method);
      EXPECT_FALSE(m.resultPointer);
      if (m.method == L"SetContactMsgCnt") {
        EXPECT_EQ(m.contact, L"tribe42");
        EXPECT_EQ(m.count, c.unread);
      } else {
        // The only other method expected here is Tribe_SetTabId, which carries the tab id as its
        // root text.
        EXPECT_EQ(m.rootText, c.tabId.str());
      }
    }
    EXPECT_EQ(methods, c.methods);
  }
}

TEST_F(MessageHelpersTest, OpenTribeChatWithoutADialogStillSwitchesTheTabAndNotifiesNobody) {
  // The open counts as a success but gives no dialog, so the unread count and the tab id set below
  // have nowhere to go.
  world_.tribeAnswer = S_FALSE;
  world_.tribeGivesDialog = false;
  TribeChatOpenParam param(L"tribe42");
  param.nUnreadCount = 3;
  param.tabId = L"notice";
  EXPECT_EQ(OpenTribeChatDlgByParam(param), S_FALSE);
  EXPECT_TRUE(world_.notified.empty());
  EXPECT_TRUE(world_.methods.empty());
  // The tab is switched even so; 0 is the default of the parameter object.
  EXPECT_EQ(world_.tabSwitches, std::vector<LONG>{0});

  // A new world gives out dialogs again, so this part covers a failure that comes together with a
  // dialog.
  world_ = World();
  world_.tribeAnswer = E_ACCESSDENIED;
  EXPECT_EQ(OpenTribeChatDlg(L"tribe42"), E_ACCESSDENIED);
  EXPECT_TRUE(world_.notified.empty()) << "a failed open is no opened chat";
  EXPECT_EQ(world_.tabSwitches, std::vector<LONG>{0});
}

TEST_F(MessageHelpersTest, OpenTribeChatRefusesInvalidTribesAndMissingManagers) {
  // Both ids are refused by the validity check, before the manager is asked or a tab is switched.
  EXPECT_EQ(OpenTribeChatDlg(L"bad"), E_INVALIDARG);
  EXPECT_EQ(OpenTribeChatDlg(L""), E_INVALIDARG);
  EXPECT_TRUE(world_.tribeOpens.empty());
  EXPECT_TRUE(world_.tabSwitches.empty());

  // Now the validity query itself fails. That raises an exception carrying the code, whereas an
  // invalid id is returned as E_INVALIDARG.
  world_.tribeObjectValidity = E_UNEXPECTED;
  try {
    OpenTribeChatDlg(L"tribe42");
    ADD_FAILURE() << "a failing validity query raises";
  } catch (const zq::ComErrEx& e) {
    EXPECT_EQ(e.Error(), E_UNEXPECTED);
  }
  world_.tribeObjectValidity = S_OK;

  Remove(CLSID_TribeChatDialogMgr);
  // A missing tribe manager gives E_UNEXPECTED, while the person chat functions answer E_FAIL in
  // the same situation.
  EXPECT_EQ(OpenTribeChatDlg(L"tribe42"), E_UNEXPECTED);
  // The earlier calls in this test also stopped before the tab switch, so the list is still empty.
  EXPECT_TRUE(world_.tabSwitches.empty());

  Remove(CLSID_TribeMsgObject);
  // Without the tribe message object there is nothing to validate, and this is raised, not
  // returned.
  EXPECT_THROW(OpenTribeChatDlg(L"tribe42"), zq::ComErrEx);
}

TEST_F(MessageHelpersTest, OpenTribeChatToTopBringsTheDialogForward) {
  EXPECT_EQ(OpenTribeChatDlgToTop(L"tribe42"), S_OK);
  EXPECT_EQ(world_.broughtToTop, std::vector<std::wstring>{L"tribe42"});
  // Without a dialog the call still succeeds. The one entry counted below comes from the first
  // open.
  world_.tribeGivesDialog = false;
  EXPECT_EQ(OpenTribeChatDlgToTop(L"tribe43"), S_OK);
  EXPECT_EQ(world_.broughtToTop.size(), 1u);
}

// ---- collectors -----------------------------------------------------------------------------------

CIMTextMessage Msg(const wchar_t* id, LONGLONG time) {
  CIMTextMessage m;
  m.contactId = id;
  m.time = time;
  return m;
}

// The second time is one more than the last time, and the first text contains the id, so a mix-up
// of fields or entries shows in the results.
CMessagesInfo Info(const wchar_t* id, BYTE flags, ULONG unread = 0, ULONG pending = 0, LONGLONG last = 0) {
  CMessagesInfo i;
  i.id = id;
  i.flags = flags;
  i.unreadCount = unread;
  i.pendingCount = pending;
  i.lastTime = last;
  i.secondTime = last + 1;
  i.text1 = CString(L"name of ") + id;
  i.text2 = L"last";
  return i;
}

// Gives "id@time" for each message in list order, so one comparison covers selection, spelling and
// sorting.
std::vector<std::wstring> Ids(const CIMTextMessageVector& v) {
  std::vector<std::wstring> ids;
  for (const auto& m : v.messages) ids.push_back(m.contactId.str() + L"@" + std::to_wstring(m.time));
  return ids;
}

TEST_F(MessageHelpersTest, AddFriendRequestsAreTheWaitingOnesNewestFirstLeavingOneOut) {
  world_.pending = {Msg(L"alice", 1), Msg(L"Bob", 2), Msg(L"carol", 3), Msg(L"dave", 4), Msg(L"erin", 5)};
  // Flags 1 and 3 qualify and 2 does not, so the lowest bit marks a waiting request. The ids
  // differ in case from the pending messages, to show that matching ignores case.
  world_.infos[MessageKind_AddFriend] = {Info(L"ALICE", 1), Info(L"bob", 3), Info(L"carol", 2), Info(L"erin", 1)};
  struct Case {
    const wchar_t* exclude;
    std::vector<std::wstring> ids;
  } cases[] = {
      {L"", {L"erin@5", L"Bob@2", L"alice@1"}},  // carol not waiting, dave without info
      {L"bob", {L"erin@5", L"alice@1"}},
      {L"ERIN", {L"Bob@2", L"alice@1"}},
      {L"nobody", {L"erin@5", L"Bob@2", L"alice@1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.exclude));
    CIMTextMessageVector out;
    EXPECT_TRUE(GetAddFriendRequests(out, 0, c.exclude));
    // The ids keep the spelling of the pending message, "Bob", not that of the info, "bob".
    EXPECT_EQ(Ids(out), c.ids);
  }
  CIMTextMessageVector out;
  // One message that was already there plus the three that qualify make four.
  out.messages.push_back(Msg(L"kept", 9));
  EXPECT_TRUE(GetAddFriendRequests(out, 0, L""));
  EXPECT_EQ(out.messages.size(), 4u) << "appended to what was there";
}

TEST_F(MessageHelpersTest, AddFriendRequestsAnswerFalseOnlyForAnInfoObjectOfTheWrongKind) {
  CIMTextMessageVector out;
  world_.pending = {Msg(L"alice", 1)};
  EXPECT_TRUE(GetAddFriendRequests(out, 0, L"")) << "no infos";
  world_.infos[MessageKind_AddFriend] = {Info(L"alice", 1)};
  // No pending list is treated as nothing to report, so the answer stays true.
  world_.pendingMissing = true;
  EXPECT_TRUE(GetAddFriendRequests(out, 0, L""));
  EXPECT_TRUE(out.messages.empty());
  world_.pendingMissing = false;
  // The only case that answers false: an info object is there, but it is of the wrong type.
  world_.infosAreNoVector = true;
  EXPECT_FALSE(GetAddFriendRequests(out, 0, L""));
  EXPECT_TRUE(out.messages.empty());
  Remove(CLSID_MessageBoxService);
  EXPECT_TRUE(GetAddFriendRequests(out, 0, L""));
}

TEST_F(MessageHelpersTest, UnreadTribesAreTheWaitingNormalOnesNotOpenAndNotLeftOut) {
  // Each entry that drops out breaks just one condition. For example, t3 has 5 unread but 0
  // pending, so unread messages alone are not enough.
  world_.infos[MessageKind_Tribe] = {
      Info(L"t1", 1, 2, 3, 100),   // qualifies: count 5
      Info(L"T2", 1, 0, 1, 300),   // qualifies
      Info(L"t3", 1, 5, 0, 200),   // nothing pending
      Info(L"t4", 0, 1, 1, 400),   // not waiting
      Info(L"t5", 1, 1, 1, 500),   // unknown to the tribe service
      Info(L"t6", 1, 1, 1, 600),   // tribe state 2
      Info(L"t7", 3, 0, 2, 50),    // qualifies; open in a dialog
  };
  // t5 is left out on purpose, so the service fails for it; t6 is known, but its state is not 0.
  world_.tribeStates = {{L"t1", 0}, {L"T2", 0}, {L"t3", 0}, {L"t4", 0}, {L"t6", 2}, {L"t7", 0}};
  world_.openTribes = {L"t7"};

  // Returns the ids for short comparisons together with the full entries for checking fields.
  auto Collect = [](bool includeOpen, const wchar_t* exclude) {
    std::vector<UnreadTribeEntry> out;
    EXPECT_TRUE(GetUnreadTribeMsgList(out, includeOpen, exclude));
    std::vector<std::wstring> ids;
    for (const auto& e : out) ids.push_back(e.tribeId.str());
    return std::make_pair(ids, out);
  };

  // No tribe chat manager yet: nothing counts as open, and none is made.
  EXPECT_EQ(Collect(false, L"").first, (std::vector<std::wstring>{L"t1", L"T2", L"t7"}));
  EXPECT_FALSE(ManagerExists(CLSID_TribeChatDialogMgr));
  // Without a manager there is nobody to ask, so t7 was listed above although it is in openTribes.
  EXPECT_TRUE(world_.finds.empty());

  ITribeChatDialogMgrPtr manager;
  // Creates the manager. From here on t7 is found as open and is left out unless open tribes are
  // included.
  ASSERT_EQ(ZqGetInstanceIid049E(&manager, CLSID_TribeChatDialogMgr, _bstr_t(L"")), S_OK);
  EXPECT_EQ(Collect(false, L"").first, (std::vector<std::wstring>{L"t1", L"T2"}));
  EXPECT_EQ(Collect(true, L"").first, (std::vector<std::wstring>{L"t1", L"T2", L"t7"}));
  // The excluded id is matched without regard to case: "t2" removes T2.
  EXPECT_EQ(Collect(true, L"t2").first, (std::vector<std::wstring>{L"t1", L"t7"}));
  EXPECT_EQ(Collect(false, L"T1").first, (std::vector<std::wstring>{L"T2"}));

  auto [ids, entries] = Collect(true, L"");
  ASSERT_EQ(entries.size(), 3u);
  // The count is the sum of unread and pending messages: 2 + 3 for t1, and 0 + 2 for t7 further
  // down.
  EXPECT_EQ(entries[0].count, 5);
  EXPECT_EQ(entries[0].sortTime, 100);
  EXPECT_EQ(entries[0].secondTime, 101);
  EXPECT_EQ(entries[0].text1, L"name of t1");
  EXPECT_EQ(entries[0].text2, L"last");
  EXPECT_EQ(entries[2].count, 2);

  // Collecting keeps the order of the infos; only this step sorts, by times 300, 100 and 50.
  EXPECT_TRUE(SortUnreadTribeMsgList(entries));
  std::vector<std::wstring> sorted;
  for (const auto& e : entries) sorted.push_back(e.tribeId.str());
  EXPECT_EQ(sorted, (std::vector<std::wstring>{L"T2", L"t1", L"t7"}));
}

TEST_F(MessageHelpersTest, UnreadTribesAreEmptyButSuccessfulWithoutTheServices) {
  world_.infos[MessageKind_Tribe] = {Info(L"t1", 1, 0, 1, 100)};
  std::vector<UnreadTribeEntry> out;
  // The services are taken away one after another and finally the core itself; each time the
  // result is an empty list and still true.
  Remove(CLSID_TribeService);
  EXPECT_TRUE(GetUnreadTribeMsgList(out, true, L""));
  EXPECT_TRUE(out.empty());
  Remove(CLSID_MessageBoxService);
  EXPECT_TRUE(GetUnreadTribeMsgList(out, true, L""));
  EXPECT_TRUE(out.empty());
  qx::zqcore::SetCoreAvailableForTesting(false);
  EXPECT_TRUE(GetUnreadTribeMsgList(out, true, L""));
  // The function needs an lvalue, and the temporary vector lives until the end of this statement.
  EXPECT_TRUE(GetAddFriendRequests(*std::make_unique<CIMTextMessageVector>(), 0, L""));
  qx::zqcore::SetCoreAvailableForTesting(true);
}

TEST(UnreadTribeSort, LargestTimeFirstAcrossTheWholeSignedRange) {
  std::vector<UnreadTribeEntry> list(6);
  // The values catch shortcuts in the comparison. Cut to 32 bits, 0x100000000 would become 0 and
  // 0xFFFFFFFF would become -1, and subtracting the smallest value from the largest would overflow
  // 64 bits.
  const LONGLONG times[] = {5, -1, 0x100000000LL, 0x7FFFFFFFFFFFFFFFLL, -0x7FFFFFFFFFFFFFFFLL, 0xFFFFFFFFLL};
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].sortTime = times[i];
    list[i].tribeId.Format(L"%d", static_cast<int>(i));
  }
  EXPECT_TRUE(SortUnreadTribeMsgList(list));
  std::vector<LONGLONG> got;
  for (const auto& e : list) got.push_back(e.sortTime);
  EXPECT_EQ(got, (std::vector<LONGLONG>{0x7FFFFFFFFFFFFFFFLL, 0x100000000LL, 0xFFFFFFFFLL, 5, -1,
                                        -0x7FFFFFFFFFFFFFFFLL}));
}

}  // namespace

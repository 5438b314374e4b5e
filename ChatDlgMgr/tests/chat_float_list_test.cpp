// The toolbar's float list: its rows (made, filled, sorted, removed) and the float window's
// handlers, over a message store and a chat dialog manager that record what they are asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChatDlgMgr/VZToolbarChatFloatAdapter.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/tests/fake_chat_dialog_mgr.h"
#include "platform/services/comobject.h"
#include "platform/services/uitext.h"
#include "platform/ui/driver.h"
#include "platform/ui/tests/ui_fixture.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

namespace {

using qx::services::Text;
// Drives the toolbar's float window through the UI driver, over two fakes registered in place of
// the message store and the chat dialog manager, and checks its rows, height, visibility and
// outgoing calls. Both fakes write into one World reached through g_world, which the fixture sets
// before a test and clears after it. A test usually calls Create for a registered, shown float and
// then Show, which passes a map of prompt items and their number. Clicks are given as driver
// lines, and the lists in World then tell in order what they led to.
_COM_SMARTPTR_TYPEDEF(IUIMouseLeaveObserver, __uuidof(IUIMouseLeaveObserver));

ChatPromptItem Item(UINT type, const wchar_t* id, LONGLONG time, LONG unread = 0, INT32 atMe = 0, INT32 concern = 0,
                    const wchar_t* desc = L"") {
  ChatPromptItem item;
  item.uType = type;
  item.strId = id;
  item.timeLasting = time;
  item.lUnReadNum = unread;
  item.bAtMe = atMe;
  item.bConcern = concern;
  item.strDesc = desc;
  return item;
}

// Keyed by id, so of two items with the same id the later one would remain.
ChatPromptItemMap Map(std::initializer_list<ChatPromptItem> items) {
  ChatPromptItemMap map;
  for (const ChatPromptItem& i : items) map[i.strId] = i;
  return map;
}

// What the fakes were asked, in order.
struct World {
  std::vector<std::wstring> store;  // "23 id", "25", "26 id", "10 kind id|null"
  std::vector<std::wstring> chats;  // "open id", "eservice", "clear"
  LONG held = 0;                    // first-not-notified contacts
  std::vector<CIMTextMessage> pending;
};
World* g_world = nullptr;

class Store final : public qx::services::ComObject<IMessageBoxService> {
 public:
  HRESULT GetPendingMessages(IUnknown** messages) override {
    // The vector is made anew for the call, with a copy of the pending messages, and its first
    // reference passes to the caller.
    auto* v = new CIMTextMessageVector;
    v->messages = g_world->pending;
    *messages = v;
    return S_OK;
  }
  HRESULT GetMessageInfos(LONG kind, IUnknown** infos) override {
    *infos = nullptr;
    // For other kinds the answer is success with a null list, so a caller has to check the pointer
    // as well as the result.
    if (kind != MessageKind_AddFriend) return S_OK;
    auto* v = new CMessagesInfoVector;
    for (const CIMTextMessage& m : g_world->pending) {
      CMessagesInfo info;
      info.id = m.contactId;
      info.flags = 1;
      v->infos.push_back(info);
    }
    *infos = v;
    return S_OK;
  }
  HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR, LONG) override {
    // A null id is written as "null" to tell it from an empty one; the ignore-all case expects
    // exactly that.
    g_world->store.push_back(L"10 " + std::to_wstring(kind) + L" " + (id ? Text(id) : L"null"));
    return S_OK;
  }
  HRESULT RemovePendingRequest(BSTR id) override {
    g_world->store.push_back(L"23 " + Text(id));
    return S_OK;
  }
  HRESULT RemoveAllPendingRequests() override {
    g_world->store.push_back(L"25");
    return S_OK;
  }
  HRESULT OpenPendingRequest(BSTR id) override {
    g_world->store.push_back(L"26 " + Text(id));
    return S_OK;
  }
};

// The base class supplies the rest of the interface; the four methods here are the ones whose
// calls or answers the tests rely on.
class Chats final : public ChatDialogMgrNotImpl<fakechat::DispatchBase<IChatDialogMgr>> {
 public:
  HRESULT GetChatDialog(BSTR contact, ULONG, VARIANT_BOOL, IUnknown*, VARIANT_BOOL, IUnknown** dialog, VARIANT_BOOL,
                        LONG) override {
    // Success without a dialog: the float gets S_OK and a null pointer, and the out parameter
    // itself may be null as well.
    if (dialog) *dialog = nullptr;
    g_world->chats.push_back(L"open " + Text(contact));
    return S_OK;
  }
  HRESULT GetFirstNotNotifyMsgCount(LONG* count) override {
    *count = g_world->held;
    return S_OK;
  }
  HRESULT CreateEServiceDlg() override {
    g_world->chats.push_back(L"eservice");
    return S_OK;
  }
  HRESULT ClearFirstNotNotifyMsg() override {
    g_world->chats.push_back(L"clear");
    return S_OK;
  }
};

constexpr wchar_t kList[] = L"ID_VZTOOLBAR_CHATFLOAT_LISTVIEW";

class ChatFloatListTest : public qx::ui::test::UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    g_world = &world_;
    // Fixed texts make the row titles independent of the installed language; the %s in the second
    // is filled with the contact's display name.
    qx::services::SetUiTextOverride(L"", L"chatfloat.immsg", std::wstring(L"Messages"));
    qx::services::SetUiTextOverride(L"", L"chatfloat.addfriend", std::wstring(L"%s wants to add you"));
  }
  void TearDown() override {
    if (adapter_) {
      // The window goes first, and its remaining messages run while the fakes and g_world are
      // still in place. g_world is cleared further down, after the runtime has been reset, because
      // the fakes use it without a check.
      adapter_->DestroyUIComponent();
      qx::gui::RunUntilIdle();
    }
    // Both pointers lead to the same object, so both have to be released before the runtime is
    // reset.
    float_ = nullptr;
    adapter_ = nullptr;
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ClearUiTextOverrides();
    g_world = nullptr;
    UiTest::TearDown();
  }

  // The float as the toolbar makes it: instance "1" of the core runtime, registered, shown.
  void Create() {
    ASSERT_EQ(ZqGetInstance(GetCorePtr(), kVZToolbarChatFloatAdapterClassId, _bstr_t(L"1"), IID_IUIAdapter,
                            reinterpret_cast<void**>(&adapter_)),
              S_OK);
    ASSERT_TRUE(adapter_);
    // Asks the same object for its float interface; the pointer would be null if it had none,
    // hence the check that follows.
    float_ = adapter_;
    ASSERT_TRUE(float_);
    ASSERT_EQ(adapter_->RegisterAdapter(Registration()), S_OK);
    adapter_->ShowUIComponent(SW_SHOWNA);
    qx::gui::RunUntilIdle();
  }
  static IXParamPtr Registration() {
    IXParamPtr param = NewXParamPtr();
    // The float reports these values back as the id text "1" and the width 300.
    param->SetIntByName(L"id", 1);
    param->SetIntByName(L"width", 300);
    return param;
  }
  CVZToolbarChatFloatAdapter* Impl() const { return dynamic_cast<CVZToolbarChatFloatAdapter*>(float_.GetInterfacePtr()); }
  // Returns the result of the update alone. The height is recalculated in any case, from the
  // number of items in the map and not from the rows that were made.
  HRESULT Show(const ChatPromptItemMap& items) {
    HRESULT hr = float_->UpdateFloatList(MakeChatPromptItemsXParam(items));
    float_->RecalcFloatList(static_cast<LONG>(items.size()));
    return hr;
  }
  IUIComponentPtr ListControl() const { return driver_.FindControl(kList); }
  CContactListViewPtr Rows() const { return CContactListViewPtr(ListControl()); }
  // Each row as "id title|text|count|atme|concern", in display order.
  std::vector<std::wstring> RowLines() const {
    std::vector<std::wstring> out;
    CContactListViewPtr rows = Rows();
    for (LONG i = 0; i < rows.GetItemCount(); ++i) {
      ISuperListItemPtr row = rows.GetItem(i);
      // The second interface of the same row: the id comes from the first, the texts, count and
      // flags from this one.
      ISuperListItemDataExtPtr data = row;
      BSTR id = nullptr, title = nullptr, text = nullptr;
      LONG count = 0, atMe = 0, concern = 0;
      row->GetItemId(&id);
      data->GetTitle(&title);
      data->GetDescription(&text);
      data->GetUnreadCount(&count);
      data->GetAtMe(&atMe);
      data->GetSpecialAttention(&concern);
      out.push_back(Text(id) + L" " + Text(title) + L"|" + Text(text) + L"|" + std::to_wstring(count) + L"|" +
                    std::to_wstring(atMe) + L"|" + std::to_wstring(concern));
      // The getters hand the strings over to the caller. They are freed here, after Text has
      // copied them into the line.
      SysFreeString(id);
      SysFreeString(title);
      SysFreeString(text);
    }
    return out;
  }
  // Takes a page that the driver finds as a shown one, so it rests on the driver not finding
  // hidden windows.
  bool FloatVisible() const { return static_cast<bool>(driver_.FindWindow(L"ID_VZCHATFLOAT_PAGE")); }
  bool Do(const std::wstring& line) {
    qx::ui::DriverResult r = driver_.Execute(line);
    // Puts the driver's own message into the test output, so a failed ASSERT_TRUE(Do(...)) comes
    // with its reason.
    if (!r.ok) ADD_FAILURE() << qx::WideToUtf8Std(r.error);
    return r.ok;
  }
  LONG Height() const {
    RECT rect{};
    IUIComponentPtr window = driver_.FindWindow(L"ID_VZCHATFLOAT_PAGE");
    // -1 stands for a window that is not found or gives no rectangle; no expected height can equal
    // it.
    if (!window || FAILED(window->GetRect(&rect))) return -1;
    return rect.bottom - rect.top;
  }

  World world_;
  qx::ui::Driver driver_;
  IUIAdapterPtr adapter_;
  IVZToolbarChatFloatAdapterPtr float_;
  qx::zqcore::ScopedClassOverride floatClass_{kVZToolbarChatFloatAdapterClassId, [](REFIID iid, void** ppv) {
                                                return CreateVZToolbarChatFloatAdapter(nullptr, iid, ppv);
                                              }};
  // Each request may be given another Store. That does no harm, because the fakes keep nothing
  // themselves and write to the shared World. The chat fake below works the same way.
  qx::zqcore::ScopedClassOverride store_{
      CLSID_MessageBoxService, [](REFIID iid, void** ppv) { return qx::services::HandOut(new Store, iid, ppv); }};
  qx::zqcore::ScopedClassOverride chats_{
      CLSID_ChatDialogMgr, [](REFIID iid, void** ppv) { return qx::services::HandOut(new Chats, iid, ppv); }};
};

TEST_F(ChatFloatListTest, UpdateBeforeTheWindowAndASecondRegistrationAreRefused) {
  IVZToolbarChatFloatAdapterPtr early;
  ASSERT_EQ(ZqGetInstance(GetCorePtr(), kVZToolbarChatFloatAdapterClassId, _bstr_t(L"1"),
                          IID_IVZToolbarChatFloatAdapter, reinterpret_cast<void**>(&early)),
            S_OK);
  // The argument is checked before the window: null is refused with E_INVALIDARG even now, while a
  // valid map gets S_FALSE until there is a window.
  EXPECT_EQ(early->UpdateFloatList(nullptr), E_INVALIDARG);
  EXPECT_EQ(early->UpdateFloatList(MakeChatPromptItemsXParam(Map({Item(2, L"dezodiredave", 7)}))), S_FALSE);
  EXPECT_EQ(early->RecalcFloatList(3), S_OK) << "no window yet";
  early = nullptr;

  // Create asks for instance "1" of the same class, so the empty list checked below also shows
  // that the early map was not stored for later.
  Create();
  EXPECT_EQ(Impl()->IdText(), CString(L"1"));
  EXPECT_EQ(Impl()->Width(), 300);
  EXPECT_TRUE(RowLines().empty()) << "the early update changed nothing";
  EXPECT_EQ(float_->UpdateFloatList(nullptr), E_INVALIDARG);
  EXPECT_EQ(adapter_->RegisterAdapter(Registration()), E_FAIL);
  EXPECT_EQ(Show(Map({Item(2, L"dezodiredave", 7)})), S_OK);
  EXPECT_EQ(RowLines().size(), 1u);
}

TEST_F(ChatFloatListTest, HeightFollowsTheRowsUpToTwelve) {
  Create();
  const struct {
    LONG rows, height;
  } cases[] = {{0, 46}, {1, 81}, {3, 151}, {11, 431}, {12, 466}, {13, 466}, {500, 466}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rows);
    // The number passed in is what counts; the list has no rows during this test.
    EXPECT_EQ(float_->RecalcFloatList(c.rows), S_OK);
    EXPECT_EQ(Height(), c.height);
  }
}

TEST_F(ChatFloatListTest, RowsAreSortedByKindThenLatestFirstAndFilledByKind) {
  // Ids whose plain order is the reverse of the display order, so the sort has to move every row.
  Create();
  // Kinds are shown in the order 1, 3, 2, and within a kind the larger time comes first: t9 with 9
  // before t5 with 5, dave with 60 before erin with 50.
  ASSERT_EQ(Show(Map({Item(2, L"dezodiredave", 60), Item(3, L"t5", 5, 2, 0, 1, L"old news"),
                      Item(1, L"unread messages", 1, 2), Item(3, L"t9", 9, 4, 1, 0, L"@alice look here"),
                      Item(2, L"dezodireerin", 50)})),
            S_OK);
  // Tribe names come from the tribe side, which knows none here; the instant-message row's
  // description is never set; add-friend rows show neither counts nor flags.
  EXPECT_EQ(RowLines(), (std::vector<std::wstring>{
                            L"unread messages unread messages||2|0|0",
                            L"t9 |@alice look here|4|1|0",
                            L"t5 |old news|2|0|1",
                            L"dezodiredave dave wants to add you||0|0|0",
                            L"dezodireerin erin wants to add you||0|0|0",
                        }));
  EXPECT_EQ(Height(), 46 + 35 * 5);
}

TEST_F(ChatFloatListTest, AddFriendTitles) {
  const struct {
    const wchar_t* contact;
    const wchar_t* format;  // "chatfloat.addfriend"
    // An empty format leaves the bare name. The last case has conversions inside the name itself:
    // they come out unchanged, so the name is put in as text and is not read as a format.
    const wchar_t* title;
  } cases[] = {
      {L"dezodiredave", L"%s wants to add you", L"dave wants to add you"},
      {L"dezodiredave", L"", L"dave"},
      {L"dave", L"%s wants to add you", L""},  // no display name: no format either
      {L"dezodire%s%n", L"%s asks", L"%s%n asks"},
  };
  Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.contact) + " / " + qx::WideToUtf8Std(c.format));
    qx::services::SetUiTextOverride(L"", L"chatfloat.addfriend", std::wstring(c.format));
    // Empties the list first. Two cases use dezodiredave, and an id that stays in the map keeps
    // its row, so without this the second would not start from a new one.
    ASSERT_EQ(Show({}), S_OK);
    ASSERT_EQ(Show(Map({Item(2, c.contact, 7)})), S_OK);
    EXPECT_EQ(RowLines(), std::vector<std::wstring>{std::wstring(c.contact) + L" " + c.title + L"||0|0|0"});
  }
}

TEST_F(ChatFloatListTest, AnUpdateKeepsTheRowsOfKeptIdsAndDropsTheOthersAtOnce) {
  Create();
  ASSERT_EQ(Show(Map({Item(1, L"Messages", 1, 2), Item(3, L"10001", 5, 1), Item(2, L"dezodiredave", 7)})), S_OK);
  // Kept to compare identity later: the row has to survive an update and a refresh as the same
  // object.
  ISuperListItemPtr messagesRow = Rows().GetItem(0);
  ASSERT_EQ(Rows().GetItemCount(), 3);

  // Works on the model directly, because UpdateItems and RefreshListItems have to be watched one
  // at a time here: the first drops rows whose ids are gone, the second fills in new counts.
  std::shared_ptr<CChatFloatListView_Helper> model = Impl()->Model();
  ASSERT_TRUE(model);
  model->UpdateItems(Map({Item(1, L"Messages", 1, 5), Item(3, L"10001", 5, 3)}));
  EXPECT_EQ(Rows().GetItemCount(), 2) << "the add-friend row went before any refresh";
  // 0 is the answer for an id that is no longer an entry.
  EXPECT_EQ(model->GetItemType(L"dezodiredave"), 0u);
  EXPECT_EQ(RowLines(), (std::vector<std::wstring>{L"Messages Messages||2|0|0", L"10001 ||1|0|0"}))
      << "counts change only at the refresh";
  model->RefreshListItems(nullptr);
  EXPECT_EQ(RowLines(), (std::vector<std::wstring>{L"Messages Messages||5|0|0", L"10001 ||3|0|0"}));
  EXPECT_EQ(Rows().GetItem(0).GetInterfacePtr(), messagesRow.GetInterfacePtr()) << "the same row, not a new one";

  // A kind without a row kind stays an entry without a row.
  model->UpdateItems(Map({Item(0, L"odd", 4), Item(3, L"10001", 5, 3)}));
  model->RefreshListItems(nullptr);
  EXPECT_EQ(RowLines(), std::vector<std::wstring>{L"10001 ||3|0|0"});
  EXPECT_EQ(model->GetItemType(L"odd"), 0u);
  ChatPromptItem item;
  EXPECT_TRUE(model->GetItemData(Rows().GetItem(0), item));
  EXPECT_EQ(item, Item(3, L"10001", 5, 3));
  EXPECT_FALSE(model->GetItemData(messagesRow, item)) << "a row whose id is no entry";
}

TEST_F(ChatFloatListTest, IgnoringARequestHidesTheFloatOnlyForTheLastRow) {
  const struct {
    const char* what;
    ChatPromptItemMap items;
    // The place in display order. A tribe row (kind 3) sorts above a request (kind 2), so with two
    // rows the request is number 1 and the tribe row number 0.
    int row;
    std::vector<std::wstring> store;
    bool visible;
  } cases[] = {
      {"the only row", Map({Item(2, L"dezodiredave", 7)}), 0, {L"23 dezodiredave"}, false},
      {"one of two", Map({Item(2, L"dezodiredave", 7), Item(3, L"10001", 5)}), 1, {L"23 dezodiredave"}, true},
      {"a tribe row drops nothing", Map({Item(2, L"dezodiredave", 7), Item(3, L"10001", 5)}), 0, {}, true},
  };
  Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_.store.clear();
    // Shown again for each case, since the case before may have hidden the float.
    adapter_->ShowUIComponent(SW_SHOWNA);
    ASSERT_EQ(Show(c.items), S_OK);
    ASSERT_TRUE(Do(std::wstring(L"list-click ") + kList + L" " + std::to_wstring(c.row) + L" ignore"));
    EXPECT_EQ(world_.store, c.store);
    EXPECT_EQ(FloatVisible(), c.visible);
  }
}

TEST_F(ChatFloatListTest, RowClicksOpenWhatIsBehindTheRow) {
  const struct {
    const char* what;
    // What is added to the click line after the row number: empty clicks the row itself, " accept"
    // the accept part of it.
    const wchar_t* part;
    ChatPromptItem item;
    std::vector<std::wstring> store;
    std::vector<std::wstring> chats;
  } cases[] = {
      {"instant messages: the manager's own choice", L"", Item(1, L"Messages", 1, 2), {}, {L"open "}},
      {"a request is shown, then dropped", L"", Item(2, L"dezodiredave", 7), {L"26 dezodiredave", L"23 dezodiredave"},
       {}},
      {"accept on a request", L" accept", Item(2, L"dezodiredave", 7), {L"26 dezodiredave", L"23 dezodiredave"}, {}},
      {"accept on the messages row does nothing", L" accept", Item(1, L"Messages", 1, 2), {}, {}},
  };
  Create();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_.store.clear();
    world_.chats.clear();
    adapter_->ShowUIComponent(SW_SHOWNA);
    ASSERT_EQ(Show(Map({c.item})), S_OK);
    ASSERT_TRUE(Do(std::wstring(L"list-click ") + kList + L" 0" + c.part));
    // The order matters: a request is opened (26) before it is removed (23).
    EXPECT_EQ(world_.store, c.store);
    EXPECT_EQ(world_.chats, c.chats);
    // The float closes in each of these cases, even after the accept click on the messages row
    // that led to no call.
    EXPECT_FALSE(FloatVisible());
  }
}

TEST_F(ChatFloatListTest, ReadAllAndIgnoreAll) {
  const struct {
    const char* what;
    const wchar_t* button;
    // What the manager reports as held contacts. Read all asks for the service dialog when this is
    // above 0 and leaves it alone at 0.
    LONG held;
    std::vector<std::wstring> store;
    std::vector<std::wstring> chats;
  } cases[] = {
      {"read all without held messages", L"ID_VZTOOLBAR_READALL_BTN", 0, {L"26 dezodiredave", L"23 dezodiredave"}, {}},
      {"read all with held messages", L"ID_VZTOOLBAR_READALL_BTN", 2, {L"26 dezodiredave", L"23 dezodiredave"},
       {L"eservice"}},
      {"ignore all", L"ID_VZTOOLBAR_IGNOREALL_BTN", 2, {L"25", L"10 1 null"}, {L"clear"}},
  };
  Create();
  CIMTextMessage request;
  request.contactId = L"dezodiredave";
  request.time = 7;
  // Read all needs the store to list its requests, which the fake does from here. Removing a
  // request is merely recorded and does not shorten the list, so it serves all three cases.
  world_.pending = {request};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    world_.store.clear();
    world_.chats.clear();
    world_.held = c.held;
    adapter_->ShowUIComponent(SW_SHOWNA);
    ASSERT_EQ(Show(Map({Item(2, L"dezodiredave", 7)})), S_OK);
    ASSERT_TRUE(Do(std::wstring(L"click ") + c.button));
    // Read all goes through the requests one by one, while ignore all removes them in a single
    // call (25) and then reports kind 1 with a null id.
    EXPECT_EQ(world_.store, c.store);
    EXPECT_EQ(world_.chats, c.chats);
    EXPECT_FALSE(FloatVisible());
  }
}

TEST_F(ChatFloatListTest, NotificationsOutsideTheTableAndMouseLeave) {
  Create();
  ASSERT_EQ(Show(Map({Item(2, L"dezodiredave", 7)})), S_OK);
  ISuperListItemPtr row = Rows().GetItem(0);
  const struct {
    const wchar_t* name;
    LONG result;
  } cases[] = {{L"SLVN_ITEM_DBLCLICK", 0}, {L"", 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    SuperListNotify notify{c.name, row};
    // Starts at a value that no handler is expected to give, so the 0 below shows that the
    // dispatch wrote a result. A null name has to be handled like an unknown one.
    LONG result = -7;
    BOOL handled = FALSE;
    Impl()->DispatchEvent(ListControl(), qx::ui::kEventListNotify, nullptr, reinterpret_cast<WPARAM>(&notify), 0,
                          &result, &handled);
    EXPECT_EQ(result, c.result);
  }
  EXPECT_TRUE(world_.store.empty());
  EXPECT_TRUE(FloatVisible());
  // Without a row the handlers answer -1 and do nothing.
  EXPECT_EQ(Impl()->OnIgnoreClick(nullptr), -1);
  EXPECT_EQ(Impl()->OnItemClick(nullptr), -1);
  EXPECT_TRUE(FloatVisible());
  // The mouse-leave interface belongs to the float object itself; leaving hides the window, even
  // when the argument is null.
  IUIMouseLeaveObserverPtr observer = adapter_;
  ASSERT_TRUE(observer);
  EXPECT_EQ(observer->OnMouseLeave(nullptr), S_OK);
  EXPECT_FALSE(FloatVisible());
}

TEST_F(ChatFloatListTest, DestroyingTheWindowRemovesInstanceOne) {
  Create();
  VARIANT_BOOL exists = VARIANT_FALSE;
  ASSERT_EQ(HasCoreObject(kVZToolbarChatFloatAdapterClassId, _bstr_t(L"1"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_TRUE);
  // A weak pointer, so the test does not keep the model alive itself; once it has expired, nobody
  // else holds the model either.
  std::weak_ptr<CChatFloatListView_Helper> model = Impl()->Model();
  adapter_->DestroyUIComponent();
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(model.expired());
  ASSERT_EQ(HasCoreObject(kVZToolbarChatFloatAdapterClassId, _bstr_t(L"1"), &exists), S_OK);
  EXPECT_EQ(exists, VARIANT_FALSE);
  // Set to the opposite of the expected answer, so the check fails if the call leaves it
  // untouched.
  VARIANT_BOOL registered = VARIANT_TRUE;
  EXPECT_EQ(adapter_->IsAdapterRegistered(&registered), S_OK);
  EXPECT_EQ(registered, VARIANT_FALSE) << "a float without a window leaves the UI layer";
  // The object is still held by the test and still answers after its window is gone, with the same
  // S_FALSE as before the window was made.
  EXPECT_EQ(float_->UpdateFloatList(MakeChatPromptItemsXParam(Map({Item(2, L"dezodiredave", 7)}))), S_FALSE);
  // Released here so that TearDown, which destroys the window when adapter_ is set, does not do it
  // a second time.
  float_ = nullptr;
  adapter_ = nullptr;
}

}  // namespace

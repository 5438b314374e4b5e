// The lost-plugin list: the form POST it builds, the window its outside opener registers, the web
// control's notifications, the close, and the schedule record in the user's options.
#include <gtest/gtest.h>

#include "core/Options.h"
#include "entries/LostPluginList.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/codepage.h"
#include "platform/services/loginservice.h"
#include "platform/services/ssobinding.h"
#include "platform/ui/uidefs.h"
#include "platform/ui/webpage.h"

namespace {

// Unpacks a one-dimensional byte SAFEARRAY into a string for comparison. Any other variant type
// yields the marker text, so a wrong type fails the comparison instead of being read as an array.
std::string Bytes(const _variant_t& v) {
  if (V_VT(&v) != (VT_ARRAY | VT_UI1)) return "<no bytes>";
  LONG lo = 0, hi = -1;
  SafeArrayGetLBound(V_ARRAY(&v), 1, &lo);
  SafeArrayGetUBound(V_ARRAY(&v), 1, &hi);
  void* data = nullptr;
  SafeArrayAccessData(V_ARRAY(&v), &data);
  // SAFEARRAY bounds are inclusive, hence the + 1: bounds 0 and 20 give the 21 bytes of
  // "longId=u1&plugins=a,b". A trailing zero would be counted too and break equality. The copy
  // must happen before the array is unlocked.
  std::string out(static_cast<const char*>(data), static_cast<size_t>(hi - lo + 1));
  SafeArrayUnaccessData(V_ARRAY(&v));
  return out;
}

// Text is converted to code page 936 first and each non-ASCII byte is then escaped in lower-case
// hex: U+4E09 becomes C8 FD, so "%c8%fd". The comma between plugins stays raw.
TEST(LostPluginsBody, UserAndPluginsAsCodePage936BytesWithoutZero) {
  struct Case {
    const char* what;
    const wchar_t* user;
    const wchar_t* plugins;
    std::string bytes;
  };
  const Case cases[] = {
      {"plain", L"u1", L"a,b", "longId=u1&plugins=a,b"},
      {"empty plugins", L"u1", L"", "longId=u1&plugins="},
      // Values that would change the form are escaped, not joined raw.
      {"form characters", L"u1", L"a&b=c", "longId=u1&plugins=a%26b%3dc"},
      {"non-ASCII", L"dezodire\x5F20", L"\x4E09", "longId=dezodire%d5%c5&plugins=%c8%fd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const _variant_t data = MakeLostPluginsPostData(MakeLostPluginsBody(c.user, c.plugins));
    EXPECT_EQ(Bytes(data), c.bytes);
  }
}

class LostPluginListTest : public qxtest::LoginPagesTest {
 protected:
  // The base set-up comes first, and the command subscription must precede the tests' "post
  // sim.open.lostplugins". The first two sign-in arguments reappear joined in the expected form
  // field, longId=dezodirebob.
  void SetUp() override {
    LoginPagesTest::SetUp();
    qx::services::SubscribeSimPageCommands();
    SignIn(L"dezodire", L"bob", L"Bob");
  }

  IUIComponentPtr Window() const { return driver_.FindWindow(L"ID_LostPluginsUI"); }
  IUIComponentPtr Web() const { return FindChildComponent(Window(), L"ID_WebBrowserCtrl"); }
  std::wstring Prop(const wchar_t* name) const {
    return std::wstring(GetChildPropertyText(Window(), L"ID_WebBrowserCtrl", name, L"<none>"));
  }
  std::vector<std::wstring> History() const { return qx::ui::testing::WebControlHistory(Web()); }

  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed lookup
  // therefore still returns, possibly with a null pointer.
  static IUIAdapterPtr Instance() {
    IUIAdapterPtr list;
    EXPECT_EQ(ZqGetInstance(GetCorePtr(), kLostPluginListClassId, _bstr_t(L""), __uuidof(IUIAdapter), &list), S_OK);
    return list;
  }

  // Event 78 as the window's control raises it.
  void Notify(const wchar_t* id, UINT code) {
    NMHDR header{nullptr, 0, code};
    qx::ui::UINotifyRecord rec{nullptr, id, &header};
    // The record and header live on this stack frame, so the message has to be sent synchronously;
    // a posted one would arrive with dangling pointers. Draining the loop afterwards lets queued
    // work finish before the caller reads the history.
    SendMessageW(GetUIComponentHwnd(Window()), WM_NOTIFY, reinterpret_cast<WPARAM>(&rec), 0);
    qx::gui::RunUntilIdle();
  }

  // As a fixture member, the override is in place before SetUp runs and lasts until the fixture is
  // destroyed.
  qx::zqcore::ScopedClassOverride cls_{kLostPluginListClassId, [](REFIID iid, void** ppv) {
                                         return CreateLostPluginList(nullptr, iid, ppv);
                                       }};
};

TEST_F(LostPluginListTest, OpenerRegistersAndThePagePostsTheForm) {
  ASSERT_TRUE(Do(L"post sim.open.lostplugins https://plugins.dodavero.example/lost a,b").ok);
  ASSERT_TRUE(Window());
  EXPECT_EQ(Prop(L"URL"), L"https://plugins.dodavero.example/lost");
  EXPECT_EQ(Prop(L"post"), L"longId=dezodirebob&plugins=a,b");
  EXPECT_EQ(Prop(L"headerData"), L"Content-Type: application/x-www-form-urlencoded\r\n");
  const std::vector<std::wstring> h = History();
  ASSERT_FALSE(h.empty());
  EXPECT_EQ(h.front(), L"navigate https://plugins.dodavero.example/lost") << "navigated once";
  // The front entry shows only that navigation came first; counting entries that start with
  // "navigate" rules out a second one later.
  EXPECT_EQ(std::count_if(h.begin(), h.end(), [](const std::wstring& e) { return e.rfind(L"navigate", 0) == 0; }), 1);
}

TEST_F(LostPluginListTest, OnlyCodeSixOfTheWebControlSendsCommand56) {
  ASSERT_TRUE(Do(L"post sim.open.lostplugins https://p.example/ x").ok);
  ASSERT_TRUE(Window());
  struct Case {
    const wchar_t* id;
    UINT code;
    bool sends;
  };
  // Rows vary one condition at a time: the right control with wrong codes, the right code from
  // another control, then both right. The last row shows that the id matches regardless of case.
  const Case cases[] = {
      {L"ID_WebBrowserCtrl", 0, false}, {L"ID_WebBrowserCtrl", 1, false}, {L"ID_BUTTON_SETTINGS", 6, false},
      {L"ID_WebBrowserCtrl", 6, true},  {L"id_webbrowserctrl", 6, true},
  };
  for (const Case& c : cases) {
    const size_t before = History().size();
    Notify(c.id, c.code);
    const std::vector<std::wstring> h = History();
    // Growth is checked as well as the last entry, because "command 56" from the fourth row would
    // otherwise still be last and satisfy the fifth.
    const bool sent = h.size() > before && h.back() == L"command 56";
    EXPECT_EQ(sent, c.sends) << qx::WideToUtf8Std(c.id) << " code " << c.code;
  }
}

TEST_F(LostPluginListTest, CloseEndsTheWindowAndAReopenRegistersAnew) {
  ASSERT_TRUE(Do(L"post sim.open.lostplugins https://p.example/ a").ok);
  ASSERT_TRUE(Window());
  ASSERT_TRUE(Do(L"close ID_LostPluginsUI").ok);
  EXPECT_FALSE(Window());
  // Starts as true so that a call which writes nothing fails the check below.
  VARIANT_BOOL registered = VARIANT_TRUE;
  Instance()->IsAdapterRegistered(&registered);
  EXPECT_FALSE(registered) << "destruction unregisters";
  ASSERT_TRUE(Do(L"post sim.open.lostplugins https://p.example/ b").ok);
  ASSERT_TRUE(Window());
  // The value b, not the earlier a, shows that the reopened window uses the new request's data.
  EXPECT_EQ(Prop(L"post"), L"longId=dezodirebob&plugins=b");
}

TEST_F(LostPluginListTest, NoUserNoRegistrationAndNoNamedCalls) {
  IUIAdapterPtr list = Instance();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->CallMethod(nullptr, nullptr, nullptr), STG_E_INVALIDPARAMETER);
  EXPECT_EQ(list->CallMethod(_bstr_t(L"Show"), nullptr, nullptr), E_FAIL);
  // An empty session replaces the user signed in by SetUp, so the registration below has a valid
  // url but no user.
  qx::services::SetLoginSessionForTesting({});
  EXPECT_EQ(list->RegisterAdapter(Tree({{L"url", _variant_t(L"https://p.example/")}})), E_FAIL);
  // Gives any window creation queued by the refused registration a chance to run, so its absence
  // means something.
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(Window());
  IUIAdapterPtr outerAsked;
  // Any non-null outer object asks for aggregation, so the list's own pointer serves here.
  IUnknown* outer = reinterpret_cast<IUnknown*>(list.GetInterfacePtr());
  EXPECT_EQ(CreateLostPluginList(outer, __uuidof(IUnknown), reinterpret_cast<void**>(&outerAsked)),
            CLASS_E_NOAGGREGATION);
}

TEST_F(LostPluginListTest, SchemeDefaultsLoadAndSaveStamps) {
  CLostPluginsScheme fresh;
  ASSERT_TRUE(fresh.LoadScheme());
  EXPECT_EQ(fresh.GetScheme(), 4) << "never saved";
  EXPECT_EQ(fresh.GetLastTime(), 0);

  CLostPluginsScheme s;
  EXPECT_EQ(s.SetScheme(3), 3);
  // A separate object has to load from the stored options, so it cannot see the 3 held only in s.
  CLostPluginsScheme unsaved;
  unsaved.LoadScheme();
  EXPECT_EQ(unsaved.GetScheme(), 4) << "SetScheme alone stores nothing";
  ASSERT_TRUE(s.SaveScheme());
  const int64_t first = s.GetLastTime();
  EXPECT_EQ(first, 1700000000);
  CLostPluginsScheme loaded;
  ASSERT_TRUE(loaded.LoadScheme());
  EXPECT_EQ(loaded.GetScheme(), 3);
  EXPECT_EQ(loaded.GetLastTime(), first);

  // The clock advances in milliseconds while stamps are in seconds: 86400000 ms is one day, so the
  // stamp grows by 86400.
  qx::AdvanceClock(86400000);
  ASSERT_TRUE(loaded.SaveScheme()) << "same value, new stamp";
  CLostPluginsScheme again;
  again.LoadScheme();
  EXPECT_EQ(again.GetLastTime(), first + 86400);

}

}  // namespace

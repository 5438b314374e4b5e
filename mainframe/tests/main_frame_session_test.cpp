// The main frame object at the end of a session, for the roaming settings, and the bench links.
#include <gtest/gtest.h>

#include "core/tests/frame_fixture.h"
#include "idl/ITribeChatDialogMgr.h"
#include "mainframe/BenchLink.h"
#include "mainframe/MainFrameObject.h"
#include "platform/base/guid.h"
#include "platform/services/chatdialog.h"
#include "platform/services/chatservices.h"
#include "platform/services/endsession.h"
#include "platform/services/imcu.h"
#include "platform/services/sim/simcalls.h"
#include "platform/services/tribestore.h"
#include "platform/services/workbench.h"

namespace {

// Reads the first argument of each recorded end-session call, in recorded order, so comparing the
// result checks order as well as membership. at(0) throws on a record without arguments instead of
// reading past its end.
std::vector<std::wstring> EndedClasses() {
  std::vector<std::wstring> out;
  for (const auto& c : qx::services::GetEndSessionCalls()) out.push_back(c.args.at(0));
  return out;
}

// The HRESULT is dropped: v starts as VARIANT_FALSE, so a lookup that fails without writing it
// reads as "does not exist".
bool Exists(REFCLSID clsid) {
  VARIANT_BOOL v = VARIANT_FALSE;
  HasCoreObject(clsid, _bstr_t(L""), &v);
  return v != VARIANT_FALSE;
}

// A chat dialog manager with a number of open dialogs.
class CCountOnlyChats : public CComObjectRootEx<CComMultiThreadModel>,
                        public ChatDialogMgrNotImpl<IDispatchImpl<IChatDialogMgr>> {
 public:
  // QueryInterface knows this one interface, and ATL answers IUnknown from the first entry. That
  // is enough for the merge test below, which also uses the class as a plain object whose
  // existence is checked.
  BEGIN_COM_MAP(CCountOnlyChats)
    COM_INTERFACE_ENTRY(IChatDialogMgr)
  END_COM_MAP()
  HRESULT GetChatDlgCount(LONG* n) override { return *n = Count(), S_OK; }
  HRESULT SwitchEServiceDlgLeftTab(LONG) override { return S_OK; }
  // A function-local static, shared by all instances: the test can set the number without holding
  // the instance that the frame will ask.
  static LONG& Count() {
    static LONG n = 0;
    return n;
  }
};

class SessionTest : public FrameMgrFixture {
 protected:
  // The records are cleared after the base set-up, so whatever that recorded is gone. Start and
  // LoginAlice run later, which is why tests comparing exact lists clear again just before the
  // step under test.
  void SetUp() override {
    FrameMgrFixture::SetUp();
    qx::services::ClearEndSessionCalls();
    qx::services::ClearSettingRoamCalls();
    qx::services::ClearWorkbenchCalls();
  }
  // Null when the manager has no frame object or one of another type. The tests call Start() first
  // and use the result unchecked.
  CMainFrameObject* Frame() const { return dynamic_cast<CMainFrameObject*>(mgr_->GetMainFrameObject()); }
  static std::wstring Id(const GUID& g) { return qx::GuidToString(g); }
};

TEST_F(SessionTest, TheTeardownEndsItsRowsInOrderAndDropsTheSessionObjects) {
  Start();
  LoginAlice();
  ASSERT_TRUE(Frame()->GetTribeProtocolManager());
  // Made by hand, so that its absence after the teardown proves a removal and not that it was
  // never there.
  GetDefaultService<IUnknownPtr>(__uuidof(SessionDroppedClass));
  ASSERT_TRUE(Exists(__uuidof(SessionDroppedClass)));

  // Rows 2, 3, 4 and 10 of the table: these are expected even when no session component has been
  // made beforehand.
  const std::vector<std::wstring> always = {Id(__uuidof(SessionEndClass2)), Id(__uuidof(ChatRebuildService)),
                                            Id(__uuidof(SessionEndClass4)), Id(__uuidof(TribeAdService))};
  qx::services::ClearEndSessionCalls();
  Frame()->CloseSessionWindows();
  EXPECT_EQ(EndedClasses(), always) << "nothing conditional exists yet";
  EXPECT_FALSE(Exists(__uuidof(SessionDroppedClass)));
  EXPECT_FALSE(Frame()->GetTribeProtocolManager());
  EXPECT_FALSE(Frame()->GetTribeShellReceiver());

  // Every component made: rows 1 to 10 in table order, and again on a second teardown.
  qx::services::CreateSessionEndInstances();
  const std::vector<std::wstring> all = {
      Id(__uuidof(SessionEndClass1)), Id(__uuidof(SessionEndClass2)), Id(__uuidof(ChatRebuildService)),
      Id(__uuidof(SessionEndClass4)), Id(__uuidof(SessionEndClass5)), Id(__uuidof(SessionEndClass6)),
      Id(__uuidof(SessionEndClass7)), Id(__uuidof(SessionEndClass8)), Id(__uuidof(SessionEndClass9)),
      Id(__uuidof(TribeAdService))};
  // The instances are made once, before the loop. The second round expects the same ten rows, so a
  // teardown must leave the ended components in existence, and must also cope with a tribe
  // protocol manager that is already gone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    qx::services::ClearEndSessionCalls();
    Frame()->CloseSessionWindows();
    EXPECT_EQ(EndedClasses(), all);
    EXPECT_FALSE(Frame()->GetTribeProtocolManager());
  }
}

TEST_F(SessionTest, AFailingRowSkipsItselfOnly) {
  Start();
  // An instance that already exists would be handed out without asking the factory, so it has to
  // go before the failing override can take effect.
  GetCorePtr()->RemoveInstance(__uuidof(SessionEndClass2), L"");
  qx::zqcore::ScopedClassOverride broken(__uuidof(SessionEndClass2),
                                         [](REFIID, void** ppv) { return *ppv = nullptr, E_OUTOFMEMORY; });
  GetDefaultService<IUnknownPtr>(__uuidof(SessionDroppedClass));
  qx::services::ClearEndSessionCalls();
  Frame()->CloseSessionWindows();
  // The unconditional list without its first entry: the rows after the failing one still run, and
  // the session object is still dropped below.
  EXPECT_EQ(EndedClasses(), (std::vector<std::wstring>{Id(__uuidof(ChatRebuildService)), Id(__uuidof(SessionEndClass4)),
                                                        Id(__uuidof(TribeAdService))}));
  EXPECT_FALSE(Exists(__uuidof(SessionDroppedClass)));
}

// The log is not cleared between the two messages, so the counts add up: 4 rows after the kick, 8
// after the logout. The logout repeats the whole teardown even though the kick has just done it.
TEST_F(SessionTest, AKickAndTheLogoutBothTearDown) {
  Start();
  LoginAlice();
  qx::services::ClearEndSessionCalls();
  Post(L"im.biz.login.vzkicked");
  const size_t afterKick = EndedClasses().size();
  EXPECT_EQ(afterKick, 4u);
  Post(L"im.biz.login.vzlogoutok");
  EXPECT_EQ(EndedClasses().size(), 2 * afterKick);
}

TEST_F(SessionTest, SystemSettingsRoamUnlessTheUserTurnedItOff) {
  Start();
  LoginAlice();
  struct Case {
    // The null case has to stay first: nothing here removes the setting again once a later case
    // has stored it.
    const wchar_t* stored;  // null: never set
    LONG roams;
  } cases[] = {{nullptr, 1}, {L"1", 0}, {L"0", 1}, {L"", 1}, {L"11", 1}};
  // Exactly "1" turns roaming off and sends 0. "11" still sends 1, so the whole text counts and
  // not its first character.
  for (const Case& c : cases) {
    const std::string label = c.stored ? qx::WideToUtf8Std(c.stored) : std::string("unset");
    SCOPED_TRACE(label);
    if (c.stored) {
      ASSERT_TRUE(IMCU_SetConfig(L"SetSystemSetRoam", c.stored));
    }
    qx::services::ClearSettingRoamCalls();
    Post(L"im.biz.systemsetting.roam");
    const auto calls = qx::services::GetSettingRoamCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].numbers, std::vector<LONG>{c.roams});
  }
}

TEST_F(SessionTest, TheMergeOptionIsKeptOnlyWhileNoChatIsOpen) {
  Start();
  LoginAlice();
  using Chats = CCountOnlyChats;
  qx::zqcore::ScopedClassOverride chats(CLSID_ChatDialogMgr,
                                        [](REFIID iid, void** ppv) { return qx::com::CreateObject<Chats>(nullptr, iid, ppv); });
  // Drops a manager that start-up or login may have made, so that the next request goes through
  // the override and gets the counting one.
  GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
  // A shared default dialog object, so that its removal shows.
  qx::zqcore::ScopedClassOverride dialog(CLSID_ChatDialogObject, [](REFIID iid, void** ppv) {
    return qx::com::CreateObject<CCountOnlyChats>(nullptr, iid == IID_IUnknown ? iid : IID_IUnknown, ppv);
  });
  struct Case {
    const char* name;
    // Detach hands the reference to this table; the loop gives it back with Release after the
    // post.
    IUnknown* param;
    LONG open;
    const wchar_t* stored;
  } cases[] = {
      {"on, one chat open", MakeStringXParam(L"1").Detach(), 1, L"untouched"},
      {"on, none open", MakeStringXParam(L"1").Detach(), 0, L"1"},
      {"another word", MakeStringXParam(L"yes").Detach(), 0, L"0"},
      {"no text", nullptr, 0, L"0"},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A text that the handler writes in none of the cases, so a setting left alone can be told
    // from one set to "0".
    ASSERT_TRUE(IMCU_SetConfig(L"EServiceTribeMerge", L"untouched"));
    // Made anew in each round, because a round that keeps its value removes it.
    GetDefaultService<IUnknownPtr>(CLSID_ChatDialogObject);
    Chats::Count() = c.open;
    Post(L"im.systemsetting.eservice_tribe_merge.roam", c.param);
    if (c.param) c.param->Release();
    EXPECT_EQ(std::wstring(IMCU_GetConfig(L"EServiceTribeMerge").GetString()), c.stored);
    // With one chat open both the setting and the dialog object stay; with none open the setting
    // becomes "1" or "0" and the object goes.
    EXPECT_EQ(Exists(CLSID_ChatDialogObject), c.open != 0) << "the default dialog goes with a kept value";
  }
  // The instance would otherwise outlive the override that made it and still be found as the
  // default manager.
  GetCorePtr()->RemoveInstance(CLSID_ChatDialogMgr, L"");
}

TEST(JsonStringMap, ReadsObjectsOnly) {
  struct Case {
    const char* name;
    const wchar_t* text;
    bool result;
    // The expected content afterwards. "old" survives unless the text is an object: an object
    // replaces the whole map, while text that does not parse and JSON of another kind leave it as
    // it was. Only the former returns false.
    JsonStringMap map;
  } cases[] = {
      {"null", nullptr, false, {{L"old", L"1"}}},
      {"no JSON", L"{action:", false, {{L"old", L"1"}}},
      {"an array", L"[1,2]", true, {{L"old", L"1"}}},
      {"a string", L"\"x\"", true, {{L"old", L"1"}}},
      {"an object", L"{\"b\":\"2\",\"a\":\"1\"}", true, {{L"a", L"1"}, {L"b", L"2"}}},
      {"members that are no strings", L"{\"n\":5,\"o\":{\"x\":\"y\"},\"t\":true,\"s\":\"\\u4e2d\"}", true,
       {{L"n", L""}, {L"o", L""}, {L"s", L"\x4e2d"}, {L"t", L""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    JsonStringMap map = {{L"old", L"1"}};
    EXPECT_EQ(ParseJsonStringMap(c.text, map), c.result);
    EXPECT_EQ(map, c.map);
  }
}

// The prefix alone decides whether a link is a bench link, and it must stand at the very start.
// What follows may be broken: the call is still made, with empty action and param. A param given
// as an object also arrives empty, since it is no string.
TEST_F(SessionTest, BenchLinksCallTheWorkbenchWithTheirSource) {
  struct Case {
    const char* name;
    const wchar_t* link;
    // Stands for both the return value and the number of workbench calls: one or none.
    bool bench;
    std::wstring action, param;
  } cases[] = {
      {"action and param", L"bench://{\"action\":\"openTab\",\"param\":\"{\\\"tab\\\":3}\"}", true, L"openTab",
       L"{\"tab\":3}"},
      {"param as an object", L"bench://{\"action\":\"openTab\",\"param\":{\"tab\":3}}", true, L"openTab", L""},
      {"an array", L"bench://[1]", true, L"", L""},
      {"no JSON", L"bench://nothing", true, L"", L""},
      {"empty action", L"bench://{\"action\":\"\"}", true, L"", L""},
      {"the prefix later", L"see bench://{\"action\":\"x\"}", false, L"", L""},
      {"another scheme", L"https://example.com", false, L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::ClearWorkbenchCalls();
    EXPECT_EQ(RunBenchLink(c.link, L"vz.homebanner.0.0"), c.bench);
    const auto calls = qx::services::GetWorkbenchCalls();
    // An ASSERT, because the lines below index calls[0].
    ASSERT_EQ(calls.size(), c.bench ? 1u : 0u);
    if (!c.bench) continue;
    // plugin, fourth, request id, action, param, source
    EXPECT_EQ(calls[0].args[0], L"bench");
    EXPECT_EQ(calls[0].args[1], L"");
    EXPECT_FALSE(calls[0].args[2].empty());
    EXPECT_EQ(calls[0].args[3], c.action);
    EXPECT_EQ(calls[0].args[4], c.param);
    EXPECT_EQ(calls[0].args[5], L"vz.homebanner.0.0");
  }
}

TEST_F(SessionTest, TheDriversCallListingNamesEachCall) {
  qx::services::ClearEndSessionCalls();
  // Recorded directly, without a teardown, so the listing has exactly one line to show. An unknown
  // listing name gives an empty list rather than an error.
  qx::services::RecordEndSession(__uuidof(TribeAdService));
  EXPECT_EQ(qx::services::DescribeSimCalls(L"endsession"),
            std::vector<std::string>{"endsession EndSession {A45953C4-6AF7-41D8-BD44-4884F56D09D7}"});
  EXPECT_TRUE(qx::services::DescribeSimCalls(L"nosuch").empty());
}

}  // namespace

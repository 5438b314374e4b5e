// Login events as the client raises them: the sinks file, the order along a real login through
// the login service stand-in, failing sinks, and the GUI thread.
#include "platform/services/bizevents.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>
#include <utility>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/codepage.h"
#include "platform/base/sync.h"
#include "platform/com/comobject.h"
#include "platform/services/comobject.h"
#include "platform/services/loginservice.h"
#include "platform/services/tests/object_table_fixture.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/tests/bus/test_handler.h"
#include "platform/zqcore/xparam.h"
#include "platform/services/sim/loginservice.h"

namespace {

using qx::services::ServiceCall;
using qx::services::testing::Ref;

// The five ids differ only in their last byte, and the tests spell the same text out in the sinks
// files they write. The fixture overrides kSinkA and kSinkB for each of its tests; the other three
// are overridden only in the test about failing sinks.
const CLSID kSinkA = qx::MakeGuid("{6E1D7C70-0000-4A11-9E55-0000000000A1}");
const CLSID kSinkB = qx::MakeGuid("{6E1D7C70-0000-4A11-9E55-0000000000B2}");
const CLSID kFailing = qx::MakeGuid("{6E1D7C70-0000-4A11-9E55-0000000000C3}");
const CLSID kThrowing = qx::MakeGuid("{6E1D7C70-0000-4A11-9E55-0000000000D4}");
const CLSID kNoSink = qx::MakeGuid("{6E1D7C70-0000-4A11-9E55-0000000000E5}");

// What happened, in order: "bus <message>" for deliveries, "<sink>:<id>[:<detail>]" for events.
struct Journal {
  // Guards both lines and lastThread. It is not recursive, so code that holds it must not call Add
  // or Take, which lock it themselves.
  std::mutex mu;
  std::vector<std::string> lines;
  // Id of the thread that made the latest journalled sink call. Take leaves it as it is.
  DWORD lastThread = 0;
  void Add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mu);
    lines.push_back(line);
  }
  // Hands over the lines and leaves the list empty under one lock, so each check sees only what
  // was added since the previous Take.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu);
    return std::exchange(lines, {});
  }
};
// One journal for the whole process, shared by the sinks, the bus handler and the tests. It
// outlives a single test, which is why SetUp empties it.
Journal& J() {
  static Journal j;
  return j;
}

std::string ChildText(IXParam* tree, const wchar_t* name) {
  IXParamNode* root = nullptr;
  if (!tree || FAILED(tree->GetRoot(&root)) || !root) return "<no tree>";
  IXParamNode* child = nullptr;
  std::string out = "<none>";
  if (root->FindChildByName(&child, name, -1, 0) && child) {
    const wchar_t* text = nullptr;
    int len = 0;
    // A negative length is taken to mean null-terminated text, which wcslen then measures.
    if (child->GetText(&text, &len, nullptr)) out = qx::WideToUtf8Std(std::wstring(text, len < 0 ? wcslen(text) : len));
    child->Release();
  }
  root->Release();
  return out;
}

// The three outcomes of a sink call: kRecord journals and returns S_OK, kFail journals and returns
// E_FAIL, kThrow throws before it has journalled anything.
enum class Kind { kRecord, kFail, kThrow };

class Sink final : public qx::com::ComObject<IBizEventSink> {
 public:
  Sink(std::string name, Kind kind) : name_(std::move(name)), kind_(kind) {}
  // Turns one event into one journal line. Event 15 with offlineReason 3 reaching sink A gives
  // "A:15:reason=3", event 10 with a parameter tree gives "A:10:tree", and event 5 is just "A:5".
  HRESULT OnBizEvent(LONG id, BSTR user, IUnknown* params) override {
    if (kind_ == Kind::kThrow) throw std::runtime_error("sink broke");
    std::string line = name_ + ":" + std::to_string(id);
    IXParam* tree = nullptr;
    // With null params, or an object that is no IXParam, tree stays null and the line says so. A
    // successful query gives a reference that is released below, once the texts have been read.
    if (params) params->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree));
    if (id == 15) line += ":reason=" + ChildText(tree, L"offlineReason");
    if (id == 10 || id == 20) line += tree ? ":tree" : ":no tree";
    if (tree) tree->Release();
    // The session is still there when the event arrives, under the user the event names.
    if (qx::services::GetLoginSession().SiteUserId() != (user ? std::wstring(user) : L"")) line += ":other user";
    {
      // The lock gets a block of its own because Add locks the same mutex; still holding it there
      // would deadlock.
      std::lock_guard<std::mutex> lock(J().mu);
      J().lastThread = GetCurrentThreadId();
    }
    J().Add(line);
    // The failing kind reports its error only after journalling, so a test can see that the event
    // did reach it.
    return kind_ == Kind::kFail ? E_FAIL : S_OK;
  }

 private:
  std::string name_;
  Kind kind_;
};

// Something registered under a listed id that is no sink.
class NotASink final : public qx::com::ComObject<IUnknown> {
 public:
  // Answers IUnknown and nothing else, so a request for the sink interface ends in E_NOINTERFACE,
  // the result the failing-sinks test looks for in the delivery record.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (riid != IID_IUnknown) return E_NOINTERFACE;
    *ppv = static_cast<IUnknown*>(this);
    AddRef();
    return S_OK;
  }
};

// Each call of the returned factory makes a new Sink. The name is captured as a bare pointer, so
// it must live as long as the factory; the callers here pass string literals.
qx::zqcore::FactoryFn SinkFactory(const char* name, Kind kind) {
  return [name, kind](REFIID iid, void** ppv) { return qx::services::HandOut(new Sink(name, kind), iid, ppv); };
}

class BizEventsTest : public qx::services::testing::ObjectTableTest {
 protected:
  BizEventsTest() : ObjectTableTest("bizevents") {}

  // Clears the process-wide state an earlier test may have left (bus, GUI loop, login service,
  // recorded calls, journal) before building this test's own on top of it.
  void SetUp() override {
    ObjectTableTest::SetUp();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::ClearBizEventCalls();
    J().Take();
    const std::string accounts = dir_.file("accounts.json");
    // One account whose stored hash is made from salt "s1" and password "pw", the same password
    // Login enciphers, so Login is accepted while "bad" is refused.
    std::ofstream(accounts) << "[{\"account\": \"alice\", \"site\": \"dodavero\", \"salt\": \"s1\", \"sha256\": \""
                            << qx::services::LoginPasswordHash(L"s1", L"pw") << "\"}]";
    qx::services::SetLoginAccountsFile(qx::WidePath(accounts));
    // A stands before B, and the expected journals rely on it: every event shows up at A first.
    WriteSinks("# test sinks\n{6E1D7C70-0000-4A11-9E55-0000000000A1} A\n{6E1D7C70-0000-4A11-9E55-0000000000B2} B\n");

    // Everything the bus delivers under "im.biz.login.", after every earlier subscriber.
    bus_ = TestHandler::Create([](TestHandler&, const Delivery& d, VARIANT_BOOL*) {
      J().Add("bus " + qx::WideToUtf8Std(d.message));
    });
    IMessageBus* bus = DefaultBus();
    ASSERT_TRUE(bus);
    bus->Subscribe(_bstr_t(L"im.biz.login.").GetBSTR(), bus_, 3, VARIANT_TRUE);
    // DefaultBus returned a reference of its own, so it is given back as soon as the subscription
    // is made.
    bus->Release();
    // Fetched last, when the accounts file, the sinks file and the journalling subscriber are
    // already in place.
    Get(CLSID_LoginService, login_);
  }
  // Drops the test's own references to the login service and the handler first, then resets the
  // shared objects, and leaves the base class, which was set up first, to the end.
  void TearDown() override {
    login_.reset();
    if (bus_) bus_->Release();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetBizEventSinksFile(L"");
    qx::zqcore::ResetDefaultBusForTesting();
    ObjectTableTest::TearDown();
  }

  // Replaces the whole sinks file and points the event code at it, so a test can swap the list set
  // by SetUp. The stream is a temporary that closes at the end of its statement, so the text is on
  // disk before the path is handed over. Binary mode keeps line ends as written.
  void WriteSinks(const std::string& text) {
    const std::string path = dir_.file("sinks.txt");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    qx::services::SetBizEventSinksFile(qx::WidePath(path));
  }
  // Returns the bus with a reference the caller must release, or null if the core cannot be had.
  static IMessageBus* DefaultBus() {
    IZqCore* core = nullptr;
    IMessageBus* bus = nullptr;
    if (SUCCEEDED(GetZqCore(&core)) && core) {
      core->GetDefaultBus(&bus);
      core->Release();
    }
    return bus;
  }
  // Relies on the bus being available, which SetUp has asserted. The steps run the GUI loop after
  // a post before they read the journal.
  static void Post(const wchar_t* name) {
    IMessageBus* bus = DefaultBus();
    bus->Post(_bstr_t(name).GetBSTR(), nullptr, nullptr, 1);
    bus->Release();
  }
  // The IM side alone (mode 2) starts as the status menu asks for it: no password (pass type 7).
  HRESULT Login(LONG mode) {
    if (mode == 2)
      return login_->StartLogin(2, _bstr_t(L"").GetBSTR(), _bstr_t(L"").GetBSTR(), _bstr_t(L"").GetBSTR(),
                                _bstr_t(L"").GetBSTR(), 7, 0, _bstr_t(L"").GetBSTR());
    // In the step table mode 3 signs in both the workbench and the IM side, and mode 1 the
    // workbench alone. The password goes in as cipher text made for this account, not as plain
    // text.
    return login_->StartLogin(mode, _bstr_t(L"dodavero"), _bstr_t(L"alice"), _bstr_t(L""),
                              _bstr_t(qx::services::MakeLoginCipherTextForTesting(L"pw", L"alice").c_str()), 0, 0,
                              _bstr_t(L""));
  }

  // As members the overrides exist before SetUp runs and are lifted only after TearDown, so both
  // classes can be created throughout a test.
  qx::zqcore::ScopedClassOverride a_{kSinkA, SinkFactory("A", Kind::kRecord)};
  qx::zqcore::ScopedClassOverride b_{kSinkB, SinkFactory("B", Kind::kRecord)};
  // Holds the reference from Create until TearDown releases it.
  TestHandler* bus_ = nullptr;
  Ref<ILoginService> login_;
};

TEST(BizEventSinksFile, ReadsClassIdsAndNamesInOrder) {
  qx::services::testing::TestDir dir("sinksfile");
  // In the third case four lines are reported: an id without braces, an id that is too short, an
  // id with no name after it, and a name with no id. Only the B line yields an entry, so names is
  // {"B"} and errors is 4.
  struct Case {
    const char* text;
    std::vector<std::string> names;
    size_t errors;
  } cases[] = {
      {"{6E1D7C70-0000-4A11-9E55-0000000000A1} A\n{6e1d7c70-0000-4a11-9e55-0000000000b2} B\n", {"A", "B"}, 0},
      // comments, blank lines, CRLF, a byte-order mark, a comment after the name
      {"\xEF\xBB\xBF# head\r\n\r\n  {6E1D7C70-0000-4A11-9E55-0000000000B2}   Second Name  # why\r\n\t\n"
       "{6E1D7C70-0000-4A11-9E55-0000000000A1} A",
       {"Second Name", "A"},
       0},
      // lines that are no "{GUID} Name" are skipped and reported; the rest still count
      {"6E1D7C70-0000-4A11-9E55-0000000000A1 NoBraces\n{6E1D7C70-0000-4A11-9E55} Short\n"
       "{6E1D7C70-0000-4A11-9E55-0000000000A1}\nTaskPoolMgr\n{6E1D7C70-0000-4A11-9E55-0000000000B2} B\n",
       {"B"},
       4},
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(dir.file("s.txt"), std::ios::binary | std::ios::trunc) << c.text;
    std::vector<qx::services::BizEventSinkEntry> sinks;
    std::vector<std::wstring> errors;
    // Lines that cannot be used do not make the read fail; the result is false only when the file
    // itself cannot be read, as checked after the loop.
    ASSERT_TRUE(qx::services::ReadBizEventSinks(qx::WidePath(dir.file("s.txt")), &sinks, &errors));
    std::vector<std::string> names;
    for (const auto& s : sinks) names.push_back(qx::WideToUtf8Std(s.name));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(errors.size(), c.errors);
    // Each report must carry the file name followed by a colon, so that the reader can find the
    // line.
    for (const auto& e : errors) EXPECT_NE(e.find(L"s.txt:"), std::wstring::npos) << qx::WideToUtf8Std(e);
  }
  // Null is passed for the error list here, so a caller that does not want the reports may leave
  // them out.
  std::vector<qx::services::BizEventSinkEntry> sinks;
  EXPECT_FALSE(qx::services::ReadBizEventSinks(qx::WidePath(dir.file("missing.txt")), &sinks, nullptr));

  // The installed file names the task-pool manager.
  ASSERT_TRUE(qx::services::ReadBizEventSinks(qx::GetExecutableDir() + L"sim/bizevent_sinks.txt", &sinks, nullptr));
  ASSERT_FALSE(sinks.empty());
  // Only the first entry is pinned; more sinks may follow it in the installed file.
  EXPECT_EQ(qx::GuidToString(sinks[0].clsid), L"{2F2CC6CD-7247-4C5E-BB2F-F046C7CFD4EC}");
}

// The steps share one login service and build on each other: "the IM side later" needs the
// workbench login before it, and the logout without a session needs the logout before that. Moving
// or removing a step changes what the later ones should expect. The reason in event 15 tells the
// endings apart: 1 for a logout, 3 for a kick, 4 for expiry.
TEST_F(BizEventsTest, EventsFollowTheLoginRoadInOrder) {
  using Lines = std::vector<std::string>;
  struct Step {
    const char* what;
    std::function<void()> act;
    Lines expected;
  } steps[] = {
      {"workbench and IM login",
       [&] { ASSERT_EQ(Login(3), S_OK); },
       // 9 first: the IM side's subscribers are in before a nested loop of 5 could deliver anything.
       {"bus im.biz.login.vzloginok", "A:9", "B:9", "A:5", "B:5", "A:10:tree", "B:10:tree", "bus im.biz.login.loginok"}},
      {"the IM user interface is up", [] { Post(L"im.biz.login.qxuilogined"); },
       {"A:14", "B:14", "A:20:tree", "B:20:tree", "bus im.biz.login.qxuilogined"}},
      {"logout", [&] { ASSERT_EQ(login_->Logout(1), S_OK); },
       {"A:15:reason=1", "B:15:reason=1", "bus im.biz.login.vzlogoutok"}},
      {"a logout with nobody signed in", [&] { ASSERT_EQ(login_->Logout(1), S_OK); }, {"bus im.biz.login.vzlogoutok"}},
      {"workbench login alone", [&] { ASSERT_EQ(Login(1), S_OK); }, {"bus im.biz.login.vzloginok", "A:5", "B:5"}},
      {"the IM side later", [&] { ASSERT_EQ(Login(2), S_OK); },
       {"A:9", "B:9", "A:10:tree", "B:10:tree", "bus im.biz.login.loginok"}},
      {"kick", [] { Post(L"sim.net.kick"); }, {"A:15:reason=3", "B:15:reason=3", "bus im.biz.login.vzkicked"}},
      {"a wrong password raises nothing",
       [&] {
         // The call itself still returns S_OK; the refusal arrives only as the vzautherror message
         // on the bus, and no sink hears of it.
         ASSERT_EQ(login_->StartLogin(1, _bstr_t(L""), _bstr_t(L"alice"), _bstr_t(L""), _bstr_t(L"bad"), 0, 0,
                                      _bstr_t(L"")),
                   S_OK);
       },
       {"bus im.biz.login.vzautherror"}},
      {"login again", [&] { ASSERT_EQ(Login(1), S_OK); }, {"bus im.biz.login.vzloginok", "A:5", "B:5"}},
      {"expiry", [] { Post(L"sim.net.expire"); }, {"A:15:reason=4", "B:15:reason=4", "bus im.biz.login.vzExpired"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    // A failed ASSERT inside a step's lambda leaves only that lambda, so the loop goes on and the
    // journal comparison still runs for the step.
    s.act();
    // Runs what the step queued on the GUI loop. Reading the journal before this could miss lines,
    // which would then turn up in the next step's check.
    qx::gui::RunUntilIdle();
    EXPECT_EQ(J().Take(), s.expected);
  }
  // Each delivery is recorded with the site user id and its result.
  const auto calls = qx::services::GetBizEventCalls();
  ASSERT_FALSE(calls.empty());
  // args holds the sink's name from the file and the site user id, which is the site followed by
  // the account: "dodavero" and "alice" give "dodaveroalice".
  EXPECT_EQ(calls.front().args, (std::vector<std::wstring>{L"A", L"dodaveroalice"}));
  // numbers holds the event id and then the sink's result. The first delivery of the run is event
  // 9 to A.
  EXPECT_EQ(calls.front().numbers, (std::vector<LONG>{9, S_OK}));
}

TEST_F(BizEventsTest, ASinkThatFailsThrowsOrIsMissingDoesNotStopTheOthers) {
  // These overrides last for this test only; A and B come from the fixture.
  qx::zqcore::ScopedClassOverride failing(kFailing, SinkFactory("F", Kind::kFail));
  qx::zqcore::ScopedClassOverride throwing(kThrowing, SinkFactory("T", Kind::kThrow));
  qx::zqcore::ScopedClassOverride notASink(kNoSink, [](REFIID iid, void** ppv) {
    return qx::services::HandOut(new NotASink, iid, ppv);
  });
  // The seven lines mix working and broken sinks so that B, the last one, shows that nothing
  // before it stopped the round. The sixth line has no id and becomes an error report instead of
  // an entry, which leaves six deliveries to record. No class is registered here for the id ending
  // in F6.
  WriteSinks(
      "{6E1D7C70-0000-4A11-9E55-0000000000C3} Failing\n"
      "{6E1D7C70-0000-4A11-9E55-0000000000A1} A\n"
      "{6E1D7C70-0000-4A11-9E55-0000000000D4} Throwing\n"
      "{6E1D7C70-0000-4A11-9E55-0000000000E5} NotASink\n"
      "{6E1D7C70-0000-4A11-9E55-0000000000F6} Unregistered\n"
      "not a line\n"
      "{6E1D7C70-0000-4A11-9E55-0000000000B2} B\n");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(Login(1), S_OK);
  qx::gui::RunUntilIdle();
  // Read only after the GUI loop has run, so that complaints written during delivery are captured
  // too.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // F appears because it journals before it fails. T is absent because it throws first, and the
  // last two broken entries never get as far as a Sink.
  EXPECT_EQ(J().Take(), (std::vector<std::string>{"bus im.biz.login.vzloginok", "F:5", "A:5", "B:5"}));

  std::vector<std::pair<std::wstring, LONG>> results;
  // Cuts each record down to the sink's name and its result, leaving out the user and the event
  // id.
  for (const ServiceCall& c : qx::services::GetBizEventCalls()) results.push_back({c.args[0], c.numbers[1]});
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[0], std::make_pair(std::wstring(L"Failing"), static_cast<LONG>(E_FAIL)));
  EXPECT_EQ(results[1], std::make_pair(std::wstring(L"A"), static_cast<LONG>(S_OK)));
  // The exception does not leave the delivery; it is recorded as E_UNEXPECTED.
  EXPECT_EQ(results[2], std::make_pair(std::wstring(L"Throwing"), static_cast<LONG>(E_UNEXPECTED)));
  EXPECT_EQ(results[3], std::make_pair(std::wstring(L"NotASink"), static_cast<LONG>(E_NOINTERFACE)));
  EXPECT_EQ(results[4].first, L"Unregistered");
  // Any failure code will do for a class that cannot be created, so the exact value is not pinned.
  EXPECT_TRUE(FAILED(results[4].second));
  EXPECT_EQ(results[5], std::make_pair(std::wstring(L"B"), static_cast<LONG>(S_OK)));
  // 0x80004005 is E_FAIL, the value the failing sink returns. The bad line is the sixth in the
  // file, hence "sinks.txt:6".
  for (const char* text : {"Failing {6E1D7C70-0000-4A11-9E55-0000000000C3} failed event 5 (0x80004005)",
                           "Throwing {6E1D7C70-0000-4A11-9E55-0000000000D4} threw on event 5: sink broke",
                           "no sink NotASink", "no sink Unregistered", "sinks.txt:6: no {class id} at the start"})
    EXPECT_NE(err.find(text), std::string::npos) << text << "\n" << err;

  // Without a readable sinks file the event reaches nobody, and says so.
  qx::services::SetBizEventSinksFile(qx::WidePath(dir_.file("gone.txt")));
  ::testing::internal::CaptureStderr();
  // Raised on the GUI thread and checked without running the loop, so the complaint has to be
  // written within the call itself.
  qx::services::RaiseBizEvent(9, L"u", nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("cannot read the sinks file"), std::string::npos);
  EXPECT_TRUE(J().Take().empty());
}

TEST_F(BizEventsTest, AnEventRaisedOnAnotherThreadIsDeliveredOnTheGuiThread) {
  qx::gui::RunUntilIdle();  // this thread is the GUI thread
  ASSERT_EQ(Login(1), S_OK);
  qx::gui::RunUntilIdle();
  // Drops the login's own events so that only the one raised below is compared.
  J().Take();
  IXParam* tree = qx::services::NewFieldTree({{L"offlineReason", L"7"}});
  ASSERT_TRUE(tree);
  // Joining first makes sure the event has been raised, so an empty journal afterwards means it is
  // waiting and not that the thread was late.
  std::thread([tree] { qx::services::RaiseBizEvent(15, L"dodaveroalice", tree); }).join();
  tree->Release();  // the queued event keeps its own reference
  EXPECT_TRUE(J().Take().empty()) << "delivered before the GUI loop ran";
  qx::gui::RunUntilIdle();
  EXPECT_EQ(J().Take(), (std::vector<std::string>{"A:15:reason=7", "B:15:reason=7"}));
  // Taken only after the Take above has returned, since that locks the same mutex.
  std::lock_guard<std::mutex> lock(J().mu);
  EXPECT_EQ(J().lastThread, GetCurrentThreadId());
}

}  // namespace

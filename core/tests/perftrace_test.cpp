/*
 * Checks that timing scopes, setting reads and usability events reach a loaded trace module with
 * the right phases and values, and do nothing when no usable module is there. A test installs a
 * fake module library, runs the code under test, then reads the calls which the fake recorded in
 * its state. The module holder outlives a single test, so the fixture resets it on both sides of
 * each one. Scopes report from their constructor and destructor, so the tests put them in inner
 * blocks and count calls after the block has closed.
 */
#include "core/PerfTraceScope.h"

#include <thread>

#include "core/tests/module_test_env.h"
#include "platform/base/format.h"
#include "platform/base/sync.h"

namespace {

class PerfTrace_ : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    ModuleEnv::SetUp();
    // Drops a holder left over from earlier code in the same process, so that the first
    // GetPerfTraceModule of this test looks at this test's library.
    ResetPerfTraceModuleForTesting();
  }
  void TearDown() override {
    // Runs before the base teardown, so the holder is given up while the environment set up by the
    // base still stands.
    ResetPerfTraceModuleForTesting();
    ModuleEnv::TearDown();
  }
  // Installs the library before it asks for the holder; the other order could leave a holder that
  // found nothing. The state is looked up from the module handle, so a test reads the same
  // instance that the scopes call. Null means no holder, and callers assert on it before use.
  FakeTraceState* LoadFake() {
    InstallModule("fake_trace_module", "PerfTrace.so");
    CCppModuleHolder* h = GetPerfTraceModule();
    return h ? qxtest::FakeStateOf<FakeTraceState>(h->Module()) : nullptr;
  }
  // Gives the text expected as a scope's first value, such as 4711(1) on the main thread and
  // 4711(0) elsewhere. It reads the current thread id, so call it on the thread that made the
  // scope.
  std::wstring ThreadText(bool main) {
    return qx::Format(L"%ld(%s)", static_cast<LONG>(GetCurrentThreadId()), main ? L"1" : L"0");
  }
};

TEST_F(PerfTrace_, ScopeValuesAndPlainTimingPhases) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  // The fake answers which thread is the main one. This must be set before the scope is made, or
  // its first value would not end in (1).
  s->mainThreadId = GetCurrentThreadId();
  {
    PerfTraceScope scope(1, 1, L"LoadSkins", {L"a", L"b"}, L"C:\\src\\mainframe\\UIFrameMgr.cpp",
                         L"CUIFrameMgr::LoadSkins", 123);
    // Four fixed values come first: thread, file name without its folders, function and line
    // number as text. The caller's own values follow in their given order, which makes six here.
    const std::vector<std::wstring> expected = {ThreadText(true), L"UIFrameMgr.cpp", L"CUIFrameMgr::LoadSkins",
                                                L"123", L"a", L"b"};
    EXPECT_EQ(scope.Values(), expected);
    scope.NotifyMark();
  }
  // One call each from the constructor, the mark and the destructor.
  ASSERT_EQ(s->calls.size(), 3u);
  // Phase codes in the order of the calls: 1 for the begin, 0 for a mark, 2 for the end.
  const int phases[] = {1, 0, 2};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->calls[i].kind, L"trace");
    EXPECT_EQ(s->calls[i].name, L"LoadSkins");
    EXPECT_EQ(s->calls[i].phase, phases[i]);
    EXPECT_EQ(s->calls[i].values.size(), 6u);
  }
  // Another thread is not the module's main thread; a "/" path is cut the same way.
  std::vector<std::wstring> values;
  std::wstring expectedThread;
  std::thread t([&] {
    // The last argument turns off the automatic begin and end reports.
    PerfTraceScope scope(1, 1, L"RepairDB", {}, L"core/sub/File.cpp", L"F", 7, false);
    values = scope.Values();
    expectedThread = ThreadText(false);
  });
  // The join must come before the checks, because the thread writes both captured strings.
  t.join();
  EXPECT_EQ(values, (std::vector<std::wstring>{expectedThread, L"File.cpp", L"F", L"7"}));
  EXPECT_EQ(s->calls.size(), 3u) << "a scope without begin reports nothing by itself";
}

TEST_F(PerfTrace_, SplitScopesReportWhereAsked) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  {
    PerfTraceScope begin(1, 1, L"ContextMode_Init", {}, L"f.cpp", L"F", 1, false);
    // With the automatic reports off, closing this block adds no end call. Two scopes with one
    // explicit report each therefore give two calls, not four.
    begin.NotifyBegin();
  }
  {
    PerfTraceScope end(1, 1, L"ContextMode_Init", {}, L"f.cpp", L"F", 2, false);
    end.NotifyEnd();
  }
  ASSERT_EQ(s->calls.size(), 2u);
  EXPECT_EQ(s->calls[0].phase, 1);
  EXPECT_EQ(s->calls[1].phase, 2);
}

TEST_F(PerfTrace_, ScenarioTimingPassesWordsOnlyWithMarks) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  {
    // Mode 2 selects scenario timing. The numbers 11 and 22 are the two words, and the last
    // argument is the flag that goes out with all three calls.
    PerfTraceScope scope(1, 2, L"zorvz_login", {L"v"}, L"f.cpp", L"F", 1, true, 11, 22, true);
    scope.NotifyMark();
  }
  ASSERT_EQ(s->calls.size(), 3u);
  struct Expect {
    int phase;
    DWORD w1, w2;
  } expected[] = {{1, 0, 0}, {0, 11, 22}, {2, 0, 0}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s->calls[i].kind, L"scenario");
    EXPECT_EQ(s->calls[i].phase, expected[i].phase);
    EXPECT_EQ(s->calls[i].word1, expected[i].w1);
    EXPECT_EQ(s->calls[i].word2, expected[i].w2);
    EXPECT_TRUE(s->calls[i].flag);
  }
}

TEST_F(PerfTrace_, OtherModesAndOtherTracesRecordNothing) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  // Only modes 1 and 2 report. For other values even an explicit mark is dropped.
  for (LONG mode : {0, 3, -1}) {
    PerfTraceScope scope(1, mode, L"x", {}, L"f.cpp", L"F", 1);
    scope.NotifyMark();
  }
  {
    PerfTraceScope scope(3, 1, L"x", {}, L"f.cpp", L"F", 1);  // trace 3 is no time trace
    PerfTraceScope none(7, 2, L"x", {}, L"f.cpp", L"F", 1);   // no such trace
  }
  EXPECT_TRUE(s->calls.empty());
}

struct BurnCase {
  const wchar_t* name;
  const wchar_t* list;
  bool burnMode;
  bool filtered;
};

// The key is the name up to its first "@", and a name is filtered when its key occurs in the list
// while burn mode is off. So zorvz_login@x@y gives the key zorvz_login, which the list contains,
// and the result is true.
TEST(BurnTestFilter, Table) {
  const BurnCase cases[] = {
      {L"zorvz_login@abc", L"zorvz_login", false, true},
      {L"zorvz_login@abc", L"zorvz_login", true, false},
      {L"zorvz_login", L"a;zorvz_login;b", false, true},
      {L"zorvz_login@x@y", L"zorvz_login", false, true},  // the key ends at the first "@"
      {L"zorvz_logout", L"zorvz_login", false, false},
      {L"zorvz_login@abc", L"zorvz_login@abc", false, true},
      {L"zorvz_taskpool_logout", L"xx", false, false},
      {L"zorvz_login", L"", false, false},
      {L"zorvz_log", L"zorvz_login", false, true},  // "occurs anywhere": a part matches
      {L"@suffix", L"anything", false, false},      // an empty key matches nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << qx::WideToMultiByte(65001, c.name) << " in "
                                    << qx::WideToMultiByte(65001, c.list) << " burn=" << c.burnMode);
    EXPECT_EQ(IsFilteredByBurnTest(c.name, c.list, c.burnMode), c.filtered);
  }
}

TEST_F(PerfTrace_, BurnTestFilterAppliesToScenarioScopes) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  s->burnTestList = L"zorvz_login;zorvz_logout";
  { PerfTraceScope scope(1, 2, L"zorvz_login@123", {}, L"f.cpp", L"F", 1); }
  EXPECT_TRUE(s->calls.empty()) << "filtered out outside burn-test mode";
  // The fake notes each key it is asked for, which shows that the scope consulted the list.
  EXPECT_FALSE(s->settingKeys.empty());
  EXPECT_EQ(s->settingKeys.back(), L"burntestlist");
  { PerfTraceScope plain(1, 1, L"zorvz_login@123", {}, L"f.cpp", L"F", 1); }
  EXPECT_EQ(s->calls.size(), 2u) << "plain timing is never filtered";
  s->calls.clear();
  s->burnTestMode = true;
  { PerfTraceScope scope(1, 2, L"zorvz_login@123", {}, L"f.cpp", L"F", 1); }
  EXPECT_EQ(s->calls.size(), 2u) << "reported in burn-test mode";
}

TEST_F(PerfTrace_, SettingsAndUsabilityEvents) {
  FakeTraceState* s = LoadFake();
  ASSERT_NE(s, nullptr);
  s->burnTestList = L"list";
  // A known start value tells a getter that wrote nothing from one that wrote an empty text.
  std::wstring value = L"unchanged";
  GetPerfTraceSetting(L"burntestlist", &value);
  EXPECT_EQ(value, L"list");
  GetPerfTraceSetting(L"openchatdlgcnt", &value);
  EXPECT_EQ(s->settingKeys.back(), L"openchatdlgcnt");
  TraceUsabilityEvent(L"a", L"b");
  // The null third text arrives as an empty one and keeps its place, so the fourth does not move
  // up.
  TraceUsabilityEvent4(L"1", L"2", nullptr, L"4");
  ASSERT_EQ(s->calls.size(), 2u);
  EXPECT_EQ(s->calls[0].kind, L"usability2");
  EXPECT_EQ(s->calls[0].values, (std::vector<std::wstring>{L"a", L"b"}));
  EXPECT_EQ(s->calls[1].kind, L"usability4");
  EXPECT_EQ(s->calls[1].values, (std::vector<std::wstring>{L"1", L"2", L"", L"4"}));

  s->withSettings = false;
  value = L"unchanged";
  GetPerfTraceSetting(L"burntestlist", &value);
  EXPECT_EQ(value, L"unchanged") << "no settings object: nothing read";
}

// Missing module, or module without "GetCppModuleInterface": scopes, settings and events do nothing.
TEST_F(PerfTrace_, WithoutUsableModuleEverythingIsANoOp) {
  for (bool withLibrary : {false, true}) {
    SCOPED_TRACE(withLibrary ? "library without entry" : "no library");
    // Without this the second round would still see the holder of the first, which found no
    // library.
    ResetPerfTraceModuleForTesting();
    if (withLibrary) InstallModule("noentry_module", "PerfTrace.so");
    CCppModuleHolder* h = GetPerfTraceModule();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->Module() != nullptr, withLibrary);
    EXPECT_EQ(h->Interface(), nullptr);
    std::wstring value = L"unchanged";
    GetPerfTraceSetting(L"burntestlist", &value);
    EXPECT_EQ(value, L"unchanged");
    TraceUsabilityEvent(L"a", L"b");
    TraceUsabilityEvent4(L"a", L"b", L"c", L"d");
    PerfTraceScope scope(1, 2, L"zorvz_login", {L"x"}, L"dir\\f.cpp", L"F", 5, true, 1, 2, true);
    scope.NotifyMark();
    // The values are built without a module too: four fixed ones and the caller's L"x".
    EXPECT_EQ(scope.Values().size(), 5u);
    EXPECT_EQ(scope.Values()[0], ThreadText(false)) << "not the main thread without a module";
  }
}

}  // namespace

// The frame manager's background tasks: the memory report, the removal of the old auto-start value
// and the daily update, each on its own machine root.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/BusMessages.h"
#include "core/BusMsgHandler.h"
#include "core/Directories.h"
#include "core/UIFrameMgr.h"
#include "core/XParamHelpers.h"
#include "core/XParamRecords.h"
#include "core/tests/fake_recovery_engine.h"
#include "core/tests/frame_classes.h"
#include "core/tests/module_test_env.h"
#include "idl/IChatDialogMgr.h"
#include "core/tests/fake_chat_dialog_mgr.h"
#include "platform/ui/testing.h"
#include "platform/base/clock.h"
#include "platform/services/uac.h"
#include "platform/win/paths.h"
#include "platform/win/psapi.h"
#include "platform/win/registry.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/taskpool.h"
#include "platform/zqcore/zqcore.h"

namespace {

namespace fs = std::filesystem;

// Exercises the jobs at two levels: first by calling their functions directly, then by starting
// the frame manager and moving a virtual clock to the moment each job is due. Results are read
// from outside the jobs, as recorded tracking events, the presence of a registry value, or call
// counts kept by a loaded test module. The machine root, the bus, the records and the executable
// path are process-wide, so the base fixture resets them around each test. The scheduling fixture
// builds on it and adds a frame manager with class overrides for the objects it creates.
constexpr wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// Answers the render-process questions as the bench and plugin modules would.
class CRenderIdSource : public CBusMsgHandler<CRenderIdSource, 1> {
 public:
  // Both questions get an answer only while a source object exists; a test that creates none
  // leaves them unanswered.
  static void RegisterBusMessages(BusBase& bus) {
    bus.AddRegisterMessage(L"app.bench.get_render_process_id", &CRenderIdSource::OnBench, 0, true);
    bus.AddRegisterMessage(L"app.plugin.get_render_process_id", &CRenderIdSource::OnPlugin, 0, true);
  }
  void OnBench(const _bstr_t&, IUnknownPtr param) {
    // The answer goes into the asker's own tree, under the name the collector reads; a parameter
    // that is not a tree is ignored.
    if (IXParamPtr tree = QueryXParam(param)) tree->SetIntByName(L"bench", bench);
  }
  void OnPlugin(const _bstr_t&, IUnknownPtr param) {
    if (IXParamPtr tree = QueryXParam(param)) {
      tree->SetIntByName(L"pcqx", pcqx);
      tree->SetIntByName(L"pc", pc);
      tree->SetIntByName(L"pcwidget", pcwidget);
    }
  }
  // Zero until a test sets them, which gives the collector the same number as a missing answer.
  INT bench = 0, pcqx = 0, pc = 0, pcwidget = 0;
};

class FrameBackgroundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("framebg");
    // The new root gives each test an empty registry as well as empty folders; the test without a
    // Run key depends on that.
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ClearUacRecords();
  }
  void TearDown() override {
    SetExecutablePathForTesting(nullptr);
    qx::gui::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ClearUacRecords();
    qx::UseRealClock();
    // The wait comes before the root is cleared and its folder deleted, because a pool task still
    // running could otherwise work on files that are disappearing.
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The error_code overload keeps a failed deletion from throwing out of TearDown.
    fs::remove_all(root_, ec);
  }

  // The texts of the one memory report sent, empty when none was.
  static std::vector<std::wstring> MemoryReport() {
    std::vector<std::wstring> texts;
    int reports = 0;
    for (const auto& r : qx::services::GetUacRecords()) {
      // Other events may be recorded in the same test, so both the operation and the name have to
      // match.
      if (r.op != "TrackEvent" || r.name != L"app_memory_collect") continue;
      ++reports;
      EXPECT_EQ(r.kind, 3);
      EXPECT_EQ(r.values, (std::vector<LONG>{0, 0, 0}));
      StringList list;
      IXParamPtr tree = QueryXParam(r.tree.get());
      EXPECT_TRUE(tree);
      // The check above is an EXPECT, since gtest's ASSERT macros need a void function; execution
      // goes on after a failure, hence this guard.
      if (tree) {
        EXPECT_EQ(ZqXParamToClass(tree.GetInterfacePtr(), list), S_OK);
      }
      // Texts of successive reports would be joined, so two reports would give 24 entries; the
      // count below flags that case.
      for (const CString& t : list) texts.emplace_back(static_cast<const wchar_t*>(t));
    }
    EXPECT_LE(reports, 1);
    return texts;
  }

  fs::path root_;
};

TEST_F(FrameBackgroundTest, UnansweredRenderIdsGiveZerosAndTheReportStillHoldsTwelveNumbers) {
  auto ids = std::make_shared<std::vector<DWORD>>();
  CollectRenderProcessIds(ids);
  ASSERT_EQ(*ids, (std::vector<DWORD>{GetCurrentProcessId(), 0, 0, 0, 0}));

  ReportProcessMemory(ids);
  const auto texts = MemoryReport();
  // Two totals, then a pair of figures for each of the five ids: 2 + 5 * 2 = 12.
  ASSERT_EQ(texts.size(), 12u);
  // The sums are the client's own figures, the four absent processes count zero.
  EXPECT_EQ(texts[0], texts[2]);
  EXPECT_EQ(texts[1], texts[3]);
  EXPECT_GT(std::stol(texts[2]), 0);
  // Indices 4 to 11 are the pairs of the four ids after the client's own.
  for (size_t i = 4; i < 12; ++i) EXPECT_EQ(texts[i], L"0") << i;
}

TEST_F(FrameBackgroundTest, RenderIdsAreCollectedInOrderAndMeasuredPerProcess) {
  boost::intrusive_ptr<CRenderIdSource> source(new CRenderIdSource());
  const INT self = static_cast<INT>(GetCurrentProcessId());
  source->bench = self;       // a real process: measured
  source->pcqx = 0x7ffffff0;  // no such process
  source->pc = self;
  source->pcwidget = 0;
  auto ids = std::make_shared<std::vector<DWORD>>();
  CollectRenderProcessIds(ids);
  // The client's own id comes first, then bench, pcqx, pc and pcwidget. The position is what tells
  // the processes apart, so an absent or zero id keeps its place.
  ASSERT_EQ(*ids, (std::vector<DWORD>{DWORD(self), DWORD(self), 0x7ffffff0, DWORD(self), 0}));

  ReportProcessMemory(ids);
  const auto texts = MemoryReport();
  ASSERT_EQ(texts.size(), 12u);
  // Texts 2..11 are (working set, pagefile) per process in list order.
  EXPECT_GT(std::stol(texts[4]), 0) << "the bench id is measured";
  // The pair for list index p starts at 2 + 2 * p. The id that cannot be opened has index 2, so
  // its zeros are at 6 and 7 and the pc pair follows at 8.
  EXPECT_EQ(texts[6], L"0");
  EXPECT_EQ(texts[7], L"0");
  EXPECT_GT(std::stol(texts[8]), 0) << "the pc id is measured";
  EXPECT_EQ(texts[10], L"0");
  EXPECT_EQ(texts[11], L"0");
  // The totals must equal the sums of the reported texts. This process is in the list three times
  // (own, bench and pc) and is counted three times; a total rounded separately from its parts
  // could differ here.
  long ws = 0, pf = 0;
  for (size_t p = 0; p < 5; ++p) {
    ws += std::stol(texts[2 + 2 * p]);
    pf += std::stol(texts[3 + 2 * p]);
  }
  EXPECT_EQ(std::to_wstring(ws), texts[0]);
  EXPECT_EQ(std::to_wstring(pf), texts[1]);
}

TEST_F(FrameBackgroundTest, AListOfAnotherLengthSendsNoReport) {
  // None, one too few and one too many, around the required five. The ids themselves are valid, so
  // the length alone decides. No report is expected from any round, so the records need no
  // clearing in between.
  for (size_t n : {0u, 4u, 6u}) {
    ReportProcessMemory(std::make_shared<std::vector<DWORD>>(n, GetCurrentProcessId()));
    EXPECT_TRUE(MemoryReport().empty()) << n;
  }
  ReportProcessMemory(nullptr);
  EXPECT_TRUE(MemoryReport().empty());
}

TEST(ProcessMemory, OpenProcessRefusesAbsentIdsAndReadsKiB) {
  // The three opens use the same access rights, so the id alone decides whether a handle comes
  // back.
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 0), nullptr);
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, 0x7ffffff0), nullptr);
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, GetCurrentProcessId());
  ASSERT_NE(h, nullptr);
  PROCESS_MEMORY_COUNTERS c{};
  EXPECT_FALSE(GetProcessMemoryInfo(h, &c, 8)) << "a short buffer is refused";
  // An ASSERT, because the counters read next are filled in only when the call succeeds.
  ASSERT_TRUE(GetProcessMemoryInfo(h, &c, sizeof(c)));
  EXPECT_GT(c.WorkingSetSize, 0u);
  EXPECT_GT(c.PagefileUsage, 0u);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(GetProcessMemoryInfo(h, &c, sizeof(c))) << "a closed handle";
}

// ---- the old auto-start value --------------------------------------------------------------------

void WriteRunValue(const std::wstring& data, DWORD type = REG_SZ, bool terminated = true) {
  HKEY key = nullptr;
  // A failing ASSERT leaves just this helper; the calling test carries on.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The byte count includes the terminator, and taking off 2 drops that one UTF-16 unit. For "ab"
  // that is 6 bytes with it and 4 without.
  const DWORD bytes = qx::RegTextBytes(data) - (terminated ? 0 : 2);
  ASSERT_EQ(RegSetValueExW(key, L"zorim", 0, type, reinterpret_cast<const BYTE*>(data.c_str()), bytes), ERROR_SUCCESS);
  RegCloseKey(key);
}

bool RunValueExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  // Null buffers ask for existence alone, so the answer does not depend on the type, length or
  // termination of the data. A missing key, handled above, counts as a missing value.
  const bool found = RegQueryValueExW(key, L"zorim", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return found;
}

TEST_F(FrameBackgroundTest, DeleteOldRunRemovesOnlyThisExecutablesAutoStartForm) {
  const std::wstring exe = L"C:\\Program Files\\DedUdiderivo\\zorim.exe";
  // A path with a character above U+FFFF: two UTF-16 units in the value's size.
  const std::wstring wideExe = L"C:\\\U0001F600\u4e2d\\zorim.exe";
  // Each row pairs the path this process claims to run from with the data stored in the registry.
  // The rows to be deleted vary the quoting, letter case and string type; each row to be kept
  // breaks one condition, such as the path, the switch, the type or the terminator.
  struct Case {
    const wchar_t* what;
    std::wstring exe;
    std::wstring data;
    DWORD type;
    bool terminated;
    bool deleted;
  } cases[] = {
      {L"quoted, other case", exe, L"\"c:\\program files\\dedudiderivo\\ZORIM.EXE\" /RUN:AUTO", REG_SZ, true, true},
      {L"bare path", exe, exe + L" /run:auto", REG_SZ, true, true},
      {L"expandable string", exe, L"\"" + exe + L"\" /run:auto", REG_EXPAND_SZ, true, true},
      {L"surrogate pair in the path", wideExe, L"\"" + wideExe + L"\" /run:auto", REG_SZ, true, true},
      {L"another executable", exe, L"\"C:\\Other\\zorim.exe\" /run:auto", REG_SZ, true, false},
      {L"without the switch", exe, L"\"" + exe + L"\"", REG_SZ, true, false},
      {L"not a string", exe, L"\"" + exe + L"\" /run:auto", REG_BINARY, true, false},
      // The string query refuses data without its terminator, even with room left in the buffer.
      {L"unterminated, shorter than the buffer", exe, L"\"" + exe + L"\" /run:auto", REG_SZ, false, false},
      {L"unterminated, surrogate pair", wideExe, wideExe + L" /run:auto", REG_SZ, false, false},
      {L"longer than the buffer", exe, L"\"" + exe + L"\" /run:auto" + std::wstring(300, L' '), REG_SZ, true, false},
      {L"empty", exe, L"", REG_SZ, true, false},
  };
  // The rows share one root. A value that survives its row is overwritten by the next one, as both
  // use the same name, so no cleanup is needed between them.
  for (const Case& c : cases) {
    // Set for each row because the surrogate pair rows run as a different executable.
    SetExecutablePathForTesting(c.exe.c_str());
    WriteRunValue(c.data, c.type, c.terminated);
    DeleteOldRun();
    EXPECT_EQ(RunValueExists(), !c.deleted) << c.what;
  }
}

TEST_F(FrameBackgroundTest, DeleteOldRunWithoutKeyOrValueChangesNothing) {
  SetExecutablePathForTesting(L"C:\\App\\zorim.exe");
  DeleteOldRun();  // no Run key at all
  EXPECT_FALSE(RunValueExists());
  HKEY key = nullptr;
  // Creates the key with no values in it, so the second call gets past opening the key and fails
  // to find the value instead.
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  DeleteOldRun();  // the key without the value
  EXPECT_FALSE(RunValueExists());
}

TEST_F(FrameBackgroundTest, DailyUpdateWithoutLibraryDoesNothing) {
  DailyUpdate();
  EXPECT_TRUE(qx::services::GetUacRecords().empty());
  // An empty queue also rules out an attempt merely postponed to the GUI loop.
  EXPECT_EQ(qx::gui::PendingCount(), 0u);
}

// A version folder of the test's own ("<root>/exe/9.9/") holding the entry-point module as
// "DailyUpdate.so"; the module's call counts, or null.
FakeEntryState* UseVersionFolderWithDailyUpdate(const fs::path& root) {
  const fs::path exeDir = root / "exe", versionDir = exeDir / "9.9";
  // The version in this file has to match the folder name "9.9", as that is how the library's
  // folder is found.
  qxtest::WriteText(exeDir / "DedUdiderivo.ini", "[Common]\r\nVersion=9.9\r\n");
  fs::create_directories(versionDir);
  // A copy under this test's root is a module file of its own, so the exact counts the tests
  // expect start from zero.
  fs::copy_file(qxtest::TestModule("entry_module"), versionDir / "DailyUpdate.so");
  // The folder of this path is what matters: it holds the ini file and the version folder. No file
  // with the executable's name is created here.
  SetExecutablePathForTesting(qxtest::W(exeDir / "dedudiderivo").c_str());
  // Loaded here as well: the layer's load gives the same module, never freed.
  HMODULE module = LoadLibraryExW(qxtest::W(versionDir / "DailyUpdate.so").c_str(), nullptr, 0);
  return qxtest::FakeStateOf<FakeEntryState>(module);
}

TEST_F(FrameBackgroundTest, DailyUpdateCallsTheEntryOfTheVersionFoldersLibraryEachTime) {
  FakeEntryState* state = UseVersionFolderWithDailyUpdate(root_);
  ASSERT_NE(state, nullptr);
  DailyUpdate();
  EXPECT_EQ(state->zorEntryCalls, 1);
  // A direct call runs the entry again, so the limit of one run per start comes from the
  // scheduling in StartUI and not from this function.
  DailyUpdate();
  EXPECT_EQ(state->zorEntryCalls, 2);
}

// ---- scheduling from StartUI ---------------------------------------------------------------------

class FrameScheduleTest : public FrameBackgroundTest {
 protected:
  void SetUp() override {
    // The base goes first, so that the root, the virtual clock and a fresh bus are in place before
    // the manager is constructed.
    FrameBackgroundTest::SetUp();
    qx::ui::testing::ResetUIForTesting();
    mgr_ = new CUIFrameMgr();
    // The fixture's own reference, which keeps the raw pointer valid through the test until
    // TearDown gives it back.
    mgr_->CBusMsgHandlerBase::AddRef();
  }
  void TearDown() override {
    // The manager is released before the UI, the core and the bus are reset, so its teardown still
    // finds them; the base fixture comes last, in reverse of SetUp.
    mgr_->CBusMsgHandlerBase::Release();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    FrameBackgroundTest::TearDown();
  }
  CUIFrameMgr* mgr_ = nullptr;
  // As members, these overrides are set before SetUp runs and lifted after TearDown, so they cover
  // the manager's whole life.
  qx::zqcore::ScopedClassOverride mainFrameObject_{CLSID_MainFrameObject, qxtest::Factory(CreateMainFrameObject)};
  qx::zqcore::ScopedClassOverride pools_{CLSID_TaskPoolMgr, qxtest::Factory(CreateTaskPoolMgrObject)};
  qx::zqcore::ScopedClassOverride recovery_{CLSID_RecoveryEngine, qxtest::CFakeRecoveryEngine::Create};
  qx::zqcore::ScopedClassOverride chats_{CLSID_ChatDialogMgr, fakechat::CreateChatDialogMgrFake};
};

// One test only: the memory-report timer is made once per process.
TEST_F(FrameScheduleTest, StartUISchedulesTheMemoryReportAndTheAutoStartRemoval) {
  boost::intrusive_ptr<CRenderIdSource> source(new CRenderIdSource());
  // Counts the reports instead of using MemoryReport, which fails on more than one, while this
  // test goes on to a second. The comparison adds 0 or 1 for each record.
  auto reports = [] {
    size_t n = 0;
    for (const auto& r : qx::services::GetUacRecords()) n += r.name == L"app_memory_collect";
    return n;
  };
  const std::wstring exe = L"C:\\App\\zorim.exe";
  SetExecutablePathForTesting(exe.c_str());
  WriteRunValue(L"\"" + exe + L"\" /run:auto");
  ASSERT_EQ(mgr_->StartUI(), S_OK);
  // Work posted by StartUI is finished before the clock moves, so the steps below count from the
  // start.
  qx::gui::RunUntilIdle();
  // One second short of the due time: 1019000 + 1000 = 1020000 ms, or 17 minutes.
  qx::gui::AdvanceClockAndRun(1019000);
  EXPECT_TRUE(RunValueExists()) << "not before 1020000 ms";
  qx::gui::AdvanceClockAndRun(1000);
  // The clock step makes the removal due; the loop then runs until its effect shows, as the work
  // may end on another thread.
  EXPECT_TRUE(qx::gui::RunUntil([] { return !RunValueExists(); }, 5000));
  EXPECT_EQ(reports(), 0u);

  // The report timer belongs to the first StartUI of the process (a repeated run has none).
  static int starts = 0;
  // The first run sees 0 and goes on; a repeat in the same process sees 1 or more and stops here,
  // after the removal checks have already run.
  if (starts++ > 0) return;
  // The clock already stands at 1020000 ms, so 780000 more bring it to 30 minutes after StartUI.
  qx::gui::AdvanceClockAndRun(1800000 - 1020000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return reports() == 1; }, 5000)) << "the first report after 30 minutes";
  // Read while there is just one report, as MemoryReport requires.
  EXPECT_EQ(MemoryReport().size(), 12u);
  qx::gui::AdvanceClockAndRun(1800000);
  EXPECT_TRUE(qx::gui::RunUntil([&] { return reports() == 2; }, 5000)) << "and every 30 minutes";
}

TEST_F(FrameScheduleTest, StartUIRunsTheDailyUpdateOnAPoolThreadAfterTenMinutes) {
  FakeEntryState* state = UseVersionFolderWithDailyUpdate(root_);
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(mgr_->StartUI(), S_OK);
  qx::gui::RunUntilIdle();
  qx::gui::AdvanceClockAndRun(599000);
  // A pool thread could be late, so this waits a little for a call that must not come instead of
  // checking the count once.
  EXPECT_FALSE(qx::gui::RunUntil([&] { return state->zorEntryCalls > 0; }, 200)) << "not before 600000 ms";
  qx::gui::AdvanceClockAndRun(1000);
  ASSERT_TRUE(qx::gui::RunUntil([&] { return state->zorEntryCalls == 1; }, 5000));
  // The module stores the hash of the thread that called it, so it is compared with the same hash
  // of this thread, which runs the GUI loop.
  EXPECT_NE(state->zorEntryThread.load(), std::hash<std::thread::id>()(std::this_thread::get_id()))
      << "on a pool thread, not the GUI thread";
  // A second full interval, up to 1200000 ms after the start: a repeating timer would fire again
  // here and raise the count to 2.
  qx::gui::AdvanceClockAndRun(600000);
  EXPECT_FALSE(qx::gui::RunUntil([&] { return state->zorEntryCalls > 1; }, 200)) << "once per start";
}

}  // namespace

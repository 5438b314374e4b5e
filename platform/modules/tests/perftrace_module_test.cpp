/*
 * Exercises the PerfTrace module through its exported interface: settings, trace records,
 * callbacks, the switch between machine roots and the rolling of the trace file. The fixture puts
 * a perftrace.ini in place before a test loads the module, because the settings are read when the
 * first user takes the interface. Tests then fetch the time trace (id 1) or the usability trace
 * (id 3), record through it and compare the file's lines. Callbacks arrive as plain functions
 * without a context pointer, so what they receive is gathered in one global list. One test stands
 * apart and checks the time stamp that starts a line.
 */
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/modules/module_support.h"
#include "platform/modules/tests/module_fixture.h"

namespace {
// What both callbacks were given, as text in order of arrival. The lock is there because the
// module calls back on whichever thread makes the record.
struct CallbackLog {
  std::mutex mu;
  std::vector<std::wstring> calls;
};
CallbackLog g_callbacks;

// Brackets around each value keep an empty one visible: two values "-1000" and "" give
// "[-1000][]", while no values at all give an empty string.
std::wstring Join(const std::vector<std::wstring>& v) {
  std::wstring out;
  for (const std::wstring& s : v) out += L"[" + s + L"]";
  return out;
}

void OnScope(const wchar_t* name, const wchar_t* text, const std::vector<std::wstring>& values, uint32_t w1,
             uint32_t w2) {
  std::lock_guard<std::mutex> lock(g_callbacks.mu);
  g_callbacks.calls.push_back(std::wstring(L"scope ") + name + L" " + text + L" " + Join(values) + L" " +
                              std::to_wstring(w1) + L"," + std::to_wstring(w2));
}

void OnUsability(const wchar_t* a, const wchar_t* b, const std::vector<std::wstring>& rest) {
  std::lock_guard<std::mutex> lock(g_callbacks.mu);
  g_callbacks.calls.push_back(std::wstring(L"usability ") + a + L" " + b + L" " + Join(rest));
}

class PerfTraceTest : public qxtest::RootTest {
 protected:
  void SetUp() override {
    RootTest::SetUp();
    // Saved with CR-only line ends, and a line without "=" that is no setting.
    qxtest::WriteAll(N("perftrace.ini"),
                     "[PerfTrace]\rburntestlist=zorvz_login,zorvz_logout\ropenchatdlgcnt\rburntestmode=0\r");
    // The list is global and outlives a test, so calls left by an earlier one are dropped here.
    g_callbacks.calls.clear();
  }
  void TearDown() override {
    qx::UseRealClock();
    RootTest::TearDown();
  }
  std::vector<std::string> Records() { return qxtest::Lines(qxtest::ReadAll(N("PerfTrace/perftrace.log"))); }
};

TEST_F(PerfTraceTest, SettingsAndTheMainThread) {
  std::unique_ptr<qxtest::LoadedModule> module;
  DWORD loader = 0;
  // The module is loaded on a thread of its own, so the loading thread differs from the one
  // asking. On a single thread, an answer with the caller's id would pass as well. The join makes
  // loader and module ready to read.
  std::thread([&] {
    loader = GetCurrentThreadId();
    module = std::make_unique<qxtest::LoadedModule>(qxtest::VersionDir() + L"PerfTrace.dll");
  }).join();
  auto* trace = module->As<PerfTrace::IPerfTraceModule>();
  ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
  EXPECT_EQ(trace->GetMainThreadId(), loader);
  EXPECT_NE(trace->GetMainThreadId(), GetCurrentThreadId());

  PerfTrace::ISettings* settings = trace->GetSettings();
  ASSERT_NE(settings, nullptr);
  std::wstring v = L"stale";
  EXPECT_TRUE(settings->GetSetting(L"BurnTestList", &v));
  EXPECT_EQ(v, L"zorvz_login,zorvz_logout");
  EXPECT_FALSE(trace->IsBurnTestMode());
  // The ini line for this key has no "=", so it is no setting. A failed lookup also clears the
  // result, which still held the previous value.
  EXPECT_FALSE(settings->GetSetting(L"openchatdlgcnt", &v));
  EXPECT_EQ(v, L"");
  settings->SetSetting(L"openchatdlgcnt", L"2");
  // Overrides the 0 from the file; burn-test mode is on only when the value is exactly "1".
  settings->SetSetting(L"burntestmode", L"1");
  EXPECT_TRUE(settings->GetSetting(L"openchatdlgcnt", &v));
  EXPECT_EQ(v, L"2");
  EXPECT_TRUE(trace->IsBurnTestMode());

  // The interface returned for an id is told apart by its dynamic type: 1 is the time trace, 3 the
  // usability trace, and 2 has none.
  EXPECT_NE(dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(1)), nullptr);
  EXPECT_EQ(dynamic_cast<PerfTrace::IUsabilityTrace*>(trace->GetTrace(1)), nullptr);
  EXPECT_NE(dynamic_cast<PerfTrace::IUsabilityTrace*>(trace->GetTrace(3)), nullptr);
  EXPECT_EQ(trace->GetTrace(2), nullptr);
}

TEST_F(PerfTraceTest, SettingsOfAnySizeUpToTheProfileLimitAreReadWhole) {
  // The module reads with 512 characters first, then 4096, then 32768. Each key takes 8 characters
  // with its terminator, so 400 keys need 3200 and fit the second buffer. A value of 5000 needs
  // the third. One of 40000 is cut to 32767, the last place being the terminator.
  struct Case {
    const char* what;
    int keys;          // key.000, key.001, ... each with a value of valueChars characters
    size_t valueChars;
    size_t expectChars;  // what a value reads as
  } cases[] = {
      {"small", 3, 10, 10},
      {"key list longer than the first buffer", 400, 4, 4},
      {"value longer than the first buffer", 2, 5000, 5000},
      {"value just over the profile limit", 1, 40000, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string ini = "[PerfTrace]\r\n";
    for (int i = 0; i < c.keys; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "key.%03d", i);
      // The letter follows the key's number, so a value stored under the wrong key is noticed:
      // key.399 holds "j", as 399 % 26 is 9.
      ini += std::string(name) + "=" + std::string(c.valueChars, static_cast<char>('a' + i % 26)) + "\r\n";
    }
    qxtest::WriteAll(N("perftrace.ini"), ini);
    // Loaded anew for each case and freed at the end of the pass, so the next case's file is read
    // by a first user again.
    qxtest::LoadedModule module(qxtest::VersionDir() + L"PerfTrace.dll");
    auto* trace = module.As<PerfTrace::IPerfTraceModule>();
    ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
    // The last key is the telling one: key.399 begins at character 3192 of the key list, far
    // beyond the first buffer. With a single key both indexes are 0.
    for (int i : {0, c.keys - 1}) {
      wchar_t name[16];
      // Upper case on purpose, while the file has lower case; keys compare without regard to case.
      std::swprintf(name, 16, L"KEY.%03d", i);
      std::wstring v;
      ASSERT_TRUE(trace->GetSettings()->GetSetting(name, &v)) << i;
      EXPECT_EQ(v, std::wstring(c.expectChars, static_cast<wchar_t>(L'a' + i % 26))) << i;
    }
  }
}

TEST_F(PerfTraceTest, RecordsAndCallbacks) {
  // A virtual clock makes the elapsed times exact, so they can be compared as text.
  qx::UseVirtualClock(1767225600000);
  qxtest::LoadedModule module(qxtest::VersionDir() + L"PerfTrace.dll");
  auto* trace = module.As<PerfTrace::IPerfTraceModule>();
  ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
  trace->SetScopeCallback(&OnScope);
  trace->SetUsabilityCallback(&OnUsability);
  auto* timing = dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(1));
  auto* usability = dynamic_cast<PerfTrace::IUsabilityTrace*>(trace->GetTrace(3));
  ASSERT_TRUE(timing && usability);
  std::vector<std::wstring> values{L"12(1)", L"VZLoginFrame", L"CVZLoginFrame::OnCreateFinish", L"95"};

  timing->Trace(L"LoadSkins", values, PerfTrace::kBegin);
  qx::AdvanceClock(250);
  timing->Trace(L"LoadSkins", values, PerfTrace::kEnd);
  // Set after the first two records, which therefore carry "-" as their user.
  trace->SetCurrentUser(L"dezodire:nick");
  timing->TraceScenario(L"zorvz_login@x", values, PerfTrace::kBegin, 0, 0, false);
  qx::AdvanceClock(40);
  // A mark reads the time since the begin but leaves the begin in place, so the end that follows
  // at the same instant gives 40 as well.
  timing->TraceScenario(L"zorvz_login@x", values, PerfTrace::kMark, 3, 4, true);
  timing->TraceScenario(L"zorvz_login@x", values, PerfTrace::kEnd, 0, 0, false);
  // An end without a begin is recorded with 0 milliseconds, not with the "-" that a begin gets.
  timing->TraceScenario(L"never_begun", {}, PerfTrace::kEnd, 0, 0, false);
  usability->Record(L"login", L"login");
  usability->Record(L"centermsg_message_bubble", L"centermsg_message_bubble", 0);
  // The empty fourth argument remains a value of its own: it shows as the trailing "|" in the
  // record and as "[]" in the callback.
  usability->Record(L"secutiyverify", L"secutiyverify", L"-1000", L"");

  std::vector<std::string> records = Records();
  ASSERT_EQ(records.size(), 9u);
  std::string tid = std::to_string(GetCurrentThreadId());
  auto rest = [&](const std::string& r) {  // the record without its time stamp
    return r.substr(r.find('\t') + 1);
  };
  const std::string v = "12(1)|VZLoginFrame|CVZLoginFrame::OnCreateFinish|95";
  std::vector<std::string> expected = {
      tid + "\t-\ttime\tLoadSkins\tbegin\t-\t-\t" + v,
      tid + "\t-\ttime\tLoadSkins\tend\t250\t-\t" + v,
      tid + "\tdezodire:nick\tscenario\tzorvz_login@x\tbegin\t-\t0,0,0\t" + v,
      tid + "\tdezodire:nick\tscenario\tzorvz_login@x\tmark\t40\t3,4,1\t" + v,
      tid + "\tdezodire:nick\tscenario\tzorvz_login@x\tend\t40\t0,0,0\t" + v,
      tid + "\tdezodire:nick\tscenario\tnever_begun\tend\t0\t0,0,0\t-",
      tid + "\tdezodire:nick\tusability\tlogin\t-\t-\t-\tlogin",
      tid + "\tdezodire:nick\tusability\tcentermsg_message_bubble\t-\t-\t-\tcentermsg_message_bubble|0",
      tid + "\tdezodire:nick\tusability\tsecutiyverify\t-\t-\t-\tsecutiyverify|-1000|",
  };
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(rest(records[i]), expected[i]) << i;
  // Compares just the date part, 11 characters with its blank; the full stamp has a test of its
  // own below.
  EXPECT_EQ(records[0].substr(0, 11), [] {
    std::tm tm{};
    qx::ToLocalTime(1767225600, &tm);
    char b[48];
    std::snprintf(b, sizeof b, "%04d-%02d-%02d ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return std::string(b);
  }());

  std::wstring vs = L"[12(1)][VZLoginFrame][CVZLoginFrame::OnCreateFinish][95]";
  // Four scenario records give three calls, since a begin is not reported, and the plain time
  // records give none. In the never_begun line the two blanks in a row come from the empty value
  // list.
  std::vector<std::wstring> calls = {
      L"scope zorvz_login@x 40 " + vs + L" 3,4",
      L"scope zorvz_login@x 40 " + vs + L" 0,0",
      L"scope never_begun 0  0,0",
      L"usability login login ",
      L"usability centermsg_message_bubble centermsg_message_bubble [0]",
      L"usability secutiyverify secutiyverify [-1000][]",
  };
  EXPECT_EQ(g_callbacks.calls, calls);
  // The module keeps the function pointers until they are replaced, so they are taken out again
  // before the test ends.
  trace->SetScopeCallback(nullptr);
  trace->SetUsabilityCallback(nullptr);
}

// Each record is in the file when its call returns, and a change of machine root takes the
// records to that root's file from the next one on.
TEST_F(PerfTraceTest, EveryRecordIsInTheFileOfTheCurrentRootWhenItsCallReturns) {
  qxtest::LoadedModule module(qxtest::VersionDir() + L"PerfTrace.dll");
  auto* trace = module.As<PerfTrace::IPerfTraceModule>();
  ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
  auto* timing = dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(1));
  ASSERT_TRUE(timing);
  const std::string other = N("other");
  std::filesystem::create_directories(other);
  // The columns here and there are the line counts of the two files after the step. The last step
  // returns to the first root, whose file must be continued: its count goes from 2 to 3 instead of
  // starting over at 1.
  const struct { const char* root; const wchar_t* name; size_t here, there; } steps[] = {
      {nullptr, L"first", 1, 0},
      {nullptr, L"second", 2, 0},
      {"other", L"third", 2, 1},
      {"other", L"fourth", 2, 2},
      {"back", L"fifth", 3, 2},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(qx::WideToUtf8Std(step.name));
    // Steps without a root leave the current one alone. The fourth step sets the same root again,
    // which must not disturb the file already in use.
    if (step.root) qx::SetMachineRoot(qx::WidePath(std::string(step.root) == "other" ? other : root));
    timing->Trace(step.name, {L"v"}, PerfTrace::kMark);
    const std::vector<std::string> here = Records();
    const std::vector<std::string> there = qxtest::Lines(qxtest::ReadAll(other + "/PerfTrace/perftrace.log"));
    ASSERT_EQ(here.size(), step.here);
    ASSERT_EQ(there.size(), step.there);
    // back() is valid here because the counts checked above are at least 1 for the file chosen.
    const std::string& last = std::string(step.root ? step.root : "") == "other" ? there.back() : here.back();
    EXPECT_NE(last.find("\ttime\t" + qx::WideToUtf8Std(step.name) + "\tmark\t"), std::string::npos) << last;
  }
}

// The stamp that starts every line of the log and trace modules, at instants that test each field's
// width, before 1970 and past the year 9999.
TEST(ModuleLineStamp, IsTheLocalTimeWithMillisecondsInFixedWidthFields) {
  // In UTC these include the last millisecond of 1999, the leap day of 2000, the millisecond
  // before 1970, a time about a century earlier, and the two sides of the turn to year 10000.
  // Milliseconds 5 and 50 test the zero padding.
  const int64_t instants[] = {0,  1767225600123, 946684799999, 951782400005, -1, -86400000 * 365LL * 100 - 7,
                              253402300799999, 253402300800000, 1700000000050};
  for (int64_t ms : instants) {
    SCOPED_TRACE(ms);
    qx::UseVirtualClock(ms);
    const std::string got = qx::ModuleLineStamp();
    // Integer division rounds towards zero, so negative times are shifted first to round down. For
    // -1 this gives -1000 / 1000 = -1 second, which leaves 999 milliseconds; plain division would
    // give second 0 and -1 milliseconds.
    const int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    std::tm tm{};
    qx::ToLocalTime(secs, &tm);
    char want[64];
    std::snprintf(want, sizeof want, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms - secs * 1000));
    EXPECT_EQ(got, want);
  }
  qx::UseRealClock();
}

TEST_F(PerfTraceTest, TheTestVariantHasNoInterfaceEntry) {
  // As the layer's tests use it: copied into a version folder under the module's own name.
  std::filesystem::create_directories(N("1.0.0"));
  std::filesystem::copy_file(qx::NativePath(qx::GetExecutableDir()) + "testmodules/PerfTrace_noentry.so",
                             N("1.0.0/PerfTrace.so"));
  // Loaded by hand, not through LoadedModule, because the test needs the handle to look up
  // exports. The request names PerfTrace.dll although the file on disk is PerfTrace.so.
  HMODULE h = LoadLibraryExW((wroot + L"\\1.0.0\\PerfTrace.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(h, nullptr) << qx::GetLastLoadError();
  EXPECT_EQ(GetProcAddress(h, "GetCppModuleInterface"), nullptr);
  // Only the function that hands out the interface is left out of this build; the one that frees
  // it is still exported.
  EXPECT_NE(GetProcAddress(h, "FreeCppModuleInterface"), nullptr);
  EXPECT_TRUE(FreeLibrary(h));
}

// A long-lived root's trace file is bounded: the record that would take it past the roll size
// moves it aside as perftrace.log.1 (the one before goes) and starts the file afresh; a record that
// fits, and a file this process knows to be small, stay where they are.
TEST_F(PerfTraceTest, TheFileRollsAtItsSizeKeepingOneOldFile) {
  // A record here takes at least 90 bytes. Three fit easily into 4096 bytes, none fits into 10,
  // and with 1000 bytes left the roll comes at the twelfth record at the latest, so the remaining
  // ones open the new file.
  const struct {
    const char* what;
    int64_t before;  // bytes in perftrace.log when the module opens it (-1: no file)
    size_t records;
    bool rolls;
  } cases[] = {
      {"no file yet", -1, 3, false},
      {"room for the records", qx::kTraceRollBytes - 4096, 3, false},
      {"the first record does not fit", qx::kTraceRollBytes - 10, 1, true},
      {"the file is already past the size", qx::kTraceRollBytes + 5, 1, true},
      {"this process's own records fill it", qx::kTraceRollBytes - 1000, 40, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(N("PerfTrace"));
    std::filesystem::create_directories(N("PerfTrace"));
    qxtest::WriteAll(N("PerfTrace/perftrace.log.1"), "the older file\n");
    if (c.before >= 0) {
      qxtest::WriteAll(N("PerfTrace/perftrace.log"), "");
      // Growing the empty file fills it with zero bytes, which gives the wanted size without real
      // records. The module's first record is appended directly after them.
      std::filesystem::resize_file(N("PerfTrace/perftrace.log"), static_cast<uintmax_t>(c.before));
    }
    {
      // The inner block ends the module's life before the files are measured: its last free writes
      // the pending records and closes the file.
      qxtest::LoadedModule module(qxtest::VersionDir() + L"PerfTrace.dll");
      auto* trace = module.As<PerfTrace::IPerfTraceModule>();
      ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
      auto* timing = dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(1));
      ASSERT_TRUE(timing);
      for (size_t i = 0; i < c.records; ++i)
        timing->Trace((L"record" + std::to_wstring(i)).c_str(), {L"a value of some length to fill the file"}, PerfTrace::kMark);
    }
    const auto current = std::filesystem::file_size(N("PerfTrace/perftrace.log"));
    const auto old = std::filesystem::file_size(N("PerfTrace/perftrace.log.1"));
    EXPECT_LE(current, static_cast<uintmax_t>(std::max<int64_t>(qx::kTraceRollBytes, c.before)));
    if (!c.rolls) {
      EXPECT_EQ(qxtest::ReadAll(N("PerfTrace/perftrace.log.1")), "the older file\n");
      // With no file before, c.before is -1, which would turn into a huge number as an unsigned
      // value; the max makes it 0.
      EXPECT_GT(current, static_cast<uintmax_t>(std::max<int64_t>(c.before, 0)));
      const std::string text = qxtest::ReadAll(N("PerfTrace/perftrace.log"));
      for (size_t i = 0; i < c.records; ++i)
        EXPECT_NE(text.find("\ttime\trecord" + std::to_string(i) + "\tmark\t"), std::string::npos) << i;
      continue;
    }
    // The old file is the one that was full, with this process's records up to the roll.
    EXPECT_GE(old, static_cast<uintmax_t>(c.before));
    // A file already past the roll size is moved as it stands, with nothing added, so its own
    // earlier size is then the limit.
    EXPECT_LE(old, static_cast<uintmax_t>(std::max<int64_t>(qx::kTraceRollBytes, c.before)));
    const std::vector<std::string> records = Records();
    ASSERT_FALSE(records.empty());
    if (c.records > 1) {
      EXPECT_LT(records.size(), c.records);  // the first ones went with the old file
    }
    EXPECT_NE(records.back().find("\ttime\trecord" + std::to_string(c.records - 1) + "\tmark\t"), std::string::npos);
    // Every record is in one of the two files, once, in order.
    std::string both = qxtest::ReadAll(N("PerfTrace/perftrace.log.1")) + qxtest::ReadAll(N("PerfTrace/perftrace.log"));
    size_t at = 0;
    // Each search starts where the last one matched, which proves the order across both files. The
    // tab after the number keeps record1 from matching record10.
    for (size_t i = 0; i < c.records; ++i) {
      size_t found = both.find("\ttime\trecord" + std::to_string(i) + "\tmark\t", at);
      ASSERT_NE(found, std::string::npos) << i;
      at = found;
    }
  }
}

// Another process on the same root moved the file aside first: this one follows it to the new
// file instead of pushing that process's old file out with a second move.
TEST_F(PerfTraceTest, ARollByAnotherProcessIsFollowedNotRepeated) {
  std::filesystem::create_directories(N("PerfTrace"));
  qxtest::WriteAll(N("PerfTrace/perftrace.log"), "");
  // Leaves 1000 bytes before the roll size, which the 40 records written below are sure to exceed.
  std::filesystem::resize_file(N("PerfTrace/perftrace.log"), static_cast<uintmax_t>(qx::kTraceRollBytes - 1000));
  qxtest::LoadedModule module(qxtest::VersionDir() + L"PerfTrace.dll");
  auto* trace = module.As<PerfTrace::IPerfTraceModule>();
  ASSERT_NE(trace, nullptr) << qx::GetLastLoadError();
  auto* timing = dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(1));
  ASSERT_TRUE(timing);
  timing->Trace(L"before", {L"v"}, PerfTrace::kMark);  // the file is open now
  // The module's open descriptor follows the renamed file, so its next records still go to what is
  // now perftrace.log.1. Its own size count is what later brings it to the roll, where it finds
  // that the name belongs to a different file.
  std::filesystem::rename(N("PerfTrace/perftrace.log"), N("PerfTrace/perftrace.log.1"));
  qxtest::WriteAll(N("PerfTrace/perftrace.log"), "the other process's record\n");
  for (int i = 0; i < 40; ++i) timing->Trace(L"after", {L"a value of some length to fill the file"}, PerfTrace::kMark);
  const std::vector<std::string> records = Records();
  ASSERT_GE(records.size(), 2u);
  // Had the module renamed the file once more, this line would have gone to perftrace.log.1 and
  // the new file would begin with one of its own records.
  EXPECT_EQ(records[0], "the other process's record");
  EXPECT_NE(records.back().find("\ttime\tafter\tmark\t"), std::string::npos);
  const std::string old = qxtest::ReadAll(N("PerfTrace/perftrace.log.1"));
  // The "before" record survives in the old file, which a second move would have replaced.
  EXPECT_NE(old.find("\ttime\tbefore\tmark\t"), std::string::npos);
}
}  // namespace

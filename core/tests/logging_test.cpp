/*
 * Runs the logging functions with the log module missing, present without an entry point, and
 * present as a recording fake. A test first puts a library in place, then lets GetLogModule load
 * it, and after that acquires channels, writes to them and releases them. The holder returned by
 * GetLogModule outlives a failed lookup, so the library has to be in place before the first call,
 * or the module has to be reset. What the fake saw is read through its FakeLogState.
 */
#include "core/Logging.h"

#include "core/tests/module_test_env.h"

namespace {

// Resets the log module on both sides of each test, so that neither a loaded library nor a failed
// lookup carries over from one test to the next.
class LogModule : public qxtest::ModuleEnv {
 protected:
  void SetUp() override {
    ModuleEnv::SetUp();
    ResetLogModuleForTesting();
  }
  void TearDown() override {
    // The log module is dropped before the base class takes its environment down, in the reverse
    // of the order in SetUp.
    ResetLogModuleForTesting();
    ModuleEnv::TearDown();
  }
  // Asking for the state also starts the module, because it goes through GetLogModule. Call it
  // only after InstallModule.
  FakeLogState* State() {
    CCppModuleHolder* h = GetLogModule();
    return h ? qxtest::FakeStateOf<FakeLogState>(h->Module()) : nullptr;
  }
};

// A source file's channel, declared the way every logging file declares it.
LogChannel& FrameManagerChannel() {
  // Declared inside a function, the channel is acquired at the first call and not at program
  // start, so a test can install the module beforehand.
  QX_DEFINE_LOGGER(g_log, L"UIFrameMgr");
  return g_log;
}

// Kept apart from FrameManagerChannel because each is acquired only once: this one is first asked
// for without a module and stays null from then on.
LogChannel& ChatChannel() {
  QX_DEFINE_LOGGER(g_log, L"ChatDlgMgr");
  return g_log;
}

TEST_F(LogModule, WithoutTheModuleNothingIsLoggedAndNothingFails) {
  CCppModuleHolder* holder = GetLogModule();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Module(), nullptr);
  EXPECT_EQ(holder->Interface(), nullptr);
  EXPECT_EQ(GetLogModuleInterface(), nullptr);
  // The channel starts as a non-null dummy, to show that a failed acquire overwrites it with null
  // and does not just leave it.
  LogChannel channel = reinterpret_cast<LogChannel>(1);
  AcquireLogger(channel, L"ChatDlgMgr", 1);
  EXPECT_EQ(channel, nullptr);
  EXPECT_FALSE(LogWrite(channel, 2, L"CChatDlgMgr::Init begin %s", L"x"));
  ReleaseLogger(channel);
  EXPECT_EQ(ChatChannel(), nullptr);
  EXPECT_FALSE(LogWrite(ChatChannel(), 4, L"failed!hr:%x", E_FAIL));
  EXPECT_EQ(GetLogModule(), holder) << "the holder is kept";
}

TEST_F(LogModule, ModuleWithoutEntryPointKeepsANullInterface) {
  InstallModule("noentry_module", "zorlog.so");
  CCppModuleHolder* holder = GetLogModule();
  ASSERT_NE(holder, nullptr);
  EXPECT_NE(holder->Module(), nullptr) << "the library itself loads";
  EXPECT_EQ(holder->Interface(), nullptr);
  LogChannel channel = nullptr;
  AcquireLogger(channel, L"TaskPool", 1);
  EXPECT_EQ(channel, nullptr);
  EXPECT_FALSE(LogWrite(channel, 1, L"x"));
}

TEST_F(LogModule, StartConfiguresTheModuleAndChannelsWrite) {
  InstallModule("fake_log_module", "zorlog.so");
  FakeLogState* state = State();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->getInterfaceCalls, 1);
  EXPECT_EQ(state->logDirectory, std::wstring(GetSystemDataDir()));
  EXPECT_EQ(state->propertyFile, VersionDirText() + L"log.property");

  LogChannel channel = nullptr;
  AcquireLogger(channel, L"ZEDav.VZLoginFrame", 1);
  ASSERT_NE(channel, nullptr);
  ASSERT_EQ(state->acquired.size(), 1u);
  EXPECT_EQ(state->acquired[0], std::make_pair(std::wstring(L"ZEDav.VZLoginFrame"), 1));

  // Arguments reach the module as a va_list, formatted by the MSVC wide rules there.
  EXPECT_TRUE(LogWrite(channel, 4, L"CVZLoginFrame::OnCreate failed!hr:%x %s %ld", E_FAIL, L"wide", 42));
  // The fake still records the line when it answers false, which is why two lines are expected
  // below.
  state->writeAnswer = false;
  EXPECT_FALSE(LogWrite(channel, 0, L"%S", "narrow")) << "the channel's answer is returned";
  ASSERT_EQ(state->lines.size(), 2u);
  EXPECT_EQ(state->lines[0], L"4|ZEDav.VZLoginFrame|CVZLoginFrame::OnCreate failed!hr:80004005 wide 42");
  EXPECT_EQ(state->lines[1], L"0|ZEDav.VZLoginFrame|narrow");

  // ReleaseLogger sets its argument to null, so the pointer is saved for comparison with what the
  // module received.
  LogChannel released = channel;
  ReleaseLogger(channel);
  EXPECT_EQ(channel, nullptr);
  ASSERT_EQ(state->released.size(), 1u);
  EXPECT_EQ(state->released[0], released);
  EXPECT_EQ(state->getInterfaceCalls, 1) << "one module start for every use";
}

TEST_F(LogModule, DefinedChannelIsAcquiredOnceWithFlagOne) {
  InstallModule("fake_log_module", "zorlog.so");
  FakeLogState* state = State();
  ASSERT_NE(state, nullptr);
  LogChannel& channel = FrameManagerChannel();
  ASSERT_NE(channel, nullptr);
  EXPECT_EQ(&FrameManagerChannel(), &channel);
  ASSERT_EQ(state->acquired.size(), 1u);
  EXPECT_EQ(state->acquired[0], std::make_pair(std::wstring(L"UIFrameMgr"), 1));
  EXPECT_TRUE(LogWrite(channel, 2, L"CUIFrameMgr::Start begin"));
  ReleaseLogger(channel);  // before the module goes away; the exit-time release then has nothing to do
  EXPECT_EQ(state->released.size(), 1u);
}

TEST_F(LogModule, VersionDirectoryDecidesWhereTheModuleIsLookedFor) {
  // The module sits in the executable folder, but the version folder is "9.9": not found.
  qxtest::fs::copy_file(qxtest::TestModule("fake_log_module"), exeDir_ / "zorlog.so");
  // This lookup fails and its result is kept, so the module has to be reset before the second half
  // can find anything.
  EXPECT_EQ(GetLogModuleInterface(), nullptr);
  // Without a version the executable folder is the version folder.
  ResetLogModuleForTesting();
  // The empty Version entry makes the executable folder itself the place to look, and that is
  // where the library was copied above.
  qxtest::WriteText(exeDir_ / "DedUdiderivo.ini", "[Common]\r\nVersion=\r\n");
  SetExecutablePathForTesting(qxtest::W(exeDir_ / "dedudiderivo").c_str());
  EXPECT_NE(GetLogModuleInterface(), nullptr);
}

}  // namespace

// A channel declared at namespace scope is acquired while the program's static initialisers run,
// before any test code: the log module then starts from the real version folder of this binary.
#include <gtest/gtest.h>

#include "core/Directories.h"
#include "core/Logging.h"
#include "core/tests/module_test_env.h"

QX_DEFINE_LOGGER(g_log, L"ZorQXApplication");

namespace {

TEST(LoggingAtStaticInit, ChannelFollowsTheInstalledModule) {
  const auto installed = qxtest::BinDir() / "1.0.0" / "zorlog.so";
  EXPECT_EQ(std::wstring(GetVersionDir()), qxtest::W(qxtest::BinDir()) + L"/1.0.0\\");
  CCppModuleHolder* holder = GetLogModule();
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->Module() != nullptr, qxtest::fs::exists(installed));
  EXPECT_EQ(g_log != nullptr, GetLogModuleInterface() != nullptr)
      << "the channel was acquired from the module started at static initialisation";
  if (!g_log) {
    EXPECT_FALSE(LogWrite(g_log, 2, L"CZorQXApplication::Run begin"));
  }
}

}  // namespace

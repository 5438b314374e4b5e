// The teardown shared by suites that run the UI, the core, the bus and the login stand-in: every
// process-wide piece back to its start, then the test's machine root removed.
#pragma once
#include <filesystem>
#include <system_error>

#include "platform/base/clock.h"
#include "platform/services/sim/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"

namespace qxtest {

inline void ResetEverything(const std::filesystem::path& root) {
  qx::ui::testing::ResetUIForTesting();
  qx::zqcore::ResetForTesting();
  qx::zqcore::ResetDefaultBusForTesting();
  qx::gui::ResetForTesting();
  qx::services::ResetLoginServiceForTesting();
  qx::UseRealClock();
  qx::SetMachineRoot(L"");
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

}  // namespace qxtest

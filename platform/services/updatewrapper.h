// The updater-process wrapper of the client utilities: asks whether the client's updater runs,
// starts it with a mode argument and reads its progress. The updater itself is outside; the
// stand-in simulates one process for the whole client.
//
// The simulated updater: RunServiceEx starts it (unless a test refuses the start), running, state 0,
// on its own course: each GetProgress moves it to the next of 2, 4 and 6 (finished), and once it has
// reported 6 the process ends. The network side, as bus messages the driver posts:
// "sim.update.state N" fixes the state at N (the course stops; the process keeps running until told
// otherwise), "sim.update.running 0|1" ends the process or makes one run (another updater already
// running, or one that does not exit after finishing). Calls are recorded: "IsServiceRunning",
// "RunServiceEx" (args: the argument text), "GetProgress" (args: the two texts).
#pragma once
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/services/calllog.h"

class CUpdateWrapper {
 public:
  // The updater process runs.
  bool IsServiceRunning();
  // Starts the updater with that argument text; 0 when it could not be started, else non-zero.
  int RunServiceEx(const wchar_t* arguments);
  // The updater's state and progress percentage; 0 when they were read, non-zero for an error (no
  // updater runs). Either out pointer may be null.
  int GetProgress(const wchar_t* first, const wchar_t* second, LONG* state, LONG* percent);
};

namespace qx::services {
std::vector<ServiceCall> GetUpdaterCalls();
void ClearUpdaterCalls();
}  // namespace qx::services

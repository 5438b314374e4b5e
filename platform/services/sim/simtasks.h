// A client module's background work through the layer's task-pool manager: the bus command
// "sim.task.block" with a time in milliseconds (the driver's "post sim.task.block 2000") posts a
// user task that blocks logout to "TaskPool.Default"; the task runs that long on the clock. Lines
// on standard output:
//   sim: blocking task 1 (2000 ms) posted          (or "refused (0x80004005)" while logged out)
//   sim: blocking task 1 (2000 ms) ended
//   sim: the pre-logout event returned after 2000 ms; no blocking task is unfinished
// The last one is written only when a blocking task was unfinished as the event began.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/services/calllog.h"

namespace qx::services {

// Subscribes the command on the current default bus (the login service stand-in does it).
void SubscribeSimTasks();

// Called around the raising of event 15 on the GUI thread, with the clock's ticks.
void NotePrelogoutBegin();
void NotePrelogoutEnd();

// op "posted", "refused" or "ended" with numbers {task number, milliseconds, result}; op
// "prelogout" with numbers {milliseconds the event took, blocking tasks unfinished afterwards}.
std::vector<ServiceCall> GetSimTaskCalls();
void ClearSimTaskCalls();

}  // namespace qx::services

// Deferring work to the GUI thread.
#pragma once
#include <functional>

// Queues the callable on the core runtime's GUI queue for the calling thread's GUI window; it runs
// later from the message loop (for a caller on the GUI thread: after the caller has returned). The
// queue keeps the callable and what it holds until then. False when it was not queued.
bool RunOnGuiThread(std::function<void()> task);

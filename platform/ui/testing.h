// Test support: puts the whole UI framework back to its start state.
#pragma once

namespace qx::ui::testing {

// Destroys every window (their layouts get event 2), then resets the message-box service, the
// UI core, the UI layer proxy, the layout folders and overrides, the window manager and the GUI
// queue (queued items dropped, timers killed).
void ResetUIForTesting();
// Destroys every window only.
void DestroyAllWindows();

}  // namespace qx::ui::testing

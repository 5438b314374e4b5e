// Test support: puts the whole UI framework back to its start state.
#pragma once
#include <functional>

#include "platform/base/wintypes.h"

namespace qx::ui::testing {

// Destroys every window (their layouts get event 2), then resets the message-box service, the
// UI core, the UI layer proxy, the layout folders and overrides, the window manager and the GUI
// queue (queued items dropped, timers killed).
void ResetUIForTesting();
// The text measure's width of one character at a font height (both GetTextExtentExPointW and the
// controls that grow with their caption); empty: the built-in fixed widths. Reset with the UI.
void SetCharWidthForTesting(std::function<LONG(wchar_t, LONG)> width);
// Destroys every window only.
void DestroyAllWindows();

}  // namespace qx::ui::testing

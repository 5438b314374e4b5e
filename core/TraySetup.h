// The tray setup: the per-user choice of what a double click on the tray icon opens besides the
// main window. Per-user option "TraySetup" (16-bit integer): 0 not chosen yet, 1 the main window
// only, 2 also the plugin home window, 3 also the chat window (while the IM account is in). The
// choice follows the saved account's mode once the user confirms the notice
// (CUIFrameMgr::ShowTraySetupNotice). All on the GUI thread.
#pragma once
#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// The account has no mode (its saved record's default -1, in 16 bits).
constexpr USHORT kNoQXMode = 0xFFFF;

// 0 without a store, when the read fails or raises.
USHORT ReadTraySetup();
// The write, then the option's commit whatever the write gave; every failure is swallowed.
void WriteTraySetup(USHORT value);
// The low 16 bits of the current saved account's bQXMode; kNoQXMode without the login service,
// when it fails, or when the record has no mode.
USHORT ReadQXModeOfSavedUser();
bool HasQXMode();
// The UI-text key of the notice for the account's mode.
void GetTraySetupMessageKey(CString& key);
// 2 for mode 0, 3 for mode 1, 1 for any other.
void SaveTraySetupFromQXMode();
// The system-settings window for a signed-in user: a window that existed goes to its first tab.
void OpenTraySettings();
// What a tray show request opens besides the main window.
void RunTraySetupAction(USHORT value);

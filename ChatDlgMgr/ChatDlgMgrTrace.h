// The markers the chat dialog manager leaves in the performance-trace module's settings. Without
// the module nothing is written and every read answers as for an absent key.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

void SetPerfTraceNumber(const wchar_t* key, LONG value);
std::wstring GetPerfTraceText(const wchar_t* key);
// True when "openchatdlgcnt" is absent, empty or 0.
bool IsOpenChatDlgCountZero();
// "eservicestates" as a number; -1 when absent or empty.
LONG GetEServiceStates();
// -1 also writes "0" to both "eserviceopen_...finished" keys.
void SetEServiceStates(LONG value);
// True when "offlinemsgempty" is absent, empty or not 0.
bool IsOfflineMsgEmpty();
void SetOfflineMsgEmpty(bool empty);
// The first chat window opened by a message starts an open trace ("zorvz_chatdlg_open_first"
// while "openchatdlgcnt" is 0, else "zorvz_chatdlg_open") and sets "eservicestates".
void MarkChatDialogOpenTrace();

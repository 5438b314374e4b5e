// Controls of a stand-in's own window, reached from the stand-in: finding one, its text, and the
// list commands the stand-ins use (830 the selection, 831 select, 832 add, 833 remove).
#pragma once
#include <string>
#include <vector>

#include "platform/ui/uibase.h"

namespace qx::services {

// The control of the window's layout (one reference), or null.
IUIComponent* SimChildOf(CUIEventBase* window, const wchar_t* id);
// The list command with one number argument; for 830 the selected index (-1: none or no list).
LONG SimListCommand(CUIEventBase* window, const wchar_t* list, LONG command, const wchar_t* key, LONG value);
void SimListAdd(CUIEventBase* window, const wchar_t* list, const std::wstring& entry);
std::wstring SimControlText(CUIEventBase* window, const wchar_t* id);
void SimSetControlText(CUIEventBase* window, const wchar_t* id, const std::wstring& text);

}  // namespace qx::services

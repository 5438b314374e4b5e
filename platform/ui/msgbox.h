// The one service through which message boxes and modal dialogs pass. A message box takes, in
// this order: an answer scripted in advance (ScriptAnswer), else, in interactive mode, the answer
// given later (AnswerOpen, the driver's "answer N") while a nested loop of the GUI loop runs, else
// its default button at once. A modal dialog whose window id has a scripted answer ends with it
// as soon as its layout exists. Every box is recorded.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

namespace qx::ui {

struct MessageBoxRecord {
  HWND owner = nullptr;
  std::wstring text;
  std::wstring caption;
  UINT flags = 0;
  int answer = 0;
  bool scripted = false;   // answered from the script
  bool closed = false;     // ended by CloseAll
};

// The answers of a box's buttons in order (MB_OK: IDOK; MB_YESNO: IDYES, IDNO; ...).
std::vector<int> MessageBoxButtons(UINT flags);
// The button MB_DEFBUTTONn selects (the first one when out of range).
int MessageBoxDefaultAnswer(UINT flags);
// What closing the box gives: IDCANCEL when it has a Cancel button, IDOK for MB_OK, IDNO for
// MB_YESNO, IDABORT for MB_ABORTRETRYIGNORE.
int MessageBoxCloseAnswer(UINT flags);

// Shows a box (modal for the caller) and gives its answer.
int ShowMessageBox(HWND owner, const wchar_t* text, const wchar_t* caption, UINT flags);

// The next box takes this answer (queued in order).
void ScriptAnswer(int answer);
// The next modal dialog with this window id ("*": any) ends with this answer.
void ScriptDialogAnswer(const std::wstring& windowId, int answer);
// The next modal dialog with this window id runs action once it is built, from its own loop (so
// the action can click and read the dialog), however late the dialog comes.
void ScriptDialogAction(const std::wstring& windowId, std::function<void()> action);
// Interactive: boxes wait for AnswerOpen or CloseAll instead of taking their default button.
void SetInteractive(bool interactive);
// Not interactive: a modal dialog that opens with no scripted answer or action is told to this
// listener from inside its loop (the host once its script is over: nobody can answer it). None
// (empty) by default.
void SetUnansweredDialogListener(std::function<void(const std::wstring& windowId)> listener);

// Answers the innermost open box, or ends the innermost open modal dialog, with answer. False when
// neither is open.
bool AnswerOpen(int answer);
// Every open box ends with its close answer.
void CloseAllMessageBoxes();
int OpenMessageBoxCount();

struct OpenItem {
  bool dialog = false;
  std::wstring title;   // a box's caption or a dialog's window id
  std::wstring text;    // a box's text
  UINT flags = 0;
};
// Innermost last.
std::vector<OpenItem> OpenItems();

std::vector<MessageBoxRecord> MessageBoxRecords();
void ClearMessageBoxRecords();
// Tests: no script, not interactive, no records.
void ResetMessageBoxesForTesting();

}  // namespace qx::ui

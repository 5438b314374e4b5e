// The driver: what a user does to the headless UI, for tests and for the host's --script and
// --console. A C++ API over windows and controls found by id, and a line-command language over it.
//
// Commands (one per line; "#" starts a comment; ids are compared without regard to case; a control
// is "ID" (searched in the visible windows, front first) or "WINDOW_ID/ID"; TEXT is the rest of the
// line, surrounding double quotes removed):
//   click ID               press and release the mouse on a control: command 273, notification 0
//   type ID TEXT           replace an edit's text, typing it key by key (focus, key-down, change
//                          notification, key-up per character); a text of more than 512
//                          characters is pasted instead (control+V: one change notification)
//   key ID KEY             press and release a key (RETURN, ESCAPE, TAB, CAPITAL, a letter, or a
//                          number) in a control
//   check ID 0|1           set a check box, clicking it when its state differs
//   select ID N            select entry N (from 0) of a list or drop-down list (notification 2258)
//   list-click ID N [PART]  click row N (from 0) of a list (notification 5041 "SLVN_ITEM_CLICK"), or
//                          its accept, ignore, atme or concern button
//   answer N               answer the open message box or modal dialog with N (1 OK, 2 Cancel,
//                          6 Yes, 7 No); with none open, the next message box takes N
//   answer-dialog ID N     the next modal dialog with window id ID ends with N once it is built
//   close ID               WM_CLOSE to a window
//   post NAME [TEXT]       post a bus message (TEXT: a single-string parameter tree)
//   send NAME [TEXT]       send it (delivered before the command returns)
//   advance MS             let MS milliseconds pass (the virtual clock moves; timers fire); at most
//                          31 days. On the real clock (a host's start) the time is waited for
//   clock virtual          move the run onto the virtual clock at the current tick and wall time:
//                          from then on, advance (and a wait-window's wait) runs what falls due, in
//                          due order and at once (window timers, delayed tasks, pool timers), each
//                          only after the work it started (on the GUI thread, the pools, real input
//                          and output) has ended; timers already set keep their due times
//   wait-window ID [MS]    wait (default 5000 ms, at most an hour) until a visible window with that
//                          root id exists
//   expect-window ID       fail unless a visible window with that root id exists
//   expect-no-window ID    fail if one exists
//   expect-text ID TEXT    fail unless the control's text is TEXT (a password field's text is never
//                          shown, in the error either)
//   expect-visible ID, expect-hidden ID
//   expect-check ID 0|1    fail unless the check box (or radio button) is in that state
//   dump [all]             the visible windows with their controls ("all": hidden ones too)
//   boxes                  the message boxes shown so far with their answers
//   help                   this list
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/uiinterfaces.h"

namespace qx::ui {

struct DriverResult {
  bool ok = true;
  std::wstring output;  // what dump, boxes and help print
  std::wstring error;   // why a command failed ("line 3: no visible control 'ID_X'")
};

class Driver {
 public:
  // ---- finding ----
  // A visible top-level window whose root id is id (front first); null when none.
  IUIComponentPtr FindWindow(const std::wstring& id) const;
  // A control: "ID" in the visible windows front first (a hidden match only when no visible one
  // exists), or "WINDOW_ID/ID".
  IUIComponentPtr FindControl(const std::wstring& spec) const;

  // ---- acting (GUI thread); each fails with a message in *error ----
  bool Click(const std::wstring& spec, std::wstring* error = nullptr);
  bool Type(const std::wstring& spec, const std::wstring& text, std::wstring* error = nullptr);
  // modifier (VK_CONTROL, VK_SHIFT or 0) is held down around the key; it is let go while a modal
  // window that the key opens shows, as a user's hand would.
  bool PressKey(const std::wstring& spec, UINT key, std::wstring* error = nullptr, UINT modifier = 0);
  bool SetCheck(const std::wstring& spec, int state, std::wstring* error = nullptr);
  bool Select(const std::wstring& spec, int index, std::wstring* error = nullptr);
  // No part: the row is selected, the list's layouts hear of the click and then of the button's
  // release (command, notification WM_LBUTTONUP). accept, ignore, atme, concern: that notification
  // only. Any other part is the row's own (its delete icon: "delete").
  bool ListClick(const std::wstring& spec, int index, const std::wstring& part, std::wstring* error = nullptr);
  bool Close(const std::wstring& windowId, std::wstring* error = nullptr);
  // True when an open box or dialog took the answer; false when it was kept for the next box.
  bool Answer(int answer);
  bool Post(const std::wstring& name, const std::wstring* text, std::wstring* error = nullptr);
  bool Send(const std::wstring& name, const std::wstring* text, std::wstring* error = nullptr);
  // Posts a tree with each KEY=VALUE set by key and as a child element of the root.
  bool PostValues(const std::wstring& name, const std::wstring& pairs, std::wstring* error = nullptr);
  void Advance(uint64_t ms);
  // Runs the loop (waiting for other threads) until the window exists; false after timeoutMs.
  bool WaitWindow(const std::wstring& id, uint64_t timeoutMs);
  std::wstring Dump(bool all = false) const;
  // The line as it may be printed: the text typed into or expected of a password field (or of an
  // id naming a password, when no such control exists) is masked.
  std::wstring Printable(const std::wstring& line) const;
  // Whether a person has something to act on: a visible, enabled top-level window or an open
  // message box or dialog.
  bool HasUsableWindow() const;
  std::wstring Boxes() const;

  // ---- the command language ----
  // One line on the calling (GUI) thread; the loop runs until idle afterwards.
  DriverResult Execute(const std::wstring& line);
  // Lines in order; stops at the first failure (its line number in the error).
  DriverResult RunLines(const std::vector<std::wstring>& lines);
  // The same from inside the running GUI loop (the host's --script): each line runs once the loop
  // is idle, so a line that opens a modal dialog or message box lets the next lines answer it.
  // done gets the result when the script has ended or failed.
  void QueueScript(std::vector<std::wstring> lines, std::function<void(const DriverResult&)> done);

  static std::wstring Help();

  // One line; inLoop: from inside the running loop (no pumping; "advance" and "wait-window" ask to
  // be continued after *deferMs, wait-window by *deferred).
  DriverResult Run(const std::wstring& line, bool inLoop, bool* deferred, uint64_t* deferMs);
};

// Key names the driver knows ("RETURN" -> VK_RETURN); 0 for none.
UINT KeyFromName(const std::wstring& name);

}  // namespace qx::ui

// The GUI thread's queue and message loop.
//
// One queue per process holds GUI-thread tasks (queue_gui_task), posted bus messages, and window
// messages posted to the windows registered here (the UI framework registers each window it
// makes). The GUI thread is whichever thread runs the loop: the host's main thread in Run, the
// test thread through the pump helpers. Items run in the order they were queued; window timers
// (SetTimer) fire from the loop when the clock of platform/base reaches them, so a virtual clock
// drives them too. A modal dialog runs a nested loop on the same queue.
//
// PostQuitMessage ends the innermost running loop once the items queued before it have run; the
// quit then stays pending, so every enclosing loop ends too as soon as control returns to it (as a
// modal loop that re-posts the quit does), and is cleared when the outermost loop returns.
#pragma once
#include <cstdint>
#include <functional>

#include "platform/base/wintypes.h"

#ifndef WM_NULL
#define WM_NULL 0x0000
#define WM_DESTROY 0x0002
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_USER 0x0400
#endif
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);
typedef void(CALLBACK* TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

// The core runtime's GUI queue. Queues task for the loop of the thread owning hwnd (there is one
// GUI queue; any registered window names it). False for an empty task or an hwnd that is no live
// window. The queue keeps the task (and what it holds) until it has run or the queue is reset.
// name and flags are not used.
bool queue_gui_task(const wchar_t* name, std::function<void()> task, HWND hwnd, DWORD flags);
// The GUI window to queue to from the given thread (any thread: the one GUI queue's window).
HWND gui_hwnd(DWORD threadId);

// Window messages. PostMessageW queues the message for hwnd's window procedure (FALSE with
// ERROR_INVALID_WINDOW_HANDLE for an hwnd that is no live window); SendMessageW calls the procedure
// at once, on the calling thread, and gives its result (0 for no window).
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int exitCode);

// Window timers (hwnd set: id as given, WM_TIMER to the window procedure, or proc(hwnd, WM_TIMER,
// id, tick) when proc is set) and thread timers (hwnd null: a new id unless id names a thread timer
// already running; proc(NULL, WM_TIMER, id, tick)). The same hwnd and id again restarts that timer.
// A timer repeats every `elapse` ms (0 counts as 1) until killed; when the loop comes late it fires
// once and counts the next period from then. 0 for an hwnd that is no live window.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

namespace qx::gui {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// A new window handle (never reused) whose posted messages, sent messages and timers reach proc.
HWND RegisterWindow(WindowProc proc);
// Kills the window's timers; messages still queued for it are dropped. FALSE for an unknown hwnd.
BOOL UnregisterWindow(HWND hwnd);
bool IsRegisteredWindow(HWND hwnd);

// A raw queued call: run(call) on the GUI thread, or discard(call) when the queue is reset before
// it ran. Lets the platform queue without allocating (the bus posts this way).
struct RawCall {
  void (*run)(const RawCall& call);
  void (*discard)(const RawCall& call);
  uintptr_t arg[4];
};
void QueueRawCall(const RawCall& call);
// The same as queue_gui_task to the GUI window.
bool QueueTask(std::function<void()> task);

// One (possibly nested) run of the loop on the calling thread.
class MessageLoop {
 public:
  MessageLoop() = default;
  MessageLoop(const MessageLoop&) = delete;
  MessageLoop& operator=(const MessageLoop&) = delete;
  // Runs until Exit() or PostQuitMessage; returns the code given to either.
  int Run();
  // Ends this loop after the item running now (from any thread; also before Run: Run then returns
  // at once).
  void Exit(int code);
  // Whether Run ended through PostQuitMessage.
  bool EndedByQuit() const { return endedByQuit_; }

 private:
  friend struct LoopAccess;
  bool exit_ = false;  // guarded by the queue's lock
  int code_ = 0;
  bool endedByQuit_ = false;
};
// MessageLoop().Run(): the application's loop.
int RunMessageLoop();
// How many loops are running now (nested ones counted).
int LoopDepth();

// The thread running the innermost loop or pump now, else the last one that did; 0 before any.
DWORD GuiThreadId();

// ---- pump helpers (tests) ---------------------------------------------------------------------
// Runs every queued item and every timer that is due, and what they queue in turn, until nothing
// is left (at most maxItems items); returns how many ran. Never waits; ignores a pending quit.
size_t RunUntilIdle(size_t maxItems = SIZE_MAX);
// Virtual clock: advances it by ms, stopping at each timer deadline on the way to run the loop
// until idle there, so a periodic timer fires once per period. Real clock: only runs until idle.
size_t AdvanceClockAndRun(uint64_t ms);
// Runs the loop until done() is true, waiting for items queued from other threads; false when
// realTimeoutMs of real time passed first.
bool RunUntil(const std::function<bool()>& done, uint64_t realTimeoutMs = 10000);
// Whether PostQuitMessage is pending (no loop has ended through it yet), and its code.
bool QuitPending(int* exitCode = nullptr);
// Number of items queued now (timers not counted).
size_t PendingCount();
// Drops every queued item (discarded, not run), every timer and a pending quit. Windows stay.
void ResetForTesting();

}  // namespace qx::gui

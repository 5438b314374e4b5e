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
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <type_traits>
#include <utility>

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
// Diagnostics: whether a timer with a procedure of its own runs on the window.
bool HasProcTimer(HWND hwnd);
}  // namespace qx::gui

namespace qx::gui {

using WindowProc = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;
// A new window handle (never reused) whose posted messages, sent messages and timers reach proc.
HWND RegisterWindow(WindowProc proc);
// Kills the window's timers; messages still queued for it are dropped. FALSE for an unknown hwnd.
BOOL UnregisterWindow(HWND hwnd);
bool IsRegisteredWindow(HWND hwnd);

// One item of the GUI queue: any callable, moved in and owned until it has run or is discarded
// (destroyed without running, when the queue is reset first). What it holds, it holds as owners
// do (smart pointers and values), so discarding releases it like running does. Callables up to
// kInlineSize bytes that move without throwing are kept inside the task, with no allocation; the
// task moves those by copying their bytes when they are trivially copyable or declare
// `using relocatable_by_copy = void;` (each of their members moves by taking the other's bytes and
// leaving it empty, as a smart pointer does).
class GuiTask {
 public:
  static constexpr size_t kInlineSize = 6 * sizeof(void*);

  GuiTask() noexcept = default;
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, GuiTask> && std::is_invocable_v<std::decay_t<F>&>)
  GuiTask(F&& fn) {  // NOLINT: a callable converts to a task
    Emplace(std::forward<F>(fn));
  }
  // Whether a callable of this type is kept inside the task.
  template <class Fn>
  static constexpr bool kKeptInside = sizeof(Fn) <= kInlineSize && alignof(Fn) <= alignof(std::max_align_t) &&
                                      std::is_nothrow_move_constructible_v<Fn>;
  // The task (empty before) takes fn.
  template <class F>
  void Emplace(F&& fn) {
    using Fn = std::decay_t<F>;
    if constexpr (requires { static_cast<bool>(fn); }) {
      if (!static_cast<bool>(fn)) return;  // an empty std::function or null function pointer
    }
    if constexpr (kKeptInside<Fn>) {
      ::new (static_cast<void*>(buf_)) Fn(std::forward<F>(fn));
      if constexpr (std::is_trivially_copyable_v<Fn> || requires { typename Fn::relocatable_by_copy; })
        ops_ = &RelocatableOps<Fn>::kOps;
      else
        ops_ = &InlineOps<Fn>::kOps;
    } else {
      *reinterpret_cast<Fn**>(buf_) = new Fn(std::forward<F>(fn));
      ops_ = &HeapOps<Fn>::kOps;
    }
  }
  GuiTask(GuiTask&& o) noexcept : ops_(o.ops_) { TakeFrom(o); }
  GuiTask& operator=(GuiTask&& o) noexcept {
    if (this != &o) {
      Reset();
      ops_ = o.ops_;
      TakeFrom(o);
    }
    return *this;
  }
  GuiTask(const GuiTask&) = delete;
  GuiTask& operator=(const GuiTask&) = delete;
  ~GuiTask() { Reset(); }

  explicit operator bool() const noexcept { return ops_ != nullptr; }
  // Runs the callable (which stays held until the task is destroyed or reset).
  void operator()() { ops_->run(buf_); }
  void Reset() noexcept {
    if (ops_) {
      const Ops* ops = ops_;
      ops_ = nullptr;
      ops->destroy(buf_);
    }
  }

 private:
  struct Ops {
    void (*run)(void* self);
    void (*move)(void* from, void* to) noexcept;  // leaves `from` destroyed; null: copy the bytes
    void (*destroy)(void* self) noexcept;
  };
  // ops_ already copied from o.
  void TakeFrom(GuiTask& o) noexcept {
    if (!ops_) return;
    if (ops_->move)
      ops_->move(o.buf_, buf_);
    else
      std::memcpy(buf_, o.buf_, kInlineSize);
    o.ops_ = nullptr;
  }
  template <class Fn>
  struct RelocatableOps {
    static void Run(void* self) { (*static_cast<Fn*>(self))(); }
    static void Destroy(void* self) noexcept { static_cast<Fn*>(self)->~Fn(); }
    static constexpr Ops kOps{&Run, nullptr, &Destroy};
  };
  template <class Fn>
  struct InlineOps {
    static void Run(void* self) { (*static_cast<Fn*>(self))(); }
    static void Move(void* from, void* to) noexcept {
      ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
      static_cast<Fn*>(from)->~Fn();
    }
    static void Destroy(void* self) noexcept { static_cast<Fn*>(self)->~Fn(); }
    static constexpr Ops kOps{&Run, &Move, &Destroy};
  };
  template <class Fn>
  struct HeapOps {
    static void Run(void* self) { (**static_cast<Fn**>(self))(); }
    static void Move(void* from, void* to) noexcept { *static_cast<Fn**>(to) = *static_cast<Fn**>(from); }
    static void Destroy(void* self) noexcept { delete *static_cast<Fn**>(self); }
    static constexpr Ops kOps{&Run, &Move, &Destroy};
  };

  alignas(std::max_align_t) unsigned char buf_[kInlineSize];
  const Ops* ops_ = nullptr;
};

// Queues the task to the GUI window's loop (false, and the task dropped, for an empty one).
bool QueueTask(GuiTask task);

namespace detail {
// A free cell of the queue claimed for one task, which the caller builds there and then hands over
// with CommitCell at once; null (nothing claimed) when the task must take QueueTask's way.
GuiTask* ClaimCell(uint64_t* pos) noexcept;
void CommitCell(uint64_t pos) noexcept;
}  // namespace detail

// QueueTask for a callable that is built right in the queue (no copy of it on the way): one that a
// task keeps inside, moves without throwing and is never empty.
template <class F>
  requires(GuiTask::kKeptInside<std::decay_t<F>> && std::is_nothrow_constructible_v<std::decay_t<F>, F&&> &&
           !std::is_constructible_v<bool, std::decay_t<F>&>)
bool QueueTaskInPlace(F&& fn) {
  uint64_t pos;
  if (GuiTask* cell = detail::ClaimCell(&pos)) {
    cell->Emplace(std::forward<F>(fn));
    detail::CommitCell(pos);
    return true;
  }
  return QueueTask(GuiTask(std::forward<F>(fn)));
}
// GUI thread only. Runs the task once, on the GUI thread, the next time a loop (or RunUntil) has
// nothing left to do after at least one item or timer has run since it was queued: code that
// waits for what the GUI work may change looks again only when some of it has happened.
void QueueIdleTask(GuiTask task);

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
  std::atomic<bool> exit_{false};  // set under the queue's lock; read without it between items
  int code_ = 0;
  bool endedByQuit_ = false;
};
// MessageLoop().Run(): the application's loop.
int RunMessageLoop();
// How many loops are running now (nested ones counted).
int LoopDepth();

// The thread running the innermost loop or pump now, else the last one that did; 0 before any.
DWORD GuiThreadId();
// GUI-thread-only entry points (the loop, nested loops and the pumps) call this. Built with
// QX_GUI_THREAD_CHECKS (every build but Release), a call from another thread while the GUI thread
// runs its loop ends the process with a line naming the entry.
void CheckGuiThread(const char* entry);

// ---- pump helpers (tests) ---------------------------------------------------------------------
// Runs every queued item and every timer that is due, and what they queue in turn, until nothing
// is left (at most maxItems items); returns how many ran. Never waits; ignores a pending quit.
size_t RunUntilIdle(size_t maxItems = SIZE_MAX);
// Virtual clock: advances it by ms, stopping at each timer deadline on the way to run the loop
// until idle there, so a periodic timer fires once per period. Real clock: only runs until idle.
size_t AdvanceClockAndRun(uint64_t ms);
// Runs the loop until done() is true, waiting for items queued from other threads; false when
// realTimeoutMs of real time passed first. It sleeps until new work, a window timer's due time or
// (virtual clock) an advance of the clock; a condition that other threads change without queueing
// anything is looked at again after 1, 2, 4 ... up to 250 ms of such sleep.
bool RunUntil(const std::function<bool()>& done, uint64_t realTimeoutMs = 10000);
// Whether PostQuitMessage is pending (no loop has ended through it yet), and its code.
bool QuitPending(int* exitCode = nullptr);
// Whether the window timer (hwnd, id) is set.
bool TimerRunning(HWND hwnd, UINT_PTR id);
// Number of items queued now (timers not counted).
size_t PendingCount();
// Drops every queued item (discarded, not run), every timer and a pending quit. Windows stay.
void ResetForTesting();

}  // namespace qx::gui

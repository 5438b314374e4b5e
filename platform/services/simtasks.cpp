/*
 * Turns the bus command "sim.task.block" into a task on the default pool that does nothing until
 * its time has passed, and reports how many such tasks are left when a pre-logout event returns.
 * OnBlockCommand counts a task and then posts it; RunBlockingTask takes it off the count when it
 * ends. NotePrelogoutBegin and NotePrelogoutEnd go around the event and read that count. The
 * counters sit behind one mutex, and messages are said only after it is released.
 */
#include "platform/services/sim/simtasks.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "idl/ITaskPoolMgr.h"
#include "platform/base/clock.h"
#include "platform/base/codepage.h"
#include "platform/base/format.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

constexpr LONG kMaxTaskMs = 3600000;

struct State {
  std::mutex mu;
  std::condition_variable cv;  // never notified: a task only waits for its time on the clock
  int next = 0;
  int unfinished = 0;
  bool watching = false;  // a pre-logout event began with blocking tasks unfinished
  uint64_t prelogoutStart = 0;
  CallLog log;
};
State& St() {
  static auto* s = new State;  // pool threads may still run a task while the process exits
  return *s;
}

std::string TaskName(int n, LONG ms) { return "blocking task " + std::to_string(n) + " (" + std::to_string(ms) + " ms)"; }

void RunBlockingTask(int n, LONG ms) {
  State& s = St();
  {
    std::unique_lock<std::mutex> lk(s.mu);
    // The predicate never holds, so a spurious wake-up cannot end the task early.
    qx::ClockWaitFor(lk, s.cv, static_cast<uint64_t>(ms), [] { return false; });
    // Count and record change under one lock, so NotePrelogoutEnd cannot see one without the
    // other.
    --s.unfinished;
    s.log.Add({"ended", {}, {n, ms, S_OK}});
  }
  SimSay(TaskName(n, ms) + " ended");
}

void OnBlockCommand(IUnknown* param) {
  const std::wstring text = SimRootText(param);
  size_t used = 0;
  long long ms = -1;
  try {
    ms = std::stoll(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  // The used length must cover the whole text: "500ms" parses as 500 but uses 3 of 5 characters
  // and is turned away. Text that is no number, or one too large for long long, throws and leaves
  // ms at -1.
  if (text.empty() || used != text.size() || ms < 0 || ms > kMaxTaskMs) {
    SimSay("sim.task.block needs a time in milliseconds (0 to " + std::to_string(kMaxTaskMs) + "), not '" +
           qx::WideToUtf8Std(text) + "'");
    return;
  }
  State& s = St();
  int n = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    n = ++s.next;
    ++s.unfinished;  // before the post: the task may end before the post returns
  }
  const LONG len = static_cast<LONG>(ms);
  // Stays the reported error when no core can be had.
  HRESULT hr = E_NOINTERFACE;
  IZqCore* core = nullptr;
  if (SUCCEEDED(GetZqCore(&core)) && core) {
    ITaskPoolMgr* mgr = nullptr;
    hr = core->GetInstance(CLSID_TaskPoolMgr, nullptr, IID_ITaskPoolMgr, reinterpret_cast<void**>(&mgr));
    if (SUCCEEDED(hr) && mgr) {
      const TaskFunction task = [n, len] { RunBlockingTask(n, len); };
      BSTR pool = SysAllocString(L"TaskPool.Default");
      BSTR contact = SysAllocString(L"");
      hr = mgr->PostUserTask(TaskArg(&task), pool, TaskPriority_Normal, VARIANT_TRUE, contact);
      SysFreeString(contact);
      SysFreeString(pool);
      mgr->Release();
    } else if (SUCCEEDED(hr)) {
      // Success without a pointer means nothing was posted, so it has to count as a failure below.
      hr = E_NOINTERFACE;
    }
    core->Release();
  }
  if (FAILED(hr)) {
    {
      std::lock_guard<std::mutex> lk(s.mu);
      // Takes back the count made before the post. The number n is not given out again.
      --s.unfinished;
      s.log.Add({"refused", {}, {n, len, hr}});
    }
    SimSay(TaskName(n, len) + qx::WideToUtf8Std(qx::Format(L" refused (0x%08lx)", hr)));
    return;
  }
  {
    std::lock_guard<std::mutex> lk(s.mu);
    // For a short task this record can come after its "ended" one.
    s.log.Add({"posted", {}, {n, len, hr}});
  }
  SimSay(TaskName(n, len) + " posted");
}

}  // namespace

void SubscribeSimTasks() {
  SubscribeSim(L"sim.task.block", [](const std::wstring&, IUnknown* param) { OnBlockCommand(param); });
}

void NotePrelogoutBegin() {
  State& s = St();
  std::lock_guard<std::mutex> lk(s.mu);
  // Also clears a watch left over from a begin that had no end.
  s.watching = s.unfinished > 0;
  s.prelogoutStart = qx::ClockTickMs();
}

void NotePrelogoutEnd() {
  State& s = St();
  LONG took = 0, left = 0;
  {
    std::lock_guard<std::mutex> lk(s.mu);
    if (!s.watching) return;
    s.watching = false;
    took = static_cast<LONG>(qx::ClockTickMs() - s.prelogoutStart);
    // Can be 0 when the tasks ended during the event, and includes tasks posted during it. Begun
    // at 1000 and ended at 1250 with one task left, it records {250, 1}.
    left = s.unfinished;
    s.log.Add({"prelogout", {}, {took, left}});
  }
  SimSay("the pre-logout event returned after " + std::to_string(took) + " ms; " +
         (left == 0 ? std::string("no blocking task is unfinished")
                    : std::to_string(left) + (left == 1 ? " blocking task is" : " blocking tasks are") + " unfinished"));
}

std::vector<ServiceCall> GetSimTaskCalls() { return St().log.Calls(); }
void ClearSimTaskCalls() { St().log.Clear(); }

}  // namespace qx::services

/*
 * Simulates a single updater process whose state is shared by all CUpdateWrapper objects.
 * RunServiceEx resets that state, GetProgress both advances and reports it, and the setters, which
 * the bus subscriptions also use, change it from outside. One mutex guards the flags and the
 * state; the wrapper methods log each call before taking it.
 */
#include "platform/services/updatewrapper.h"

#include <cwchar>
#include <mutex>
#include <string>

#include "platform/services/sim/simbus.h"
#include "platform/services/sim/updatewrapper.h"

namespace qx::services {
namespace {

struct Updater {
  std::mutex mu;
  bool running = false;
  LONG state = 0;
  bool onCourse = true;  // the state moves by itself until a fixed one is given
  bool startWorks = true;
  CallLog log;
};
Updater& U() {
  static auto* u = new Updater;
  return *u;
}

// Rounds up to the next step, so 0 goes to 2, 2 to 4 and 4 to 6. From 4 upward the answer is 6,
// which makes 6 the final state.
LONG NextOnCourse(LONG state) { return state < 2 ? 2 : state < 4 ? 4 : 6; }

// A leading decimal number of the text; fallback when it has none.
LONG Number(const std::wstring& text, LONG fallback) {
  wchar_t* end = nullptr;
  const long v = std::wcstol(text.c_str(), &end, 10);
  // wcstol leaves end at the start when it finds no number: "abc" gives the fallback, while "4x"
  // gives 4.
  return end == text.c_str() ? fallback : static_cast<LONG>(v);
}

}  // namespace

std::vector<ServiceCall> GetUpdaterCalls() { return U().log.Calls(); }
void ClearUpdaterCalls() { U().log.Clear(); }

void SetSimUpdaterRunning(bool running) {
  std::lock_guard<std::mutex> lock(U().mu);
  U().running = running;
}

// Does not touch running: with no updater running, GetProgress still reports an error, and a later
// successful RunServiceEx discards the fixed state.
void SetSimUpdaterState(LONG state) {
  std::lock_guard<std::mutex> lock(U().mu);
  U().state = state;
  U().onCourse = false;
}

void SetSimUpdaterStartWorks(bool works) {
  std::lock_guard<std::mutex> lock(U().mu);
  U().startWorks = works;
}

void ResetSimUpdaterForTesting() {
  {
    std::lock_guard<std::mutex> lock(U().mu);
    U().running = false;
    U().state = 0;
    U().onCourse = true;
    U().startWorks = true;
  }
  U().log.Clear();
}

void SubscribeSimUpdater() {
  SubscribeSim(L"sim.update.state", [](const std::wstring&, IUnknown* param) {
    const std::wstring text = SimRootText(param);
    // Without this check an empty message would fix the state at 0 and stop the course.
    if (text.empty()) return;
    SetSimUpdaterState(Number(text, 0));
  });
  SubscribeSim(L"sim.update.running", [](const std::wstring&, IUnknown* param) {
    SetSimUpdaterRunning(Number(SimRootText(param), 0) != 0);
  });
}

}  // namespace qx::services

using qx::services::U;

bool CUpdateWrapper::IsServiceRunning() {
  U().log.Add({"IsServiceRunning", {}, {}});
  std::lock_guard<std::mutex> lock(U().mu);
  return U().running;
}

int CUpdateWrapper::RunServiceEx(const wchar_t* arguments) {
  U().log.Add({"RunServiceEx", {qx::services::Text(arguments)}, {}});
  std::lock_guard<std::mutex> lock(U().mu);
  // A refused start leaves an updater that is already running, and its state, as they were.
  if (!U().startWorks) return 0;
  U().running = true;
  U().state = 0;
  U().onCourse = true;
  return 1;
}

int CUpdateWrapper::GetProgress(const wchar_t* first, const wchar_t* second, LONG* state, LONG* percent) {
  U().log.Add({"GetProgress", {qx::services::Text(first), qx::services::Text(second)}, {}});
  std::lock_guard<std::mutex> lock(U().mu);
  if (!U().running) return 1;
  // The step comes before the report, so the first poll after a start reads 2, not 0. The poll
  // that reaches 6 clears running but still returns 0 with state 6 and 100 percent; the poll after
  // it returns 1.
  if (U().onCourse) {
    U().state = qx::services::NextOnCourse(U().state);
    // A finished updater on its own course exits once it has said so.
    if (U().state >= 6) U().running = false;
  }
  if (state) *state = U().state;
  // Multiplying before dividing keeps the integer result useful: state 2 gives 33 and state 4
  // gives 66, where 2 / 6 alone would be 0.
  if (percent) *percent = U().state >= 6 ? 100 : U().state * 100 / 6;
  return 0;
}

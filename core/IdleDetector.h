// The idle detector: tells the rest of the client on the bus how many minutes the user has been
// inactive. Every 60000 ms without reported activity it posts "vz.ui.idledetector.startidle" with
// the new count (1, 2, 3, ...); the first activity after that posts "vz.ui.idledetector.stopidle"
// with the count reached, and every activity starts the 60-second wait again. Both messages go on
// the default bus with a tree holding the one integer, no sender, flag 1.
//
// Owned through a shared pointer, made and started by the frame manager and used on the GUI thread
// only; its timer task runs on "TaskPool.Default" and hands each period to the GUI thread.
#pragma once
#include <memory>

#include "idl/ITaskPoolMgr.h"

class CUIIdleDetector : public std::enable_shared_from_this<CUIIdleDetector> {
 public:
  static constexpr DWORD kIdlePeriodMs = 60000;

  static std::shared_ptr<CUIIdleDetector> Create();

  // Starts (or restarts) the 60-second timer; the handle of an earlier timer is let go.
  void Start();
  // A key press, click or activation.
  void OnUserActivity();
  // One period has passed without activity (GUI thread). period names the timer it came from: a
  // period of a timer that activity has already replaced counts for nothing.
  void OnIdleTimer(unsigned period);

  LONG GetIdleCount() const { return m_nIdleCount; }
  bool HasTimer() const { return m_spTimer != nullptr; }

 private:
  CUIIdleDetector() = default;
  void PostIdleMessage(const wchar_t* name, LONG count);

  LONG m_nIdleCount = 0;
  TaskTimerHandle m_spTimer;
  unsigned m_nTimerSerial = 0;
};

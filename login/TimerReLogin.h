// Timed re-login: brings the user back online after the login service lost the session. A reason
// (the login name) is kept while a re-login is pending; a thread timer on the GUI thread fires the
// re-login after a delay (random 30..59 s, or as asked), the remind page counts down, and a network
// probe on the worker thread "TimerReLogin" shortens the wait to one second once the network
// answers. When the timer fires, the login controller is asked by bus message; the reason stays
// until Cancel.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/base/wintypes.h"
#include "platform/com/com.h"

// The re-login remind page's class id.
extern const CLSID kReLoginRemindPageClassId;

class CTimerReLogin {
 public:
  CTimerReLogin();
  virtual ~CTimerReLogin();
  CTimerReLogin(const CTimerReLogin&) = delete;
  CTimerReLogin& operator=(const CTimerReLogin&) = delete;

  // GUI thread only, except where said.
  bool IsReloginPending() const;
  // The platform tick at which the armed timer fires; 0 when none is armed.
  ULONGLONG GetDueTime() const { return m_n64DueTick; }
  // delay in seconds; -1 takes (random mod 30) + 30. E_FAIL when neither a stored nor the given
  // reason exists (nothing changes then).
  HRESULT Relogin(std::wstring reason, LONG delay);
  // Stores a non-empty reason and starts the network probe unless one runs.
  LONG Check(std::wstring reason);
  // Stops timer and probe, forgets the reason, closes the remind page.
  LONG Cancel();

  // Tests: the network question of the probe (default: IsNetworkAlive, then the home page).
  void SetProbeForTesting(std::function<bool()> probe);
  bool IsProbingForTesting() const;

  // The thread-timer callback.
  static void CALLBACK ReloginTimerProc(HWND hwnd, UINT msg, UINT_PTR id, DWORD tick);

 private:
  void ProbeLoop();
  bool ProbeNetworkReachable();
  // The URL configuration's "relogin.probe.homepage", else the shopping site's home page.
  static std::wstring ProbeHomePage();
  void ShowRemindCountdown();
  void CloseRemindPage();
  void OnTimer(UINT_PTR id);
  void PostToWorker(std::function<void()> task);
  void WorkerMain();

  UINT_PTR m_nTimerId = static_cast<UINT_PTR>(-1);
  std::wstring m_bstrReason;  // guarded by m_csProbe (the worker reads it)
  ULONGLONG m_n64DueTick = 0;
  HANDLE m_hStopEvent = nullptr;
  mutable std::mutex m_csProbe;
  bool m_bProbing = false;
  std::wstring m_strProbeHomePage;  // guarded by m_csProbe; read when a probe starts
  std::function<bool()> m_probe;

  // The worker's message loop.
  std::mutex m_workerLock;
  std::condition_variable m_workerWake;
  std::deque<std::function<void()>> m_workerTasks;
  bool m_bWorkerQuit = false;
  std::thread m_worker;
};

// The single instance, built on first use (race-free) and destroyed at process end.
CTimerReLogin& GetTimerReLogin();

// The random source of the re-login delay: CryptoAPI's, else the C runtime's seeded by the time.
uint32_t SecureRandom32();

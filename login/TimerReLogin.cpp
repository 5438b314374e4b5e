/*
 * Runs a network probe and a timer that both lead to one bus message asking for the login. Check
 * stores the reason and queues ProbeLoop on the worker; once the network answers, the loop hands
 * Relogin to the GUI thread, which replaces any armed timer, and OnTimer posts the message. The
 * stop event, set by Cancel, by a fired timer and by the destructor, ends a running probe.
 * m_csProbe guards what both threads share, while the timer id and the due tick have no lock and
 * belong to the GUI thread.
 */
#include "login/TimerReLogin.h"

#include <pthread.h>

#include <ctime>

#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "core/XParamHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/event.h"
#include "platform/base/random.h"
#include "platform/crypt/wincrypt.h"
#include "platform/services/clientutils.h"
#include "platform/ui/uibase.h"
#include "platform/base/handles.h"
#include "platform/win/network.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.TimerReLogin");

const CLSID kReLoginRemindPageClassId = qx::MakeGuid("3B99EBA0-1102-477C-A0EC-CB6766D69D5F");

namespace {

constexpr UINT_PTR kTimerId = 35976;
constexpr UINT_PTR kNoTimer = static_cast<UINT_PTR>(-1);
// The shopping site's home page the probe connects to, unless the URL configuration names another.
constexpr wchar_t kHomePageKey[] = L"relogin.probe.homepage";
constexpr wchar_t kDefaultHomePage[] = L"https://www.dodavero.example/";

CTimerReLogin* g_pTimerReLogin = nullptr;

}  // namespace

uint32_t SecureRandom32() {
  try {
    HCRYPTPROV prov = 0;
    if (CryptAcquireContextW(&prov, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) {
      uint32_t value = 0;
      const BOOL ok = CryptGenRandom(prov, sizeof value, reinterpret_cast<BYTE*>(&value));
      CryptReleaseContext(prov, 0);
      if (ok) return value;
    }
  } catch (...) {
  }
  qx::CrtSrand(static_cast<unsigned>(qx::ClockTimeT()));
  return static_cast<uint32_t>(qx::CrtRand());
}

CTimerReLogin::CTimerReLogin() {
  g_pTimerReLogin = this;
  // Manual reset: once set, a stop stays visible to every later wait until Check resets it.
  m_hStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_worker = std::thread([this] { WorkerMain(); });
}

CTimerReLogin::~CTimerReLogin() {
  // The worker goes first, so nothing it runs outlives the event and the lock.
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  {
    // Set under the lock the worker holds while it tests the flag; otherwise the wake-up could
    // fall between its test and its wait, and the join would hang.
    std::lock_guard<std::mutex> lock(m_workerLock);
    m_bWorkerQuit = true;
  }
  m_workerWake.notify_all();
  if (m_worker.joinable()) m_worker.join();
  if (m_hStopEvent) CloseHandle(m_hStopEvent);
  m_hStopEvent = nullptr;
  if (g_pTimerReLogin == this) g_pTimerReLogin = nullptr;
}

void CTimerReLogin::WorkerMain() {
  // Named so that a look at the process's threads tells the probe's worker apart.
  pthread_setname_np(pthread_self(), "TimerReLogin");
  std::unique_lock<std::mutex> lock(m_workerLock);
  for (;;) {
    m_workerWake.wait(lock, [this] { return m_bWorkerQuit || !m_workerTasks.empty(); });
    // Quitting wins over queued work: tasks still in the queue are dropped.
    if (m_bWorkerQuit) return;
    std::function<void()> task = std::move(m_workerTasks.front());
    m_workerTasks.pop_front();
    lock.unlock();
    task();
    lock.lock();
  }
}

void CTimerReLogin::PostToWorker(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_workerLock);
    m_workerTasks.push_back(std::move(task));
  }
  m_workerWake.notify_one();
}

bool CTimerReLogin::IsReloginPending() const {
  std::lock_guard<std::mutex> lock(m_csProbe);
  return !m_bstrReason.empty();
}

HRESULT CTimerReLogin::Relogin(std::wstring reason, LONG delay) {
  LogWrite(g_log, 1, L"Relogin: %s", reason.c_str());
  {
    std::lock_guard<std::mutex> lock(m_csProbe);
    // Tested before the timer is touched, so a refused call leaves a running countdown alone.
    if (m_bstrReason.empty() && reason.empty()) return E_FAIL;
    if (!reason.empty()) m_bstrReason = reason;
  }
  if (m_nTimerId != kNoTimer) {
    KillTimer(nullptr, m_nTimerId);
    m_nTimerId = kNoTimer;
  }
  ULONGLONG seconds = static_cast<ULONGLONG>(static_cast<LONGLONG>(delay));
  // A random value of 64 gives 64 % 30 + 30 = 34 seconds, so 34000 ms; the range is 30 to 59.
  if (delay == -1) seconds = SecureRandom32() % 30u + 30u;
  const ULONGLONG ms = seconds * 1000u;
  // Without a window, SetTimer picks the id itself, so the returned value has to be kept for
  // KillTimer and for the test in OnTimer.
  m_nTimerId = SetTimer(nullptr, kTimerId, static_cast<UINT>(ms), &CTimerReLogin::ReloginTimerProc);
  m_n64DueTick = qx::ClockTickMs() + ms;
  // The timer is armed by now: a remind page that fails costs the display, not the re-login.
  try {
    ShowRemindCountdown();
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"Relogin remind page failed(%x)", e.Error());
  }
  return S_OK;
}

void CALLBACK CTimerReLogin::ReloginTimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  if (g_pTimerReLogin) g_pTimerReLogin->OnTimer(id);
}

void CTimerReLogin::OnTimer(UINT_PTR id) {
  // KillTimer does not remove a tick already queued; one from a replaced or cancelled timer is
  // dropped here.
  if (id != m_nTimerId) return;
  KillTimer(nullptr, id);
  m_nTimerId = kNoTimer;
  // A probe still running would otherwise arm another re-login after this one.
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  m_n64DueTick = 0;
  try {
    ShowRemindCountdown();
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"Relogin remind page failed(%x)", e.Error());
  }
  PostOnDefaultBus(VZCU_IsVZLogined(nullptr) ? L"im.ui.relogin.startlogin" : L"im.ui.vzrelogin.startlogin");
}

LONG CTimerReLogin::Check(std::wstring reason) {
  // Read here, on the GUI thread: the worker only connects.
  const std::wstring homePage = ProbeHomePage();
  std::unique_lock<std::mutex> lock(m_csProbe);
  // Stored even when a probe runs, since ProbeLoop reads the reason at the moment the network
  // answers.
  if (!reason.empty()) m_bstrReason = reason;
  if (m_bProbing) return 0;
  m_bProbing = true;
  m_strProbeHomePage = homePage;
  // An earlier Cancel or fired timer leaves the event set, which would end the new loop at its
  // first wait.
  if (m_hStopEvent) ResetEvent(m_hStopEvent);
  lock.unlock();
  PostToWorker([this] { ProbeLoop(); });
  return 0;
}

void CTimerReLogin::ProbeLoop() {
  for (;;) {
    // One wait serves as retry period and stop signal; the first probe therefore comes no sooner
    // than a second after Check.
    const DWORD r = WaitForSingleObject(m_hStopEvent, 1000);
    if (r == WAIT_OBJECT_0) break;
    if (r == WAIT_FAILED) {
      // A failed wait must not spin: wait the period on the clock instead.
      std::mutex m;
      std::condition_variable cv;
      std::unique_lock<std::mutex> lk(m);
      qx::ClockWaitFor(lk, cv, 1000, [] { return false; });
      continue;
    }
    if (!ProbeNetworkReachable()) continue;
    std::wstring copy;
    {
      std::lock_guard<std::mutex> lock(m_csProbe);
      copy = m_bstrReason;
    }
    // Relogin works on a thread timer, which belongs to the thread that set it, so it must run on
    // the GUI thread. A reason emptied by Cancel before the copy, with no new one stored, makes it
    // return E_FAIL.
    RunOnGuiThread([copy] { GetTimerReLogin().Relogin(copy, 1); });
    break;
  }
  std::lock_guard<std::mutex> lock(m_csProbe);
  m_bProbing = false;
}

bool CTimerReLogin::ProbeNetworkReachable() {
  std::function<bool()> probe;
  {
    std::lock_guard<std::mutex> lock(m_csProbe);
    probe = m_probe;
  }
  if (probe) return probe();
  DWORD flags = 0;
  const BOOL alive = IsNetworkAlive(&flags);
  // Zero here means that the answer of IsNetworkAlive counts. After an error that answer is
  // ignored and the connection attempt decides.
  const DWORD error = GetLastError();
  if (error == 0 && !alive) return false;
  std::wstring homePage;
  {
    std::lock_guard<std::mutex> lock(m_csProbe);
    homePage = m_strProbeHomePage;
  }
  return InternetCheckConnectionW(homePage.c_str(), FLAG_ICC_FORCE_CONNECTION, 0) != FALSE;
}

std::wstring CTimerReLogin::ProbeHomePage() {
  try {
    const CString configured = GetUrlConfigValue(_bstr_t(kHomePageKey));
    if (!configured.IsEmpty()) return static_cast<const wchar_t*>(configured);
  } catch (const _com_error& e) {
    LogWrite(g_log, 2, L"probe home page not configured(%x)", e.Error());
  }
  return kDefaultHomePage;
}

LONG CTimerReLogin::Cancel() {
  if (m_nTimerId != kNoTimer) {
    KillTimer(nullptr, m_nTimerId);
    m_nTimerId = kNoTimer;
  }
  if (m_hStopEvent) SetEvent(m_hStopEvent);
  m_n64DueTick = 0;
  {
    std::lock_guard<std::mutex> lock(m_csProbe);
    m_bstrReason.clear();
  }
  CloseRemindPage();
  return 0;
}

void CTimerReLogin::ShowRemindCountdown() {
  VARIANT_BOOL existed = VARIANT_FALSE;
  // Asked before the create call, which would make the page exist and hide whether it is new.
  HasCoreObject(kReLoginRemindPageClassId, _bstr_t(L""), &existed);
  IUIAdapterPtr page;
  CreateUIAdapterObject(&page, kReLoginRemindPageClassId, _bstr_t(L""));
  if (!page) _com_issue_error(E_POINTER);
  if (existed) {
    page->CallMethod(_bstr_t(L"DoRemind").GetBSTR(), nullptr, nullptr);
  } else {
    page->RegisterAdapter(nullptr);
  }
}

void CTimerReLogin::CloseRemindPage() {
  try {
    VARIANT_BOOL exists = VARIANT_FALSE;
    HasCoreObject(kReLoginRemindPageClassId, _bstr_t(L""), &exists);
    if (!exists) return;
    IUIAdapterPtr page;
    CreateUIAdapterObject(&page, kReLoginRemindPageClassId, _bstr_t(L""));
    if (page) page->DestroyUIComponent();
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CloseRemindPage failed(%x)", e.Error());
  }
}

void CTimerReLogin::SetProbeForTesting(std::function<bool()> probe) {
  std::lock_guard<std::mutex> lock(m_csProbe);
  m_probe = std::move(probe);
}

bool CTimerReLogin::IsProbingForTesting() const {
  std::lock_guard<std::mutex> lock(m_csProbe);
  return m_bProbing;
}

CTimerReLogin& GetTimerReLogin() {
  static CTimerReLogin instance;
  // A short-lived second instance (tests) hands the timer callback back when it goes.
  if (!g_pTimerReLogin) g_pTimerReLogin = &instance;
  return instance;
}

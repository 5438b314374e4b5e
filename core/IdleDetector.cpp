#include "core/IdleDetector.h"

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/XParamHelpers.h"

QX_DEFINE_LOGGER(g_log, L"UIFrameMgr");

std::shared_ptr<CUIIdleDetector> CUIIdleDetector::Create() {
  return std::shared_ptr<CUIIdleDetector>(new CUIIdleDetector());
}

void CUIIdleDetector::Start() {
  const unsigned serial = ++m_nTimerSerial;
  // The task holds the detector weakly: a strong reference would keep the detector, its timer and
  // the task alive for one another for ever.
  std::weak_ptr<CUIIdleDetector> weak = weak_from_this();
  // It is locked on the GUI thread only, so the detector's last reference never goes on a pool thread.
  TaskFunction task = [weak, serial] {
    if (weak.expired()) return;
    RunOnGuiThread([weak, serial] {
      if (std::shared_ptr<CUIIdleDetector> self = weak.lock()) self->OnIdleTimer(serial);
    });
  };
  m_spTimer = PostTimerTaskToPool(task, L"TaskPool.Default", kIdlePeriodMs);
}

void CUIIdleDetector::OnIdleTimer(unsigned period) {
  if (period != m_nTimerSerial) return;
  ++m_nIdleCount;
  PostIdleMessage(L"vz.ui.idledetector.startidle", m_nIdleCount);
}

void CUIIdleDetector::OnUserActivity() {
  if (m_nIdleCount >= 1) PostIdleMessage(L"vz.ui.idledetector.stopidle", m_nIdleCount);
  m_nIdleCount = 0;
  m_spTimer.reset();
  Start();
}

void CUIIdleDetector::PostIdleMessage(const wchar_t* name, LONG count) {
  try {
    PostOnDefaultBus(name, MakeIntXParam(count));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CUIIdleDetector post %s failed(%x)", name, e.Error());
  }
}

/*
 * Drives an update from UI events, two one-second timers and the answer of a pool task.
 * StartUpdate shows the updating pane, starts the poll timer and posts RunUpdater, whose finding
 * comes back to OnUpdaterStarted. While the poll runs, OnProgress turns the updater's state number
 * into failure or hands over to the wait timer, which shows success once the process is gone or
 * the wait limit is reached. The state kept by SetState decides what the button does.
 */
#include "login/VZUpdateWnd.h"

#include <boost/intrusive_ptr.hpp>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/Directories.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/ProcessFile.h"
#include "core/ServiceHelpers.h"

QX_DEFINE_LOGGER(g_updateLog, L"ZEDav.CVZUpdateWnd");

namespace {

constexpr wchar_t kUpdaterArguments[] = L"/CEnumUpdateMode:UpdateMode_TooOld";

struct Pane {
  const wchar_t* id;
  int state;  // the display state that shows it
};
constexpr Pane kPanes[] = {
    {L"ID_VZLOGIN_UPDATE_UPDATING_WND", CVZUpdateWnd::kUpdating},
    {L"ID_VZLOGIN_UPDATE_SUCCESS_WND", CVZUpdateWnd::kSucceeded},
    {L"ID_VZLOGIN_UPDATE_FAIL_WND", CVZUpdateWnd::kFailed},
};

}  // namespace

CVZUpdateWnd::CVZUpdateWnd() : CUIEventImpl<CVZUpdateWnd>(L"mainframe\\VZUpdate.xml", L"ID_VZLOGIN_UPDATE_WND") {}

HRESULT CVZUpdateWnd::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // The handled flag is set after a handler returns, so a _com_error leaves it FALSE; the call
  // then answers S_OK without passing the event to the base class.
  try {
    switch (event) {
      case qx::ui::kEventCreated:
        LogWrite(g_updateLog, 0, L"CVZUpdateWnd OnCreateFinish begin");
        if (IsOwnCreateEvent(component, wParam)) SetRootComponent(component);
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventTimer:
        if (wParam == kProgressTimer || wParam == kWaitExitTimer) {
          OnTimer(wParam);
          *handled = TRUE;
          return S_OK;
        }
        break;
      case qx::ui::kEventCommand:
        if (IsEventFromControl(wParam, L"ID_VZLOGIN_UPDATE_BTN")) {
          OnUpdateButton();
          *handled = TRUE;
          return S_OK;
        }
        if (IsEventFromControl(wParam, L"ID_VZLOGIN_UPDATE_BTN_URL")) {
          OnHomePageLink();
          *handled = TRUE;
          return S_OK;
        }
        break;
      case qx::ui::kEventDestroyed:
        if (component && component == GetRootComponent()) {
          StopTimer(kProgressTimer);
          StopTimer(kWaitExitTimer);
          SetRootComponent(nullptr);
        }
        break;
      default:
        break;
    }
  } catch (const _com_error& e) {
    LogWrite(g_updateLog, 4, L"CVZUpdateWnd::DispatchEvent %ld failed!hr:%x", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZUpdateWnd::StartTimer(UINT_PTR id) {
  if (HWND hwnd = GetHwnd()) SetTimer(hwnd, id, 1000, nullptr);
}

void CVZUpdateWnd::StopTimer(UINT_PTR id) {
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, id);
}

// The state is kept even without a root. kAlreadyRunning (3) has no pane of its own: shown becomes
// kFailed (2), so the failure pane gets Visible 1 and the others 0, while m_nState stays 3.
void CVZUpdateWnd::SetState(int state) {
  m_nState = state;
  IUIComponent* root = GetRootComponent();
  if (!root || state < kUpdating || state > kAlreadyRunning) return;
  const int shown = state == kAlreadyRunning ? kFailed : state;
  for (const Pane& pane : kPanes) SetChildUIPropertyInt(root, pane.id, L"Visible", pane.state == shown ? 1 : 0);
}

void CVZUpdateWnd::StartUpdate() {
  StopTimer(kProgressTimer);
  SetState(kUpdating);
  StartTimer(kProgressTimer);
  // This reference travels with the task, so closing the window meanwhile does not destroy it
  // under the updater calls.
  boost::intrusive_ptr<CVZUpdateWnd> self(this);
  if (!PostTaskToPool([self]() mutable { RunUpdater(std::move(self)); }, L"TaskPool.Net", 2))
    LogWrite(g_updateLog, 4, L"CVZUpdateWnd::StartUpdate post task failed!");
}

// Only the updater calls run here; the timer and the panes belong to the GUI thread, and the
// task's reference goes back there with the answer, so the window is never destroyed on the pool.
void CVZUpdateWnd::RunUpdater(boost::intrusive_ptr<CVZUpdateWnd> self) {
  const bool alreadyRunning = self->m_updater.IsServiceRunning();
  const bool started = !alreadyRunning && self->m_updater.RunServiceEx(kUpdaterArguments) != 0;
  if (!RunOnGuiThread([self = std::move(self), alreadyRunning, started] { self->OnUpdaterStarted(alreadyRunning, started); }))
    LogWrite(g_updateLog, 4, L"CVZUpdateWnd::RunUpdater no GUI thread for the answer");
}

void CVZUpdateWnd::OnUpdaterStarted(bool alreadyRunning, bool started) {
  ++m_nAnswers;
  if (alreadyRunning) {
    StopTimer(kProgressTimer);
    SetState(kAlreadyRunning);
  } else if (!started) {
    StopTimer(kProgressTimer);
    // A non-zero state skips the query in OnProgress, so 14 leads straight to the failure pane.
    OnProgress(14);
  }
}

void CVZUpdateWnd::OnTimer(UINT_PTR id) {
  if (!GetRootComponent()) return;
  if (id == kProgressTimer) {
    // A tick that finds no updater process is ignored, so a slow start does not count as a
    // failure.
    if (m_updater.IsServiceRunning()) OnProgress(0);
    return;
  }
  // With the updater still running, ticks 1 to 29 return here and the 30th falls through to
  // success. If it is gone at the third tick, the logged wait is 2.
  if (m_updater.IsServiceRunning()) {
    ++m_nWaitSeconds;
    if (m_nWaitSeconds < kMaxWaitSeconds) return;
  }
  StopTimer(kWaitExitTimer);
  SetState(kSucceeded);
  LogWrite(g_updateLog, 3, L"Wait update process %ds", m_nWaitSeconds);
}

// A state of 0 asks the updater for the current one. Then 6 or 7 swaps the poll for the wait timer
// with a fresh count, 8 to 11 or 14 ends in failure, and the rest leave the poll running.
void CVZUpdateWnd::OnProgress(LONG state) {
  if (state == 0) {
    LONG percent = 0;
    if (m_updater.GetProgress(L"0", L"0", &state, &percent) != 0) return;
  }
  if (state < 6) return;
  if (state == 6 || state == 7) {
    m_nWaitSeconds = 0;
    StopTimer(kProgressTimer);
    StartTimer(kWaitExitTimer);
  } else if ((state >= 8 && state <= 11) || state == 14) {
    StopTimer(kProgressTimer);
    SetState(kFailed);
  }
}

void CVZUpdateWnd::OnUpdateButton() {
  switch (m_nState) {
    case kSucceeded: {
      const CString dir = GetModuleDir(nullptr);
      CString commandLine;
      // The directory must end with a backslash, as the name follows it directly; the quotes keep
      // a path with blanks in one piece.
      commandLine.Format(L"\"%sDedudiderivo.exe\"", static_cast<const wchar_t*>(dir));
      if (!RunProcess(commandLine, dir)) {
        LogWrite(g_updateLog, 4, L"create new process failed![%s]", static_cast<const wchar_t*>(commandLine));
        return;
      }
      // The exit is requested after the new process has started; a failed start returns above and
      // leaves this client running.
      PostOnDefaultBus(L"im.ui.reqexit");
      break;
    }
    case kFailed:
    case kAlreadyRunning:
      StartUpdate();
      break;
    default:
      break;
  }
}

void CVZUpdateWnd::OnHomePageLink() { OpenUrl(GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"VZHomePage"))); }

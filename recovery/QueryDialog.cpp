/*
 * Runs the recovery question as a modal dialog: the created event fills in the text and starts a
 * timer, each tick of that timer updates the remaining time, and a button or the end of the
 * countdown closes the dialog with a result code. SetContent has to be called before the dialog is
 * created, because the text is read only then.
 */
#include "recovery/QueryDialog.h"

#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "platform/base/clock.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"

CQueryDialog::CQueryDialog() : CUIEventImpl<CQueryDialog>(kQueryDialogLayout, kQueryDialogId) {}

HRESULT CQueryDialog::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    if (IUIComponentPtr text = FindChildComponent(component, L"IDTEXT")) CUICallHelper(text).put_Caption(m_strContent);
    m_spTip = FindChildComponent(component, L"ID_TIP");
    if (m_spTip) {
      m_strTimeFormat = LoadUiTextOrEmpty(L"Recovery.TimeTip");
      // The countdown needs both the tip control and a window; without them no timer starts and
      // the question waits for a button.
      if (IsWindow(GetHwnd())) {
        m_dwStartTick = GetTickCount();
        SetTimer(GetHwnd(), kQueryCountdownTimerId, kQueryCountdownPeriodMs, nullptr);
      }
    }
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventTimer && wParam == kQueryCountdownTimerId) {
    OnCountdown(component);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand) {
    int answer = 0;
    if (IsEventFromControl(wParam, L"IDYES")) answer = IDYES;
    if (IsEventFromControl(wParam, L"IDNO")) answer = IDNO;
    if (answer) {
      CDialogHelper::EndDialog(component, answer);
      *handled = TRUE;
      return S_OK;
    }
    if (EndDialogOnOkCancel(component, wParam)) {
      *handled = TRUE;
      return S_OK;
    }
  }
  // Only the destruction of the root itself ends the countdown. The event still goes on to the
  // base class below.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
    KillTimer(GetHwnd(), kQueryCountdownTimerId);
    m_spTip = nullptr;
    SetRootComponent(nullptr);
  }
  return CUIEventImpl<CQueryDialog>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CQueryDialog::OnCountdown(IUIComponent* component) {
  if (!IsWindow(GetHwnd()) || !m_spTip || m_strTimeFormat.IsEmpty()) return;
  // The unsigned subtraction stays right when the tick count wraps. After 59900 ms it gives 59, so
  // the tip shows 1; at 60000 ms it gives 60 and the dialog answers yes.
  const DWORD seconds = (GetTickCount() - m_dwStartTick) / 1000;
  if (seconds < kQueryAutoAcceptSeconds) {
    CString tip;
    tip.Format(m_strTimeFormat, static_cast<int>(kQueryAutoAcceptSeconds - seconds));
    CUICallHelper(m_spTip).put_Caption(tip);
    return;
  }
  KillTimer(GetHwnd(), kQueryCountdownTimerId);
  CDialogHelper::EndDialog(GetRootComponent() ? GetRootComponent() : component, IDYES);
}

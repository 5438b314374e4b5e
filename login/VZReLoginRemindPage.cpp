/*
 * Drives the countdown to the timed re-login. RefreshCountdown is the centre: it compares the
 * timer's due time with the clock and picks the countdown or the logging-in view, and it runs at
 * creation, from DoRemind and on the one-second ticks. The time left is computed anew on each run,
 * so late ticks do not add up to a wrong number. g_bRemindPageClosed is shared by all pages: set
 * at destruction, it stops DoRemind from showing the page and lets the hide request from the bus
 * take effect.
 */
#include "login/VZReLoginRemindPage.h"

#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/TextHelpers.h"
#include "core/UiText.h"
#include "login/RemindPagePlacement.h"
#include "platform/base/clock.h"
#include "platform/base/format.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZReLoginRemindPage");

bool g_bRemindPageClosed = false;

namespace {
constexpr UINT_PTR kCountdownTimer = 2025;
constexpr HRESULT kNoName = static_cast<HRESULT>(0x80030057);  // STG_E_INVALIDPARAMETER
}  // namespace

void CVZReLoginRemindPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"biz.ui.Loginremindpage.hide", &CVZReLoginRemindPage::OnHideRequest, 3, true);
}

CVZReLoginRemindPage::CVZReLoginRemindPage()
    : CUIAdapterEventImpl<CVZReLoginRemindPage>(L"mainframe\\reloginremindpage.xml", L"ID_RELOGINREMIND_PAGE") {}

IUIComponentPtr CVZReLoginRemindPage::Child(const wchar_t* id) const {
  return FindChildComponent(GetUIComponent(), id);
}

HRESULT CVZReLoginRemindPage::CallMethod(BSTR name, IUnknown*, IUnknown**) {
  // DoRemind is the one method known by name; a null name is told apart from an unknown one by its
  // code.
  if (!name) return kNoName;
  if (std::wstring(name) != L"DoRemind") return E_FAIL;
  return DoRemind();
}

HRESULT CVZReLoginRemindPage::DoRemind() {
  RefreshCountdown();
  if (!g_bRemindPageClosed) CUIEventBase::ShowUIComponent(SW_SHOW);
  return S_OK;
}

void CVZReLoginRemindPage::RefreshCountdown() {
  // Signed arithmetic: a due time already past gives a negative number and so the logging-in view,
  // not a huge wait. With 2400 ms left the label says 2, at 1400 it says 1, and below 1000 the
  // logging-in view takes over.
  const LONGLONG remaining =
      static_cast<LONGLONG>(GetTimerReLogin().GetDueTime()) - static_cast<LONGLONG>(qx::ClockTickMs());
  if (remaining < 1000) {
    ShowLogining();
  } else {
    ShowCountdown(remaining);
  }
}

void CVZReLoginRemindPage::ShowCountdown(LONGLONG remainingMs) {
  if (IUIComponentPtr label = Child(L"ID_RELOGINREMIND_LABEL")) {
    CString seconds;
    seconds.Format(L"%lld", remainingMs / 1000);
    CString text = LoadUiTextOrEmpty(L"ReloginRemind.Remind");
    text.Replace(L"N", seconds);
    CUICallHelper(label).put_Caption(text);
  }
  if (IUIComponentPtr button = Child(L"ID_RELOGINREMIND_LOGIN")) CUICallHelper(button).put_Visible(TRUE);
  // Setting the same timer id again replaces the timer, so repeated calls from its own ticks never
  // leave two running.
  if (HWND hwnd = GetHwnd()) SetTimer(hwnd, kCountdownTimer, 1000, nullptr);
}

void CVZReLoginRemindPage::ShowLogining() {
  if (IUIComponentPtr label = Child(L"ID_RELOGINREMIND_LABEL"))
    CUICallHelper(label).put_Caption(LoadUiTextOrEmpty(L"ReloginRemind.Logining"));
  if (IUIComponentPtr button = Child(L"ID_RELOGINREMIND_LOGIN")) CUICallHelper(button).put_Visible(FALSE);
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, kCountdownTimer);
}

void CVZReLoginRemindPage::OnCreateFinish() {
  // The texts and the place are set before the page is shown, so it does not appear empty or jump.
  RefreshCountdown();
  PlaceRemindPage(GetUIComponent());
  CUICallHelper(GetUIComponent()).Update();
  // A null context takes input methods off the window.
  ImmAssociateContext(GetHwnd(), nullptr);
  CUIEventBase::ShowUIComponent(SW_SHOW);
  CUIEventBase::BringUIComponentToTop(TRUE);
  SetWindowPos(GetHwnd(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void CVZReLoginRemindPage::OnLoginNow() {
  ShowLogining();
  GetTimerReLogin().Relogin(std::wstring(), 1);
}

void CVZReLoginRemindPage::OnDestroy() {
  g_bRemindPageClosed = true;
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, kCountdownTimer);
  // Caught here so that a failed removal does not keep the bus registrations from being dropped
  // below.
  try {
    RemoveCoreObject(kReLoginRemindPageClassId, _bstr_t(L""));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZReLoginRemindPage::OnDestroy remove failed(%x)", e.Error());
  }
  RemoveAllRegisteredMessage();
}

void CVZReLoginRemindPage::OnHideRequest(const _bstr_t&, IUnknownPtr) {
  if (!g_bRemindPageClosed || !GetUIComponent()) return;
  POINT cursor{};
  GetCursorPos(&cursor);
  RECT rect{};
  CUICallHelper(GetUIComponent()).GetScreenRect(&rect);
  // Half-open like Win32 rectangles: with left 100 and right 300, x = 100 is inside and x = 300
  // outside. A page under the cursor stays.
  const bool inside = cursor.x >= rect.left && cursor.x < rect.right && cursor.y >= rect.top && cursor.y < rect.bottom;
  if (!inside) CUIEventBase::ShowUIComponent(SW_HIDE);
}

HRESULT CVZReLoginRemindPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                            LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      // A second creation event finds the root set and is ignored, so OnCreateFinish runs once per
      // layout.
      if (IsOwnCreateEvent(component, wParam) && !GetRootComponent()) {
        SetRootComponent(component);
        OnCreateFinish();
        *handled = TRUE;
      }
      return S_OK;
    }
    if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) {
      OnDestroy();
      SetRootComponent(nullptr);
    } else if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, L"ID_RELOGINREMIND_LOGIN")) {
      OnLoginNow();
      *handled = TRUE;
      return S_OK;
    } else if (event == qx::ui::kEventTimer) {
      if (wParam == kCountdownTimer) RefreshCountdown();
      *handled = TRUE;
      return S_OK;
    }
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CVZReLoginRemindPage::DispatchEvent %ld failed(%x)", event, e.Error());
  }
  return CUIAdapterEventImpl<CVZReLoginRemindPage>::DispatchEvent(component, event, hwnd, wParam, lParam, result,
                                                                   handled);
}

HRESULT CreateVZReLoginRemindPage(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CVZReLoginRemindPage>(outer, riid, ppv);
}

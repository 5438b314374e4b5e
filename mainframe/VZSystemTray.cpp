/*
 * Keeps one icon in the taskbar's notification area and turns mouse messages on it into bus
 * messages, settings calls or a menu. DispatchEvent is the entry for the hidden window: its create
 * event arms a timer, the timer adds the icon, and later icon, timer and menu events go to their
 * own handlers. Bus messages about login and status end in UpdateStatusIcon, which gives way while
 * a flash timer runs, so a flash must be stopped before the status look can return.
 * CTrayNotifyIcon holds the shell record and its pictures, and SimpleTimer drives the blinking
 * outside DispatchEvent.
 */
#include "mainframe/VZSystemTray.h"

#include <algorithm>

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/TextHelpers.h"
#include "core/UIEventImpl.h"
#include "core/UiText.h"
#include "mainframe/MainframeHelpers.h"
#include "platform/base/clock.h"
#include "platform/base/handles.h"
#include "platform/services/clientutils.h"
#include "platform/services/systemsetting.h"
#include "platform/win/module.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"VZSystemTray");

namespace {

// The library's resource script: its icons.
HMODULE OwnModule() {
  // The initialiser runs once, on the first icon load, so the icon ids are declared before the
  // first LoadIconW call on this module.
  static const HMODULE module = [] {
    HMODULE m = qx::ModuleFromAddress(reinterpret_cast<const void*>(&LoadTrayIcon));
    qx::ui::wm::DeclareIconResources(m, {202, 203, 204, 205, 206, 207, 208, 209, 210, 217});
    return m;
  }();
  return module;
}

// One phase for every flashing icon of the process.
bool g_bFlashPhase = false;

// Joins head and the short product title, so a nick "Ann" gives "Ann - " followed by the title
// text.
CString TrayTip(const CString& head) {
  CString tip = head;
  tip += L" - ";
  tip += LoadUiText(_bstr_t(L"vz.shorttitle"));
  return tip;
}

CString OfflineTip() { return TrayTip(LoadUiText(_bstr_t(L"state_offline"))); }

// Kinds are compared whole, not as bits: 1 and 2 share a picture, but a combined 3 falls to the
// default. 0 means there is no picture, and StartFlash then leaves the icon as it is.
int FlashIconFor(int kind) {
  switch (kind) {
    case CVZSystemTray::kPromptAddFriend:
    case CVZSystemTray::kPromptAddTribe: return CVZSystemTray::kIconRequest;
    case CVZSystemTray::kPromptIm: return CVZSystemTray::kIconMessage;
    case CVZSystemTray::kPromptTribe: return CVZSystemTray::kIconFestive;
    case CVZSystemTray::kPromptMsgCenter: return CVZSystemTray::kIconNotice;
    default: return 0;
  }
}

// Several statuses share a picture: 2, 4 and 6 look busy, 3 and 5 look away. A number outside 1 to
// 7 gets the plain icon.
int StatusIconFor(int status) {
  switch (status) {
    case 1: return CVZSystemTray::kIconOnline;
    case 2:
    case 4:
    case 6: return CVZSystemTray::kIconBusy;
    case 3:
    case 5: return CVZSystemTray::kIconAway;
    case 7: return CVZSystemTray::kIconInvisible;
    default: return CVZSystemTray::kIconPlain;
  }
}

bool AnyLogin() { return VZCU_IsVZLogined() || VZCU_IsQXLogined(); }
// Differs from AnyLogin: a degraded login counts here, while a QX login alone does not.
BOOL SettingsLoginFlag() { return VZCU_IsVZLogined() || VZCU_IsDegradeLogined() ? TRUE : FALSE; }

void Track(const wchar_t* text) {
  IUacClientPtr client;
  GetUACClient(client);
  TrackUACEvent(client, 24, text, 1);
}

void TrackList(const wchar_t* name) {
  IUacClientPtr client;
  GetUACClient(client);
  TrackUACEventWithList(client, 0, name, {});
}

// A _com_error ends here as a log line, so a failed post does not break off the timer or mouse
// handler that asked for it.
void PostDefault(const wchar_t* name) {
  try {
    PostOnDefaultBus(_bstr_t(name));
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"post %s failed(0x%08lx)", name, static_cast<unsigned long>(e.Error()));
  }
}

void SendDefault(const wchar_t* name) {
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, _bstr_t(name), nullptr, nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"send %s failed(0x%08lx)", name, static_cast<unsigned long>(e.Error()));
  }
}

// Gives an empty string rather than null, so the callers can compare without a check. The text
// belongs to the command record and must not be kept beyond the event.
const wchar_t* CommandId(WPARAM wParam) {
  const auto* record = reinterpret_cast<const UICommandRecord*>(wParam);
  return record && record->id ? record->id : L"";
}

// The rest of id after prefix when id starts with exactly prefix; null otherwise.
const wchar_t* SuffixAfter(const wchar_t* id, const wchar_t* prefix) {
  // The result points into id and lives only as long as it does. "ID_MITEM_OPEN_MAINFRAME" with
  // prefix "ID_MITEM_OPEN_" gives "MAINFRAME"; an id equal to the prefix gives an empty string,
  // not null.
  const size_t n = wcslen(prefix);
  return wcsncmp(id, prefix, n) == 0 ? id + n : nullptr;
}

}  // namespace

HICON LoadTrayIcon(int id) {
  HICON icon = LoadIconW(OwnModule(), MAKEINTRESOURCEW(id));
  if (!icon) LogWrite(g_log, 4, L"LoadIcon(%d) Failed:%ld", id, static_cast<LONG>(GetLastError()));
  return icon;
}

// ---- SimpleTimer --------------------------------------------------------------------------------

std::map<UINT_PTR, SimpleTimer*>& SimpleTimer::Timers() {
  // Allocated once and never deleted, so a timer destroyed late in process exit still finds a live
  // map.
  static auto* timers = new std::map<UINT_PTR, SimpleTimer*>();
  return *timers;
}

SimpleTimer::SimpleTimer(HWND hwnd, UINT_PTR id, void* context, Callback callback, WPARAM word1, LPARAM word2)
    : m_hWnd(hwnd), m_id(id), m_pContext(context), m_word1(word1), m_word2(word2), m_fnCallback(callback) {}

// Stops only when the map entry is this very object. A timer already stopped, or one whose id is
// held by another object, leaves the map and the window timer alone.
SimpleTimer::~SimpleTimer() {
  auto it = Timers().find(m_id);
  if (it != Timers().end() && it->second == this) Stop();
}

void SimpleTimer::Start(UINT period) {
  // On a timer that is already running, SetTimer with the same window and id replaces the period,
  // and the map entry stays as it was.
  SetTimer(m_hWnd, m_id, period, &SimpleTimer::TimerProc);
  Timers().emplace(m_id, this);
}

void SimpleTimer::Stop() {
  KillTimer(m_hWnd, m_id);
  Timers().erase(m_id);
}

// KillTimer does not take back a WM_TIMER already in the queue, so a tick may arrive after Stop;
// the missing map entry is what drops it. Nothing of the timer is read once the callback has been
// entered, so the callback may stop its own timer.
void CALLBACK SimpleTimer::TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
  auto it = Timers().find(id);
  if (it == Timers().end() || !it->second->m_fnCallback) return;
  SimpleTimer* timer = it->second;
  timer->m_fnCallback(timer->m_pContext, timer->m_word1, timer->m_word2);
}

// ---- CTrayNotifyIcon ----------------------------------------------------------------------------

CTrayNotifyIcon::CTrayNotifyIcon(UINT callbackMessage) {
  // The V3 size leaves out the balloon icon member at the end of the structure; the shell reads
  // the record by this size.
  m_data.cbSize = NOTIFYICONDATAW_V3_SIZE;
  m_data.uCallbackMessage = callbackMessage;
}

CTrayNotifyIcon::~CTrayNotifyIcon() { Delete(); }

// Counts UTF-16 units and steps over whole characters. With 62 plain letters followed by a
// surrogate pair, the pair would make 64 units, over the limit of 63, so the loop ends with keep
// at 62 and the pair is dropped entirely.
CString CTrayNotifyIcon::CutTip(const CString& tip) {
  const int length = tip.GetLength();
  size_t units = 0;
  int keep = 0;
  while (keep < length) {
    const wchar_t c = tip[keep];
    // A character beyond the basic plane, or a high surrogate with its low one, takes two units.
    int chars = 1;
    size_t need = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    if (c >= 0xD800 && c <= 0xDBFF && keep + 1 < length && tip[keep + 1] >= 0xDC00 && tip[keep + 1] <= 0xDFFF) {
      chars = 2;
      need = 2;
    }
    if (units + need > kMaxTipUnits) break;
    units += need;
    keep += chars;
  }
  return tip.Left(keep);
}

void CTrayNotifyIcon::ResetFlashPhase() { g_bFlashPhase = false; }

void CTrayNotifyIcon::SetTip(const CString& tip) {
  const CString cut = CutTip(tip);
  // Clearing the whole array first removes the rest of a longer earlier tip and leaves the
  // terminating zero that copy_n does not write.
  std::fill(std::begin(m_data.szTip), std::end(m_data.szTip), L'\0');
  std::copy_n(static_cast<const wchar_t*>(cut), cut.GetLength(), m_data.szTip);
}

void CTrayNotifyIcon::DestroyIcons() {
  // Between blinks hIcon is either null or the same handle as m_hSavedIcon. The comparison keeps
  // one handle from being destroyed twice.
  if (m_data.hIcon && m_data.hIcon != m_hSavedIcon) DestroyIcon(m_data.hIcon);
  if (m_hSavedIcon) DestroyIcon(m_hSavedIcon);
  m_data.hIcon = nullptr;
  m_hSavedIcon = nullptr;
}

BOOL CTrayNotifyIcon::Notify(DWORD message) {
  if (Shell_NotifyIconW(message, &m_data)) return TRUE;
  return Shell_NotifyIconW(message, &m_data);
}

// Takes over the icon even when the shell refuses it; the next Add, SetIconAndTip or Delete
// destroys it. The icon passed in must not be the one already held, because the held ones are
// destroyed first.
bool CTrayNotifyIcon::Add(HWND hwnd, HICON icon, UINT id, const CString& tip) {
  DestroyIcons();
  m_hWnd = hwnd;
  m_data.hWnd = hwnd;
  m_data.hIcon = icon;
  m_hSavedIcon = icon;
  m_data.uID = id;
  // These flags stay set for the later NIM_MODIFY calls, so each of them sends icon and tip
  // together, and a null hIcon shows as a blank place.
  m_data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  SetTip(tip);
  return Notify(NIM_ADD) != FALSE;
}

// Leaves a running flash timer alone, and its next ticks then blink the new picture, since
// FlashTick reads m_hSavedIcon each time.
void CTrayNotifyIcon::SetIconAndTip(HICON icon, const CString& tip) {
  DestroyIcons();
  m_data.hIcon = icon;
  m_hSavedIcon = icon;
  SetTip(tip);
  Notify(NIM_MODIFY);
}

void CTrayNotifyIcon::StartFlashTimer(UINT period) {
  if (m_spFlashTimer) {
    m_spFlashTimer->Stop();
    m_spFlashTimer.reset();
  }
  // A fresh id for each flash (10001, 10002 and so on) means a late tick of the stopped timer
  // finds no map entry and cannot be taken for a tick of the new one.
  m_spFlashTimer = std::make_shared<SimpleTimer>(m_hWnd, m_nNextFlashTimerId++, this, &CTrayNotifyIcon::FlashTick);
  m_spFlashTimer->Start(period);
}

// Blanks the icon when the phase is false and restores it when true. Starting from false with a
// 500 ms period, the picture is blank at 500 ms and back at 1000 ms. The phase is not reset
// between flashes: after an odd number of ticks the next flash begins with true, and its first
// blank comes at 1000 ms. The picture stays owned through m_hSavedIcon while hIcon is null.
void CTrayNotifyIcon::FlashTick(void* context, WPARAM, LPARAM) {
  auto* self = static_cast<CTrayNotifyIcon*>(context);
  self->m_data.hIcon = g_bFlashPhase ? self->m_hSavedIcon : nullptr;
  g_bFlashPhase = !g_bFlashPhase;
  self->Notify(NIM_MODIFY);
}

// If the last tick blanked the icon, it is still blank after this call. Both callers in
// CVZSystemTray go on to UpdateStatusIcon, which sets a picture again.
void CTrayNotifyIcon::StopFlashTimer() {
  if (!m_spFlashTimer) return;
  m_spFlashTimer->Stop();
  m_spFlashTimer.reset();
  Notify(NIM_MODIFY);
}

// The timer goes first, so no tick can send NIM_MODIFY for an icon being removed. Before the first
// Add the window handle is null and the shell is not called.
void CTrayNotifyIcon::Delete() {
  if (m_spFlashTimer) {
    m_spFlashTimer->Stop();
    m_spFlashTimer.reset();
  }
  if (m_data.hWnd) Notify(NIM_DELETE);
  DestroyIcons();
}

// ---- CVZSystemTray ------------------------------------------------------------------------------

void CVZSystemTray::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.login.vzloginok", &CVZSystemTray::OnLoginStateChanged, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.loginok", &CVZSystemTray::OnLoginStateChanged, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzlogoutok", &CVZSystemTray::OnLogoutOrKicked, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzkicked", &CVZSystemTray::OnLogoutOrKicked, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzsessionerror", &CVZSystemTray::OnSessionError, 2, true);
  bus.AddRegisterMessage(L"ims.biz.cu.statuschanged", &CVZSystemTray::OnLoginStateChanged, 2, true);
}

// RegisterWindowMessageW gives 0 on failure; DispatchEvent tests for that, so event 0 is not
// mistaken for the taskbar message.
CVZSystemTray::CVZSystemTray()
    : CUIEventImpl<CVZSystemTray>(L"mainframe\\VZSystemTray.xml", L"ID_SYSTEM_TRAY"),
      m_icon(new CTrayNotifyIcon(kCallbackMessage)),
      m_uTaskbarCreated(RegisterWindowMessageW(L"TASKBARCREATED")) {}

CVZSystemTray::~CVZSystemTray() {
  // A menu that outlives the tray must not call back into it.
  if (IUIComponent* menu = m_menu.GetMenu())
    if (CUIDefaultEventPoint* point = CUICallHelper(menu).UIEventPointInterface()) point->ClearEvent();
}

HRESULT CVZSystemTray::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                     LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // Only the tray's own create event is taken; others pass on to the base class. m_hWnd is set
  // here, and every timer and the icon itself depend on it.
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    m_hWnd = CUICallHelper(component).get_Hwnd();
    SetTimer(m_hWnd, kTimerCreate, 500, nullptr);
    *handled = TRUE;
    return S_OK;
  }
  if (event == static_cast<LONG>(kCallbackMessage)) {
    OnTrayNotify(wParam, lParam);
    *handled = TRUE;
    return S_OK;
  }
  // Flash ticks do not come this way, because a window timer with a procedure of its own is
  // dispatched straight to that procedure.
  if (event == qx::ui::kEventTimer) {
    OnTrayTimer(wParam);
    *handled = TRUE;
    return S_OK;
  }
  // This add bypasses RetryCreateTrayIcon, so it neither counts as an attempt nor touches the
  // retry timer.
  if (m_uTaskbarCreated && event == static_cast<LONG>(m_uTaskbarCreated)) {
    CreateTrayIcon();
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand) {
    const wchar_t* id = CommandId(wParam);
    bool known = true;
    if (IsEventFromControl(wParam, L"ID_MAINMENU_AUTO_REPLY")) OnMenuAutoReply();
    else if (HasControlIdPrefix(wParam, L"ID_MITEM_STATUS_")) OnMenuStatus(id);
    else if (HasControlIdPrefix(wParam, L"ID_MITEM_OPEN_")) OnMenuOpen(id);
    else if (IsEventFromControl(wParam, L"ID_MAINMENU_LOGOUT")) OnMenuLogout();
    else if (IsEventFromControl(wParam, L"ID_MAINMENU_EXIT")) OnMenuExit();
    else known = false;
    if (known) {
      *handled = TRUE;
      return S_OK;
    }
  }
  return CUIEventImpl<CVZSystemTray>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

// ---- the icon -----------------------------------------------------------------------------------

void CVZSystemTray::RetryCreateTrayIcon() {
  // Runs at most six times if each add fails: first after 500 ms, then at 60-second steps.
  // Failures 1 to 5 arm the timer again; the sixth makes m_nAttempts 6, which is over 5, and ends
  // the retries. The timer is killed first because window timers repeat.
  ++m_nAttempts;
  KillTimer(m_hWnd, kTimerCreate);
  if (CreateTrayIcon()) {
    LogWrite(g_log, 3, L"Add TrayIcon Success on %d Retry", m_nAttempts);
  } else if (m_nAttempts > 5) {
    LogWrite(g_log, 4, L"Add TrayIcon Failed All Retry");
  } else {
    SetTimer(m_hWnd, kTimerCreate, 60000, nullptr);
    LogWrite(g_log, 4, L"Add TrayIcon Failed on %d Retry", m_nAttempts);
  }
}

bool CVZSystemTray::CreateTrayIcon() {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CreateTrayIcon", {}, L"" __FILE__,
                       L"CVZSystemTray::CreateTrayIcon", __LINE__);
  // Delete also stops a flash timer, without which UpdateStatusIcon below would return at once and
  // leave the offline look.
  m_icon->Delete();
  if (!m_icon->Add(m_hWnd, LoadTrayIcon(kIconOffline), CTrayNotifyIcon::kIconId, OfflineTip())) {
    LogWrite(g_log, 4, L"Add TrayIcon Failed");
    return false;
  }
  if (m_nPromptKind) {
    StartFlash(m_nPromptKind);
  } else {
    UpdateStatusIcon();
  }
  return true;
}

// Returns while flashing, so a login or status message cannot cover the waiting prompt's picture.
// The user's own status counts only with a QX login on top of a VZ or degraded one: status 4 then
// shows the busy icon, while without QX the plain icon is shown. If the picture does not load, the
// earlier icon and tip both stay.
void CVZSystemTray::UpdateStatusIcon() {
  if (m_icon->IsFlashing()) return;
  CString tip;
  int id = kIconOffline;
  if (VZCU_IsVZLogined() || VZCU_IsDegradeLogined()) {
    tip = TrayTip(VZCU_GetCurrentUserCaptionNick());
    id = VZCU_IsQXLogined() ? StatusIconFor(IMCM_GetSelfStatus()) : kIconPlain;
  } else {
    tip = OfflineTip();
  }
  if (HICON icon = LoadTrayIcon(id)) m_icon->SetIconAndTip(icon, tip);
}

void CVZSystemTray::StartFlash(int kind) {
  // Remembered before the picture is looked up, so CreateTrayIcon can take the flash up again
  // after the taskbar has come back.
  m_nPromptKind = kind;
  const int id = FlashIconFor(kind);
  if (!id) return;
  HICON icon = LoadTrayIcon(id);
  if (!icon) return;
  // The picture is set before the timer starts, so it shows at once rather than after the first
  // tick. The tip is empty while flashing.
  m_icon->SetIconAndTip(icon, CString());
  m_icon->StartFlashTimer(500);
}

// The same kind again does not restart the blinking. A kind refused while signed out is not
// remembered, so it can be offered again after a login.
void CVZSystemTray::StartFlashIfChanged(int kind) {
  if (kind == m_nPromptKind) return;
  if (!VZCU_IsVZLogined() && !VZCU_IsQXLogined()) return;
  StartFlash(kind);
}

void CVZSystemTray::StopFlash() {
  m_nPromptKind = 0;
  // Must come before UpdateStatusIcon, which does nothing while the flash timer exists.
  m_icon->StopFlashTimer();
  UpdateStatusIcon();
}

void CVZSystemTray::DeleteTrayIcon() { m_icon->Delete(); }

// ---- bus ----------------------------------------------------------------------------------------

void CVZSystemTray::OnLoginStateChanged(const _bstr_t&, IUnknownPtr) { UpdateStatusIcon(); }

void CVZSystemTray::OnLogoutOrKicked(const _bstr_t&, IUnknownPtr) { StopFlash(); }

// Unlike logout, this forgets the kind only when the icon is flashing; a kind remembered without a
// picture survives.
void CVZSystemTray::OnSessionError(const _bstr_t&, IUnknownPtr) {
  if (m_icon->IsFlashing()) {
    m_nPromptKind = 0;
    m_icon->StopFlashTimer();
  }
  UpdateStatusIcon();
}

// ---- mouse and timers ---------------------------------------------------------------------------

bool CVZSystemTray::CursorAtHoverPoint() const {
  // The test is for the exact pixel. m_ptHover follows each move over the icon, so any difference
  // means the cursor has moved on with no message from the icon yet.
  POINT pt{0, 0};
  GetCursorPos(&pt);
  return pt.x == m_ptHover.x && pt.y == m_ptHover.y;
}

void CVZSystemTray::OnTrayNotify(WPARAM id, LPARAM message) {
  if (id != CTrayNotifyIcon::kIconId) return;
  switch (LOWORD(message)) {
    case WM_MOUSEMOVE:
      GetCursorPos(&m_ptHover);
      if ((m_icon->IsFlashing() || ReloginPending()) && !m_bMenuOpen) {
        LogWrite(g_log, 1, L"start msg prompt view time");
        // Each move restarts the 30 ms check, but the preview timer is armed only while
        // m_uPreviewTimer is 0. That value stays set after the preview was asked for, so moving
        // about on the icon does not ask again until a check finds the cursor gone and clears it.
        SetTimer(m_hWnd, kTimerHover, 30, nullptr);
        if (!m_uPreviewTimer) m_uPreviewTimer = SetTimer(m_hWnd, kTimerPreview, 100, nullptr);
      }
      break;
    case WM_LBUTTONUP: {
      Track(L"left_key");
      const UINT doubleClick = GetDoubleClickTime();
      // A single click waits to see whether a second follows. With a double-click time of 500 ms,
      // a release at tick 1000 arms a 510 ms timer, and ClickAction runs at about 1510. A second
      // release at 1200 is within the time and kills that timer, since WM_LBUTTONDBLCLK, which
      // arrives between the two releases, has already acted.
      if (!m_dwFirstClick) {
        // 0 means no click waits, so a click at tick 0 is remembered as 1.
        m_dwFirstClick = std::max<DWORD>(GetTickCount(), 1);
        SetTimer(m_hWnd, kTimerClick, doubleClick + 10, nullptr);
      } else {
        // The unsigned difference stays right when the tick count wraps: a first click 200 ms
        // before the wrap and a second 100 ms after it give 300.
        if (GetTickCount() - m_dwFirstClick > doubleClick) {
          // Too late for a double click, so this release counts as a click of its own. The first
          // click's timer is left to run its own action.
          SetTimer(m_hWnd, kTimerLateClick, 100, nullptr);
        } else {
          KillTimer(m_hWnd, kTimerClick);
        }
        m_dwFirstClick = 0;
      }
      break;
    }
    case WM_LBUTTONDBLCLK:
      ClickAction();
      break;
    case WM_RBUTTONUP:
      Track(L"right_key");
      KillTimer(m_hWnd, kTimerPreview);
      ShowTrayMenu();
      break;
    default:
      break;
  }
}

void CVZSystemTray::ClickAction() {
  // The flash state is read when the action runs, not when the button was released, so a flash
  // that begins during the wait decides which message is posted.
  PostDefault(m_icon->IsFlashing() ? L"vz.ui.msgprompt.openmsg" : L"vz.ui.framemgr.showcustomframe");
}

void CVZSystemTray::OnTrayTimer(UINT_PTR id) {
  switch (id) {
    case kTimerCreate:
      RetryCreateTrayIcon();
      break;
    case kTimerPreview:
      StartPreview();
      break;
    case kTimerClosePreview:
      CheckClosePreview();
      break;
    case kTimerHover:
      // The check repeats every 30 ms while the cursor rests. Once it has gone, both timers end
      // and m_uPreviewTimer is cleared, so the next visit can arm a preview.
      if (!CursorAtHoverPoint()) {
        KillTimer(m_hWnd, kTimerHover);
        KillTimer(m_hWnd, kTimerPreview);
        m_uPreviewTimer = 0;
      }
      break;
    case kTimerClick:
      // Clearing the mark makes the next release count as a first click again. The timer is killed
      // because it would otherwise repeat the action.
      m_dwFirstClick = 0;
      KillTimer(m_hWnd, kTimerClick);
      ClickAction();
      break;
    case kTimerLateClick:
      m_dwFirstClick = 0;
      KillTimer(m_hWnd, kTimerLateClick);
      ClickAction();
      break;
    default:
      break;
  }
}

void CVZSystemTray::StartPreview() {
  // Returning before KillTimer leaves the 100 ms timer running, so a cursor still on the move is
  // tested again at the next tick. A flash takes precedence over a waiting re-login.
  if (!CursorAtHoverPoint() || m_bMenuOpen) return;
  KillTimer(m_hWnd, kTimerPreview);
  if (m_icon->IsFlashing()) {
    PostDefault(L"biz.bench.msgprompt.startpreview");
  } else if (ReloginPending()) {
    PostDefault(L"biz.ui.Loginremindpage.remind");
  }
  KillTimer(m_hWnd, kTimerClosePreview);
  SetTimer(m_hWnd, kTimerClosePreview, 1000, nullptr);
}

void CVZSystemTray::CheckClosePreview() {
  // While the cursor rests on the icon nothing is closed, and the one-second timer asks again.
  if (!GetRootComponent() || CursorAtHoverPoint()) return;
  if (m_icon->IsFlashing()) {
    PostDefault(L"biz.bench.msgprompt.closepreview");
  } else if (ReloginPending()) {
    PostDefault(L"biz.ui.Loginremindpage.hide");
  }
  KillTimer(m_hWnd, kTimerHover);
  KillTimer(m_hWnd, kTimerPreview);
  m_uPreviewTimer = 0;
}

// ---- the menu -----------------------------------------------------------------------------------

LRESULT CVZSystemTray::OnMenuDestroyed(IUIComponent* component, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CVZSystemTray*>(context)->m_bMenuOpen = 0;
  if (CUIDefaultEventPoint* point = CUICallHelper(component).UIEventPointInterface()) point->ClearEvent();
  return 0;
}

void CVZSystemTray::ShowTrayMenu() {
  POINT pt{0, 0};
  // The position is taken before the menu is loaded, so the menu opens where the click was even if
  // the cursor moves meanwhile.
  GetCursorPos(&pt);
  if (!m_menu.Load(GetSkinID(), L"mainframe\\traymenu.xml", L"ID_MENU_TRAYMENU")) return;
  if (m_icon->IsFlashing()) {
    // The flag marks only a menu opened while the icon flashes. It holds back the preview until
    // OnMenuDestroyed clears it.
    m_bMenuOpen = 1;
    SendDefault(L"biz.hide.msgprompt");
    if (CUIDefaultEventPoint* point = CUICallHelper(m_menu.GetMenu()).UIEventPointInterface())
      point->RegisterEvent(WM_DESTROY, &CVZSystemTray::OnMenuDestroyed, 1, this);
  }
  // Auto-reply and the status items need a QX login; opening windows and logging out need either
  // login. The exit item is not in the table, so its state comes from the layout file.
  const BOOL any = AnyLogin() ? TRUE : FALSE;
  const BOOL im = VZCU_IsQXLogined() ? TRUE : FALSE;
  const struct {
    const wchar_t* id;
    BOOL enable;
  } items[] = {{L"ID_MAINMENU_AUTO_REPLY", im},       {L"ID_MITEM_STATUS_ONLINE", im},
               {L"ID_MITEM_STATUS_BUSY", im},         {L"ID_MITEM_STATUS_AWAY", im},
               {L"ID_MITEM_STATUS_INVISIBLE", im},    {L"ID_MITEM_OPEN_MAINFRAME", any},
               {L"ID_MITEM_OPEN_SYSTEM_SETTING", any}, {L"ID_MAINMENU_LOGOUT", any}};
  for (const auto& item : items)
    if (IUIComponentPtr c = m_menu.GetMenuItem(item.id)) CUICallHelper(c).put_Enable(item.enable);
  // Passing the tray as the event point brings the chosen item back to DispatchEvent as a command
  // event.
  m_menu.TrackPopup(pt.x, pt.y, IUIEventPointPtr(static_cast<IUIEventPoint*>(this)), FALSE);
}

void CVZSystemTray::OnMenuAutoReply() {
  OpenSystemSettingAdapter(15, CString(), SettingsLoginFlag(), CString());
  Track(L"rightkey_autoreply");
}

void CVZSystemTray::OnMenuStatus(const wchar_t* id) {
  const wchar_t* suffix = SuffixAfter(id, L"ID_MITEM_STATUS_");
  const std::wstring part = suffix ? suffix : L"";
  // 9 stands for no known item: an unknown suffix leaves it in place, and the last line then
  // changes nothing.
  int status = 9;
  if (part == L"ONLINE") {
    status = 1;
    TrackList(L"OnTrayActionStatusFree");
  } else if (part == L"BUSY") {
    status = 2;
    TrackList(L"OnTrayActionStatusBusy");
  } else if (part == L"AWAY") {
    status = 3;
    TrackList(L"OnTrayActionStatusAway");
  } else if (part == L"INVISIBLE") {
    status = 7;
    TrackList(L"OnTrayActionStatusInvisible");
  }
  const int current = IMCM_GetSelfStatus();
  // The dialog call stands last so that it opens only for a real change to away by a user who
  // passes IsZorChnUser. A false result keeps the present status.
  if (status == 3 && status != current && IsZorChnUser(VZCU_GetCurSiteUserID()) && !ShowCloseGuideToMobileDlg(nullptr))
    return;
  if (status != current && status != 9) IMCM_ChangeSelfStatus(status);
}

void CVZSystemTray::OnMenuOpen(const wchar_t* id) {
  const wchar_t* suffix = SuffixAfter(id, L"ID_MITEM_OPEN_");
  const std::wstring part = suffix ? suffix : L"";
  if (part == L"MAINFRAME") {
    PostDefault(L"vz.ui.framemgr.showmainframe");
    Track(L"rightkey_main");
  } else if (part == L"SYSTEM_SETTING") {
    OpenSystemSettingAdapter(0, CString(), SettingsLoginFlag(), CString());
    Track(L"rightkey_settings");
  }
}

void CVZSystemTray::OnMenuLogout() {
  TrackList(L"OnTrayActionLogout");
  PostDefault(L"im.ui.reqlogout");
}

void CVZSystemTray::OnMenuExit() {
  TrackList(L"OnTrayActionQuit");
  SendDefault(L"im.ui.reqexit");
}

HRESULT CVZSystemTray::OpenSystemSettingAdapter(int nPage, CString strSubPage, BOOL bLoggedIn, CString strTabId) {
  const _bstr_t name(L"SystemSettingAdapter");
  VARIANT_BOOL existed = VARIANT_FALSE;
  // Must be asked before ZqGetInstance, which creates a missing adapter; afterwards the answer
  // could no longer tell a new window from an existing one.
  HasCoreObject(GetCorePtr(), CLSID_SystemSettingAdapter, name, &existed);
  ISystemSettingAdapter* adapter = nullptr;
  const HRESULT hr = ZqGetInstance(GetCorePtr(), CLSID_SystemSettingAdapter, name, __uuidof(ISystemSettingAdapter),
                                   reinterpret_cast<void**>(&adapter));
  // A success code with a null adapter also returns here, so success alone does not prove that a
  // window was shown.
  if (FAILED(hr) || !adapter) return hr;
  // Page, login state, sub-page and tab are handed over before either show call, so the window has
  // them when it appears.
  adapter->SetTabIndex(nPage);
  adapter->SetIsLogin(bLoggedIn ? VARIANT_TRUE : VARIANT_FALSE);
  if (!strSubPage.IsEmpty()) adapter->SetSubPage(_bstr_t(static_cast<const wchar_t*>(strSubPage)));
  if (!strTabId.IsEmpty()) adapter->SelectTab(nPage, _bstr_t(static_cast<const wchar_t*>(strTabId)));
  if (existed) {
    adapter->ShowExisting();
  } else {
    adapter->ShowNew();
  }
  adapter->Activate();
  // Gives back the reference obtained from ZqGetInstance; the pointer must not be used after this.
  adapter->Release();
  return hr;
}

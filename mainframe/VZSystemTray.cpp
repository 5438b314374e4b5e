#include "mainframe/VZSystemTray.h"

#include <cwchar>

#include "core/Logging.h"
#include "core/UiText.h"

QX_DEFINE_LOGGER(g_log, L"VZSystemTray");

CVZSystemTray::CVZSystemTray() : CUIEventImpl<CVZSystemTray>(L"mainframe\\VZSystemTray.xml", L"ID_SYSTEM_TRAY") {}

CVZSystemTray::~CVZSystemTray() { DeleteTrayIcon(); }

HRESULT CVZSystemTray::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                     LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    AddTrayIcon();
    *handled = TRUE;
    return S_OK;
  }
  return CUIEventImpl<CVZSystemTray>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void CVZSystemTray::AddTrayIcon() {
  if (m_bIconAdded) return;
  HWND wnd = GetHwnd();
  if (!wnd) return;
  if (!m_hIcon) m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(1));
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = wnd;
  data.uID = kIconId;
  data.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  data.uCallbackMessage = kCallbackMessage;
  data.hIcon = m_hIcon;
  const CString tip = LoadUiTextOrEmpty(L"vz.shorttitle");
  std::wcsncpy(data.szTip, tip, sizeof data.szTip / sizeof data.szTip[0] - 1);
  m_bIconAdded = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
  if (m_bIconAdded) m_hIconWnd = wnd;
  else LogWrite(g_log, 1, L"Shell_NotifyIcon add failed");
}

void CVZSystemTray::StopFlash() {
  HWND wnd = m_hIconWnd ? m_hIconWnd : GetHwnd();
  if (!wnd) return;
  FLASHWINFO info{};
  info.cbSize = sizeof info;
  info.hwnd = wnd;
  info.dwFlags = FLASHW_STOP;
  FlashWindowEx(&info);
}

void CVZSystemTray::DeleteTrayIcon() {
  StopFlash();
  if (m_bIconAdded) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof data;
    data.hWnd = m_hIconWnd;
    data.uID = kIconId;
    if (!Shell_NotifyIconW(NIM_DELETE, &data) && !Shell_NotifyIconW(NIM_DELETE, &data))
      LogWrite(g_log, 1, L"Shell_NotifyIcon delete failed");
    m_bIconAdded = false;
    m_hIconWnd = nullptr;
  }
  if (m_hIcon) {
    DestroyIcon(m_hIcon);
    m_hIcon = nullptr;
  }
}

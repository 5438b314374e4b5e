// The notification-area icon and the hidden window that receives its notifications. The frame
// manager makes one at start-up (a new object, one reference) and loads its window
// (LoadUIComponent with no parent), which adds the icon; DeleteTrayIcon takes the icon away at exit.
#pragma once
#include "core/UIBases.h"

class CVZSystemTray : public CBusMsgHandler<CVZSystemTray, 1>, public CUIEventImpl<CVZSystemTray> {
 public:
  static void RegisterBusMessages(BusBase& /*bus*/) {}

  CVZSystemTray();
  ~CVZSystemTray() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Stops the icon's flashing, removes the icon (one retry when the first removal fails) and
  // destroys its picture.
  void DeleteTrayIcon();

  // The icon's id and the window message its notifications arrive with.
  static constexpr UINT kIconId = 1;
  static constexpr UINT kCallbackMessage = WM_USER + 0x100;

 private:
  void AddTrayIcon();
  void StopFlash();

  HICON m_hIcon = nullptr;
  HWND m_hIconWnd = nullptr;  // the window the icon was added with
  bool m_bIconAdded = false;
};

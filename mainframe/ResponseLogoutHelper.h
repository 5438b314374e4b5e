// The base of modal dialogs that must not outlive the session they were opened in: a logout, a
// kick or a session error closes the dialog's window, so its modal run ends without an OK.
//
//   class CFooDlg : public ResponseLogoutHelper<CFooDlg>, public CUIEventImpl<CFooDlg> { ... };
//
// T keeps its window base (CUIEventImpl<T>) directly after the helper; the helper reaches the
// dialog's window through that base's root component. GUI thread only: the bus delivers the three
// messages there, and WM_CLOSE is posted, so the modal loop ends the dialog in its own turn.
#pragma once
#include "core/BusMsgHandler.h"
#include "core/UIBases.h"
#include "platform/ui/winuser.h"

template <class T>
class ResponseLogoutHelper : public CBusMsgHandler<ResponseLogoutHelper<T>, 1> {
 public:
  typedef CBusMsgHandler<ResponseLogoutHelper<T>, 1> LogoutBusBase;

  static void RegisterBusMessages(LogoutBusBase& bus) { RegisterLogoutMessages(bus); }
  static void RegisterLogoutMessages(LogoutBusBase& bus) {
    bus.AddRegisterMessage(L"im.biz.vzlogin.logout", &ResponseLogoutHelper::OnSessionEnd, 3, true);
    bus.AddRegisterMessage(L"im.biz.login.vzkicked", &ResponseLogoutHelper::OnSessionEnd, 3, true);
    bus.AddRegisterMessage(L"im.biz.login.sessionerror", &ResponseLogoutHelper::OnSessionEnd, 3, true);
  }

  virtual ~ResponseLogoutHelper() = default;

  // Posts WM_CLOSE to the dialog's window when it has one that lives; nothing otherwise.
  virtual void CloseOnLogout() {
    IUIComponent* root = static_cast<T*>(this)->GetRootComponent();
    if (!root) return;
    HWND hwnd = CUICallHelper(root).get_Hwnd();
    if (hwnd && IsWindow(hwnd)) PostMessageW(hwnd, WM_CLOSE, 0, 0);
  }

 private:
  void OnSessionEnd() { CloseOnLogout(); }
};

// The classic site-account login page: the current user's nick, one password box and a login
// button. It posts "im.ui.login.startlogin" with the encrypted password and shows the login errors
// the classic login frame hands it in the page's tip.
#pragma once
#include <memory>

#include "core/BusMsgHandler.h"
#include "core/UIEventImpl.h"
#include "login/LoginPassword.h"
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/ui/tooltip.h"

// The text key of a network error code ("LoginError." and a suffix; "neterror" for other codes).
CString QXNetErrorKey(int code);

// What the page does for one authentication error.
struct QXAuthErrorAction {
  enum Display { kTip, kWarningDialog, kNoTip };
  enum Focus { kNone, kPlainInput, kCurrentControl };
  Display display = kTip;
  Focus focus = kPlainInput;
  CString text;  // the tip's text (for the warning dialog: the dialog's)
};
// codes 3 and 7 count as 8; mode is the run's context-mode name.
QXAuthErrorAction QXAuthErrorFor(int code, const CString& remark, const CString& nick, const CString& site,
                                 const CString& mode);
// The warning dialog's text: the part between the first "<p>" and the first "</p>" when both
// occur, else the whole remark.
CString QXWarningTextOfRemark(const CString& remark);

class CQXLoginPage : public CBusMsgHandler<CQXLoginPage, 1>,
                     public CUIEventImpl<CQXLoginPage>,
                     public CUIMessageFilterImpl<CQXLoginPage> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CQXLoginPage();
  ~CQXLoginPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  // kind 0: network error (the tree's root value is the code); kind 1: authentication error
  // ("errcode", "remark"); other kinds do nothing.
  void ShowLoginError(IUnknown* param, int kind);
  void ShowLoginResult(IUnknown* param, int kind) { ShowLoginError(param, kind); }
  void ExecLogin();

  BOOL IsSecureEdit() const { return m_bSecureEdit; }
  // The tip as shown: its title, a blank and its text (the text alone without a title); empty
  // while it is hidden.
  CString GetTipText() const;
  // Shows the Caps Lock warning when check is set and Caps Lock is on; otherwise hides a shown one.
  void UpdateCapsLockTip(bool check);

 private:
  void OnCreateFinish(IUIComponent* component);
  void OnDestroy();
  void OnSkinColorChanged(const _bstr_t& msg, IUnknownPtr param);
  // The focus hook's messages: the secure edit got or lost the focus.
  void OnLoginPageSetFocus(const _bstr_t& msg, IUnknownPtr param);
  void OnLoginPageKillFocus(const _bstr_t& msg, IUnknownPtr param);
  _bstr_t EncryptLoginPassword();
  void ShowNetError(IXParam* param);
  void ShowAuthError(IXParam* param);
  void ShowErrorTip(const CString& key);
  void ShowPageTip(const CString& text, const CString& title);
  void HideTip();
  void ShowWarningDialog(const CString& text);
  // The external-command dispatcher has no current user after a failed IM login.
  void ClearDispatcherUser();
  void SetHeaderImage(const CString& longId);
  IUIComponentPtr Child(const wchar_t* id) const;
  IUIComponentPtr PasswordControl() const;
  void FocusAndSelect(IUIComponent* control);
  // The plain input gives its text to one read of the page's own (EncryptLoginPassword) only.
  static LRESULT OnPasswordKeyUp(IUIComponent* component, UINT message, WPARAM wParam, LPARAM lParam, void* context,
                                 BOOL* handled);
  void MakeToolTip();
  static LRESULT GuardPasswordRead(IUIComponent* component, UINT message, WPARAM wParam, LPARAM lParam, void* context,
                                   BOOL* handled);

  // Made by a first warning or error; until then nothing, the Caps Lock tip included, is shown.
  std::unique_ptr<CNewToolTip> m_spToolTip;
  CString m_strTipTitle;
  BOOL m_bSecureEdit = 1;
  CLoginPasswordBox m_password;
  // This page's own focus hook (secure mode), so that another page's end cannot remove it.
  HHOOK m_hFocusHook = nullptr;
};

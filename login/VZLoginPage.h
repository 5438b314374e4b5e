// The account and password page of the login frame: the account box, the password box, the three
// check boxes, the login button and, for a client too old to log in, the update button. Its button posts the start request ("im.ui.vzlogin.startlogin")
// with the password in the service's cipher; the frame's entries bring it back after a result.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"
#include "login/LoginPassword.h"
#include "login/LoginRecords.h"
#include "login/VZUpdateWnd.h"
#include "platform/base/cstring.h"

class CVZLoginPage : public CBusMsgHandler<CVZLoginPage, 0>, public CUIEventImpl<CVZLoginPage> {
 public:
  // Page modes: 0 account view, 1 logging in (the button does nothing), 2 security verification,
  // 3 check code, 5 QR-code login, 6 not yet shown.
  enum { kModeAccount = 0, kModeLoggingIn = 1, kModeVerify = 2, kModeCheckCode = 3, kModeQrLogin = 5, kModeNone = 6 };

  CVZLoginPage(const _bstr_t& presetUserId, const CString& startMode);

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  void ReselectPresetUser();
  void ReturnToLogin(const _bstr_t& uid, bool clearPassword);
  void ReturnToLoginOnError(const _bstr_t& uid, int code, bool clearPassword);
  void ReturnToLoginOnKick(const _bstr_t& uid, const _bstr_t& text, bool clearPassword);
  void ShowSecurityVerify(const _bstr_t& uid, IUnknownPtr param, bool flag);
  void ShowSecurityCodeArea(const CString& checkCodeId, const CString& url, bool refresh);
  void Go2QrLogin();
  // The frame's window to the front and active.
  void BringWindowToFront();
  void HideCapsLockTip() {}

  int GetPageMode() const { return m_nPageMode; }
  const CString& GetStartMode() const { return m_strStartMode; }
  const _bstr_t& GetPresetUserId() const { return m_bstrPresetUserId; }
  CVZUpdateWnd* GetUpdateWnd() const { return m_pUpdateWnd.get(); }

 private:
  void OnCreateFinish(IUIComponent* root);
  void SetPageMode(int mode) { m_nPageMode = mode; }
  void ExecuteLogin();
  void ShowWarning(const CString& text);
  // The box's state by its command 57; 0 when it cannot be read.
  int CheckState(const wchar_t* id) const;
  void OnQXLoginCheckBox();
  void OnSavePassCheckBox();
  void OnAutoLoginCheckBox();
  // Code 914 (the version is too old to log in): the update button replaces the login buttons.
  bool ShowUpdateButtonForError(int code);
  void OnUpdateButton();
  IUIComponentPtr Child(const wchar_t* id) const;

  _bstr_t m_bstrPresetUserId;
  CString m_strStartMode;
  int m_nPageMode = kModeNone;
  CLoginPasswordBox m_password;
  boost::intrusive_ptr<CVZUpdateWnd> m_pUpdateWnd;
};

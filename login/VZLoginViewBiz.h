// The login controller of the workbench edition: a window-less object that lives for the whole run
// between the login window and the login service. The login window never calls the service; it
// posts "im.ui.vzlogin.startlogin" with a LoginRequest, and the controller calls the service's
// start-login operation at once. The service answers by bus messages ("im.biz.login.*"), which the
// controller turns into the login window again (with a text) or its end. It also forwards logout
// and exit requests to the service once the frame manager (which sees them first) has let them
// pass.
//
// The login window here is a small one: the frame "mainframe\VZLoginFrame.xml" with the account
// page "mainframe\VZLoginpage.xml" loaded into it; its login button posts the start request with
// the account and password typed in its edits.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "login/LoginPassword.h"
#include "login/LoginRecords.h"
#include "platform/base/cstring.h"

class CVZLoginWindow;

class CVZLoginViewBiz : public CBusMsgHandler<CVZLoginViewBiz, 1> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CVZLoginViewBiz();
  ~CVZLoginViewBiz() override;

  // The login window (made when missing, else the open one), opened for the reason: "login" at
  // start-up, "logout" after a logout, empty from the error handlers.
  void ShowLoginPage(const CString& reason);
  // Brings the open login window forward; nothing without one.
  void ShowLoginFrame();
  // Called once per login when the frame manager builds the working state: logged in, the login
  // windows closed, the user's nick kept.
  void OnLoginFinished();
  // The login window is destroyed without asking to exit.
  void DestroyVZLoginFrame();
  // The classic (IM-site) login frame: not built in this edition yet, so there is nothing to close.
  void DestroyQXLoginFrame();

  // Bus handlers.
  void OnVZLoginOK(const _bstr_t& msg, IUnknownPtr param);
  void OnVZLoginErrortrigger(const _bstr_t& msg, IUnknownPtr param);
  void OnVZLoginAuthErrorerrormsg(const _bstr_t& msg, IUnknownPtr param);
  void OnVZKicked(const _bstr_t& msg, IUnknownPtr param);
  void OnVZExpired(const _bstr_t& msg, IUnknownPtr param);
  void OnTopIncredible(const _bstr_t& msg, IUnknownPtr param);
  void OnReqLogout(const _bstr_t& msg, IUnknownPtr param);
  void OnReqExit(const _bstr_t& msg, IUnknownPtr param);
  void OnVZStartLogin_Task(const _bstr_t& msg, IUnknownPtr param);

  bool IsLogined() const { return m_bLogined; }
  // The open login window, or null.
  CVZLoginWindow* GetLoginWindow() const;
  const LoginRequest& GetLoginRequest() const { return m_loginRequest; }
  const _bstr_t& GetUid() const { return m_bstrUid; }
  const _bstr_t& GetNick() const { return m_bstrNick; }

 private:
  void CreateVZLoginPage(const _bstr_t& uid, const CString& reason);
  // The login window again, with the text under the account box.
  void ShowLoginWindowWithText(const CString& text);

  boost::intrusive_ptr<CVZLoginWindow> m_spVZLoginFrame;
  _bstr_t m_bstrNick;
  _bstr_t m_bstrUid;
  bool m_bLogined = false;
  LoginRequest m_loginRequest;
  bool m_bOfflineRemind = true;
};

// The small login window.
class CVZLoginWindow : public CBusMsgHandler<CVZLoginWindow, 0>, public CUIEventImpl<CVZLoginWindow> {
 public:
  CVZLoginWindow(const _bstr_t& uid, const CString& reason);

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // When set (the default), a window that goes away by itself (closed by the user) asks the client
  // to exit ("im.ui.reqexit").
  void SetExitOnDestroy(bool exit) { m_bExitOnDestroy = exit; }
  // The text under the account box ("ID_LOGIN_LOCKWARN_LABEL").
  void ShowLoginError(const CString& text);
  const CString& GetReason() const { return m_strReason; }
  // The window exists (its component was made and not destroyed).
  bool IsAlive() const { return GetHwnd() != nullptr; }

 private:
  HRESULT OnEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                  BOOL* handled);
  void OnCreated(IUIComponent* root);
  void ExecuteLogin();
  IUIComponentPtr Child(const wchar_t* id) const;

  _bstr_t m_bstrUid;
  CString m_strReason;
  bool m_bExitOnDestroy = true;
  IUIComponentPtr m_spPage;
  CLoginPasswordBox m_password;
};

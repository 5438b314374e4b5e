// The classic (IM-site) login frame: it has no window of its own. It holds the classic login page,
// the login step page (which replace each other) and the second verification dialog, hands the
// authentication-code step to the account-binding component and stops or cancels the IM login.
// The login controller owns it and calls it from its bus handlers, on the GUI thread.
#pragma once
#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/BusMsgHandler.h"
#include "platform/com/com.h"

class CQXLoginPage;
class CQXLoginStepPage;
class CTwiceVerifyWnd;

class CQXLoginFrame : public CBusMsgHandler<CQXLoginFrame, 1> {
 public:
  static void RegisterBusMessages(BusBase&) {}

  CQXLoginFrame();
  ~CQXLoginFrame() override;

  void BringToFront();
  // kind 0: the login error in param; kind 1: the authentication failure (param may be null).
  void ShowLoginResult(IUnknown* param, int kind);
  // Only while the login page is shown: the step page takes its place.
  void ShowStepPage();
  void Close();
  void OnUserCancel();
  void ShowAuthCode(IUnknown* param);
  // Sends "im.net.stoplogin" on the default bus and ends an open second verification.
  void StopLogin();
  // Runs the second verification as a modal dialog; returns when it has ended.
  void ShowSecondVerification(IUnknown* param);
  // Drops a leading "dodavero" site prefix.
  static void StripSitePrefix(std::wstring& account);

  CQXLoginPage* GetLoginPage() const { return m_spLoginPage.get(); }
  CQXLoginStepPage* GetStepPage() const { return m_spStepPage.get(); }
  CTwiceVerifyWnd* GetVerifyWnd() const { return m_spVerifyWnd.get(); }

 private:
  bool CreateLoginPageObject();
  bool CreateStepPageObject();
  bool CreateVerifyWndObject();
  void EnsureLoginPage();
  void DestroyLoginPage();
  void DestroyStepPage();

  boost::intrusive_ptr<CQXLoginPage> m_spLoginPage;
  boost::intrusive_ptr<CQXLoginStepPage> m_spStepPage;
  boost::intrusive_ptr<CTwiceVerifyWnd> m_spVerifyWnd;
  bool m_bInVerifyDialog = false;
};

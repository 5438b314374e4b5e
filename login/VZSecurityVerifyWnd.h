// The security-verification window of the account page: a login that the server wants confirmed
// again is proven by a code sent to the account's phone or by a confirmation on the mobile client
// (one click). Requests go to the phone-verification and QR-login services; their outcomes come
// back as bus messages. Failures go to the login frame's error line, except the one-click ones,
// which the window shows itself. Everything runs on the GUI thread.
#pragma once
#include <memory>

#include "core/UIBases.h"
#include "core/XParamHelpers.h"
#include "platform/base/cstring.h"

// The verification products the server offers for the login.
struct SecurityProductInfo {
  bool phone = false;
  bool qxpendra = false;  // one-click offered: the window opens in one-click mode
  CString phoneNo;        // as the server sends it for display (masked)
  CString kelvorparam;    // handed to the QR-login service for the one-click check

  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

class CVZSecurityVerifyWnd : public CBusMsgHandler<CVZSecurityVerifyWnd, 1>,
                             public CUIEventImpl<CVZSecurityVerifyWnd>,
                             public CUIMessageFilterImpl<CVZSecurityVerifyWnd> {
 public:
  static constexpr UINT_PTR kResendTimer = 10001;
  static constexpr int kResendSeconds = 60;
  static constexpr LONG kOneClickKind = 2;

  static void RegisterBusMessages(BusBase& bus);

  CVZSecurityVerifyWnd();
  ~CVZSecurityVerifyWnd() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // The products of the attempt (a tree holding a SecurityProductInfo); null changes nothing.
  void SetProductInfo(IUnknownPtr param);
  // The confirm action; also the login frame's Enter while the window shows.
  void OnVerifyOk();

  // Bus handlers.
  void OnSendCheckCodeOk(const _bstr_t& msg, IUnknownPtr param);
  void OnSendCheckCodeError(const _bstr_t& msg, IUnknownPtr param);
  void OnSendCheckCodeInvalid(const _bstr_t& msg, IUnknownPtr param);
  void OnSecurityLoginError(const _bstr_t& msg, IUnknownPtr param);
  void OnOneClickAuthResult(const _bstr_t& msg, IUnknownPtr param);

  const SecurityProductInfo& GetProductInfo() const { return m_productInfo; }
  // Seconds left before a new code may be asked for.
  int GetResendCountdown() const { return m_nResendCountdown; }
  CPopupMenuHelper* GetMoreAuthTypeMenu() const { return m_moreAuthTypeMenu.get(); }

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnDestroy();
  // False: not a command of this window.
  bool OnCommand(WPARAM record);
  void ShowVerifyMode();
  void EnableVerifyButtons(bool on);
  void OnReqVerify();
  void OnResendTimer(UINT_PTR id);
  void ShowOneClickError(const CString& text, bool showMore);
  void OnMoreAuthType();
  void OnSwitchToPhone();
  void OnSwitchToOneClick();
  void OnRelogin();
  void OnHelp();

  IUIComponentPtr Control(const wchar_t* id) const;
  void ShowControl(const wchar_t* id, bool show) const;
  void EnableControl(const wchar_t* id, bool on) const;
  void SetCaption(const wchar_t* id, const CString& text) const;

  SecurityProductInfo m_productInfo;
  IUIComponentPtr m_pPhonePane;
  IUIComponentPtr m_pOneClickPane;
  IUIComponentPtr m_pOneClickErrorPane;
  int m_nResendCountdown = kResendSeconds;
  std::unique_ptr<CPopupMenuHelper> m_moreAuthTypeMenu;
};

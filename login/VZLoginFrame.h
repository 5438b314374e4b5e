// The workbench login frame: the top-level window that hosts, one at a time, the pages of the
// login road (account page, step window, role window, QR security page, ...) and switches between
// them on the login controller's calls. It makes no login decisions; closing it while it belongs
// to the login road asks the client to exit.
#pragma once
#include <boost/intrusive_ptr.hpp>

#include "core/UIBases.h"
#include "login/LoginRecords.h"
#include "login/VZLoginChildren.h"
#include "login/VZLoginErrorPage.h"
#include "login/VZLoginPage.h"
#include "login/VZQrSecurityPage.h"
#include "platform/base/cstring.h"

class CVZLoginFrame : public CBusMsgHandler<CVZLoginFrame, 1>,
                      public CUIEventImpl<CVZLoginFrame>,
                      public CUIMessageFilterImpl<CVZLoginFrame> {
 public:
  static void RegisterBusMessages(BusBase& bus);

  CVZLoginFrame(_bstr_t presetUserId, const CString& startMode);
  ~CVZLoginFrame() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // Entries of the login controller.
  void ShowStepPage();
  void ShowInitRoleWnd(const InitRoleInfo& info);
  void ShowErrorPage(_bstr_t text, int code, _bstr_t subCode);
  void ReturnToLoginPage(_bstr_t uid, int code, _bstr_t subCode, _bstr_t text, int ignored, bool clearPassword);
  void ReturnToLoginPageOnError(_bstr_t uid, int code, _bstr_t subCode, _bstr_t text, int ignored, bool clearPassword);
  void ShowKickedNotice(_bstr_t uid, _bstr_t text, bool clearPassword);
  void ShowSecurityVerify(_bstr_t uid, IUnknown* param, bool flag);
  void ShowNeedCheckCode(_bstr_t checkCodeId, _bstr_t url, bool refresh);
  void ShowQrSecurityPage(IUnknown* param);
  void ReselectPresetUser();
  void SetExitOnClose(bool exit) { m_bExitOnClose = exit; }

  // Bus handlers.
  void OnNewIntroduceComplete(const _bstr_t& msg, IUnknownPtr param);
  void OnLoginThemeChange(const _bstr_t& msg, IUnknownPtr param);
  void OnShowErrorPageMessage(const _bstr_t& msg, IUnknownPtr param);
  void OnClosePostInit(const _bstr_t& msg, IUnknownPtr param);

  // State, for the controller and tests.
  bool IsAlive() const { return GetHwnd() != nullptr; }
  const CString& GetStartMode() const { return m_strStartMode; }
  bool GetExitOnClose() const { return m_bExitOnClose; }
  const _bstr_t& GetBackgroundImage() const { return m_bstrBackgroundImage; }
  // The step window exists and is shown.
  bool IsStepShown() const { return m_pStepWnd && m_pStepWnd->IsShown(); }
  // The error line's text while the frame is tall enough to show it, else empty.
  CString GetErrorText() const;
  LONG GetFrameHeight() const;
  // Counts the entries that brought a page other than the step window forward.
  unsigned GetPageChanges() const { return m_nPageChanges; }
  CVZLoginPage* GetLoginPage() const { return m_pLoginPage.get(); }
  CVZLoginErrorPage* GetErrorPage() const { return m_pErrorPage.get(); }
  CVZLoginStepWnd* GetStepWnd() const { return m_pStepWnd.get(); }
  CVZInitRoleWnd* GetInitRoleWnd() const { return m_pInitRoleWnd.get(); }
  CVZNewIntroduceWnd* GetIntroduceWnd() const { return m_pIntroduceWnd.get(); }
  CVZQrSecurityPage* GetQrSecurityPage() const { return m_pQrSecurityPage.get(); }
  CVZPostInitWnd* GetPostInitWnd() const { return m_pPostInitWnd.get(); }

 private:
  HRESULT OnEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                  BOOL* handled);
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnClose();
  void OnSysCommand(WPARAM command);
  void OnSettingButton();
  void OnMainMenuButton();
  void OnAboutMenu();
  void OnFeedbackMenu();
  void OnExitMenu();
  void OnInitRoleButton();
  void OnQrLoginButton();
  void OnQrSecurityReturn();

  // Makes the child when its holder is empty; true when one was made.
  template <class T>
  bool CreateLoginChildWindow(boost::intrusive_ptr<T>& holder);
  // Made when missing, then loaded into the frame's root component.
  template <class T>
  void EnsureChildLoaded(boost::intrusive_ptr<T>& holder);
  void EnsureLoginPage();
  // Step window and QR security page hidden, the account page (made when missing) shown.
  void BringLoginPageBack();
  void SetFrameHeight(LONG height);

  boost::intrusive_ptr<CVZLoginPage> m_pLoginPage;
  boost::intrusive_ptr<CVZLoginErrorPage> m_pErrorPage;
  boost::intrusive_ptr<CVZLoginStepWnd> m_pStepWnd;
  boost::intrusive_ptr<CVZNewIntroduceWnd> m_pIntroduceWnd;
  boost::intrusive_ptr<CVZInitRoleWnd> m_pInitRoleWnd;
  boost::intrusive_ptr<CVZPostInitWnd> m_pPostInitWnd;
  boost::intrusive_ptr<CVZQrSecurityPage> m_pQrSecurityPage;
  CString m_strStartMode;
  _bstr_t m_bstrPresetUserId;
  bool m_bExitOnClose = true;
  _bstr_t m_bstrBackgroundImage;
  unsigned m_nPageChanges = 0;
  // The main menu while it shows (and until the next one replaces it).
  CPopupMenuHelper m_mainMenu;
};

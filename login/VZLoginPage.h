// The account and password page of the login frame: the account box with its saved accounts, the
// password box, the three check boxes, the status button, the login button and, for a client too
// old to log in, the update button. Its start request ("im.ui.vzlogin.startlogin") carries the
// password in the service's cipher; the frame's entries bring it back after a result. At start-up it logs in by itself with the first saved account
// when that account asks for it.
#pragma once
#include <boost/function.hpp>
#include <boost/intrusive_ptr.hpp>
#include <list>
#include <memory>

#include "core/UIBases.h"
#include "login/LoginPassword.h"
#include "login/LoginRecords.h"
#include "login/UserSearchListView.h"
#include "login/VZQrLoginPage.h"
#include "login/VZSecurityCodeWnd.h"
#include "login/VZSecurityVerifyWnd.h"
#include "login/VZUpdateWnd.h"
#include "platform/base/cstring.h"
#include "platform/ui/tooltip.h"

// The grey hint text of the account box while it is empty.
class UserIdCueBanner {
 public:
  static constexpr ULONG kBannerColour = 0xC0C7D1;
  static constexpr ULONG kTextColour = 0x4A4A4A;

  UserIdCueBanner();
  void SetComponent(IUIComponent* box) { m_pBox = box; }
  // The box's text trimmed; empty while the banner shows or without a box.
  CString GetText() const;
  void ShowBannerIfEmpty();
  void EnterEditMode();
  void SetText(const CString& text);
  bool IsBannerShown() const { return !m_bShownText; }

 private:
  bool m_bShownText = true;
  CString m_strBannerText;
  IUIComponentPtr m_pBox;
};

class CVZLoginPage : public CBusMsgHandler<CVZLoginPage, 1>,
                     public CUIEventImpl<CVZLoginPage>,
                     public CUIMessageFilterImpl<CVZLoginPage> {
 public:
  // Page modes: 0 account view, 1 logging in (the button does nothing), 2 security verification,
  // 3 update, 4 check code, 5 QR-code login, 6 not yet shown.
  enum {
    kModeAccount = 0,
    kModeLoggingIn = 1,
    kModeVerify = 2,
    kModeUpdate = 3,
    kModeCheckCode = 4,
    kModeQrLogin = 5,
    kModeNone = 6
  };
  static constexpr UINT_PTR kInitTimer = 1000;

  static void RegisterBusMessages(BusBase& bus);

  CVZLoginPage(_bstr_t presetUserId, const CString& startMode);
  ~CVZLoginPage() override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  // Entries of the login frame.
  void ReselectPresetUser();
  void ReturnToLogin(_bstr_t uid, bool clearPassword);
  void ReturnToLoginOnError(_bstr_t uid, int code, bool clearPassword);
  void ReturnToLoginOnKick(_bstr_t uid, _bstr_t text, bool clearPassword);
  void ShowSecurityVerify(_bstr_t uid, IUnknownPtr param, bool flag);
  void ShowSecurityCodeArea(const CString& checkCodeId, const CString& url, bool refresh);
  void Go2QrLogin();
  void Switch2NormalLogin();
  // Tests: the process-wide first-start and UI plug-in flags as a new process has them.
  static void ResetRunFlagsForTesting();
  void BringWindowToFront();
  // Forces the window to the foreground (the frame uses it while it has no account page).
  static void BringWindowToFront(HWND window);
  void HideCapsLockTip();

  void SetPageMode(int mode);
  // Code 914 swaps the login and QR buttons for the update button; true then.
  bool ShowUpdateButtonForError(int code);
  void UpdateCapsLockTip(bool check);
  void SetPasswordBoxLook(bool normal);

  // Bus handlers.
  void OnLoginPageSetFocus(const _bstr_t& msg, IUnknownPtr param);
  void OnLoginPageKillFocus(const _bstr_t& msg, IUnknownPtr param);
  void OnIconClicked(const _bstr_t& msg, IUnknownPtr param);

  // State, for the frame and tests.
  int GetPageMode() const { return m_nPageMode; }
  int GetLoginState() const { return m_nLoginState; }
  const CString& GetStartMode() const { return m_strStartMode; }
  const _bstr_t& GetPresetUserId() const { return m_bstrPresetUserId; }
  CVZUpdateWnd* GetUpdateWnd() const { return m_pUpdateWnd.get(); }
  const SavedLoginUser& GetCurrentUser() const { return m_curUser; }
  const std::list<SavedLoginUser>& GetSavedUsers() const { return m_lstSavedUsers; }
  const UserIdCueBanner& GetBanner() const { return m_userIdBanner; }
  CNewToolTip* GetCapsLockTip() const { return m_capsLockTip.get(); }
  bool IsSecureEdit() const { return m_bSecureEdit != 0; }
  CVZQrLoginPage* GetQrLoginPage() const { return m_pQrLoginPage.get(); }
  CUserSearchListView* GetSearchList() const { return m_pSearchList.get(); }
  CVZSecurityCodeWnd* GetSecurityCodeWnd() const { return m_pSecurityCodeWnd.get(); }
  CVZSecurityVerifyWnd* GetSecurityVerifyWnd() const { return m_pSecurityVerifyWnd.get(); }

 private:
  LONG OnCreateFinish(IUIComponent* component, WPARAM created);
  void OnDestroy();
  void OnCommand(WPARAM record, bool* handled);
  void InitUserList();
  void InitUIUserInfo(const SavedLoginUser& user);
  void InitPortrait(const CString& longUserId);
  void InitPasswordEdit();
  void ChangeAppropriateFocusAndSel();
  void PreUIDelayLoad();
  void ExecuteLogin(const _bstr_t& checkCode);
  // The typed check code logs in; none asks for it on the error line.
  void OnSecurityCodeOk();
  void SelectSavedUser(const CString& loginId);
  void PostErrorLine(const CString& text);
  // The box's state by its command 57: 1 when ticked.
  int CheckState(IUIComponent* box) const;
  void OnQXLoginCheckBox();
  void OnSavePassCheckBox();
  void OnAutoLoginCheckBox();
  void OnUpdateButton();
  void OnVerifyCancel();
  void OnForgetPassword();
  bool IsSecurityVerifyShown() const;
  void ShowStatusMenu();
  void OnStatusMenuItem(const CString& commandId);
  void SetStatusImage(const wchar_t* image);
  void OnUserIdKillFocus(HWND next);
  void OnUserIdInputCommand(WORD code);
  // The saved-account drop list under the account box, made on first need.
  void CreateSearchList();
  bool IsSearchListVisible() const;
  void HideSearchList();
  // The saved accounts whose id contains the filter (all without one) into the drop list.
  void LoadUsers(const CString& filter);
  void OnUserIdButton();
  // The password box in use: the secure edit in secure mode, else the plain input.
  IUIComponentPtr PasswordBox() const;
  // A frame entry that came before the layout: kept, replayed once the layout exists.
  void KeepPendingShow(boost::function<void()> call);
  void RemoveFocusHook();
  void ShowChildControl(IUIComponent* parent, const wchar_t* id, LONG command);

  static LRESULT OnUserIdKeyDown(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);
  static LRESULT OnUserIdKeyUp(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);
  static LRESULT OnUserIdKillFocusMsg(IUIComponent*, UINT, WPARAM wParam, LPARAM, void* context, BOOL*);
  static LRESULT OnPasswordKeyUp(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);
  static LRESULT GuardTextRead(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL* handled);
  static LRESULT OnPasswordSetFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);
  static LRESULT OnPasswordKillFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);

  std::list<SavedLoginUser> m_lstSavedUsers;
  SavedLoginUser m_curUser;
  IUIComponentPtr m_pUserIdInput;
  IUIComponentPtr m_pSavePassCheck;
  IUIComponentPtr m_pAutoLoginCheck;
  IUIComponentPtr m_pQXLoginCheck;
  IUIComponentPtr m_pStatusButton;
  IUIComponentPtr m_pLockWarnLabel;
  UserIdCueBanner m_userIdBanner;
  std::shared_ptr<CNewToolTip> m_capsLockTip;
  std::unique_ptr<CPopupMenuHelper> m_statusMenu;
  boost::function<void()> m_fnPendingShow;
  // Queued copies of the pending call run only while this lives (reset at WM_DESTROY).
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
  CLoginPasswordBox m_password;  // its m_bSecureEdit and m_bAllowGetText are the page's flags
  BOOL& m_bSecureEdit = m_password.m_bSecureEdit;
  BOOL m_bUserIdKeyDown = 0;
  HHOOK m_hFocusHook = nullptr;
  bool m_bCapsTipShown = false;
  int m_nLoginState = 1;
  CString m_strStartMode;
  _bstr_t m_bstrPresetUserId;
  int m_nPageMode = kModeNone;
  boost::intrusive_ptr<CUserSearchListView> m_pSearchList;
  boost::intrusive_ptr<CVZUpdateWnd> m_pUpdateWnd;
  boost::intrusive_ptr<CVZQrLoginPage> m_pQrLoginPage;
  boost::intrusive_ptr<CVZSecurityCodeWnd> m_pSecurityCodeWnd;
  boost::intrusive_ptr<CVZSecurityVerifyWnd> m_pSecurityVerifyWnd;
};

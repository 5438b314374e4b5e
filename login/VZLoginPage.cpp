/*
 * Runs the account page of the login window: it fills the account box, password box and options
 * from the saved accounts, builds a login request from them and posts it on the message bus.
 * Creation looks up the controls, sets up the password box and starts a one-shot timer, whose tick
 * loads the saved accounts and may begin an automatic login. Later input arrives through
 * DispatchEvent, FilterMessage, control callbacks and bus handlers, which share m_curUser (the
 * selected account) and m_nPageMode. SetPageMode decides which panel, buttons and child windows
 * show. Frame entries that need the root component before it exists are kept and replayed after
 * creation.
 */
#include "login/VZLoginPage.h"

#include <boost/bind/bind.hpp>
#include <boost/intrusive_ptr.hpp>
#include <memory>
#include <vector>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/ServiceHelpers.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "login/PasswordFocusHook.h"
#include "login/ZoneMapCleanup.h"
#include "platform/services/appevent.h"
#include "platform/services/clientutils.h"
#include "platform/services/imcu.h"
#include "platform/services/loginservice.h"
#include "platform/services/qrlogin.h"
#include "platform/win/process.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_pageLog, L"ZEDav.VZLoginPage");

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));
_COM_SMARTPTR_TYPEDEF(IAppEventDispatcher, __uuidof(IAppEventDispatcher));

namespace {

constexpr wchar_t kFile[] = L"VZLoginPage";
constexpr wchar_t kDefaultPortrait[] = L"loginpage\\defportrait.png";
constexpr wchar_t kStatusPrefix[] = L"ID_MITEM_STATUS_";

// Set when the process starts: the first page of a run reports the delayed start-up once.
std::atomic<bool> g_firstStart{true};
// The UI plug-ins are loaded once per process.
bool g_uiPluginsLoaded = false;

struct Status {
  int state;
  const wchar_t* name;
  const wchar_t* image;
};
// The name is the tail of a menu command id: ID_MITEM_STATUS_BUSY matches BUSY and gives state 2.
// The first row doubles as the fallback image in StatusImage, so the order of the rows matters.
const Status kStatuses[] = {
    {1, L"ONLINE", L"loginpage\\workbrenchonline.png"},
    {2, L"BUSY", L"loginpage\\workbrenchbusy.png"},
    {3, L"AWAY", L"loginpage\\workbrenchleave.png"},
    {7, L"INVISIBLE", L"loginpage\\workbrenchhide.png"},
};

// An unknown status shows the online image.
const wchar_t* StatusImage(int state) {
  for (const Status& s : kStatuses)
    if (s.state == state) return s.image;
  return kStatuses[0].image;
}

CString Lowered(CString text) {
  text.MakeLower();
  return text;
}

CString TextOf(const _bstr_t& text) { return text.length() ? CString(static_cast<const wchar_t*>(text)) : CString(); }

bool IsShown(IUIComponent* component) {
  VARIANT_BOOL visible = VARIANT_FALSE;
  return component && SUCCEEDED(component->IsVisible(&visible)) && visible != VARIANT_FALSE;
}

}  // namespace

// ---- cue banner ---------------------------------------------------------------------------------

UserIdCueBanner::UserIdCueBanner() : m_strBannerText(LoadUiTextOrEmpty(L"UserNameForLogin_CurBanner")) {}

// The user's own text, trimmed. While the banner fills the box the result is empty, because the
// property read here would otherwise return the banner text as if it were an account id.
CString UserIdCueBanner::GetText() const {
  if (!m_pBox || !m_bShownText) return CString();
  auto* property = dynamic_cast<IUIProperty*>(m_pBox.GetInterfacePtr());
  _variant_t value;
  if (!property || FAILED(property->GetPropertyById(78, &value)) || value.vt != VT_BSTR) return CString();
  CString text(value.bstrVal ? value.bstrVal : L"");
  return text.Trim();
}

// Clearing m_bShownText first marks the box as holding the banner, so GetText reports empty from
// here on. A box with real text is left alone, which makes repeated calls harmless.
void UserIdCueBanner::ShowBannerIfEmpty() {
  if (!m_pBox || !GetText().IsEmpty()) return;
  m_bShownText = false;
  SetUIPropertyStringById(m_pBox, 78, m_strBannerText);
  SetUIPropertyVariantById(m_pBox, 552, _variant_t(static_cast<ULONG>(kBannerColour)));
}

// Turns the banner into an empty box, or leaves real text untouched: the text is wiped only when
// m_bShownText says that the banner is in it. The text colour is set in both cases.
void UserIdCueBanner::EnterEditMode() {
  if (!m_pBox) return;
  if (!m_bShownText) {
    m_bShownText = true;
    SetUIPropertyStringById(m_pBox, 78, L"");
  }
  SetUIPropertyVariantById(m_pBox, 552, _variant_t(static_cast<ULONG>(kTextColour)));
}

void UserIdCueBanner::SetText(const CString& text) {
  if (!m_pBox) return;
  // An empty text goes back to the banner. The box has to be emptied first, since
  // ShowBannerIfEmpty does nothing while GetText still finds something.
  if (text.IsEmpty()) {
    SetUIPropertyStringById(m_pBox, 78, text);
    ShowBannerIfEmpty();
    return;
  }
  // Edit mode comes before the write: it wipes a banner and sets m_bShownText, without which
  // GetText would hide the new text.
  EnterEditMode();
  SetUIPropertyStringById(m_pBox, 78, text);
}

// ---- page ---------------------------------------------------------------------------------------

void CVZLoginPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.loginpage.setfocus", &CVZLoginPage::OnLoginPageSetFocus, 3, true);
  bus.AddRegisterMessage(L"im.biz.loginpage.killfocus", &CVZLoginPage::OnLoginPageKillFocus, 3, true);
  bus.AddRegisterMessage(L"ims.ui.icon.clicked", &CVZLoginPage::OnIconClicked, 3, true);
}

// The preset account and the start mode are only stored here. InitUserList reads them once the
// init timer has fired, and ReturnToLogin and its siblings later replace the preset account.
CVZLoginPage::CVZLoginPage(_bstr_t presetUserId, const CString& startMode)
    : CUIEventImpl<CVZLoginPage>(L"mainframe\\VZLoginpage.xml", L"ID_VZLOGIN_PAGE"),
      m_strStartMode(startMode),
      m_bstrPresetUserId(presetUserId) {}

// Repeats part of OnDestroy for a page that goes away without having seen its root component's
// destroy event.
CVZLoginPage::~CVZLoginPage() {
  RemoveFocusHook();
  RemoveAllRegisteredMessage();
}

// The password box in use. InitPasswordEdit chooses between the two by setting m_bSecureEdit, so
// the answer is meaningful only after it has run.
IUIComponentPtr CVZLoginPage::PasswordBox() const {
  return m_bSecureEdit ? m_password.m_pSecurePasswordEdit : m_password.m_pPasswordInput;
}

HRESULT CVZLoginPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    switch (event) {
      case qx::ui::kEventCreated:
        *result = OnCreateFinish(component, wParam);
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventDestroyed:
        // Destroy events of other components are passed on without cleanup; only the page's own
        // root ends the page.
        if (component && component == GetRootComponent()) OnDestroy();
        break;
      case qx::ui::kEventTimer:
        if (wParam == kInitTimer) {
          // Killed before the work, so the timer fires once and a slow InitUserList is not entered
          // again by a later tick.
          KillTimer(GetHwnd(), kInitTimer);
          InitUserList();
        }
        *handled = TRUE;
        return S_OK;
      case qx::ui::kEventCommand: {
        bool done = false;
        OnCommand(wParam, &done);
        if (done) {
          *handled = TRUE;
          return S_OK;
        }
        break;
      }
      default:
        break;
    }
  } catch (const _com_error& e) {
    // COM errors stop here and do not reach the caller. The event then counts as processed with
    // S_OK, while *handled keeps whatever value it had when the error was thrown.
    LogWrite(g_pageLog, 1, L"CVZLoginPage::DispatchEvent %ld failed(%x)", event, e.Error());
    return S_OK;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

// Maps a command to its handler by control id. *handled starts as true and is reset only at the
// very end, so each early return reports the command as taken; DispatchEvent passes the rest to
// the base class.
void CVZLoginPage::OnCommand(WPARAM record, bool* handled) {
  struct Command {
    const wchar_t* id;
    void (CVZLoginPage::*handler)();
  };
  static const Command kCommands[] = {
      {L"ID_BUTTON_STATUS", &CVZLoginPage::ShowStatusMenu},
      {L"ID_BUTTON_UPDATE", &CVZLoginPage::OnUpdateButton},
      {L"ID_BUTTON_VERIFY_CANCEL", &CVZLoginPage::OnVerifyCancel},
      {L"ID_LOGIN_QXLOGIN_CHECKBOX", &CVZLoginPage::OnQXLoginCheckBox},
      {L"ID_LOGIN_SAVEPASS_CHECKBOX", &CVZLoginPage::OnSavePassCheckBox},
      {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", &CVZLoginPage::OnAutoLoginCheckBox},
  };
  *handled = true;
  if (IsEventFromControl(record, L"ID_BUTTON_LOGIN")) return ExecuteLogin(_bstr_t(L""));
  if (IsEventFromControl(record, L"ID_QRLOGIN_RETURN")) return Switch2NormalLogin();
  for (const Command& c : kCommands)
    if (IsEventFromControl(record, c.id)) return (this->*c.handler)();
  // Commands of both password boxes are swallowed on purpose: no handler runs, yet they count as
  // handled.
  if (IsEventFromControl(record, L"ID_LOGIN_PASSWORD_INPUT") || IsEventFromControl(record, L"ID_LOGIN_PASSWORD_ZOREDIT"))
    return;
  if (IsEventFromControl(record, L"ID_LOGIN_PASSHELP_BUTTON")) return OnForgetPassword();
  if (IsEventFromControl(record, L"ID_LOGIN_USERID_BUTTON")) return OnUserIdButton();
  if (IsEventFromControl(record, L"ID_LOGIN_USERID_INPUT")) return OnUserIdInputCommand(GetCommandNotifyCode(record));
  if (IsEventFromControl(record, L"ID_BUTTON_SECURITYCODE_OK")) return OnSecurityCodeOk();
  // Status menu items share one prefix and are told apart later by OnStatusMenuItem.
  // ID_BUTTON_STATUS does not carry this prefix and was already matched in the table above.
  if (HasControlIdPrefix(record, kStatusPrefix)) {
    const auto* r = reinterpret_cast<const UICommandRecord*>(record);
    return OnStatusMenuItem(r && r->id ? CString(r->id) : CString());
  }
  *handled = false;
}

LONG CVZLoginPage::OnCreateFinish(IUIComponent* component, WPARAM created) {
  // Create events of other components skip the whole set-up and only reach the trace at the end.
  if (IsOwnCreateEvent(component, created)) {
    IUacClientPtr uac;
    GetUACClient(uac);
    TrackUACEvent(uac, 20, L"main", 0);
    PerfTraceScope scope(1, 1, L"CVZLoginPage_OnCreateFinished", {}, kFile, L"CVZLoginPage::OnCreateFinish", 140);
    SetRootComponent(component);
    try {
      IUIComponent* root = GetRootComponent();
      // std::addressof is needed because operator& of a COM smart pointer releases the held
      // interface and yields the address of the raw pointer, not of the smart pointer itself.
      struct Lookup {
        const wchar_t* id;
        IUIComponentPtr* field;
      } lookups[] = {
          {L"ID_LOGIN_USERID_INPUT", std::addressof(m_pUserIdInput)},     {L"ID_LOGIN_SAVEPASS_CHECKBOX", std::addressof(m_pSavePassCheck)},
          {L"ID_LOGIN_AUTOLOGIN_CHECKBOX", std::addressof(m_pAutoLoginCheck)}, {L"ID_LOGIN_QXLOGIN_CHECKBOX", std::addressof(m_pQXLoginCheck)},
          {L"ID_BUTTON_STATUS", std::addressof(m_pStatusButton)},         {L"ID_LOGIN_LOCKWARN_LABEL", std::addressof(m_pLockWarnLabel)},
      };
      for (const Lookup& l : lookups) {
        IUIComponentPtr found;
        // A child that cannot be found throws, which skips the rest of this block: banner, key
        // callbacks, password box and kept call. The timer and the steps after the catch still
        // run.
        CheckHResult(root->FindChild(l.id, &found));
        *l.field = found;
      }
      // In this variant the check box is hidden and the status button moves to its left edge, so
      // that no gap remains.
      if (IsVentroVZVersion()) {
        m_pQXLoginCheck->Show(SW_HIDE);
        CUICallHelper(m_pStatusButton).put_Left(CUICallHelper(m_pQXLoginCheck).get_Left());
      }
      m_userIdBanner.SetComponent(m_pUserIdInput);
      m_bUserIdKeyDown = 0;
      // These callbacks keep m_bUserIdKeyDown current. OnUserIdInputCommand uses it to tell typing
      // from text that the page itself puts into the box.
      if (CUIDefaultEventPoint* point = CUICallHelper(m_pUserIdInput).UIEventPointInterface()) {
        point->RegisterEvent(WM_KEYDOWN, &CVZLoginPage::OnUserIdKeyDown, 1, this);
        point->RegisterEvent(WM_KEYUP, &CVZLoginPage::OnUserIdKeyUp, 1, this);
        point->RegisterEvent(WM_KILLFOCUS, &CVZLoginPage::OnUserIdKillFocusMsg, 1, this);
      }
      {
        PerfTraceScope edit(1, 1, L"CVZLoginPage_InitZorEditCtrl", {}, kFile, L"CVZLoginPage::OnCreateFinish", 170);
        InitPasswordEdit();
      }
      if (GetRootComponent() && !m_fnPendingShow.empty()) {
        // The kept call is bound to a bare this pointer. The weak reference guards it: OnDestroy
        // resets m_alive, so a call still waiting in the GUI queue then finds nothing to lock and
        // is dropped.
        std::weak_ptr<int> alive = m_alive;
        boost::function<void()> call = m_fnPendingShow;
        RunOnGuiThread([alive, call] {
          if (alive.lock()) call();
        });
      }
    } catch (const _com_error& e) {
      LogWrite(g_pageLog, 1, L"LoginPage ZorEditCtrl Construct Err:%x", e.Error());
    }
    // The saved accounts are loaded from the timer and not here, so creation returns to the
    // message loop before the login service is asked. DispatchEvent kills the timer at its first
    // tick.
    SetTimer(GetHwnd(), kInitTimer, 1, nullptr);
    SendCorvixCmd(0, CString());
    PerfTraceScope front(1, 1, L"CVZLoginPage_BringToTop", {}, kFile, L"CVZLoginPage::OnCreateFinish", 190);
    BringWindowToFront();
  }
  PerfTraceScope createScope(1, 1, L"UI_Create_LoginPage", {}, kFile, L"CVZLoginPage::OnCreateFinish", 195, false);
  createScope.NotifyEnd();
  return 0;
}

// Dropping the kept call and m_alive comes first, so that nothing queued can run against a page
// that is being taken apart. The root goes last; afterwards the entries that test GetRootComponent
// treat the page as not created.
void CVZLoginPage::OnDestroy() {
  m_fnPendingShow.clear();
  m_alive.reset();
  RemoveAllRegisteredMessage();
  RemoveFocusHook();
  m_capsLockTip.reset();
  SetRootComponent(nullptr);
}

// There is one slot: a later call replaces an earlier one, so after creation only the newest
// request is replayed.
void CVZLoginPage::KeepPendingShow(boost::function<void()> call) { m_fnPendingShow = std::move(call); }

// ---- saved accounts -----------------------------------------------------------------------------

void CVZLoginPage::InitUserList() {
  IXParamPtr users;
  {
    PerfTraceScope scope(1, 1, L"OnVZLoginGetUserList", {}, kFile, L"CVZLoginPage::InitUserList", 220, false);
    scope.NotifyBegin();
    if (ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService)) {
      IXParam* raw = nullptr;
      service->GetSavedUsers(&raw);
      // Attach takes over the reference that GetSavedUsers handed out, without adding another. A
      // null result leaves users empty, and the whole account part below is skipped.
      users.Attach(raw);
    }
    scope.NotifyEnd();
  }
  CString usageKey = L"EnableAutoRun";
  if (users) {
    // The map starts from the present list, and what ZqXParamToClass leaves in it becomes the new
    // list.
    SavedLoginUserMap map;
    map.users = m_lstSavedUsers;
    ZqXParamToClass(users.GetInterfacePtr(), map);
    m_lstSavedUsers = map.users;
    if (!m_lstSavedUsers.empty()) {
      // A copy, so that the account stays intact whatever the selection and the login below do to
      // the list.
      const SavedLoginUser first = m_lstSavedUsers.front();
      // Automatic login needs all four: start mode "login", the auto-login and save-password
      // flags, and a stored token. Without the token the password box would stay empty and
      // ExecuteLogin would only post the missing-password warning.
      if (m_strStartMode == L"login" && first.bAutoLogin && first.bSavePass && !first.strQXToken.IsEmpty()) {
        InitUIUserInfo(first);
        ExecuteLogin(_bstr_t(L""));
        usageKey = L"EnableAutoRunAndLogin";
      } else {
        bool matched = false;
        // In other start modes the preset account wins if it is in the list, compared without
        // regard to case: with amy and bob saved and "Bob" preset, bob is selected. Without a
        // match the first account is taken.
        if (m_strStartMode != L"login" && m_bstrPresetUserId.length()) {
          const CString preset = TextOf(m_bstrPresetUserId);
          for (const SavedLoginUser& u : std::list<SavedLoginUser>(m_lstSavedUsers)) {
            if (u.loginid.CompareNoCase(preset) != 0) continue;
            InitUIUserInfo(u);
            matched = true;
          }
        }
        if (!matched) InitUIUserInfo(first);
      }
    } else {
      m_userIdBanner.ShowBannerIfEmpty();
    }
  }
  // Runs before the task below is posted, because that task clears g_firstStart.
  if (g_firstStart) CheckRedundantDlls();
  {
    PerfTraceScope start(1, 2, L"zorvz_start", {}, kFile, L"CVZLoginPage::InitUserList", 250, false);
    start.NotifyEnd();
    PerfTraceScope full(1, 2, L"zorvz_start_full", {}, kFile, L"CVZLoginPage::InitUserList", 252, false,
                        GetProcessStartupTime(), 0, true);
    full.NotifyMark();
  }
  // The task holds a reference, so the page object outlives it even if the window closes
  // meanwhile.
  boost::intrusive_ptr<CVZLoginPage> self(this);
  PostTaskToPool(
      [self] {
        // exchange reads and clears the flag in one step. If two pages post this task in the same
        // process, only one of them dispatches the event.
        if (!g_firstStart.exchange(false)) return;
        PerfTraceScope scope(1, 1, L"DispatchEvent_DelayStartup", {}, kFile, L"CVZLoginPage::PreDelayStartup", 262);
        if (IAppEventDispatcherPtr events = GetDefaultService<IAppEventDispatcherPtr>(CLSID_AppEventDispatcher))
          events->DispatchEvent(2, L"", 0);
      },
      L"TaskPool.Default", 2);
  PreUIDelayLoad();
  const wchar_t* commandLine = GetCommandLineW();
  const wchar_t* autoRun = commandLine ? wcsstr(commandLine, L"/run:auto") : nullptr;
  // The switch has to stand after the start of the command line, that is, behind the program name.
  // usageKey tells whether this run also began an automatic login.
  if (autoRun && autoRun > commandLine) {
    IUacClientPtr uac;
    GetUACClient(uac);
    TrackUACEventWithList(uac, 1, usageKey, {});
  }
}

// Puts the once-per-process flags back, so that one test process can go through several first
// starts.
void CVZLoginPage::ResetRunFlagsForTesting() {
  g_firstStart = true;
  g_uiPluginsLoaded = false;
}

void CVZLoginPage::PreUIDelayLoad() {
  PerfTraceScope scope(1, 1, L"PreUIDelayLoad", {}, kFile, L"CVZLoginPage::PreUIDelayLoad", 280);
  if (g_uiPluginsLoaded) return;
  // Set before the plug-in manager is asked for, so a run without a manager does not try again
  // later.
  g_uiPluginsLoaded = true;
  if (IUIPluginManager* plugins = CUIHelper::GetPluginManager()) {
    const CString dir = GetVersionDir();
    plugins->LoadPlugin(dir + L"ZURAVovod.dll");
    plugins->LoadPlugin(dir + L"UiBrowser.dll");
  }
}

// Selects by login id without regard to case. An id that is not in the list changes nothing.
void CVZLoginPage::SelectSavedUser(const CString& loginId) {
  // A copy: selecting may not change the list, but the caller's account must outlive it.
  for (const SavedLoginUser& u : std::list<SavedLoginUser>(m_lstSavedUsers))
    if (u.loginid.CompareNoCase(loginId) == 0) InitUIUserInfo(u);
}

// Makes an account the current one and brings the controls in line with it: check boxes, status
// image, portrait, id and password box. At the end it announces the id on the bus as a theme
// change.
void CVZLoginPage::InitUIUserInfo(const SavedLoginUser& user) {
  // Selecting the current account again is a no-op. This keeps a password that is being typed from
  // being overwritten when the same id is matched once more.
  if (!GetRootComponent() || user.loginid == m_curUser.loginid) return;
  PerfTraceScope scope(1, 1, L"CVZLoginPage_InitUIUserInfo", {}, kFile, L"CVZLoginPage::InitUIUserInfo", 300);
  m_curUser = user;
  const bool qx = m_curUser.bAutoLoginQX != 0;
  SetUIPropertyInt(m_pQXLoginCheck, L"Check", qx ? 1 : 0);
  if (m_pStatusButton) m_pStatusButton->Show(qx ? SW_SHOW : SW_HIDE);
  SetUIPropertyInt(m_pAutoLoginCheck, L"Check", m_curUser.bAutoLogin ? 1 : 0);
  // Automatic login cannot stand without a saved password: an account with bAutoLogin 1 and
  // bSavePass 0 ends with both boxes unticked, although the line above had ticked the first.
  if (m_curUser.bSavePass) {
    SetUIPropertyInt(m_pSavePassCheck, L"Check", 1);
  } else {
    SetUIPropertyInt(m_pSavePassCheck, L"Check", 0);
    SetUIPropertyInt(m_pAutoLoginCheck, L"Check", 0);
  }
  m_nLoginState = m_curUser.nQXLoginState;
  SetStatusImage(StatusImage(m_nLoginState));
  InitPortrait(m_curUser.site + m_curUser.nick);
  // When the user has just typed this id the box already holds it, and skipping the write leaves
  // the caret where it is. The comparison ignores case, so the user's own spelling stays too.
  if (m_userIdBanner.GetText().CompareNoCase(m_curUser.loginid) != 0) m_userIdBanner.SetText(m_curUser.loginid);
  // For a remembered account the box gets a placeholder and not a password. ExecuteLogin
  // recognises this text and sends a request for the saved password.
  const bool remembered = m_curUser.bSavePass && !m_curUser.strQXToken.IsEmpty();
  m_password.SetPasswordText(remembered ? _bstr_t(static_cast<const wchar_t*>(GetLoginSecuritySettings().placeholder))
                                        : _bstr_t(L""));
  ChangeAppropriateFocusAndSel();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  SendBusMessage(bus, _bstr_t(L"UI.LoginTheme.Change"), MakeStringXParam(m_curUser.loginid), nullptr);
}

void CVZLoginPage::InitPortrait(const CString& longUserId) {
  PerfTraceScope scope(1, 1, L"CVZLoginPage_InitPortrait", {}, kFile, L"CVZLoginPage::InitPortrait", 330);
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  IUIComponentPtr portrait;
  if (FAILED(root->FindChild(L"ID_PORTRAIT_IMAGE", &portrait)) || !portrait) return;
  CString image = kDefaultPortrait;
  // The default portrait stays when the id is empty or when no local picture is returned for it.
  if (!longUserId.IsEmpty()) {
    const CString local = IMCM_GetPortraitEx(_bstr_t(static_cast<const wchar_t*>(longUserId)).GetBSTR(), 1, 0, 1, 1, 0, 0);
    if (!local.IsEmpty()) image = local;
  }
  SetUIPropertyString(portrait, L"Image", image);
  portrait->Update(0, 1);
}

void CVZLoginPage::SetStatusImage(const wchar_t* image) {
  if (!m_pStatusButton) return;
  SetUIPropertyString(m_pStatusButton, L"ButtonImage", image);
  m_pStatusButton->Update(0, 1);
}

// Picks the box to go on with: the account box when it is empty or when the password is
// remembered, otherwise the password box. Errors are logged and dropped, because a failed focus
// change must not undo the account selection that called this.
void CVZLoginPage::ChangeAppropriateFocusAndSel() {
  PerfTraceScope scope(1, 1, L"CVZLoginPage_ChangeAppropriateFocusAndSel", {}, kFile,
                       L"CVZLoginPage::ChangeAppropriateFocusAndSel", 360);
  try {
    if (!m_pUserIdInput) return;
    const CString text = CUICallHelper(m_pUserIdInput).get_Caption();
    if (text.IsEmpty()) {
      m_pUserIdInput->DoCommand(498, nullptr);
    } else if (m_curUser.bSavePass && !m_curUser.strQXToken.IsEmpty()) {
      // Start and end are both the text length, an empty selection behind the last character: for
      // "anna" both are 4.
      IXParamPtr sel = CreateIXParam();
      PutXParamStartChar(sel, text.GetLength());
      PutXParamEndChar(sel, text.GetLength());
      CheckHResult(m_pUserIdInput->DoCommand(155, sel));
      m_pUserIdInput->DoCommand(498, nullptr);
    } else if (GetForegroundWindow() == GetHwnd() || IsSameOrInside(GetHwnd(), GetForegroundWindow())) {
      // Reached only if the page is the foreground window or lies inside it, so an account filled
      // in the background does not pull the input over.
      if (IUIComponentPtr box = PasswordBox()) box->DoCommand(498, nullptr);
    }
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 0, L"loginpage changefocus error: %x", e.Error());
  }
}

// ---- login --------------------------------------------------------------------------------------

void CVZLoginPage::PostErrorLine(const CString& text) {
  PostOnDefaultBus(L"UI.VZLoginFrame.ShowErrorPage", MakeStringXParam(text));
}

// Checks the input, builds a LoginRequest and posts it for the login side to process; no result
// comes back here. The page then stays in kModeLoggingIn until a later SetPageMode, usually
// through one of the frame entries, moves it on.
void CVZLoginPage::ExecuteLogin(const _bstr_t& checkCode) {
  // A second click or Enter while a request is under way ends here, so one attempt sends one
  // request.
  if (m_nPageMode == kModeLoggingIn) return;
  PerfTraceScope login(1, 2, L"zorvz_login", {}, kFile, L"CVZLoginPage::ExecuteLogin", 400, false);
  login.NotifyBegin();
  PerfTraceScope load(1, 2, L"zorvz_vzload", {}, kFile, L"CVZLoginPage::ExecuteLogin", 402, false);
  load.NotifyBegin();
  TraceUsabilityEvent(L"login", L"login");
  // The selected account's site goes first; an account without one, such as a newly typed id, uses
  // the current user's site.
  CString site = m_curUser.site;
  if (site.IsEmpty()) site = VZCU_GetCurrentUserSite();
  CString id = Lowered(m_userIdBanner.GetText());
  // U+FF1A is the full-width colon that East Asian input methods produce. It becomes a plain
  // colon, so both spellings give the same id.
  id.Replace(L"\xFF1A", L":");
  LoginRequest request;
  request.strUserName = _bstr_t(static_cast<const wchar_t*>(id));
  // The nick belongs to the selected account, so it is used only while the box still holds that
  // account's id. For another id the user name stands in.
  request.strUserNick = id == m_curUser.loginid && !m_curUser.nick.IsEmpty()
                            ? _bstr_t(static_cast<const wchar_t*>(m_curUser.nick))
                            : request.strUserName;
  m_password.EncryptLoginPassword(request.strPassword, id);
  const CString placeholder = GetLoginSecuritySettings().placeholder;
  // The test runs on what EncryptLoginPassword returned, so it relies on the placeholder coming
  // out of that call unchanged.
  const bool saved = TextOf(request.strPassword) == placeholder;
  // The placeholder stands for the saved password of the selected account only.
  const bool savedForOther = saved && id != m_curUser.loginid;
  // Three cases end in the same warning: no password, no id, and a placeholder left in the box
  // although the id is no longer the selected account's.
  if (request.strPassword.length() == 0 || request.strUserName.length() == 0 || savedForOther) {
    PostErrorLine(LoadUiTextOrEmpty(L"LoginWarn.Nouidpass"));
    return;
  }
  request.bRememberPsd = CheckState(m_pSavePassCheck) == 1;
  request.bAutoLogin = CheckState(m_pAutoLoginCheck) == 1;
  request.bLoginQX = CheckState(m_pQXLoginCheck) == 1;
  // A saved password travels as an empty string with nPassType 1, so the placeholder never leaves
  // the page. A typed one goes in the form EncryptLoginPassword gave it, with nPassType 0.
  if (saved) {
    request.strPassword = _bstr_t(L"");
    request.nPassType = 1;
  } else {
    request.nPassType = 0;
  }
  request.strSiteId = _bstr_t(static_cast<const wchar_t*>(site));
  request.nLoginState = m_nLoginState;
  request.strCheckCode = checkCode.length() ? checkCode : _bstr_t(L"");
  const int previous = m_nPageMode;
  // Set before the post, so that a receiver which answers at once and changes the mode does not
  // have its change overwritten afterwards.
  m_nPageMode = kModeLoggingIn;
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    PostBusMessage(bus, _bstr_t(L"im.ui.vzlogin.startlogin"), MakeLoginRequestXParam(request), nullptr, true);
  } catch (const _com_error& e) {
    // The button must not stay dead when the request never left.
    m_nPageMode = previous;
    LogWrite(g_pageLog, 1, L"CVZLoginPage::ExecuteLogin request failed(%x)", e.Error());
  }
}

// ---- frame entries ------------------------------------------------------------------------------

void CVZLoginPage::ReselectPresetUser() {
  SetPageMode(kModeAccount);
  if (m_bstrPresetUserId.length() && TextOf(m_bstrPresetUserId).CompareNoCase(m_curUser.nick) != 0)
    SelectSavedUser(TextOf(m_bstrPresetUserId));
}

void CVZLoginPage::ReturnToLogin(_bstr_t uid, bool clearPassword) {
  // A page in QR-code mode stays there, and SetPageMode then asks an existing QR page for a new
  // code. From other modes, kModeLoggingIn included, it goes back to the account mode, which lets
  // ExecuteLogin work again.
  SetPageMode(m_nPageMode == kModeQrLogin ? kModeQrLogin : kModeAccount);
  m_bstrPresetUserId = uid;
  // Before creation there is no password box to clear. The call is kept with its arguments copied,
  // and its second run finds the root component and completes the work.
  if (!GetRootComponent()) {
    KeepPendingShow(boost::bind(&CVZLoginPage::ReturnToLogin, this, uid, clearPassword));
    return;
  }
  if (clearPassword) {
    m_password.SetPasswordText(_bstr_t(L""));
    ClearSavedPassword(m_lstSavedUsers, TextOf(uid));
  }
}

void CVZLoginPage::ReturnToLoginOnError(_bstr_t uid, int code, bool clearPassword) {
  SetPageMode(m_nPageMode == kModeQrLogin ? kModeQrLogin : kModeAccount);
  m_bstrPresetUserId = uid;
  if (!GetRootComponent()) {
    KeepPendingShow(boost::bind(&CVZLoginPage::ReturnToLoginOnError, this, uid, code, clearPassword));
    return;
  }
  if (clearPassword) {
    m_password.SetPasswordText(_bstr_t(L""));
    ClearSavedPassword(m_lstSavedUsers, TextOf(uid));
  }
  // Has to follow SetPageMode: the account mode shows the login buttons, which this call hides
  // again for its error code.
  ShowUpdateButtonForError(code);
}

void CVZLoginPage::OnUpdateButton() {
  SetPageMode(kModeUpdate);
  if (!m_pUpdateWnd) {
    m_pUpdateWnd.reset(new CVZUpdateWnd);
    const HRESULT hr = m_pUpdateWnd->LoadUIComponent(GetUIComponent());
    if (FAILED(hr)) LogWrite(g_pageLog, 4, L"CVZLoginPage::OnUpdateButton load failed!hr:%x", hr);
  }
  m_pUpdateWnd->ShowUIComponent(SW_SHOW);
  m_pUpdateWnd->StartUpdate();
  // The frame's error line goes: the update window takes its place.
  PostOnDefaultBus(L"UI.VZLoginFrame.ShowErrorPage", MakeStringXParam(CString()));
}

// Unlike the other two returns this one leaves QR-code mode as well and lands on the account
// panel. The text is not shown by the page; it is only carried along in the kept call.
void CVZLoginPage::ReturnToLoginOnKick(_bstr_t uid, _bstr_t text, bool clearPassword) {
  SetPageMode(kModeAccount);
  m_bstrPresetUserId = uid;
  if (!GetRootComponent()) {
    KeepPendingShow(boost::bind(&CVZLoginPage::ReturnToLoginOnKick, this, uid, text, clearPassword));
    return;
  }
  if (clearPassword) {
    m_password.SetPasswordText(_bstr_t(L""));
    ClearSavedPassword(m_lstSavedUsers, TextOf(uid));
  }
}

void CVZLoginPage::ShowSecurityVerify(_bstr_t uid, IUnknownPtr param, bool flag) {
  if (!GetRootComponent()) {
    // The bound copy of param is a smart pointer, so the object stays referenced until the call
    // has run. The page mode is untouched until then.
    KeepPendingShow(boost::bind(&CVZLoginPage::ShowSecurityVerify, this, uid, param, flag));
    return;
  }
  SetPageMode(kModeVerify);
  if (!m_pSecurityVerifyWnd) {
    m_pSecurityVerifyWnd.reset(new CVZSecurityVerifyWnd);
    const HRESULT hr = m_pSecurityVerifyWnd->LoadUIComponent(GetRootComponent());
    if (FAILED(hr)) LogWrite(g_pageLog, 1, L"CVZLoginPage verify window load failed(%x)", hr);
  }
  m_pSecurityVerifyWnd->SetProductInfo(param);
  m_pSecurityVerifyWnd->ShowUIComponent(SW_SHOW);
}

bool CVZLoginPage::IsSecurityVerifyShown() const {
  SHORT shown = 0;
  return m_pSecurityVerifyWnd && SUCCEEDED(m_pSecurityVerifyWnd->IsUIComponentVisible(&shown)) && shown;
}

// Shows both login buttons as well as the panel, because the verify mode leaves them as it found
// them and an earlier check-code or update mode may have hidden them. Both services are told to
// cancel, since the page does not keep track of which one asked for the verification.
void CVZLoginPage::OnVerifyCancel() {
  if (m_pSecurityVerifyWnd) m_pSecurityVerifyWnd->ShowUIComponent(SW_HIDE);
  IUIComponentPtr panel = FindChildComponent(GetRootComponent(), L"ID_LOGIN_USER_WND");
  ShowChildControl(panel, L"ID_BUTTON_LOGIN", SW_SHOW);
  ShowChildControl(panel, L"ID_BUTTON_QRLOGIN", SW_SHOW);
  if (panel) panel->Show(SW_SHOW);
  if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->CancelQr(2);
  if (ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService)) service->CancelLogin();
}

void CVZLoginPage::ShowSecurityCodeArea(const CString&, const CString& url, bool refresh) {
  SetPageMode(kModeCheckCode);
  IUIComponentPtr container = FindChildComponent(GetRootComponent(), L"ID_LOGIN_SECURITYCODE_CONTAINER_WND");
  if (!m_pSecurityCodeWnd) m_pSecurityCodeWnd.reset(new CVZSecurityCodeWnd);
  // Without its container the window stays unloaded (not a window of its own); it keeps the address.
  if (container && !m_pSecurityCodeWnd->GetUIComponent()) {
    const HRESULT hr = m_pSecurityCodeWnd->LoadUIComponent(container);
    if (FAILED(hr)) LogWrite(g_pageLog, 1, L"CVZLoginPage security code window load failed(%x)", hr);
  }
  if (m_pUpdateWnd) m_pUpdateWnd->ShowUIComponent(SW_HIDE);
  // On a refresh the window reloads its image on its own and the url argument is not used.
  if (refresh) {
    m_pSecurityCodeWnd->RefreshCodeImage();
  } else {
    m_pSecurityCodeWnd->SetCodeImage(url);
  }
  m_pSecurityCodeWnd->ShowUIComponent(SW_SHOW);
}

void CVZLoginPage::OnSecurityCodeOk() {
  const CString code = m_pSecurityCodeWnd ? m_pSecurityCodeWnd->GetInputCode() : CString();
  if (code.IsEmpty()) {
    PostErrorLine(LoadUiTextOrEmpty(L"SecurityLogin.NeedCodeWarn"));
    return;
  }
  // Check-code mode is not kModeLoggingIn, so the guard in ExecuteLogin lets this second attempt
  // through, now with the code attached.
  ExecuteLogin(_bstr_t(static_cast<const wchar_t*>(code)));
}

void CVZLoginPage::Go2QrLogin() {
  SetPageMode(kModeQrLogin);
  if (!m_pQrLoginPage) {
    m_pQrLoginPage.reset(new CVZQrLoginPage);
    const HRESULT hr = m_pQrLoginPage->LoadUIComponent(GetRootComponent());
    if (FAILED(hr)) LogWrite(g_pageLog, 1, L"CVZLoginPage QR page load failed(%x)", hr);
  }
  m_pQrLoginPage->ShowUIComponent(SW_SHOW);
  m_pQrLoginPage->InitQrCodeLogin();
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEventWithList(uac, 7, L"Go2QrLogin", {});
}

void CVZLoginPage::Switch2NormalLogin() {
  // Leaving the QR-code mode already ends the code's watch; any other mode ends it here.
  const bool watchEnds = m_nPageMode == kModeQrLogin && m_pQrLoginPage;
  SetPageMode(kModeAccount);
  if (!watchEnds)
    if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->CancelQr(1);
  IUacClientPtr uac;
  GetUACClient(uac);
  TrackUACEventWithList(uac, 7, L"Switch2NormalLogin", {});
}

void CVZLoginPage::OnForgetPassword() {
  // Without a configured address the browser would open on a bare "http://".
  const CString url = GetUrlConfigValue(GetUrlConfig(_bstr_t(L"")), _bstr_t(L"forgetpassurl"));
  if (!url.IsEmpty()) OpenUrlInBrowser(url);
}

void CVZLoginPage::BringWindowToFront() { BringWindowToFront(GetHwnd()); }

// Windows limits which threads may set the foreground window. Joining the input queue of the
// foreground window's thread for the duration lets the calls in between take effect more reliably.
void CVZLoginPage::BringWindowToFront(HWND window) {
  if (!window) return;
  const DWORD foregroundThread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  const DWORD ownThread = GetWindowThreadProcessId(window, nullptr);
  AttachThreadInput(foregroundThread, ownThread, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  BringWindowToTop(window);
  SetFocus(window);
  SwitchToThisWindow(window, TRUE);
  // Must pair with the attach above: threads left joined share focus and key state, and one that
  // hangs would block the input of the other. Keep early returns out of the lines between.
  AttachThreadInput(foregroundThread, ownThread, FALSE);
}

// ---- page modes and controls --------------------------------------------------------------------

void CVZLoginPage::ShowChildControl(IUIComponent* parent, const wchar_t* id, LONG command) {
  if (IUIComponentPtr c = FindChildComponent(parent, id)) c->Show(command);
}

// The central switch for what the page shows. Child windows that have not been made yet are
// skipped, so a caller making one afterwards has to show it itself. For example, kModeCheckCode
// shows the panel and hides its two login buttons, the verify window, the update window and the QR
// page.
void CVZLoginPage::SetPageMode(int mode) {
  // Each mode's row: what it shows and hides; a mode without a row (1 among them) only records.
  struct Row {
    int mode;
    LONG panel, buttons, update;                     // controls: SW_SHOW, SW_HIDE or -1 untouched
    LONG codeWnd, verifyWnd, updateWnd, qrPage;      // child windows likewise
  };
  static constexpr LONG kKeep = -1;
  static constexpr Row kRows[] = {
      {kModeAccount, SW_SHOW, SW_SHOW, kKeep, SW_HIDE, SW_HIDE, SW_HIDE, SW_HIDE},
      {kModeVerify, SW_HIDE, kKeep, kKeep, SW_HIDE, kKeep, SW_HIDE, SW_HIDE},
      {kModeUpdate, SW_HIDE, SW_HIDE, SW_HIDE, kKeep, kKeep, kKeep, SW_HIDE},
      {kModeCheckCode, SW_SHOW, SW_HIDE, kKeep, SW_SHOW, SW_HIDE, SW_HIDE, SW_HIDE},
      {kModeQrLogin, SW_HIDE, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep},
  };
  // Read before the mode is overwritten; the end of the code's watch below depends on where the
  // page came from.
  const bool wasQr = m_nPageMode == kModeQrLogin;
  m_nPageMode = mode;
  const Row* row = nullptr;
  for (const Row& r : kRows)
    if (r.mode == mode) row = &r;
  // kModeLoggingIn stops here: the mode is recorded for the guard in ExecuteLogin, while the
  // controls stay as they were.
  if (!row) return;
  auto showWindow = [](auto& window, LONG command) {
    if (window && command != kKeep) window->ShowUIComponent(command);
  };
  showWindow(m_pSecurityCodeWnd, row->codeWnd);
  showWindow(m_pSecurityVerifyWnd, row->verifyWnd);
  showWindow(m_pUpdateWnd, row->updateWnd);
  showWindow(m_pQrLoginPage, row->qrPage);
  if (m_pQrLoginPage && mode == kModeQrLogin) {
    // Again in QR-code mode (a login error brought the page back): a fresh code replaces the old.
    m_pQrLoginPage->InitQrCodeLogin();
  } else if (m_pQrLoginPage && wasQr && row->qrPage == SW_HIDE) {
    // The code is no longer shown: its watch ends.
    if (IQrLoginServicePtr qr = GetDefaultService<IQrLoginServicePtr>(CLSID_QrLoginService)) qr->CancelQr(1);
  }
  // The panel comes after the child windows, so these are switched and the QR watch is ended even
  // when the panel cannot be found.
  IUIComponentPtr panel = FindChildComponent(GetRootComponent(), L"ID_LOGIN_USER_WND");
  if (!panel) return;
  if (row->panel != kKeep) panel->Show(row->panel);
  if (row->buttons != kKeep) {
    ShowChildControl(panel, L"ID_BUTTON_LOGIN", row->buttons);
    ShowChildControl(panel, L"ID_BUTTON_QRLOGIN", row->buttons);
  }
  if (row->update != kKeep) ShowChildControl(panel, L"ID_BUTTON_UPDATE", row->update);
}

// Swaps the two login buttons for the update button on code 914 and returns true; other codes
// change nothing.
bool CVZLoginPage::ShowUpdateButtonForError(int code) {
  if (code != 914) return false;
  IUIComponentPtr panel = FindChildComponent(GetRootComponent(), L"ID_LOGIN_USER_WND");
  SetChildUIPropertyInt(panel, L"ID_BUTTON_LOGIN", L"Visible", 0);
  SetChildUIPropertyInt(panel, L"ID_BUTTON_QRLOGIN", L"Visible", 0);
  SetChildUIPropertyInt(panel, L"ID_BUTTON_UPDATE", L"Visible", 1);
  return true;
}

// The control writes its state into the parameter object, from which it is read back. A missing
// box or a failed command gives 0, so callers treat it as not ticked.
int CVZLoginPage::CheckState(IUIComponent* box) const {
  if (!box) return 0;
  IXParamPtr state = NewXParamPtr();
  if (!state || FAILED(box->DoCommand(57, state))) return 0;
  return GetXParamResult(state);
}

void CVZLoginPage::OnQXLoginCheckBox() {
  if (m_pStatusButton) m_pStatusButton->Show(CheckState(m_pQXLoginCheck) != 0 ? SW_SHOW : SW_HIDE);
}

// No automatic login without a saved password, and automatic login saves it.
void CVZLoginPage::OnSavePassCheckBox() {
  if (CheckState(m_pSavePassCheck) != 1) SetUIPropertyInt(m_pAutoLoginCheck, L"Check", 0);
}

void CVZLoginPage::OnAutoLoginCheckBox() {
  if (CheckState(m_pAutoLoginCheck) == 1) SetUIPropertyInt(m_pSavePassCheck, L"Check", 1);
}

void CVZLoginPage::ShowStatusMenu() {
  POINT pt{};
  GetCursorPos(&pt);
  // The helper is a member and is reused, so it is still there when the chosen item comes back
  // through the page's event point as a command with the ID_MITEM_STATUS_ prefix.
  if (!m_statusMenu) m_statusMenu = std::make_unique<CPopupMenuHelper>();
  if (!m_statusMenu->Load(GetSkinID(), L"mainframe\\statusmenu.xml", L"ID_MENU_STATUSMENU")) return;
  m_statusMenu->TrackPopup(pt.x, pt.y, IUIEventPointPtr(static_cast<IUIEventPoint*>(this)), FALSE);
}

void CVZLoginPage::OnStatusMenuItem(const CString& commandId) {
  if (commandId.Find(kStatusPrefix) < 0) return;
  // 16 is the length of kStatusPrefix, so ID_MITEM_STATUS_AWAY leaves AWAY. Change both together.
  const CString name = commandId.Mid(16);
  const wchar_t* image = L"";
  for (const Status& s : kStatuses) {
    if (name == s.name) {
      m_nLoginState = s.state;
      image = s.image;
    }
  }
  SetStatusImage(image);
}

// ---- account box --------------------------------------------------------------------------------

LRESULT CVZLoginPage::OnUserIdKeyDown(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  // The callbacks are static, and the page comes in as the context pointer given to RegisterEvent.
  static_cast<CVZLoginPage*>(context)->m_bUserIdKeyDown = 1;
  return 0;
}

LRESULT CVZLoginPage::OnUserIdKeyUp(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CVZLoginPage*>(context)->m_bUserIdKeyDown = 0;
  return 0;
}

// For WM_KILLFOCUS, wParam is the window that receives the focus, or null if there is none.
LRESULT CVZLoginPage::OnUserIdKillFocusMsg(IUIComponent*, UINT, WPARAM wParam, LPARAM, void* context, BOOL*) {
  static_cast<CVZLoginPage*>(context)->OnUserIdKillFocus(reinterpret_cast<HWND>(wParam));
  return 0;
}

void CVZLoginPage::OnUserIdKillFocus(HWND next) {
  if (!GetRootComponent()) return;
  try {
    IUIComponentPtr button = FindChildComponent(GetRootComponent(), L"ID_LOGIN_USERID_BUTTON");
    const HWND buttonWnd = button ? GetUIComponentHwnd(button) : nullptr;
    // The list stays when the focus goes to its own drop button. Hiding it here would make
    // OnUserIdButton find it closed and open it again, so the button could not close the list.
    if ((!next || next != buttonWnd) && m_pSearchList && m_pSearchList->IsOutsideView(next)) HideSearchList();
    // With the cursor over the list a row may be about to be picked, so the banner is not put into
    // the box yet.
    if (!(m_pSearchList && m_pSearchList->IsCursorOverView())) m_userIdBanner.ShowBannerIfEmpty();
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, _bstr_t(L"UI.LoginTheme.Change"), MakeStringXParam(m_userIdBanner.GetText()), nullptr);
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 4, L"on user killfocus error: %x", e.Error());
  }
}

void CVZLoginPage::OnUserIdInputCommand(WORD code) {
  try {
    switch (code) {
      case qx::ui::kNotifyEditFocus:
        m_userIdBanner.EnterEditMode();
        break;
      case qx::ui::kNotifyEditChange: {
        // Changes made without a key held down are ignored, among them the text that
        // InitUIUserInfo and the banner write themselves; otherwise they would start a new search
        // and selection.
        if (!m_bUserIdKeyDown) break;
        const CString filter = Lowered(m_userIdBanner.GetText());
        CreateSearchList();
        if (!filter.IsEmpty()) {
          LoadUsers(filter);
        } else if (IsSearchListVisible()) {
          HideSearchList();
        }
        bool matched = false;
        for (const SavedLoginUser& u : std::list<SavedLoginUser>(m_lstSavedUsers)) {
          if (u.loginid.CompareNoCase(filter) != 0) continue;
          InitUIUserInfo(u);
          matched = true;
        }
        // An id outside the saved list gets an empty password box and a bare current account. With
        // bob saved, typing "bobb" drops bob's data and placeholder; going back to "bob" selects
        // him afresh, because the current id is then "bobb".
        if (!matched) {
          m_password.SetPasswordText(_bstr_t(L""));
          if (!filter.IsEmpty()) {
            m_curUser = SavedLoginUser();
            m_curUser.loginid = filter;
            InitPortrait(filter);
          }
        }
        break;
      }
      case CUserSearchListView::kNotifyShowList:
        LoadUsers(CString());
        break;
      case CUserSearchListView::kNotifySelected: {
        // From 0 to -1 is the edit control's way of selecting the whole text, so typing replaces
        // the id that was just picked.
        IXParamPtr sel = CreateIXParam();
        PutXParamStartChar(sel, 0);
        PutXParamEndChar(sel, -1);
        if (m_pUserIdInput) m_pUserIdInput->DoCommand(155, sel);
        break;
      }
      case CUserSearchListView::kNotifyConfirmed:
        SelectSavedUser(m_userIdBanner.GetText());
        break;
      default:
        break;
    }
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 4, L"error on user change: %x", e.Error());
  }
}

// Made on first use and then kept. The list learns the account box's window here, so
// m_pUserIdInput has to be looked up before this runs.
void CVZLoginPage::CreateSearchList() {
  PerfTraceScope scope(1, 1, L"CreateSearchList", {}, kFile, L"CVZLoginPage::CreateSearchList", 520);
  if (m_pSearchList) return;
  m_pSearchList.reset(new CUserSearchListView);
  const HRESULT hr = m_pSearchList->LoadUIComponent(GetRootComponent());
  if (FAILED(hr)) LogWrite(g_pageLog, 4, L"CVZLoginPage::CreateSearchList load failed(%x)", hr);
  if (m_pUserIdInput) m_pSearchList->SetEditWindow(GetUIComponentHwnd(m_pUserIdInput));
}

bool CVZLoginPage::IsSearchListVisible() const {
  SHORT visible = 0;
  return m_pSearchList && SUCCEEDED(m_pSearchList->IsUIComponentVisible(&visible)) && visible;
}

void CVZLoginPage::HideSearchList() {
  if (m_pSearchList) m_pSearchList->ShowUIComponent(SW_HIDE);
}

// Fills and places the drop list with the accounts whose id contains the filter; an empty filter
// takes all that have an id. Without a hit the list is hidden.
void CVZLoginPage::LoadUsers(const CString& filter) {
  PerfTraceScope scope(1, 1, L"LoadUsers", {}, kFile, L"CVZLoginPage::LoadUsers", 540);
  try {
    if (m_lstSavedUsers.empty() && m_pSearchList) {
      HideSearchList();
      return;
    }
    CUserSearchListView::Entries entries;
    for (const SavedLoginUser& u : m_lstSavedUsers) {
      if (u.loginid.IsEmpty()) continue;
      // The position of the hit is the entry's key: for the filter "an", "anna" gets 0 and "joan"
      // gets 2. A negative result means no hit.
      const int position = filter.IsEmpty() ? 0 : u.loginid.Find(filter);
      if (position < 0) continue;
      entries.emplace(position, u.site + u.loginid);
    }
    IUIComponent* root = GetRootComponent();
    if (!root) throw zq::ComErrEx(E_POINTER);
    IUIComponentPtr border;
    CheckHResult(root->FindChild(L"ID_NORMAL_USE_ID_BORDER_IMAGE_RENDER", &border));
    if (!m_pSearchList) return;
    if (!entries.empty()) {
      RECT under{};
      CheckHResult(border->GetScreenRect(&under));
      // The list lies inside the page here: the screen position is taken relative to its parent.
      POINT origin{0, 0};
      if (HWND parent = GetParent(m_pSearchList->GetHwnd())) ClientToScreen(parent, &origin);
      LONG left = 0, top = 0, right = 0, bottom = 0;
      m_pSearchList->GetUIComponentGetRect(&left, &top, &right, &bottom);
      // Screen position minus the parent's origin, with the width of the input border and the
      // list's own height. A border from 500 to 740 under a parent at 300 gives left 200 and width
      // 240.
      m_pSearchList->SetUIComponentPosition(0, under.left - origin.x, under.bottom - origin.y, under.right - under.left,
                                            bottom - top, SWP_NOZORDER | SWP_NOACTIVATE);
      m_pSearchList->SetEntries(std::move(entries));
      m_pSearchList->SetRowHeight(28);
      m_pSearchList->ShowList(0);
    } else {
      HideSearchList();
    }
    // Showing the list must not interrupt typing, so the account box gets the focus back, also
    // when nothing matched.
    if (m_pUserIdInput) SetFocus(GetUIComponentHwnd(m_pUserIdInput));
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 4, L"search user fail: %x", e.Error());
  }
}

void CVZLoginPage::OnUserIdButton() {
  CreateSearchList();
  // The button works as a toggle. Opened this way the list is unfiltered, whatever the box
  // contains.
  if (IsSearchListVisible()) {
    HideSearchList();
  } else {
    LoadUsers(CString());
  }
}

void CVZLoginPage::OnIconClicked(const _bstr_t&, IUnknownPtr param) {
  try {
    IXParamPtr tree = QueryXParam(param);
    if (!tree) return;
    int icon = 0;
    if (!GetXParamIntValue(tree, L"bszIconName", &icon) || icon != 2) return;
    // Only a row of this page's drop list while it shows.
    if (!IsSearchListVisible()) return;
    HideSearchList();
    CString loginId, site;
    // Only an account of this page's own list, and only a well-formed id.
    if (!SplitContactId(GetXParamStringOrEmpty(tree, L"bszContactID"), loginId, site)) return;
    auto it = std::find_if(m_lstSavedUsers.begin(), m_lstSavedUsers.end(),
                           [&](const SavedLoginUser& u) { return u.loginid.CompareNoCase(loginId) == 0; });
    if (it == m_lstSavedUsers.end()) return;
    m_lstSavedUsers.erase(it);
    // If the removed account is the one in the box, its id and password go too; the empty text
    // brings the banner back.
    if (m_userIdBanner.GetText().CompareNoCase(loginId) == 0) {
      m_userIdBanner.SetText(CString());
      m_password.SetPasswordText(_bstr_t(L""));
    }
    boost::intrusive_ptr<CVZLoginPage> self(this);
    // The row disappears from the page's list at once, while the deletion of the stored account
    // runs in the task pool and does not hold up the GUI. The id and site are copied into the
    // task.
    PostTaskToPool([self, site, loginId] { DeleteSavedUserTask(site, loginId); }, L"TaskPool.Default", 2);
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 4, L"delete login userinfo fail! %x", e.Error());
  }
}

// ---- keys ---------------------------------------------------------------------------------------

HRESULT CVZLoginPage::FilterMessage(const MSG* msg, BOOL* handled) {
  // Looks at messages ahead of their target window. Only Enter is taken away from it; mouse and
  // key releases are watched for the Caps Lock tip and travel on.
  if (!handled) return E_POINTER;
  *handled = FALSE;
  if (!msg) return S_OK;
  try {
    HWND page = GetHwnd();
    if (!page || !GetRootComponent()) return S_OK;
    switch (msg->message) {
      case WM_KEYDOWN: {
        // The drop list takes the keys while it shows.
        if (IsSearchListVisible()) break;
        // Tested in both directions, so Enter also works when the focus is on a window that
        // contains the page and not just on one inside it.
        const bool related = IsSameOrInside(msg->hwnd, page) || IsSameOrInside(page, msg->hwnd);
        if (!related || msg->wParam != VK_RETURN || !IsWindowVisible(page)) break;
        *handled = TRUE;
        // Enter confirms the step that is on top: first the verification window, then the check
        // code, and otherwise the login itself.
        if (IsSecurityVerifyShown()) {
          m_pSecurityVerifyWnd->OnVerifyOk();
        } else if (m_pSecurityCodeWnd && IsShown(m_pSecurityCodeWnd->GetUIComponent())) {
          OnSecurityCodeOk();
        } else {
          ExecuteLogin(_bstr_t(L""));
        }
        break;
      }
      case WM_LBUTTONUP: {
        IUIComponentPtr box = PasswordBox();
        HWND boxWnd = box ? GetUIComponentHwnd(box) : nullptr;
        // A click into the password box checks Caps Lock; a click elsewhere takes the tip down,
        // unless the focus is still in the box.
        if (boxWnd && IsSameOrInside(msg->hwnd, boxWnd))
          UpdateCapsLockTip(true);
        else if (!boxWnd || !IsSameOrInside(GetFocus(), boxWnd))
          UpdateCapsLockTip(false);
        break;
      }
      case WM_KEYUP: {
        IUIComponentPtr box = PasswordBox();
        HWND boxWnd = box ? GetUIComponentHwnd(box) : nullptr;
        if (msg->wParam == VK_CAPITAL && boxWnd && IsSameOrInside(msg->hwnd, boxWnd)) UpdateCapsLockTip(true);
        // At key-up the Tab has normally already moved the focus, so GetFocus gives the box it
        // went to. Arriving in the password box checks Caps Lock, leaving it hides the tip.
        if (msg->wParam == VK_TAB) UpdateCapsLockTip(boxWnd && IsSameOrInside(GetFocus(), boxWnd));
        break;
      }
      default:
        break;
    }
  } catch (const _com_error& e) {
    LogWrite(g_pageLog, 1, L"CVZLoginPage::FilterMessage failed(%x)", e.Error());
  }
  return S_OK;
}

// ---- password box -------------------------------------------------------------------------------

void CVZLoginPage::InitPasswordEdit() {
  IUIComponent* root = GetRootComponent();
  m_password.m_pSecurePasswordEdit = FindChildComponent(root, L"ID_LOGIN_PASSWORD_ZOREDIT");
  m_password.m_pPasswordInput = FindChildComponent(root, L"ID_LOGIN_PASSWORD_INPUT");
  IUIComponentPtr border = FindChildComponent(root, L"ID_NORMAL_PASSWORD_BORDER_IMAGE_RENDER");
  // The secure edit is preferred when the layout has one. The plain box is then hidden and shrunk
  // to nothing, and PasswordBox returns the secure edit from here on.
  if (m_password.m_pSecurePasswordEdit) {
    m_bSecureEdit = 1;
    if (m_password.m_pPasswordInput) {
      CUICallHelper plain(m_password.m_pPasswordInput);
      plain.put_Visible(FALSE);
      plain.put_Width(0);
      plain.put_Height(0);
    }
    IXParamPtr val = CreateIXParam();
    PutXParamVal(val, 3);
    m_password.m_pSecurePasswordEdit->DoCommand(32, val);
    const LONG failed = DeleteZoneMapDomains();
    // Failing to delete the entries is only logged; the password box is set up all the same.
    if (failed != 0) LogWrite(g_pageLog, 4, L"Delete ZorPay RegKey Failed:%ld", failed);
    if (border) border->Show(SW_SHOW);
    if (CUIDefaultEventPoint* point = CUICallHelper(m_password.m_pSecurePasswordEdit).UIEventPointInterface())
      point->RegisterEvent(WM_KEYUP, &CVZLoginPage::OnPasswordKeyUp, 1, this);
    // Only the secure edit needs the hook. Its focus changes reach the page as bus messages,
    // whereas the plain box below reports them through its own window messages.
    m_hFocusHook = InstallPasswordFocusHook();
    return;
  }
  if (border) border->Show(SW_HIDE);
  m_bSecureEdit = 0;
  if (!m_password.m_pPasswordInput) return;
  CUICallHelper(m_password.m_pPasswordInput).put_Visible(TRUE);
  if (CUIDefaultEventPoint* point = CUICallHelper(m_password.m_pPasswordInput).UIEventPointInterface()) {
    point->RegisterEvent(WM_KEYUP, &CVZLoginPage::OnPasswordKeyUp, 1, this);
    // Both ways of reading an edit control's text, whole or by line, pass through the same guard.
    point->RegisterEvent(WM_GETTEXT, &CVZLoginPage::GuardTextRead, 1, this);
    point->RegisterEvent(EM_GETLINE, &CVZLoginPage::GuardTextRead, 1, this);
    point->RegisterEvent(WM_SETFOCUS, &CVZLoginPage::OnPasswordSetFocus, 1, this);
    point->RegisterEvent(WM_KILLFOCUS, &CVZLoginPage::OnPasswordKillFocus, 1, this);
  }
}

void CVZLoginPage::RemoveFocusHook() { RemovePasswordFocusHook(m_hFocusHook); }

LRESULT CVZLoginPage::OnPasswordKeyUp(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CVZLoginPage*>(context)->UpdateCapsLockTip(true);
  return 0;
}

// Lets a read of the plain password box through only if m_bAllowGetText is 1. Otherwise the
// message is marked as handled and ends with 0, so the box never answers it.
LRESULT CVZLoginPage::GuardTextRead(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL* handled) {
  auto* page = static_cast<CVZLoginPage*>(context);
  if (handled && page->m_password.m_bAllowGetText != 1) *handled = TRUE;
  // The permission is good for one read: whoever wants the text has to set the flag again right
  // before each attempt, and a refused read clears it too.
  page->m_password.m_bAllowGetText = 0;
  return 0;
}

LRESULT CVZLoginPage::OnPasswordSetFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CVZLoginPage*>(context)->SetPasswordBoxLook(false);
  return 0;
}

LRESULT CVZLoginPage::OnPasswordKillFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CVZLoginPage*>(context)->SetPasswordBoxLook(true);
  return 0;
}

// The secure edit's counterpart of OnPasswordSetFocus. The message is broadcast on the bus, so
// focus changes outside this page's box are filtered out first.
void CVZLoginPage::OnLoginPageSetFocus(const _bstr_t&, IUnknownPtr param) {
  if (!IsFocusMessageInside(param, m_password.m_pSecurePasswordEdit)) return;
  UpdateCapsLockTip(true);
  SetPasswordBoxLook(false);
}

void CVZLoginPage::OnLoginPageKillFocus(const _bstr_t&, IUnknownPtr param) {
  if (!IsFocusMessageInside(param, m_password.m_pSecurePasswordEdit)) return;
  UpdateCapsLockTip(false);
  SetPasswordBoxLook(true);
}

// normal means without focus: true sets the resting images, false the focused ones.
void CVZLoginPage::SetPasswordBoxLook(bool normal) {
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  SetChildUIPropertyString(root, L"ID_TAVO_IMAGE", L"Image",
                           normal ? L"loginpage\\login_tavo01.png" : L"loginpage\\login_tavo02.png");
  if (IUIComponentPtr border = FindChildComponent(root, L"ID_NORMAL_PASSWORD_BORDER_IMAGE_RENDER")) {
    SetUIPropertyString(border, L"CenterImage",
                        normal ? L"loginpage\\login_input_nor.png" : L"loginpage\\login_input_focus.png");
    border->Update(0, 1);
  }
}

// With check set, the tip shows if Caps Lock is on. In the other cases a tip that was shown is
// taken down, so passing false hides it regardless of the key.
void CVZLoginPage::UpdateCapsLockTip(bool check) {
  IUIComponent* root = GetRootComponent();
  if (!root || !m_pLockWarnLabel) return;
  if (!m_capsLockTip) m_capsLockTip = std::make_shared<CNewToolTip>(L"loginpagenotify", root, 1, false, 0, 0);
  const CString text = LoadUiTextOrEmpty(L"PasswordForLogin_Warn");
  // The low bit of GetKeyState is the toggle state and the high bit means held down; either makes
  // the value non-zero.
  if (check && GetKeyState(VK_CAPITAL) != 0) {
    m_bCapsTipShown = true;
    m_capsLockTip->EnableAutoDestroy(true);
    m_capsLockTip->SetAutoDestroyTime(5000);
    RECT label{}, panel{};
    m_pLockWarnLabel->GetRect(&label);
    if (IUIComponentPtr user = FindChildComponent(root, L"ID_LOGIN_USER_WND")) user->GetRect(&panel);
    // The label's offset is added to the panel's, then shifted 18 right and 13 up: label (40, 60)
    // in a panel at (100, 200) puts the tip at (158, 247). If the panel is not found its rectangle
    // stays zero and the label's offset counts alone.
    m_capsLockTip->ShowTip(text, label.left + panel.left + 18, label.top + panel.top - 13, CString(), 3, 100);
  } else if (m_bCapsTipShown) {
    m_bCapsTipShown = false;
    m_capsLockTip->UnShowTip();
  }
}

void CVZLoginPage::HideCapsLockTip() {
  if (m_capsLockTip) m_capsLockTip->UnShowTip();
}

/*
 * Runs the main frame window as a hub between the message bus, window events and timers.
 * OnInitialize registers the bus handlers, loads the window and then reads its title and handle;
 * the window's own creation event adds two more handlers. Login arms timers and an idle task,
 * contact-manager readiness builds the session objects, and logout, a kick or a session error
 * takes session state down. The timers act as one-shots, since OnTimer kills each one it handles,
 * and UnregisterAdapter stops those still pending.
 */
#include "mainframe/MainFrameObject.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/services/extcmd.h"
#include "platform/services/framenotice.h"
#include "platform/services/imcu.h"
#include "platform/ui/uibase.h"
#include "platform/ui/winuser.h"
#include "platform/zqcore/guiloop.h"

QX_DEFINE_LOGGER(g_log, L"MainFrameObject");

namespace {
constexpr wchar_t kHotkeyPrefix[] = L"im.biz.cmddisp.hotkey";
constexpr wchar_t kShellNotifyPrefix[] = L"im.biz.cmddisp.shellnotify";
// 60 x 60 x 1000 ms, one hour.
constexpr DWORD kIdleTrimPeriodMs = 3600000;

// Posts the name on the default bus (no parameter, no sender, flag 1); a bus that cannot take it
// changes nothing here.
void PostPlain(const wchar_t* name) {
  // The _bstr_t is built inside the try as well, because its allocation can raise the same
  // _com_error.
  try {
    PostOnDefaultBus(_bstr_t(name));
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"CMainFrameObject post %s failed!hr:%x", name, e.Error());
  }
}

// Creates an object into a local pointer and then overwrites out in either case: after a failure
// out is null, whatever it held before, and the result is false. Success is judged by the pointer
// alone.
template <class Ptr>
bool CreateNew(REFCLSID clsid, Ptr& out) {
  Ptr made;
  try {
    ZqCreateInstance(GetCorePtr(), clsid, nullptr, __uuidof(typename Ptr::Interface), &made);
  } catch (const _com_error&) {
    made = nullptr;
  }
  out = made;
  return static_cast<bool>(out);
}
}  // namespace

CMainFrameObject::CMainFrameObject()
    : CUIAdapterEventImpl<CMainFrameObject>(L"mainframe\\mainframe.xml", L"ID_ZorQXMainFrame") {}

HRESULT CMainFrameObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IUIAdapter ? S_OK : S_FALSE;
}

// Sets the frame up in steps. Handlers are registered before the window is loaded; a failed load
// ends the method with its code, while a missing title is only logged. The window handle is read
// last, after the load.
HRESULT CMainFrameObject::OnInitialize() {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"MainFrameObject_OnInitialize", {}, L"" __FILE__,
                       L"CMainFrameObject::OnInitialize", __LINE__);
  LogWrite(g_log, 2, L"OnInitialize begin");
  // Gives "im.biz.cmddisp.hotkey.chatdialog"; the next two names are put together in the same way.
  const CString hotkeyChat = CString(kHotkeyPrefix) + L".chatdialog";
  const CString hotkeyTribe = CString(kHotkeyPrefix) + L".tribechat";
  const CString logonRecord = CString(kShellNotifyPrefix) + L".zorim.openlogonrecord";
  using F = CMainFrameObject;
  // The handlers do not share one signature: some take four arguments, some two and some none, as
  // OnCheckAddUserConfig does. A changed handler must keep a form that AddRegisterMessage accepts.
  AddRegisterMessage(L"im.ui.reqlogout", &F::OnReqLogout, 3, true);
  AddRegisterMessage(L"im.ui.reqexit", &F::onReqExit, 2, true);
  AddRegisterMessage(L"im.ui.diplaydailynews", &F::OnDisplayDailyNews, 3, true);
  AddRegisterMessage(L"im.ui.diplayassignsend", &F::OnDisplayAssignSend, 2, true);
  AddRegisterMessage(L"im.biz.login.loginok", &F::OnLoginOK, 3, true);
  AddRegisterMessage(L"im.biz.login.vzkicked", &F::OnKicked, 2, true);
  AddRegisterMessage(L"im.biz.login.sessionerror", &F::OnLoginSessionError, 2, true);
  AddRegisterMessage(L"im.biz.login.vzlogoutok", &F::OnLogoutOK, 2, true);
  AddRegisterMessage(L"ims.biz.cm.initok", &F::OnContactManagerInitOK, 2, true);
  AddRegisterMessage(L"im.biz.promotepop.show", &F::OnPromotePopShow, 3, true);
  AddRegisterMessage(hotkeyChat.GetString(), &F::OnHotkeyChatDialog, 3, true);
  AddRegisterMessage(hotkeyTribe.GetString(), &F::OnHotkeyTribeChat, 3, true);
  AddRegisterMessage(L"ims.ui.ChangeSkin.TransparenceChange", &F::OnTransparenceChange, 3, true);
  AddRegisterMessage(L"im.login.session24.settimer", &F::OnSetSession24Timer, 3, true);
  AddRegisterMessage(L"im.login.session24.killtimer", &F::OnKillSession24Timer, 3, true);
  AddRegisterMessage(L"im.biz.login.qxuilogined", &F::OnUILogined, 3, true);
  AddRegisterMessage(L"im.biz.cycle_reducewindowset", &F::OnCycleReduceWindowSet, 3, true);
  AddRegisterMessage(L"ims.biz.cu.notactivated.new", &F::OnUserNotActivated, 3, true);
  AddRegisterMessage(L"im.biz.trans_img_to_bin", &F::OnTransImgToBin, 3, true);
  AddRegisterMessage(L"im.zedav.graffiti.invite", &F::OnGraffitiInvite, 3, true);
  AddRegisterMessage(L"im.zedav.graffiti.editimage", &F::OnGraffitiEditImage, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.mainframeNotifyEnd", &F::OnRemoteAssistEnd, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.initFail", &F::OnRemoteAssistInitFail, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.errorUnknow", &F::OnRemoteAssistErrorUnknown, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.NetError", &F::OnRemoteAssistNetError, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.destVersionTooLow", &F::OnRemoteAssistDestVersionTooLow, 3, true);
  AddRegisterMessage(L"im.biz.remoteassist.selfVersionTooLow", &F::OnRemoteAssistSelfVersionTooLow, 3, true);
  AddRegisterMessage(L"Main.ProfileTooLarge", &F::OnProfileTooLarge, 3, true);
  AddRegisterMessage(L"im.biz.syssettingroam.skinchanged", &F::OnSkinChangedRoam, 3, true);
  AddRegisterMessage(L"open.item.pluginmgrwnd", &F::IgnoreBusMessage, 3, true);
  AddRegisterMessage(L"im.biz.systemsetting.roam", &F::OnSystemSettingRoam, 3, true);
  AddRegisterMessage(L"im.systemsetting.eservice_tribe_merge.roam", &F::OnEServiceTribeMergeRoam, 3, true);
  AddRegisterMessage(logonRecord.GetString(), &F::OnOpenLogonRecord, 3, true);
  // The hotkey and the external request share one handler with the next line.
  AddRegisterMessage(L"im.biz.cmddisp.hotkey.screencapture", &F::OnHotkeyScreenCapture, 3, true);
  AddRegisterMessage(L"im.ui.screencap.external.begin", &F::OnHotkeyScreenCapture, 3, true);
  AddRegisterMessage(L"im.ui.screencap", &F::OnScreenCapatured, 3, true);
  AddRegisterMessage(L"im.ui.screencap.cancel", &F::OnScreenCapCancel, 3, true);
  AddRegisterMessage(L"im.ui.screencap.begin", &F::OnScreenCapBegin, 3, true);
  AddRegisterMessage(L"ims.biz.cm.localcontactremoveded", &F::OnLocalContactRemoved, 3, true);
  AddRegisterMessage(L"ims.eservice_share.add_balck", &F::OnEServiceAddBlack, 3, true);
  AddRegisterMessage(L"im.service.http.download.req", &F::OnHttpDownloadReq, 3, false);
  AddRegisterMessage(L"im.service.http.download.req.try", &F::OnHttpDownloadReqTry, 3, true);
  AddRegisterMessage(L"im.service.http.download.rsp.LinkToImage.", &F::OnLinkToImage, 3, true);
  AddRegisterMessage(L"im.biz.check_add_user_config", &F::OnCheckAddUserConfig, 3, true);
  AddRegisterMessage(L"workbench.biz.show.eservice", &F::OnShowEServiceDlg, 3, true);
  AddRegisterMessage(L"workbench.biz.recovery", &F::OnWorkbenchRecovery, 3, true);
  AddRegisterMessage(L"im.biz.render_memery_overflow", &F::OnRenderMemoryOverflow, 3, true);
  AddRegisterMessage(L"workbench.biz.openchatwnd4tasks", &F::OnOpenChatWndForTasks, 3, true);
  AddRegisterMessage(L"qxplugin.biz.open_history_msg", &F::OnOpenHistoryMsg, 3, true);

  HRESULT hr = E_FAIL;
  {
    // The inner block ends this scope right after the load, so its timing covers the load alone,
    // while the outer scope times the whole method.
    PerfTraceScope load(1, PerfTraceScope::kPlainTiming, L"MainFrameObject::LoadUIComponent", {}, L"" __FILE__,
                        L"CMainFrameObject::OnInitialize", __LINE__);
    hr = CUIEventBase::LoadUIComponent(nullptr);
  }
  if (FAILED(hr)) return hr;

  // Fetched once and kept; without the service the title key below stays empty.
  if (!m_spContextMode) m_spContextMode = GetDefaultService<IContextModePtr>(CLSID_ContextMode);
  // The title lookup raises for a key the texts lack (the empty one included); the window stands.
  try {
    _bstr_t key(L"");
    if (m_spContextMode) {
      BSTR value = nullptr;
      m_spContextMode->GetTextValue(_bstr_t(L"mainframetitle"), &value);
      // Attach takes over the string without copying it, so key frees it. A null value is replaced
      // by an empty string on the next line, and the lookup never gets a null key.
      key.Attach(value);
      if (!key.GetBSTR()) key = L"";
    }
    const _bstr_t title = LoadUiTextBstr(key);
    // A _bstr_t without text can convert to a null pointer, so the length decides and an empty
    // title becomes L"". If the lookup raises, this line is skipped and the title keeps its
    // earlier value.
    m_strFrameTitle = title.length() ? static_cast<const wchar_t*>(title) : L"";
  } catch (const _com_error& e) {
    LogWrite(g_log, 3, L"CMainFrameObject::OnInitialize no title!hr:%x", e.Error());
  }
  // ShowSendToDialog passes this stored handle on, whereas the timer helpers ask for the handle
  // afresh at each call.
  m_hFrameWnd = GetHwnd();
  LogWrite(g_log, 2, L"OnInitialize end");
  return hr;
}

HRESULT CMainFrameObject::UnregisterAdapter(IUnknown* param) {
  // KillFrameTimer needs the window handle, so the timers are stopped before the base class
  // unregisters. Killing a timer that is not running does nothing.
  for (UINT_PTR id : {kTimerSession24, kTimerStartupTrim, kTimerBusThreadStart, kTimerForceExit, kTimerSystemDetail})
    KillFrameTimer(id);
  return CUIAdapterImpl<CMainFrameObject>::UnregisterAdapter(param);
}

// Answers a single question, "GetCloseFlag", with the fixed value 1. The checks run in order: a
// null name, then an unknown name, then a null result pointer, so an unknown name gives E_FAIL
// even when result is null too.
HRESULT CMainFrameObject::CallMethod(BSTR method, IUnknown*, IUnknown** result) {
  if (!method) return 0x80030057;
  if (std::wstring_view(method) != L"GetCloseFlag") return E_FAIL;
  if (!result) return E_POINTER;
  *result = nullptr;
  // A _com_error becomes its HRESULT here, as a C++ exception must not cross a COM call. On
  // success Detach hands the reference to the caller, who must release it.
  try {
    IXParamPtr tree = MakeLongXParam(1);
    *result = tree.Detach();
  } catch (const _com_error& e) {
    return e.Error();
  }
  return S_OK;
}

// Sorts the window's events: some are answered here with handled set, others are acted on and then
// passed to the base class, and unknown ones go straight there. Once past the pointer check it
// returns S_OK, so the caller learns the outcome from result and handled.
HRESULT CMainFrameObject::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                        LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // Drops the base class's own return code; what counts is what it writes to result and handled.
  auto base = [&] {
    CUIAdapterEventImpl<CMainFrameObject>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
    return S_OK;
  };
  switch (event) {
    case qx::ui::kEventCreated: {
      // The base call may overwrite *result, so the value is taken first and put back afterwards.
      const LONG value = OnCreateComponentFinish(component, wParam);
      base();
      *result = value;
      return S_OK;
    }
    case kDisplayChangeEvent:
    case kSettingChangeEvent:
      MultiMonitor::Reset();
      *handled = TRUE;
      return S_OK;
    case kDenyAnyoneEvent:
      CUICallHelper::UIMessageBox(nullptr, LoadUiTextOrEmpty(_bstr_t(L"this_user_decline_anyone_add_him")),
                                  LoadUiTextOrEmpty(_bstr_t(L"ApplicationName")), MB_ICONWARNING);
      *handled = TRUE;
      return S_OK;
    case kContactNotExistEvent: {
      // The sender hands the text over; it is ours to free whatever the box does.
      std::unique_ptr<wchar_t[]> text(reinterpret_cast<wchar_t*>(lParam));
      CUICallHelper::UIMessageBox(nullptr, text ? text.get() : L"", LoadUiTextOrEmpty(_bstr_t(L"ApplicationName")),
                                  MB_ICONWARNING);
      *handled = TRUE;
      return S_OK;
    }
    case qx::ui::kEventTimer:
      // The base class sees the timer too, whether or not OnTimer knows its id.
      OnTimer(static_cast<UINT_PTR>(wParam));
      return base();
    case qx::ui::kEventDestroyed:
      OnDestroy();
      return base();
    case kSysCommandEvent:
      // The setting is saved only for this one command, "1" for a non-zero lParam; the event still
      // goes to the base class.
      if (wParam == kTopMostSysCommand) IMCU_SetConfig(L"mainframetopmost", lParam ? L"1" : L"0");
      return base();
    case kSendToEvent: {
      // Unlike the contact text above, this one is not freed here: it is copied into a CString and
      // stays the sender's. Null opens the dialog with an empty id.
      const auto* text = reinterpret_cast<const wchar_t*>(lParam);
      *handled = TRUE;
      ShowSendToDialog(nullptr, text ? CString(text) : CString());
      return S_OK;
    }
    case kSwallowedEvent:
      *handled = TRUE;
      return S_OK;
    default:
      return base();
  }
}

// Looks for Ctrl+T before normal handling. S_OK is returned with or without a match; handled alone
// tells whether the key was taken.
HRESULT CMainFrameObject::FilterMessage(const MSG* msg, BOOL* handled) {
  if (!handled) return E_POINTER;
  *handled = FALSE;
  if (!msg) return S_OK;
  const bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  // The virtual-key code is 'T' for the small letter as well. The high bit of GetKeyState means
  // that Ctrl is down; the low bit is only the toggle state and is masked out.
  if (keyDown && msg->wParam == 'T' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
    *handled = TRUE;
    ShowSendToDialog(nullptr, CString());
  }
  return S_OK;
}

// Does the set-up that waits for the frame's own creation event; creation events that fail this
// check leave at once with 0. DispatchEvent puts the returned value into *result, and it is 0 on
// both paths.
LONG CMainFrameObject::OnCreateComponentFinish(IUIComponent* component, WPARAM created) {
  if (!IsOwnCreateEvent(component, created)) return 0;
  LogWrite(g_log, 2, L"OnCreateComponentFinish begin");
  LogWrite(g_log, 2, L"QXWizard.Init begin");
  LogWrite(g_log, 2, L"QXWizard.Init end");
  // These two handlers are added here and not with the list in OnInitialize, so they exist only
  // once the frame's own creation event has come.
  AddRegisterMessage(L"im.biz.ui.denyall", &CMainFrameObject::OnDenyAll, 1, true);
  AddRegisterMessage(L"im.biz.ui.contactnotexist", &CMainFrameObject::OnContactNotExist, 1, true);
  ApplySavedTransparency();
  if (auto dispatcher = GetDefaultService<IExternalCmdDispatcherPtr>(CLSID_ExternalCmdDispatcher))
    dispatcher->NotifyUICommand(_bstr_t(L""));
  LogWrite(g_log, 2, L"OnCreateComponentFinish end");
  return 0;
}

void CMainFrameObject::OnDestroy() {
  if (auto notice = GetDefaultService<IFrameDestroyNotifyPtr>(CLSID_FrameDestroyNotify)) notice->NotifyFrameDestroyed();
  // Emptying the handle also lets a later OnUILogined post the task again, since it does so only
  // when no handle is held.
  m_spIdleTrimTask.reset();
}

// Without a window nothing is armed and the caller is not told. Arming an id that is already
// running restarts it with the new delay.
void CMainFrameObject::SetFrameTimer(UINT_PTR id, UINT delayMs) {
  if (HWND hwnd = GetHwnd()) SetTimer(hwnd, id, delayMs, nullptr);
}

void CMainFrameObject::KillFrameTimer(UINT_PTR id) {
  if (HWND hwnd = GetHwnd()) KillTimer(hwnd, id);
}

// A window timer repeats until it is killed, so each case kills its own id to make it fire once.
// An unknown id is left running, as it may belong to the base class.
void CMainFrameObject::OnTimer(UINT_PTR id) {
  switch (id) {
    case kTimerSession24:
      PostPlain(L"im.login.getsession24");
      KillFrameTimer(id);
      break;
    case kTimerStartupTrim:
      TrimWorkingSet(0.7f, 50);
      KillFrameTimer(id);
      break;
    case kTimerDailyNews:
      KillFrameTimer(id);
      break;
    case kTimerBusThreadStart:
      PostPlain(L"ims.ui.bussthreadstart");
      KillFrameTimer(id);
      break;
    // Reached when the exit requested through onReqExit has not finished in time: the quit message
    // then ends the thread's message loop.
    case kTimerForceExit:
      LogWrite(g_log, 3, L"Force exit");
      KillFrameTimer(id);
      PostQuitMessage(0);
      break;
    case kTimerSystemDetail:
      // Killed before the work, so that work which pumps messages cannot be entered a second time
      // by the same timer.
      KillFrameTimer(id);
      RunSystemDetailStamp();
      break;
    case kTimerScreenCapture:
      KillFrameTimer(id);
      break;
    case kTimerLinkToImage:
      KillFrameTimer(id);
      break;
    case kTimerSecureEdit:
      // Again the kill comes first, for the same reason as above.
      KillFrameTimer(id);
      UpdateSecureEditControl();
      break;
    default:
      break;
  }
}

// ---- factories --------------------------------------------------------------------------------

bool CMainFrameObject::CreateTribeProtocolManager(IUnknownPtr& out) { return CreateNew(CLSID_TribeProtocolManager, out); }

bool CMainFrameObject::CreateTribeShellReceiver(ITribeShellReceiverPtr& out) {
  return CreateNew(CLSID_TribeShellReceiver, out);
}

bool CMainFrameObject::CreateSendToDialog(ISendToDialogPtr& out) { return CreateNew(CLSID_SendToSomePerson, out); }

// ---- bus map ----------------------------------------------------------------------------------

void CMainFrameObject::OnReqLogout(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}

void CMainFrameObject::onReqExit(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  CUIEventBase::ShowUIComponent(0);
  // Allows 50 seconds for an orderly exit. UnregisterAdapter kills this timer, so the forced quit
  // comes only if the frame is still registered by then.
  SetFrameTimer(kTimerForceExit, 50000);
}

void CMainFrameObject::OnDisplayDailyNews(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}

void CMainFrameObject::OnDisplayAssignSend(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  IUIComponentPtr parent;
  CString initId;
  // A parameter that is null or not a parameter tree still opens the dialog, with no parent and an
  // empty id.
  if (IXParamPtr tree = QueryXParam(param)) {
    initId = GetXParamStringOrEmpty(tree, L"strInitId");
    // A failed read of "uiParent" counts as having no parent; the id read before it is kept.
    try {
      parent = GetXParamObject(tree, L"uiParent");
    } catch (...) {
      parent = nullptr;
    }
  }
  ShowSendToDialog(parent, initId);
}

// The common end of three ways in: the bus request, the send-to event and Ctrl+T. If the dialog
// object cannot be created, nothing is shown and no error is reported.
void CMainFrameObject::ShowSendToDialog(IUIComponent* parent, const CString& initId) {
  ISendToDialogPtr dlg;
  if (!CreateSendToDialog(dlg)) return;
  dlg->ShowModal(parent, m_hFrameWnd, _bstr_t(initId.GetString()));
}

void CMainFrameObject::OnLoginOK(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}

void CMainFrameObject::OnKicked(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) { CloseSessionWindows(); }

void CMainFrameObject::OnLoginSessionError(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // Only the two session objects are released; unlike a kick or a logout, this path does not call
  // CloseSessionWindows.
  ReleaseSessionObjects();
}

void CMainFrameObject::OnLogoutOK(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // These timers were armed at login with 10 and 60 seconds. After a quick logout they would
  // otherwise still fire, posting the start message and running the stamp without a session.
  if (GetUIComponent()) {
    KillFrameTimer(kTimerBusThreadStart);
    KillFrameTimer(kTimerSystemDetail);
  }
  CloseSessionWindows();
}

// Assigning null releases the reference held here. With nothing held it does nothing, so repeated
// calls are harmless.
void CMainFrameObject::ReleaseSessionObjects() {
  m_pTribeShellReceiver = nullptr;
  m_pTribeProtocolMgr = nullptr;
}

void CMainFrameObject::OnContactManagerInitOK(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // The old pair goes first, so a second readiness message starts with fresh objects and not with
  // leftovers of the earlier session.
  ReleaseSessionObjects();
  CreateTribeShellReceiver(m_pTribeShellReceiver);
  CreateTribeProtocolManager(m_pTribeProtocolMgr);
  // Either creation may have failed and left a null pointer, hence the check. The announcement
  // waits until both creations have been tried.
  if (m_pTribeShellReceiver) m_pTribeShellReceiver->AnnounceTribeShellCommands();
}

void CMainFrameObject::OnPromotePopShow(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnHotkeyChatDialog(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnHotkeyTribeChat(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnSetSession24Timer(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnKillSession24Timer(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}

// Spreads the work after login over time: 2, 10 and 60 seconds. Another login restarts these
// timers, but the idle task is posted only while no handle is held.
void CMainFrameObject::OnUILogined(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  SetFrameTimer(kTimerStartupTrim, 2000);
  SetFrameTimer(kTimerBusThreadStart, 10000);
  SetFrameTimer(kTimerSystemDetail, 60000);
  if (!m_spIdleTrimTask) {
    // The task needs nothing of this object: it holds none of it, so it cannot keep it alive.
    if (auto pools = GetDefaultService<ITaskPoolMgrPtr>(CLSID_TaskPoolMgr)) {
      const TaskFunction task = [] { ReduceWorkingSetIfIdle(); };
      TaskTimerHandle handle;
      // The handle is stored only on success, so after a failed post the next login tries again.
      if (SUCCEEDED(pools->PostTimerTask(TaskArg(&task), _bstr_t(L"TaskPool.Default"), kIdleTrimPeriodMs,
                                         TimerArg(&handle))))
        m_spIdleTrimTask = handle;
    }
  }
}

void CMainFrameObject::OnCycleReduceWindowSet(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {
  // Runs directly on the message, while the hourly task goes through ReduceWorkingSetIfIdle.
  ReduceWorkingSet();
}

void CMainFrameObject::OnUserNotActivated(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnTransImgToBin(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnGraffitiInvite(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnGraffitiEditImage(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnProfileTooLarge(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnOpenLogonRecord(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnHotkeyScreenCapture(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnScreenCapatured(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnScreenCapCancel(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnScreenCapBegin(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnLocalContactRemoved(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnEServiceAddBlack(const _bstr_t&, IUnknownPtr) {}

void CMainFrameObject::OnHttpDownloadReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender,
                                         VARIANT_BOOL* pbFiltered) {
  // The service is looked up at the first request and then kept. While there is none, the request
  // is dropped with pbFiltered untouched, and the next one looks again.
  if (!m_pDownloadSrv) m_pDownloadSrv = GetDefaultService<IDownloadSrvMgrPtr>(CLSID_DownloadSrvMgr);
  if (!m_pDownloadSrv) return;
  // GetBSTR is not a const method, so the const message name needs a non-const _bstr_t of its own.
  _bstr_t name(msg);
  m_pDownloadSrv->InvokeZqMsg(name.GetBSTR(), param.GetInterfacePtr(), sender.GetInterfacePtr(), pbFiltered);
}

void CMainFrameObject::OnHttpDownloadReqTry(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnLinkToImage(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnCheckAddUserConfig() {}
void CMainFrameObject::OnShowEServiceDlg() {}
void CMainFrameObject::OnWorkbenchRecovery(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnRenderMemoryOverflow(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnOpenChatWndForTasks(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnOpenHistoryMsg(const _bstr_t&, IUnknownPtr) {}
void CMainFrameObject::OnDenyAll(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}
void CMainFrameObject::OnContactNotExist(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL*) {}

// Passes its arguments on unchanged and adds no checks of its own; the helper's HRESULT is the
// answer.
HRESULT CreateMainFrameObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CMainFrameObject>(outer, riid, ppv);
}

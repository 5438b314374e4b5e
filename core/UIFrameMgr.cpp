/*
 * Runs the user interface from start to exit. StartUI creates the tray, login pages and
 * notification managers; login messages from the bus then lead to Go2WorkingStatus, which builds
 * the main window, and messages about a lost session, logout or exit take it down. A non-null
 * m_spMainFrame marks the working state. Exit has two stages: OnExitReq sets m_bExiting and
 * removes the windows, and OnLogoutOK then ends the message loop. Background work runs in pool
 * tasks, and the cloud-plan check holds the manager only through a weak reference.
 */
#include "core/UIFrameMgr.h"

#include <atomic>
#include <mutex>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/GuiThread.h"
#include "core/XParamHelpers.h"
#include "core/Logging.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/PerfTraceScope.h"
#include "core/TraySetup.h"
#include "core/UiText.h"
#include "core/XParamRecords.h"
#include "entries/VZToolWndMgr.h"
#include "idl/IRecoveryEngine.h"
#include "login/ActivateMervikAccountPage.h"
#include "login/TimerReLogin.h"
#include "login/VZLoginViewBiz.h"
#include "mainframe/CloudPlanDlg.h"
#include "mainframe/ConfirmDlg.h"
#include "mainframe/MainFrameObject.h"
#include "mainframe/MainframeHelpers.h"
#include "mainframe/VZSystemTray.h"
#include "notify/MsgNotifyMgr.h"
#include "notify/VZMsgCenterMgr.h"
#include "platform/base/codepage.h"
#include "platform/json/json_spirit.h"
#include "platform/qxutils/benchthread.h"
#include "platform/services/appevent.h"
#include "platform/services/clientutils.h"
#include "platform/services/loginservice.h"
#include "platform/services/postlogin.h"
#include "platform/services/webcontrol.h"
#include "platform/ui/uicore.h"
#include "platform/win/files.h"
#include "platform/base/handles.h"
#include "platform/win/module.h"
#include "platform/win/psapi.h"
#include "platform/win/registry.h"
#include "settings/SkinManagerObject.h"

QX_DEFINE_LOGGER(g_log, L"UIFrameMgr");

_COM_SMARTPTR_TYPEDEF(IAppEventDispatcher, __uuidof(IAppEventDispatcher));
_COM_SMARTPTR_TYPEDEF(IPostLoginObject, __uuidof(IPostLoginObject));
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));
_COM_SMARTPTR_TYPEDEF(ISkinTargetComponent, __uuidof(ISkinTargetComponent));

namespace {

constexpr wchar_t kDefaultPool[] = L"TaskPool.Default";

// The web control gets the crash-dump switch at the first login of the process only.
std::atomic<bool> g_dumpUidAppended{false};

void DispatchAppEvent(LONG id) {
  if (IAppEventDispatcherPtr dispatcher = GetDefaultService<IAppEventDispatcherPtr>(CLSID_AppEventDispatcher)) {
    dispatcher->DispatchEvent(id, VZCU_GetCurSiteUserID(), 0);
  }
}

// The path with "\" separators and one at the end.
CString NormalizeDirectory(CString path) {
  path.Replace(L'/', L'\\');
  // The empty test must come first, as there is no last character to index. "C:/App" becomes
  // "C:\App\", and an empty path becomes "\".
  if (path.IsEmpty() || path[path.GetLength() - 1] != L'\\') path += L'\\';
  return path;
}

// The memory report's timer is made by the first StartUI and runs until the process ends.
std::once_flag g_memoryTimerOnce;
TaskTimerHandle g_memoryTimer;

INT ReadIntField(IXParam* tree, const wchar_t* name) {
  INT value = 0;
  // Reset on failure, so a missing field reads as 0. As a process id, 0 cannot be opened and later
  // counts as a process with no memory.
  if (FAILED(tree->GetIntByName(name, &value))) value = 0;
  return value;
}

}  // namespace

// ---- background tasks ---------------------------------------------------------------------------

void AppMemoryCollect() {
  // The list is shared by the stages of the report: this function creates it, the bench thread
  // fills it and a pool task reads it. Each stage hands it on when finished, so no lock is needed.
  ProcessIdList ids = std::make_shared<std::vector<DWORD>>();
  BenchThread::PostTask(0, {"AppMemoryCollect", __FILE__}, [ids] { CollectRenderProcessIds(ids); });
}

void CollectRenderProcessIds(ProcessIdList ids) {
  if (!ids) return;
  IXParamPtr tree;
  if (FAILED(CreateXParamObject(&tree)) || !tree) return;
  // The order is fixed: this process, bench, pcqx, pc, pcwidget. ReportProcessMemory refuses a
  // list that does not have exactly these five entries.
  ids->push_back(GetCurrentProcessId());
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  try {
    // Swallowed so that the list still gets its five entries; a field that was not filled in reads
    // as 0.
    SendBusMessage(bus, L"app.bench.get_render_process_id", tree, nullptr);
  } catch (const _com_error&) {
  }
  ids->push_back(static_cast<DWORD>(ReadIntField(tree, L"bench")));
  try {
    SendBusMessage(bus, L"app.plugin.get_render_process_id", tree, nullptr);
  } catch (const _com_error&) {
  }
  for (const wchar_t* name : {L"pcqx", L"pc", L"pcwidget"}) ids->push_back(static_cast<DWORD>(ReadIntField(tree, name)));
  // Opening and measuring the processes is left to the pool, which frees the bench thread.
  PostTaskToPool([ids] { ReportProcessMemory(ids); }, kDefaultPool, TaskPriority_Normal);
}

void ReportProcessMemory(ProcessIdList ids) {
  if (!ids || ids->size() != 5) return;
  std::vector<std::pair<int, int>> sizes;
  int workingSum = 0, pagefileSum = 0;
  for (DWORD pid : *ids) {
    // A process that cannot be opened or measured keeps the pair 0, 0, so the positions of the
    // others in the report do not shift.
    std::pair<int, int> kib{0, 0};
    if (HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid)) {
      PROCESS_MEMORY_COUNTERS counters{};
      if (GetProcessMemoryInfo(process, &counters, sizeof(counters)))
        kib = {static_cast<int>(counters.WorkingSetSize >> 10), static_cast<int>(counters.PagefileUsage >> 10)};
      CloseHandle(process);
    }
    workingSum += kib.first;
    pagefileSum += kib.second;
    sizes.push_back(kib);
  }
  // Twelve texts in a fixed order: the working-set sum, the page-file sum, then a working-set and
  // page-file pair for each of the five processes, all in KiB. A working set of 10485760 bytes is
  // reported as 10240.
  std::vector<CString> texts;
  texts.push_back(qx::Format(L"%d", workingSum).c_str());
  texts.push_back(qx::Format(L"%d", pagefileSum).c_str());
  for (const auto& kib : sizes) {
    texts.push_back(qx::Format(L"%d", kib.first).c_str());
    texts.push_back(qx::Format(L"%d", kib.second).c_str());
  }
  IUacClientPtr client;
  GetUACClient(client);
  if (!client) return;
  IXParamPtr list = MakeStringListXParam(texts);
  client->TrackEvent(3, L"app_memory_collect", 0, 0, list, 0);
}

// Removes the autostart entry only when it starts this very executable, so an entry that belongs
// to a copy in another directory stays. A failure at any step is logged and ends the task without
// a retry.
void DeleteOldRun() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                    KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS) {
    LogWrite(g_log, 1, L"Open failed");
    return;
  }
  // Zero-filled, so a value without data reads as empty text, which matches neither command line
  // below.
  wchar_t buffer[MAX_PATH] = {};
  DWORD type = 0;
  DWORD bytes = qx::RegBufferBytes(MAX_PATH);
  LSTATUS status = RegQueryValueExW(key, L"zorim", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &bytes);
  if (status == ERROR_SUCCESS) {
    // A string read as the key's string query reads it: the data must end with its terminator,
    // however much of the buffer is left; nothing is completed here.
    if ((type != REG_SZ && type != REG_EXPAND_SZ) || bytes % 2 != 0) {
      status = ERROR_INVALID_DATA;
    } else if (bytes != 0) {
      const size_t chars = qx::RegTextChars(buffer, bytes);
      // The value is turned into a CString up to its first zero, so text without a terminator is
      // rejected before that happens.
      if (chars == 0 || buffer[chars - 1] != L'\0') status = ERROR_INVALID_DATA;
    }
  }
  if (status != ERROR_SUCCESS) {
    LogWrite(g_log, 1, L"QueryStringValue failed(%d)", static_cast<int>(status));
    RegCloseKey(key);
    return;
  }
  const CString exe = GetModuleFilePath(nullptr);
  const CString quoted = L"\"" + exe + L"\" /run:auto";
  const CString bare = exe + L" /run:auto";
  const CString value(buffer);
  // Both spellings count, the path in quotes and the bare path, each followed by " /run:auto".
  // Case is ignored, but any other argument or spacing leaves the entry alone.
  if (value.CompareNoCase(quoted) != 0 && value.CompareNoCase(bare) != 0) {
    LogWrite(g_log, 1, L"DeleteOldRun can't find");
    RegCloseKey(key);
    return;
  }
  status = RegDeleteValueW(key, L"zorim");
  if (status != ERROR_SUCCESS) LogWrite(g_log, 1, L"DeleteOldRun deleted(%d)", static_cast<int>(status));
  RegCloseKey(key);
}

void DailyUpdate() {
  // The file name is appended directly, so GetVersionDir must end with a separator. With a full
  // path, the load flag makes Windows look for the DLL's own dependencies in its directory first.
  const CString path = GetVersionDir() + L"DailyUpdate.dll";
  // Loaded for the rest of the process, as its entry may leave work behind.
  HMODULE module = LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return;
  using Entry = void (*)();
  // A DLL without this export is loaded but does nothing. The entry runs on the pool thread of the
  // task, not on the GUI thread.
  if (auto entry = reinterpret_cast<Entry>(GetProcAddress(module, "ZorEntry"))) entry();
}

// ---- construction -------------------------------------------------------------------------------

void CUIFrameMgr::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.biz.login.vzloginok", &CUIFrameMgr::OnVZLoginOK, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.loginok", &CUIFrameMgr::OnQXLoginOK, 2, true);
  // Four messages share OnSessionLost: this one, vzkicked, vzExpired and topIncredible. An
  // authfail goes through OnAuthFail instead, which acts only in a degraded login.
  bus.AddRegisterMessage(L"im.biz.login.vzautherror", &CUIFrameMgr::OnSessionLost, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.authfail", &CUIFrameMgr::OnAuthFail, 2, true);
  // The four login and session error messages registered with IgnoreBusMessage cause no change to
  // the windows here.
  bus.AddRegisterMessage(L"im.biz.login.loginerror", &CUIFrameMgr::IgnoreBusMessage, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzlogoutok", &CUIFrameMgr::OnLogoutOK, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzkicked", &CUIFrameMgr::OnSessionLost, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzExpired", &CUIFrameMgr::OnSessionLost, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.topIncredible", &CUIFrameMgr::OnSessionLost, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzsessionerror", &CUIFrameMgr::IgnoreBusMessage, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.vzloginerror", &CUIFrameMgr::IgnoreBusMessage, 2, true);
  bus.AddRegisterMessage(L"im.biz.login.sessionerror", &CUIFrameMgr::IgnoreBusMessage, 2, true);
  // The handlers of the two requests and of the shell notice take an extra out flag, filtered.
  // OnLogoutReq and OnExitReq set it to refuse the request.
  bus.AddRegisterMessage(L"im.ui.reqlogout", &CUIFrameMgr::OnLogoutReq, 0, true);
  bus.AddRegisterMessage(L"im.ui.reqexit", &CUIFrameMgr::OnExitReq, 0, true);
  bus.AddRegisterMessage(L"im.biz.cmddisp.shellnotify.zorim.exit", &CUIFrameMgr::OnShellExitReq, 0, true);
  bus.AddRegisterMessage(L"vz.ui.framemgr.showmainframe", &CUIFrameMgr::OnShowMainFrame, 2, true);
  bus.AddRegisterMessage(L"vz.ui.framemgr.showcustomframe", &CUIFrameMgr::OnShowCustomFrame, 2, true);
  bus.AddRegisterMessage(L"vz.ui.framemgr.login.qxsite.changed", &CUIFrameMgr::OnQXSiteChanged, 2, true);
  bus.AddRegisterMessage(L"workbench.biz.request.hide", &CUIFrameMgr::OnHideMainFrame, 3, true);
  bus.AddRegisterMessage(L"im.biz.cmddisp.hotkey.mainwindow", &CUIFrameMgr::OnShowMainFrame, 3, true);
  bus.AddRegisterMessage(L"biz.chatwnd.reopen", &CUIFrameMgr::OnChatWndReopen, 3, true);
  bus.AddRegisterMessage(L"vz.ui.mainframe.changmode", &CUIFrameMgr::OnChangeToolbarMode, 3, true);
  // The login side's notice that the site account is not activated: the activation page.
  bus.AddRegisterMessage(L"ims.biz.cu.notactivated.new", &CUIFrameMgr::OnOpenActivation, 3, true);
}

CUIFrameMgr::CUIFrameMgr() = default;

CUIFrameMgr::~CUIFrameMgr() = default;

// Only the dump-uid switch is armed again. The once flag of the memory timer stays used, so
// another StartUI in the same process starts no second timer.
void CUIFrameMgr::ResetProcessStateForTesting() { g_dumpUidAppended = false; }

// ---- start --------------------------------------------------------------------------------------

HRESULT CUIFrameMgr::StartUI() {
  // Hooked in before any window exists, so PreProcessMessage can run while the members below are
  // still empty.
  if (IUICore* core = GetUICore()) core->AddGlobalUIMessagePreProcess(this);

  HRESULT result = S_OK;
  try {
    result = CreateUIAdapterObject(&m_spMainFrameObject, CLSID_MainFrameObject, _bstr_t(L""));
  } catch (const _com_error& e) {
    result = e.Error();
  }
  if (m_spMainFrameObject) {
    result = m_spMainFrameObject->RegisterAdapter(nullptr);
  } else if (SUCCEEDED(result)) {
    // A creation that reports success but gives no object is turned into a failure. The start goes
    // on regardless: tray and login page are still created, and this result is returned at the
    // end.
    result = E_NOINTERFACE;
  }
  if (FAILED(result)) LogWrite(g_log, 1, L"CUIFrameMgr::StartUI main frame object failed(%x)", result);

  {
    PerfTraceScope mark(1, PerfTraceScope::kPlainTiming, L"SystemTray_Create", {}, L"" __FILE__,
                        L"CUIFrameMgr::StartUI", __LINE__, false);
    mark.NotifyMark();
  }
  m_spTray.reset(new CVZSystemTray());
  // Set before the component loads, so the tray can already ask about a pending relogin while it
  // is being created.
  m_spTray->SetReloginPendingQuery([] { return GetTimerReLogin().IsReloginPending(); });
  m_spTray->LoadUIComponent(nullptr);

  {
    PerfTraceScope mark(1, PerfTraceScope::kPlainTiming, L"VZLoginViewBiz_Create", {}, L"" __FILE__,
                        L"CUIFrameMgr::StartUI", __LINE__, false);
    mark.NotifyMark();
  }
  m_spLoginViewBiz.reset(new CVZLoginViewBiz());
  m_spLoginViewBiz->ShowLoginPage(L"login");

  {
    PerfTraceScope mark(1, PerfTraceScope::kPlainTiming, L"VZToolWndMgr_And_VZAppWndMgr_Create", {}, L"" __FILE__,
                        L"CUIFrameMgr::StartUI", __LINE__, false);
    mark.NotifyMark();
  }
  m_spToolWndMgr.reset(new CVZToolWndMgr());
  m_spMsgCenterMgr.reset(new CVZMsgCenterMgr());
  // Takes the tray as a raw pointer, so the tray has to be created first.
  m_spMsgNotifyMgr.reset(new CMsgNotifyMgr(m_spTray.get()));

  m_spIdleDetector = CUIIdleDetector::Create();
  m_spIdleDetector->Start();

  // The timer is made once per process, while the two delayed tasks below are posted by every
  // StartUI. A post that is refused is only logged.
  std::call_once(g_memoryTimerOnce, [] {
    g_memoryTimer = PostTimerTaskToPool([] { AppMemoryCollect(); }, kDefaultPool, 1800000);
  });
  if (!PostDelayedTaskToPool([] { DeleteOldRun(); }, kDefaultPool, 1020000))
    LogWrite(g_log, 1, L"DeleteOldRun not in queue");
  if (!PostDelayedTaskToPool([] { DailyUpdate(); }, kDefaultPool, 600000))
    LogWrite(g_log, 1, L"DailyUpdate not in queue");
  return result;
}

// ---- the global message pre-processor -----------------------------------------------------------

HRESULT CUIFrameMgr::PreProcessMessage(IUIComponent*, HWND, UINT message, WPARAM wParam, LPARAM, BOOL* handled) {
  // Stays FALSE throughout: this hook only watches, and each message goes on to its window.
  if (handled) *handled = FALSE;
  try {
    // For a key message wParam holds the virtual-key code, which fits in the low byte.
    if (message == WM_KEYDOWN) CheckEnableDebug(static_cast<BYTE>(wParam & 0xFF));
    // Only keys, clicks and activation count as activity; moving the mouse does not.
    // WM_ACTIVATEAPP also arrives when the application loses activation, and wParam 1 selects the
    // gain.
    const bool activity = message == WM_KEYDOWN || message == WM_LBUTTONDOWN || message == WM_MOUSEACTIVATE ||
                          (message == WM_ACTIVATEAPP && wParam == 1);
    if (activity && m_spIdleDetector) m_spIdleDetector->OnUserActivity();
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CUIFrameMgr::PreProcessMessage failed(%x)", e.Error());
  }
  return S_OK;
}

// ---- login and the working state ----------------------------------------------------------------

void CUIFrameMgr::OnVZLoginOK(const _bstr_t&, IUnknownPtr) {
  Go2WorkingStatus();
  ScenarioMark(L"zorvz_vzload", false, L"CUIFrameMgr::OnVZLoginOK", __LINE__, L"" __FILE__);
}

void CUIFrameMgr::OnQXLoginOK(const _bstr_t&, IUnknownPtr) {
  Go2WorkingStatus();
  PostOnDefaultBus(L"im.biz.login.qxuilogined");
  // The site user id is read now, on the GUI thread, and handed to the task.
  const CString siteUserId = VZCU_GetCurSiteUserID();
  PostTaskToPool(
      [siteUserId] {
        // The dispatcher is fetched inside the task, so the lambda carries nothing but the copied
        // id to the pool thread.
        if (IAppEventDispatcherPtr dispatcher = GetDefaultService<IAppEventDispatcherPtr>(CLSID_AppEventDispatcher)) {
          dispatcher->DispatchEvent(14, siteUserId, 0);
        }
      },
      kDefaultPool, TaskPriority_Normal);
  ScenarioMark(L"zorvz_qxload", false, L"CUIFrameMgr::OnQXLoginOK", __LINE__, L"" __FILE__);
  ScenarioMark(L"zorvz_login", false, L"CUIFrameMgr::OnQXLoginOK", __LINE__, L"" __FILE__);
}

void CUIFrameMgr::Go2WorkingStatus() {
  // Both login messages come here, and the first one to succeed builds the window; the second
  // returns at once. If CreateMainFrame could not make a window, the pointer stays null and the
  // next login message goes through the whole sequence again.
  if (m_spMainFrame) return;

  // exchange returns the previous value, so exactly one caller sees false and appends the switch,
  // even if two arrive together.
  if (!g_dumpUidAppended.exchange(true)) {
    json_spirit::wmObject switches;
    switches[L"dump-uid"] = json_spirit::wmValue(VZCU_GetCurrentUserNick().str());
    // The switches travel as UTF-8 JSON; for the nick "ann" the text is an object whose member
    // "dump-uid" has the value "ann".
    CWebControl::AppendSwitchs(qx::WideToUtf8Std(json_spirit::write(switches)));
  }

  {
    PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"OnVZLoginOK_SkinMgrInit", {}, L"" __FILE__,
                         L"CUIFrameMgr::Go2WorkingStatus", __LINE__);
    ISkinManagerPtr skin;
    // The user's skin is loaded and applied before CreateMainFrame, so the main window is created
    // with it already in place. Without a skin manager the login continues unchanged.
    if (SUCCEEDED(CreateSkinManagerObject(GetCorePtr(), &skin, CLSID_SkinManager, _bstr_t(L""))) && skin) {
      skin->LoadUserSkin(_bstr_t(static_cast<const wchar_t*>(VZCU_GetCurSiteUserID())));
      skin->ApplySkin();
    }
  }

  if (m_spLoginViewBiz) m_spLoginViewBiz->OnLoginFinished();
  CreateMainFrame();

  // Comes after CreateMainFrame, as the service is told that the main window exists.
  if (IPostLoginObjectPtr post = GetDefaultService<IPostLoginObjectPtr>(CLSID_PostLoginObject))
    post->OnMainFrameCreated();

  {
    PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"BE_VZUILogined", {}, L"" __FILE__,
                         L"CUIFrameMgr::Go2WorkingStatus", __LINE__);
    DispatchAppEvent(13);
  }

  // The delayed task may fire after the manager is gone. A strong reference would keep the manager
  // alive until then; the weak one lets the task find nothing and stop.
  IZqWeakRefPtr weak;
  GetWeakRef(&weak);
  if (!PostDelayedTaskToPool([weak] { CheckCloudPlan(weak); }, kDefaultPool, 120000))
    LogWrite(g_log, 1, L"CUIFrameMgr::Go2WorkingStatus CheckCloudPlan not posted");
}

bool CopIniExists() {
  CString path = GetCopIniPath();
  // An empty path counts as no file, and CheckCloudPlan then goes on to show its dialog.
  return !path.IsEmpty() && PathFileExistsW(path);
}

namespace {
// GUI thread only: the reference handed out may be the last one.
boost::intrusive_ptr<CUIFrameMgr> ResolveFrameMgr(const IZqWeakRefPtr& weak) {
  IMsgHandler* handler = nullptr;
  // Any result other than S_OK, or a null handler, means that the manager no longer exists.
  if (!weak || weak->Resolve(IID_IMsgHandler, reinterpret_cast<void**>(&handler)) != S_OK || !handler) return nullptr;
  // Resolve has already counted this reference, so the pointer takes it over with false instead of
  // adding another, which would never be released. The cast goes down through CBusMsgHandlerBase,
  // the base that implements IMsgHandler.
  return boost::intrusive_ptr<CUIFrameMgr>(static_cast<CUIFrameMgr*>(static_cast<CBusMsgHandlerBase*>(handler)), false);
}
}  // namespace

void CUIFrameMgr::CheckCloudPlan(const IZqWeakRefPtr& frameMgr) {
  // The file test stays on the pool thread; only the dialog is moved to the GUI thread.
  if (CopIniExists()) return;
  RunOnGuiThread([frameMgr] {
    // self holds the manager for the whole modal loop of the dialog, so its members stay valid
    // until ShowCloudPlanDlg returns.
    if (boost::intrusive_ptr<CUIFrameMgr> self = ResolveFrameMgr(frameMgr)) self->ShowCloudPlanDlg();
  });
}

void CUIFrameMgr::ShowCloudPlanDlg() {
  // DoModal keeps dispatching messages, so this can be called again while the dialog is open. The
  // member is non-null exactly during that time, and a second call brings the open dialog forward
  // instead of stacking another.
  if (m_spCloudPlanDlg) {
    m_spCloudPlanDlg->ShowUIComponent(1);
    m_spCloudPlanDlg->BringUIComponentToTop(1);
    return;
  }
  m_spCloudPlanDlg.reset(new CCloudPlanDlg());
  if (!m_spCloudPlanDlg) return;
  // A second reference for the length of DoModal: the dialog survives even if the member is
  // cleared by something that runs inside the loop.
  boost::intrusive_ptr<CCloudPlanDlg> dlg = m_spCloudPlanDlg;
  CDialogHelper(nullptr, L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG").DoModal(dlg.get(), 0);
  m_spCloudPlanDlg.reset();
}

bool CUIFrameMgr::ShowTraySetupNotice() {
  CString key;
  GetTraySetupMessageKey(key);
  // As with the cloud-plan dialog, a call that arrives during the modal loop only raises the open
  // notice. It returns true without waiting for the answer.
  if (m_spTraySetupDlg) {
    m_spTraySetupDlg->ShowUIComponent(1);
    m_spTraySetupDlg->BringUIComponentToTop(1);
    return true;
  }
  m_spTraySetupDlg.reset(new CConfirmDlg());
  if (!m_spTraySetupDlg) return false;
  boost::intrusive_ptr<CConfirmDlg> dlg = m_spTraySetupDlg;
  dlg->SetText(LoadUiTextOrEmpty(_bstr_t(key)));
  const int result = CDialogHelper(nullptr, L"mainframe\\ConfirmDlg.xml", L"ID_PRE_CLOSE_DLG").DoModal(dlg.get(), 0);
  // OK stores the value that fits the account's mode; for mode 0 that is 2, and the main window's
  // next show then also opens the plugin home window. Any other way of closing the notice writes
  // nothing here and opens the settings.
  if (result == IDOK) {
    SaveTraySetupFromQXMode();
  } else {
    OpenTraySettings();
  }
  m_spTraySetupDlg.reset();
  return true;
}

void CUIFrameMgr::CreateMainFrame() {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"CreateMainFrame", {}, L"" __FILE__,
                       L"CUIFrameMgr::CreateMainFrame", __LINE__);
  if (m_spMainFrame) return;
  CString mode;
  GetOptionString(L"Main.ToolBar.Show.Mode", mode);
  // Only the stored text "1" selects the vertical toolbar; an option that is empty or was never
  // set gives the normal one.
  const CLSID& clsid = mode == L"1" ? CLSID_VZMainframeToolbarVerticalAdapter : CLSID_VZMainframeToolbarAdapter;
  m_spMainFrame = GetDefaultService<IVZMainframeBaseAdapterPtr>(clsid);
  if (!m_spMainFrame) {
    LogWrite(g_log, 1, L"CUIFrameMgr::CreateMainFrame no main window");
    return;
  }
  IUIAdapterPtr adapter;
  // The service lookup yields just the adapter object; registering it runs the class's own create
  // step.
  if (SUCCEEDED(m_spMainFrame->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) && adapter)
    adapter->RegisterAdapter(nullptr);
}

void CUIFrameMgr::DestroyMainFrame() {
  if (!m_spMainFrame) return;
  IUIAdapterPtr adapter;
  if (SUCCEEDED(m_spMainFrame->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) && adapter)
    adapter->DestroyUIComponent();
  // Both class ids are removed, because the stored mode may no longer tell which one was created:
  // OnChangeToolbarMode writes the new mode before it calls this.
  RemoveCoreObject(CLSID_VZMainframeToolbarAdapter, _bstr_t(L""));
  RemoveCoreObject(CLSID_VZMainframeToolbarVerticalAdapter, _bstr_t(L""));
  // Cleared last, so the adapter stays referenced through the steps above. The null pointer then
  // lets the next login build a new window.
  m_spMainFrame = nullptr;
}

// Clears what belongs to the session but keeps the main window, whose adapter is still needed for
// the proxy reset at the end. Callers therefore run this before DestroyMainFrame.
void CUIFrameMgr::ResetSessionUI() {
  if (IUICore* core = GetUICoreInstance()) {
    IUIMsgBoxManager* boxes = nullptr;
    if (SUCCEEDED(core->GetUIService(L"IID.UI.MsgBoxManager", reinterpret_cast<void**>(&boxes))) && boxes)
      boxes->CloseAll();
  }
  if (m_spMsgNotifyMgr) m_spMsgNotifyMgr->ClosePromptView();
  if (m_spLoginViewBiz) m_spLoginViewBiz->DestroyQXLoginFrame();

  VARIANT_BOOL exists = VARIANT_FALSE;
  // The existence test comes first, so Reset is called only for a component that some other code
  // has already created.
  if (SUCCEEDED(HasCoreObject(CLSID_SkinTargetComponent, _bstr_t(L""), &exists)) && exists) {
    ISkinTargetComponentPtr target;
    if (SUCCEEDED(GetSkinTargetComponent(&target)) && target) target->Reset();
  }

  IUILayerProxyPtr proxy = GetDefaultService<IUILayerProxyPtr>(qx::ui::CLSID_UILayerProxy());
  if (proxy && m_spMainFrame) {
    IUIAdapterPtr adapter;
    if (SUCCEEDED(m_spMainFrame->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) && adapter)
      proxy->ResetAdapter(adapter, -1);
  }
}

void CUIFrameMgr::OnSessionLost(const _bstr_t&, IUnknownPtr) {
  ResetSessionUI();
  DestroyMainFrame();
}

void CUIFrameMgr::OnAuthFail(const _bstr_t& msg, IUnknownPtr param) {
  // Outside a degraded login the failure leaves the windows as they are.
  if (VZCU_IsDegradeLogined()) OnSessionLost(msg, param);
}

// ---- logout and exit ----------------------------------------------------------------------------

bool CUIFrameMgr::IsRecoveryQueryPending() {
  VARIANT_BOOL pending = VARIANT_FALSE;
  // Without an engine, or if it leaves the flag alone, no recovery counts as pending and the exit
  // or logout is not held up.
  if (IRecoveryEnginePtr engine = GetDefaultService<IRecoveryEnginePtr>(CLSID_RecoveryEngine))
    engine->IsQueryRecovery(&pending);
  return pending != VARIANT_FALSE;
}

bool CUIFrameMgr::CanCloseEServiceDialog() {
  IChatDialogMgrPtr manager = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr);
  // Every missing piece on the way to the answer, from the manager to the reply tree, counts as
  // consent. Only a reply that converts to 0 refuses, so a broken or absent dialog cannot block
  // the exit.
  if (!manager) return true;
  IUnknownPtr dialog;
  if (FAILED(manager->GetEServiceDlg(&dialog)) || !dialog) return true;
  IUIAdapterPtr adapter;
  if (FAILED(dialog->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) || !adapter) return true;
  IUnknownPtr answer;
  // An adapter that keeps the CallMethod of CUIAdapterImpl returns E_NOTIMPL here and so agrees to
  // close.
  if (FAILED(adapter->CallMethod(_bstr_t(L"PreClose").GetBSTR(), nullptr, &answer)) || !answer) return true;
  IXParamPtr tree = QueryXParam(answer);
  if (!tree) return true;
  int allow = 1;
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), allow))) return true;
  return allow != 0;
}

void CUIFrameMgr::OnLogoutReq(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL* filtered) {
  ScenarioMark(L"zorvz_logout", true, L"CUIFrameMgr::OnLogoutReq", __LINE__, L"" __FILE__);
  const bool recovery = IsRecoveryQueryPending();
  // The e-service dialog is asked in every case.
  const bool canClose = CanCloseEServiceDialog();
  // A refusal leaves session and windows untouched, since nothing has been taken down yet.
  if (!canClose || recovery) {
    if (filtered) *filtered = VARIANT_TRUE;
    return;
  }
  // The login service hears of the logout and the chat manager stops receiving before any window
  // goes. The login page is not shown here; it follows in OnLogoutOK when the logout is reported
  // as done.
  if (ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService))
    service->NotifyLogoutRequest();
  if (IChatDialogMgrPtr manager = GetDefaultService<IChatDialogMgrPtr>(CLSID_ChatDialogMgr))
    manager->StopRecieveMsg();
  ResetSessionUI();
  DestroyMainFrame();
}

void CUIFrameMgr::OnExitReq(const _bstr_t&, IUnknownPtr, IUnknownPtr, VARIANT_BOOL* filtered) {
  // Once an exit has been accepted, further requests are ignored. A refused exit leaves the flag
  // clear, so the next request asks everything again.
  if (m_bExiting) return;
  if (VZCU_IsVZLogined(nullptr) || VZCU_IsQXLogined()) {
    // Shown only while one of the two logins is active; a false answer cancels the exit.
    if (!ShowCloseGuideToMobileDlg(nullptr)) {
      if (filtered) *filtered = VARIANT_TRUE;
      return;
    }
  }
  CWebControl::ClosePreloadRender(L"", true);
  const bool recovery = IsRecoveryQueryPending();
  const bool canClose = CanCloseEServiceDialog();
  if (!canClose || recovery) {
    if (filtered) *filtered = VARIANT_TRUE;
    return;
  }
  // Set before the windows go, so that a logout message arriving from here on ends the process
  // instead of bringing back the login page.
  m_bExiting = true;
  if (m_spTray) m_spTray->DeleteTrayIcon();
  if (m_spLoginViewBiz) m_spLoginViewBiz->DestroyVZLoginFrame();
  ResetSessionUI();
  DestroyMainFrame();
  // With no session there is no logout to wait for, so the final step is called directly.
  // Otherwise quitting is left to the vzlogoutok message.
  if (!VZCU_IsVZLogined(nullptr) && !VZCU_IsDegradeLogined()) OnLogoutOK(_bstr_t(L""), nullptr);
}

void CUIFrameMgr::OnLogoutOK(const _bstr_t&, IUnknownPtr) {
  // The same message ends two different requests: after an exit request it stops the message loop,
  // and after a plain logout it returns to the login page.
  if (m_bExiting) {
    if (m_spMainFrameObject) m_spMainFrameObject->UnregisterAdapter(nullptr);
    RemoveGUIResTempPath();
    // The process ends soon after the loop: the account saved at the last login must be written.
    CVZLoginViewBiz::FinishSavedUserUpdates();
    PostQuitMessage(0);
    return;
  }
  ShowLoginPageAfterLogout();
}

void CUIFrameMgr::ShowLoginPageAfterLogout() {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"Show login page", {}, L"" __FILE__,
                       L"CUIFrameMgr::OnLogoutOK", __LINE__);
  ISkinManagerPtr skin;
  if (SUCCEEDED(CreateSkinManagerObject(GetCorePtr(), &skin, CLSID_SkinManager, _bstr_t(L""))) && skin) {
    // The default skin replaces that of the departed user before the login page appears.
    skin->SelectSkin(_bstr_t(L"systemdefaultid"));
    skin->SetSkinLevel(100);
    skin->SetSkinFlag(0);
  }
  if (m_spLoginViewBiz) m_spLoginViewBiz->ShowLoginPage(L"logout");
  ScenarioMark(L"zorvz_logout", false, L"CUIFrameMgr::OnLogoutOK", __LINE__, L"" __FILE__);
}

void CUIFrameMgr::OnShellExitReq(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  LogWrite(g_log, 3, L"CUIFrameMgr::OnShellExitReq");
  const CString path = GetXParamStringOrEmpty(QueryXParam(param), L"path");
  // A request without a path applies to whichever installation receives it; one with a path must
  // name this installation's directory.
  if (path.IsEmpty()) {
    PostOnDefaultBus(L"im.ui.reqexit");
    return;
  }
  // The installation directory is compared in the same form, whichever separators either side uses.
  if (NormalizeDirectory(path).CompareNoCase(NormalizeDirectory(GetModuleDir(nullptr))) == 0) {
    PostOnDefaultBus(L"im.ui.reqexit");
    return;
  }
  LogWrite(g_log, 3, L"CUIFrameMgr::OnShellExitReq path not match.");
}

// ---- show, hide and the toolbar form ------------------------------------------------------------

void CUIFrameMgr::OnShowMainFrame(const _bstr_t&, IUnknownPtr) { ShowMainFrame(false); }

void CUIFrameMgr::OnShowCustomFrame(const _bstr_t&, IUnknownPtr) { ShowMainFrame(true); }

void CUIFrameMgr::ShowMainFrame(bool fromTray) {
  // The notice appears only for a show that came through OnShowCustomFrame, when the account has a
  // mode and no choice has been stored yet (0).
  if (m_spMainFrame && fromTray && HasQXMode() && ReadTraySetup() == 0) ShowTraySetupNotice();
  // The notice's loop may have outlived the session and its main window.
  if (m_spMainFrame) {
    IUIAdapterPtr adapter;
    if (SUCCEEDED(m_spMainFrame->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) && adapter) {
      // Read again here, as the notice may just have stored a choice.
      if (fromTray) RunTraySetupAction(ReadTraySetup());
      m_spMainFrame->PreShow();
      adapter->ShowUIComponent(SW_SHOW);
      adapter->BringUIComponentToTop();
    }
  }
  // With either login missing the login window is shown too, even if the main window has just come
  // up.
  if (!VZCU_IsVZLogined(nullptr) || !VZCU_IsQXLogined()) {
    if (m_spLoginViewBiz) m_spLoginViewBiz->ShowLoginFrame();
  }
}

void CUIFrameMgr::OnHideMainFrame(const _bstr_t&, IUnknownPtr) {
  if (!m_spMainFrame) return;
  IUIAdapterPtr adapter;
  if (SUCCEEDED(m_spMainFrame->QueryInterface(IID_IUIAdapter, reinterpret_cast<void**>(&adapter))) && adapter) {
    // PreHide comes before the window disappears, as PreShow comes before it appears.
    m_spMainFrame->PreHide();
    adapter->ShowUIComponent(SW_HIDE);
  }
}

void CUIFrameMgr::OnQXSiteChanged(const _bstr_t&, IUnknownPtr) {
  // Only expected in the working state; without a main window the box has no owner.
  IUIComponentPtr owner;
  if (m_spMainFrame) m_spMainFrame->GetUIComponent(&owner);
  const CString text = LoadUiText(L"loginqxsite_changed_textlabel");
  // Yes only posts the logout request, so a pending recovery or the e-service dialog can still
  // refuse it.
  if (UiTextMessageBox(L"loginqxsite_changed_title", text, owner, MB_YESNO) == IDYES)
    PostOnDefaultBus(L"im.ui.reqlogout");
}

void CUIFrameMgr::OnChatWndReopen(const _bstr_t&, IUnknownPtr param) {
  IXParamPtr tree = QueryXParam(param);
  if (!tree) return;
  WStringList contacts;
  // A payload that does not convert to a list of ids opens nothing; otherwise each id gets its
  // chat window, in list order.
  if (FAILED(ZqXParamToClass(tree.GetInterfacePtr(), contacts))) return;
  for (const std::wstring& id : contacts) OpenChatDlg(CString(id.c_str()));
}

void CUIFrameMgr::OnOpenActivation(const _bstr_t&) {
  if (!OpenActivateMervikAccountPage()) LogWrite(g_log, 2, L"CUIFrameMgr::OnOpenActivation failed");
}

void CUIFrameMgr::OnChangeToolbarMode(const _bstr_t&, IUnknownPtr) {
  CString mode;
  GetOptionString(L"Main.ToolBar.Show.Mode", mode);
  // The new mode has to be stored before the window is rebuilt, because CreateMainFrame reads the
  // option again. "1" turns into "0", and anything else, an unset option included, into "1".
  SetOptionString(L"Main.ToolBar.Show.Mode", mode == L"1" ? CString(L"0") : CString(L"1"));
  DestroyMainFrame();
  CreateMainFrame();
}

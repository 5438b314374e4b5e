/*
 * Drives the about page's update status line as a small state machine. Opening shows the checking
 * row and asks the update service for a version; the reply on the bus leads either to the update
 * offer or to the row without a button. The button ends leftover updater processes, starts the
 * update and sets a one-second timer, whose ticks read the updater's state on a pool thread and
 * bring it back to the GUI thread. These paths meet in ShowState, which stores the state, looks up
 * its row and lays out image, label and button.
 */
#include "settings/HelpAboutPage.h"

#include <new>

#include "TaskPool/TaskPoolHelpers.h"
#include "core/BusMessages.h"
#include "core/GuiThread.h"
#include "core/Logging.h"
#include "core/UiText.h"
#include "core/VersionCheck.h"
#include "core/ZorProtocolDispatcher.h"
#include "platform/services/updateservice.h"
#include "platform/ui/winuser.h"
#include "platform/base/handles.h"
#include "platform/win/psapi.h"

QX_DEFINE_LOGGER(g_aboutLog, L"HelpAboutPage");

namespace {

constexpr wchar_t kVersionLabel[] = L"ID_HELPABOUT_WND_VERSION";
constexpr wchar_t kStatusImage[] = L"ID_HELPABOUT_IMAGE_UPDATESTATUS";
constexpr wchar_t kStatusLabel[] = L"ID_HELPABOUT_LABEL_UPDATESTATUS";
constexpr wchar_t kButton[] = L"ID_BTN_RETRY";
constexpr LONG kGap = 5;

constexpr wchar_t kLoading[] = L"mainframe\\About\\loading.gif";
constexpr wchar_t kSucc[] = L"mainframe\\About\\succ.png";
constexpr wchar_t kError[] = L"mainframe\\About\\error.png";
constexpr wchar_t kUpdate[] = L"mainframe\\About\\update.png";

// The pointer comes with a reference that the caller must release; null when the core yields no
// instance.
IUpdateService* GetUpdateService() {
  IUpdateService* service = nullptr;
  if (FAILED(ZqGetInstance(GetCorePtr(), CLSID_UpdateService, _bstr_t(L""), __uuidof(IUpdateService),
                           reinterpret_cast<void**>(&service))))
    return nullptr;
  return service;
}

LONG Width(IUIComponent* c) {
  RECT r{};
  if (!c || FAILED(c->GetRect(&r))) return 0;
  return r.right - r.left;
}

void MoveLeft(IUIComponent* c, LONG left, LONG width) {
  RECT r{};
  if (FAILED(c->GetRect(&r))) return;
  // The right edge is set first because keeping the width needs the old left edge. A negative
  // width means keep: a component from 40 to 60 moved to 100 ends at 120.
  r.right = left + (width >= 0 ? width : r.right - r.left);
  r.left = left;
  c->SetRect(&r, 1);
}

}  // namespace

// States 10 and 11 look the same as 17 but are progress-only, so 17 can be shown after a version
// check outside progress mode. A state without a row gets a null text key, which ShowState takes
// as "leave the line as it is".
UpdateStateRow GetUpdateStateRow(int state) {
  switch (state) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 12:
      return {L"UpdateState_Updating", kLoading, nullptr, true};
    case 6:
      return {L"UpdateState_Deployment", kSucc, nullptr, true};
    case 7:
      return {L"UpdateState_Complete", kSucc, nullptr, true};
    case 8:
    case 9:
    case 14:
      return {L"UpdateState_Error", kError, L"AboutVZ_RetryUpdate", true};
    case 10:
    case 11:
      return {L"UpdateState_Suspend", kSucc, nullptr, true};
    case 15:
      return {L"UpdateState_Checking", kLoading, nullptr, false};
    case 16:
      return {L"UpdateState_HasNewVersion", kUpdate, L"AboutVZ_UpdateNow", false};
    case 17:
      return {L"UpdateState_Suspend", kSucc, nullptr, false};
    default:
      return {nullptr, nullptr, nullptr, false};
  }
}

// The button's width is estimated from its text, 12 per character plus 8. For a root of 400, an
// image of 16, a label of 100 and a 4-character button (56), the total is 16+5+100+5+56 = 182, so
// the image starts at 109, the label at 130 and the button at 235, leaving 109 free on the right.
UpdateStatusLayout LayOutUpdateStatus(LONG rootWidth, LONG imageWidth, LONG labelWidth, bool buttonShown,
                                      size_t buttonChars) {
  const LONG buttonWidth = buttonShown ? static_cast<LONG>(12 * buttonChars + 8) : 0;
  LONG total = imageWidth + kGap + labelWidth;
  if (buttonShown) total += kGap + buttonWidth;
  UpdateStatusLayout out{};
  out.imageLeft = (rootWidth - total) / 2;
  out.labelLeft = out.imageLeft + imageWidth + kGap;
  if (buttonShown) {
    out.buttonLeft = out.labelLeft + labelWidth + kGap;
    out.buttonWidth = buttonWidth;
  }
  return out;
}

bool CHelpAboutPage::CreateInstance(boost::intrusive_ptr<CHelpAboutPage>& out) {
  // The nothrow form turns a failed allocation into a null pointer, which the return value
  // reports.
  out.reset(new (std::nothrow) CHelpAboutPage);
  return out != nullptr;
}

void CHelpAboutPage::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(kCheckReply, &CHelpAboutPage::OnVersionCheckReply, 3, true);
}

// Once this is reset, a progress answer still on its way fails to lock its weak pointer and does
// not touch the page.
CHelpAboutPage::~CHelpAboutPage() { m_self.reset(); }

void CHelpAboutPage::OnOpen(IUIComponent* root) {
  m_pRoot = root;
  SetRootComponent(root);
  if (FindChildComponent(root, kVersionLabel)) {
    const CString version(static_cast<const wchar_t*>(GetVersionFolderName()));
    SetChildUIPropertyString(
        root, kVersionLabel, L"Caption",
        _bstr_t(FormatTextChecked(LoadUiText(_bstr_t(L"HelpAbout.Version.Format")), {version})));
  }
  m_hWnd = GetUIComponentHwnd(root);
  root->Show(SW_SHOW);
  // The checking row stays until the reply arrives; without a service no reply can come, so the
  // line goes straight to state 17.
  ShowState(15, true);
  IUpdateService* service = GetUpdateService();
  if (!service) {
    ShowState(17, true);
    return;
  }
  service->CheckVersion(_bstr_t(kCheckReply));
  service->Release();
}

void CHelpAboutPage::OnVersionCheckReply(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  _bstr_t text;
  VersionCheckResponse response;
  // An unreadable or unparsable reply is shown like "no newer version", not as an error.
  if (FAILED(GetBstrFromParam(param, text)) || !ParseVersionCheckResponse(text.length() ? text : L"", response)) {
    ShowState(17, true);
    return;
  }
  // The folder name can convert to a null pointer, from which a std::wstring must not be built.
  const std::wstring current(static_cast<const wchar_t*>(GetVersionFolderName()) ? static_cast<const wchar_t*>(
                                                                                       GetVersionFolderName())
                                                                                 : L"");
  if (!IsNewerVersion(response.version.str(), current)) {
    ShowState(17, true);
    return;
  }
  // Guide type 2 turns on progress mode, which decides whether the progress-only rows appear from
  // here on.
  m_bShowProgress = response.guideType == 2;
  // The offer is shown either way, but its button is disabled while the updater service is already
  // running.
  ShowState(16, !m_updater.IsServiceRunning());
}

void CHelpAboutPage::OnButton() {
  // In progress mode the line changes to the updating row, which hides the button; otherwise the
  // offer stays with its button disabled. Either way the update cannot be requested twice in a
  // row.
  if (m_bShowProgress) {
    ShowState(2, true);
  } else {
    ShowState(16, false);
  }
  // The array size and the returned count are in bytes: 800 bytes returned means 200 process ids.
  // This pass comes before StartUpdate, as a later one could end a process of the update just
  // started.
  DWORD ids[1024];
  DWORD needed = 0;
  if (EnumProcesses(ids, sizeof ids, &needed)) {
    for (DWORD i = 0; i < needed / sizeof(DWORD); ++i) KillStaleUpdaterProcess(ids[i]);
  }
  // Setting the same timer id again on this window replaces the timer, so a retry does not add a
  // second one.
  if (m_hWnd) SetTimer(m_hWnd, kProgressTimer, 1000, nullptr);
  if (IUpdateService* service = GetUpdateService()) {
    service->StartUpdate(0, 1);
    service->Release();
  }
}

void CHelpAboutPage::OnTimer(UINT_PTR id) {
  if (id != kProgressTimer || !m_pRoot || m_bPolling || !m_updater.IsServiceRunning()) return;
  m_bPolling = true;
  // The task captures only this weak pointer and never the page itself, which may be destroyed
  // while the query runs.
  std::weak_ptr<CHelpAboutPage*> page = m_self;
  const bool posted = PostTaskToPool(
      [page] {
        // The task uses its own wrapper, so m_updater stays with the GUI thread.
        CUpdateWrapper updater;
        LONG state = 0;
        const bool read = updater.GetProgress(L"0", L"0", &state, nullptr) >= 0;
        RunOnGuiThread([page, read, state] {
          // The lock is taken on the GUI thread, where the page is also destroyed, so the page
          // cannot vanish between the lock and the call.
          if (auto self = page.lock()) (*self)->OnProgressAnswer(read, state);
        });
      },
      L"TaskPool.Net", 2);
  if (!posted) {
    // No answer will come to clear the flag, and leaving it set would block every later poll.
    m_bPolling = false;
    LogWrite(g_aboutLog, 4, L"CHelpAboutPage progress poll not posted");
  }
}

void CHelpAboutPage::OnProgressAnswer(bool read, LONG state) {
  // Cleared for a failed read too, so the next tick asks again while the line keeps its last row.
  m_bPolling = false;
  if (read) ShowState(static_cast<int>(state), true);
}

void CHelpAboutPage::ShowState(int state, bool buttonEnabled) {
  // The state is stored before the row is tested, so GetState reports it even when nothing is
  // drawn. Outside progress mode, state 2 is stored but the previous row remains.
  m_nState = state;
  const UpdateStateRow row = GetUpdateStateRow(state);
  if (!row.textKey || (row.progressOnly && !m_bShowProgress)) return;
  IUIComponent* root = m_pRoot;
  if (!root) return;
  IUIComponentPtr image = FindChildComponent(root, kStatusImage);
  IUIComponentPtr label = FindChildComponent(root, kStatusLabel);
  IUIComponentPtr button = FindChildComponent(root, kButton);
  if (!image || !label || !button) return;
  SetChildUIPropertyString(root, kStatusImage, L"Image", _bstr_t(row.image));
  SetChildUIPropertyString(root, kStatusLabel, L"Caption", _bstr_t(LoadUiText(_bstr_t(row.textKey))));
  const bool shown = row.buttonKey != nullptr;
  SetChildUIPropertyInt(root, kButton, L"Visible", shown ? 1 : 0);
  CString buttonText;
  if (shown) {
    buttonText = LoadUiText(_bstr_t(row.buttonKey));
    SetChildUIPropertyString(root, kButton, L"Caption", _bstr_t(buttonText));
  }
  // Measured after the captions are set, so that a label which resizes with its text is placed by
  // its new width.
  const UpdateStatusLayout at =
      LayOutUpdateStatus(Width(root), Width(image), Width(label), shown, static_cast<size_t>(buttonText.GetLength()));
  MoveLeft(image, at.imageLeft, -1);
  MoveLeft(label, at.labelLeft, -1);
  if (shown) {
    MoveLeft(button, at.buttonLeft, at.buttonWidth);
    SetChildUIPropertyInt(root, kButton, L"Enabled", buttonEnabled ? 1 : 0);
  }
}

HRESULT CHelpAboutPage::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                      LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    OnOpen(component);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventTimer) {
    OnTimer(wParam);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand && IsEventFromControl(wParam, kButton)) {
    OnButton();
    *handled = TRUE;
    return S_OK;
  }
  // The event still goes on to the base class. Clearing m_pRoot makes a late progress answer store
  // its state without touching any component.
  if (event == qx::ui::kEventDestroyed && component && component == m_pRoot) {
    if (m_hWnd) KillTimer(m_hWnd, kProgressTimer);
    m_pRoot = nullptr;
    m_hWnd = nullptr;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

void KillStaleUpdaterProcess(DWORD processId) {
  // The calling client may hold the updater library itself; ending it would end the update too.
  if (processId == GetCurrentProcessId()) return;
  // These rights are enough to read the image name and list the modules; the right to terminate is
  // requested only after both names have matched.
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
  if (!process) return;
  bool stale = false;
  wchar_t image[520] = {};
  // The name comes back as a full device path, hence the lower-cased substring search instead of a
  // comparison.
  if (GetProcessImageFileNameW(process, image, 520) > 0 &&
      CString(image).MakeLower().Find(L"dedudiderivo.exe") >= 0) {
    HMODULE modules[1024];
    DWORD needed = 0;
    if (EnumProcessModules(process, modules, sizeof modules, &needed)) {
      for (DWORD i = 0; i < needed / sizeof(HMODULE) && !stale; ++i) {
        wchar_t name[260] = {};
        if (GetModuleFileNameExW(process, modules[i], name, 260) > 0 &&
            CString(name).MakeLower().Find(L"rezerivez.dll") >= 0)
          stale = true;
      }
    }
  }
  CloseHandle(process);
  if (!stale) return;
  HANDLE terminate = OpenProcess(PROCESS_TERMINATE, FALSE, processId);
  if (!terminate) return;
  if (!TerminateProcess(terminate, 0)) LogWrite(g_aboutLog, 2, L"stale updater process %u not ended", processId);
  CloseHandle(terminate);
}

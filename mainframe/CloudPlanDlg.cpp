/*
 * Runs the opt-in dialog and stores its answer in an ini file. DispatchEvent is the way in: the
 * window's creation sets the root component, a click on a help link opens a page, and IDOK leads
 * through OnOK to WriteCloudPlanOption, which gets its path from GetCopIniPath. OnOK searches for
 * the check box below the root component, so it depends on the creation event having come first.
 */
#include "mainframe/CloudPlanDlg.h"

#include "core/Logging.h"
#include "core/SharedRecords.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace {
QX_DEFINE_LOGGER(g_log, L"ZEDav.CloudPlanDlg");
}  // namespace

// createFolder concerns the documents folder only; the subfolder in the path is never made here,
// which is why WriteCloudPlanOption makes it.
CString GetCopIniPath(bool createFolder) {
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_DOCUMENTS, createFolder ? TRUE : FALSE)) return CString();
  CString path(folder);
  path += L"\\DedUdiderivo\\";
  path += L"cop.ini";
  return path;
}

void WriteCloudPlanOption(bool enable) {
  CString path = GetCopIniPath(true);
  if (path.IsEmpty()) return;
  // The profile writer makes the file, not its folder: without the folder every OK would fail and
  // the offer would never end.
  CString folder = path.Left(path.ReverseFind(L'\\'));
  // The result is ignored because an existing folder is reported as a failure too; a real problem
  // shows up in the write that follows.
  CreateDirectoryW(folder, nullptr);
  if (!WritePrivateProfileStringW(L"config", L"enable", enable ? L"1" : L"0", path))
    LogWrite(g_log, 1, L"WriteCloudPlanOption failed(%ld)", static_cast<LONG>(GetLastError()));
}

CCloudPlanDlg::CCloudPlanDlg() : CUIEventImpl<CCloudPlanDlg>(L"mainframe\\CCloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG") {}

void CCloudPlanDlg::OnOK() {
  IUIComponentPtr box = FindChildComponent(GetRootComponent(), L"ID_CLOUDPLAN_CHECKBOX");
  if (!box) return;
  IXParamPtr tree;
  if (FAILED(CreateXParamObject(&tree)) || !tree) return;
  box->DoCommand(57, tree);
  // Any result other than 1 is stored as "0", so an answer is written either way and the file
  // comes into being.
  WriteCloudPlanOption(GetXParamResult(tree) == 1);
}

void CCloudPlanDlg::OpenHelpPage(bool first) {
  SimpleWebAdapterParam param;
  param.instanceId = L"Bulkorhelpcenter";
  param.title = LoadUiTextBstr(first ? L"vz.cloudplan.help1" : L"vz.cloudplan.help3");
  param.url = first ? L"zorres:///WebUI/CloudPlan/SafePlan.html" : L"zorres:///WebUI/CloudPlan/OptimizerPlan.html";
  param.pagewidth = first ? 570 : 540;
  param.pageheight = first ? 570 : 460;
  // An exception must not leave through DispatchEvent, so a page that cannot be opened is only
  // logged.
  try {
    PostOpenSimpleWebAdapter(param);
  } catch (const _com_error& e) {
    LogWrite(g_log, 1, L"CCloudPlanDlg::OpenHelpPage failed(0x%08lx)", static_cast<unsigned long>(e.Error()));
  }
}

HRESULT CCloudPlanDlg::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                     LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  // A creation event that fails the own-event check goes on to the base class.
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    component->DoCommand(38, nullptr);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand) {
    const bool help1 = IsEventFromControl(wParam, L"ID_CLOUDPLAN_HELP1");
    if (help1 || IsEventFromControl(wParam, L"ID_CLOUDPLAN_HELP3")) {
      OpenHelpPage(help1);
      *handled = TRUE;
      return S_OK;
    }
    // handled stays FALSE, unlike for the help links, so the click still reaches the base call at
    // the end. The answer is therefore written before the dialog closes.
    if (IsEventFromControl(wParam, L"IDOK")) OnOK();
  }
  // The window lets its sink go when it goes; the dialog lets its window go too.
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIEventImpl<CCloudPlanDlg>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

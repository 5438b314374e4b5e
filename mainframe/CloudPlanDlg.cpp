#include "mainframe/CloudPlanDlg.h"

#include "core/Logging.h"
#include "mainframe/SessionEndClose.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"

namespace {
QX_DEFINE_LOGGER(g_log, L"ZEDav.CloudPlanDlg");
}  // namespace

CString GetCopIniPath(bool createFolder) {
  wchar_t folder[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, folder, CSIDL_COMMON_DOCUMENTS, createFolder ? TRUE : FALSE)) return CString();
  CString path(folder);
  path += L"\\DedUdiderivo\\";
  path += L"cop.ini";
  return path;
}

void CCloudPlanDlg::RegisterBusMessages(BusBase& bus) { RegisterSessionEndClose<CCloudPlanDlg>(bus); }

CCloudPlanDlg::CCloudPlanDlg() : CUIEventImpl<CCloudPlanDlg>(L"mainframe\\CloudPlanDlg.xml", L"ID_CLOUDPLAN_DLG") {}

void CCloudPlanDlg::OnCloseReq(const _bstr_t&, IUnknownPtr) { EndDialogOnSessionEnd(GetRootComponent()); }

void CCloudPlanDlg::WriteAnswer() {
  IUIComponentPtr box = FindChildComponent(GetRootComponent(), L"ID_CLOUDPLAN_CHECKBOX");
  const bool checked = box && GetUIPropertyValueById(box, L"Check", 0) != 0;
  CString path = GetCopIniPath(true);
  if (path.IsEmpty()) return;
  // The profile writer makes the file, not its folder.
  CString folder = path.Left(path.ReverseFind(L'\\'));
  CreateDirectoryW(folder, nullptr);
  if (!WritePrivateProfileStringW(L"config", L"enable", checked ? L"1" : L"0", path))
    LogWrite(g_log, 1, L"CCloudPlanDlg::WriteAnswer failed(%ld)", static_cast<LONG>(GetLastError()));
}

HRESULT CCloudPlanDlg::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                     LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated && IsOwnCreateEvent(component, wParam)) {
    SetRootComponent(component);
    *handled = TRUE;
    return S_OK;
  }
  if (event == qx::ui::kEventCommand) {
    if (IsEventFromControl(wParam, L"IDOK")) WriteAnswer();
    if (EndDialogOnOkCancel(component, wParam)) {
      *handled = TRUE;
      return S_OK;
    }
  }
  if (event == qx::ui::kEventDestroyed && component && component == GetRootComponent()) SetRootComponent(nullptr);
  return CUIEventImpl<CCloudPlanDlg>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

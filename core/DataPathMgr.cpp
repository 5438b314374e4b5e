/*
 * Turns the text of the path edit into a checked folder and hands it to the directory provider.
 * DispatchEvent is the way in: the created event runs OnCreate, which stores the root component
 * and the edit that OnChoose and OnOk refuse to work without, and the button commands run the
 * rest. Browsing only fills the edit; the checks happen in OnOk, on the text as it stands when OK
 * is pressed. They compare normalised paths that end with a separator, so NormalizeDataPath has to
 * run first. A refused folder leaves the dialog open for another try.
 */
#include "core/DataPathMgr.h"

#include <atomic>
#include <string>
#include <vector>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/ServiceHelpers.h"
#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "platform/base/sync.h"
#include "platform/ui/uibase.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/shell.h"

QX_DEFINE_LOGGER(g_log, L"DataPathMgr");

namespace {

const wchar_t kLayout[] = L"mainframe\\DataPathUserCheck.xml";
const wchar_t kWindowId[] = L"ID_CHECK_DLG";
const wchar_t kRootSubFolder[] = L"DedUdiderivoData\\";
const wchar_t* const kSystemFolders[] = {L"\\usr", L"\\etc", L"\\bin",  L"\\lib", L"\\boot",
                                         L"\\proc", L"\\sys", L"\\dev", L"\\var"};

// "\a\b\" for any mix of separators, with "." and ".." resolved and empty parts dropped, so that
// the checks below see the folder the path really names. Empty for a path that does not start at
// the root (relative paths, and drive letters, which this system does not have).
CString NormalizeAbsolute(CString path) {
  path.Replace(L'/', L'\\');
  if (path.IsEmpty() || path[0] != L'\\') return CString();
  std::vector<std::wstring> parts;
  const std::wstring& text = path.str();
  size_t start = 0;
  // start may equal the size here: a trailing separator then yields one last empty part, which is
  // dropped. "/data/./a/../b/" leaves the parts "data" and "b" and comes out as "\data\b\".
  while (start <= text.size()) {
    size_t sep = text.find(L'\\', start);
    std::wstring part = text.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    if (sep == std::wstring::npos) break;
    start = sep + 1;
  }
  std::wstring out = L"\\";
  for (const auto& part : parts) out += part + L"\\";
  return CString(out);
}

CString SpecialFolder(int csidl) {
  wchar_t buffer[MAX_PATH] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer))) return CString();
  return CString(buffer);
}

// Whether the folder (normalised, with its trailing "\") is `base` or lies below it.
bool IsWithin(const CString& folder, CString base) {
  base = NormalizeAbsolute(base);
  // A special folder that could not be found arrives here empty. It must match nothing, whereas an
  // empty prefix would match every folder.
  if (base.IsEmpty()) return false;
  return folder.Left(base.GetLength()) == base;
}

bool IsSystemFolder(const CString& folder) {
  // This exemption has to come before the refusals: the documents folder may itself lie below one
  // of the refused folders, and would then be turned down with everything in it.
  if (IsWithin(folder, SpecialFolder(CSIDL_COMMON_DOCUMENTS))) return false;
  if (IsWithin(folder, SpecialFolder(CSIDL_WINDOWS))) return true;
  for (const wchar_t* system : kSystemFolders)
    if (IsWithin(folder, system)) return true;
  return false;
}

// "\a\b\" -> "\a"; the root is its own parent.
CString ParentFolder(const CString& folder) {
  CString trimmed = folder.Left(folder.GetLength() - 1);
  int sep = trimmed.ReverseFind(L'\\');
  // For "\data\" the trimmed text is "\data" with its separator at 0, and for the root it is empty
  // with none found (-1). Both give "\" rather than an empty path, which would fail the caller's
  // directory check.
  return sep <= 0 ? CString(L"\\") : trimmed.Left(sep);
}

// What stays of a "%s" text when it is given the one path (other "%" stay as written).
CString FormatPathText(const CString& format, const CString& path) {
  CString out = format;
  int at = out.Find(L"%s");
  if (at >= 0) out = out.Left(at) + path + out.Mid(at + 2);
  return out;
}

}  // namespace

CString NormalizeDataPath(const CString& typed) {
  CString path = NormalizeAbsolute(typed);
  // The root itself is never the data folder: a folder of its own below it is.
  if (path == L"\\") path += kRootSubFolder;
  return path;
}

// ---- default directory ----------------------------------------------------------------------------

CDataSettingMgr& CDataSettingMgr::Instance() {
  // Never destroyed: callers may come from exit-time code.
  static CDataSettingMgr* const instance = new CDataSettingMgr;
  return *instance;
}

HRESULT CDataSettingMgr::GetDefaultDir(CString& dir) const {
  CString documents = SpecialFolder(CSIDL_COMMON_DOCUMENTS);
  // On failure dir keeps what the caller had in it.
  if (documents.IsEmpty()) return E_FAIL;
  documents.Replace(L'/', L'\\');
  documents.TrimRight(L'\\');
  dir = documents + L"\\DedUdiderivo\\";
  return S_OK;
}

// ---- the chooser ----------------------------------------------------------------------------------

CDataPathMgr::CDataPathMgr() : CUIEventImpl<CDataPathMgr>(kLayout, kWindowId) {}

CDataPathMgr::~CDataPathMgr() { m_spPathEdit = nullptr; }

CDataPathMgr* CreateDataPathMgr() {
  auto* mgr = new CDataPathMgr;
  mgr->AddRef();
  return mgr;
}

HRESULT CDataPathMgr::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                    LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  try {
    if (event == qx::ui::kEventCreated) {
      if (IsOwnCreateEvent(component, wParam)) {
        *result = OnCreate(component);
        *handled = TRUE;
      }
      // A created event that is not the dialog's own ends here unhandled; it does not go on to the
      // base class.
      return S_OK;
    }
    if (event == qx::ui::kEventCommand) {
      if (IsEventFromControl(wParam, L"ID_CHOOSE_BUTTON")) {
        OnChoose();
        *handled = TRUE;
        return S_OK;
      }
      if (IsEventFromControl(wParam, L"ID_OK_BUTTON")) {
        OnOk(component);
        *handled = TRUE;
        return S_OK;
      }
      if (IsEventFromControl(wParam, L"ID_CANCEL_BUTTON")) {
        CDialogHelper::EndDialog(component ? component : GetRootComponent(), IDCANCEL);
        *handled = TRUE;
        return S_OK;
      }
    }
  } catch (const _com_error& e) {
    // A COM error stops here instead of leaving through the interface. The handlers run before
    // *handled is set, so a failed event is reported as S_OK but not handled.
    LogWrite(g_log, 4, L"CDataPathMgr::DispatchEvent %d failed: 0x%08x", event, e.Error());
    return S_OK;
  }
  return CUIEventImpl<CDataPathMgr>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

LONG CDataPathMgr::OnCreate(IUIComponent* root) {
  SetRootComponent(root);
  m_spPathEdit = FindChildComponent(root, L"ID_DATA_PATH_EDIT");
  if (m_spPathEdit) {
    IDirProviderPtr provider = GetDirProvider();
    BSTR path = nullptr;
    provider->GetDataPath(&path);
    // Takes over the string without copying it, so it is freed when held goes. A null path stays
    // null, hence the fallback to an empty text below.
    _bstr_t held(path, false);
    SetEditText(static_cast<const wchar_t*>(held) ? static_cast<const wchar_t*>(held) : L"");
  }

  // The chooser comes up while no other window of the client exists: take the foreground.
  HWND window = GetUIComponentHwnd(root);
  DWORD own = GetWindowThreadProcessId(window, nullptr);
  DWORD foreground = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  // Windows restricts which threads may set the foreground window. Sharing the input state of the
  // thread that has it lets the calls below take effect; the attachment must be undone afterwards,
  // or the two threads would keep one input queue.
  AttachThreadInput(foreground, own, TRUE);
  ShowWindow(window, SW_SHOWNORMAL);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  BringWindowToTop(window);
  SetFocus(window);
  SwitchToThisWindow(window, TRUE);
  AttachThreadInput(foreground, own, FALSE);
  return 0;
}

void CDataPathMgr::OnChoose() {
  if (!GetRootComponent() || !m_spPathEdit) return;
  BROWSEINFOW info = {};
  info.hwndOwner = GetActiveWindow();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);
  // Null when the user cancels; the edit then keeps its text.
  if (!chosen) return;
  wchar_t path[MAX_PATH] = {0};
  if (SHGetPathFromIDListW(chosen, path)) SetEditText(path);
  // The item list belongs to the caller and is freed whether or not it had a file system path.
  ILFree(chosen);
}

void CDataPathMgr::OnOk(IUIComponent* component) {
  if (!GetRootComponent() || !m_spPathEdit) return;
  CString typed = CUICallHelper(m_spPathEdit).get_Caption();
  if (typed.IsEmpty()) return;

  CString path = NormalizeDataPath(typed);
  // Only the last level may be missing: "/data/new" is accepted when "\data" exists, so a mistyped
  // path does not create a whole tree. The text stays in the edit for the user to correct, unlike
  // the refusals below, which replace it with the default folder.
  if (path.IsEmpty() || PathIsRelativeW(path) || !PathIsDirectoryW(ParentFolder(path))) {
    ShowWarningKey(L"datapathmgr.invalid_path");
    return;
  }
  if (IsSystemFolder(path)) {
    ShowWarningKey(L"datapathmgr.directory_notdocument");
    ResetToDefaultDir();
    return;
  }
  if (!PathIsDirectoryW(path)) {
    int made = SHCreateDirectoryExW(nullptr, path, nullptr);
    // The path is not a directory at this point, so "already exists" means that something else,
    // such as a file, has the name. Other errors are not reported here; a folder that is still
    // missing fails the access probe next.
    if (made == ERROR_ACCESS_DENIED || made == ERROR_ALREADY_EXISTS) {
      ShowWarningKey(L"datapathmgr.directory_noaccess");
      ResetToDefaultDir();
      return;
    }
  }
  // An existing folder may still be read-only for this user, so a real file is created in it
  // before the path is recorded.
  if (!CheckPathAccess(path)) {
    ShowWarningKey(L"datapathmgr.directory_noaccess");
    ResetToDefaultDir();
    return;
  }

  HRESULT hr = E_FAIL;
  // Caught here rather than in DispatchEvent, so that a thrown error and a returned one both lead
  // to the log entry and the warning below.
  try {
    IDirProviderPtr provider = GetDirProvider();
    _bstr_t chosen(path.GetString());
    hr = provider->SetDataPath(chosen);
  } catch (const _com_error& e) {
    hr = e.Error();
  }
  // Only S_OK closes the dialog; another success code such as S_FALSE counts as not saved.
  if (hr == S_OK) {
    CDialogHelper::EndDialog(component ? component : GetRootComponent(), IDOK);
    return;
  }
  LogWrite(g_log, 3, L"CDataPathMgr::OnOk SetDataPath failed: 0x%08x", hr);
  CString documents = SpecialFolder(CSIDL_COMMON_DOCUMENTS);
  documents.Replace(L'/', L'\\');
  documents.TrimRight(L'\\');
  ShowWarning(FormatPathText(LoadUiText(L"datapathmgr.savedir_error"), documents + L"\\DedUdiderivo\\DataConfig.ini"));
}

void CDataPathMgr::ResetToDefaultDir() {
  CString dir;
  if (FAILED(CDataSettingMgr::Instance().GetDefaultDir(dir)) || dir.IsEmpty()) return;
  // Created at once so that the suggested folder exists when the user presses OK. Nothing is
  // recorded yet: the default goes through the same checks in OnOk as a typed path.
  if (!PathIsDirectoryW(dir)) SHCreateDirectoryExW(nullptr, dir, nullptr);
  SetEditText(dir);
}

void CDataPathMgr::SetEditText(const CString& text) {
  if (!m_spPathEdit) return;
  CUICallHelper edit(m_spPathEdit);
  edit.put_Caption(text);
  edit.Update();
}

void CDataPathMgr::ShowWarning(const CString& text) {
  CString caption = LoadUiText(L"datapathmgr.title");
  CUICallHelper::UIMessageBox(GetUIComponentHwnd(GetRootComponent()), text, caption, MB_ICONWARNING);
}

void CDataPathMgr::ShowWarningKey(const wchar_t* key) { ShowWarning(LoadUiText(key)); }

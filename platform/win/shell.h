// The shell: opening URLs and programs (ShellExecuteW) and the folder browser.
//
// ShellExecuteW never goes through a command interpreter. A URL is opened with "xdg-open" and
// the URL as its one argument; only the schemes http, https and the client's own (zorres, zorim,
// rellx, quexo) are opened, anything else ("file:", "javascript:", ...) is refused with
// SE_ERR_ACCESSDENIED. Any other file is a program, started with CreateProcessW (the parameters
// split with the Windows rules), so it honours qx::SetProcessStartRecorder. Tests can also record
// at this level (qx::SetShellExecuteRecorder).
//
// The folder browser answers from a queue that tests and the driver fill: a path (the user picked
// that folder) or a cancel. An empty queue is a cancel.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif
#ifndef SW_SHOW
#define SW_SHOW 5
#endif

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

// Success is a value above 32, as on Windows. Only the verbs null and "open" are known
// (others: SE_ERR_NOASSOC).
HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT showCmd);

// The extended form: the same rules; hInstApp receives ShellExecuteW's value and the result is
// whether that value is above 32. fMask and hProcess are not used (no process handle is given).
struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  HANDLE hProcess;
};
typedef SHELLEXECUTEINFOW* LPSHELLEXECUTEINFOW;
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);

// ---- Folder browser -----------------------------------------------------------------------------

struct _ITEMIDLIST;  // opaque: the chosen folder
typedef _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;

typedef int(CALLBACK* BFFCALLBACK)(HWND hwnd, UINT msg, LPARAM lParam, LPARAM data);

#define BIF_RETURNONLYFSDIRS 0x00000001
#define BIF_DONTGOBELOWDOMAIN 0x00000002
#define BIF_EDITBOX 0x00000010
#define BIF_NEWDIALOGSTYLE 0x00000040
#define BIF_USENEWUI (BIF_NEWDIALOGSTYLE | BIF_EDITBOX)

struct BROWSEINFOW {
  HWND hwndOwner;
  PCIDLIST_ABSOLUTE pidlRoot;
  LPWSTR pszDisplayName;  // MAX_PATH characters, optional: receives the folder's name
  LPCWSTR lpszTitle;
  UINT ulFlags;
  BFFCALLBACK lpfn;
  LPARAM lParam;
  int iImage;
};
typedef BROWSEINFOW* LPBROWSEINFOW;

// The next scripted answer: a new item list for a path (free it with ILFree), null for a cancel.
PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info);
// Copies the path (MAX_PATH characters); FALSE for a null list or a path that does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path);
void ILFree(PIDLIST_ABSOLUTE pidl);

namespace qx {

struct ShellExecuteRecord {
  std::wstring operation, file, parameters, directory;
  INT showCmd = 0;
  std::vector<std::wstring> argv;  // what would be started: {"xdg-open", url} or {program, args...}
};
// While set, ShellExecuteW records instead of starting; the recorder's answer decides between
// success (42) and SE_ERR_FNF. Refused requests are not recorded. An empty function ends recording.
using ShellExecuteRecorder = std::function<bool(const ShellExecuteRecord&)>;
void SetShellExecuteRecorder(ShellExecuteRecorder recorder);

// Whether ShellExecuteW would open this URL (http, https, zorres, zorim, rellx, quexo; the scheme
// compared without regard to case).
bool IsOpenableUrl(const std::wstring& url);

struct FolderBrowserCall {
  HWND owner = nullptr;
  UINT flags = 0;
  std::wstring title;
};
// nullopt queues a cancel.
void QueueFolderBrowserAnswer(std::optional<std::wstring> path);
void ClearFolderBrowserAnswers();
std::vector<FolderBrowserCall> GetFolderBrowserCalls();
void ClearFolderBrowserCalls();

}  // namespace qx

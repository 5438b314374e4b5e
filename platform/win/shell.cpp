/*
 * Turns shell requests into process starts and folder dialogs into scripted answers.
 * ShellExecuteExW hands its fields to ShellExecuteW, which checks verb and file, builds an
 * argument list and a command line, and gives the request to the recorder if one is set, otherwise
 * to CreateProcessW. SHBrowseForFolderW logs its call and wraps the oldest queued answer in an
 * item list for SHGetPathFromIDListW. The recorder, the answers and the call log are process-wide
 * state under one mutex.
 */
#include "platform/win/shell.h"

#include <cwchar>
#include <cwctype>
#include <deque>
#include <mutex>

#include "platform/base/handles.h"
#include "platform/win/process.h"

struct _ITEMIDLIST {
  std::wstring path;
};

namespace {

std::mutex g_mu;
// Allocated once and never deleted, so it still works while other static objects are destroyed at
// exit; the two below do the same.
qx::ShellExecuteRecorder& Recorder() {
  static auto* r = new qx::ShellExecuteRecorder;
  return *r;
}
std::deque<std::optional<std::wstring>>& Answers() {
  static auto* a = new std::deque<std::optional<std::wstring>>;
  return *a;
}
std::vector<qx::FolderBrowserCall>& Calls() {
  static auto* c = new std::vector<qx::FolderBrowserCall>;
  return *c;
}

std::wstring Lower(std::wstring s) {
  for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

// The scheme of a URL ("" when the text is none, e.g. a path; a single letter is a drive).
std::wstring SchemeOf(const std::wstring& text) {
  size_t colon = text.find(L':');
  // "C:\x" has its colon at index 1 and is a path; "ab:" is the shortest text that can be a
  // scheme.
  if (colon == std::wstring::npos || colon < 2) return std::wstring();
  if (!std::iswalpha(text[0])) return std::wstring();
  for (size_t i = 1; i < colon; ++i) {
    wchar_t c = text[i];
    // A separator before the colon ends the check, so "dir/a:b" is a path.
    if (!(std::iswalnum(c) || c == L'+' || c == L'-' || c == L'.') || c > 0x7f) return std::wstring();
  }
  return Lower(text.substr(0, colon));
}

HINSTANCE Result(INT_PTR code) { return reinterpret_cast<HINSTANCE>(code); }

}  // namespace

namespace qx {

bool IsOpenableUrl(const std::wstring& url) {
  std::wstring s = SchemeOf(url);
  return s == L"http" || s == L"https" || s == L"zorres" || s == L"zorim" || s == L"rellx" || s == L"quexo";
}

void SetShellExecuteRecorder(ShellExecuteRecorder recorder) {
  std::lock_guard<std::mutex> lock(g_mu);
  Recorder() = std::move(recorder);
}

void QueueFolderBrowserAnswer(std::optional<std::wstring> path) {
  std::lock_guard<std::mutex> lock(g_mu);
  Answers().push_back(std::move(path));
}

void ClearFolderBrowserAnswers() {
  std::lock_guard<std::mutex> lock(g_mu);
  Answers().clear();
}

std::vector<FolderBrowserCall> GetFolderBrowserCalls() {
  std::lock_guard<std::mutex> lock(g_mu);
  return Calls();
}

void ClearFolderBrowserCalls() {
  std::lock_guard<std::mutex> lock(g_mu);
  Calls().clear();
}

}  // namespace qx

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  info->hInstApp = ShellExecuteW(info->hwnd, info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory,
                                 info->nShow);
  return reinterpret_cast<INT_PTR>(info->hInstApp) > 32;
}

HINSTANCE ShellExecuteW(HWND, LPCWSTR operation, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT showCmd) {
  if (operation && *operation && Lower(operation) != L"open") return Result(SE_ERR_NOASSOC);
  if (!file || !*file) return Result(SE_ERR_FNF);
  qx::ShellExecuteRecord rec;
  rec.operation = operation ? operation : L"";
  rec.file = file;
  rec.parameters = parameters ? parameters : L"";
  rec.directory = directory ? directory : L"";
  rec.showCmd = showCmd;

  std::wstring commandLine;
  const bool isUrl = !SchemeOf(rec.file).empty();
  if (isUrl) {
    if (!qx::IsOpenableUrl(rec.file)) return Result(SE_ERR_ACCESSDENIED);
    // One argument: the URL cannot become an option or a second word.
    rec.argv = {L"xdg-open", rec.file};
    commandLine = L"xdg-open " + qx::QuoteCommandLineArg(rec.file);
  } else {
    // Quoted only for a blank: the file my app with parameters -x becomes "my app" -x, so the name
    // stays one word.
    std::wstring program = rec.file.find_first_of(L" \t") == std::wstring::npos ? rec.file : L"\"" + rec.file + L"\"";
    commandLine = program;
    if (!rec.parameters.empty()) commandLine += L" " + rec.parameters;
    rec.argv = qx::SplitCommandLine(commandLine);
    if (!rec.argv.empty()) rec.argv[0] = rec.file;
  }

  qx::ShellExecuteRecorder recorder;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    // Copied under the lock and called after its release, so a recorder may itself use the
    // functions that take g_mu, which is not recursive.
    recorder = Recorder();
  }
  if (recorder) return Result(recorder(rec) ? 42 : SE_ERR_FNF);

  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW takes a writable command line, hence a copy with its own terminator.
  std::vector<wchar_t> buf(commandLine.begin(), commandLine.end());
  buf.push_back(0);
  if (!CreateProcessW(nullptr, buf.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      rec.directory.empty() ? nullptr : rec.directory.c_str(), &si, &pi)) {
    // For a URL the program that failed to start is xdg-open, so the last error says nothing about
    // the URL.
    if (isUrl) return Result(SE_ERR_NOASSOC);
    switch (GetLastError()) {
      case ERROR_PATH_NOT_FOUND: return Result(SE_ERR_PNF);
      case ERROR_ACCESS_DENIED: return Result(SE_ERR_ACCESSDENIED);
      case ERROR_NOT_ENOUGH_MEMORY: return Result(SE_ERR_OOM);
      default: return Result(SE_ERR_FNF);
    }
  }
  // Closing the handles does not end the process; it only gives up this side's hold on it.
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return Result(42);
}

PIDLIST_ABSOLUTE SHBrowseForFolderW(LPBROWSEINFOW info) {
  std::optional<std::wstring> answer;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    qx::FolderBrowserCall call;
    if (info) {
      call.owner = info->hwndOwner;
      call.flags = info->ulFlags;
      call.title = info->lpszTitle ? info->lpszTitle : L"";
    }
    // Logged before the answer is looked up, so cancelled calls and calls with null info count
    // too.
    Calls().push_back(std::move(call));
    if (!Answers().empty()) {
      answer = std::move(Answers().front());
      Answers().pop_front();
    }
  }
  if (!answer) return nullptr;
  if (info && info->pszDisplayName) {
    std::wstring name = *answer;
    while (!name.empty() && (name.back() == L'\\' || name.back() == L'/')) name.pop_back();
    // "C:\Data\Music\" has lost its last separator by now and gives "Music"; "C:\" is left as
    // "C:".
    size_t cut = name.find_last_of(L"\\/");
    if (cut != std::wstring::npos) name = name.substr(cut + 1);
    if (name.size() >= MAX_PATH) name.resize(MAX_PATH - 1);
    std::wmemcpy(info->pszDisplayName, name.c_str(), name.size() + 1);
  }
  return new _ITEMIDLIST{std::move(*answer)};
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR path) {
  if (!path) return FALSE;
  // Set first, so a failure below leaves an empty string and not the buffer's old contents.
  path[0] = 0;
  // The terminator needs a place too, so the longest path that fits has MAX_PATH - 1 characters.
  if (!pidl || pidl->path.size() >= MAX_PATH) return FALSE;
  std::wmemcpy(path, pidl->path.c_str(), pidl->path.size() + 1);
  return TRUE;
}

void ILFree(PIDLIST_ABSOLUTE pidl) { delete pidl; }

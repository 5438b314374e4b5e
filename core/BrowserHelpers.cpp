#include "core/BrowserHelpers.h"

#include <vector>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Directories.h"
#include "core/ProcessFile.h"
#include "core/TextHelpers.h"
#include "core/UrlHelpers.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"
#include "platform/win/winapi.h"

namespace {

const wchar_t kUserChoiceKey[] = L"Software\\Microsoft\\Windows\\Shell\\Associations\\UrlAssociations\\http\\UserChoice";
const wchar_t kIe64[] = L":\\Program Files\\Internet Explorer\\IExplore.exe";
const wchar_t kIe32[] = L":\\Program Files (x86)\\Internet Explorer\\iexplore.exe";

CString Lowered(CString s) {
  s.MakeLower();
  return s;
}

bool ContainsNoCase(const CString& text, const wchar_t* part) { return Lowered(text).Find(Lowered(CString(part))) >= 0; }

// A string value (REG_SZ or REG_EXPAND_SZ) read with the size protocol; empty on any failure.
CString ReadRegText(HKEY root, const CString& path, const wchar_t* valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return CString();
  CString text;
  DWORD type = 0, cb = 0;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && cb > 0) {
    // One more character than the data, so an unterminated value still ends.
    std::vector<wchar_t> buf(cb / 2 + 1, L'\0');
    DWORD size = cb;
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<LPBYTE>(buf.data()), &size) == ERROR_SUCCESS)
      text = buf.data();
  }
  RegCloseKey(key);
  return text;
}

bool IsVistaOrLater() {
  OSVERSIONINFOW vi = {};
  vi.dwOSVersionInfoSize = sizeof vi;
  return GetVersionExW(&vi) && vi.dwMajorVersion >= 6;
}

// The drive of the Windows folder. The machine root's Windows folder has no drive letter: its
// browsers live on drive C, which the file functions map under the machine root.
wchar_t WindowsDrive() {
  wchar_t dir[MAX_PATH] = {0};
  UINT n = GetWindowsDirectoryW(dir, MAX_PATH);
  if (n >= 2 && n < MAX_PATH && dir[1] == L':' && std::iswalpha(dir[0])) return dir[0];
  return L'C';
}

void AddCandidate(std::vector<CString>& candidates, CString command) {
  candidates.push_back(command.MakeLower());
}

HINSTANCE ShellOpen(const CString& url) { return ShellExecuteW(nullptr, L"open", url, nullptr, nullptr, SW_SHOW); }

}  // namespace

CString FindBrowserExecutable(const CString& command) {
  for (int dot = command.Find(L'.'); dot >= 0; dot = command.Find(L'.', dot + 1)) {
    if (command.GetLength() - dot - 1 < 3) break;
    if (command.Mid(dot + 1, 3).CompareNoCase(L"exe") != 0) continue;
    CString candidate = command.Left(dot + 4);
    if (!candidate.IsEmpty() && candidate[0] == L'"') candidate = candidate.Mid(1);
    // A quotation mark inside would end the quoted program name on the command line.
    if (candidate.Find(L'"') >= 0) continue;
    if (FileExists(candidate)) return candidate;
  }
  return CString();
}

CString GetDefaultBrowserCommand(std::vector<CString>& candidates) {
  candidates.clear();
  CString result;
  if (IsVistaOrLater()) {
    CString progId = ReadRegText(HKEY_CURRENT_USER, kUserChoiceKey, L"Progid");
    if (!progId.IsEmpty()) {
      CString shell = progId + L"\\shell";
      CString verb = ReadRegText(HKEY_CLASSES_ROOT, shell, nullptr);
      if (verb.IsEmpty()) verb = L"open";
      CString command = ReadRegText(HKEY_CLASSES_ROOT, shell + L"\\" + verb + L"\\command", nullptr);
      if (!command.IsEmpty()) AddCandidate(candidates, command);
    }
  } else {
    HKEY shell = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"HTTP\\shell", 0, KEY_READ, &shell) == ERROR_SUCCESS) {
      CString defaultVerb = ReadRegText(shell, CString(), nullptr);
      if (defaultVerb.IsEmpty()) defaultVerb = L"open";
      CString openCommand;
      wchar_t name[512];
      for (DWORD i = 0;; ++i) {
        DWORD cch = 512;
        LSTATUS st = RegEnumKeyExW(shell, i, name, &cch, nullptr, nullptr, nullptr, nullptr);
        if (st == ERROR_NO_MORE_ITEMS || (st != ERROR_SUCCESS && st != ERROR_MORE_DATA)) break;
        if (st == ERROR_MORE_DATA) continue;  // a name longer than the buffer: not a verb of ours
        CString verb(name);
        CString command = ReadRegText(shell, verb + L"\\command", nullptr);
        if (command.IsEmpty()) continue;
        command.MakeLower();
        if (verb.CompareNoCase(L"open") == 0) openCommand = command;
        if (verb.CompareNoCase(defaultVerb) == 0) result = command;
        candidates.push_back(command);
      }
      RegCloseKey(shell);
      if (result.IsEmpty()) result = openCommand;
    }
  }

  const CString drive(WindowsDrive());
  const CString fallback = Lowered(drive + (IsRunningUnderWow64() ? kIe32 : kIe64));
  candidates.push_back(fallback);
  if (result.IsEmpty()) result = candidates.front();

  CString exe = FindBrowserExecutable(result);
  if (exe.IsEmpty() || !PathFileExistsW(exe)) result = fallback;

  if (IsRunningUnderWow64()) {
    if (Lowered(result).Find(Lowered(drive + kIe64)) >= 0) result = Lowered(drive + kIe32);
  }
  return result;
}

HRESULT OpenUrlInBrowser(const CString& url) {
  CString target = url;
  try {
    NormalizeUrl(target);
  } catch (...) {
    // The text is already prefixed; a URL that cannot be cracked is still judged by its scheme.
  }
  // Nothing but web addresses and the client's own may reach a browser or the shell.
  if (!qx::IsOpenableUrl(target.str())) return S_OK;
  const CString asArgument = qx::QuoteCommandLineArg(target.str()).c_str();
  try {
    ILoginServicePtr login;
    ThrowIfFailed(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &login));
    if (!login) _com_issue_error(E_POINTER);
    BSTR setting = nullptr;
    ThrowIfFailed(login->GetUserSetting(_bstr_t(L"curbrowser"), &setting));
    CString browser = TakeBstr(setting);
    const bool fromSetting = !browser.IsEmpty();
    if (!fromSetting) {
      std::vector<CString> candidates;
      browser = GetDefaultBrowserCommand(candidates);
    }
    CString exe = FindBrowserExecutable(browser);
    if (!exe.IsEmpty()) {
      if (!fromSetting && ContainsNoCase(exe, L"iexplore.exe") &&
          reinterpret_cast<INT_PTR>(ShellOpen(target)) > 32)
        return S_OK;
      // The URL is one quoted argument: it cannot add options or words to the browser's command.
      CString commandLine = L"\"" + exe + L"\" " + asArgument;
      if (RunProcess(commandLine, GetModuleDir(nullptr))) return S_OK;
    }
  } catch (...) {
    // Whatever went wrong while choosing, the shell still opens the address.
  }
  ShellOpen(target);
  return S_OK;
}

HRESULT OpenUrl(const CString& url) {
  try {
    IBrowserServicePtr browser;
    ThrowIfFailed(ZqGetInstance(GetCorePtr(), CLSID_BrowserService, _bstr_t(L""), __uuidof(IBrowserService), &browser));
    if (!browser) _com_issue_error(E_POINTER);
    BSTR prepared = nullptr;
    ThrowIfFailed(browser->PrepareUrl(_bstr_t(url.GetString()), &prepared, 0));
    OpenUrlInBrowser(TakeBstr(prepared));
  } catch (const _com_error&) {
  }
  return S_OK;
}

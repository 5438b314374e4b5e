// The command line and process start.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"
#include "platform/win/files.h"
#include "platform/base/handles.h"

#define DEBUG_PROCESS 0x00000001
#define CREATE_NEW_CONSOLE 0x00000010
#define NORMAL_PRIORITY_CLASS 0x00000020
#define CREATE_UNICODE_ENVIRONMENT 0x00000400
#define CREATE_NO_WINDOW 0x08000000
#define STARTF_USESHOWWINDOW 0x00000001
#define STILL_ACTIVE 259

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
typedef STARTUPINFOW* LPSTARTUPINFOW;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
typedef PROCESS_INFORMATION* LPPROCESS_INFORMATION;

// The host's command line (qx::SetCommandLine), else the process arguments joined with the
// Windows quoting rules. The text stays valid for the life of the process.
LPWSTR GetCommandLineW();

// Starts a program without a shell. The command line is split with the Windows rules; the program
// is the application name when given, else the first word. Its path may use "\"; a name without
// a folder is looked for beside the executable, then in PATH; "X.exe" also finds "X" and a name
// that differs only in case. Creation flags, environment and start-up information are accepted
// and not used (the child inherits the environment). The process handle is waitable
// (qx::KernelObject::Wait) and gives its exit code to GetExitCodeProcess; the child is reaped
// even when nobody waits. With a start recorder set nothing is started (see below).
BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPSECURITY_ATTRIBUTES processAttributes,
                    LPSECURITY_ATTRIBUTES threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, LPSTARTUPINFOW startupInfo,
                    LPPROCESS_INFORMATION processInformation);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);  // STILL_ACTIVE while it runs

namespace qx {
// An empty text goes back to the process arguments.
void SetCommandLine(const std::wstring& commandLine);

// Windows (C runtime) splitting: the first word ends at the next quotation mark or blank, without
// escapes; after it 2n backslashes before a quotation mark give n and toggle quoting, 2n+1 give n
// and a literal mark, "" inside quotes is a literal mark, other backslashes are literal.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);
// The inverse for one argument (quoted only when needed).
std::wstring QuoteCommandLineArg(const std::wstring& arg);

// When set, CreateProcessW records instead of starting: it calls the recorder with the command
// line (the application name when no command line is given) and the current directory (empty for
// none); the recorder's answer is CreateProcessW's (false: ERROR_FILE_NOT_FOUND). A recorded start
// gives handles of a process that has already ended with code 0. An empty function ends recording.
using ProcessStartRecorder = std::function<bool(const std::wstring& commandLine, const std::wstring& directory)>;
void SetProcessStartRecorder(ProcessStartRecorder recorder);
}  // namespace qx

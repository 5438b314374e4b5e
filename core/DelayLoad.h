// The delay-load list: the libraries of the client (and the few third-party ones it ships) that
// are loaded from the version directory instead of the standard search path. The hook is what a
// delay-load notification (and failure) hook does with a pre-load notice.
#pragma once
#include "platform/base/wintypes.h"
#include "platform/win/module.h"

// Notices of the delay-load helper.
enum DelayLoadNotice : unsigned {
  kDliStartProcessing = 0,
  kDliNotePreLoadLibrary = 1,
  kDliNotePreGetProcAddress = 2,
  kDliFailLoadLib = 3,
  kDliFailGetProc = 4,
  kDliNoteEndProcessing = 5,
};

// What the helper tells the hook (only what the hook reads).
struct DelayLoadInfo {
  DWORD cb = sizeof(DelayLoadInfo);
  LPCSTR szDll = nullptr;  // the library asked for, in the thread's code page
  HMODULE hmodCur = nullptr;
  DWORD dwLastError = 0;
};

typedef FARPROC (*PfnDliHook)(unsigned notice, DelayLoadInfo* info);

// Whether the name (thread code page) is one of the sixteen listed libraries, without regard to
// case. A null or empty name is not.
bool IsKnownModuleDll(LPCSTR name);
// Loads the listed library from the version directory: its listed spelling appended to the
// version directory (so a request differing only in case finds the installed file). Null when
// the name is not listed or the library cannot be loaded (GetLastError tells why).
HMODULE LoadKnownModuleDll(LPCSTR name);
// The pre-load notice of a listed library: its module (as the hook's FARPROC), or null so that the
// standard loader goes on. Every other notice: null.
FARPROC DelayLoadNotifyHook(unsigned notice, DelayLoadInfo* info);

// The hook as installed: both the notification and the failure hook.
extern const PfnDliHook g_pfnDliNotifyHook2;
extern const PfnDliHook g_pfnDliFailureHook2;

#include "core/DelayLoad.h"

#include <cwctype>
#include <string>

#include "core/ComErr.h"
#include "core/Directories.h"
#include "platform/base/codepage.h"
#include "platform/base/handles.h"

namespace {

const wchar_t* const kDelayLoadDlls[] = {
    // third-party libraries shipped in the version directory
    L"libeay32.dll",
    L"ssleay32.dll",
    L"zlib1.dll",
    L"zlibwapi.dll",
    L"lua51.dll",
    // the client's own libraries
    L"ZqCore.dll",
    L"ZorNetBase.dll",
    L"ZorNetTransport.dll",
    L"ZorPacket.dll",
    L"ZorP2PEnv.dll",
    L"Private.dll",
    L"ZorUICore.dll",
    L"ZorUniConfig.dll",
    L"ZorIMNet.dll",
    L"ZorBenchBridge.dll",
    L"ZorQRCode.dll",
};

bool SameNoCase(const std::wstring& a, const wchar_t* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return i == a.size() && !b[i];
}

// The listed spelling of the name; null when it is not listed.
const wchar_t* ListedName(LPCSTR name) {
  if (!name || !*name) return nullptr;
  std::wstring wide = qx::MultiByteToWide(CP_THREAD_ACP, name);
  for (const wchar_t* dll : kDelayLoadDlls)
    if (SameNoCase(wide, dll)) return dll;
  return nullptr;
}

}  // namespace

const PfnDliHook g_pfnDliNotifyHook2 = &DelayLoadNotifyHook;
const PfnDliHook g_pfnDliFailureHook2 = &DelayLoadNotifyHook;

bool IsKnownModuleDll(LPCSTR name) { return ListedName(name) != nullptr; }

HMODULE LoadKnownModuleDll(LPCSTR name) {
  const wchar_t* listed = ListedName(name);
  if (!listed) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  CString path;
  try {
    path = GetVersionDir() + listed;
  } catch (const _com_error&) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return nullptr;
  }
  // The wide path goes to the loader as it is: a round trip through the narrow code page would
  // lose every character of the installation path that the code page cannot hold.
  return LoadLibraryExW(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

FARPROC DelayLoadNotifyHook(unsigned notice, DelayLoadInfo* info) {
  if (notice != kDliNotePreLoadLibrary || !info || !IsKnownModuleDll(info->szDll)) return nullptr;
  return reinterpret_cast<FARPROC>(LoadKnownModuleDll(info->szDll));
}

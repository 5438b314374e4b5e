// Where the executable, the current version and the machine-wide data live. Directory results end
// with a separator. The executable path, the version directory and the system data directory are
// computed once and cached for the process.
#pragma once
#include "platform/base/cstring.h"
#include "platform/base/wintypes.h"

// GetModuleFileNameW of the module; the cached executable path for a null handle.
CString GetModuleFilePath(HMODULE module);
// The directory part of GetModuleFilePath, separator included.
CString GetModuleDir(HMODULE module);
// Executable directory + [Common] Version of "DedUdiderivo.ini" + "\" (the executable directory
// alone when the value is empty).
CString GetVersionDir();
// Version directory + "temp\", created when missing.
CString GetTempSubDir();
// The chosen data directory ("data_path_v2" of "DataConfig.ini"), else the common documents folder
// + "\DedUdiderivo"; then + "\System\", created when missing.
CString GetSystemDataDir();
// Whether a file can be created in the directory (a probe file is created and deleted).
bool CheckPathAccess(const wchar_t* directory);

// Tests: makes GetModuleFilePath(nullptr) answer `exePath` (null: the real executable again) and
// forgets every cached directory, so the next calls recompute them.
void SetExecutablePathForTesting(const wchar_t* exePath);

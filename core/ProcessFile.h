// Process start and file tests used by the start-up code and the browser functions.
#pragma once
#include "platform/win/winapi.h"

// IsWow64Process of this process, looked up at run time in "kernel32"; FALSE without that entry.
BOOL IsRunningUnderWow64();
// Starts the command line (no application name, no inherited handles, default start-up info).
// False at once for an empty command line. On success the process information is copied out when
// asked for; both handles are closed either way, so only the ids are usable.
bool RunProcess(const wchar_t* commandLine, const wchar_t* currentDirectory,
                PROCESS_INFORMATION* processInfo = nullptr);
// True when the path names an entry that is neither a directory nor "." or "..".
bool FileExists(const wchar_t* path);

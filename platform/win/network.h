// The system's network probes, answered from one process-wide state: connected unless a test or
// the simulated network side says otherwise.
#pragma once
#include <string>

#include "platform/base/wintypes.h"

#define NETWORK_ALIVE_LAN 0x1
#define FLAG_ICC_FORCE_CONNECTION 0x1

// TRUE with *flags NETWORK_ALIVE_LAN while connected; FALSE otherwise. Sets the last error to 0
// (the question was answered), or to the error a test chose.
BOOL IsNetworkAlive(DWORD* flags);
// TRUE while connected and url is not empty; FALSE (last error ERROR_INTERNET_CANNOT_CONNECT)
// otherwise.
BOOL InternetCheckConnectionW(LPCWSTR url, DWORD flags, DWORD reserved);

namespace qx {
void SetNetworkConnected(bool connected);
bool IsNetworkConnected();
// Tests: the last error IsNetworkAlive leaves (0: answered).
void SetNetworkAliveErrorForTesting(DWORD error);
// Tests: the address the last InternetCheckConnectionW was asked to reach ("" before any).
std::wstring LastConnectionCheckUrlForTesting();
}  // namespace qx

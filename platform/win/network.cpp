#include "platform/win/network.h"

#include <atomic>
#include <mutex>
#include <string>

#include "platform/base/handles.h"

namespace {
std::atomic<bool> g_connected{true};
std::atomic<DWORD> g_aliveError{0};
constexpr DWORD kCannotConnect = 12029;  // ERROR_INTERNET_CANNOT_CONNECT
std::mutex g_urlLock;
std::wstring& LastUrl() {
  static auto* url = new std::wstring;
  return *url;
}
}  // namespace

BOOL IsNetworkAlive(DWORD* flags) {
  const bool up = g_connected.load();
  if (flags) *flags = up ? NETWORK_ALIVE_LAN : 0;
  SetLastError(g_aliveError.load());
  return up ? TRUE : FALSE;
}

BOOL InternetCheckConnectionW(LPCWSTR url, DWORD, DWORD) {
  {
    std::lock_guard<std::mutex> lock(g_urlLock);
    LastUrl() = url ? url : L"";
  }
  if (!url || !*url || !g_connected.load()) {
    SetLastError(kCannotConnect);
    return FALSE;
  }
  SetLastError(0);
  return TRUE;
}

namespace qx {
void SetNetworkConnected(bool connected) { g_connected = connected; }
bool IsNetworkConnected() { return g_connected.load(); }
void SetNetworkAliveErrorForTesting(DWORD error) { g_aliveError = error; }
std::wstring LastConnectionCheckUrlForTesting() {
  std::lock_guard<std::mutex> lock(g_urlLock);
  return LastUrl();
}
}  // namespace qx

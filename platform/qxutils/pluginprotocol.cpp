/*
 * Keeps one process-wide map from command name to protocol entry, guarded by a mutex. A lookup
 * copies the entry under the lock, then parses the command's query into the copy outside it, and
 * moves it to the caller's record only at the end.
 */
#include "platform/qxutils/pluginprotocol.h"

#include <mutex>

namespace {
std::mutex g_mu;
std::map<std::wstring, PluginProtocol>& Catalogue() {
  static auto* c = new std::map<std::wstring, PluginProtocol>;
  return *c;
}
}  // namespace

bool GetPluginProtocol(const std::wstring& command, PluginProtocol& record) {
  size_t q = command.find(L'?');
  std::wstring name = command.substr(0, q);
  if (name.empty()) return false;
  PluginProtocol found;
  {
    std::lock_guard<std::mutex> lock(g_mu);
    auto it = Catalogue().find(name);
    if (it == Catalogue().end()) return false;
    found = it->second;
  }
  found.name = name;
  found.params.clear();
  if (q != std::wstring::npos) {
    std::wstring query = command.substr(q + 1);
    size_t pos = 0;
    // Splits at the first "=" of each piece and drops pieces without a key; the last duplicate
    // wins. "a=1&b&=2&a=3=4" gives only a with "3=4".
    while (pos <= query.size()) {
      size_t amp = query.find(L'&', pos);
      std::wstring piece = query.substr(pos, amp == std::wstring::npos ? std::wstring::npos : amp - pos);
      size_t eq = piece.find(L'=');
      if (eq != std::wstring::npos && eq > 0) found.params[piece.substr(0, eq)] = piece.substr(eq + 1);
      if (amp == std::wstring::npos) break;
      pos = amp + 1;
    }
  }
  record = std::move(found);
  return true;
}

namespace qxutils {
void RegisterPluginProtocol(const PluginProtocol& entry) {
  std::lock_guard<std::mutex> lock(g_mu);
  Catalogue()[entry.name] = entry;
}
void ClearPluginProtocols() {
  std::lock_guard<std::mutex> lock(g_mu);
  Catalogue().clear();
}
}  // namespace qxutils

// The client utility library's plugin-protocol catalogue. A protocol command text is a name,
// optionally followed by "?" and "key=value" pairs joined by "&" (values kept as written). The
// catalogue knows the names registered with qxutils::RegisterPluginProtocol; a name it does not
// know is not described: GetPluginProtocol answers false and leaves the record as it was.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

struct PluginProtocol {
  LONG version = 0;
  LONG executor = 0;  // 0: the workbench service executes the command; else another executor
  std::wstring name;    // the command name
  std::wstring plugin;  // the plugin that serves it
  std::wstring method;  // the plugin's method
  std::vector<std::wstring> args;
  std::map<std::wstring, std::wstring> params;  // from the command text's query
  uint16_t flags = 0;
};

// Fills the record for a described command: the catalogue's entry, with name and params from the
// text. False for an empty text or an unknown name.
bool GetPluginProtocol(const std::wstring& command, PluginProtocol& record);

namespace qxutils {
// Adds or replaces the entry of entry.name (its params are ignored).
void RegisterPluginProtocol(const PluginProtocol& entry);
void ClearPluginProtocols();
}  // namespace qxutils

// The web control library's process-wide operations that the layer calls: extra start switches for
// the web control's processes and the preloaded render process. The stand-in records them.
#pragma once
#include <string>
#include <vector>

#include "platform/services/calllog.h"

class CWebControl {
 public:
  // switches: UTF-8 JSON text the render processes get at start.
  static void AppendSwitchs(const std::string& switches);
  // Ends the preloaded render process of that name (empty: the default one); wait: until it is gone.
  static void ClosePreloadRender(const wchar_t* name, bool wait);
};

namespace qx::services {
// ops "AppendSwitchs" (args: the switches, UTF-8 decoded), "ClosePreloadRender" (args: the name;
// numbers: wait 0/1).
std::vector<ServiceCall> GetWebControlCalls();
void ClearWebControlCalls();
}  // namespace qx::services

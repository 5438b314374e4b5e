// The web control library's process-wide operations that the layer calls: extra start switches for
// the web control's processes, the preloaded render process and the cache. The stand-in records them.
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
  // Clears the control's cache on the web control's own worker thread and then calls done once,
  // on that thread, with 0 (cleared) or -1 (a file stayed, or failure was asked for).
  static void ClearCache(void (*done)(int));
};

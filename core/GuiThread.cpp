/*
 * Hands the moved callable to the queue without running it here.
 */
#include "core/GuiThread.h"

#include <utility>

#include "platform/base/sync.h"
#include "platform/zqcore/guiloop.h"

bool RunOnGuiThread(std::function<void()> task) {
  return queue_gui_task(L"", std::move(task), gui_hwnd(GetCurrentThreadId()), 0);
}

/*
 * Forwards an accepted task to the GUI queue, tagged with the posting function's name and given a
 * window looked up by calling thread.
 */
#include "platform/qxutils/benchthread.h"

#include <string>

#include "platform/base/codepage.h"
#include "platform/base/sync.h"
#include "platform/zqcore/guiloop.h"

bool BenchThread::PostTask(int threadId, const Location& from, std::function<void()> task) {
  if (threadId != 0 || !task) return false;
  const std::wstring tag = qx::Utf8ToWideStd(from.function ? from.function : "");
  return queue_gui_task(tag.c_str(), std::move(task), gui_hwnd(GetCurrentThreadId()), 0);
}

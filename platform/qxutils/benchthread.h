// The utility library's bench threads: named threads of the workbench that tasks are handed to.
// Here there is one, thread 0, and it is the GUI thread: the bus handlers that bench tasks talk to
// live there. The location (function and source file) tags the task for the library's task
// tracking and changes nothing about how it runs.
#pragma once
#include <functional>

class BenchThread {
 public:
  struct Location {
    const char* function;
    const char* file;
  };
  // False for an unknown thread id or an empty task, and when the thread takes no more tasks.
  static bool PostTask(int threadId, const Location& from, std::function<void()> task);
};

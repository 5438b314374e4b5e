// A log module for tests: records what the layer asks of it.
#include <thread>

#include "platform/base/format.h"
#include "platform/modules/cppmodule.h"
#include "platform/zqcore/tests/fake_modules.h"

namespace {
FakeLogState g_state;

struct Channel final : zorlog::ILogChannel {
  std::wstring name;
  // Formats before taking the lock, so the mutex covers only the append and the read of the
  // answer. Level 2 on channel "net" with format "n=%d" and 7 is stored as "2|net|n=7".
  bool Write(int level, const wchar_t* format, va_list args) override {
    std::wstring text = qx::FormatV(format, args);
    std::lock_guard<std::mutex> lock(g_state.mu);
    g_state.lines.push_back(std::to_wstring(level) + L"|" + name + L"|" + text);
    return g_state.writeAnswer;
  }
};

struct Module final : zorlog::ILogModule {
  // Each call makes a new channel, even for a repeated name; the caller must hand it back through
  // ReleaseLogger, which deletes it.
  zorlog::ILogChannel* GetLogger(const wchar_t* name, int flag) override {
    auto* c = new Channel;
    c->name = name;
    std::lock_guard<std::mutex> lock(g_state.mu);
    g_state.acquired.emplace_back(name, flag);
    return c;
  }
  void ReleaseLogger(zorlog::ILogChannel* channel) override {
    {
      std::lock_guard<std::mutex> lock(g_state.mu);
      // The pointer is kept for comparison only: the channel is deleted just below and must not be
      // dereferenced afterwards.
      g_state.released.push_back(channel);
    }
    delete static_cast<Channel*>(channel);
  }
  void SetPropertyFile(const wchar_t* path) override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    g_state.propertyFile = path;
  }
  void SetLogDirectory(const wchar_t* path) override {
    std::lock_guard<std::mutex> lock(g_state.mu);
    g_state.logDirectory = path;
  }
};
Module g_module;
}  // namespace

extern "C" __attribute__((visibility("default"))) void GetCppModuleInterface(void** ppInterface) {
  // Counted before the hold loop, so a test can see that a caller has arrived while *ppInterface
  // is still unwritten, then clear holdGetInterface to let it finish.
  ++g_state.getInterfaceCalls;
  while (g_state.holdGetInterface.load()) std::this_thread::yield();
  *ppInterface = static_cast<zorlog::ILogModule*>(&g_module);
}

extern "C" __attribute__((visibility("default"))) void FreeCppModuleInterface(void** ppInterface) {
  ++g_state.freeInterfaceCalls;
  *ppInterface = nullptr;
}

extern "C" __attribute__((visibility("default"))) void* FakeModuleState() { return &g_state; }

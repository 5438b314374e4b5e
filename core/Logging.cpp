#include "core/Logging.h"

#include <cstdarg>
#include <mutex>
#include <new>

#include "core/Directories.h"

namespace {

struct LogModuleState {
  std::once_flag once;
  CCppModuleHolder* holder = nullptr;
};

// Constant-initialised, so a static initialiser of any file may start the module.
constinit LogModuleState g_logModule;

CCppModuleHolder* BuildLogModule() {
  try {
    CString versionDir = GetVersionDir();
    auto* holder = new CCppModuleHolder(versionDir + L"zorlog.dll", "GetCppModuleInterface",
                                        "FreeCppModuleInterface", false);
    if (auto* log = holder->As<zorlog::ILogModule>()) {
      log->SetLogDirectory(GetSystemDataDir());
      log->SetPropertyFile(versionDir + L"log.property");
    }
    return holder;
  } catch (...) {
    // Runs inside static initialisers: without directories there is simply no logging.
    return nullptr;
  }
}

}  // namespace

CCppModuleHolder* GetLogModule() {
  // Callers meanwhile wait (no polling); a start that threw would be tried again by the next one.
  std::call_once(g_logModule.once, [] { g_logModule.holder = BuildLogModule(); });
  return g_logModule.holder;
}

zorlog::ILogModule* GetLogModuleInterface() {
  CCppModuleHolder* holder = GetLogModule();
  return holder ? holder->As<zorlog::ILogModule>() : nullptr;
}

void AcquireLogger(LogChannel& channel, const wchar_t* name, int flag) {
  channel = nullptr;
  if (zorlog::ILogModule* log = GetLogModuleInterface()) channel = log->GetLogger(name, flag);
}

// Pool threads may still log while exit-time destructors release the channels: the channel word
// is read and cleared atomically, so a late line is either written or dropped, never torn.
void ReleaseLogger(LogChannel& channel) {
  LogChannel taken = __atomic_exchange_n(&channel, nullptr, __ATOMIC_ACQ_REL);
  if (!taken) return;
  if (zorlog::ILogModule* log = GetLogModuleInterface()) log->ReleaseLogger(taken);
}

bool LogWrite(LogChannel& channel, int level, const wchar_t* format, ...) {
  LogChannel ch = __atomic_load_n(&channel, __ATOMIC_ACQUIRE);
  if (!ch) return false;
  va_list args;
  va_start(args, format);
  bool written = ch->Write(level, format, args);
  va_end(args);
  return written;
}

void ResetLogModuleForTesting() {
  CCppModuleHolder* old = g_logModule.holder;
  g_logModule.holder = nullptr;
  // Tests only, with no caller inside: a once_flag cannot be reset, so a fresh one takes its place.
  g_logModule.once.~once_flag();
  new (&g_logModule.once) std::once_flag;
  delete old;
}

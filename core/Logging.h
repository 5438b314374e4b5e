// Logging through one named channel of the log module ("zorlog.dll" in the version directory) per
// source file. Without the module every channel is null and nothing is logged.
//
// Each source file that logs declares its channel once, at namespace scope:
//   QX_DEFINE_LOGGER(g_log, L"UIFrameMgr");
//   ...
//   LogWrite(g_log, 2, L"CUIFrameMgr::Start begin");
// The channel is acquired by a static initialiser (the first one starts the log module) and
// released at process exit, in reverse order of acquisition.
#pragma once
#include "core/CoreAccess.h"
#include "platform/modules/cppmodule.h"

typedef zorlog::ILogChannel* LogChannel;

// Sets the channel to null, then to the module's channel of that name when the module is there.
void AcquireLogger(LogChannel& channel, const wchar_t* name, int flag);
// Hands the channel back to the module (and forgets it).
void ReleaseLogger(LogChannel& channel);
// False, and nothing done, for a null channel; otherwise the channel's Write with the arguments as
// a va_list (the module formats: MSVC wide printf rules).
bool LogWrite(LogChannel& channel, int level, const wchar_t* format, ...);

// The log module's holder, started on the first call and kept for the process. Null only when
// building it failed outright.
CCppModuleHolder* GetLogModule();
// The log module's interface, or null.
zorlog::ILogModule* GetLogModuleInterface();

// Tests: drops the log module so that the next GetLogModule starts it again. Channels acquired
// from the old module must have been released.
void ResetLogModuleForTesting();

namespace qxlog {
// Acquires at static initialisation, releases at exit.
class ChannelRegistration {
 public:
  ChannelRegistration(LogChannel& channel, const wchar_t* name) : channel_(channel) {
    AcquireLogger(channel_, name, 1);
  }
  ~ChannelRegistration() { ReleaseLogger(channel_); }
  ChannelRegistration(const ChannelRegistration&) = delete;
  ChannelRegistration& operator=(const ChannelRegistration&) = delete;

 private:
  LogChannel& channel_;
};
}  // namespace qxlog

// The channel variable is constant-initialised (null), so it is valid before its registration runs.
#define QX_DEFINE_LOGGER(var, name) \
  static LogChannel var = nullptr;  \
  static ::qxlog::ChannelRegistration var##_registration(var, name)

// Interfaces of the modules the layer loads by name at run time ("zorlog.dll", "PerfTrace.dll").
// Both export "GetCppModuleInterface" and "FreeCppModuleInterface" with C linkage, and
// "FlushModuleFiles" (void(void)), which writes every line the module still holds to its file.
// Files: both modules write their lines in large pieces; a log line of WARN or above is in the file
// (with every line before it) when Write returns, any other line or trace record within a second,
// at FlushModuleFiles, at the last FreeCppModuleInterface and at a normal exit. A crash loses at
// most the last second of lines below WARN and of trace records.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/wintypes.h"

extern "C" {
typedef void (*PFN_GetCppModuleInterface)(void** ppInterface);
typedef void (*PFN_FreeCppModuleInterface)(void** ppInterface);
}

namespace zorlog {
// One named channel; Write must accept concurrent calls from any thread.
struct ILogChannel {
  virtual bool Write(int level, const wchar_t* format, va_list args) = 0;

 protected:
  ~ILogChannel() = default;
};

struct ILogModule {
  virtual ILogChannel* GetLogger(const wchar_t* name, int flag) = 0;
  virtual void ReleaseLogger(ILogChannel* channel) = 0;
  virtual void SetPropertyFile(const wchar_t* path) = 0;
  virtual void SetLogDirectory(const wchar_t* path) = 0;
  // Replaces the logging configuration with the file's content (a missing file changes nothing).
  // Not pure, so that test doubles written before it still build.
  virtual void LoadPropertyFile(const wchar_t* /*path*/) {}

 protected:
  ~ILogModule() = default;
};
}  // namespace zorlog

namespace PerfTrace {
enum Phase { kMark = 0, kBegin = 1, kEnd = 2 };

struct IPerfTrace {
  virtual ~IPerfTrace() = default;
};

struct ITimeTrace : IPerfTrace {
  virtual void TraceScenario(const wchar_t* name, const std::vector<std::wstring>& values, int phase,
                             uint32_t word1, uint32_t word2, bool flag) = 0;
  virtual void Trace(const wchar_t* name, const std::vector<std::wstring>& values, int phase) = 0;
};

struct IUsabilityTrace : IPerfTrace {
  virtual void Record(const std::wstring& a, const std::wstring& b) = 0;
  virtual void Record(const std::wstring& a, const std::wstring& b, int value) = 0;
  virtual void Record(const std::wstring& a, const std::wstring& b, const std::wstring& c,
                      const std::wstring& d) = 0;
};

struct ISettings {
  virtual bool GetSetting(const wchar_t* key, std::wstring* value) = 0;
  // Sets a value for the rest of the process (markers shared between components); not pure, as above.
  virtual void SetSetting(const wchar_t* /*key*/, const wchar_t* /*value*/) {}

 protected:
  ~ISettings() = default;
};

// Called for every ended or marked scenario (TraceScenario with phase kEnd or kMark): its name, the
// elapsed milliseconds since its begin as text ("0" without a begin), its values (the four scope
// values first) and its two words.
typedef void (*ScopeCallback)(const wchar_t* name, const wchar_t* text, const std::vector<std::wstring>& values,
                              uint32_t word1, uint32_t word2);
// Called for every usability record: its first two texts and the rest (the integer as text).
typedef void (*UsabilityCallback)(const wchar_t* a, const wchar_t* b, const std::vector<std::wstring>& rest);

struct IPerfTraceModule {
  virtual bool IsBurnTestMode() = 0;
  virtual DWORD GetMainThreadId() = 0;
  virtual void SetScopeCallback(ScopeCallback fn) = 0;
  virtual void SetUsabilityCallback(UsabilityCallback fn) = 0;
  virtual IPerfTrace* GetTrace(int id) = 0;  // 1 timing, 3 usability; owned by the module
  virtual ISettings* GetSettings() = 0;
  // The current user's name, written into later records; not pure, as above.
  virtual void SetCurrentUser(const wchar_t* /*user*/) {}

 protected:
  ~IPerfTraceModule() = default;
};
}  // namespace PerfTrace

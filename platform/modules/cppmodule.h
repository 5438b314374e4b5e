// Interfaces of the modules the layer loads by name at run time ("zorlog.dll", "PerfTrace.dll").
// Both export "GetCppModuleInterface" and "FreeCppModuleInterface" with C linkage.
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

 protected:
  ~ISettings() = default;
};

typedef void (*ScopeCallback)(const wchar_t* name, int phase);
typedef void (*UsabilityCallback)(const wchar_t* a, const wchar_t* b);

struct IPerfTraceModule {
  virtual bool IsBurnTestMode() = 0;
  virtual DWORD GetMainThreadId() = 0;
  virtual void SetScopeCallback(ScopeCallback fn) = 0;
  virtual void SetUsabilityCallback(UsabilityCallback fn) = 0;
  virtual IPerfTrace* GetTrace(int id) = 0;  // 1 timing, 3 usability; owned by the module
  virtual ISettings* GetSettings() = 0;

 protected:
  ~IPerfTraceModule() = default;
};
}  // namespace PerfTrace

// Scoped records of the performance-trace module ("PerfTrace.dll" in the version directory). Without
// the module every scope, setting read and usability event does nothing.
#pragma once
#include <string>
#include <vector>

#include "core/CoreAccess.h"
#include "platform/modules/cppmodule.h"

//   PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"LoadSkins", {}, L"" __FILE__,
//                        L"CUIFrameMgr::LoadSkins", __LINE__);
class PerfTraceScope {
 public:
  enum Mode { kPlainTiming = 1, kScenarioTiming = 2 };

  // `file` is the source file (only its last path component is recorded), `function` the
  // "Class::Method" text. With beginNow the begin is reported at once and the end at destruction.
  // word1, word2 and flag go to the scenario trace's marks only.
  PerfTraceScope(LONG traceId, LONG mode, const std::wstring& name, const std::vector<std::wstring>& values,
                 const wchar_t* file, const wchar_t* function, LONG line, bool beginNow = true, DWORD word1 = 0,
                 DWORD word2 = 0, bool flag = false);
  ~PerfTraceScope();
  PerfTraceScope(const PerfTraceScope&) = delete;
  PerfTraceScope& operator=(const PerfTraceScope&) = delete;

  void NotifyBegin();  // phase 1
  void NotifyEnd();    // phase 2
  void NotifyMark();   // phase 0

  // The recorded values: thread "%ld(%s)", file name, function, line, then the caller's.
  const std::vector<std::wstring>& Values() const { return values_; }

 private:
  void Notify(int phase, DWORD word1, DWORD word2);

  LONG traceId_;
  LONG mode_;
  std::wstring name_;
  std::vector<std::wstring> values_;
  bool begin_;
  DWORD word1_;
  DWORD word2_;
  bool flag_;
};

// A scenario-timing event that ends in another place than where it began (file: the caller's).
void ScenarioMark(const wchar_t* name, bool begin, const wchar_t* function, LONG line,
                  const wchar_t* file = L"" __FILE__);
// The settings object's SetSetting; nothing without module or settings.
void SetPerfTraceSetting(const wchar_t* key, const wchar_t* value);

// The trace module's holder, started on the first call and kept for the process.
CCppModuleHolder* GetPerfTraceModule();
PerfTrace::IPerfTraceModule* GetPerfTraceModuleInterface();
// The module settings object's GetSetting; leaves `value` alone without module or settings.
void GetPerfTraceSetting(const wchar_t* key, std::wstring* value);
// The two-string and the four-string usability records (trace 3).
void TraceUsabilityEvent(const wchar_t* a, const wchar_t* b);
void TraceUsabilityEvent4(const wchar_t* a, const wchar_t* b, const wchar_t* c, const wchar_t* d);

// Whether a scenario scope of that name is left out: its key (the name before the first "@") occurs
// in the "burntestlist" setting and the module is not in burn-test mode.
bool IsFilteredByBurnTest(const std::wstring& name, const std::wstring& burnTestList, bool burnTestMode);

// Tests: drops the trace module so that the next use starts it again.
void ResetPerfTraceModuleForTesting();

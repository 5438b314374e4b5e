#include "core/PerfTraceScope.h"

#include <mutex>
#include <new>

#include "core/Directories.h"
#include "platform/base/format.h"
#include "platform/win/winapi.h"

namespace {

constexpr int kUsabilityTrace = 3;

struct TraceModuleState {
  std::once_flag once;
  CCppModuleHolder* holder = nullptr;
};
constinit TraceModuleState g_traceModule;

CCppModuleHolder* BuildTraceModule() {
  try {
    return new CCppModuleHolder(GetVersionDir() + L"PerfTrace.dll", "GetCppModuleInterface",
                                "FreeCppModuleInterface", false);
  } catch (...) {
    return nullptr;
  }
}

std::wstring Text(const wchar_t* s) { return s ? std::wstring(s) : std::wstring(); }

}  // namespace

CCppModuleHolder* GetPerfTraceModule() {
  // Callers meanwhile wait (no polling); a start that threw would be tried again by the next one.
  std::call_once(g_traceModule.once, [] { g_traceModule.holder = BuildTraceModule(); });
  return g_traceModule.holder;
}

PerfTrace::IPerfTraceModule* GetPerfTraceModuleInterface() {
  CCppModuleHolder* holder = GetPerfTraceModule();
  return holder ? holder->As<PerfTrace::IPerfTraceModule>() : nullptr;
}

void GetPerfTraceSetting(const wchar_t* key, std::wstring* value) {
  PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface();
  if (!trace || !value) return;
  if (PerfTrace::ISettings* settings = trace->GetSettings()) settings->GetSetting(key, value);
}

void SetPerfTraceSetting(const wchar_t* key, const wchar_t* value) {
  PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface();
  if (!trace || !key) return;
  if (PerfTrace::ISettings* settings = trace->GetSettings()) settings->SetSetting(key, value ? value : L"");
}

void ScenarioMark(const wchar_t* name, bool begin, const wchar_t* function, LONG line, const wchar_t* file) {
  PerfTraceScope scope(1, PerfTraceScope::kScenarioTiming, name, {}, file, function, line, false);
  if (begin) {
    scope.NotifyBegin();
  } else {
    scope.NotifyEnd();
  }
}

void TraceUsabilityEvent(const wchar_t* a, const wchar_t* b) {
  PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface();
  if (!trace) return;
  if (auto* usability = dynamic_cast<PerfTrace::IUsabilityTrace*>(trace->GetTrace(kUsabilityTrace)))
    usability->Record(Text(a), Text(b));
}

void TraceUsabilityEvent4(const wchar_t* a, const wchar_t* b, const wchar_t* c, const wchar_t* d) {
  PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface();
  if (!trace) return;
  if (auto* usability = dynamic_cast<PerfTrace::IUsabilityTrace*>(trace->GetTrace(kUsabilityTrace)))
    usability->Record(Text(a), Text(b), Text(c), Text(d));
}

bool IsFilteredByBurnTest(const std::wstring& name, const std::wstring& burnTestList, bool burnTestMode) {
  if (burnTestMode) return false;
  const std::wstring key = name.substr(0, name.find(L'@'));
  // An empty key would match every list.
  return !key.empty() && burnTestList.find(key) != std::wstring::npos;
}

PerfTraceScope::PerfTraceScope(LONG traceId, LONG mode, const std::wstring& name,
                               const std::vector<std::wstring>& values, const wchar_t* file,
                               const wchar_t* function, LONG line, bool beginNow, DWORD word1, DWORD word2,
                               bool flag)
    : traceId_(traceId), mode_(mode), name_(name), begin_(beginNow), word1_(word1), word2_(word2), flag_(flag) {
  bool mainThread = false;
  if (PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface())
    mainThread = trace->GetMainThreadId() == GetCurrentThreadId();
  values_.reserve(values.size() + 4);
  values_.push_back(qx::Format(L"%ld(%s)", static_cast<LONG>(GetCurrentThreadId()), mainThread ? L"1" : L"0"));
  values_.push_back(file ? std::wstring(PathFindFileNameW(file)) : std::wstring());
  values_.push_back(Text(function));
  values_.push_back(qx::Format(L"%ld", line));
  values_.insert(values_.end(), values.begin(), values.end());
  if (begin_) NotifyBegin();
}

PerfTraceScope::~PerfTraceScope() {
  if (begin_) NotifyEnd();
}

void PerfTraceScope::NotifyBegin() { Notify(PerfTrace::kBegin, 0, 0); }
void PerfTraceScope::NotifyEnd() { Notify(PerfTrace::kEnd, 0, 0); }
void PerfTraceScope::NotifyMark() { Notify(PerfTrace::kMark, word1_, word2_); }

void PerfTraceScope::Notify(int phase, DWORD word1, DWORD word2) {
  if (mode_ != kPlainTiming && mode_ != kScenarioTiming) return;
  PerfTrace::IPerfTraceModule* trace = GetPerfTraceModuleInterface();
  if (!trace) return;
  auto* timing = dynamic_cast<PerfTrace::ITimeTrace*>(trace->GetTrace(traceId_));
  if (!timing) return;
  if (mode_ == kPlainTiming) {
    timing->Trace(name_.c_str(), values_, phase);
    return;
  }
  std::wstring burnTestList;
  GetPerfTraceSetting(L"burntestlist", &burnTestList);
  if (IsFilteredByBurnTest(name_, burnTestList, trace->IsBurnTestMode())) return;
  timing->TraceScenario(name_.c_str(), values_, phase, word1, word2, flag_);
}

void ResetPerfTraceModuleForTesting() {
  CCppModuleHolder* old = g_traceModule.holder;
  g_traceModule.holder = nullptr;
  // Tests only, with no caller inside: a once_flag cannot be reset, so a fresh one takes its place.
  g_traceModule.once.~once_flag();
  new (&g_traceModule.once) std::once_flag;
  delete old;
}

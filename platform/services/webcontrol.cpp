#include "platform/services/webcontrol.h"

#include "platform/base/codepage.h"

namespace qx::services {
namespace {
CallLog& Log() {
  static auto* log = new CallLog;
  return *log;
}
}  // namespace

std::vector<ServiceCall> GetWebControlCalls() { return Log().Calls(); }
void ClearWebControlCalls() { Log().Clear(); }
}  // namespace qx::services

void CWebControl::AppendSwitchs(const std::string& switches) {
  qx::services::Log().Add({"AppendSwitchs", {qx::Utf8ToWideStd(switches)}, {}});
}

void CWebControl::ClosePreloadRender(const wchar_t* name, bool wait) {
  qx::services::Log().Add({"ClosePreloadRender", {qx::services::Text(name)}, {wait ? 1 : 0}});
}

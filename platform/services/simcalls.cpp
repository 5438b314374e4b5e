#include "platform/services/sim/simcalls.h"

#include <cwchar>
#include <functional>
#include <utility>

#include "platform/base/codepage.h"
#include "platform/services/contextmode.h"
#include "platform/services/endsession.h"
#include "platform/services/extcmd.h"
#include "platform/services/framenotice.h"
#include "platform/services/sim/simbus.h"
#include "platform/services/skinmanager.h"
#include "platform/services/tribestore.h"
#include "platform/services/workbench.h"
#include "platform/ui/layerproxy.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

using Getter = std::vector<ServiceCall> (*)();
// A log can be printed only when it has a row here; the name is compared exactly, case included.
const std::pair<const wchar_t*, Getter> kLogs[] = {
    {L"skin", &GetSkinCalls},
    {L"settingroam", &GetSettingRoamCalls},
    {L"endsession", &GetEndSessionCalls},
    {L"extcmd", &GetExternalCmdCalls},
    {L"contextmode", &GetContextModeCalls},
    {L"framenotice", &GetFrameNoticeCalls},
    {L"workbench", &GetWorkbenchCalls},
    {L"tribestore", &GetTribeStoreCalls},
};

}  // namespace

std::vector<std::string> DescribeSimCalls(const std::wstring& name) {
  std::vector<std::string> lines;
  for (const auto& [logName, get] : kLogs) {
    if (name != logName) continue;
    const std::string prefix = qx::WideToUtf8Std(name) + " ";
    for (const ServiceCall& c : get()) {
      // Arguments come before numbers whatever order the call had them in: op "Set" with args
      // {"a"} and numbers {3} under "skin" gives "skin Set a 3".
      std::string line = prefix + c.op;
      for (const std::wstring& a : c.args) line += " " + qx::WideToUtf8Std(a);
      for (LONG n : c.numbers) line += " " + std::to_string(n);
      lines.push_back(line);
    }
  }
  return lines;
}

void SubscribeSimMainFrameCommands() {
  SubscribeSim(L"sim.calls", [](const std::wstring&, IUnknown* param) {
    const std::wstring name = SimRootText(param);
    const std::vector<std::string> lines = DescribeSimCalls(name);
    // An unknown name and a known log without records both end here, as both give no lines.
    if (lines.empty()) SimSay(qx::WideToUtf8Std(name) + ": no calls");
    for (const std::string& line : lines) SimSay(line);
  });
  SubscribeSim(L"sim.endsession.create", [](const std::wstring&, IUnknown*) { CreateSessionEndInstances(); });
  SubscribeSim(L"sim.skin.color", [](const std::wstring&, IUnknown* param) {
    const std::wstring text = SimRootText(param);
    // Base 0 takes the radix from the text: "0x3366CC" is read as hexadecimal and gives 3368652,
    // as "3368652" does. Text that is no number gives 0.
    const ULONG color = static_cast<ULONG>(std::wcstoul(text.c_str(), nullptr, 0));
    // The skin module's own target component is there while the module changes colours.
    IZqCore* core = nullptr;
    if (SUCCEEDED(GetZqCore(&core)) && core) {
      IUnknown* target = nullptr;
      // Only the component's existence matters here, so the reference is released at once. The
      // colour change below goes ahead even when there is no core or no component.
      if (SUCCEEDED(core->GetInstance(CLSID_SkinTargetComponent, L"", IID_IUnknown, reinterpret_cast<void**>(&target))) &&
          target)
        target->Release();
      core->Release();
    }
    qx::ui::ChangeSkinColorOfAdapters(color);
  });
}

}  // namespace qx::services

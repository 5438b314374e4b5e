// The driver's commands of the simulated side around the main frame object:
//   post sim.calls NAME          prints one stand-in's recorded calls, a line each:
//                                "sim: NAME OP ARGS..." (NAME: skin, settingroam, endsession,
//                                extcmd, contextmode, framenotice, workbench, tribestore)
//   post sim.endsession.create   the end-of-session components that are ended only when they
//                                exist come into being, as their owners make them
//   post sim.skin.color COLORREF the skin module's colour change: its target component is made
//                                when missing, then every registered UI adapter's
//                                ChangeSkinColor ("0x3366CC" or decimal)
#pragma once
#include <string>
#include <vector>

namespace qx::services {
void SubscribeSimMainFrameCommands();
// The lines "sim.calls NAME" prints (without "sim: "); empty for an unknown name.
std::vector<std::string> DescribeSimCalls(const std::wstring& name);
}  // namespace qx::services

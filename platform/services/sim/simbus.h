// The simulated client side's bus subscriber: one object for the whole process that hands each
// subscribed name to its function, on the thread the bus delivers on (the GUI thread for posts).
#pragma once
#include <functional>
#include <string>

#include "platform/com/unknwn.h"

struct IXParam;

namespace qx::services {

// message: the full name; param: the message's parameter (may be null).
using SimHandler = std::function<void(const std::wstring& message, IUnknown* param)>;

// Subscribes name (a name ending in "." is a prefix) on the current default bus with entry type 2,
// so the simulated side hears it before the layer's subscribers. Called again (a new default bus
// in tests) it subscribes again; the handler of a name is the last one given.
void SubscribeSim(const wchar_t* name, SimHandler handler);

// Posts on the default bus as the client's modules do: no sender, flag 1. The bus takes its own
// reference on param; nothing happens without a core or a bus.
void PostSimMessage(const wchar_t* name, IUnknown* param);
// A new empty tree of the core runtime (one reference); null without a core.
IXParam* NewSimTree();
// A line of the simulated side on standard output: "sim: " + line.
void SimSay(const std::string& line);
// The root text of a parameter tree; empty for a null parameter or one that is no tree.
std::wstring SimRootText(IUnknown* param);
// The text of the root's first child of that name; empty when there is none or param is no tree.
std::wstring SimChildText(IUnknown* param, const wchar_t* name);

}  // namespace qx::services

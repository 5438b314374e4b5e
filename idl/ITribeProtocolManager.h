// The tribe protocol manager of the chat side: a bus subscriber that, while it lives, turns tribe
// protocol results and notifications into bus messages and tips. It has no calls of its own: it is
// created (IZqCore::CreateInstance, a new object each time, answering IUnknown) and held.
#pragma once
#include "platform/com/unknwn.h"

struct TribeProtocolManager;
QX_DEFINE_IID(TribeProtocolManager, "9E4B2C71-5A3D-4F86-B0C2-7D1E3F5A9B24");
#define CLSID_TribeProtocolManager __uuidof(TribeProtocolManager)

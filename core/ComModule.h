#pragma once
#include "platform/com/unknwn.h"

namespace qx::com {
struct ObjectMapEntry;
}

#define QX_EXPORT __attribute__((visibility("default")))

namespace qxapp {
void ModuleLock();
void ModuleUnlock();
void ModuleObjectCreated();
void ModuleObjectDestroyed();
LONG ModuleLockCount();
// The map DllGetClassObject serves, ended by an entry with a null class id.
const qx::com::ObjectMapEntry* ObjectMap();
}  // namespace qxapp

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" QX_EXPORT HRESULT DllCanUnloadNow();

#pragma once
#include "platform/com/unknwn.h"

#define QX_EXPORT __attribute__((visibility("default")))

namespace qxapp {
void ModuleLock();
void ModuleUnlock();
void ModuleObjectCreated();
void ModuleObjectDestroyed();
LONG ModuleLockCount();
}  // namespace qxapp

extern "C" QX_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
extern "C" QX_EXPORT HRESULT DllCanUnloadNow();

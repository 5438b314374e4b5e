// Reaching the client's skin manager through the core runtime.
#pragma once
#include "core/CoreAccess.h"
#include "platform/com/com.h"
#include "platform/services/skinmanager.h"

_COM_SMARTPTR_TYPEDEF(ISkinManager, __uuidof(ISkinManager));

// Releases what *out held, then the instance of clsid and instanceName as ISkinManager (callers pass
// CLSID_SkinManager and ""). The caller tests the HRESULT and the pointer.
HRESULT CreateSkinManagerObject(const GetCorePtr& core, ISkinManager** out, REFCLSID clsid, const _bstr_t& instanceName);

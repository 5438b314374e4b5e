/*
 * Fetches an ISkinManager from the core; *out is nulled before the call, so the released pointer
 * is not kept.
 */
#include "settings/SkinManagerObject.h"

HRESULT CreateSkinManagerObject(const GetCorePtr& core, ISkinManager** out, REFCLSID clsid, const _bstr_t& instanceName) {
  if (!out) return E_POINTER;
  if (*out) (*out)->Release();
  *out = nullptr;
  return ZqGetInstance(core, clsid, instanceName, __uuidof(ISkinManager), out);
}

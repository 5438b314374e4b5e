// The stand-ins' object base and hand-out helpers.
#pragma once
#include <string>

#include "platform/com/comobject.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

namespace qx::services {

using qx::com::ComObject;

// Hands an object created with one reference to the caller as iid (the creator's reference goes).
template <class T>
HRESULT HandOut(T* obj, REFIID iid, void** ppv) {
  if (!ppv) {
    obj->Release();
    return E_POINTER;
  }
  HRESULT hr = obj->QueryInterface(iid, ppv);
  obj->Release();
  return hr;
}

// Hands a text to the caller as a new BSTR.
inline HRESULT HandOutText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qx::services

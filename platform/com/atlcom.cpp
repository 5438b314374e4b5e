// Interface-table lookups of the object framework.
#include "platform/com/atlcom.h"

namespace qx::com {
HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!entries) return E_NOINTERFACE;
  // COM compares objects by their IUnknown pointer, so it must come from the same row each time,
  // whichever interface was asked.
  if (riid == IID_IUnknown) {
    const InterfaceEntry& first = entries[0];
    if (first.iid) {
      IUnknown* unknown = nullptr;
      first.get(self, &unknown);
      unknown->AddRef();
      *ppv = unknown;
      return S_OK;
    }
    if (first.chain) return first.chain(self, riid, ppv);
    return E_NOINTERFACE;
  }
  // The first matching row wins, and the all-null row ends the walk.
  for (const InterfaceEntry* e = entries; e->iid || e->chain; ++e) {
    if (e->iid) {
      if (e->iid() == riid) {
        IUnknown* unknown = nullptr;
        void* p = e->get(self, &unknown);
        // The row's get takes no reference, so the caller's is added here.
        unknown->AddRef();
        *ppv = p;
        return S_OK;
      }
    } else if (SUCCEEDED(e->chain(self, riid, ppv))) {
      // The base's table has already set *ppv and taken the reference; a failed chain leaves *ppv
      // null and the walk goes on.
      return S_OK;
    }
  }
  return E_NOINTERFACE;
}

// A leading chain row is followed through a query, which takes a reference that must be given
// back.
IUnknown* EntriesUnknown(void* self, const InterfaceEntry* entries) noexcept {
  if (!entries) return nullptr;
  const InterfaceEntry& first = entries[0];
  if (first.iid) {
    IUnknown* unknown = nullptr;
    first.get(self, &unknown);
    return unknown;
  }
  if (first.chain) {
    IUnknown* unknown = nullptr;
    if (SUCCEEDED(first.chain(self, IID_IUnknown, reinterpret_cast<void**>(&unknown))) && unknown) {
      unknown->Release();  // the object stays alive through the caller's own reference
      return unknown;
    }
  }
  return nullptr;
}
}  // namespace qx::com

// The generic class factory over one object-map entry, and the map lookup behind DllGetClassObject.
#include "platform/com/objectmap.h"

#include <atomic>
#include <new>

namespace qx::com {
namespace {
// Factories do not count as module objects: only LockServer keeps the module loaded.
class ClassFactory final : public IClassFactory {
 public:
  // Keeps a reference to the entry, not a copy.
  explicit ClassFactory(const ObjectMapEntry& entry) : entry_(entry) {}

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // Only these two ids are answered; for others the output has already been set to null.
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *ppv = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG Release() override {
    // The count is kept in a local because the object may be gone by the time it is returned.
    ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object must ask for IUnknown, since it needs the inner object's own unknown to
    // control its lifetime.
    if (outer && (!entry_.aggregatable || riid != IID_IUnknown)) return CLASS_E_NOAGGREGATION;
    return entry_.create(outer, riid, ppv);
  }
  HRESULT LockServer(BOOL lock) override {
    // The creator's address picks the module, so the lock counts for the library holding the
    // class's code, not for the one holding this factory.
    detail::NotifyModule(detail::ModuleOf(reinterpret_cast<const void*>(entry_.create)),
                         lock ? detail::ModuleEvent::kLock : detail::ModuleEvent::kUnlock);
    return S_OK;
  }

 private:
  // Private, so that outside code has to end a factory through Release.
  ~ClassFactory() = default;
  const ObjectMapEntry& entry_;
  std::atomic<ULONG> refs_{0};
};
}  // namespace

const ObjectMapEntry* FindObjectEntry(const ObjectMapEntry* map, REFCLSID clsid) noexcept {
  if (!map) return nullptr;
  // With a duplicate class id the first entry wins.
  for (const ObjectMapEntry* e = map; e->clsid; ++e)
    if (*e->clsid == clsid) return e;
  return nullptr;
}

HRESULT CreateClassFactory(const ObjectMapEntry& entry, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (!entry.create) return CLASS_E_CLASSNOTAVAILABLE;
  // The function is noexcept, so a throwing new would end the process instead of giving
  // E_OUTOFMEMORY.
  ClassFactory* f = new (std::nothrow) ClassFactory(entry);
  if (!f) return E_OUTOFMEMORY;
  // This temporary reference covers the query. On success the count goes 0, 1, 2 and back to 1,
  // which is the caller's; on an unknown riid it goes 0, 1, 0 and Release deletes the factory.
  f->AddRef();
  HRESULT hr = f->QueryInterface(riid, ppv);
  f->Release();
  return hr;
}

HRESULT GetClassObject(const ObjectMapEntry* map, REFCLSID clsid, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  const ObjectMapEntry* e = FindObjectEntry(map, clsid);
  if (!e) return CLASS_E_CLASSNOTAVAILABLE;
  return CreateClassFactory(*e, riid, ppv);
}
}  // namespace qx::com

// The object map of a COM server module and the class factory over one of its entries.
//
//   BEGIN_OBJECT_MAP(ObjectMap)
//     OBJECT_ENTRY(CLSID_Foo, CFoo)
//     OBJECT_ENTRY_FLAGS(CLSID_Bar, CBar, qx::com::kNewInstancePerRequest)
//   END_OBJECT_MAP()
//   HRESULT DllGetClassObject(REFCLSID c, REFIID i, void** pv) { return qx::com::GetClassObject(ObjectMap, c, i, pv); }
#pragma once
#include "platform/com/atlcom.h"
#include "platform/com/unknwn.h"

namespace qx::com {
typedef HRESULT (*ObjectCreator)(IUnknown* outer, REFIID riid, void** ppv);

enum ObjectEntryFlags : DWORD {
  // The object table makes a new instance on every request instead of sharing one.
  kNewInstancePerRequest = 0x1,
};

struct ObjectMapEntry {
  const CLSID* clsid;  // null ends a map
  const wchar_t* className;
  ObjectCreator create;  // qx::com::CreateObject<T>
  bool aggregatable;
  DWORD flags;
};

template <class T>
constexpr ObjectMapEntry ObjectEntry(const CLSID* clsid, const wchar_t* className, DWORD flags = 0) noexcept {
  return ObjectMapEntry{clsid, className, &CreateObject<T>, IsAggregatable<T>(), flags};
}

// The entry of clsid in a map ended by a null-clsid entry; null when there is none.
const ObjectMapEntry* FindObjectEntry(const ObjectMapEntry* map, REFCLSID clsid) noexcept;

// A new class factory for the entry (which must outlive it), asked for riid (IClassFactory or
// IUnknown). Its CreateInstance refuses an outer object for a class that cannot be aggregated, or
// one that comes with any riid but IUnknown (CLASS_E_NOAGGREGATION), and gives E_NOINTERFACE when
// the object does not answer riid; LockServer reaches the module hooks of the entry's code.
HRESULT CreateClassFactory(const ObjectMapEntry& entry, REFIID riid, void** ppv) noexcept;

// DllGetClassObject over a map: CLASS_E_CLASSNOTAVAILABLE for an unknown class id.
HRESULT GetClassObject(const ObjectMapEntry* map, REFCLSID clsid, REFIID riid, void** ppv) noexcept;
}  // namespace qx::com

#define BEGIN_OBJECT_MAP(name) const ::qx::com::ObjectMapEntry name[] = {
#define OBJECT_ENTRY(clsid, cls) ::qx::com::ObjectEntry<cls>(&(clsid), L## #cls),
#define OBJECT_ENTRY_FLAGS(clsid, cls, flags) ::qx::com::ObjectEntry<cls>(&(clsid), L## #cls, flags),
#define END_OBJECT_MAP() ::qx::com::ObjectMapEntry{nullptr, nullptr, nullptr, false, 0}};

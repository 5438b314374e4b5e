// IUnknown and IClassFactory: the portable COM roots every interface derives from.
#pragma once
#include "platform/base/guid.h"
#include "platform/base/wintypes.h"

// Declares the abstract interfaces for reference counting, interface lookup and object creation,
// with a typed QueryInterface that derives the IID from its pointer argument and forwards to the
// virtual one.
struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppv) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  template <class Q>
  HRESULT QueryInterface(Q** pp) { return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp)); }

 protected:
  // Protected and non-virtual: deleting through an IUnknown pointer does not compile, so callers
  // give an object up with Release.
  ~IUnknown() = default;
};
QX_DEFINE_IID(IUnknown, "00000000-0000-0000-C000-000000000046");
typedef IUnknown* LPUNKNOWN;

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
QX_DEFINE_IID(IClassFactory, "00000001-0000-0000-C000-000000000046");

#define IID_IUnknown __uuidof(IUnknown)
#define IID_IClassFactory __uuidof(IClassFactory)

typedef HRESULT (*PFN_DllGetClassObject)(REFCLSID rclsid, REFIID riid, void** ppv);
typedef HRESULT (*PFN_DllCanUnloadNow)();

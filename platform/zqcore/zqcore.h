// The core runtime: one object table shared by the host, the layer and the stand-in modules.
//
// Classes reach the table in two ways:
//  - RegisterClass(clsid, factory, flags): one class id at a time (stand-ins, tests). A later
//    registration of the same id replaces the earlier one, so a test can swap any factory.
//  - RegisterClassSource(DllGetClassObject-like function): a whole object map. The layer's library
//    is registered this way with its exported DllGetClassObject; the source is asked for the class
//    factory of an id that has no direct registration. Sources are asked in registration order.
// The services that later grow on the core (bus, weak references, parameter trees, UI texts, XML
// documents) are plugged in through the Set*Provider functions; until then they answer E_NOTIMPL.
#pragma once
#include <functional>

#include "platform/com/unknwn.h"

struct IMessageBus;
struct IZqWeakRef;
struct IXParam;
struct IUiTextProvider;
struct IXmlDocument;

struct IZqCore : IUnknown {
  // A new object on every call.
  virtual HRESULT CreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv) = 0;
  // The one instance per (class id, instance name), created on first request. A null or empty name
  // is the default instance. Classes flagged kNewInstanceEveryRequest get a new object each time.
  virtual HRESULT GetInstance(REFCLSID clsid, const wchar_t* instanceName, REFIID iid, void** ppv) = 0;
  // Never creates.
  virtual HRESULT HasInstance(REFCLSID clsid, const wchar_t* instanceName, VARIANT_BOOL* exists) = 0;
  // S_FALSE when there was nothing to remove.
  virtual HRESULT RemoveInstance(REFCLSID clsid, const wchar_t* instanceName) = 0;
  virtual HRESULT GetDefaultBus(IMessageBus** bus) = 0;
  virtual HRESULT CreateWeakRef(IZqWeakRef** weakRef) = 0;
  virtual HRESULT CreateXParamObject(IXParam** param) = 0;
  virtual HRESULT GetUiTextProvider(IUiTextProvider** provider) = 0;
  virtual HRESULT CreateXmlDocument(IXmlDocument** doc) = 0;
};
QX_DEFINE_IID(IZqCore, "BCAD3B05-8DDB-4427-BD29-28B1692A4884");
#define IID_IZqCore __uuidof(IZqCore)

// The root object (AddRef'd). Null, with E_POINTER, while a test has switched the core off.
extern "C" HRESULT GetZqCore(IZqCore** ppCore);

namespace qx::zqcore {

enum ClassFlags : DWORD {
  kClassDefault = 0,
  // GetInstance makes a new object on every request and keeps none in the table.
  kNewInstanceEveryRequest = 1,
};

// A GetInstance whose creation would wait on itself (a class asking for itself while it is being
// built, directly or through other classes) fails with this instead of hanging.
inline constexpr HRESULT kE_CreationCycle = static_cast<HRESULT>(0x8007046B);  // ERROR_POSSIBLE_DEADLOCK

using FactoryFn = std::function<HRESULT(REFIID iid, void** ppv)>;

// Replaces any earlier registration of the id (instances already in the table stay until removed).
HRESULT RegisterClass(REFCLSID clsid, FactoryFn factory, DWORD flags = kClassDefault);
HRESULT RegisterClass(REFCLSID clsid, IClassFactory* factory, DWORD flags = kClassDefault);
// S_FALSE when the id had no registration.
HRESULT UnregisterClass(REFCLSID clsid);
// S_FALSE when the source was already registered.
HRESULT RegisterClassSource(PFN_DllGetClassObject source);
HRESULT UnregisterClassSource(PFN_DllGetClassObject source);

// Replaces one class's factory for the lifetime of the object, then puts back what was there.
class ScopedClassOverride {
 public:
  ScopedClassOverride(REFCLSID clsid, FactoryFn factory, DWORD flags = kClassDefault);
  ScopedClassOverride(REFCLSID clsid, IClassFactory* factory, DWORD flags = kClassDefault);
  ~ScopedClassOverride();
  ScopedClassOverride(const ScopedClassOverride&) = delete;
  ScopedClassOverride& operator=(const ScopedClassOverride&) = delete;

 private:
  struct Saved;
  static Saved* Save(REFCLSID clsid);
  Saved* saved_;
};

using DefaultBusProvider = std::function<HRESULT(IMessageBus** bus)>;
using WeakRefFactory = std::function<HRESULT(IZqWeakRef** weakRef)>;
using XParamFactory = std::function<HRESULT(IXParam** param)>;
using UiTextProviderSource = std::function<HRESULT(IUiTextProvider** provider)>;
using XmlDocumentFactory = std::function<HRESULT(IXmlDocument** doc)>;
// Each answers the provider it replaces; an empty function puts the operation back to E_NOTIMPL.
DefaultBusProvider SetDefaultBusProvider(DefaultBusProvider provider);
WeakRefFactory SetWeakRefFactory(WeakRefFactory factory);
XParamFactory SetXParamFactory(XParamFactory factory);
UiTextProviderSource SetUiTextProviderSource(UiTextProviderSource source);
XmlDocumentFactory SetXmlDocumentFactory(XmlDocumentFactory factory);

// Tests: releases every instance of the table (registrations and providers stay).
void ResetForTesting();
// Tests: while false, GetZqCore answers a null core.
void SetCoreAvailableForTesting(bool available);

}  // namespace qx::zqcore

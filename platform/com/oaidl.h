// Automation and connection interfaces: IDispatch, ISupportErrorInfo, connection points.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

// Declares the Automation and connection point interfaces as abstract classes over IUnknown, along
// with the argument and error structs that IDispatch::Invoke passes. QX_DEFINE_IID ties an id to
// each interface, and the IID_ macros read it back through __uuidof. A client goes from
// IConnectionPointContainer to an IConnectionPoint for one event interface, then connects its sink
// there.
typedef LONG DISPID;
typedef DWORD LCID;
typedef LONG MEMBERID;

#define DISPID_UNKNOWN (-1)
// These are bits and may be combined: a caller that cannot tell a method from a property read
// passes 0x1 | 0x2 = 0x3.
#define DISPATCH_METHOD 0x1
#define DISPATCH_PROPERTYGET 0x2
#define DISPATCH_PROPERTYPUT 0x4
#define DISPATCH_PROPERTYPUTREF 0x8

// By Automation convention arguments are stored last first: for f(a, b), rgvarg[0] is b and
// rgvarg[1] is a. Named arguments come at the front, matched by index with rgdispidNamedArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Filled by the callee when Invoke fails with an exception; the caller then owns the three strings
// and frees them.
struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When set, the caller runs this before reading the other fields, so that the texts are built
  // only if wanted.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// No type information is served: the dispatch interfaces answer no late-bound calls.
struct ITypeInfo;

struct IDispatch : IUnknown {
  // Declaration order fixes the vtable layout, so reordering or inserting methods breaks callers
  // that are not rebuilt.
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
QX_DEFINE_IID(IDispatch, "00020400-0000-0000-C000-000000000046");
typedef IDispatch* LPDISPATCH;
#define IID_IDispatch __uuidof(IDispatch)

struct ISupportErrorInfo : IUnknown {
  // S_OK when the interface reports errors through error objects, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(REFIID riid) = 0;
};
QX_DEFINE_IID(ISupportErrorInfo, "DF0B3D60-548F-101B-8E65-08002B2BD119");
#define IID_ISupportErrorInfo __uuidof(ISupportErrorInfo)

#define CONNECT_E_NOCONNECTION ((HRESULT)0x80040200)
#define CONNECT_E_ADVISELIMIT ((HRESULT)0x80040201)
#define CONNECT_E_CANNOTCONNECT ((HRESULT)0x80040202)

// Enumerators are not served (E_NOTIMPL), so they stay opaque.
struct IEnumConnections;
struct IEnumConnectionPoints;
struct IConnectionPointContainer;

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // The cookie identifies this connection and is what Unadvise needs to end it, so the client has
  // to keep it.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** connections) = 0;
};
QX_DEFINE_IID(IConnectionPoint, "B196B286-BAB4-101A-B69C-00AA00341D07");
#define IID_IConnectionPoint __uuidof(IConnectionPoint)

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) = 0;
  // The point comes back with a reference that the caller must release.
  virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) = 0;
};
QX_DEFINE_IID(IConnectionPointContainer, "B196B284-BAB4-101A-B69C-00AA00341D07");
#define IID_IConnectionPointContainer __uuidof(IConnectionPointContainer)

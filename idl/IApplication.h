// The application object's interface: the one object the host creates and drives.
#pragma once
#include "platform/com/oaidl.h"
#include "platform/com/unknwn.h"

// Run is the interface's own operation; the four dispatch operations follow it (the class
// answers them from IDispatchImpl; the interface is not asked for as IDispatch).
struct IApplication : IUnknown {
  // The whole life of the client on the calling (GUI) thread; returns when the client is over.
  virtual HRESULT Run() = 0;

  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepInfo, UINT* argErr) = 0;
};
QX_DEFINE_IID(IApplication, "2DE86C93-CC79-4958-9802-C21719C05774");
#define IID_IApplication __uuidof(IApplication)

// The coclass "ZorQXApplication" ("ZorQXApplication Class") of the type library QXApplicationLib.
struct ZorQXApplication;
QX_DEFINE_IID(ZorQXApplication, "B465132E-D1DA-42DC-B444-AED3F870885B");
#define CLSID_ZorQXApplication __uuidof(ZorQXApplication)

// Interfaces and counting objects shared by the COM tests.
#pragma once
#include <atomic>

#include "platform/com/com.h"

struct IFoo : IUnknown {
  virtual int Foo() = 0;
};
QX_DEFINE_IID(IFoo, "6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4A01");
struct IBar : IUnknown {
  virtual int Bar() = 0;
};
QX_DEFINE_IID(IBar, "6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4A02");
struct IBaz : IDispatch {
  virtual int Baz() = 0;
};
QX_DEFINE_IID(IBaz, "6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4A03");
struct INotThere : IUnknown {};
QX_DEFINE_IID(INotThere, "6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4A04");
struct IEvents : IDispatch {};
QX_DEFINE_IID(IEvents, "6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4A05");

_COM_SMARTPTR_TYPEDEF(IFoo, __uuidof(IFoo));
_COM_SMARTPTR_TYPEDEF(IBar, __uuidof(IBar));
_COM_SMARTPTR_TYPEDEF(IBaz, __uuidof(IBaz));
_COM_SMARTPTR_TYPEDEF(INotThere, __uuidof(INotThere));

// Objects alive, constructed and finally released, across every counting class below.
inline std::atomic<int> g_live{0};
inline std::atomic<int> g_finalReleases{0};

// The count an interface pointer's object holds right now.
inline ULONG RefCount(IUnknown* p) {
  p->AddRef();
  return p->Release();
}

class CCounted : public CComObjectRootEx<CComMultiThreadModel>, public IFoo, public IBar {
 public:
  BEGIN_COM_MAP(CCounted)
    COM_INTERFACE_ENTRY(IFoo)
    COM_INTERFACE_ENTRY(IBar)
  END_COM_MAP()
  CCounted() { ++g_live; }
  ~CCounted() { --g_live; }
  void FinalRelease() { ++g_finalReleases; }
  int Foo() override { return 1; }
  int Bar() override { return 2; }
};

// An object with the one connection point for IEvents, and a sink that connects to it.
class CSource : public CComObjectRootEx<CComMultiThreadModel>,
                public IFoo,
                public qx::com::SingleConnectionPointContainer<CSource, IEvents> {
 public:
  BEGIN_COM_MAP(CSource)
    COM_INTERFACE_ENTRY(IFoo)
    COM_INTERFACE_ENTRY(IConnectionPointContainer)
  END_COM_MAP()
  CSource() { ++g_live; }
  ~CSource() { --g_live; }
  int Foo() override { return 4; }
};

class CSink : public CComObjectRootEx<CComMultiThreadModel>, public IDispatchImpl<IEvents> {
 public:
  BEGIN_COM_MAP(CSink)
    COM_INTERFACE_ENTRY(IEvents)
    COM_INTERFACE_ENTRY(IDispatch)
  END_COM_MAP()
  CSink() { ++g_live; }
  ~CSink() { --g_live; }
};

static const CLSID CLSID_Counted = qx::MakeGuid("6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4B01");
static const CLSID CLSID_NotAggregatable = qx::MakeGuid("6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4B02");
static const CLSID CLSID_Failing = qx::MakeGuid("6F1B7A10-3C2D-4E5F-8A9B-0C1D2E3F4B03");


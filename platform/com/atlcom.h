// The object framework for writing COM classes: object roots with interlocked counts, the
// interface table (BEGIN_COM_MAP), CComObject / CComAggObject, CComCoClass, CComPtr,
// IDispatchImpl, ISupportErrorInfoImpl and a one-point connection point container.
//
//   class CFoo : public CComObjectRootEx<CComMultiThreadModel>,
//                public CComCoClass<CFoo, &CLSID_Foo>,
//                public ISupportErrorInfoImpl<IFoo>,
//                public IDispatchImpl<IFoo> {
//    public:
//     DECLARE_NOT_AGGREGATABLE(CFoo)      // optional: classes are aggregatable by default
//     BEGIN_COM_MAP(CFoo)
//       COM_INTERFACE_ENTRY(IFoo)         // the first entry also answers IUnknown
//       COM_INTERFACE_ENTRY(IDispatch)
//       COM_INTERFACE_ENTRY(ISupportErrorInfo)
//     END_COM_MAP()
//     HRESULT FinalConstruct();           // optional hooks; FinalConstruct runs with a
//     void FinalRelease();                // reference held, FinalRelease before the destructor
//   };
//   qx::com::CreateObject<CFoo>(outer, riid, &pv) or CComObject<CFoo>::CreateInstance(&p).
//
// A class with a root of its own (the counter kept elsewhere) derives it from CComObjectRootBase
// and provides InternalAddRef/InternalRelease; CComObject<T> calls whatever T provides.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>
#include <vector>

#include "platform/com/comerror.h"
#include "platform/com/module.h"
#include "platform/com/oaidl.h"
#include "platform/com/unknwn.h"

namespace qx::com {
// One row of an interface table. A plain row answers iid() with get(); a chain row (iid null)
// hands the question to a base class's table; the table ends with an all-null row.
struct InterfaceEntry {
  const IID& (*iid)();
  void* (*get)(void* self, IUnknown** unknown);  // self is the table's class; no reference taken
  HRESULT (*chain)(void* self, REFIID riid, void** ppv);
};

// Answers riid from the table (IUnknown from the first row), taking a reference on success;
// E_NOINTERFACE and a null *ppv otherwise.
HRESULT InternalQueryInterface(void* self, const InterfaceEntry* entries, REFIID riid, void** ppv) noexcept;
// The IUnknown of the first row, without a reference.
IUnknown* EntriesUnknown(void* self, const InterfaceEntry* entries) noexcept;

template <class T, class I, class Via = I>
constexpr InterfaceEntry MakeEntry() noexcept {
  return InterfaceEntry{&::qx::uuid_of<I>::value,
                        [](void* self, IUnknown** unknown) -> void* {
                          I* i = static_cast<I*>(static_cast<Via*>(static_cast<T*>(self)));
                          *unknown = i;
                          return i;
                        },
                        nullptr};
}

template <class T, class Base>
constexpr InterfaceEntry MakeChainEntry() noexcept {
  return InterfaceEntry{nullptr, nullptr, [](void* self, REFIID riid, void** ppv) -> HRESULT {
                          Base* base = static_cast<Base*>(static_cast<T*>(self));
                          return InternalQueryInterface(static_cast<void*>(base), Base::_GetEntries(), riid, ppv);
                        }};
}

template <class T>
constexpr bool IsAggregatable() noexcept {
  if constexpr (requires { T::_qxAggregatable; }) {
    return T::_qxAggregatable;
  } else {
    return true;
  }
}

namespace detail {
// No exception leaves a creation: it becomes the HRESULT of the step that raised it.
template <class F>
HRESULT HResultOf(F&& step) noexcept {
  try {
    return step();
  } catch (const _com_error& e) {
    return e.Error();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
template <class O>
HRESULT CallFinalConstruct(O& object) noexcept {
  return HResultOf([&] { return object.FinalConstruct(); });
}
template <class B>
void MarkDestroying(B& object) noexcept {
  // Stray AddRef/Release pairs from FinalRelease must not delete the object a second time.
  if constexpr (requires { object.m_dwRef = LONG{}; }) object.m_dwRef = -(INT32_MAX / 2);
}
}  // namespace detail
}  // namespace qx::com

// ---- the interface table ------------------------------------------------------------------
#define BEGIN_COM_MAP(x)                                                                          \
 public:                                                                                          \
  typedef x _ComMapClass;                                                                         \
  HRESULT _InternalQueryInterface(REFIID riid, void** ppv) noexcept {                             \
    return ::qx::com::InternalQueryInterface(static_cast<void*>(this), _GetEntries(), riid, ppv); \
  }                                                                                               \
  IUnknown* GetUnknown() noexcept {                                                               \
    return ::qx::com::EntriesUnknown(static_cast<void*>(this), _GetEntries());                    \
  }                                                                                               \
  static const ::qx::com::InterfaceEntry* _GetEntries() noexcept {                                \
    static constexpr ::qx::com::InterfaceEntry _entries[] = {
// The interface I of the class.
#define COM_INTERFACE_ENTRY(I) ::qx::com::MakeEntry<_ComMapClass, I>(),
// I reached through the base Via (for an I that several bases share, IDispatch typically).
#define COM_INTERFACE_ENTRY2(I, Via) ::qx::com::MakeEntry<_ComMapClass, I, Via>(),
// The id iid answered with the interface I.
#define COM_INTERFACE_ENTRY_IID(iid, I) \
  ::qx::com::InterfaceEntry{[]() -> const IID& { return iid; }, ::qx::com::MakeEntry<_ComMapClass, I>().get, nullptr},
// Everything the table of the base class Base answers.
#define COM_INTERFACE_ENTRY_CHAIN(Base) ::qx::com::MakeChainEntry<_ComMapClass, Base>(),
#define END_COM_MAP()                                  \
  ::qx::com::InterfaceEntry{nullptr, nullptr, nullptr}}; \
  return _entries;                                       \
  }

// Aggregation policy, read by the creators and the class factory (default: aggregatable).
#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  static constexpr bool _qxAggregatable = true;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  static constexpr bool _qxAggregatable = false;

namespace ATL {
// ---- thread models ------------------------------------------------------------------------
class CComFakeCriticalSection {
 public:
  HRESULT Lock() noexcept { return S_OK; }
  HRESULT Unlock() noexcept { return S_OK; }
};

// Recursive, as a critical section is.
class CComAutoCriticalSection {
 public:
  HRESULT Lock() {
    m_.lock();
    return S_OK;
  }
  HRESULT Unlock() {
    m_.unlock();
    return S_OK;
  }

 private:
  std::recursive_mutex m_;
};

class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) noexcept { return std::atomic_ref<LONG>(*p).fetch_add(1, std::memory_order_relaxed) + 1; }
  static ULONG Decrement(LONG* p) noexcept { return std::atomic_ref<LONG>(*p).fetch_sub(1, std::memory_order_acq_rel) - 1; }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return CComMultiThreadModelNoCS::Increment(p); }
  static ULONG Decrement(LONG* p) noexcept { return CComMultiThreadModelNoCS::Decrement(p); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComAutoCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++*p); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--*p); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// ---- object roots -------------------------------------------------------------------------
class CComObjectRootBase {
 public:
  HRESULT FinalConstruct() { return S_OK; }
  void FinalRelease() {}

  // The controlling unknown of an aggregated instance (null otherwise).
  ULONG OuterAddRef() { return m_pOuterUnknown->AddRef(); }
  ULONG OuterRelease() { return m_pOuterUnknown->Release(); }
  HRESULT OuterQueryInterface(REFIID riid, void** ppv) { return m_pOuterUnknown->QueryInterface(riid, ppv); }

  static HRESULT InternalQueryInterface(void* self, const ::qx::com::InterfaceEntry* entries, REFIID riid,
                                        void** ppv) noexcept {
    return ::qx::com::InternalQueryInterface(self, entries, riid, ppv);
  }

  LONG m_dwRef = 0;
  IUnknown* m_pOuterUnknown = nullptr;
};

template <class ThreadModel>
class CComObjectRootEx : public CComObjectRootBase {
 public:
  typedef ThreadModel _ThreadModel;
  typedef typename ThreadModel::AutoCriticalSection _CritSec;

  ULONG InternalAddRef() noexcept { return ThreadModel::Increment(&m_dwRef); }
  ULONG InternalRelease() noexcept { return ThreadModel::Decrement(&m_dwRef); }
  void Lock() { m_critsec.Lock(); }
  void Unlock() { m_critsec.Unlock(); }

 private:
  _CritSec m_critsec;
};

// ---- concrete objects ---------------------------------------------------------------------
// A plain (not aggregated) instance of Base; deletes itself on the last Release.
template <class Base>
class CComObject final : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComObject(void* = nullptr) {
    ::qx::com::detail::NotifyModule(::qx::com::detail::ModuleOfClass<Base>(),
                                    ::qx::com::detail::ModuleEvent::kObjectCreated);
  }
  ~CComObject() {
    ::qx::com::detail::MarkDestroying(*this);
    this->FinalRelease();
    ::qx::com::detail::NotifyModule(::qx::com::detail::ModuleOfClass<Base>(),
                                    ::qx::com::detail::ModuleEvent::kObjectDestroyed);
  }
  CComObject(const CComObject&) = delete;
  CComObject& operator=(const CComObject&) = delete;

  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    ULONG left = this->InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->_InternalQueryInterface(riid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }

  // A new instance with a reference count of 0 (the caller takes the first reference) after its
  // FinalConstruct succeeded; a failed FinalConstruct gives its HRESULT and no object.
  static HRESULT CreateInstance(CComObject<Base>** pp) noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    CComObject<Base>* p = nullptr;
    HRESULT hr = ::qx::com::detail::HResultOf([&] {
      p = new CComObject<Base>();
      return S_OK;
    });
    if (!p) return hr;
    p->InternalAddRef();
    hr = ::qx::com::detail::CallFinalConstruct(*p);
    ULONG left = p->InternalRelease();
    if (FAILED(hr)) {
      if (left == 0) delete p;  // else whoever took a reference during FinalConstruct owns it
      return hr;
    }
    *pp = p;
    return hr;
  }
};

// Base inside an aggregate: its IUnknown forwards to the controlling (outer) unknown.
template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComContainedObject(void* outer) { this->m_pOuterUnknown = static_cast<IUnknown*>(outer); }

  ULONG AddRef() override { return this->OuterAddRef(); }
  ULONG Release() override { return this->OuterRelease(); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return this->OuterQueryInterface(riid, ppv); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(__uuidof(Q), reinterpret_cast<void**>(pp));
  }
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
};

// An aggregated instance: this object is the inner, non-delegating IUnknown the outer object holds;
// every other interface belongs to the contained Base and delegates IUnknown to the outer object.
template <class Base>
class CComAggObject final : public IUnknown, public CComObjectRootEx<CComMultiThreadModelNoCS> {
 public:
  typedef Base _BaseClass;
  explicit CComAggObject(void* outer) : m_contained(outer) {
    ::qx::com::detail::NotifyModule(::qx::com::detail::ModuleOfClass<Base>(),
                                    ::qx::com::detail::ModuleEvent::kObjectCreated);
  }
  ~CComAggObject() {
    m_dwRef = -(INT32_MAX / 2);
    FinalRelease();
    ::qx::com::detail::NotifyModule(::qx::com::detail::ModuleOfClass<Base>(),
                                    ::qx::com::detail::ModuleEvent::kObjectDestroyed);
  }
  CComAggObject(const CComAggObject&) = delete;
  CComAggObject& operator=(const CComAggObject&) = delete;

  HRESULT FinalConstruct() { return ::qx::com::detail::CallFinalConstruct(m_contained); }
  void FinalRelease() { m_contained.FinalRelease(); }

  ULONG AddRef() override { return InternalAddRef(); }
  ULONG Release() override {
    ULONG left = InternalRelease();
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(riid, ppv);
  }

  CComContainedObject<Base> m_contained;
};
}  // namespace ATL

namespace qx::com {
// Makes T plain (outer null) or aggregated (outer set; T must be aggregatable and riid must be
// IUnknown, else CLASS_E_NOAGGREGATION), runs FinalConstruct with a reference held and answers
// riid. Any failure leaves *ppv null and the object gone (unless FinalConstruct gave it away).
template <class T>
HRESULT CreateObject(IUnknown* outer, REFIID riid, void** ppv) noexcept {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto finish = [&](auto* object) noexcept -> HRESULT {
    object->AddRef();
    HRESULT hr = detail::CallFinalConstruct(*object);
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, ppv);
    object->Release();
    return FAILED(hr) ? hr : S_OK;
  };
  return detail::HResultOf([&]() -> HRESULT {
    if (outer) {
      if constexpr (!IsAggregatable<T>()) {
        return CLASS_E_NOAGGREGATION;
      } else {
        if (riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return finish(new ATL::CComAggObject<T>(outer));
      }
    }
    return finish(new ATL::CComObject<T>());
  });
}

template <class T, class Q>
HRESULT CreateObject(Q** pp) noexcept {
  return CreateObject<T>(nullptr, __uuidof(Q), reinterpret_cast<void**>(pp));
}
}  // namespace qx::com

namespace ATL {
// The class-id side of a class: its id and creation in either form.
template <class T, const CLSID* pclsid = &GUID_NULL>
class CComCoClass {
 public:
  DECLARE_AGGREGATABLE(T)
  static const CLSID& GetObjectCLSID() noexcept { return *pclsid; }
  static const wchar_t* GetObjectDescription() noexcept { return nullptr; }
  template <class Q>
  static HRESULT CreateInstance(IUnknown* outer, Q** pp) noexcept {
    return ::qx::com::CreateObject<T>(outer, __uuidof(Q), reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) noexcept {
    return CreateInstance(nullptr, pp);
  }
};

// ---- smart pointers -----------------------------------------------------------------------
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept = default;
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& o) noexcept : CComPtr(o.p) {}
  CComPtr(CComPtr&& o) noexcept : p(o.p) { o.p = nullptr; }
  ~CComPtr() { Release(); }

  T* operator=(T* lp) noexcept {
    if (p != lp) {
      T* old = p;
      p = lp;
      if (p) p->AddRef();
      if (old) old->Release();
    }
    return p;
  }
  T* operator=(const CComPtr& o) noexcept { return *this = o.p; }
  T* operator=(CComPtr&& o) noexcept {
    if (this != std::addressof(o)) Attach(o.Detach());
    return p;
  }

  operator T*() const noexcept { return p; }
  // A null pointer raises _com_error(E_POINTER) instead of being followed.
  T& operator*() const {
    if (!p) _com_issue_error(E_POINTER);
    return *p;
  }
  T* operator->() const {
    if (!p) _com_issue_error(E_POINTER);
    return p;
  }
  // For out parameters: the held pointer is released first.
  T** operator&() noexcept {
    Release();
    return &p;
  }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(const CComPtr& o) const noexcept { return p == o.p; }
  bool operator==(T* o) const noexcept { return p == o; }
  bool operator<(T* o) const noexcept { return p < o; }

  void Release() noexcept {
    T* old = p;
    p = nullptr;
    if (old) old->Release();
  }
  void Attach(T* p2) noexcept {
    T* old = p;
    p = p2;
    if (old && old != p2) old->Release();
  }
  T* Detach() noexcept {
    T* r = p;
    p = nullptr;
    return r;
  }

  T* p = nullptr;
};

// ---- interface implementations ------------------------------------------------------------
// The dispatch side of a dual interface T: no type information and no late-bound calls.
template <class T, const IID* piid = nullptr, const GUID* plibid = nullptr, WORD wMajor = 1, WORD wMinor = 0>
class IDispatchImpl : public T {
 public:
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
};

// S_OK for the listed interfaces, S_FALSE for any other.
template <class... Is>
class ISupportErrorInfoImpl : public ISupportErrorInfo {
 public:
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return ((riid == __uuidof(Is)) || ...) ? S_OK : S_FALSE;
  }
};
}  // namespace ATL

using namespace ATL;

namespace qx::com {
// IConnectionPointContainer with the one connection point of the source interface Source. Advise
// keeps the sink (asked for Source) until Unadvise or the object's end; no event is fired here.
// T must have a COM map (GetUnknown) that lists IConnectionPointContainer.
template <class T, class Source>
class SingleConnectionPointContainer : public IConnectionPointContainer {
 public:
  SingleConnectionPointContainer() = default;
  SingleConnectionPointContainer(const SingleConnectionPointContainer&) = delete;
  SingleConnectionPointContainer& operator=(const SingleConnectionPointContainer&) = delete;

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** points) override {
    if (points) *points = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
    if (!point) return E_POINTER;
    *point = nullptr;
    if (riid != __uuidof(Source)) return CONNECT_E_NOCONNECTION;
    point_.AddRef();
    *point = &point_;
    return S_OK;
  }

 private:
  class Point : public IConnectionPoint {
   public:
    explicit Point(SingleConnectionPointContainer* owner) : owner_(owner) {}
    ~Point() {
      for (auto& c : sinks_) c.second->Release();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (riid != IID_IUnknown && riid != IID_IConnectionPoint) return E_NOINTERFACE;
      *ppv = static_cast<IConnectionPoint*>(this);
      AddRef();
      return S_OK;
    }
    ULONG AddRef() override { return Owner()->AddRef(); }
    ULONG Release() override { return Owner()->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override {
      if (!iid) return E_POINTER;
      *iid = __uuidof(Source);
      return S_OK;
    }
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) override {
      if (!container) return E_POINTER;
      Owner()->AddRef();
      *container = owner_;
      return S_OK;
    }
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override {
      if (!sink || !cookie) return E_POINTER;
      *cookie = 0;
      IUnknown* held = nullptr;
      if (FAILED(sink->QueryInterface(__uuidof(Source), reinterpret_cast<void**>(&held))) || !held)
        return CONNECT_E_CANNOTCONNECT;
      std::lock_guard<std::mutex> lock(mutex_);
      *cookie = ++lastCookie_;
      sinks_.emplace_back(*cookie, held);
      return S_OK;
    }
    HRESULT Unadvise(DWORD cookie) override {
      IUnknown* held = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = sinks_.begin(); it != sinks_.end(); ++it) {
          if (it->first == cookie) {
            held = it->second;
            sinks_.erase(it);
            break;
          }
        }
      }
      if (!held) return CONNECT_E_NOCONNECTION;
      held->Release();
      return S_OK;
    }
    HRESULT EnumConnections(IEnumConnections** connections) override {
      if (connections) *connections = nullptr;
      return E_NOTIMPL;
    }

   private:
    IUnknown* Owner() { return static_cast<T*>(owner_)->GetUnknown(); }
    SingleConnectionPointContainer* owner_;
    std::mutex mutex_;
    DWORD lastCookie_ = 0;
    std::vector<std::pair<DWORD, IUnknown*>> sinks_;
  };

  Point point_{this};
};
}  // namespace qx::com

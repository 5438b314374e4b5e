// _com_ptr_t: the reference-holding interface pointer; _COM_SMARTPTR_TYPEDEF(IFoo, __uuidof(IFoo))
// declares IFooPtr. The interface id comes from the interface's QX_DEFINE_IID trait.
#pragma once
#include <memory>
#include <utility>

#include "platform/com/comerror.h"
#include "platform/com/oaidl.h"
#include "platform/com/unknwn.h"

// Ties an interface type to its id for _com_ptr_t. With piid given, the branch using __uuidof is
// discarded at compile time, so such an interface needs no id trait of its own.
template <class I, const IID* piid = nullptr>
struct _com_IIID {
  typedef I Interface;
  static const IID& GetIID() {
    if constexpr (piid != nullptr) {
      return *piid;
    } else {
      return __uuidof(I);
    }
  }
};

// Keeps one rule: p_ is null or stands for exactly one reference, which the destructor gives back.
// Members that store a pointer either add that reference or take over one the caller already owns.
template <class IIID>
class _com_ptr_t {
 public:
  typedef IIID ThisIIID;
  typedef typename IIID::Interface Interface;
  static const IID& GetIID() { return IIID::GetIID(); }

  _com_ptr_t() noexcept = default;
  // Null forms (0, NULL, nullptr) arrive here as a null Interface*.
  _com_ptr_t(Interface* p) noexcept : p_(p) { AddRefHeld(); }
  // With addRef false the caller's own reference passes to this object, and the caller must not
  // release it.
  _com_ptr_t(Interface* p, bool addRef) noexcept : p_(p) {
    if (addRef) AddRefHeld();
  }
  _com_ptr_t(const _com_ptr_t& o) noexcept : p_(o.p_) { AddRefHeld(); }
  // The reference moves along with the pointer, so the count stays as it is.
  _com_ptr_t(_com_ptr_t&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  // Another interface: asks it for this one (null when it is not supported).
  template <class Other>
  _com_ptr_t(Other* p) {
    QueryFrom(p);
  }
  template <class OtherIID>
  _com_ptr_t(const _com_ptr_t<OtherIID>& o) {
    QueryFrom(o.GetInterfacePtr());
  }
  ~_com_ptr_t() { ReleaseHeld(); }

  _com_ptr_t& operator=(Interface* p) noexcept {
    // The same pointer again needs no change, since its reference is already held.
    if (p_ != p) {
      Interface* old = p_;
      p_ = p;
      AddRefHeld();
      // The old pointer goes last: the new object may be alive only through the old one, so its
      // reference has to be taken first.
      if (old) old->Release();
    }
    return *this;
  }
  _com_ptr_t& operator=(const _com_ptr_t& o) noexcept { return *this = o.p_; }
  _com_ptr_t& operator=(_com_ptr_t&& o) noexcept {
    // std::addressof is needed because operator& of this class releases the held pointer and
    // returns an Interface**.
    if (this != std::addressof(o)) {
      Interface* old = p_;
      p_ = o.p_;
      o.p_ = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  template <class Other>
  _com_ptr_t& operator=(Other* p) {
    // The query runs before the old pointer is dropped. If the object lacks this interface, tmp is
    // null and so is the result of the assignment.
    _com_ptr_t tmp(p);
    return *this = std::move(tmp);
  }
  template <class OtherIID>
  _com_ptr_t& operator=(const _com_ptr_t<OtherIID>& o) {
    return *this = o.GetInterfacePtr();
  }

  // Takes over p's reference (or adds one with addRef) and releases the old pointer.
  void Attach(Interface* p) noexcept {
    // There is no test for the same pointer: attaching the one already held drops one reference,
    // which balances only if the caller really brings one.
    Interface* old = p_;
    p_ = p;
    if (old) old->Release();
  }
  void Attach(Interface* p, bool addRef) noexcept {
    if (addRef && p) p->AddRef();
    Attach(p);
  }
  // The caller now owns the reference and must release it.
  Interface* Detach() noexcept {
    Interface* p = p_;
    p_ = nullptr;
    return p;
  }
  // Adds a reference this object does not track. The destructor still releases just one, so the
  // caller has to balance the extra one through the interface itself.
  void AddRef() {
    if (!p_) _com_issue_error(E_POINTER);
    p_->AddRef();
  }
  // Releases and clears; nothing to do on a null pointer.
  void Release() noexcept { ReleaseHeld(); }

  Interface* GetInterfacePtr() const noexcept { return p_; }
  // Writing through this reference bypasses the counting: the old pointer is not released and the
  // new one gets no AddRef.
  Interface*& GetInterfacePtr() noexcept { return p_; }
  operator Interface*() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  bool operator!() const noexcept { return p_ == nullptr; }
  // A null pointer raises _com_error(E_POINTER) instead of being followed.
  Interface* operator->() const {
    if (!p_) _com_issue_error(E_POINTER);
    return p_;
  }
  Interface& operator*() const {
    if (!p_) _com_issue_error(E_POINTER);
    return *p_;
  }
  // For out parameters: the held pointer is released first.
  Interface** operator&() noexcept {
    // The callee overwrites p_ without looking at it, so a reference still held there would leak.
    ReleaseHeld();
    return &p_;
  }

  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q*& p) const noexcept {
    // Cleared first, so p is null too when no pointer is held and E_POINTER is returned.
    p = nullptr;
    return p_ ? p_->QueryInterface(iid, reinterpret_cast<void**>(&p)) : E_POINTER;
  }
  template <class Q>
  HRESULT QueryInterface(const IID& iid, Q** p) const noexcept {
    if (!p) return E_POINTER;
    return QueryInterface(iid, *p);
  }

  // Identity comparison: two pointers are equal when they reach the same object.
  friend bool operator==(const _com_ptr_t& a, const _com_ptr_t& b) noexcept { return SameObject(a.p_, b.p_); }
  bool operator==(Interface* p) const noexcept { return SameObject(p_, p); }
  template <class Other>
  bool operator==(Other* p) const noexcept {
    return SameObject(p_, p);
  }
  template <class OtherIID>
  bool operator==(const _com_ptr_t<OtherIID>& o) const noexcept {
    return SameObject(p_, o.GetInterfacePtr());
  }
  bool operator<(const _com_ptr_t& o) const noexcept { return p_ < o.p_; }

 private:
  void AddRefHeld() noexcept {
    if (p_) p_->AddRef();
  }
  void ReleaseHeld() noexcept {
    if (p_) {
      Interface* old = p_;
      // Cleared before the call, because Release may run a destructor that comes back to this
      // pointer; it then finds null and cannot release twice.
      p_ = nullptr;
      old->Release();
    }
  }
  template <class Other>
  void QueryFrom(Other* p) noexcept {
    // Writes straight into p_ without releasing, so p_ must still be null, as it is in the
    // constructors that call this. The reference QueryInterface adds becomes the held one.
    if (p) p->QueryInterface(GetIID(), reinterpret_cast<void**>(&p_));
  }
  template <class A, class B>
  static bool SameObject(A* a, B* b) noexcept {
    // Equal addresses, two nulls included, need no query.
    if (static_cast<const void*>(a) == static_cast<const void*>(b)) return true;
    if (!a || !b) return false;
    IUnknown* ua = nullptr;
    IUnknown* ub = nullptr;
    // COM requires an object to answer IID_IUnknown with the same pointer each time, while its
    // other interfaces may sit at different addresses. Only these two results can therefore be
    // compared for identity.
    a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ua));
    b->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&ub));
    // Two failed queries leave two nulls, which must not count as the same object.
    bool same = ua && ua == ub;
    if (ua) ua->Release();
    if (ub) ub->Release();
    return same;
  }

  Interface* p_ = nullptr;
};

#define _COM_SMARTPTR_TYPEDEF(Interface, iid) typedef _com_ptr_t<_com_IIID<Interface>> Interface##Ptr

_COM_SMARTPTR_TYPEDEF(IUnknown, __uuidof(IUnknown));
_COM_SMARTPTR_TYPEDEF(IDispatch, __uuidof(IDispatch));
_COM_SMARTPTR_TYPEDEF(IClassFactory, __uuidof(IClassFactory));
_COM_SMARTPTR_TYPEDEF(ISupportErrorInfo, __uuidof(ISupportErrorInfo));
_COM_SMARTPTR_TYPEDEF(IConnectionPoint, __uuidof(IConnectionPoint));
_COM_SMARTPTR_TYPEDEF(IConnectionPointContainer, __uuidof(IConnectionPointContainer));

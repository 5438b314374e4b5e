// A minimal reference-counted object for the stand-ins: answers IUnknown and the listed
// interfaces, deletes itself on the last Release.
#pragma once
#include <atomic>
#include <string>
#include <tuple>
#include <type_traits>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

namespace qx::services {

template <class... Ifaces>
class ComObject : public Ifaces... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      ((riid == __uuidof(Ifaces) ? (*ppv = static_cast<Ifaces*>(this), true) : false) || ...);
    }
    if (!*ppv) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  using First = std::tuple_element_t<0, std::tuple<Ifaces...>>;
  std::atomic<ULONG> refs_{1};
};

// Hands an object created with one reference to the caller as iid (the creator's reference goes).
template <class T>
HRESULT HandOut(T* obj, REFIID iid, void** ppv) {
  if (!ppv) {
    obj->Release();
    return E_POINTER;
  }
  HRESULT hr = obj->QueryInterface(iid, ppv);
  obj->Release();
  return hr;
}

// Hands a text to the caller as a new BSTR.
inline HRESULT HandOutText(const std::wstring& text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace qx::services

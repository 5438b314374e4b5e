// A minimal reference-counted object: answers IUnknown and the listed interfaces, starts with
// one reference (the creator's) and deletes itself on the last Release.
#pragma once
#include <atomic>
#include <tuple>

#include "platform/com/unknwn.h"

namespace qx::com {

template <class... Ifaces>
class ComObject : public Ifaces... {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid == IID_IUnknown) {
      *ppv = static_cast<IUnknown*>(static_cast<First*>(this));
    } else {
      (void)((riid == __uuidof(Ifaces) ? (*ppv = static_cast<Ifaces*>(this), true) : false) || ...);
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

}  // namespace qx::com

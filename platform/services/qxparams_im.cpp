/*
 * Lets the message records be recognised behind an IUnknown: their QueryInterface overrides share
 * QuerySelf, which answers the record's own id, and the As functions rely on that answer to get
 * the typed pointer back.
 */
#include "platform/services/qxparams_im.h"

namespace {
template <class T>
HRESULT QuerySelf(T* self, REFIID riid, void** ppv) {
  if (ppv && riid == __uuidof(T)) {
    self->AddRef();
    *ppv = self;
    return S_OK;
  }
  return self->IUnknownImpl::QueryInterface(riid, ppv);
}
template <class T>
T* As(IUnknown* param) {
  if (!param) return nullptr;
  void* p = nullptr;
  if (FAILED(param->QueryInterface(__uuidof(T), &p))) return nullptr;
  // This cast is valid because QuerySelf stored a T* for this id. The reference it took passes to
  // the caller, who has to release it.
  return static_cast<T*>(p);
}
}  // namespace

HRESULT CIMTextMessageObject::QueryInterface(REFIID riid, void** ppv) { return QuerySelf(this, riid, ppv); }
HRESULT CIMTextMessageVector::QueryInterface(REFIID riid, void** ppv) { return QuerySelf(this, riid, ppv); }
HRESULT BinStringList::QueryInterface(REFIID riid, void** ppv) { return QuerySelf(this, riid, ppv); }
HRESULT CSubscriptionMessageVector::QueryInterface(REFIID riid, void** ppv) { return QuerySelf(this, riid, ppv); }

CIMTextMessageObject* AsIMTextMessage(IUnknown* param) { return As<CIMTextMessageObject>(param); }
CIMTextMessageVector* AsIMTextMessageVector(IUnknown* param) { return As<CIMTextMessageVector>(param); }
BinStringList* AsBinStringList(IUnknown* param) { return As<BinStringList>(param); }

// The utility library's registration functions over the default bus.
#include "platform/qxutils/busreg.h"

#include "platform/com/comutil.h"

namespace qxutils {
namespace {

// Each call fetches the default bus anew, forwards to it and lets the smart pointer release it on
// return. DefaultBus turns a success code without a core or a bus into E_POINTER, so its callers
// need to test only the HRESULT.
HRESULT DefaultBus(IMessageBus** bus) {
  *bus = nullptr;
  IZqCore* core = nullptr;
  HRESULT hr = GetZqCore(&core);
  if (FAILED(hr) || !core) return FAILED(hr) ? hr : E_POINTER;
  hr = core->GetDefaultBus(bus);
  core->Release();
  if (SUCCEEDED(hr) && !*bus) hr = E_POINTER;
  return hr;
}

}  // namespace

HRESULT BusRegisterMessage(IMsgHandler* handler, const wchar_t* name, LONG entryType, bool flag) {
  return BusRegisterMessage(handler, name, entryType, flag, qx::zqcore::DirectCall{});
}

HRESULT BusRegisterMessage(IMsgHandler* handler, const wchar_t* name, LONG entryType, bool flag,
                           const qx::zqcore::DirectCall& call) {
  if (!handler) return E_POINTER;
  if (!name || !*name) return E_INVALIDARG;
  IMessageBusPtr bus;
  HRESULT hr = DefaultBus(&bus);
  if (FAILED(hr)) return hr;
  _bstr_t n(name);
  // VARIANT_TRUE is -1, not 1, so the bool is mapped and not cast.
  const VARIANT_BOOL f = flag ? VARIANT_TRUE : VARIANT_FALSE;
  return call.fn ? qx::zqcore::SubscribeDirect(bus, n, handler, entryType, f, call)
                 : bus->Subscribe(n, handler, entryType, f);
}

HRESULT BusRemoveRegisteredMessage(IMsgHandler* handler, const wchar_t* name) {
  if (!handler) return E_POINTER;
  // A missing name is S_FALSE here but E_INVALIDARG when registering: nothing can be registered
  // under it, so there is nothing to remove.
  if (!name || !*name) return S_FALSE;
  IMessageBusPtr bus;
  HRESULT hr = DefaultBus(&bus);
  if (FAILED(hr)) return hr;
  _bstr_t n(name);
  return bus->Unsubscribe(n, handler);
}

HRESULT BusRemoveAllRegisteredMessage(IMsgHandler* handler) {
  if (!handler) return E_POINTER;
  IMessageBusPtr bus;
  HRESULT hr = DefaultBus(&bus);
  if (FAILED(hr)) return hr;
  return bus->UnsubscribeAll(handler);
}

}  // namespace qxutils

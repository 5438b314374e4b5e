/*
 * Wraps bus access in two error styles: functions that fetch a bus or put a message on it raise
 * exceptions, while the readers used by handlers return an HRESULT. A post by name goes from
 * PostOnDefaultBus through GetMessageBus to PostBusMessage, and a failure at either step leaves as
 * an exception. PostNamedBusMessageTask logs such failures, and ReadParam turns them into return
 * codes.
 */
#include "core/BusMessages.h"

#include <exception>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/XParamHelpers.h"

QX_DEFINE_LOGGER(g_log, L"BusMessages");

void GetMessageBus(IMessageBus** bus, const _bstr_t& busName) {
  if (!bus) _com_issue_error(E_POINTER);
  if (*bus) {
    // The caller's slot is emptied before Release, so code run by that Release cannot find the old
    // pointer there and release it twice.
    IMessageBus* old = *bus;
    *bus = nullptr;
    old->Release();
  }
  GetCorePtr core;
  if (busName.length() == 0) {
    if (!core) throw zq::ComErrEx(E_POINTER);
    ThrowIfFailed(core->GetDefaultBus(bus));
  } else {
    ThrowIfFailed(ZqGetInstance(core, CLSID_MessageBus, busName, IID_IMessageBus, bus));
  }
  // Success without a bus counts as failure too, so callers may use the pointer unchecked.
  if (!*bus) throw zq::ComErrEx(E_POINTER);
}

void GetMessageBus(IMessageBusPtr& bus, const _bstr_t& busName) {
  bus.Release();
  GetMessageBus(&bus, busName);
}

void PostBusMessage(IMessageBus* bus, const _bstr_t& name, IUnknown* param, IUnknown* sender, bool flag) {
  if (!bus) throw zq::ComErrEx(E_POINTER);
  // Borrows the buffer inside name without copying; it is valid only while name lives, which
  // covers the call.
  BSTR n = name.length() ? static_cast<wchar_t*>(name) : nullptr;
  ThrowIfFailed(bus->Post(n, param, sender, flag ? 1 : 0));
}

void SendBusMessage(IMessageBus* bus, const _bstr_t& name, IUnknown* param, IUnknown* sender) {
  if (!bus) throw zq::ComErrEx(E_POINTER);
  BSTR n = name.length() ? static_cast<wchar_t*>(name) : nullptr;
  ThrowIfFailed(bus->Send(n, param, sender));
}

void PostOnDefaultBus(const _bstr_t& name, IUnknown* param) {
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t());
  PostBusMessage(bus, name, param, nullptr, true);
}

void MakeBstrXParam(IXParamPtr& tree, const _bstr_t& text) {
  tree.Release();
  ThrowIfFailed(ZqXParamFromClass(&tree, text));
}

void PostOpenBrowser(const _bstr_t& url) {
  IXParamPtr param;
  MakeBstrXParam(param, url);
  PostOnDefaultBus(L"vz.ui.vztoolwndmgr.openbrowser", param);
}

void PostNamedBusMessageTask::operator()() const {
  try {
    // zq::ComErrEx derives from _com_error, so the first catch below gets its HRESULT.
    PostOnDefaultBus(_bstr_t(name_.GetString()));
  } catch (const _com_error& e) {
    LogWrite(g_log, 3, L"posting \"%s\" failed, hr=0x%08X", name_.GetString(), static_cast<unsigned>(e.Error()));
  } catch (const std::exception& e) {
    LogWrite(g_log, 3, L"posting \"%s\" failed: %S", name_.GetString(), e.what());
  }
}

namespace {
// T only selects the ZqXParamToClass overload. The reference QueryInterface adds is held by tree
// and dropped on every way out.
template <class T>
HRESULT ReadParam(IUnknown* param, T& out) {
  if (!param) return E_POINTER;
  try {
    IXParamPtr tree;
    HRESULT hr = param->QueryInterface(IID_IXParam, reinterpret_cast<void**>(&tree));
    if (FAILED(hr)) return hr;
    if (!tree) return E_NOINTERFACE;
    return ZqXParamToClass(tree.GetInterfacePtr(), out);
  } catch (const _com_error& e) {
    return e.Error();
  } catch (...) {
    return E_FAIL;
  }
}
}  // namespace

HRESULT GetStringFromParam(IUnknown* param, CString& out) { return ReadParam(param, out); }
HRESULT GetBstrFromParam(IUnknown* param, _bstr_t& out) { return ReadParam(param, out); }
HRESULT GetIntFromParam(IUnknown* param, int& out) { return ReadParam(param, out); }
HRESULT GetULongFromParam(IUnknown* param, ULONG& out) { return ReadParam(param, out); }

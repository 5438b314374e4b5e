#include "core/BusMsgHandler.h"

#include <exception>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "platform/qxutils/busreg.h"

QX_DEFINE_LOGGER(g_log, L"BusMsgHandler");

void CallUIObjectMethod22(IZqCore* core, IZqWeakRef** out) {
  if (!core) _com_issue_error(E_POINTER);
  core->CreateWeakRef(out);
}

_bstr_t qxbus::MessageNameOf(BSTR message) {
  thread_local _bstr_t last;
  const UINT len = SysStringLen(message);
  if (len == 0) return _bstr_t(message, true);
  if (last.length() != len || !qxbus::SameUnits(static_cast<const wchar_t*>(last), message, len))
    last = _bstr_t(message, true);
  return last;
}

void InvokeMsgHandlerEntry(const MsgHandlerEntry& entry, CBusMsgHandlerBase* object, BSTR message, IUnknown* param,
                           IUnknown* sender, VARIANT_BOOL* pbFiltered) {
  if (!object || entry.kind < 0 || entry.kind > 4 || !entry.invoke) return;
  entry.invoke(object, entry.handler, message, param, sender, pbFiltered);
}

CBusMsgHandlerBase::CBusMsgHandlerBase() {
  m_dwZero = 0;
  m_pRefCount = nullptr;
  CreateHandlerWeakRef();
  InitializeCriticalSection(&m_csHandlers);
}

void CBusMsgHandlerBase::CreateHandlerWeakRef() {
  {
    GetCorePtr core;
    CallUIObjectMethod22(core.GetInterfacePtr(), &m_pWeakRef);
  }
  if (!m_pWeakRef) throw zq::ComErrEx(E_POINTER);
  m_pWeakRef->Bind(static_cast<IMsgHandler*>(this), &m_pRefCount);
  // A weak reference that did not hand out its count would leave AddRef nothing to count on.
  if (!m_pRefCount) {
    m_pWeakRef->Release();
    m_pWeakRef = nullptr;
    throw zq::ComErrEx(E_UNEXPECTED);
  }
}

CBusMsgHandlerBase::~CBusMsgHandlerBase() {
  RemoveAllRegisteredMessage();
  m_mapHandlers.clear();
  DeleteCriticalSection(&m_csHandlers);
  if (m_pWeakRef) m_pWeakRef->Release();
}

HRESULT CBusMsgHandlerBase::QueryInterface(REFIID iid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (iid != IID_IUnknown && iid != IID_IMsgHandler) return E_NOINTERFACE;
  if (AddRef() == 0) return E_NOINTERFACE;
  *ppv = static_cast<IMsgHandler*>(this);
  return S_OK;
}

HRESULT CBusMsgHandlerBase::OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender,
                                      VARIANT_BOOL* pbFiltered) {
  MsgHandlerEntry found;  // kind -1, no handler
  {
    CAutoLock lock(m_csHandlers);
    auto it = m_mapHandlers.find(std::wstring_view(registered ? registered : L"", SysStringLen(registered)));
    if (it != m_mapHandlers.end()) {
      // The call needs only how to invoke; the name stays in the table.
      found.kind = it->second.kind;
      found.invoke = it->second.invoke;
      std::memcpy(found.handler, it->second.handler, sizeof(found.handler));
    }
  }
  if (found.kind < 0) return S_OK;
  // The bus is outside the layer: nothing a handler throws may reach it.
  try {
    InvokeMsgHandlerEntry(found, this, message, param, sender, pbFiltered);
  } catch (const _com_error& e) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed, hr=0x%08X", message ? message : L"",
             static_cast<unsigned>(e.Error()));
  } catch (const std::exception& e) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed: %S", message ? message : L"", e.what());
  } catch (...) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed", message ? message : L"");
  }
  return S_OK;
}

HRESULT CBusMsgHandlerBase::AddEntry(MsgHandlerEntry&& entry, HandlerEntryType type, bool flag) {
  if (entry.name.IsEmpty()) return E_INVALIDARG;
  CString name = entry.name;
  {
    CAutoLock lock(m_csHandlers);
    m_mapHandlers[name] = std::move(entry);
  }
  HRESULT hr = qxutils::BusRegisterMessage(static_cast<IMsgHandler*>(this), name, type, flag);
  if (FAILED(hr)) {
    CAutoLock lock(m_csHandlers);
    m_mapHandlers.erase(name);
  }
  return hr;
}

HRESULT CBusMsgHandlerBase::RemoveRegisteredMessage(const wchar_t* name) {
  if (!name) return S_FALSE;
  bool had;
  {
    CAutoLock lock(m_csHandlers);
    had = m_mapHandlers.erase(CString(name)) != 0;
  }
  HRESULT hr = qxutils::BusRemoveRegisteredMessage(static_cast<IMsgHandler*>(this), name);
  if (FAILED(hr)) return hr;
  return had ? S_OK : S_FALSE;
}

HRESULT CBusMsgHandlerBase::RemoveAllRegisteredMessage() {
  {
    CAutoLock lock(m_csHandlers);
    m_mapHandlers.clear();
  }
  HRESULT hr = qxutils::BusRemoveAllRegisteredMessage(static_cast<IMsgHandler*>(this));
  return FAILED(hr) ? hr : S_OK;
}

bool CBusMsgHandlerBase::HasRegisteredMessage(const wchar_t* name) {
  CAutoLock lock(m_csHandlers);
  return m_mapHandlers.find(std::wstring_view(name ? name : L"")) != m_mapHandlers.end();
}

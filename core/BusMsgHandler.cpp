/*
 * Keeps a subscriber's handler table in step with its bus subscriptions and serves deliveries that
 * arrive through OnMessage. Registration writes the table first and the bus second, and takes the
 * entry back if the bus refuses. A delivery tries the lock-free remembered lookups, then the table
 * under m_csHandlers, and calls the handler with the lock released. Every table change also clears
 * the remembered lookups under that same lock.
 */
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

// Must be called from inside a catch block: the bare throw raises the current exception again to
// sort it by type, and with none in flight it would end the process.
void qxbus::HandlerFailed(BSTR message) noexcept {
  const wchar_t* name = message ? message : L"";
  try {
    throw;
  } catch (const _com_error& e) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed, hr=0x%08X", name, static_cast<unsigned>(e.Error()));
  } catch (const std::exception& e) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed: %S", name, e.what());
  } catch (...) {
    LogWrite(g_log, 3, L"bus handler of \"%s\" failed", name);
  }
}

void InvokeMsgHandlerEntry(const MsgHandlerEntry& entry, CBusMsgHandlerBase* object, BSTR message, IUnknown* param,
                           IUnknown* sender, VARIANT_BOOL* pbFiltered) {
  if (!object || !IsCallableEntry(entry.kind, entry.invoke)) return;
  entry.invoke(object, entry.handler, message, param, sender, pbFiltered);
}

CBusMsgHandlerBase::CBusMsgHandlerBase() {
  m_dwZero = 0;
  m_pRefCount = nullptr;
  // Runs before the critical section exists: if it throws, the destructor does not run, so nothing
  // would delete that section.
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
    // A throw during construction skips the destructor, so the reference is given back here.
    m_pWeakRef->Release();
    m_pWeakRef = nullptr;
    throw zq::ComErrEx(E_UNEXPECTED);
  }
  m_pHandlerCount = qx::zqcore::HandlerCountOf(m_pWeakRef);
}

// The table lock must outlive the removal, which takes it. The weak reference goes last because
// m_pRefCount points to the count it keeps.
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
  // A count of 0 after AddRef means no reference was gained, so the caller gets a null pointer and
  // an error.
  if (AddRef() == 0) return E_NOINTERFACE;
  *ppv = static_cast<IMsgHandler*>(this);
  return S_OK;
}

// Callers hold m_csHandlers, so there is one writer at a time and a plain read of the count is
// enough. For example, the count goes from 6 to 7 while the fields change, then to 8; a reader
// that began at 6 and finds 7 or 8 drops what it read.
void CBusMsgHandlerBase::FillLookup(CachedLookup& slot, const wchar_t* key, const HandlerCall& call) {
  const uint64_t s = slot.seq.load(std::memory_order_relaxed);
  slot.seq.store(s + 1, std::memory_order_relaxed);
#if !QX_TSAN_ATOMICS
  // Pairs with the acquire fence in FindRemembered: a reader that saw any new field also sees the
  // raised count.
  std::atomic_thread_fence(std::memory_order_release);
#endif
  slot.key.store(key, kFieldStore);
  slot.invoke.store(call.invoke, kFieldStore);
  slot.handler[0].store(call.handler[0], kFieldStore);
  slot.handler[1].store(call.handler[1], kFieldStore);
  slot.seq.store(s + 2, std::memory_order_release);
}

// Slots match by string address alone. Once a subscription ends, its string may be freed and the
// address reused for another name, so an old slot could call the wrong handler.
void CBusMsgHandlerBase::TableChanged() {
  for (CachedLookup& slot : m_lookups)
    if (slot.key.load(std::memory_order_relaxed)) FillLookup(slot, nullptr, HandlerCall{-1, nullptr, {0, 0}});
}

bool CBusMsgHandlerBase::FindInTable(BSTR registered, HandlerCall* out) {
  CachedLookup& slot = m_lookups[CacheSlotOf(registered)];
  // The length of a null BSTR is 0, so it is looked up as an empty name, which AddEntry never
  // stores.
  const UINT length = SysStringLen(registered);
  CAutoLock lock(m_csHandlers);
  auto it = m_mapHandlers.find(std::wstring_view(registered ? registered : L"", length));
  if (it == m_mapHandlers.end()) return false;
  // The call needs only how to invoke; the name stays in the table.
  out->kind = it->second.kind;
  out->invoke = it->second.invoke;
  std::memcpy(out->handler, it->second.handler, sizeof(out->handler));
  // Filled while still under the lock, so a removal cannot slip in between and leave a deleted
  // entry remembered.
  if (registered && IsCallableEntry(out->kind, out->invoke)) FillLookup(slot, registered, *out);
  return true;
}

HRESULT CBusMsgHandlerBase::OnMessage(BSTR registered, BSTR message, IUnknown* param, IUnknown* sender,
                                      VARIANT_BOOL* pbFiltered) {
  HandlerCall found;
  // A miss may leave mixed values in found; FindInTable overwrites them all before they are used.
  if (FindRemembered(registered, &found) ||
      (FindInTable(registered, &found) && IsCallableEntry(found.kind, found.invoke)))
    found.invoke(this, found.handler, message, param, sender, pbFiltered);  // throws nothing
  return S_OK;
}

HRESULT CBusMsgHandlerBase::AddEntry(MsgHandlerEntry&& entry, HandlerEntryType type, bool flag) {
  if (entry.name.IsEmpty()) return E_INVALIDARG;
  // Copied because entry is moved into the table below, while the name is still needed for the bus
  // and for undoing.
  CString name = entry.name;
  qx::zqcore::DirectCall call;
  // Without the core's count, call.fn is not set here and the registration below takes the form
  // without a direct call.
  if (m_pHandlerCount && IsCallableEntry(entry.kind, entry.invoke)) {
    call.fn = entry.direct;
    call.target = static_cast<void*>(this);
    static_assert(sizeof(call.data) == sizeof(entry.handler));
    std::memcpy(call.data, entry.handler, sizeof(call.data));
  }
  {
    CAutoLock lock(m_csHandlers);
    // Stored before the bus hears of the name, so a message delivered at once through OnMessage
    // finds its handler.
    m_mapHandlers[name] = std::move(entry);
    TableChanged();
  }
  HRESULT hr = call.fn ? qxutils::BusRegisterMessage(static_cast<IMsgHandler*>(this), name, type, flag, call)
                       : qxutils::BusRegisterMessage(static_cast<IMsgHandler*>(this), name, type, flag);
  if (FAILED(hr)) {
    CAutoLock lock(m_csHandlers);
    // This also drops a handler registered earlier under the same name, since the assignment above
    // replaced it.
    m_mapHandlers.erase(name);
    TableChanged();
  }
  return hr;
}

// The table entry goes first and stays gone even if the bus call fails; that failure takes
// precedence over S_FALSE.
HRESULT CBusMsgHandlerBase::RemoveRegisteredMessage(const wchar_t* name) {
  if (!name) return S_FALSE;
  bool had;
  {
    CAutoLock lock(m_csHandlers);
    had = m_mapHandlers.erase(CString(name)) != 0;
    TableChanged();
  }
  HRESULT hr = qxutils::BusRemoveRegisteredMessage(static_cast<IMsgHandler*>(this), name);
  if (FAILED(hr)) return hr;
  return had ? S_OK : S_FALSE;
}

HRESULT CBusMsgHandlerBase::RemoveAllRegisteredMessage() {
  {
    CAutoLock lock(m_csHandlers);
    m_mapHandlers.clear();
    TableChanged();
  }
  HRESULT hr = qxutils::BusRemoveAllRegisteredMessage(static_cast<IMsgHandler*>(this));
  return FAILED(hr) ? hr : S_OK;
}

bool CBusMsgHandlerBase::HasRegisteredMessage(const wchar_t* name) {
  CAutoLock lock(m_csHandlers);
  return m_mapHandlers.find(std::wstring_view(name ? name : L"")) != m_mapHandlers.end();
}

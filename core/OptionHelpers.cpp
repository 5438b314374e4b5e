// The user's and the machine-wide options of the configuration database.
#include "core/Options.h"

namespace {

enum class StoreKind { kUser, kMachine };

IOptionStorePtr OpenStore(StoreKind kind) {
  try {
    IConfigDBPtr db;
    if (FAILED(CreateConfigDB(&db, CLSID_ConfigDB, _bstr_t(L""))) || !db) return nullptr;
    IConfigStorePtr store;
    HRESULT hr = kind == StoreKind::kUser ? db->GetUserStore(&store) : db->GetMachineStore(&store);
    if (FAILED(hr) || !store) return nullptr;
    IUnknownPtr object;
    if (FAILED(store->GetStore(&object)) || !object) return nullptr;
    return IOptionStorePtr(object);
  } catch (const _com_error&) {
    return nullptr;
  }
}

}  // namespace

HRESULT CreateConfigDB(IConfigDB** out, REFCLSID clsid, const _bstr_t& instanceName) {
  if (out && *out) {
    IConfigDB* old = *out;
    *out = nullptr;
    old->Release();
  }
  return ZqGetInstance(GetCorePtr(), clsid, instanceName, __uuidof(IConfigDB), out);
}

IOptionStorePtr GetOptionStore() { return OpenStore(StoreKind::kUser); }

IOptionStorePtr GetGlobalSettings() { return OpenStore(StoreKind::kMachine); }

HRESULT GetOptionValue(const _bstr_t& name, VARIANT* value) {
  IOptionStorePtr store = GetOptionStore();
  if (!store) return E_FAIL;
  if (!value) return E_POINTER;
  switch (value->vt) {
    case VT_I4: return store->GetInt(name, &value->lVal);
    case VT_BSTR: return store->GetString(name, &value->bstrVal);
    case VT_BOOL: return store->GetBool(name, &value->boolVal);
    case VT_I8: return store->GetInt64(name, &value->llVal);
    default: return E_INVALIDARG;
  }
}

HRESULT SetOptionValue(const _bstr_t& name, const VARIANT& value) {
  IOptionStorePtr store = GetOptionStore();
  if (!store) return E_FAIL;
  HRESULT hr;
  switch (value.vt) {
    case VT_I4: hr = store->SetInt(name, value.lVal); break;
    case VT_BSTR: hr = store->SetString(name, value.bstrVal); break;
    case VT_BOOL: hr = store->SetBool(name, value.boolVal); break;
    case VT_I8:
      hr = store->SetInt64(name, static_cast<ULONG>(static_cast<uint64_t>(value.llVal) & 0xFFFFFFFFu),
                           static_cast<LONG>(static_cast<uint64_t>(value.llVal) >> 32));
      break;
    default: return E_UNEXPECTED;
  }
  if (FAILED(hr)) return hr;
  return store->Commit(name);
}

HRESULT GetIntOption(const _bstr_t& name, int& value) {
  _variant_t v(static_cast<LONG>(value));
  HRESULT hr = GetOptionValue(name, &v);
  if (hr == S_FALSE || FAILED(hr)) return hr;
  if (v.vt != VT_I4) throw zq::ComErrEx(E_INVALIDARG);
  value = v.lVal;
  return S_OK;
}

HRESULT SetIntOption(const _bstr_t& name, LONG value) {
  _variant_t v(value);
  return SetOptionValue(name, v);
}

HRESULT GetOptionString(const _bstr_t& name, CString& value) {
  _variant_t v(static_cast<const wchar_t*>(value));
  HRESULT hr = GetOptionValue(name, &v);
  if (hr == S_FALSE || FAILED(hr)) return hr;
  if (v.vt != VT_BSTR) throw zq::ComErrEx(E_INVALIDARG);
  value = v.bstrVal ? CString(v.bstrVal) : CString();
  return S_OK;
}

HRESULT SetOptionString(const _bstr_t& name, const CString& value) {
  _variant_t v(static_cast<const wchar_t*>(value));
  return SetOptionValue(name, v);
}

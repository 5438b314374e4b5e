// Event tests, the shared message filter and the component helpers of the UI bases.
#include "core/UIBases.h"

#include "platform/ui/nocase.h"

namespace {
// The framework passes the address of the command record in wParam; a zero wParam becomes a null
// record, which the callers below test for.
const UICommandRecord* Record(WPARAM wParam) { return reinterpret_cast<const UICommandRecord*>(wParam); }

// Compares in two ways: with prefix false, n is ignored and the texts must match up to their
// common terminator; with prefix true, only the first n characters count. Case folding is tried
// only when two characters differ. For example "ID_OK" against the prefix "id_" folds two letters,
// matches the underscore and stops at n = 3.
bool EqualNoCase(const wchar_t* a, const wchar_t* b, size_t n, bool prefix) {
  size_t i = 0;
  for (; !prefix || i < n; ++i) {
    if (a[i] == b[i]) {
      if (a[i] == 0) return true;
      continue;
    }
    if (qx::ui::FoldCase(a[i]) != qx::ui::FoldCase(b[i])) return false;
  }
  return true;
}
}  // namespace

bool IsEventFromControl(const UICommandRecord* record, const wchar_t* id) {
  if (!record || !record->id || !id) return false;
  return EqualNoCase(record->id, id, 0, false);
}

bool IsEventFromControl(WPARAM commandRecord, const wchar_t* id) { return IsEventFromControl(Record(commandRecord), id); }

bool EndDialogOnOkCancel(IUIComponent* component, WPARAM commandRecord) {
  for (int id : {IDOK, IDCANCEL}) {
    if (IsEventFromControl(commandRecord, id == IDOK ? L"IDOK" : L"IDCANCEL")) {
      CDialogHelper::EndDialog(component, id);
      return true;
    }
  }
  return false;
}

bool HasControlIdPrefix(const UICommandRecord* record, const wchar_t* prefix) {
  if (!record || !record->id || !prefix) return false;
  // An empty prefix has length 0, so the loop never runs and every id matches.
  return EqualNoCase(record->id, prefix, wcslen(prefix), true);
}

bool HasControlIdPrefix(WPARAM commandRecord, const wchar_t* prefix) {
  return HasControlIdPrefix(Record(commandRecord), prefix);
}

WORD GetCommandNotifyCode(WPARAM commandRecord) {
  const UICommandRecord* r = Record(commandRecord);
  return r ? LOWORD(r->code) : 0;
}

HRESULT DefaultFilterMessage(const MSG*, BOOL* handled) {
  if (handled) *handled = FALSE;
  return S_OK;
}

HRESULT CreateOrShowComponent(REFCLSID clsid, const _bstr_t& instanceName, IUnknown* param) {
  try {
    IUIAdapterPtr adapter;
    HRESULT hr = ZqGetInstance(GetCorePtr(), clsid, instanceName, IID_IUIAdapter, reinterpret_cast<void**>(&adapter));
    if (FAILED(hr)) return hr;
    if (!adapter) return E_FAIL;
    VARIANT_BOOL registered = VARIANT_FALSE;
    hr = adapter->IsAdapterRegistered(&registered);
    if (FAILED(hr)) return hr;
    // An instance that is already registered is only shown again; param is used just for a first
    // registration.
    if (registered) {
      adapter->ShowUIComponent(SW_SHOW);
      return adapter->BringUIComponentToTop();
    }
    return adapter->RegisterAdapter(param);
  } catch (const _com_error& e) {
    return e.Error();
  }
}

HRESULT CallUIObjectMethod50(IUIListItemPtr item, CM_LIST_NODE::_ICMListNodeData** data) {
  // Cleared before the checks, so the caller never sees an old pointer after a failure.
  if (data) *data = nullptr;
  if (!item) return E_FAIL;
  HRESULT hr = item->GetNodeData(data);
  item = nullptr;
  return hr;
}

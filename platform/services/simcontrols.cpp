#include "platform/services/sim/simcontrols.h"

#include "platform/services/sim/simbus.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/xparam.h"

namespace qx::services {

// The caller must release the returned control; a null window or one without a UI component gives
// null.
IUIComponent* SimChildOf(CUIEventBase* window, const wchar_t* id) {
  IUIComponent* root = window ? window->GetUIComponent() : nullptr;
  IUIComponent* child = nullptr;
  if (!root || FAILED(root->FindChild(id, &child))) return nullptr;
  return child;
}

LONG SimListCommand(CUIEventBase* window, const wchar_t* list, LONG command, const wchar_t* key, LONG value) {
  IUIComponent* c = SimChildOf(window, list);
  if (!c) return -1;
  // Stays -1 unless command 830 succeeds and fills in "Result", so a successful 831 or 833 also
  // returns -1 and the value says nothing about its success.
  INT result = -1;
  if (IXParam* p = NewSimTree()) {
    // A null key sends an empty tree, for commands that need no argument; value is then ignored.
    if (key) p->SetIntByName(key, value);
    if (SUCCEEDED(c->DoCommand(command, p)) && command == 830) p->GetIntByName(L"Result", &result);
    p->Release();
  }
  c->Release();
  return result;
}

void SimListAdd(CUIEventBase* window, const wchar_t* list, const std::wstring& entry) {
  IUIComponent* c = SimChildOf(window, list);
  if (!c) return;
  if (IXParam* p = NewSimTree()) {
    p->SetStringByName(L"SzString", entry.c_str());
    c->DoCommand(832, p);
    p->Release();
  }
  c->Release();
}

std::wstring SimControlText(CUIEventBase* window, const wchar_t* id) {
  std::wstring out;
  IUIComponent* c = SimChildOf(window, id);
  IUIProperty* props = nullptr;
  if (c && SUCCEEDED(c->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&props))) && props) {
    VARIANT v;
    VariantInit(&v);
    // A caption of another variant type counts as empty text. VariantClear frees the string, so it
    // is copied first.
    if (SUCCEEDED(props->GetProperty(L"Caption", &v)) && v.vt == VT_BSTR && v.bstrVal)
      out.assign(v.bstrVal, SysStringLen(v.bstrVal));
    VariantClear(&v);
  }
  if (props) props->Release();
  if (c) c->Release();
  return out;
}

void SimSetControlText(CUIEventBase* window, const wchar_t* id, const std::wstring& text) {
  IUIComponent* c = SimChildOf(window, id);
  IUIProperty* props = nullptr;
  if (c && SUCCEEDED(c->QueryInterface(__uuidof(IUIProperty), reinterpret_cast<void**>(&props))) && props) {
    VARIANT v;
    v.vt = VT_BSTR;
    // Made with an explicit length, so embedded zeros survive. The string still belongs to this
    // function, which frees it after SetProperty.
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    props->SetProperty(L"Caption", v);
    SysFreeString(v.bstrVal);
  }
  if (props) props->Release();
  if (c) c->Release();
}

}  // namespace qx::services

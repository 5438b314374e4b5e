// UI property functions.
#include "core/UIPropertyHelpers.h"

namespace {

// Borrows the interface without taking a reference, so the result is good only while the component
// lives. A null component and one without IUIProperty both give null, which callers turn into an
// error code or the default.
IUIProperty* PropertyOf(IUIComponent* component) {
  return component ? dynamic_cast<IUIProperty*>(component) : nullptr;
}

// Converts a copy to VT_INT; raises the conversion's COM error.
LONG ToInt(const VARIANT& value) {
  // The copy leaves the caller's variant as it was. Text "12" gives 12 and VT_EMPTY gives 0, while
  // text that is no number raises an error.
  _variant_t v(value);
  v.ChangeType(VT_INT);
  return V_INT(&v);
}

// Takes over the variant's content and clears it on success and failure alike, so a caller must
// not use or free its BSTR afterwards.
HRESULT SetNamed(IUIComponent* component, const wchar_t* name, VARIANT& value) {
  IUIProperty* p = PropertyOf(component);
  HRESULT hr = p ? p->SetProperty(name, value) : STG_E_INVALIDPARAMETER;
  VariantClear(&value);
  return hr;
}

HRESULT SetNumbered(IUIComponent* component, LONG id, VARIANT& value) {
  IUIProperty* p = PropertyOf(component);
  HRESULT hr = p ? p->SetPropertyById(id, value) : STG_E_INVALIDPARAMETER;
  VariantClear(&value);
  return hr;
}

// Null text becomes an empty string. The new BSTR belongs to the caller, who normally passes it to
// SetNamed or SetNumbered to be freed.
VARIANT Bstr(const wchar_t* text) {
  VARIANT v;
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocString(text ? text : L"");
  return v;
}

VARIANT I4(LONG n) {
  VARIANT v;
  V_VT(&v) = VT_I4;
  V_I4(&v) = n;
  return v;
}

void PutValue(IXParam* tree, const wchar_t* name, const VARIANT& value) {
  if (!tree) zq::ThrowIfFailed(E_POINTER);
  tree->SetValueByName(name, value);
}

}  // namespace

// Id 0 counts as "no property". The default covers a missing interface and a failed read, but not
// a value that can't be converted: that raises from ToInt.
LONG GetUIPropertyULong(IUIProperty* property, LONG id, const LONG& defaultValue) {
  if (!property || id == 0) return defaultValue;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(property->GetPropertyById(id, &v))) return defaultValue;
  // Attaches without copying, so the fetched content is freed even when ToInt raises.
  _variant_t held(v, false);
  return ToInt(held);
}

LONG GetUIPropertyInt(IUIComponent* component, LONG id, LONG defaultValue) {
  if (id == 0) return defaultValue;
  return GetUIPropertyULong(PropertyOf(component), id, defaultValue);
}

// Unlike the typed setters, this doesn't clear the value: the parameter is a shallow copy and its
// content still belongs to the caller.
HRESULT SetUIPropertyVariantById(IUIComponent* component, LONG id, VARIANT value) {
  IUIProperty* p = PropertyOf(component);
  return p ? p->SetPropertyById(id, value) : STG_E_INVALIDPARAMETER;
}

HRESULT SetUIPropertyLong(IUIComponent* component, LONG id, LONG value) {
  VARIANT v = I4(value);
  return SetNumbered(component, id, v);
}

HRESULT SetUIPropertyStringById(IUIComponent* component, LONG id, const wchar_t* text) {
  VARIANT v = Bstr(text);
  return SetNumbered(component, id, v);
}

// Looks the property up by name, not by id; a failed conversion raises instead of giving the
// default.
int GetUIPropertyValueById(IUIComponent* component, const wchar_t* name, const int& defaultValue) {
  IUIProperty* p = PropertyOf(component);
  if (!p || !name) return defaultValue;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(p->GetProperty(name, &v))) return defaultValue;
  _variant_t held(v, false);
  return ToInt(held);
}

HRESULT SetUIPropertyString(IUIComponent* component, const wchar_t* name, CString value) {
  VARIANT v = Bstr(value.GetString());
  return SetNamed(component, name, v);
}

HRESULT SetUIPropertyBool(IUIComponent* component, const wchar_t* name, bool value) {
  VARIANT v;
  V_VT(&v) = VT_BOOL;
  // VARIANT_TRUE is -1, not 1, so the bool is mapped rather than cast.
  V_BOOL(&v) = value ? VARIANT_TRUE : VARIANT_FALSE;
  return SetNamed(component, name, v);
}

HRESULT SetUIPropertyInt(IUIComponent* component, const wchar_t* name, int value) {
  VARIANT v = I4(value);
  return SetNamed(component, name, v);
}

// The caller keeps ownership of the value's content, as with SetUIPropertyVariantById.
HRESULT SetUIPropertyVariant(IUIComponent* component, const wchar_t* name, VARIANT value) {
  IUIProperty* p = PropertyOf(component);
  return p ? p->SetProperty(name, value) : STG_E_INVALIDPARAMETER;
}

HRESULT SetComponentProperty(IUIComponent* component, const wchar_t* name, const CString& value) {
  return SetUIPropertyString(component, name, value);
}

HRESULT SetComponentProperty(IUIComponent* component, const wchar_t* name, const VARIANT& value) {
  return SetUIPropertyVariant(component, name, value);
}

// The lookup's HRESULT is dropped; callers test the returned pointer, which holds its own
// reference, for null.
IUIComponentPtr FindChildComponent(IUIComponent* parent, const wchar_t* childId) {
  IUIComponentPtr child;
  if (!parent || !childId) return child;
  parent->FindChild(childId, &child);
  return child;
}

// E_FAIL means a null argument or no such child; a child found without IUIProperty gives
// STG_E_INVALIDPARAMETER from SetNamed.
HRESULT SetChildUIPropertyInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int value) {
  if (!parent || !childId || !name) return E_FAIL;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return E_FAIL;
  VARIANT v = I4(value);
  return SetNamed(child, name, v);
}

HRESULT SetChildUIPropertyString(IUIComponent* parent, const wchar_t* childId, const wchar_t* name,
                                 const wchar_t* value) {
  if (!parent || !childId || !name) return E_FAIL;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return E_FAIL;
  VARIANT v = Bstr(value);
  return SetNamed(child, name, v);
}

int GetChildUIPropertyInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int defaultValue) {
  if (!parent || !childId || !name) return defaultValue;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return defaultValue;
  return GetUIPropertyValueById(child, name, defaultValue);
}

// Takes ownership of the BSTR, so the caller must not free it, even after E_FAIL. A null value is
// refused here, whereas SetChildUIPropertyString turns null into empty text.
HRESULT SetChildPropertyBstrById(IUIComponent* parent, const wchar_t* childId, LONG id, BSTR value) {
  _bstr_t owned(value, false);  // freed in every case
  if (!parent || !childId || !value) return E_FAIL;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  if (!child) return E_FAIL;
  // A second copy is needed because SetNumbered frees what it is given, and owned frees the
  // original.
  VARIANT v = Bstr(static_cast<const wchar_t*>(owned));
  return SetNumbered(child, id, v);
}

CString GetChildPropertyText(IUIComponent* parent, const wchar_t* childId, const wchar_t* name,
                             const CString& defaultValue) {
  if (!parent || !childId || !name) return defaultValue;
  IUIComponentPtr child = FindChildComponent(parent, childId);
  IUIProperty* p = PropertyOf(child);
  // Also catches a child that wasn't found, since PropertyOf passes null through.
  if (!p) return defaultValue;
  VARIANT v;
  VariantInit(&v);
  if (FAILED(p->GetProperty(name, &v))) return defaultValue;
  _variant_t held(v, false);
  // A number is turned into text, so 5 reads as "5"; a type with no text form raises an error.
  held.ChangeType(VT_BSTR);
  // A null BSTR is a valid empty string, hence the test before building the CString.
  return CString(V_BSTR(&held) ? V_BSTR(&held) : L"");
}

HWND GetUIComponentHwnd(IUIComponent* component) {
  HWND hwnd = nullptr;
  if (component) component->GetHwnd(&hwnd);
  return hwnd;
}

void PutXParamAlpha(IXParam* tree, int alpha) { PutValue(tree, L"Alpha", _variant_t(alpha, VT_INT)); }
void PutXParamX(IXParam* tree, int x) { PutValue(tree, L"x", _variant_t(x)); }
void PutXParamY(IXParam* tree, int y) { PutValue(tree, L"y", _variant_t(y)); }

// Stores a pointer rather than a variant, so it can't go through PutValue and repeats the null
// check on the tree.
void PutXParamEventPointPtr(IXParam* tree, IUIEventPoint* point) {
  if (!tree) zq::ThrowIfFailed(E_POINTER);
  tree->SetPointerByName(L"EventPointPtr", point);
}

// Stored as a 16-bit number, so VARIANT_TRUE goes in as -1 and not as a VT_BOOL.
void PutXParamDoModal(IXParam* tree, SHORT value) { PutValue(tree, L"DoModal", _variant_t(value, VT_I2)); }

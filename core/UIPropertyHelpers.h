// UI property functions: named and numbered properties of components and of their children, the
// keyed values of menu trees, and child lookup. A component without IUIProperty (reached by a
// dynamic cast) makes the setters answer STG_E_INVALIDPARAMETER (0x80030057) and the getters the
// caller's default. Values are built as VARIANTs and cleared after the call.
#pragma once
#include "core/ComErr.h"
#include "platform/base/cstring.h"
#include "platform/ui/uibase.h"

// ---- numbered properties ----------------------------------------------------------------------
// The property by id as an integer (VT_INT); the default for a null interface, id 0 or a failed
// get. A value that cannot be converted raises a COM error.
LONG GetUIPropertyULong(IUIProperty* property, LONG id, const LONG& defaultValue);
LONG GetUIPropertyInt(IUIComponent* component, LONG id, LONG defaultValue);
HRESULT SetUIPropertyVariantById(IUIComponent* component, LONG id, VARIANT value);
HRESULT SetUIPropertyLong(IUIComponent* component, LONG id, LONG value);
HRESULT SetUIPropertyStringById(IUIComponent* component, LONG id, const wchar_t* text);

// ---- named properties -------------------------------------------------------------------------
// The named property as an integer (VT_INT); the default when there is no IUIProperty, the name is
// null or the get fails. A value that cannot be converted raises a COM error.
int GetUIPropertyValueById(IUIComponent* component, const wchar_t* name, const int& defaultValue);
HRESULT SetUIPropertyString(IUIComponent* component, const wchar_t* name, CString value);
HRESULT SetUIPropertyBool(IUIComponent* component, const wchar_t* name, bool value);
HRESULT SetUIPropertyInt(IUIComponent* component, const wchar_t* name, int value);
HRESULT SetUIPropertyVariant(IUIComponent* component, const wchar_t* name, VARIANT value);
HRESULT SetComponentProperty(IUIComponent* component, const wchar_t* name, const CString& value);
HRESULT SetComponentProperty(IUIComponent* component, const wchar_t* name, const VARIANT& value);

// ---- children ---------------------------------------------------------------------------------
// IUIComponent::FindChild; an empty reference for a null parent or id or a failed lookup.
IUIComponentPtr FindChildComponent(IUIComponent* parent, const wchar_t* childId);
// E_FAIL when the parent, an id, the property name or the child is missing.
HRESULT SetChildUIPropertyInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int value);
HRESULT SetChildUIPropertyString(IUIComponent* parent, const wchar_t* childId, const wchar_t* name,
                                 const wchar_t* value);
// The child's named property as an integer; the default when anything is missing or the get fails.
int GetChildUIPropertyInt(IUIComponent* parent, const wchar_t* childId, const wchar_t* name, int defaultValue);
// Takes the BSTR and frees it in every case; E_FAIL when an argument or the child is missing.
HRESULT SetChildPropertyBstrById(IUIComponent* parent, const wchar_t* childId, LONG id, BSTR value);
// The child's named property as text; the default when anything is missing or the get fails; a
// value that cannot be turned into text raises a COM error.
CString GetChildPropertyText(IUIComponent* parent, const wchar_t* childId, const wchar_t* name,
                             const CString& defaultValue);
// The same under the name the login pages use.
inline CString GetChildUIPropertyString(IUIComponent* parent, const wchar_t* childId, const wchar_t* name,
                                        const CString& defaultValue) {
  return GetChildPropertyText(parent, childId, name, defaultValue);
}
// IUIComponent::GetHwnd; 0 for a null component.
HWND GetUIComponentHwnd(IUIComponent* component);

// ---- menu trees (keyed values; a null tree raises E_POINTER as zq::ComErrEx) -------------------
void PutXParamX(IXParam* tree, int x);                       // "x", VT_I4
void PutXParamY(IXParam* tree, int y);                       // "y", VT_I4
void PutXParamEventPointPtr(IXParam* tree, IUIEventPoint* point);  // "EventPointPtr", a pointer
void PutXParamDoModal(IXParam* tree, SHORT value);
void PutXParamAlpha(IXParam* tree, int alpha);                // "Alpha", VT_INT           // "DoModal", VT_I2

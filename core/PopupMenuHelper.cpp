// The pop-up menu owner.
#include "core/PopupMenuHelper.h"

#include <cwctype>

#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"

namespace {
// Both strings advance together until one ends, so the last comparison is true only when both end
// at once: "menu" against "MENUBAR" passes four letters, then compares the terminator with "B" and
// gives false.
bool SameIdNoCase(const wchar_t* a, const wchar_t* b) {
  for (; *a && *b; ++a, ++b)
    if (std::towlower(*a) != std::towlower(*b)) return false;
  return *a == *b;
}
}  // namespace

CPopupMenuHelper::~CPopupMenuHelper() = default;

bool CPopupMenuHelper::Load(LONG owner, const wchar_t* layoutPath, const wchar_t* rootId) {
  // Dropping the old menu first means that a load yielding nothing leaves the member empty, and
  // the other methods then take their no-menu exits.
  m_spMenu = nullptr;
  IUIComponentPtr menu;
  CUIHelper::LoadUIComponent2(owner, layoutPath, rootId, nullptr, nullptr, &menu);
  m_spMenu = menu;
  // Path and root id are stored even when no menu was loaded.
  m_bstrLayoutPath = layoutPath;
  m_bstrRootId = rootId;
  if (m_spMenu) SetUIPropertyStringById(m_spMenu, 178, layoutPath);
  return static_cast<bool>(m_spMenu);
}

IUIComponentPtr CPopupMenuHelper::GetMenuItem(const wchar_t* id) {
  IUIComponentPtr item;
  if (!m_spMenu || !id) return item;
  m_spMenu->FindChild(id, &item);
  return item;
}

bool CPopupMenuHelper::TrackPopup(LONG x, LONG y, IUIEventPointPtr eventPoint, BOOL modal) {
  if (!m_spMenu) return false;
  IXParam* raw = nullptr;
  CreateXParam(&raw);
  // False makes the smart pointer adopt the reference from CreateXParam without adding another, so
  // it is released exactly once.
  IXParamPtr tree(raw, false);
  PutXParamX(tree, x);
  PutXParamY(tree, y);
  PutXParamEventPointPtr(tree, eventPoint);
  PutXParamDoModal(tree, modal ? VARIANT_TRUE : 0);
  HRESULT hr = m_spMenu->DoCommand(410, tree);
  // Both references are held until DoCommand has returned. The event point is a by-value copy, so
  // the caller's own pointer stays set.
  tree = nullptr;
  eventPoint = nullptr;
  return SUCCEEDED(hr);
}

HRESULT CPopupMenuHelper::AppendItem(const wchar_t* id, const wchar_t* text, const wchar_t* image, LONG height,
                                     const wchar_t* cls, BOOL forceAppend, SHORT noPrefix, SHORT highlight,
                                     SHORT flash) {
  if (!m_spMenu) return static_cast<HRESULT>(0x80030057);
  IXParam* raw = nullptr;
  CreateXParam(&raw);
  IXParamPtr tree(raw, false);
  PutXParamID(tree, id ? id : L"");
  PutXParamStrClass(tree, cls ? cls : L"");
  PutXParamStrText(tree, text ? text : L"");
  PutXParamStrImage(tree, image ? image : L"");
  SetXParamHeight(tree, height);
  PutXParamNoPrefix(tree, noPrefix);
  PutXParamValue(tree, L"Highlight", _variant_t(highlight, VT_I2));
  PutXParamValue(tree, L"Flash", _variant_t(flash, VT_I2));
  // TRUE goes out as 1 here, not as VARIANT_TRUE.
  if (forceAppend) PutXParamValue(tree, L"ForceAppend", _variant_t(static_cast<SHORT>(forceAppend), VT_I2));
  return m_spMenu->DoCommand(405, tree);
}

// Ids are compared without regard to case and the first match wins. A child that cannot be read is
// skipped but still counted, so a match right behind an unreadable first child gives 1.
LONG CPopupMenuHelper::GetItemIndex(const wchar_t* id) {
  if (!m_spMenu || !id) return -1;
  LONG count = 0;
  if (FAILED(m_spMenu->GetChildCount(&count))) return -1;
  for (LONG i = 0; i < count; ++i) {
    IUIComponent* raw = nullptr;
    if (FAILED(m_spMenu->GetChild(i, &raw)) || !raw) continue;
    IUIComponentPtr child(raw, false);
    BSTR childId = nullptr;
    if (FAILED(child->GetID(&childId))) continue;
    // Takes over the BSTR without copying it and frees it at the end of each pass.
    _bstr_t held(childId, false);
    // The length test keeps a null id from being dereferenced; an empty id matches nothing.
    if (held.length() > 0 && SameIdNoCase(static_cast<const wchar_t*>(held), id)) return i;
  }
  return -1;
}

HRESULT CPopupMenuHelper::InsertItem(LONG position, const wchar_t* id, const wchar_t* text, const wchar_t* image,
                                     LONG height, const wchar_t* cls, BOOL forceInsert, SHORT noPrefix) {
  if (!m_spMenu) return static_cast<HRESULT>(0x80030057);
  IXParam* raw = nullptr;
  CreateXParam(&raw);
  IXParamPtr tree(raw, false);
  // The position is passed on as given, with no range check here.
  PutXParamValue(tree, L"Item", _variant_t(static_cast<int>(position), VT_I4));
  PutXParamID(tree, id ? id : L"");
  PutXParamStrClass(tree, cls ? cls : L"");
  PutXParamStrText(tree, text ? text : L"");
  PutXParamStrImage(tree, image ? image : L"");
  SetXParamHeight(tree, height);
  PutXParamNoPrefix(tree, noPrefix);
  if (forceInsert) PutXParamValue(tree, L"ForceInsert", _variant_t(static_cast<SHORT>(forceInsert), VT_I2));
  return m_spMenu->DoCommand(408, tree);
}

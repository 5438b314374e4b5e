// The owner of one pop-up menu component loaded from a layout.
#pragma once
#include "platform/com/com.h"
#include "platform/ui/uibase.h"

class CPopupMenuHelper {
 public:
  CPopupMenuHelper() = default;
  // Around a menu component that exists already (a menu reporting its items).
  explicit CPopupMenuHelper(IUIComponent* menu) : m_spMenu(menu) {}
  // Releases the menu. A shown menu stays up with the UI framework until an item is chosen or it is
  // dismissed; the framework destroys a menu that is neither shown nor held.
  ~CPopupMenuHelper();
  CPopupMenuHelper(const CPopupMenuHelper&) = delete;
  CPopupMenuHelper& operator=(const CPopupMenuHelper&) = delete;

  // Releases any loaded menu, loads the layout's root as a menu (owner: the skin id or owner value)
  // and sets its property 178 to the layout path; true when a menu is loaded.
  bool Load(LONG owner, const wchar_t* layoutPath, const wchar_t* rootId);
  // The menu's item by control id; empty without a menu, without an id or when it is missing.
  IUIComponentPtr GetMenuItem(const wchar_t* id);
  // Shows the menu at the screen point with command 410 ("x", "y", "EventPointPtr" = the receiver
  // of the item commands, "DoModal" VARIANT_TRUE or 0); false without a menu (no tree is made) or
  // when the command fails. The event point reference is released on return.
  bool TrackPopup(LONG x, LONG y, IUIEventPointPtr eventPoint, BOOL modal);
  // Adds an item with command 405 ("ID", "strClass", "strText", "strImage", "Height", and the
  // 16-bit "NoPrefix", "Highlight", "Flash", "ForceAppend" only when forceAppend is set): the
  // command's result; 0x80030057 without a loaded menu.
  HRESULT AppendItem(const wchar_t* id, const wchar_t* text, const wchar_t* image, LONG height, const wchar_t* cls,
                     BOOL forceAppend, SHORT noPrefix, SHORT highlight, SHORT flash);
  // The position of the menu's item with that control id among the menu's items; -1 when it is
  // missing or there is no menu.
  LONG GetItemIndex(const wchar_t* id);
  // Inserts an item at the position with command 408 ("Item", "ID", "strClass", "strText",
  // "strImage", "Height", the 16-bit "NoPrefix", and "ForceInsert" only when forceInsert is set):
  // the command's result; 0x80030057 without a loaded menu.
  HRESULT InsertItem(LONG position, const wchar_t* id, const wchar_t* text, const wchar_t* image, LONG height,
                     const wchar_t* cls, BOOL forceInsert, SHORT noPrefix);
  IUIComponent* GetMenu() const { return m_spMenu; }

 private:
  IUIComponentPtr m_spMenu;
  _bstr_t m_bstrLayoutPath;
  _bstr_t m_bstrRootId;
};

// Rows of the framework's list controls ("list" components): rows made by the client's UI-units
// library, the list's row operations, the comparer a sort takes and the list notification.
//
// A list component answers ISuperListView. Rows are held by the list (one reference each) in
// display order; a notification about a row (event 5041) goes to the list's layout with wParam
// pointing at a SuperListNotify.
#pragma once
#include "platform/ui/listnode.h"
#include "platform/ui/uiinterfaces.h"
#include "platform/zqcore/xparam.h"

// Row kinds of the UI-units library; a row that does not answer its kind counts as
// kSuperListKindUnknown.
constexpr LONG kSuperListKindAddFriend = 32;
constexpr LONG kSuperListKindTribe = 33;
constexpr LONG kSuperListKindInstantMessage = 34;
constexpr LONG kSuperListKindUnknown = 38;
// A row's state flag while it is the list's selection.
constexpr LONG kSuperListStateSelected = 2;

struct ISuperListItem : IUnknown {
  virtual HRESULT GetItemType(LONG* kind) = 0;
  virtual HRESULT SetItemId(BSTR id) = 0;
  virtual HRESULT GetItemId(BSTR* id) = 0;
  // The row's data tree with a reference; null (S_FALSE) when it has none.
  virtual HRESULT GetDataParam(IXParam** param) = 0;
  virtual HRESULT SetDataParam(IXParam* param) = 0;
  // The attached node data with a reference; null (S_FALSE) when none is attached.
  virtual HRESULT GetNodeData(CM_LIST_NODE::_ICMListNodeData** data) = 0;
  virtual HRESULT SetNodeData(CM_LIST_NODE::_ICMListNodeData* data) = 0;
  // Where the row lies in its list (list coordinates).
  virtual HRESULT GetItemRect(RECT* rect) = 0;
  virtual HRESULT SetItemRect(const RECT* rect) = 0;
  // The text the row stands for (an account, for the saved-account rows).
  virtual HRESULT SetItemText(BSTR text) = 0;
  virtual HRESULT GetItemText(BSTR* text) = 0;
  // State flags: kSuperListStateSelected while the list has the row selected.
  virtual HRESULT GetItemState(LONG* state) = 0;
  virtual HRESULT SetItemState(LONG state) = 0;
};
QX_DEFINE_IID(ISuperListItem, "6B0E2F31-8C47-4D2A-9E15-3A7C4B9D0E21");
_COM_SMARTPTR_TYPEDEF(ISuperListItem, __uuidof(ISuperListItem));

// What a row shows.
struct ISuperListItemDataExt : IUnknown {
  virtual HRESULT SetPicture(BSTR path, LONG flags) = 0;
  virtual HRESULT SetTitle(BSTR title) = 0;
  virtual HRESULT SetDescription(BSTR text) = 0;
  virtual HRESULT SetUnreadCount(LONG count) = 0;
  virtual HRESULT SetSpecialAttention(LONG flag) = 0;
  virtual HRESULT SetAtMe(LONG flag) = 0;
  virtual HRESULT GetPicture(BSTR* path) = 0;
  virtual HRESULT GetTitle(BSTR* title) = 0;
  virtual HRESULT GetDescription(BSTR* text) = 0;
  virtual HRESULT GetUnreadCount(LONG* count) = 0;
  virtual HRESULT GetSpecialAttention(LONG* flag) = 0;
  virtual HRESULT GetAtMe(LONG* flag) = 0;
  // The background the row draws in a state (0 normal; 1 to 3 hot, selected, pressed): a colour
  // and an image (may be empty); the two texts and the last value are unused by these rows.
  virtual HRESULT SetStateBackground(LONG state, ULONG colour, BSTR image, BSTR reserved1, BSTR reserved2,
                                     LONG flags) = 0;
};
QX_DEFINE_IID(ISuperListItemDataExt, "7C1F3042-9D58-4E3B-AF26-4B8D5CAE1F32");
_COM_SMARTPTR_TYPEDEF(ISuperListItemDataExt, __uuidof(ISuperListItemDataExt));

// A sort's order: *result 1 places row1 before row2.
struct ISuperListItemCompare : IUnknown {
  virtual HRESULT Compare(ISuperListItem* row1, ISuperListItem* row2, LONGLONG userValue, LONG* result) = 0;
};
QX_DEFINE_IID(ISuperListItemCompare, "8D204153-AE69-4F4C-B037-5C9E6DBF2043");

struct ISuperListView : IUnknown {
  // parent: null for the top level (the only level a headless list has; others give E_NOTIMPL).
  // E_INVALIDARG for a null row or one the list holds already.
  virtual HRESULT AddItem(ISuperListItem* row, ISuperListItem* parent) = 0;
  // S_FALSE when the list does not hold the row.
  virtual HRESULT RemoveItem(ISuperListItem* row) = 0;
  // A stable sort of the top level by the comparer.
  virtual HRESULT SortItems(ISuperListItem* parent, ISuperListItemCompare* compare, LONGLONG userValue) = 0;
  virtual HRESULT GetItemCount(LONG* count) = 0;
  // The row at a display position, with a reference.
  virtual HRESULT GetItem(LONG index, ISuperListItem** row) = 0;
  // The row becomes the only one with kSuperListStateSelected. E_INVALIDARG for a row the list
  // does not hold.
  virtual HRESULT SelectItem(ISuperListItem* row) = 0;
  virtual HRESULT RemoveAllItems() = 0;
  // Lays the rows out one under another, each as high as its rectangle, as wide as the list.
  virtual HRESULT RecalcLayout() = 0;
};
QX_DEFINE_IID(ISuperListView, "9E315264-BF7A-4A5D-C148-6DAF7EC03154");
_COM_SMARTPTR_TYPEDEF(ISuperListView, __uuidof(ISuperListView));

namespace qx::ui {
constexpr LONG kEventListNotify = 5041;  // a list notification: wParam -> SuperListNotify

// Names of list notifications.
inline constexpr wchar_t kListItemClick[] = L"SLVN_ITEM_CLICK";
inline constexpr wchar_t kListAcceptClick[] = L"SLVN_ACCEPT_MOUSE_CLICK";
inline constexpr wchar_t kListIgnoreClick[] = L"SLVN_IGNORE_MOUSE_CLICK";
inline constexpr wchar_t kListAtMeClick[] = L"SLVN_ATME_MOUSE_CLICK";
inline constexpr wchar_t kListConcernClick[] = L"SLVN_CONCERN_MOUSE_CLICK";
}  // namespace qx::ui

// A row that reacts to a click on one of its parts itself (the delete icon of a saved-account
// row). *handled stays FALSE for a part the row does not have.
struct ISuperListItemPart : IUnknown {
  virtual HRESULT OnPartClick(LPCWSTR part, BOOL* handled) = 0;
};
QX_DEFINE_IID(ISuperListItemPart, "AF426375-C08B-4B6E-D259-7EB08FD14265");
_COM_SMARTPTR_TYPEDEF(ISuperListItemPart, __uuidof(ISuperListItemPart));

struct SuperListNotify {
  const wchar_t* name;
  ISuperListItem* row;  // no reference
};

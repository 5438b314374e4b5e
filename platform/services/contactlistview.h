// The client utilities' wrapper of a contact-style list control: its rows at the top level.
#pragma once
#include "platform/ui/superlist.h"

class CContactListViewPtr {
 public:
  CContactListViewPtr() = default;
  // Empty when the component is no list.
  explicit CContactListViewPtr(IUIComponent* list) {
    if (list) list->QueryInterface(__uuidof(ISuperListView), reinterpret_cast<void**>(&view_));
  }
  explicit operator bool() const { return view_ != nullptr; }

  HRESULT AddItem(ISuperListItem* row, ISuperListItem* parent = nullptr) {
    return view_ ? view_->AddItem(row, parent) : E_POINTER;
  }
  HRESULT RemoveItem(ISuperListItem* row) { return view_ ? view_->RemoveItem(row) : E_POINTER; }
  HRESULT SortItems(ISuperListItem* parent, ISuperListItemCompare* compare, LONGLONG userValue) {
    return view_ ? view_->SortItems(parent, compare, userValue) : E_POINTER;
  }
  LONG GetItemCount() const {
    LONG n = 0;
    return view_ && SUCCEEDED(view_->GetItemCount(&n)) ? n : 0;
  }
  ISuperListItemPtr GetItem(LONG index) const {
    ISuperListItem* row = nullptr;
    if (view_) view_->GetItem(index, &row);
    ISuperListItemPtr held;
    held.Attach(row);
    return held;
  }
  // The row becomes the list's only selected one.
  HRESULT SeleteItem(ISuperListItem* row) { return view_ ? view_->SelectItem(row) : E_POINTER; }
  // The first row with the selected state; empty when none is selected.
  ISuperListItemPtr GetSingleSelectedItem() const {
    for (LONG i = 0, n = GetItemCount(); i < n; ++i) {
      ISuperListItemPtr row = GetItem(i);
      LONG state = 0;
      if (row && SUCCEEDED(row->GetItemState(&state)) && (state & kSuperListStateSelected)) return row;
    }
    return nullptr;
  }
  HRESULT RemoveAllItems() { return view_ ? view_->RemoveAllItems() : E_POINTER; }
  HRESULT RecalcLayout() { return view_ ? view_->RecalcLayout() : E_POINTER; }

 private:
  ISuperListViewPtr view_;
};

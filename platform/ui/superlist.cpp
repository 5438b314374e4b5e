// The rows of list components.
#include <algorithm>

#include "platform/ui/internal.h"
#include "platform/ui/winuser.h"

namespace qx::ui::detail {

// Keeps the ordered rows of a list component, holding one reference per row from AddItem until
// RemoveItem or ReleaseRows gives it back. Sorting, selection and layout work on that same vector,
// and calls into rows or a comparer may come back into the list. FireListNotify reports row events
// up the chain of owning layouts.
void Component::ReleaseRows() {
  std::vector<ISuperListItem*> rows;
  // Emptied before any Release, so code run by a row's destruction sees an empty list.
  rows.swap(rows_);
  for (ISuperListItem* r : rows) r->Release();
}

HRESULT Component::AddItem(ISuperListItem* row, ISuperListItem* parent) {
  if (destroyed_) return E_FAIL;
  if (!row) return E_INVALIDARG;
  if (parent) return E_NOTIMPL;
  if (std::find(rows_.begin(), rows_.end(), row) != rows_.end()) return E_INVALIDARG;
  row->AddRef();
  rows_.push_back(row);
  return S_OK;
}

HRESULT Component::RemoveItem(ISuperListItem* row) {
  auto it = std::find(rows_.begin(), rows_.end(), row);
  if (!row || it == rows_.end()) return S_FALSE;
  // Taken out before the Release, which may destroy the row.
  rows_.erase(it);
  row->Release();
  return S_OK;
}

HRESULT Component::SortItems(ISuperListItem* parent, ISuperListItemCompare* compare, LONGLONG userValue) {
  if (destroyed_) return E_FAIL;
  if (!compare) return E_POINTER;
  if (parent) return E_NOTIMPL;
  // The comparer may call back into the list: sort a copy, holding each row.
  std::vector<ISuperListItem*> rows = rows_;
  for (ISuperListItem* r : rows) r->AddRef();
  compare->AddRef();
  std::stable_sort(rows.begin(), rows.end(), [&](ISuperListItem* a, ISuperListItem* b) {
    LONG result = 0;
    // Only a result of exactly 1 puts a before b; a failed comparison counts as a tie, and ties
    // keep their present order.
    return SUCCEEDED(compare->Compare(a, b, userValue, &result)) && result == 1;
  });
  compare->Release();
  // Rows removed while sorting stay removed; the others take the sorted order.
  std::vector<ISuperListItem*> sorted;
  for (ISuperListItem* r : rows)
    if (std::find(rows_.begin(), rows_.end(), r) != rows_.end()) sorted.push_back(r);
  // Rows added during the sort go to the end. If A, B, C sort to C, B, A while the comparer
  // removes B and adds D, the list becomes C, A, D.
  for (ISuperListItem* r : rows_)
    if (std::find(sorted.begin(), sorted.end(), r) == sorted.end()) sorted.push_back(r);
  rows_.swap(sorted);
  // Drops only the references taken for the sort; the list's own are untouched by the reordering.
  for (ISuperListItem* r : rows) r->Release();
  return S_OK;
}

HRESULT Component::GetItemCount(LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(rows_.size());
  return S_OK;
}

HRESULT Component::GetItem(LONG index, ISuperListItem** row) {
  if (!row) return E_POINTER;
  *row = nullptr;
  if (index < 0 || index >= static_cast<LONG>(rows_.size())) return E_INVALIDARG;
  *row = rows_[static_cast<size_t>(index)];
  (*row)->AddRef();
  return S_OK;
}

HRESULT Component::SelectItem(ISuperListItem* row) {
  if (destroyed_) return E_FAIL;
  if (!row || std::find(rows_.begin(), rows_.end(), row) == rows_.end()) return E_INVALIDARG;
  for (ISuperListItem* r : rows_) {
    LONG state = 0;
    r->GetItemState(&state);
    // Other state bits survive: 3 becomes 1 on deselection, and a row already in the right state
    // gets no call.
    const LONG next = r == row ? (state | kSuperListStateSelected) : (state & ~kSuperListStateSelected);
    if (next != state) r->SetItemState(next);
  }
  return S_OK;
}

HRESULT Component::RemoveAllItems() {
  ReleaseRows();
  return S_OK;
}

HRESULT Component::RecalcLayout() {
  if (destroyed_) return E_FAIL;
  RECT list{};
  GetClientRect(hwnd_, &list);
  LONG y = 0;
  for (ISuperListItem* r : rows_) {
    RECT rect{};
    // A row that gives no rectangle is skipped and takes up no space. Heights 20 and 30 otherwise
    // end up at 0 to 20 and 20 to 50.
    if (FAILED(r->GetItemRect(&rect))) continue;
    const LONG height = rect.bottom - rect.top;
    RECT placed{0, y, list.right, y + height};
    r->SetItemRect(&placed);
    y += height;
  }
  return S_OK;
}

void Component::FireListNotify(const wchar_t* name, ISuperListItem* row) {
  if (destroyed_) return;
  // A handler may drop the last outside reference to the list or the row, so both are held until
  // the walk ends.
  AddRef();
  if (row) row->AddRef();
  SuperListNotify notify{name, row};
  LONG r = 0;
  // Goes outward from the nearest owner until one handles the event or the list is destroyed.
  for (Component* o = SinkOwner(); o && !destroyed_;) {
    o->AddRef();
    bool handled = DispatchTo(o, qx::ui::kEventListNotify, reinterpret_cast<WPARAM>(&notify), 0, &r);
    // Read while o is still held, because the Release below may free it.
    Component* up = o->parent_ ? o->parent_->SinkOwner() : nullptr;
    o->Release();
    if (handled) break;
    o = up;
  }
  if (row) row->Release();
  Release();
}

}  // namespace qx::ui::detail

/*
 * Keeps the rows of a list control in step with a map of pending chat items. UpdateItems comes
 * first and takes the new set, dropping rows whose id is gone; RefreshListItems then makes the
 * missing rows, fills them through the setters and sorts the list with the comparer. The setters
 * receive a bare row, so they go from its id back to m_entries to learn the kind. m_csEntries
 * guards that map and is entered again by the same thread during a refresh, which a Windows
 * critical section allows.
 */
#include "ChatDlgMgr/ChatFloatListView.h"

#include <vector>

#include "core/ListUserNodeData.h"
#include "core/Options.h"
#include "core/UiText.h"
#include "core/XParamHelpers.h"
#include "platform/services/imcu.h"
#include "platform/services/tribeutils.h"

namespace {

// Maps the item's uType to the row kind of the list control. 0 means there is no such kind and
// makes CreateRow refuse the item.
LONG RowKindOf(UINT type) {
  switch (type) {
    case CChatFloatMsgMgr::kInstantMessages: return kSuperListKindInstantMessage;
    case CChatFloatMsgMgr::kAddFriend: return kSuperListKindAddFriend;
    case CChatFloatMsgMgr::kTribe: return kSuperListKindTribe;
    default: return 0;
  }
}

LONG RowKind(ISuperListItem* row) {
  LONG kind = kSuperListKindUnknown;
  if (FAILED(row->GetItemType(&kind))) kind = kSuperListKindUnknown;
  return kind;
}

// The id arrives as a BSTR that has to be freed here once it is copied. A null row, a failed call
// and a null BSTR all give an empty string.
CString RowId(ISuperListItem* row) {
  BSTR id = nullptr;
  if (!row || FAILED(row->GetItemId(&id))) return CString();
  CString s(id ? id : L"");
  SysFreeString(id);
  return s;
}

// The row's data interface through its node data; empty when a link is missing.
ISuperListItemDataExtPtr DataOf(ISuperListItem* row) {
  if (!row) return nullptr;
  CM_LIST_NODE::_ICMListNodeData* raw = nullptr;
  if (FAILED(row->GetNodeData(&raw)) || !raw) return nullptr;
  // Adopts the reference from GetNodeData without a further AddRef, so each return below gives it
  // back.
  IUnknownPtr hold;
  hold.Attach(raw);
  auto* node = dynamic_cast<CM_LIST_NODE::_CMListUserNodeData_T*>(raw);
  if (!node || !node->GetRow()) return nullptr;
  ISuperListItemDataExtPtr data;
  node->GetRow()->QueryInterface(__uuidof(ISuperListItemDataExt), reinterpret_cast<void**>(&data));
  return data;
}

}  // namespace

CChatFloatListView_Helper::CChatFloatListView_Helper(IUIComponent* listControl) : m_listView(listControl) {
  InitializeCriticalSection(&m_csEntries);
}

CChatFloatListView_Helper::~CChatFloatListView_Helper() {
  {
    // The inner scope ends the lock before the critical section is deleted; leaving a deleted
    // section is undefined.
    CAutoLock lock(m_csEntries);
    m_entries.clear();
  }
  DeleteCriticalSection(&m_csEntries);
}

// items is a by-value copy that gets used up: ids already known are updated and erased from it, so
// what remains is new. With entries A, B and items B, C, row A is removed, B keeps its row with
// new data, and C gets an entry with an empty row for RefreshListItems to make.
void CChatFloatListView_Helper::UpdateItems(ChatPromptItemMap items) {
  CAutoLock lock(m_csEntries);
  for (auto it = m_entries.begin(); it != m_entries.end();) {
    auto found = items.find(it->first);
    if (found != items.end()) {
      it->second.item = found->second;
      items.erase(found);
      ++it;
      continue;
    }
    if (it->second.row) m_listView.RemoveItem(it->second.row);
    it = m_entries.erase(it);
  }
  for (auto& [id, item] : items) m_entries[id] = FloatListEntry{item, nullptr};
}

// entry.row is set last, once the control has accepted the row. A failure on the way leaves it
// empty, and the next RefreshListItems tries again.
bool CChatFloatListView_Helper::CreateRow(FloatListEntry& entry, IUIComponent* parent) {
  const LONG kind = RowKindOf(entry.item.uType);
  if (kind == 0) return false;
  ISuperListItemPtr row;
  row.Attach(static_cast<ISuperListItem*>(CreateContactListViewItem(kind, reinterpret_cast<LONG_PTR>(parent))));
  if (!row) return false;
  CM_LIST_NODE::_CMListUserNodeData_T* node = CreateListUserNodeData();
  row->SetItemId(_bstr_t(entry.item.strId.GetString()));
  IXParam* data = nullptr;
  if (FAILED(row->GetDataParam(&data)) || !data) {
    row->SetDataParam(NewXParamPtr());
  } else {
    // The tree was fetched just to see whether the row has one, so its reference is dropped at
    // once.
    data->Release();
  }
  row->SetNodeData(node);
  // Row and node are linked both ways, because DataOf goes from a row to its node and then asks
  // the node for its row.
  node->SetRow(row);
  node->Release();
  if (FAILED(m_listView.AddItem(row, nullptr))) return false;
  entry.row = row;
  return true;
}

void CChatFloatListView_Helper::RefreshListItems(IUIComponent* parent) {
  {
    CAutoLock lock(m_csEntries);
    for (auto& [id, entry] : m_entries) {
      // An entry whose row can't be made is passed over; the others are still filled.
      if (!entry.row && !CreateRow(entry, parent)) continue;
      const ChatPromptItem& item = entry.item;
      ISuperListItem* row = entry.row;
      switch (item.uType) {
        case CChatFloatMsgMgr::kInstantMessages:
          SetPicture(row);
          SetTitle(row);
          SetDescription(row, item.strDesc);
          SetUnreadCount(row, item.lUnReadNum);
          break;
        case CChatFloatMsgMgr::kAddFriend:
          SetPicture(row);
          SetTitle(row);
          break;
        case CChatFloatMsgMgr::kTribe:
          SetPicture(row);
          SetTitle(row);
          SetDescription(row, item.strDesc);
          SetAtMe(row, item.bAtMe);
          SetConcern(row, item.bConcern);
          SetUnreadCount(row, item.lUnReadNum);
          break;
        default:
          break;
      }
    }
  }
  // Outside the lock: the comparer takes it again for each row.
  auto* compare = new CChatFloatListItemCompare(this);
  m_listView.SortItems(nullptr, compare, 0);
  // Gives back the creator's reference, with which m_refs starts. The comparer holds a plain
  // pointer to this model and must not be used after the model is gone.
  compare->Release();
}

// Copies the entry out under the lock, so the caller's item outlives a later UpdateItems. On
// false, item is left untouched.
bool CChatFloatListView_Helper::GetItemData(ISuperListItem* row, ChatPromptItem& item) const {
  if (!row) return false;
  const CString id = RowId(row);
  CAutoLock lock(m_csEntries);
  auto it = m_entries.find(id);
  if (it == m_entries.end()) return false;
  item = it->second.item;
  return true;
}

UINT CChatFloatListView_Helper::GetItemType(const CString& id) const {
  CAutoLock lock(m_csEntries);
  auto it = m_entries.find(id);
  return it == m_entries.end() ? 0 : it->second.item.uType;
}

void CChatFloatListView_Helper::SetPicture(ISuperListItem* row) {
  const CString id = RowId(row);
  const UINT type = GetItemType(id);
  ISuperListItemDataExtPtr data = DataOf(row);
  if (!data) return;
  CString picture;
  if (type == CChatFloatMsgMgr::kInstantMessages || type == CChatFloatMsgMgr::kAddFriend) {
    picture = IMCM_GetPortraitEx(id, 1, 0, 0, 1, 1, 1);
  } else if (type == CChatFloatMsgMgr::kTribe) {
    picture = IMT_GetPortrait2(id, 1);
  }
  data->SetPicture(_bstr_t(picture.GetString()), 0);
}

void CChatFloatListView_Helper::SetTitle(ISuperListItem* row) {
  const CString id = RowId(row);
  const UINT type = GetItemType(id);
  ISuperListItemDataExtPtr data = DataOf(row);
  if (!data) return;
  CString title;
  if (type == CChatFloatMsgMgr::kInstantMessages) {
    // For this kind the id is already the display text, as ReadInstantMessageItems sets it.
    title = id;
  } else if (type == CChatFloatMsgMgr::kAddFriend) {
    title = IMCM_GetDispName(id);
    const CString format = LoadUiTextOrEmpty(L"chatfloat.addfriend");
    // Without a name or a format text the title stays the bare name, which may be empty.
    if (!title.IsEmpty() && !format.IsEmpty()) title = FormatTextChecked(format, {title});
  } else if (type == CChatFloatMsgMgr::kTribe) {
    title = IMT_GetTribeName(id);
  }
  data->SetTitle(_bstr_t(title.GetString()));
}

// Acts on tribe rows alone: for another kind, or a row without an entry, the call does nothing.
// SetAtMe and SetConcern apply the same test.
void CChatFloatListView_Helper::SetDescription(ISuperListItem* row, const CString& text) {
  if (GetItemType(RowId(row)) != CChatFloatMsgMgr::kTribe) return;
  if (ISuperListItemDataExtPtr data = DataOf(row)) data->SetDescription(_bstr_t(text.GetString()));
}

void CChatFloatListView_Helper::SetAtMe(ISuperListItem* row, INT32 flag) {
  if (GetItemType(RowId(row)) != CChatFloatMsgMgr::kTribe) return;
  if (ISuperListItemDataExtPtr data = DataOf(row)) data->SetAtMe(flag);
}

void CChatFloatListView_Helper::SetConcern(ISuperListItem* row, INT32 flag) {
  if (GetItemType(RowId(row)) != CChatFloatMsgMgr::kTribe) return;
  if (ISuperListItemDataExtPtr data = DataOf(row)) data->SetSpecialAttention(flag);
}

void CChatFloatListView_Helper::SetUnreadCount(ISuperListItem* row, LONG count) {
  if (GetItemType(RowId(row)) == 0) return;
  if (ISuperListItemDataExtPtr data = DataOf(row)) data->SetUnreadCount(count);
}

// ---- the comparer -------------------------------------------------------------------------------

HRESULT CChatFloatListItemCompare::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IUnknown && riid != __uuidof(ISuperListItemCompare)) return E_NOINTERFACE;
  *ppv = static_cast<ISuperListItemCompare*>(this);
  AddRef();
  return S_OK;
}

// The count is kept in n because m_refs no longer exists after the delete.
ULONG CChatFloatListItemCompare::Release() {
  ULONG n = --m_refs;
  if (n == 0) delete this;
  return n;
}

// Within a kind the later time wins: 500 against 300 gives 1, the reverse gives 0, and equal times
// give 0 both ways. Across kinds, an instant message beats the rest and a tribe beats an
// add-friend request.
HRESULT CChatFloatListItemCompare::Compare(ISuperListItem* row1, ISuperListItem* row2, LONGLONG, LONG* result) {
  if (!result) return E_POINTER;
  *result = 0;
  ChatPromptItem item1, item2;
  // A row without an entry can't be ranked; the result stays 0 and the sort goes on without an
  // error.
  if (!row1 || !row2 || !m_model || !m_model->GetItemData(row1, item1) || !m_model->GetItemData(row2, item2))
    return S_OK;
  const LONG k1 = RowKind(row1), k2 = RowKind(row2);
  if (k1 == k2) {
    *result = item1.timeLasting > item2.timeLasting ? 1 : 0;
  } else {
    *result = k1 == kSuperListKindInstantMessage || (k1 == kSuperListKindTribe && k2 == kSuperListKindAddFriend) ? 1 : 0;
  }
  return S_OK;
}

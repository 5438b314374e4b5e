// The model behind the float list's list control: per item id, the float item and the row made
// for it. It brings the rows in line with a new set of items, fills them by kind and sorts them
// (instant messages first, then tribes, then add-friend requests; the latest first within a kind).
#pragma once
#include <map>

#include "ChatDlgMgr/ChatFloatMsgMgr.h"
#include "platform/base/sync.h"
#include "platform/services/contactlistview.h"

struct FloatListEntry {
  ChatPromptItem item;
  ISuperListItemPtr row;  // empty until made
};

class CChatFloatListView_Helper {
 public:
  explicit CChatFloatListView_Helper(IUIComponent* listControl);
  ~CChatFloatListView_Helper();
  CChatFloatListView_Helper(const CChatFloatListView_Helper&) = delete;
  CChatFloatListView_Helper& operator=(const CChatFloatListView_Helper&) = delete;

  // Entries take the new items; an id that is gone loses its row at once.
  void UpdateItems(ChatPromptItemMap items);
  // Makes the missing rows, fills every row and sorts the list.
  void RefreshListItems(IUIComponent* parent);
  bool GetItemData(ISuperListItem* row, ChatPromptItem& item) const;
  // The entry's kind; 0 for an id that is no entry.
  UINT GetItemType(const CString& id) const;

 private:
  bool CreateRow(FloatListEntry& entry, IUIComponent* parent);
  void FillRow(ISuperListItem* row);
  void SetPicture(ISuperListItem* row);
  void SetTitle(ISuperListItem* row);
  void SetDescription(ISuperListItem* row, const CString& text);
  void SetAtMe(ISuperListItem* row, INT32 flag);
  void SetConcern(ISuperListItem* row, INT32 flag);
  void SetUnreadCount(ISuperListItem* row, LONG count);

  CContactListViewPtr m_listView;
  std::map<CString, FloatListEntry> m_entries;
  mutable CRITICAL_SECTION m_csEntries;
};

// The sort of the float list: *result 1 puts row1 first.
class CChatFloatListItemCompare final : public ISuperListItemCompare {
 public:
  explicit CChatFloatListItemCompare(const CChatFloatListView_Helper* model) : m_model(model) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override;
  HRESULT Compare(ISuperListItem* row1, ISuperListItem* row2, LONGLONG userValue, LONG* result) override;

 private:
  ~CChatFloatListItemCompare() = default;
  std::atomic<ULONG> m_refs{1};
  const CChatFloatListView_Helper* m_model;
};

// The drop list under the account box of the account page: the saved accounts that contain what
// was typed, at most seven rows at a time. The arrow keys typed in the box move through it, Enter
// or a click copies the chosen account into the box. It tells the page by commands to the box's
// parent: 0x81A (sent) the list should show, 0x81B (posted) the box holds the selected account,
// 0x81C (posted) an account was chosen.
#pragma once
#include <map>

#include "core/UIBases.h"
#include "platform/base/cstring.h"
#include "platform/ui/superlist.h"

class CUserSearchListView : public CBusMsgHandler<CUserSearchListView, 0>,
                            public CUIEventImpl<CUserSearchListView>,
                            public CUIMessageFilterImpl<CUserSearchListView> {
 public:
  static constexpr WORD kNotifyShowList = 0x81A;
  static constexpr WORD kNotifySelected = 0x81B;
  static constexpr WORD kNotifyConfirmed = 0x81C;
  static constexpr int kMaxRows = 7;
  // key: where the typed text was found in the account (0 without text); value: site + account.
  using Entries = std::multimap<int, CString>;

  CUserSearchListView();

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  void SetEntries(Entries entries) { m_mapEntries = std::move(entries); }
  void SetRowHeight(int height) { m_nRowHeight = height; }
  void SetEditWindow(HWND edit) { m_hEdit = edit; }

  // Rebuilds the rows from the entries, selects the one at index, sizes and shows the view (without
  // taking the focus from the box). A missing list control raises its COM error.
  void ShowList(int index);
  // False for the view's window and the windows inside it.
  bool IsOutsideView(HWND hwnd) const;
  bool IsCursorOverView() const;

 private:
  typedef void* (*PFN_CreateUserSearchlistItem)();

  IUIComponentPtr FindList() const;
  ISuperListItemPtr CreateItem();
  int GetSelectedIndex() const;
  void SelectAt(int index);
  void ConfirmSelection();
  // The row's account without its site; empty when it cannot be split.
  static CString AccountOf(ISuperListItem* row);
  void Notify(WORD code, bool send);
  static LRESULT OnListKillFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*);

  Entries m_mapEntries;
  int m_nRowHeight = 0;
  HWND m_hEdit = nullptr;
  PFN_CreateUserSearchlistItem m_pfnCreateItem = nullptr;
};

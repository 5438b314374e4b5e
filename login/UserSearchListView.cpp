/*
 * Fills a list control with account rows, turns keys typed in an edit box and clicks on the list
 * into a choice, and reports that choice to the box's parent window. ShowList builds the rows from
 * the stored entries, so entries and row height have to be set first, and the edit window before
 * keys or notifications can work. Arrow keys run from FilterMessage through GetSelectedIndex to
 * SelectAt, while Enter and mouse clicks meet in ConfirmSelection. The root component ties these
 * together: FindList raises a COM error without it.
 */
#include "login/UserSearchListView.h"

#include <algorithm>

#include "core/ComErr.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/ServiceHelpers.h"
#include "platform/services/contactlistview.h"
#include "platform/win/module.h"

QX_DEFINE_LOGGER(g_searchListLog, L"UserSearchListView");

namespace {

constexpr wchar_t kListId[] = L"ID_LISTVIEW_COMMON_SEARCH_LIST";
constexpr ULONG kHotColour = 0xFFF7EB;
constexpr ULONG kNormalColour = 0xFFFFFF;
// The list's event that hides the view: the list lost the keyboard focus.
constexpr UINT kListHideEvent = 8;

// Writes code only when the command comes from the list, so callers may read it only after true.
bool IsFromList(WPARAM record, WORD* code) {
  if (!IsEventFromControl(record, kListId)) return false;
  *code = GetCommandNotifyCode(record);
  return true;
}

}  // namespace

CUserSearchListView::CUserSearchListView()
    : CUIEventImpl<CUserSearchListView>(L"mainframe\\loginusersearchlist.xml", L"ID_WND_COMMON_SEARCH_LOGINUSER_LIST_VIEW") {
  LoadContactListConfig(0);
}

HRESULT CUserSearchListView::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                           LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  switch (event) {
    case qx::ui::kEventCreated:
      if (IsOwnCreateEvent(component, wParam)) {
        SetRootComponent(component);
        // The filter lets this object see key messages addressed to the edit box, a window outside
        // this view. It is registered as a raw pointer and taken out again when the root is
        // destroyed.
        if (IUICore* core = GetUICore()) core->AddUIWin32MessageFilter(static_cast<IUIWin32MessageFilter*>(this));
        if (IUIComponentPtr list = FindChildComponent(component, kListId))
          if (CUIDefaultEventPoint* point = CUICallHelper(list).UIEventPointInterface())
            point->RegisterEvent(kListHideEvent, &CUserSearchListView::OnListKillFocus, 1, this);
      }
      *handled = TRUE;
      return S_OK;
    case qx::ui::kEventDestroyed:
      if (component && component == GetRootComponent()) {
        if (IUICore* core = GetUICore()) core->RemoveUIWin32MessageFilter(static_cast<IUIWin32MessageFilter*>(this));
      }
      break;
    case qx::ui::kEventCommand: {
      WORD code = 0;
      if (!IsFromList(wParam, &code)) break;
      // Releasing either mouse button confirms. Other commands of the list are marked handled too,
      // without any action.
      if (code == WM_LBUTTONUP || code == WM_RBUTTONUP) ConfirmSelection();
      *handled = TRUE;
      return S_OK;
    }
    default:
      break;
  }
  return CUIEventBase::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

// A static callback: context is the this pointer handed over at registration.
LRESULT CUserSearchListView::OnListKillFocus(IUIComponent*, UINT, WPARAM, LPARAM, void* context, BOOL*) {
  static_cast<CUserSearchListView*>(context)->ShowUIComponent(SW_HIDE);
  return 0;
}

// Never returns null: a missing root, a failed search and an empty result all become COM errors,
// which callers catch or pass on.
IUIComponentPtr CUserSearchListView::FindList() const {
  IUIComponent* root = GetRootComponent();
  if (!root) throw zq::ComErrEx(E_POINTER);
  IUIComponentPtr list;
  CheckHResult(root->FindChild(kListId, &list));
  if (!list) throw zq::ComErrEx(E_FAIL);
  return list;
}

ISuperListItemPtr CUserSearchListView::CreateItem() {
  if (!m_pfnCreateItem) {
    // Looked for again on every call until it loads.
    HMODULE module = LoadLibraryExW(GetVersionDir() + L"ZURAVovod.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) return nullptr;
    // The pointer is kept for later calls, so the module has to stay loaded: the function's code
    // lives in it. It is freed only when the export is missing.
    m_pfnCreateItem = reinterpret_cast<PFN_CreateUserSearchlistItem>(GetProcAddress(module, "CreateUserSearchlistItem"));
    if (!m_pfnCreateItem) {
      FreeLibrary(module);
      return nullptr;
    }
  }
  ISuperListItemPtr item;
  // Attach takes over the reference that came with the new item. Assigning it instead would add a
  // second one and leak the item.
  item.Attach(static_cast<ISuperListItem*>(m_pfnCreateItem()));
  return item;
}

void CUserSearchListView::ShowList(int index) {
  IUIComponent* root = GetRootComponent();
  if (!root) return;
  IUIComponentPtr list = FindList();
  CContactListViewPtr rows(list);
  rows.RemoveAllItems();
  CUICallHelper rootCall(root), listCall(list);
  listCall.put_Width(rootCall.get_Width() - 4);
  const _bstr_t hotImage(static_cast<const wchar_t*>(MakeAbsoluteResPath(L"common\\menuitem_hot_center2.png")));
  // The multimap runs by rising key, so accounts matching nearer their start come first: a match
  // at 0 is listed before one at 2. Equal keys keep their insertion order.
  for (const auto& [position, account] : m_mapEntries) {
    ISuperListItemPtr item = CreateItem();
    if (!item) return;
    RECT rect{};
    item->GetItemRect(&rect);
    rect.bottom = rect.top + m_nRowHeight;
    item->SetItemRect(&rect);
    item->SetItemText(_bstr_t(static_cast<const wchar_t*>(account)));
    ISuperListItemDataExtPtr look;
    if (SUCCEEDED(item->QueryInterface(__uuidof(ISuperListItemDataExt), reinterpret_cast<void**>(&look))) && look) {
      for (LONG state : {3, 2, 1}) look->SetStateBackground(state, kHotColour, hotImage, _bstr_t(L""), _bstr_t(L""), 0);
      look->SetStateBackground(0, kNormalColour, _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), 0);
    }
    rows.AddItem(item);
  }
  const int n = static_cast<int>(m_mapEntries.size());
  if (n > 0) {
    if (ISuperListItemPtr selected = rows.GetItem(index)) rows.SeleteItem(selected);
    const int shown = std::min(n, kMaxRows);
    // Height follows the row count up to kMaxRows. With ten entries and rows of 20, seven count:
    // the root gets 144 and the list 141.
    rootCall.put_Height(shown * m_nRowHeight + 4);
    listCall.put_Height(shown * m_nRowHeight + 1);
  } else {
    rootCall.put_Height(8);
    listCall.put_Height(0);
  }
  rows.RecalcLayout();
  // Shown without activation: the account box keeps the focus.
  ShowUIComponent(SW_SHOWNA);
}

// Gives the first row whose state has the selected bit, or -1 when there is none or a COM call
// fails.
int CUserSearchListView::GetSelectedIndex() const {
  try {
    CContactListViewPtr rows(FindList());
    for (LONG i = 0, n = rows.GetItemCount(); i < n; ++i) {
      ISuperListItemPtr row = rows.GetItem(i);
      LONG state = 0;
      if (row && SUCCEEDED(row->GetItemState(&state)) && (state & kSuperListStateSelected)) return i;
    }
  } catch (const _com_error&) {
  }
  return -1;
}

CString CUserSearchListView::AccountOf(ISuperListItem* row) {
  try {
    BSTR text = nullptr;
    if (!row || FAILED(row->GetItemText(&text))) return CString();
    // The false makes the wrapper adopt the string instead of copying it, so it is freed on return
    // and also when the next call throws.
    _bstr_t id(text, false);
    return GetUserIdNick(CreateUserIdObject(id));
  } catch (const _com_error&) {
    return CString();
  }
}

void CUserSearchListView::Notify(WORD code, bool send) {
  HWND parent = m_hEdit ? GetParent(m_hEdit) : nullptr;
  if (!parent || !IsWindow(parent)) return;
  // Packed like a control's own notification: code in the high word, control id in the low one.
  // Code 0x81A from control 5 gives 0x081A0005.
  const WPARAM wParam = (static_cast<WPARAM>(code) << 16) | (static_cast<WPARAM>(GetDlgCtrlID(m_hEdit)) & 0xFFFF);
  if (send) {
    SendMessageW(parent, WM_COMMAND, wParam, 0);
  } else {
    PostMessageW(parent, WM_COMMAND, wParam, 0);
  }
}

void CUserSearchListView::SelectAt(int index) {
  SHORT visible = 0;
  IsUIComponentVisible(&visible);
  HWND parent = m_hEdit ? GetParent(m_hEdit) : nullptr;
  if (!parent || !IsWindow(parent)) return;
  // Sent, not posted: the parent's handler has to finish before the rows are read below, or the
  // count would be that of the old list.
  if (!visible) Notify(kNotifyShowList, true);
  CContactListViewPtr rows(FindList());
  const LONG count = rows.GetItemCount();
  if (count <= 1) return;
  // Wraps at both ends. The remainder keeps the sign of index, hence the correction: with five
  // rows, 5 becomes 0 and -1 becomes 4. The check above also keeps a zero count out of the
  // division.
  index %= count;
  if (index < 0) index += count;
  ISuperListItemPtr row = rows.GetItem(index);
  rows.SeleteItem(row);
  const CString text = AccountOf(row);
  // Checked again because the parent's handler may have run since the first check and could have
  // destroyed the box.
  if (!IsWindow(m_hEdit)) return;
  SetWindowTextW(m_hEdit, text);
  Notify(kNotifySelected, false);
  SetFocus(m_hEdit);
}

void CUserSearchListView::ConfirmSelection() {
  try {
    CContactListViewPtr rows(FindList());
    ISuperListItemPtr row = rows.GetSingleSelectedItem();
    if (!row) return;
    const CString text = AccountOf(row);
    if (IsWindow(m_hEdit)) {
      // Being posted, this is handled once control is back in the message loop, when the box
      // already holds the new text.
      Notify(kNotifyConfirmed, false);
      SetWindowTextW(m_hEdit, text);
      SetFocus(m_hEdit);
    }
    ShowUIComponent(SW_HIDE);
    rows.RemoveAllItems();
  } catch (const _com_error& e) {
    LogWrite(g_searchListLog, 4, L"notify select ok fail: %x", e.Error());
  }
}

HRESULT CUserSearchListView::FilterMessage(const MSG* msg, BOOL* handled) {
  if (!handled) return E_POINTER;
  *handled = FALSE;
  if (!msg || msg->message != WM_KEYDOWN || !m_hEdit || msg->hwnd != m_hEdit) return S_OK;
  try {
    SHORT visible = 0;
    IsUIComponentVisible(&visible);
    switch (msg->wParam) {
      case VK_UP:
      case VK_DOWN: {
        int i = GetSelectedIndex();
        const int step = msg->wParam == VK_UP ? -1 : 1;
        // No selection starts at row 0. A visible list moves one row, so Down on row 2 asks for 3.
        // A hidden list keeps the index, so the first key press just brings it back. Values past
        // either end are left for SelectAt to wrap.
        i = i < 0 ? 0 : (visible ? i + step : i);
        SelectAt(i);
        *handled = TRUE;
        break;
      }
      case VK_RETURN:
        ConfirmSelection();
        *handled = TRUE;
        break;
      case VK_ESCAPE:
        ShowUIComponent(SW_HIDE);
        *handled = TRUE;
        break;
      default:
        break;
    }
  } catch (const _com_error&) {
    *handled = FALSE;
  }
  return S_OK;
}

// Without a view window everything counts as outside, and so does a null hwnd. IsChild covers
// descendants at any depth.
bool CUserSearchListView::IsOutsideView(HWND hwnd) const {
  HWND view = GetHwnd();
  if (!view) return true;
  return !(hwnd && (hwnd == view || IsChild(view, hwnd)));
}

bool CUserSearchListView::IsCursorOverView() const {
  IUIComponent* root = GetRootComponent();
  HWND view = GetHwnd();
  if (!root || !view || !IsWindowVisible(view)) return false;
  POINT pt{};
  GetCursorPos(&pt);
  HWND under = WindowFromPoint(pt);
  LONG count = 0;
  root->GetChildCount(&count);
  for (LONG i = 0; i < count; ++i) {
    IUIComponentPtr child;
    // Children may have windows of their own, and WindowFromPoint then reports those rather than
    // the view, so both are compared.
    if (SUCCEEDED(root->GetChild(i, &child)) && child && GetUIComponentHwnd(child) == under) return true;
  }
  return under == view;
}

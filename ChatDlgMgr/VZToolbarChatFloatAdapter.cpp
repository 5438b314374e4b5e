/*
 * Runs a floating list of pending chat prompts: it loads the window, fills and sizes the list, and
 * turns clicks into opened chats, dropped requests or actions on all items. Registration comes
 * first, since OnAdapterRegister loads the window. The created event then stores the root in
 * m_spWindow and builds m_model on the list control, and the destroyed event clears both. Until
 * the model exists, updates are turned away and row clicks return -1. DispatchEvent is the entry
 * for list notifications and button commands, and passes what it does not handle to the adapter
 * base.
 */
#include "ChatDlgMgr/VZToolbarChatFloatAdapter.h"

#include "ChatDlgMgr/ChatDlgMgr.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/MessageCentreActions.h"
#include "core/MessageHelpers.h"
#include "core/Options.h"
#include "core/SharedRecords.h"
#include "core/XParamHelpers.h"
#include "platform/services/chatservices.h"

QX_DEFINE_LOGGER(g_log, L"VZToolbarChatFloatAdapter");

namespace {

// Used both to build the model at creation and to count rows later, so it must match the control's
// id in the layout.
constexpr wchar_t kListId[] = L"ID_VZTOOLBAR_CHATFLOAT_LISTVIEW";
constexpr LONG kRowHeight = 35;
constexpr LONG kBaseHeight = 46;
constexpr LONG kMaxRows = 12;

void TrackFloatClick() {
  IUacClientPtr client;
  GetUACClient(client);
  TrackUACEvent(client, 26, L"quexo_float", 1);
}

IChatDialogMgrPtr ChatDialogManager() { return GetDefaultService<IChatDialogMgrPtr>(kChatDialogMgrClassId); }
IMessageBoxServicePtr MessageStore() { return GetDefaultService<IMessageBoxServicePtr>(CLSID_MessageBoxService); }

}  // namespace

CVZToolbarChatFloatAdapter::CVZToolbarChatFloatAdapter()
    : CUIAdapterEventImpl<CVZToolbarChatFloatAdapter>(L"mainframe\\VZToolBarChatFloat.xml", L"ID_VZCHATFLOAT_PAGE") {}

HRESULT CVZToolbarChatFloatAdapter::UpdateFloatList(IUnknown* pVal) {
  if (!pVal) return E_INVALIDARG;
  // Items that arrive before the window is created are dropped, not kept for later; the caller has
  // to send them again.
  if (!m_model) return S_FALSE;
  IXParamPtr tree = QueryXParam(pVal);
  if (!tree) return E_NOINTERFACE;
  // Read into a local map first, so a failed read leaves the list as it was.
  ChatPromptItemMap items;
  HRESULT hr = ReadChatPromptItemsXParam(tree, items);
  if (FAILED(hr)) return hr;
  m_model->UpdateItems(std::move(items));
  m_model->RefreshListItems(nullptr);
  return hr;
}

HRESULT CVZToolbarChatFloatAdapter::RecalcFloatList(LONG lVal) {
  // The height grows by row up to 12 rows and then stays: 0 rows give 46, 3 give 46 + 105 = 151,
  // and 12 or more give 46 + 420 = 466.
  const LONG height = lVal < kMaxRows ? kBaseHeight + kRowHeight * lVal : kBaseHeight + kRowHeight * kMaxRows;
  if (!m_spWindow) return S_OK;
  RECT rect{};
  if (FAILED(m_spWindow->GetRect(&rect))) return S_OK;
  // The top edge stays in place, so the float grows and shrinks at its bottom.
  rect.bottom = rect.top + height;
  m_spWindow->SetRect(&rect, 1);
  return S_OK;
}

HRESULT CVZToolbarChatFloatAdapter::OnMouseLeave(HWND) {
  // Hides the window without destroying it, so the model and its items survive until the next
  // showing.
  if (m_spWindow) m_spWindow->Show(0);
  return S_OK;
}

HRESULT CVZToolbarChatFloatAdapter::RegisterAdapter(IUnknown* param) {
  if (m_bRegistered) return E_FAIL;
  return CUIAdapterImpl<CVZToolbarChatFloatAdapter>::RegisterAdapter(param);
}

// Each value is optional: a missing "id" gives "0", a missing "parent" gives null, and a missing
// "width" leaves m_nWidth alone. The id and width are stored before the load so that they are in
// place when the created event applies the width and the destroyed event uses the id.
HRESULT CVZToolbarChatFloatAdapter::OnAdapterRegister(IUnknown* param) {
  IXParamPtr tree = QueryXParam(param);
  INT id = 0;
  if (tree) tree->GetIntByName(L"id", &id);
  m_strId.Format(L"%ld", static_cast<LONG>(id));
  void* parent = nullptr;
  if (tree) tree->GetPointerByName(L"parent", &parent);
  INT width = 0;
  if (tree && SUCCEEDED(tree->GetIntByName(L"width", &width))) m_nWidth = width;
  // The pointer comes out of the tree as void*, so it must have been put in as an IUIComponent*; a
  // pointer to another interface or class would be misread by this cast.
  HRESULT hr = LoadUIComponent(static_cast<IUIComponent*>(parent));
  if (FAILED(hr)) LogWrite(g_log, 4, L"LoadUIComponent failed(%x)", hr);
  return hr;
}

HRESULT CVZToolbarChatFloatAdapter::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam,
                                                  LPARAM lParam, LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  switch (event) {
    case qx::ui::kEventCreated:
      // Creation events of other components go on to the base; taking one as the root would put
      // m_spWindow on the wrong component.
      if (!IsOwnCreateEvent(component, wParam)) break;
      SetRootComponent(component);
      m_spWindow = component;
      // A width of 0 means none was given, and the layout's own width stands.
      if (m_nWidth != 0) CUICallHelper(component).put_Width(m_nWidth);
      if (IUIComponentPtr list = FindChildComponent(component, kListId)) {
        if (!m_model) m_model = std::make_shared<CChatFloatListView_Helper>(list);
      }
      *handled = TRUE;
      return S_OK;
    case qx::ui::kEventDestroyed:
      // The model is built on a control inside the window, so it is let go before the window.
      m_model.reset();
      m_spWindow = nullptr;
      RemoveCoreObject(kVZToolbarChatFloatAdapterClassId, _bstr_t(m_strId.GetString()));
      // On to the adapter base: a float without its window must leave the UI layer too.
      break;
    // For this event wParam is the address of a SuperListNotify; zero carries no notification and
    // goes to the base.
    case qx::ui::kEventListNotify:
      if (!wParam) break;
      *result = OnListNotify(*reinterpret_cast<const SuperListNotify*>(wParam));
      *handled = TRUE;
      return S_OK;
    case qx::ui::kEventCommand:
      if (IsEventFromControl(wParam, L"ID_VZTOOLBAR_READALL_BTN")) {
        OnReadAll();
      } else if (IsEventFromControl(wParam, L"ID_VZTOOLBAR_IGNOREALL_BTN")) {
        OnIgnoreAll();
      } else if (IsEventFromControl(wParam, L"ID_VZTOOLBAR_HISTORYMSG_BTN")) {
        OnHistoryMsg();
      } else {
        break;
      }
      *handled = TRUE;
      return S_OK;
    default:
      break;
  }
  return CUIAdapterEventImpl<CVZToolbarChatFloatAdapter>::DispatchEvent(component, event, hwnd, wParam, lParam,
                                                                        result, handled);
}

LONG CVZToolbarChatFloatAdapter::OnListNotify(const SuperListNotify& notify) {
  // Checked first because building a std::wstring from a null pointer is undefined.
  if (!notify.name) return 0;
  const std::wstring name(notify.name);
  if (name == qx::ui::kListItemClick) {
    TrackFloatClick();
    return OnItemClick(notify.row);
  }
  // Accept and ignore clicks are not tracked, unlike the other three kinds.
  if (name == qx::ui::kListAcceptClick) return OnAcceptClick(notify.row);
  if (name == qx::ui::kListIgnoreClick) return OnIgnoreClick(notify.row);
  if (name == qx::ui::kListAtMeClick) {
    TrackFloatClick();
    return OnAtMeClick(notify.row);
  }
  if (name == qx::ui::kListConcernClick) {
    TrackFloatClick();
    return OnConcernClick(notify.row);
  }
  return 0;
}

// Opens what the row stands for, chosen by its uType. The errors caught here are only logged, so
// the float is hidden whether the opening worked, failed or the row had no data.
LONG CVZToolbarChatFloatAdapter::OnItemClick(ISuperListItem* row) {
  if (!m_model || !row) return -1;
  ChatPromptItem item;
  if (m_model->GetItemData(row, item)) {
    try {
      if (item.uType == CChatFloatMsgMgr::kInstantMessages) {
        // An instant-message row does not pass its own id on, unlike the two other kinds.
        OpenChatDlg(CString());
      } else if (item.uType == CChatFloatMsgMgr::kAddFriend) {
        OpenAddFriendMsg(item.strId);
      } else if (item.uType == CChatFloatMsgMgr::kTribe) {
        IChatRebuildService* rebuild = nullptr;
        GetDefaultInstance(__uuidof(ChatRebuildService), &rebuild);
        if (rebuild) rebuild->Release();
        OpenTribeChatDlg(item.strId);
        if (IMessageBoxServicePtr store = MessageStore())
          store->NotifyChatOpened(1, _bstr_t(item.strId.GetString()), nullptr, 0);
      }
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"OnItemClick: opening failed(%x)", e.Error());
    }
  }
  HideWindow();
  return 0;
}

LONG CVZToolbarChatFloatAdapter::OnAcceptClick(ISuperListItem* row) {
  if (!m_model || !row) return -1;
  ChatPromptItem item;
  // Rows of another kind open nothing, but the float is still hidden.
  if (m_model->GetItemData(row, item) && item.uType == CChatFloatMsgMgr::kAddFriend) OpenAddFriendMsg(item.strId);
  HideWindow();
  return 0;
}

LONG CVZToolbarChatFloatAdapter::ListRowCount() {
  if (!m_spWindow) return 0;
  IUIComponentPtr list = FindChildComponent(m_spWindow, kListId);
  if (!list) return 0;
  try {
    IXParamPtr tree = NewXParamPtr();
    // The tree serves as the reply too: the list is expected to write "ItemCount" into it, and a
    // missing value counts as a failure.
    if (FAILED(list->DoCommand(713, tree))) return -1;
    INT count = -1;
    if (FAILED(tree->GetIntByName(L"ItemCount", &count))) return -1;
    return count;
  } catch (const _com_error&) {
    return -1;
  }
}

LONG CVZToolbarChatFloatAdapter::OnIgnoreClick(ISuperListItem* row) {
  if (!m_model || !row) return -1;
  // Counted before the removal, so the ignored row is included: 1 means it was the last and the
  // float hides below, while 3 keeps it open. A failed count (-1) or a missing list (0) hides it
  // as well.
  const LONG rows = ListRowCount();
  ChatPromptItem item;
  if (m_model->GetItemData(row, item) && item.uType == CChatFloatMsgMgr::kAddFriend) {
    if (IMessageBoxServicePtr store = MessageStore()) store->RemovePendingRequest(_bstr_t(item.strId.GetString()));
  }
  if (rows <= 1) HideWindow();
  return 0;
}

// Shared by the at-me and concern clicks, which differ only in the method name. The dialog shows
// its chat adapter first and then receives the named method with the tribe id in a tree. When no
// dialog comes back, both calls are skipped and the float still hides.
LONG CVZToolbarChatFloatAdapter::OpenTribeAndShow(ISuperListItem* row, const wchar_t* method) {
  if (!m_model || !row) return -1;
  ChatPromptItem item;
  if (m_model->GetItemData(row, item) && item.uType == CChatFloatMsgMgr::kTribe) {
    try {
      IUIAdapterPtr dialog;
      OpenTribeChatDlgEx(TribeChatOpenParam(item.strId), dialog);
      if (dialog) {
        dialog->CallMethod(_bstr_t(L"ShowChatAdapter"), nullptr, nullptr);
        IXParamPtr tree;
        MakeBstrXParam(tree, _bstr_t(item.strId.GetString()));
        dialog->CallMethod(_bstr_t(method), tree, nullptr);
      }
    } catch (const _com_error& e) {
      LogWrite(g_log, 4, L"%s: opening the tribe failed(%x)", method, e.Error());
    }
  }
  HideWindow();
  return 0;
}

LONG CVZToolbarChatFloatAdapter::OnAtMeClick(ISuperListItem* row) { return OpenTribeAndShow(row, L"Tribe_ShowAtMyself"); }
LONG CVZToolbarChatFloatAdapter::OnConcernClick(ISuperListItem* row) { return OpenTribeAndShow(row, L"Tribe_ShowSA"); }

void CVZToolbarChatFloatAdapter::OnReadAll() {
  OpenAllAddFriendMsgs();
  OpenAllTribeMsgs();
  if (IChatDialogMgrPtr manager = ChatDialogManager()) {
    LONG count = 0;
    // The dialog is created only for a count above zero; a failed query is treated as nothing
    // waiting.
    if (SUCCEEDED(manager->GetFirstNotNotifyMsgCount(&count)) && count > 0) manager->CreateEServiceDlg();
  }
  HideWindow();
}

void CVZToolbarChatFloatAdapter::OnIgnoreAll() {
  if (IMessageBoxServicePtr store = MessageStore()) {
    store->RemoveAllPendingRequests();
    // The same call a tribe row's click makes, but with null where that one passes the tribe's id.
    store->NotifyChatOpened(1, nullptr, nullptr, 0);
  }
  // Independent of the store above: if either service is missing, the other is still cleared.
  if (IChatDialogMgrPtr manager = ChatDialogManager()) manager->ClearFirstNotNotifyMsg();
  HideWindow();
}

void CVZToolbarChatFloatAdapter::OnHistoryMsg() {
  // A failure is logged and kept here so that the float is hidden all the same.
  try {
    OpenHisMsgMgr();
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"OpenHisMsgMgr failed(%x)", e.Error());
  }
  HideWindow();
}

void CVZToolbarChatFloatAdapter::HideWindow() { CUIEventBase::ShowUIComponent(0); }

HRESULT CreateVZToolbarChatFloatAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CVZToolbarChatFloatAdapter>(outer, riid, ppv);
}

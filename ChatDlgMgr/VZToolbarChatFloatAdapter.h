// The float that drops from the toolbar's chat button: the pending items (unread instant
// messages, tribes, add-friend requests) as a list, with read-all, ignore-all and history buttons.
// The toolbar's main window creates it under the instance name "1", registers it and hands it the
// items whenever their number changes.
#pragma once
#include <memory>

#include "ChatDlgMgr/ChatFloatListView.h"
#include "core/UIBases.h"
#include "idl/IVZToolbarChatFloatAdapter.h"
#include "platform/com/com.h"

inline const CLSID kVZToolbarChatFloatAdapterClassId = CLSID_VZToolbarChatFloatAdapter;

class CVZToolbarChatFloatAdapter
    : public CBusMsgHandler<CVZToolbarChatFloatAdapter, 1>,
      public CUIAdapterEventImpl<CVZToolbarChatFloatAdapter>,
      public CUIAdapterImpl<CVZToolbarChatFloatAdapter>,
      public IUIMouseLeaveObserver,
      public IVZToolbarChatFloatAdapter,
      public CComCoClass<CVZToolbarChatFloatAdapter, &kVZToolbarChatFloatAdapterClassId> {
 public:
  BEGIN_COM_MAP(CVZToolbarChatFloatAdapter)
    COM_INTERFACE_ENTRY(IVZToolbarChatFloatAdapter)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(IUIMouseLeaveObserver)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIEventPoint)
  END_COM_MAP()

  CVZToolbarChatFloatAdapter();
  static void RegisterBusMessages(BusBase&) {}

  // IVZToolbarChatFloatAdapter
  HRESULT UpdateFloatList(IUnknown* pVal) override;
  HRESULT RecalcFloatList(LONG lVal) override;
  // IUIMouseLeaveObserver
  HRESULT OnMouseLeave(HWND hwnd) override;
  // IUIAdapter: E_FAIL once registered.
  HRESULT RegisterAdapter(IUnknown* param) override;
  // The registration's "id", "parent" and "width", then the window under the parent.
  HRESULT OnAdapterRegister(IUnknown* param) override;

  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;

  // The handlers, with the row the list notification names; -1 without the model or the row.
  LONG OnItemClick(ISuperListItem* row);
  LONG OnAcceptClick(ISuperListItem* row);
  LONG OnIgnoreClick(ISuperListItem* row);
  LONG OnAtMeClick(ISuperListItem* row);
  LONG OnConcernClick(ISuperListItem* row);
  void OnReadAll();
  void OnIgnoreAll();
  void OnHistoryMsg();

  const CString& IdText() const { return m_strId; }
  LONG Width() const { return m_nWidth; }
  std::shared_ptr<CChatFloatListView_Helper> Model() const { return m_model; }

 private:
  LONG OnListNotify(const SuperListNotify& notify);
  // The tribe chat, then the named method on its dialog; for the at-me and special-attention clicks.
  LONG OpenTribeAndShow(ISuperListItem* row, const wchar_t* method);
  // The list's row count as request 713 answers it: -1 when the request fails, 0 without the list.
  LONG ListRowCount();
  void HideWindow();

  IUIComponentPtr m_spWindow;
  CString m_strId;
  LONG m_nWidth = 0;
  std::shared_ptr<CChatFloatListView_Helper> m_model;
};

HRESULT CreateVZToolbarChatFloatAdapter(IUnknown* outer, REFIID riid, void** ppv);

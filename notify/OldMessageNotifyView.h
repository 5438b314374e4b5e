// The subscription and system message viewer (coclass OldMessageNotifyView). The chat dialog
// manager makes it on demand and registers it; from then on it keeps the subscription messages
// handed to it on "im.ui.subscription_message" and shows how many there are in its window.
#pragma once
#include <vector>

#include "core/UIBases.h"
#include "idl/IOldMessageNotifyView.h"
#include "platform/com/com.h"

inline const CLSID kOldMessageNotifyViewClassId = CLSID_OldMessageNotifyView;

class COldMessageNotifyView : public CBusMsgHandler<COldMessageNotifyView, 1>,
                              public CUIAdapterEventImpl<COldMessageNotifyView>,
                              public CUIAdapterImpl<COldMessageNotifyView>,
                              public CComCoClass<COldMessageNotifyView, &kOldMessageNotifyViewClassId> {
 public:
  DECLARE_NOT_AGGREGATABLE(COldMessageNotifyView)
  BEGIN_COM_MAP(COldMessageNotifyView)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
  END_COM_MAP()

  COldMessageNotifyView();
  static void RegisterBusMessages(BusBase& bus);

  // Builds the (hidden) window.
  HRESULT OnAdapterRegister(IUnknown* param) override;
  HRESULT OnAdapterUnregister(IUnknown* param) override;

  void OnSubscriptionMessage(const _bstr_t& msg, IUnknownPtr param);
  size_t MessageCount() const { return m_vecMessages.size(); }

 private:
  std::vector<IUnknownPtr> m_vecMessages;  // GUI thread
};

HRESULT CreateOldMessageNotifyView(IUnknown* outer, REFIID riid, void** ppv);

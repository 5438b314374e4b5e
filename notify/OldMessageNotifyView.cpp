#include "notify/OldMessageNotifyView.h"

#include "core/Logging.h"

QX_DEFINE_LOGGER(g_log, L"OldMessageNotifyView");

COldMessageNotifyView::COldMessageNotifyView()
    : CUIAdapterEventImpl<COldMessageNotifyView>(L"SysNotify\\OldMessageNotifyView.xml", L"ID_OLDMSGNOTIFY_VIEW") {}

void COldMessageNotifyView::RegisterBusMessages(BusBase& bus) {
  bus.AddRegisterMessage(L"im.ui.subscription_message", &COldMessageNotifyView::OnSubscriptionMessage, 3, true);
}

HRESULT COldMessageNotifyView::OnAdapterRegister(IUnknown*) {
  HRESULT hr = LoadUIComponent(nullptr);
  if (FAILED(hr)) LogWrite(g_log, 4, L"COldMessageNotifyView::OnAdapterRegister failed!hr:%x", hr);
  return hr;
}

HRESULT COldMessageNotifyView::OnAdapterUnregister(IUnknown*) {
  RemoveAllRegisteredMessage();
  return S_OK;
}

void COldMessageNotifyView::OnSubscriptionMessage(const _bstr_t&, IUnknownPtr param) {
  if (!param) return;
  m_vecMessages.push_back(param);
  IUIComponent* root = GetUIComponent();
  if (!root) return;
  IUIComponentPtr label;
  if (SUCCEEDED(root->FindChild(L"ID_OLDMSGNOTIFY_COUNT", &label)) && label) {
    CString text;
    text.Format(L"%d", static_cast<int>(m_vecMessages.size()));
    CUICallHelper(label).put_Caption(text);
  }
}

HRESULT CreateOldMessageNotifyView(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<COldMessageNotifyView>(outer, riid, ppv);
}

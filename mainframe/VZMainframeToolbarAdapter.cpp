#include "mainframe/VZMainframeToolbarAdapter.h"

#include "core/BusMessages.h"
#include "core/Logging.h"
#include "platform/services/clientutils.h"

QX_DEFINE_LOGGER(g_log, L"VZMainframeToolbarAdapter");

template <class T>
HRESULT CVZMainframeBaseAdapter<T>::OnAdapterRegister(IUnknown*) {
  HRESULT hr = this->LoadUIComponent(nullptr);
  if (FAILED(hr)) {
    LogWrite(g_log, 4, L"LoadUIComponent failed(%x)", hr);
    return hr;
  }
  if (IUIComponentPtr nick = FindChildComponent(CUIEventBase::GetUIComponent(), L"ID_TITLE_NICK_TEXT"))
    CUICallHelper(nick).put_Caption(VZCU_GetCurrentUserNick());
  CUIEventBase::ShowUIComponent(SW_SHOW);
  return S_OK;
}

template <class T>
bool CVZMainframeBaseAdapter<T>::OnCloseWindow() {
  if (m_bDestroyedByOwner) return false;
  LogWrite(g_log, 2, L"OnCloseWindow: exit requested");
  PostOnDefaultBus(L"im.ui.reqexit");
  return true;
}

template class CVZMainframeBaseAdapter<CVZMainframeToolbarAdapter>;
template class CVZMainframeBaseAdapter<CVZMainframeToolbarVerticalAdapter>;

CVZMainframeToolbarAdapter::CVZMainframeToolbarAdapter()
    : CVZMainframeBaseAdapter<CVZMainframeToolbarAdapter>(L"mainframe\\VZMainframeToolbar.xml", L"ID_MainFrame") {}

CVZMainframeToolbarVerticalAdapter::CVZMainframeToolbarVerticalAdapter()
    : CVZMainframeBaseAdapter<CVZMainframeToolbarVerticalAdapter>(L"mainframe\\VZMainframeToolbarVertical.xml",
                                                                  L"ID_MainFrame") {}

HRESULT CreateVZMainframeToolbarAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CVZMainframeToolbarAdapter>(outer, riid, ppv);
}

HRESULT CreateVZMainframeToolbarVerticalAdapter(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CVZMainframeToolbarVerticalAdapter>(outer, riid, ppv);
}

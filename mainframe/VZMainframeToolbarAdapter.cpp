/*
 * Handles the main toolbar window in a horizontal and a vertical form, which share one template
 * and differ here in their layout file. Registration loads the window, fills in the nickname and
 * then subscribes to prompt-count messages. Each such message reads the current items from the
 * float manager and pushes them to a separate float list adapter, which is registered under this
 * toolbar on first need. A close of the window is turned into an exit request on the bus.
 */
#include "mainframe/VZMainframeToolbarAdapter.h"

#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/Logging.h"
#include "core/XParamHelpers.h"
#include "idl/IVZToolbarChatFloatAdapter.h"
#include "platform/services/clientutils.h"

QX_DEFINE_LOGGER(g_log, L"VZMainframeToolbarAdapter");

namespace {
constexpr LONG kChatFloatWidth = 260;
}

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
  // The null check makes a repeated registration keep the existing manager and not subscribe to
  // the message a second time.
  if (!m_pFloatMsgMgr) {
    m_pFloatMsgMgr = new CChatFloatMsgMgr;  // made with no reference: this one is ours
    m_pFloatMsgMgr->AddRef();
    this->AddRegisterMessage(L"biz.qxchat.promptcnt.update", &CVZMainframeBaseAdapter<T>::OnPromptCountUpdate, 3,
                             true);
  }
  return S_OK;
}

template <class T>
void CVZMainframeBaseAdapter<T>::ReleaseFloatMsgMgr() {
  // The member is cleared before the release, so code that runs during the release already sees
  // null, and a second call does nothing.
  if (CChatFloatMsgMgr* old = std::exchange(m_pFloatMsgMgr, nullptr)) old->Release();
}

template <class T>
void CVZMainframeBaseAdapter<T>::OnPromptCountUpdate(const _bstr_t&, IUnknownPtr) {
  // A message can still arrive after ReleaseFloatMsgMgr has cleared the manager; it is then
  // ignored.
  if (!m_pFloatMsgMgr) return;
  ChatPromptItemMap items;
  m_pFloatMsgMgr->GetFloatItems(items);
  ChatPromptItem latest;
  // The latest tribe item serves the log line only; the list below is built from all the items
  // fetched.
  if (m_pFloatMsgMgr->FindLatestItem(latest, CChatFloatMsgMgr::kTribe))
    LogWrite(g_log, 1, L"OnPromptCountUpdate: latest tribe %s", latest.strId.GetString());
  try {
    IUIAdapterPtr adapter;
    ThrowIfFailed(ZqGetInstance(GetCorePtr(), CLSID_VZToolbarChatFloatAdapter, _bstr_t(L"1"), IID_IUIAdapter,
                                &adapter));
    if (!adapter) ThrowIfFailed(E_POINTER);
    // The result of the query is not checked, so the initial false means that a failed query leads
    // to registration.
    VARIANT_BOOL registered = VARIANT_FALSE;
    adapter->IsAdapterRegistered(&registered);
    if (registered != VARIANT_TRUE) {
      IXParamPtr param = NewXParamPtr();
      param->SetIntByName(L"id", 1);
      // The toolbar's own component becomes the parent, so LoadUIComponent must have succeeded
      // before this point.
      param->SetPointerByName(L"parent", CUIEventBase::GetUIComponent());
      param->SetIntByName(L"width", kChatFloatWidth);
      ThrowIfFailed(adapter->RegisterAdapter(param));
    }
    IVZToolbarChatFloatAdapterPtr floatList = adapter;
    if (!floatList) ThrowIfFailed(E_NOINTERFACE);
    ThrowIfFailed(floatList->UpdateFloatList(MakeChatPromptItemsXParam(items)));
    // The list is filled first and then laid out for the same count: three items give
    // RecalcFloatList(3) and a visible list, none gives 0 and a hidden one.
    floatList->RecalcFloatList(static_cast<LONG>(items.size()));
    // SW_SHOWNA shows the list without activating it, so a new prompt does not take the focus from
    // the window in use.
    adapter->ShowUIComponent(items.empty() ? SW_HIDE : SW_SHOWNA);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"OnPromptCountUpdate: the float list failed(%x)", e.Error());
  }
}

template <class T>
bool CVZMainframeBaseAdapter<T>::OnCloseWindow() {
  // When the owner is destroying the window, no exit is requested and false is returned; otherwise
  // the request is only posted, and the window is not destroyed here.
  if (m_bDestroyedByOwner) return false;
  LogWrite(g_log, 2, L"OnCloseWindow: exit requested");
  PostOnDefaultBus(L"im.ui.reqexit");
  return true;
}

// The template's bodies are in this source file, so both forms must be instantiated here for other
// translation units to link against them.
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

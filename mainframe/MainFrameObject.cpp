#include "mainframe/MainFrameObject.h"

#include <utility>

#include <boost/intrusive_ptr.hpp>

#include "ChatDlgMgr/SendToSomePerson.h"
#include "ChatDlgMgr/TribeProtocolMgr.h"
#include "ChatDlgMgr/TribeShellReceiver.h"
#include "core/CoreAccess.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "core/Logging.h"
#include "core/PerfTraceScope.h"
#include "login/QuexIDRegPage.h"
#include "platform/ui/winuser.h"

QX_DEFINE_LOGGER(g_log, L"MainFrameObject");

namespace {
// The frame's window event that asks for the send-to dialog with an initial id.
constexpr LONG kSendToEvent = 5028;

// The account-id registration page shows the signed-in user's address: its window closes and the
// core forgets it, so the next request makes a page for whoever is signed in then.
void CloseQuexIDRegPage() {
  VARIANT_BOOL exists = VARIANT_FALSE;
  if (FAILED(HasCoreObject(kQuexIDRegPageClassId, _bstr_t(L""), &exists)) || !exists) return;
  IUIAdapterPtr page;
  if (SUCCEEDED(ZqGetInstance(GetCorePtr(), kQuexIDRegPageClassId, _bstr_t(L""), __uuidof(IUIAdapter), &page)) && page)
    page->DestroyUIComponent();
  RemoveCoreObject(kQuexIDRegPageClassId, _bstr_t(L""));
}
}  // namespace

CMainFrameObject::CMainFrameObject()
    : CUIAdapterEventImpl<CMainFrameObject>(L"mainframe\\mainframe.xml", L"ID_ZorQXMainFrame") {}

HRESULT CMainFrameObject::InterfaceSupportsErrorInfo(REFIID riid) {
  return riid == IID_IUIAdapter ? S_OK : S_FALSE;
}

HRESULT CMainFrameObject::OnInitialize() {
  PerfTraceScope scope(1, PerfTraceScope::kPlainTiming, L"MainFrameObject_OnInitialize", {}, L"" __FILE__,
                       L"CMainFrameObject::OnInitialize", __LINE__);
  LogWrite(g_log, 2, L"OnInitialize begin");
  if (m_bTakenDown) return S_FALSE;
  HRESULT hr = LoadUIComponent(nullptr);
  if (FAILED(hr)) return hr;
  m_hFrameWnd = GetHwnd();
  AddRegisterMessage(L"im.service.http.download.req", &CMainFrameObject::OnHttpDownloadReq, 3, false);
  AddRegisterMessage(L"im.ui.diplayassignsend", &CMainFrameObject::OnDisplayAssignSend, 3, false);
  AddRegisterMessage(L"ims.biz.cm.initok", &CMainFrameObject::OnContactManagerInitOK, 3, true);
  AddRegisterMessage(L"im.biz.login.vzlogoutok", &CMainFrameObject::OnLogoutOK, 3, true);
  for (const wchar_t* end : {L"im.biz.login.vzkicked", L"im.biz.login.vzExpired", L"im.biz.login.topIncredible",
                             L"im.biz.login.vzsessionerror", L"im.biz.login.sessionerror"})
    AddRegisterMessage(end, &CMainFrameObject::OnSessionEnd, 3, true);
  LogWrite(g_log, 2, L"OnInitialize end");
  return hr;
}

HRESULT CMainFrameObject::OnAdapterUnregister(IUnknown*) {
  if (m_bTakenDown) return S_FALSE;
  m_bTakenDown = true;
  m_hFrameWnd = nullptr;
  RemoveAllRegisteredMessage();
  ReleaseLoggedInObjects();
  // The window's destroy event unregisters the adapter again; the flag above ends that at once.
  CUIEventBase::DestroyUIComponent();
  return S_OK;
}

HRESULT CMainFrameObject::DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam,
                                        LONG* result, BOOL* handled) {
  if (!result || !handled) return E_FAIL;
  *result = 0;
  *handled = FALSE;
  if (event == qx::ui::kEventCreated) {
    if (IsOwnCreateEvent(component, wParam)) {
      LogWrite(g_log, 2, L"OnCreateComponentFinish begin");
      LogWrite(g_log, 2, L"OnCreateComponentFinish end");
    }
    return S_OK;
  }
  if (event == kSendToEvent) {
    const auto* text = reinterpret_cast<const wchar_t*>(lParam);
    *handled = TRUE;
    ShowSendToDialog(nullptr, text ? CString(text) : CString());
    return S_OK;
  }
  return CUIAdapterEventImpl<CMainFrameObject>::DispatchEvent(component, event, hwnd, wParam, lParam, result, handled);
}

HRESULT CMainFrameObject::FilterMessage(const MSG* msg, BOOL* handled) {
  if (!handled) return E_POINTER;
  *handled = FALSE;
  if (!msg || m_bTakenDown) return S_OK;
  const bool keyDown = msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN;
  if (keyDown && msg->wParam == 'T' && (GetKeyState(VK_CONTROL) & 0x8000) != 0) {
    *handled = TRUE;
    ShowSendToDialog(nullptr, CString());
  }
  return S_OK;
}

void CMainFrameObject::OnHttpDownloadReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender,
                                         VARIANT_BOOL* pbFiltered) {
  if (!m_pDownloadSrv) m_pDownloadSrv = GetDefaultService<IDownloadSrvMgrPtr>(CLSID_DownloadSrvMgr);
  if (!m_pDownloadSrv) return;
  _bstr_t name(msg);
  m_pDownloadSrv->InvokeZqMsg(name.GetBSTR(), param.GetInterfacePtr(), sender.GetInterfacePtr(), pbFiltered);
}

void CMainFrameObject::OnDisplayAssignSend(const _bstr_t&, IUnknownPtr param, IUnknownPtr, VARIANT_BOOL*) {
  IUIComponentPtr parent;
  CString initId;
  if (IXParamPtr tree = QueryXParam(param)) {
    initId = GetXParamStringOrEmpty(tree, L"strInitId");
    try {
      parent = GetXParamObject(tree, L"uiParent");
    } catch (...) {
      parent = nullptr;
    }
  }
  ShowSendToDialog(parent, initId);
}

void CMainFrameObject::ShowSendToDialog(IUIComponent* parent, const CString& initId) {
  boost::intrusive_ptr<CSendToSomePerson> dlg(new (std::nothrow) CSendToSomePerson());
  if (!dlg) return;
  dlg->m_strUserId = initId;
  if (parent) {
    CDialogHelper(parent, kSendToLayout, kSendToDialogId).DoModal(dlg.get(), 0);
  } else {
    CDialogHelper(m_hFrameWnd, kSendToLayout, kSendToDialogId).DoModal(dlg.get(), 0);
  }
}

HRESULT CreateMainFrameObject(IUnknown* outer, REFIID riid, void** ppv) {
  return qx::com::CreateObject<CMainFrameObject>(outer, riid, ppv);
}

void CMainFrameObject::ReleaseLoggedInObjects() {
  if (CTribeShellReceiver* old = std::exchange(m_pTribeShellReceiver, nullptr)) old->Release();
  if (CTribeProtocolManager* old = std::exchange(m_pTribeProtocolMgr, nullptr)) old->Release();
}

void CMainFrameObject::OnContactManagerInitOK(const _bstr_t&, IUnknownPtr) {
  ReleaseLoggedInObjects();
  // Both are made with no reference: these are ours.
  auto* receiver = new CTribeShellReceiver;
  receiver->AddRef();
  m_pTribeShellReceiver = receiver;
  auto* mgr = new CTribeProtocolManager;
  mgr->AddRef();
  m_pTribeProtocolMgr = mgr;
  receiver->AnnounceTribeShellCommands();
}

void CMainFrameObject::OnLogoutOK(const _bstr_t&, IUnknownPtr) {
  ReleaseLoggedInObjects();
  CloseQuexIDRegPage();
}

void CMainFrameObject::OnSessionEnd(const _bstr_t&, IUnknownPtr) { CloseQuexIDRegPage(); }

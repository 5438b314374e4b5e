// The hidden main frame object: created once at start-up and kept for the whole run, the owner of
// the program-wide frame window. RegisterAdapter brings it up (the UI layer then initialises it and
// it loads its hidden window); UnregisterAdapter takes it down at exit.
#pragma once
#include "core/UIBases.h"
#include "idl/IDownloadSrvMgr.h"
#include "platform/com/com.h"

struct MainFrameObject;
QX_DEFINE_IID(MainFrameObject, "9DDD0246-34CE-4EE5-ABB0-62E32DEF7583");
#define CLSID_MainFrameObject __uuidof(MainFrameObject)
inline const CLSID kMainFrameObjectClassId = CLSID_MainFrameObject;

class CTribeProtocolManager;
class CTribeShellReceiver;

class CMainFrameObject : public CBusMsgHandler<CMainFrameObject, 0>,
                         public ISupportErrorInfo,
                         public CUIAdapterEventImpl<CMainFrameObject>,
                         public CUIAdapterImpl<CMainFrameObject>,
                         public CUIMessageFilterImpl<CMainFrameObject>,
                         public CComCoClass<CMainFrameObject, &kMainFrameObjectClassId> {
 public:
  BEGIN_COM_MAP(CMainFrameObject)
    COM_INTERFACE_ENTRY(IMsgHandler)
    COM_INTERFACE_ENTRY(IUIAdapter)
    COM_INTERFACE_ENTRY2(IDispatch, IUIAdapter)
    COM_INTERFACE_ENTRY(ISupportErrorInfo)
    COM_INTERFACE_ENTRY(IUIWin32MessageFilter)
  END_COM_MAP()

  CMainFrameObject();

  // ISupportErrorInfo: S_OK for IUIAdapter only.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override;

  // Loads the hidden frame window and subscribes to what the frame serves.
  HRESULT OnInitialize() override;
  HRESULT OnAdapterUnregister(IUnknown* param) override;

  // Event 5028 (lParam: a wide text, the initial id) opens the send-to dialog without a parent.
  HRESULT DispatchEvent(IUIComponent* component, LONG event, HWND hwnd, WPARAM wParam, LPARAM lParam, LONG* result,
                        BOOL* handled) override;
  // The thread's input: Ctrl+T (key-down or system key-down of 'T' with Control down) opens the
  // send-to dialog with an empty id and no parent, and is handled.
  HRESULT FilterMessage(const MSG* msg, BOOL* handled) override;

  // The frame window (null before OnInitialize and after the object was taken down).
  HWND GetFrameWnd() const { return m_hFrameWnd; }

  // "im.service.http.download.req": handed to the download service as received (dropped while the
  // service cannot be had; the next request asks again).
  void OnHttpDownloadReq(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // "im.ui.diplayassignsend" ("uiParent", "strInitId"): the send-to dialog, modal, owned by the
  // given component or else the frame window.
  void OnDisplayAssignSend(const _bstr_t& msg, IUnknownPtr param, IUnknownPtr sender, VARIANT_BOOL* pbFiltered);
  // The send-to dialog, modal, owned by parent or else the frame window; returns when it closes.
  void ShowSendToDialog(IUIComponent* parent, const CString& initId);
  // "ims.biz.cm.initok": the tribe shell receiver and protocol manager of the new session replace
  // the old ones; the tribe shell verbs are announced.
  void OnContactManagerInitOK(const _bstr_t& msg, IUnknownPtr param);
  // "im.biz.login.vzlogoutok": the logged-in objects go, and the account-id registration page.
  void OnLogoutOK(const _bstr_t& msg, IUnknownPtr param);
  // A kick, an expiry, a sign-out by the server or a session error: the account-id registration
  // page goes (its window and its core instance).
  void OnSessionEnd(const _bstr_t& msg, IUnknownPtr param);
  // The manager of the session (null while nobody is signed in or before the contacts are ready).
  CTribeProtocolManager* GetTribeProtocolManager() const { return m_pTribeProtocolMgr; }
  CTribeShellReceiver* GetTribeShellReceiver() const { return m_pTribeShellReceiver; }

 private:
  HWND m_hFrameWnd = nullptr;
  IDownloadSrvMgrPtr m_pDownloadSrv;
  bool m_bTakenDown = false;
  CTribeProtocolManager* m_pTribeProtocolMgr = nullptr;  // the only lasting reference
  CTribeShellReceiver* m_pTribeShellReceiver = nullptr;  // one reference
  void ReleaseLoggedInObjects();
};

// The class factory's creation function of MainFrameObject.
HRESULT CreateMainFrameObject(IUnknown* outer, REFIID riid, void** ppv);

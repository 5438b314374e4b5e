// The IM side of the login (the classic client's login session) and the account-binding
// component that runs the authentication-code step. Both are outside the layer; the stand-ins
// record every call (no typed code is recorded) and answer S_OK. CancelLogin and the user's close
// of the verification (SubmitSecurityAuth 1, 2) drop an IM login under way (loginservice.h); the
// products, code and check calls are answered on the bus by the simulated IM side (imchallenge.h).
//
// IQXLoginSession: slots 16 (SubmitSecurityAuth), 17 (RequestSecurityCode), 18
// (RequestSecurityProducts) and 23 (CancelLogin); the other slots are placeholders answering
// E_NOTIMPL. IBindAccountService: slots 4 (SetBindId), 6 (SetNetBuffer), 7 (Begin); the same
// object is the component's window (IUIAdapter), whose DestroyUIComponent is recorded. Begin shows
// the window "sim\BindAccount.xml" ("ID_SIM_BINDACCOUNT_WND"): the code typed into
// "ID_SIM_AUTHCODE_INPUT" goes with the request packet to the IM side on "ID_SIM_AUTHCODE_OK"
// (right: the window goes and the login goes on; wrong: "ID_SIM_AUTHCODE_ERROR" says so); the
// user's close cancels the IM login under way.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IXParam;

struct IQXLoginSession : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  virtual HRESULT Reserved8() = 0;
  virtual HRESULT Reserved9() = 0;
  virtual HRESULT Reserved10() = 0;
  virtual HRESULT Reserved11() = 0;
  virtual HRESULT Reserved12() = 0;
  virtual HRESULT Reserved13() = 0;
  virtual HRESULT Reserved14() = 0;
  virtual HRESULT Reserved15() = 0;
  // slot 16: (0, 1, request tree) checks a typed code; (1, 2, tree with an empty text) the user
  // closed the verification window.
  virtual HRESULT SubmitSecurityAuth(LONG action, LONG kind, IXParam* param) = 0;
  // slot 17: have a code (or a matrix position) issued for the authentication type.
  virtual HRESULT RequestSecurityCode(BSTR authType) = 0;
  // slot 18: the verification products of the account.
  virtual HRESULT RequestSecurityProducts() = 0;
  virtual HRESULT Reserved19() = 0;
  virtual HRESULT Reserved20() = 0;
  virtual HRESULT Reserved21() = 0;
  virtual HRESULT Reserved22() = 0;
  // slot 23: stop the IM login under way.
  virtual HRESULT CancelLogin() = 0;
};
QX_DEFINE_IID(IQXLoginSession, "A40190DA-B20A-4BE8-B641-D064495FC3BC");

struct QXLoginSession;
QX_DEFINE_IID(QXLoginSession, "CFFF02C3-F825-4673-8D69-F2BCDD05B2B0");
#define CLSID_QXLoginSession __uuidof(QXLoginSession)

struct IBindAccountService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  // slot 4: the account that needs the authentication code.
  virtual HRESULT SetBindId(BSTR bindId) = 0;
  virtual HRESULT Reserved5() = 0;
  // slot 6: the received network packet of the request (may be null).
  virtual HRESULT SetNetBuffer(IXParam* packet) = 0;
  // slot 7: run the authentication-code step.
  virtual HRESULT Begin(LONG flags) = 0;
};
QX_DEFINE_IID(IBindAccountService, "582B1F5D-D314-43B3-9BD5-D39ABCE8D8A4");

struct BindAccountService;
QX_DEFINE_IID(BindAccountService, "6CD03AD7-F462-4505-86DA-2B900D4FC142");
#define CLSID_BindAccountService __uuidof(BindAccountService)

namespace qx::services {
// ops: "SubmitSecurityAuth" (numbers: action, kind), "RequestSecurityCode" (args: the type),
// "RequestSecurityProducts", "CancelLogin".
std::vector<ServiceCall> GetQXLoginSessionCalls();
// ops: "SetBindId" (args: the id), "SetNetBuffer" (numbers: 1 with a packet, 0 without),
// "Begin" (numbers: the flags), "DestroyUIComponent".
std::vector<ServiceCall> GetBindAccountCalls();
}  // namespace qx::services

#include "platform/services/qxsession.h"

#include "platform/services/adapterbase.h"
#include "platform/services/comobject.h"
#include "platform/services/imchallenge.h"
#include "platform/services/loginservice.h"
#include "platform/zqcore/zqcore.h"

namespace qx::services {
namespace {

CallLog& SessionLog() {
  static auto* log = new CallLog;
  return *log;
}
CallLog& BindLog() {
  static auto* log = new CallLog;
  return *log;
}

class Session final : public ComObject<IQXLoginSession> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }
  HRESULT Reserved7() override { return E_NOTIMPL; }
  HRESULT Reserved8() override { return E_NOTIMPL; }
  HRESULT Reserved9() override { return E_NOTIMPL; }
  HRESULT Reserved10() override { return E_NOTIMPL; }
  HRESULT Reserved11() override { return E_NOTIMPL; }
  HRESULT Reserved12() override { return E_NOTIMPL; }
  HRESULT Reserved13() override { return E_NOTIMPL; }
  HRESULT Reserved14() override { return E_NOTIMPL; }
  HRESULT Reserved15() override { return E_NOTIMPL; }
  HRESULT SubmitSecurityAuth(LONG action, LONG kind, IXParam* param) override {
    SessionLog().Add({"SubmitSecurityAuth", {}, {action, kind}});
    if (action == 1 && kind == 2) {
      CancelImLoginUnderWay();
    } else {
      OnSecurityAuthSubmitted(action, kind, param);
    }
    return S_OK;
  }
  HRESULT RequestSecurityCode(BSTR authType) override {
    SessionLog().Add({"RequestSecurityCode", {Text(authType)}, {}});
    OnSecurityCodeRequested(Text(authType));
    return S_OK;
  }
  HRESULT RequestSecurityProducts() override {
    SessionLog().Add({"RequestSecurityProducts", {}, {}});
    OnSecurityProductsRequested();
    return S_OK;
  }
  HRESULT Reserved19() override { return E_NOTIMPL; }
  HRESULT Reserved20() override { return E_NOTIMPL; }
  HRESULT Reserved21() override { return E_NOTIMPL; }
  HRESULT Reserved22() override { return E_NOTIMPL; }
  HRESULT CancelLogin() override {
    SessionLog().Add({"CancelLogin", {}, {}});
    CancelImLoginUnderWay();
    return S_OK;
  }
};

class BindAccount final : public AdapterStandIn<IBindAccountService> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT SetBindId(BSTR bindId) override {
    BindLog().Add({"SetBindId", {Text(bindId)}, {}});
    return S_OK;
  }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT SetNetBuffer(IXParam* packet) override {
    BindLog().Add({"SetNetBuffer", {}, {packet ? 1 : 0}});
    return S_OK;
  }
  HRESULT Begin(LONG flags) override {
    BindLog().Add({"Begin", {}, {flags}});
    return S_OK;
  }
  HRESULT DestroyUIComponent() override {
    BindLog().Add({"DestroyUIComponent", {}, {}});
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_QXLoginSession,
                              [](REFIID iid, void** ppv) { return HandOut(new Session, iid, ppv); });
    qx::zqcore::RegisterClass(CLSID_BindAccountService,
                              [](REFIID iid, void** ppv) { return HandOut(new BindAccount, iid, ppv); });
  }
} g_registration;

}  // namespace

std::vector<ServiceCall> GetQXLoginSessionCalls() { return SessionLog().Calls(); }
std::vector<ServiceCall> GetBindAccountCalls() { return BindLog().Calls(); }
void ResetQXLoginSessionForTesting() {
  SessionLog().Clear();
  BindLog().Clear();
}

}  // namespace qx::services

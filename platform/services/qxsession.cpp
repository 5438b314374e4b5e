/*
 * Provides two COM classes used during a login and registers both with zqcore at static
 * initialisation. The session object records its working calls and forwards them to the login and
 * challenge functions. The bind-account object shows a window for a picture code: SetBindId has to
 * precede Begin, which displays the id, and SetNetBuffer has to precede the click that submits the
 * code with the packet. The call logs are process-wide, one per class, and outlive the objects.
 */
#include "platform/services/qxsession.h"

#include <algorithm>
#include <string>

#include "platform/services/adapterbase.h"
#include "platform/services/comobject.h"
#include "platform/services/imchallenge.h"
#include "platform/services/loginservice.h"
#include "platform/services/ownwindow.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/qxsession.h"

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
    // Action 1 with kind 2 gives up the login under way and ignores param; other pairs go to the
    // challenge code unchanged.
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

// The component's window asks for the code of the request's picture and hands it to the IM side
// with the request packet; closing it cancels the IM login under way.
class BindAccount final : public AdapterStandIn<IBindAccountService> {
 public:
  ~BindAccount() override {
    // The window was made with a pointer to this object, so it goes first, while the members its
    // handlers use still exist.
    DropWindow(window_);
    SetPacket(nullptr);
  }
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT SetBindId(BSTR bindId) override {
    BindLog().Add({"SetBindId", {Text(bindId)}, {}});
    // Shown by the next Begin; a window already open keeps the former id.
    bindId_ = Text(bindId);
    return S_OK;
  }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT SetNetBuffer(IXParam* packet) override {
    // Only the presence of a packet is recorded, as 1 or 0, not its content.
    BindLog().Add({"SetNetBuffer", {}, {packet ? 1 : 0}});
    SetPacket(packet);
    return S_OK;
  }
  HRESULT Begin(LONG flags) override {
    BindLog().Add({"Begin", {}, {flags}});
    // A window still held is reused, so a second Begin empties the input and the error text
    // instead of opening another.
    if (!window_) window_ = MakeWindow(this, L"sim\\BindAccount.xml", L"ID_SIM_BINDACCOUNT_WND");
    if (!window_) return E_FAIL;
    SetCaption(L"ID_SIM_BINDACCOUNT_ID", bindId_);
    SetCaption(L"ID_SIM_AUTHCODE_INPUT", L"");
    SetCaption(L"ID_SIM_AUTHCODE_ERROR", L"");
    window_->ShowUIComponent(SW_SHOW);
    window_->BringUIComponentToTop(TRUE);
    return S_OK;
  }
  HRESULT DestroyUIComponent() override {
    BindLog().Add({"DestroyUIComponent", {}, {}});
    DropWindow(window_);
    return S_OK;
  }

  bool OnClick(const wchar_t* id) {
    if (std::wstring(id) != L"ID_SIM_AUTHCODE_OK") return false;
    std::wstring code = Caption(L"ID_SIM_AUTHCODE_INPUT");
    const AuthCodeCheck check = OnAuthCodeSubmitted(packet_, code);
    // The typed code is overwritten after its last use; this has to stay below
    // OnAuthCodeSubmitted, which reads it.
    std::fill(code.begin(), code.end(), L'\0');
    if (check == AuthCodeCheck::kRight) {
      // Deferred, because this handler runs on behalf of the very window being dropped.
      DropWindowLater(window_);
    } else {
      SetCaption(L"ID_SIM_AUTHCODE_INPUT", L"");
      // Results other than right or wrong count as an ended request. Either way the window stays
      // open with an empty input.
      SetCaption(L"ID_SIM_AUTHCODE_ERROR", check == AuthCodeCheck::kWrong ? L"The code is wrong. A new code was sent."
                                                                          : L"This code request has ended.");
    }
    return true;
  }
  // A close by the user gives up the login, unlike DestroyUIComponent, which only drops the
  // window.
  void OnUserClose() {
    DropWindowLater(window_);
    CancelImLoginUnderWay();
  }

 private:
  void SetPacket(IXParam* packet) {
    // AddRef comes before Release so that setting the packet already held works: releasing first
    // could destroy it if this were the last reference. Null just lets go of the held packet.
    if (packet) packet->AddRef();
    if (packet_) packet_->Release();
    packet_ = packet;
  }
  // Null without a window, a root component or a child of that id. SetCaption then does nothing
  // and Caption returns an empty string, so their callers need no test.
  IUIComponentPtr Control(const wchar_t* id) const {
    IUIComponentPtr found;
    IUIComponent* root = window_ ? window_->GetUIComponent() : nullptr;
    if (root) root->FindChild(id, &found);
    return found;
  }
  void SetCaption(const wchar_t* id, const std::wstring& text) {
    if (IUIComponentPtr c = Control(id)) CUICallHelper(c).put_Caption(text.c_str());
  }
  std::wstring Caption(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c ? std::wstring(CUICallHelper(c).get_Caption().GetString()) : std::wstring();
  }

  std::wstring bindId_;
  IXParam* packet_ = nullptr;
  OwnWindow<BindAccount>* window_ = nullptr;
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
// Clears only the logs; living objects keep their packet, bind id and window.
void ResetQXLoginSessionForTesting() {
  SessionLog().Clear();
  BindLog().Clear();
}

}  // namespace qx::services

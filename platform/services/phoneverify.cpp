/*
 * Simulates the phone check of a login. BeginSimPhoneVerify starts a wait and keeps a callback,
 * SendCode makes a code for that wait, and VerifyCode compares the typed one and runs the callback
 * on a match. Wrong or untimely input is reported by a posted message while the call itself
 * returns S_OK. The wait, code and callback are one process-wide state, changed under its mutex.
 */
#include "platform/services/phoneverify.h"

#include <algorithm>
#include <mutex>

#include "platform/base/codepage.h"
#include "platform/services/comobject.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/phoneverify.h"

namespace qx::services {
namespace {

struct PhoneState {
  std::mutex mu;
  bool waiting = false;
  std::wstring account;
  std::function<void()> passed;
  std::wstring code;  // the last code sent while the login waits
  unsigned sends = 0;
  CallLog log;
};
PhoneState& P() {
  static auto* p = new PhoneState;
  return *p;
}

// The value sits on the root node itself. Without a tree the message is still posted, with a null
// one.
void PostRootInt(const wchar_t* message, int value) {
  IXParam* tree = NewSimTree();
  IXParamNode* root = nullptr;
  if (tree && SUCCEEDED(tree->GetRoot(&root)) && root) {
    root->SetInt(value);
    root->Release();
  }
  PostSimMessage(message, tree);
  if (tree) tree->Release();
}

class Service final : public ComObject<IPhoneVerifyService> {
 public:
  HRESULT Reserved3() override { return E_NOTIMPL; }
  HRESULT Reserved4() override { return E_NOTIMPL; }
  HRESULT Reserved5() override { return E_NOTIMPL; }
  HRESULT Reserved6() override { return E_NOTIMPL; }

  HRESULT VerifyCode(LONG kind, IUnknown* request) override {
    const std::wstring type = SimChildText(request, L"checkType");
    P().log.Add({"VerifyCode", {type}, {kind}});
    if (kind != 2) return E_INVALIDARG;
    std::wstring typed = SimChildText(request, L"checkCode");
    std::function<void()> passed;
    bool waiting = false;
    bool right = false;
    {
      std::lock_guard<std::mutex> lock(P().mu);
      waiting = P().waiting;
      // The empty-code test makes an empty entry fail while no code has been sent yet.
      right = waiting && type == L"phone" && !P().code.empty() && typed == P().code;
      if (right) {
        // Taken out under the lock but run after it is released, so the callback can start a new
        // wait without deadlocking. Clearing the wait here also makes it run once only.
        passed.swap(P().passed);
        P().waiting = false;
        P().code.clear();
      }
    }
    std::fill(typed.begin(), typed.end(), L'\0');
    if (!waiting) {
      IXParam* tree = NewSimTree();
      if (tree) tree->SetIntByName(L"errcode", -103);
      PostSimMessage(L"im.biz.login.securityloginerror", tree);
      if (tree) tree->Release();
      return S_OK;
    }
    // The wait and its code stay as they are, so the user can try again.
    if (!right) {
      PostSimMessage(L"im.biz.login.vzsendcheckcodeinvalid", nullptr);
      return S_OK;
    }
    if (passed) passed();
    return S_OK;
  }

  HRESULT SendCode(BSTR type) override {
    const std::wstring way = type ? std::wstring(type) : std::wstring();
    P().log.Add({"SendCode", {way}, {}});
    std::wstring account, code;
    {
      std::lock_guard<std::mutex> lock(P().mu);
      if (P().waiting && way == L"phone") {
        // The first send gives 802461, the second 802462; the remainder keeps the result at six
        // digits. Each send replaces the code before it, so only the latest one passes.
        P().code = std::to_wstring(802460 + ++P().sends % 100000);
        code = P().code;
        account = P().account;
      }
    }
    // Still empty when no login waits or the type is not "phone".
    if (code.empty()) {
      PostRootInt(L"im.biz.login.vzsendcheckcodeerror", 129);
      return S_OK;
    }
    SimSay("phone verification code for " + qx::WideToUtf8Std(account) + ": " + qx::WideToUtf8Std(code));
    PostSimMessage(L"im.biz.login.vzsendcheckcodeok", nullptr);
    return S_OK;
  }
};

struct Registration {
  Registration() {
    qx::zqcore::RegisterClass(CLSID_PhoneVerifyService,
                              [](REFIID iid, void** ppv) { return HandOut(new Service, iid, ppv); });
  }
} g_registration;

}  // namespace

// Replaces a wait already running and drops its code, so SendCode must come before a code can
// match.
void BeginSimPhoneVerify(const std::wstring& account, std::function<void()> passed) {
  std::lock_guard<std::mutex> lock(P().mu);
  P().waiting = true;
  P().account = account;
  P().passed = std::move(passed);
  P().code.clear();
}

// Ends the wait without running its callback; the result tells whether there was one.
bool DropSimPhoneVerify() {
  std::lock_guard<std::mutex> lock(P().mu);
  const bool was = P().waiting;
  P().waiting = false;
  P().passed = nullptr;
  P().code.clear();
  return was;
}

std::wstring GetSimPhoneVerifyCode() {
  std::lock_guard<std::mutex> lock(P().mu);
  return P().code;
}

std::vector<ServiceCall> GetPhoneVerifyCalls() { return P().log.Calls(); }

// The drop locks the mutex itself, and that mutex is not recursive, so it runs before the block
// below takes the lock.
void ResetPhoneVerifyForTesting() {
  DropSimPhoneVerify();
  {
    std::lock_guard<std::mutex> lock(P().mu);
    P().sends = 0;
    P().account.clear();
  }
  P().log.Clear();
}

}  // namespace qx::services

// The phone-verification service: sends a login's security code to the account's phone and checks
// the code the user typed. Answers arrive as bus messages.
//
// The stand-in serves the login service's "verify" challenge (loginservice.h): while a login
// waits for it, SendCode("phone") makes a fresh 6-digit code, says it on the console ("sim: phone
// verification code for ACCOUNT: CODE", as the phone would show it) and posts
// "im.biz.login.vzsendcheckcodeok"; with no login waiting it posts
// "im.biz.login.vzsendcheckcodeerror" with the root integer 129 (the session is gone).
// VerifyCode(2, SecurityCheckRequest tree) with the last code sent lets the waiting login go on
// (it ends in "im.biz.login.vzloginok"); another code posts "im.biz.login.vzsendcheckcodeinvalid";
// with no login waiting it posts "im.biz.login.securityloginerror" {"errcode" -103}.
// Calls are recorded ("SendCode" args: the type; "VerifyCode" numbers: the kind, args: the check
// type); a typed code is never recorded.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IPhoneVerifyService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  // slot 7: kind 2 checks the code of the SecurityCheckRequest tree.
  virtual HRESULT VerifyCode(LONG kind, IUnknown* request) = 0;
  // slot 8: sends a code by the given way ("phone").
  virtual HRESULT SendCode(BSTR type) = 0;
};
QX_DEFINE_IID(IPhoneVerifyService, "FDD54791-0124-450F-AFA2-B56995994ED8");

struct PhoneVerifyService;
QX_DEFINE_IID(PhoneVerifyService, "1503CF57-9C79-482B-946B-6A92A9C383AE");
#define CLSID_PhoneVerifyService __uuidof(PhoneVerifyService)

namespace qx::services {
std::vector<ServiceCall> GetPhoneVerifyCalls();
}  // namespace qx::services

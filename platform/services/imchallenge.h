// The simulated IM side's extra checks of a classic login: an account whose "imChallenge" is
// "twice" must pass a second verification before the IM side is in; "authcode" is handed to the
// account-binding step, which sends back the code the person typed. The codes the server would
// send are printed as "sim: " lines, as a phone, a card or the code picture would show them:
//   phone: a new code at every request; dcode and otp: shown when the products are asked for;
//   matrix: positions ["0.A","2.B"], whose card values are printed;
//   authcode: one code with the request, a new one after every wrong answer.
// The driver's "sim.im.products fail|silent" makes the next products request fail or go
// unanswered. Everything runs on the GUI thread (the login session is called from the window).
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "platform/com/unknwn.h"

struct IXParam;

namespace qx::services {

struct ImChallenge {
  std::wstring kind;                   // "twice" or "authcode"; empty: none
  std::vector<std::wstring> products;  // the verification products, in the server's order
  std::wstring phoneNo;
};

// A kind this side asks for ("twice" or "authcode").
bool IsImChallenge(const ImChallenge& challenge);

// Posts "im.biz.login.needsecuritylogin" (twice) with {"bindid"} or "im.biz.login.needauthcode"
// with {"bindid", "NetBufferRecv": the request packet}; passed runs once the right code has been
// submitted.
void BeginImChallenge(const std::wstring& bindId, const ImChallenge& challenge, std::function<void()> passed);
// Drops the challenge under way; false when none was.
bool DropImChallenge();

// The login session's calls.
void OnSecurityProductsRequested();
void OnSecurityCodeRequested(const std::wstring& type);
// (0, 1, request): checks the code; a right one posts "twice_verify.success.token" and lets the
// login go on, a wrong one posts "im.biz.login.verifycodefail".
void OnSecurityAuthSubmitted(LONG action, LONG kind, IXParam* request);

// The account-binding step's answer: the request packet it was given and the typed code. Right:
// the challenge ends and the login goes on; wrong: a new code is sent; a packet of no request
// under way (or none) is not asked.
enum class AuthCodeCheck { kRight, kWrong, kNotAsked };
AuthCodeCheck OnAuthCodeSubmitted(IXParam* packet, const std::wstring& code);

}  // namespace qx::services

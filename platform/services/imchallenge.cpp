/*
 * Plays the server's side of an extra login check, holding one challenge at a time.
 * BeginImChallenge stores the account and a callback and posts the message that asks for
 * verification. The login session then asks for products, requests a code and submits it, or the
 * account-binding step submits a picture code with its packet. A right answer ends the challenge
 * and runs the callback; a wrong one leaves it open for another try. The state has no lock, so all
 * calls must come from one thread.
 */
#include "platform/services/imchallenge.h"

#include <algorithm>
#include <cwctype>
#include <optional>

#include "platform/base/codepage.h"
#include "platform/services/sim/simbus.h"
#include "platform/zqcore/xparam.h"
#include "platform/services/sim/imchallenge.h"

namespace qx::services {
namespace {

// Rows count from 0 here but from 1 on the printed card, so "0.A" is the card's 1.A (47) and "2.B"
// its 3.B (93). Joined in this order they give the answer 4793.
constexpr const wchar_t* kMatrixPositions = L"[\"0.A\",\"2.B\"]";
constexpr const wchar_t* kMatrixAnswer = L"4793";  // the card's values at 1.A and 3.B
constexpr const wchar_t* kDcode = L"135790";
constexpr const wchar_t* kOtp = L"864200";
// The codes the picture of an authentication-code request shows, in turn.
constexpr const wchar_t* kAuthCodes[] = {L"K7P2", L"M4R9", L"T3W6"};

// The counters outlive a single challenge, so codes and packet serials go on from one login to the
// next until ResetImChallengeForTesting.
struct Challenge {
  bool active = false;
  std::wstring bindId;
  ImChallenge asked;
  std::function<void()> passed;
  std::wstring phoneCode;  // the last one sent; empty before any
  int phoneRequests = 0;
  std::optional<std::wstring> nextProducts;  // "fail" or "silent"
  int authRequest = 0;   // the serial of the request packet under way (authcode)
  int authRequests = 0;  // request packets sent this run
  int authCodes = 0;     // codes sent this run
  std::wstring authCode;
};
Challenge& C() {
  static auto* c = new Challenge;
  return *c;
}

std::string Narrow(const std::wstring& s) { return qx::WideToMultiByte(CP_UTF8, s); }

bool Offers(const std::wstring& product) {
  for (const auto& p : C().asked.products)
    if (p == product) return true;
  return false;
}

// A record tree as the layer reads one: one child element per field under the root.
class Record {
 public:
  Record() : tree_(NewSimTree()) {
    // Without a root each field setter does nothing, but Post still sends the message with
    // whatever tree there is.
    if (tree_ && FAILED(tree_->GetRoot(&root_))) root_ = nullptr;
  }
  ~Record() {
    if (root_) root_->Release();
    if (tree_) tree_->Release();
  }
  Record& Text(const wchar_t* name, const std::wstring& value) {
    if (IXParamNode* n = Child(name)) {
      n->SetText(value.c_str(), static_cast<int>(value.size()));
      n->Release();
    }
    return *this;
  }
  Record& Bool(const wchar_t* name, bool value) {
    if (IXParamNode* n = Child(name)) {
      n->SetBool(value ? 1 : 0);
      n->Release();
    }
    return *this;
  }
  Record& Int(const wchar_t* name, int value) {
    if (IXParamNode* n = Child(name)) {
      n->SetInt(value);
      n->Release();
    }
    return *this;
  }
  void Post(const wchar_t* message) { PostSimMessage(message, tree_); }

 private:
  // Returns a named node already attached to the root, with a reference the caller must release,
  // or null if any step failed.
  IXParamNode* Child(const wchar_t* name) {
    IXParamNode* n = nullptr;
    if (!root_ || !root_->CreateNode(&n) || !n) return nullptr;
    if (!n->SetName(name, -1) || !root_->AppendChild(n)) {
      n->Release();
      return nullptr;
    }
    return n;
  }
  IXParam* tree_ = nullptr;
  IXParamNode* root_ = nullptr;
};

void PostPlain(const wchar_t* message) { PostSimMessage(message, nullptr); }

void SendAuthCode() {
  Challenge& c = C();
  // The index wraps round: codes one to three are K7P2, M4R9 and T3W6, and the fourth is K7P2
  // again.
  c.authCode = kAuthCodes[c.authCodes++ % (sizeof(kAuthCodes) / sizeof(kAuthCodes[0]))];
  SimSay("auth code for " + Narrow(c.bindId) + ": " + Narrow(c.authCode));
}

bool SameCodeNoCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towupper(a[i]) != std::towupper(b[i])) return false;
  return true;
}

}  // namespace

bool IsImChallenge(const ImChallenge& challenge) {
  return challenge.kind == L"twice" || challenge.kind == L"authcode";
}

void BeginImChallenge(const std::wstring& bindId, const ImChallenge& challenge, std::function<void()> passed) {
  Challenge& c = C();
  c.active = true;
  c.bindId = bindId;
  c.asked = challenge;
  // A challenge already under way is replaced, and its callback is dropped without being run.
  c.passed = std::move(passed);
  // Forgetting the last phone code keeps one sent for an earlier challenge from passing this one.
  c.phoneCode.clear();
  c.authRequest = 0;
  const bool authCode = challenge.kind == L"authcode";
  IXParam* tree = NewSimTree();
  if (tree) tree->SetStringByName(L"bindid", bindId.c_str());
  if (tree && authCode) {
    // Serials start at 1, which leaves 0 to mean that no request packet is out.
    // OnAuthCodeSubmitted compares this number to tell the current packet from an older one.
    c.authRequest = ++c.authRequests;
    if (IXParam* packet = NewSimTree()) {
      packet->SetIntByName(L"request", c.authRequest);
      tree->SetObjectByName(L"NetBufferRecv", packet);
      packet->Release();
    }
  }
  PostSimMessage(authCode ? L"im.biz.login.needauthcode" : L"im.biz.login.needsecuritylogin", tree);
  if (tree) tree->Release();
  if (authCode) SendAuthCode();
}

bool DropImChallenge() {
  Challenge& c = C();
  if (!c.active) return false;
  c.active = false;
  c.passed = nullptr;
  c.phoneCode.clear();
  c.authRequest = 0;
  // The characters are overwritten first because clear() only resets the length and would leave
  // them in the buffer.
  std::fill(c.authCode.begin(), c.authCode.end(), L'\0');
  c.authCode.clear();
  return true;
}

void OnSecurityProductsRequested() {
  Challenge& c = C();
  if (!c.active) return;
  std::optional<std::wstring> scripted;
  // The swap uses up the scripted behaviour, so it applies to one request and the next is answered
  // normally. A text other than "silent" or "fail" has no effect.
  scripted.swap(c.nextProducts);
  if (scripted && *scripted == L"silent") return;
  if (scripted && *scripted == L"fail") {
    PostPlain(L"im.biz.login.secrityproduceerror");
    return;
  }
  Record r;
  r.Bool(L"isSuccess", true)
      .Bool(L"phone", Offers(L"phone"))
      .Bool(L"dcode", Offers(L"dcode"))
      .Bool(L"pendra", Offers(L"pendra"))
      .Bool(L"otp", Offers(L"otp"))
      .Bool(L"matrix", Offers(L"matrix"))
      .Text(L"phoneNo", c.asked.phoneNo);
  // Adds one element per product, all with the same name, which keeps the order of the list.
  for (const auto& p : c.asked.products) r.Text(L"supprotProductList", p);
  r.Post(L"im.biz.login.secrityproducesuccess");
  // "dcode" and "pendra" share one code, so it is printed once when either is offered.
  if (Offers(L"dcode") || Offers(L"pendra")) SimSay("dynamic code for " + Narrow(c.bindId) + ": " + Narrow(kDcode));
  if (Offers(L"otp")) SimSay("one-time password for " + Narrow(c.bindId) + ": " + Narrow(kOtp));
}

void OnSecurityCodeRequested(const std::wstring& type) {
  Challenge& c = C();
  if (!c.active) return;
  if (type == L"phone" && Offers(L"phone")) {
    // The first request gives 246801 and the second 246802. Only the latest is stored, so a new
    // request makes the earlier code useless.
    c.phoneCode = std::to_wstring(246800 + ++c.phoneRequests);
    Record().Text(L"checkType", type).Bool(L"isSuccess", true).Post(L"im.biz.login.secritygencode");
    SimSay("phone code for " + Narrow(c.bindId) + ": " + Narrow(c.phoneCode));
  } else if (type == L"matrix" && Offers(L"matrix")) {
    Record().Text(L"checkType", type).Bool(L"isSuccess", true).Text(L"matrixPos", kMatrixPositions)
        .Post(L"im.biz.login.secritygencode");
    SimSay("matrix card of " + Narrow(c.bindId) + ": 1.A = 47, 3.B = 93");
  } else {
    // "dcode" and "otp" end here even when offered: their codes were already printed with the
    // product list, so there is nothing to generate.
    Record()
        .Text(L"checkType", type)
        .Bool(L"isSuccess", false)
        .Text(L"message", L"This verification method is not available.")
        .Post(L"im.biz.login.secritygencode");
  }
}

void OnSecurityAuthSubmitted(LONG action, LONG kind, IXParam* request) {
  Challenge& c = C();
  if (!c.active || action != 0 || kind != 1) return;
  const std::wstring type = SimChildText(request, L"checkType");
  std::wstring code = SimChildText(request, L"checkCode");
  bool right = false;
  if (type == L"phone") {
    // Without the empty check, an empty code submitted before any phone request would equal the
    // empty phoneCode and pass.
    right = !c.phoneCode.empty() && code == c.phoneCode;
  } else if (type == L"dcode") {
    right = (Offers(L"dcode") || Offers(L"pendra")) && code == kDcode;
  } else if (type == L"otp") {
    right = Offers(L"otp") && code == kOtp;
  } else if (type == L"matrix") {
    // The submitted positions must match as well as the code, since the answer holds only for
    // these two cells.
    right = Offers(L"matrix") && SimChildText(request, L"matrixPos") == kMatrixPositions && code == kMatrixAnswer;
  }
  std::fill(code.begin(), code.end(), L'\0');
  if (!right) {
    Record()
        .Text(L"checkType", type)
        .Int(L"resultCode", 1)
        .Text(L"err_message", L"The code is wrong.")
        .Post(L"im.biz.login.verifycodefail");
    return;
  }
  std::function<void()> passed;
  // The callback is taken out first because DropImChallenge clears it. It runs last, when the old
  // challenge is gone, so it can begin a new one without that being dropped here.
  passed.swap(c.passed);
  DropImChallenge();
  PostPlain(L"twice_verify.success.token");
  if (passed) passed();
}

AuthCodeCheck OnAuthCodeSubmitted(IXParam* packet, const std::wstring& code) {
  Challenge& c = C();
  INT request = 0;
  // A packet with another serial belongs to an earlier request. It is turned away without using up
  // the current code or sending a new one.
  if (!c.active || c.asked.kind != L"authcode" || !packet || FAILED(packet->GetIntByName(L"request", &request)) ||
      request != c.authRequest)
    return AuthCodeCheck::kNotAsked;
  if (code.empty() || !SameCodeNoCase(code, c.authCode)) {
    // The new code replaces the old one, so typing the previous picture's code again fails too.
    SendAuthCode();
    return AuthCodeCheck::kWrong;
  }
  std::function<void()> passed;
  passed.swap(c.passed);
  DropImChallenge();
  if (passed) passed();
  return AuthCodeCheck::kRight;
}

void SubscribeSimChallengeCommands() {
  SubscribeSim(L"sim.im.products", [](const std::wstring&, IUnknown* param) {
    const std::wstring what = SimRootText(param);
    if (what.empty()) {
      C().nextProducts.reset();
    } else {
      // The text is stored as it comes and judged at the next products request; an empty text
      // cancels what was set before.
      C().nextProducts = what;
    }
  });
}

void ResetImChallengeForTesting() {
  DropImChallenge();
  // With the counters at zero, the next run starts again with phone code 246801, picture code K7P2
  // and packet serial 1.
  C().phoneRequests = 0;
  C().nextProducts.reset();
  C().authRequests = 0;
  C().authCodes = 0;
}

}  // namespace qx::services

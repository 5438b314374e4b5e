// The simulated IM side's second verification of an account marked for it, as the verification
// window meets it through the login session: the request, the products, the codes it prints, the
// checks of what is submitted, the scripted product failures and the cancel.
#include <gtest/gtest.h>

#include <string>

#include "core/BrowserHelpers.h"
#include "core/CoreAccess.h"
#include "login/TwiceVerifyWnd.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/services/qxsession.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/qxsession.h"

namespace {

// Starts a workbench login and then an IM login for one account, and checks over the message bus
// how the IM side challenges it and what it accepts. StartGrace writes the account file, makes
// both logins and fetches session_, so it has to run before Submit or PhoneCode, which go through
// that pointer. The account's imChallenge mark picks the route: "twice" leads to requests and
// submissions on the session, "authcode" to a packet and a picture code that the binding window
// takes. Outcomes are read from spy_ and from the login session's qxLogined flag, after the GUI
// queue has run.
_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));
_COM_SMARTPTR_TYPEDEF(IBindAccountService, __uuidof(IBindAccountService));

class ImChallengeSideTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    // The IM session outlives a test object, so it is reset on both sides of a test. The
    // authentication codes depend on this: after a reset the first request is expected to print
    // K7P2 again.
    qx::services::ResetQXLoginSessionForTesting();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    // The spy goes before the session and the base fixture are taken down, so it does not listen
    // to what their teardown does.
    spy_.reset();
    qx::services::ResetQXLoginSessionForTesting();
    LoginPagesTest::TearDown();
  }
  // grace signs in to the workbench, then her IM side is started as the status menu does.
  void StartGrace(const char* challenge = "twice") {
    // The salt must be the same string as in the JSON below, and the password the same as in the
    // first StartLogin. If one of them is changed alone, the workbench login no longer matches the
    // account.
    const std::string hash = qx::services::LoginPasswordHash(L"0011223344556677", L"pw");
    // The list names phone, matrix, otp and pendra but neither dcode nor email; the product and
    // submission tests count on exactly these four.
    qx::services::SetLoginAccountsFile(WriteFile(
        "accounts.json", std::string("[{\"account\": \"grace\", \"site\": \"dodavero\", \"salt\": \"0011223344556677\", "
                                     "\"sha256\": \"") +
                             hash + "\", \"imChallenge\": \"" + challenge +
                             "\", \"products\": [\"phone\", \"matrix\", \"otp\", \"pendra\"], \"phoneNo\": \"555\"}]"));
    service_ = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
    ASSERT_TRUE(service_);
    // The first start carries site, account and the enciphered password. The second, with 2 as its
    // first argument, leaves them empty and so leans on the account that is already signed in,
    // which is why the order cannot be turned round.
    ASSERT_EQ(service_->StartLogin(1, _bstr_t(L"dodavero"), _bstr_t(L"grace"), _bstr_t(L""),
                                   _bstr_t(qx::services::MakeLoginCipherTextForTesting(L"pw", L"grace").c_str()), 0, 0,
                                   _bstr_t(L"")),
              S_OK);
    // Lets the workbench login finish before the IM start asks for it.
    qx::gui::RunUntilIdle();
    // Drops the workbench login's messages, so the counts in the tests begin with the IM start.
    spy_->Clear();
    ASSERT_EQ(service_->StartLogin(2, _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), 7, 0, _bstr_t(L"")), S_OK);
    qx::gui::RunUntilIdle();
    session_ = GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession);
    ASSERT_TRUE(session_);
  }
  std::wstring Caption(const wchar_t* path) const {
    auto c = driver_.FindControl(path);
    return c ? std::wstring(CUICallHelper(c).get_Caption().GetString()) : std::wstring(L"<none>");
  }
  IXParamPtr LastTree(const wchar_t* name) const {
    qx::zqcore::BusRecord r;
    // Gives null when no message of that name was recorded since the last Clear; callers assert
    // the tree before they read it.
    if (!spy_->Last(name, &r)) return nullptr;
    return QueryXParam(r.param);
  }
  // Packs the answer into the parameter tree that the session takes and runs the queue, so the
  // result is on the spy when this returns. The matrix positions travel as the text of a JSON
  // array, for instance ["0.A","2.B"], and stay empty for the other types. The leading 0, 1 mark
  // an answer; the user's close is sent as 1, 2 in the cancel test.
  void Submit(const wchar_t* type, const wchar_t* code, const wchar_t* matrixPos = L"") {
    SecurityCheckRequest r;
    r.checkType = type;
    r.checkCode = code;
    r.matrixPos = matrixPos;
    IXParamPtr tree;
    ASSERT_EQ(ZqXParamFromClass(&tree, r), S_OK);
    session_->SubmitSecurityAuth(0, 1, tree);
    qx::gui::RunUntilIdle();
  }
  // Asks for a phone code and reads it from the line the side prints.
  std::wstring PhoneCode() {
    ::testing::internal::CaptureStdout();
    session_->RequestSecurityCode(_bstr_t(L"phone"));
    // The queue runs while the output is still captured, so a line printed from a queued task is
    // caught as well.
    qx::gui::RunUntilIdle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string marker = "phone code for dodaverograce: ";
    const size_t at = out.find(marker);
    // An empty string means that no code was printed; the tests assert against it, since an empty
    // code would otherwise be refused for the wrong reason.
    if (at == std::string::npos) return L"";
    // The code is the run of digits right after the marker: a line ending in "dodaverograce: 5512"
    // and a line break gives 5512.
    size_t end = at + marker.size();
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    return qx::Utf8ToWideStd(out.substr(at + marker.size(), end - at - marker.size()));
  }

  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  ILoginServicePtr service_;
  IQXLoginSessionPtr session_;
};

// The bind id is the site directly followed by the account, so "dodavero" and "grace" give
// "dodaverograce".
TEST_F(ImChallengeSideTest, TheImStartAsksForTheSecondVerificationInsteadOfComingIn) {
  StartGrace();
  EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 0u);
  EXPECT_FALSE(qx::services::GetLoginSession().qxLogined);
  IXParamPtr request = LastTree(L"im.biz.login.needsecuritylogin");
  ASSERT_TRUE(request);
  EXPECT_EQ(Text(request, L"bindid"), L"dodaverograce");
}

// The two challenges exclude each other: an authcode account must not also get the request that
// opens the verification window.
TEST_F(ImChallengeSideTest, AuthCodeAccountsGoToTheBindingStep) {
  StartGrace("authcode");
  EXPECT_EQ(spy_->Count(L"im.biz.login.needsecuritylogin"), 0u);
  IXParamPtr request = LastTree(L"im.biz.login.needauthcode");
  ASSERT_TRUE(request);
  EXPECT_EQ(Text(request, L"bindid"), L"dodaverograce");
}

TEST_F(ImChallengeSideTest, ProductsAnswerAsTheWindowReadsThem) {
  StartGrace();
  session_->RequestSecurityProducts();
  qx::gui::RunUntilIdle();
  IXParamPtr tree = LastTree(L"im.biz.login.secrityproducesuccess");
  ASSERT_TRUE(tree);
  SecurityProductResult r;
  ASSERT_EQ(ZqXParamToClass(tree.GetInterfacePtr(), r), S_OK);
  EXPECT_TRUE(r.isSuccess);
  EXPECT_EQ(r.supprotProductList, (std::vector<CString>{L"phone", L"matrix", L"otp", L"pendra"}));
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.phoneNo)), L"555");
  // The two flags follow the account's product list: pendra is named there, dcode is not.
  EXPECT_TRUE(r.pendra);
  EXPECT_FALSE(r.dcode);
}

TEST_F(ImChallengeSideTest, ScriptedProductAnswers) {
  StartGrace();
  // The cases share one login and their order counts. Each script is meant for the next request
  // alone, and the last case, without a script, shows that neither the failure nor the silence
  // lingers. Silent means that neither message comes, so a waiting window hears nothing at all.
  const struct {
    const wchar_t* script;  // null: none
    size_t success, error;
  } cases[] = {{L"fail", 0, 1}, {L"silent", 0, 0}, {nullptr, 1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script ? qx::WideToUtf8Std(c.script) : std::string("none"));
    if (c.script) {
      ASSERT_TRUE(Do(std::wstring(L"post sim.im.products ") + c.script).ok);
    }
    spy_->Clear();
    session_->RequestSecurityProducts();
    qx::gui::RunUntilIdle();
    EXPECT_EQ(spy_->Count(L"im.biz.login.secrityproducesuccess"), c.success);
    EXPECT_EQ(spy_->Count(L"im.biz.login.secrityproduceerror"), c.error);
  }
}

TEST_F(ImChallengeSideTest, WhatIsSubmittedIsChecked) {
  // A matrix code joins the values in the order of the positions: 4793 passes for 0.A and 2.B,
  // while 9347, the same halves swapped, does not. 135790 is right as dcode and wrong as otp, so a
  // code counts only for its own type. The dcode row passes although the account's list does not
  // name dcode.
  const struct {
    const char* name;
    const wchar_t* type;
    const wchar_t* code;  // "phone!": the code the side printed
    const wchar_t* matrixPos;
    bool right;
  } cases[] = {
      {"printed phone code", L"phone", L"phone!", L"", true},
      {"other phone code", L"phone", L"000000", L"", false},
      {"matrix values", L"matrix", L"4793", L"[\"0.A\",\"2.B\"]", true},
      {"matrix values for another position", L"matrix", L"4793", L"[\"1.A\"]", false},
      {"matrix values swapped", L"matrix", L"9347", L"[\"0.A\",\"2.B\"]", false},
      {"one-time password", L"otp", L"864200", L"", true},
      {"dynamic code of the device", L"dcode", L"135790", L"", true},
      {"wrong one-time password", L"otp", L"135790", L"", false},
      {"type not offered", L"email", L"1", L"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A right code leaves the IM side logged in, so each case starts from a fresh fixture;
    // otherwise a later wrong code would still find qxLogined set.
    TearDown();
    SetUp();
    StartGrace();
    std::wstring code = c.code;
    // The phone code is known only once it has been requested, so the marker is replaced here,
    // before the spy is cleared of that request's answer.
    if (code == L"phone!") code = PhoneCode();
    ASSERT_FALSE(code.empty());
    spy_->Clear();
    Submit(c.type, code.c_str(), c.matrixPos);
    // The token and the login go together: a right code gives one of each, a wrong one gives
    // neither and leaves the session logged out.
    EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), c.right ? 1u : 0u);
    EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), c.right ? 1u : 0u);
    EXPECT_EQ(qx::services::GetLoginSession().qxLogined, c.right);
    if (!c.right) {
      // A refusal names the type that was tried, even one the account does not offer, and carries
      // a text to show.
      IXParamPtr fail = LastTree(L"im.biz.login.verifycodefail");
      ASSERT_TRUE(fail);
      VerifyCodeFailInfo f;
      ASSERT_EQ(ZqXParamToClass(fail.GetInterfacePtr(), f), S_OK);
      EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(f.checkType)), c.type);
      EXPECT_EQ(f.resultCode, 1);
      EXPECT_FALSE(f.err_message.IsEmpty());
    }
  }
}

TEST_F(ImChallengeSideTest, EachPhoneRequestSendsANewCodeAndOnlyTheLastCounts) {
  StartGrace();
  const std::wstring first = PhoneCode();
  // Both codes are requested before either is submitted, so the first is already replaced when it
  // is tried.
  const std::wstring second = PhoneCode();
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second);
  IXParamPtr answer = LastTree(L"im.biz.login.secritygencode");
  ASSERT_TRUE(answer);
  GenCodeResult r;
  ZqXParamToClass(answer.GetInterfacePtr(), r);
  EXPECT_TRUE(r.isSuccess);
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.checkType)), L"phone");
  Submit(L"phone", first.c_str());
  EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), 0u);
  // The refusal of the first code does not end the verification; the second still passes in the
  // same login.
  Submit(L"phone", second.c_str());
  EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), 1u);
}

TEST_F(ImChallengeSideTest, TheUsersCloseCancelsTheLoginOnce) {
  StartGrace();
  IXParamPtr empty;
  // The close has no answer to send, so an empty string stands in for the request tree.
  ASSERT_EQ(ZqXParamFromClass(&empty, CString(L"")), S_OK);
  session_->SubmitSecurityAuth(1, 2, empty);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Count(L"im.biz.login.usercancelevent"), 1u);
  // Nothing is under way any more: a second cancel, a late request and a late code do nothing.
  session_->CancelLogin();
  session_->RequestSecurityProducts();
  // This one-time password is accepted while a verification is open, so its refusal here can only
  // come from the login having ended.
  Submit(L"otp", L"864200");
  qx::gui::RunUntilIdle();
  // The spy has not been cleared since the close, so a count of 1 means that the second cancel
  // posted nothing.
  EXPECT_EQ(spy_->Count(L"im.biz.login.usercancelevent"), 1u);
  EXPECT_EQ(spy_->Count(L"im.biz.login.secrityproducesuccess"), 0u);
  EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), 0u);
  EXPECT_FALSE(qx::services::GetLoginSession().qxLogined);
}

// The request of an authentication code carries its packet, and the code of its picture is printed.
TEST_F(ImChallengeSideTest, AuthCodeRequestCarriesItsPacketAndPrintsTheCode) {
  ::testing::internal::CaptureStdout();
  StartGrace("authcode");
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("auth code for dodaverograce: K7P2"), std::string::npos) << out;
  IXParamPtr request = LastTree(L"im.biz.login.needauthcode");
  ASSERT_TRUE(request);
  // The packet is a tree nested in the request; the binding component has to be given it, because
  // the IM side refuses a code that comes without it.
  EXPECT_TRUE(QueryXParam(GetXParamObject(request, _bstr_t(L"NetBufferRecv"))));
  EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 0u);
}

// The binding component's window sends the typed code with the request packet it was given; the
// IM side checks both.
TEST_F(ImChallengeSideTest, TheBindingWindowHandsTheTypedCodeToTheImSide) {
  // Says which packet the window is given: that of the request now open, none, or that of a
  // request cancelled before it.
  enum Packet { kOwn, kNone, kEarlier };
  const struct {
    const char* name;
    const wchar_t* typed;  // "!": the printed code
    Packet packet;
    bool right;
    const wchar_t* error;  // the window's line after a refusal
  } cases[] = {
      {"printed code", L"!", kOwn, true, L""},
      {"printed code in lower case", L"k7p2", kOwn, true, L""},
      {"another code", L"ZZZZ", kOwn, false, L"The code is wrong. A new code was sent."},
      {"the printed code without a packet", L"!", kNone, false, L"This code request has ended."},
      {"the printed code with an earlier request's packet", L"!", kEarlier, false, L"This code request has ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    IXParamPtr earlier;
    // The cancelled request used up K7P2, so the one that replaces it prints M4R9. Only the IM
    // start is repeated, as the workbench login is still in place.
    if (c.packet == kEarlier) {
      StartGrace("authcode");
      earlier = QueryXParam(GetXParamObject(LastTree(L"im.biz.login.needauthcode"), _bstr_t(L"NetBufferRecv")));
      session_->CancelLogin();
      ASSERT_EQ(service_->StartLogin(2, _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), 7, 0, _bstr_t(L"")),
                S_OK);
      qx::gui::RunUntilIdle();
    } else {
      StartGrace("authcode");
    }
    IXParamPtr request = LastTree(L"im.biz.login.needauthcode");
    ASSERT_TRUE(request);
    IXParamPtr packet = QueryXParam(GetXParamObject(request, _bstr_t(L"NetBufferRecv")));
    IBindAccountServicePtr bind = GetDefaultService<IBindAccountServicePtr>(CLSID_BindAccountService);
    ASSERT_TRUE(bind);
    bind->SetBindId(_bstr_t(L"dodaverograce"));
    // The packet is set before Begin opens the window, and it is the one thing that differs
    // between the "!" cases.
    bind->SetNetBuffer(c.packet == kOwn ? packet.GetInterfacePtr() : c.packet == kEarlier ? earlier.GetInterfacePtr() : nullptr);
    ASSERT_EQ(bind->Begin(0), S_OK);
    ASSERT_TRUE(driver_.FindWindow(L"ID_SIM_BINDACCOUNT_WND"));
    EXPECT_EQ(Caption(L"ID_SIM_BINDACCOUNT_WND/ID_SIM_BINDACCOUNT_ID"), L"dodaverograce");
    // "!" becomes the code of the request now open: M4R9 after an earlier request, K7P2 otherwise.
    // The typed code is therefore right in both packet cases, and only the packet can be the cause
    // of the refusal.
    const std::wstring typed = std::wstring(c.typed) == L"!" ? std::wstring(c.packet == kEarlier ? L"M4R9" : L"K7P2")
                                                             : std::wstring(c.typed);
    spy_->Clear();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(Do(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT " + typed).ok);
    ASSERT_TRUE(Do(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK").ok);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), c.right ? 1u : 0u);
    EXPECT_EQ(qx::services::GetLoginSession().qxLogined, c.right);
    // The window closes on success and stays open after a refusal, so that its error line can be
    // read.
    EXPECT_EQ(static_cast<bool>(driver_.FindWindow(L"ID_SIM_BINDACCOUNT_WND")), !c.right);
    if (c.right) continue;
    EXPECT_EQ(Caption(L"ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_ERROR"), c.error);
    // Only a wrong code gets a new one, and only the new one lets the login go on.
    const bool wrong = c.packet == kOwn;
    EXPECT_EQ(out.find("auth code for dodaverograce: M4R9") != std::string::npos, wrong) << out;
    if (!wrong) continue;
    // ZZZZ made M4R9 the valid code, so the old K7P2 is now wrong too and brings a third code,
    // T3W6. That one is accepted, which shows that each refusal replaces the code and that the
    // login survives two of them.
    ASSERT_TRUE(Do(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT K7P2").ok);
    ASSERT_TRUE(Do(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK").ok);
    EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 0u);
    ASSERT_TRUE(Do(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT T3W6").ok);
    ASSERT_TRUE(Do(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK").ok);
    EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 1u);
    EXPECT_FALSE(driver_.FindWindow(L"ID_SIM_BINDACCOUNT_WND"));
  }
}

TEST_F(ImChallengeSideTest, ClosingTheBindingWindowCancelsTheImLogin) {
  StartGrace("authcode");
  IXParamPtr packet = QueryXParam(GetXParamObject(LastTree(L"im.biz.login.needauthcode"), _bstr_t(L"NetBufferRecv")));
  IBindAccountServicePtr bind = GetDefaultService<IBindAccountServicePtr>(CLSID_BindAccountService);
  ASSERT_TRUE(bind);
  // The component keeps this packet for the second Begin below, which sets none again.
  bind->SetNetBuffer(packet);
  bind->Begin(0);
  spy_->Clear();
  ASSERT_TRUE(Do(L"close ID_SIM_BINDACCOUNT_WND").ok);
  EXPECT_FALSE(driver_.FindWindow(L"ID_SIM_BINDACCOUNT_WND"));
  EXPECT_EQ(spy_->Count(L"im.biz.login.usercancelevent"), 1u);
  // The request has ended: its code no longer lets anyone in.
  bind->Begin(0);
  // K7P2 and the packet belong together and would have been accepted before the close, so the
  // refusal comes from the cancelled request.
  ASSERT_TRUE(Do(L"type ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_INPUT K7P2").ok);
  ASSERT_TRUE(Do(L"click ID_SIM_BINDACCOUNT_WND/ID_SIM_AUTHCODE_OK").ok);
  EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 0u);
  EXPECT_FALSE(qx::services::GetLoginSession().qxLogined);
}

}  // namespace

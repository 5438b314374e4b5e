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

namespace {

_COM_SMARTPTR_TYPEDEF(IQXLoginSession, __uuidof(IQXLoginSession));

class ImChallengeSideTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    qx::services::ResetQXLoginSessionForTesting();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    spy_.reset();
    qx::services::ResetQXLoginSessionForTesting();
    LoginPagesTest::TearDown();
  }
  // grace signs in to the workbench, then her IM side is started as the status menu does.
  void StartGrace(const char* challenge = "twice") {
    const std::string hash = qx::services::LoginPasswordHash(L"0011223344556677", L"pw");
    qx::services::SetLoginAccountsFile(WriteFile(
        "accounts.json", std::string("[{\"account\": \"grace\", \"site\": \"dodavero\", \"salt\": \"0011223344556677\", "
                                     "\"sha256\": \"") +
                             hash + "\", \"imChallenge\": \"" + challenge +
                             "\", \"products\": [\"phone\", \"matrix\", \"otp\", \"pendra\"], \"phoneNo\": \"555\"}]"));
    service_ = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
    ASSERT_TRUE(service_);
    ASSERT_EQ(service_->StartLogin(1, _bstr_t(L"dodavero"), _bstr_t(L"grace"), _bstr_t(L""),
                                   _bstr_t(qx::services::MakeLoginCipherTextForTesting(L"pw", L"grace").c_str()), 0, 0,
                                   _bstr_t(L"")),
              S_OK);
    qx::gui::RunUntilIdle();
    spy_->Clear();
    ASSERT_EQ(service_->StartLogin(2, _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), _bstr_t(L""), 7, 0, _bstr_t(L"")), S_OK);
    qx::gui::RunUntilIdle();
    session_ = GetDefaultService<IQXLoginSessionPtr>(CLSID_QXLoginSession);
    ASSERT_TRUE(session_);
  }
  IXParamPtr LastTree(const wchar_t* name) const {
    qx::zqcore::BusRecord r;
    if (!spy_->Last(name, &r)) return nullptr;
    return QueryXParam(r.param);
  }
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
    qx::gui::RunUntilIdle();
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string marker = "phone code for dodaverograce: ";
    const size_t at = out.find(marker);
    if (at == std::string::npos) return L"";
    size_t end = at + marker.size();
    while (end < out.size() && out[end] >= '0' && out[end] <= '9') ++end;
    return qx::Utf8ToWideStd(out.substr(at + marker.size(), end - at - marker.size()));
  }

  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  ILoginServicePtr service_;
  IQXLoginSessionPtr session_;
};

TEST_F(ImChallengeSideTest, TheImStartAsksForTheSecondVerificationInsteadOfComingIn) {
  StartGrace();
  EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), 0u);
  EXPECT_FALSE(qx::services::GetLoginSession().qxLogined);
  IXParamPtr request = LastTree(L"im.biz.login.needsecuritylogin");
  ASSERT_TRUE(request);
  EXPECT_EQ(Text(request, L"bindid"), L"dodaverograce");
}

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
  EXPECT_TRUE(r.pendra);
  EXPECT_FALSE(r.dcode);
}

TEST_F(ImChallengeSideTest, ScriptedProductAnswers) {
  StartGrace();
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
    TearDown();
    SetUp();
    StartGrace();
    std::wstring code = c.code;
    if (code == L"phone!") code = PhoneCode();
    ASSERT_FALSE(code.empty());
    spy_->Clear();
    Submit(c.type, code.c_str(), c.matrixPos);
    EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), c.right ? 1u : 0u);
    EXPECT_EQ(spy_->Count(L"im.biz.login.loginok"), c.right ? 1u : 0u);
    EXPECT_EQ(qx::services::GetLoginSession().qxLogined, c.right);
    if (!c.right) {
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
  Submit(L"phone", second.c_str());
  EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), 1u);
}

TEST_F(ImChallengeSideTest, TheUsersCloseCancelsTheLoginOnce) {
  StartGrace();
  IXParamPtr empty;
  ASSERT_EQ(ZqXParamFromClass(&empty, CString(L"")), S_OK);
  session_->SubmitSecurityAuth(1, 2, empty);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Count(L"im.biz.login.usercancelevent"), 1u);
  // Nothing is under way any more: a second cancel, a late request and a late code do nothing.
  session_->CancelLogin();
  session_->RequestSecurityProducts();
  Submit(L"otp", L"864200");
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Count(L"im.biz.login.usercancelevent"), 1u);
  EXPECT_EQ(spy_->Count(L"im.biz.login.secrityproducesuccess"), 0u);
  EXPECT_EQ(spy_->Count(L"twice_verify.success.token"), 0u);
  EXPECT_FALSE(qx::services::GetLoginSession().qxLogined);
}

}  // namespace

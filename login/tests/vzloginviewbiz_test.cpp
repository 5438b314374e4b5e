// The login controller with its login frame, and the login service stand-in it drives:
// the start request the account page posts, the service call it becomes, the service's answers by posted
// bus messages, logout and exit, and the simulated network side.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "login/VZLoginViewBiz.h"
#include "platform/base/clock.h"
#include "platform/services/versioninfo.h"
#include "platform/services/clientutils.h"
#include "platform/services/configdb.h"
#include "platform/services/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/versioninfo.h"

namespace {

namespace fs = std::filesystem;
using qx::services::ServiceCall;

// Declares ILoginServicePtr, the counted COM pointer that Service() returns. Its arrow operator
// raises a COM error on a null pointer instead of reading through it.
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

// The wrong-password row in the first test differs from this only in its capital C, so the check
// has to respect case.
constexpr wchar_t kPassword[] = L"correct horse";

// The tests work on process-wide state: machine root, clock, UI, default bus and login service.
// SetUp puts each into a known state and TearDown resets it again, so one test's sign-in cannot
// leak into the next. The controller is not part of SetUp; tests that need it call MakeController.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("login");
    qx::SetMachineRoot(root_.wstring());
    // A returning user: the first-run introduction is not due.
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    // Carol and carol are separate entries told apart by site, each with its own salt and
    // password. The entry with an empty account and the bare 17 are malformed on purpose: sign-ins
    // must still work with them in the array. The temporary stream closes at the end of this
    // statement, so the file is complete before its path goes to the service.
    std::ofstream(root_ / "accounts.json")
        << "[{\"account\": \"Carol\", \"site\": \"dezodire\", \"salt\": \"9f\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"9f", kPassword) << "\"},"
        << " {\"account\": \"carol\", \"site\": \"dodavero\", \"nick\": \"Carol D\", \"salt\": \"01\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"01", L"other") << "\"},"
        << " {\"account\": \"\", \"sha256\": \"00\"}, 17]";
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    // The fixture lets go of the spy and the controller first, while the bus and UI they work with
    // have not yet been reset.
    spy_.reset();
    biz_.reset();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::UseRealClock();
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    qx::SetMachineRoot(L"");
    // With an error_code, remove_all reports a failed delete there instead of throwing, so a file
    // still held open cannot fail the test.
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Uses EXPECT because gtest's ASSERT macros return without a value and so fit only void
  // functions. If the lookup fails, the failure is recorded and the pointer is returned as it
  // stands.
  ILoginServicePtr Service() {
    ILoginServicePtr s;
    EXPECT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &s), S_OK);
    return s;
  }
  // Mode 1 signs in the workbench, 2 the IM side, 3 both. The cipher text is made from password
  // and user together, so the same user must go into both the cipher and the call. The unnamed
  // _bstr_t objects live until the end of the call, which keeps their GetBSTR pointers valid.
  HRESULT Start(LONG mode, const wchar_t* site, const wchar_t* user, const wchar_t* password) {
    // The password as the account page sends it.
    _bstr_t cipher = EncryptPasswordForAccount(password, user);
    return Service()->StartLogin(mode, _bstr_t(site).GetBSTR(), _bstr_t(user).GetBSTR(), _bstr_t(user).GetBSTR(),
                                 cipher.GetBSTR(), 0, 1, _bstr_t(L"").GetBSTR());
  }
  // Keeps only posted messages, in recorded order. A message delivered by Send is left out, so
  // tests can compare the whole list with the expected answers.
  std::vector<std::wstring> Posts() const {
    std::vector<std::wstring> names;
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kPost) names.push_back(r.name);
    return names;
  }
  // A missing message is recorded as a failure and an empty record is returned, so the calling
  // test runs on. Clear the spy first where an older message of the same name could be found.
  qx::zqcore::BusRecord LastPost(const wchar_t* name) const {
    qx::zqcore::BusRecord r{};
    EXPECT_TRUE(spy_->Last(name, &r)) << name;
    return r;
  }
  static int IntValue(IUnknown* param, const wchar_t* name) {
    // With no parameter tree this start value is returned. It equals none of the codes the tests
    // expect, so a missing answer cannot pass for a real one.
    int v = 12345;
    if (IXParamPtr t = QueryXParam(param)) GetXParamIntValue(t, name, &v);
    return v;
  }
  // A missing tree, a failed read and a null string all give an empty string. The BSTR belongs to
  // the caller and is freed here; SysFreeString accepts null.
  static std::wstring TextValue(IUnknown* param, const wchar_t* name) {
    IXParamPtr t = QueryXParam(param);
    BSTR b = nullptr;
    std::wstring s;
    if (t && SUCCEEDED(t->GetStringByName(name, &b)) && b) s = b;
    SysFreeString(b);
    return s;
  }
  void MakeController() {
    biz_.reset(new CVZLoginViewBiz());
    biz_->ShowLoginPage(L"login");
    // Runs the queued work, so the window is ready and nothing is left over from opening it when
    // the test begins.
    qx::gui::RunUntilIdle();
  }
  // Goes through the bus's Send, not a post: the handlers have run when it returns. Tests rely on
  // this when they look at service calls straight afterwards without running the loop.
  void Send(const wchar_t* name, IUnknown* param = nullptr) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    bus->Send(_bstr_t(name), param, nullptr);
  }
  // The error line under the account page, as far as the frame shows it.
  CString Label() const {
    CVZLoginFrame* frame = biz_ ? biz_->GetLoginWindow() : nullptr;
    return frame ? frame->GetErrorText() : CString(L"<none>");
  }

  fs::path root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CVZLoginViewBiz> biz_;
  qx::ui::Driver driver_;
};

// ---- the login service stand-in ------------------------------------------------------------------

TEST_F(LoginTest, StartLoginChecksTheAccountsFileAndAnswersOnTheBus) {
  // hr is the direct return value and posts the exact list of answers. A wrong password still
  // returns S_OK and is reported on the bus, while a refused start returns an error and posts
  // nothing. siteUserId is the site followed by the account as the file spells it: CAROL at
  // dezodire becomes dezodireCarol. An empty site finds the dezodire entry.
  struct Case {
    const char* name;
    LONG mode;
    const wchar_t* site;
    const wchar_t* user;
    const wchar_t* password;
    HRESULT hr;
    std::vector<std::wstring> posts;
    std::wstring siteUserId;  // signed in afterwards as
  } cases[] = {
      {"workbench only", 1, L"", L"carol", kPassword, S_OK, {L"im.biz.login.vzloginok"}, L"dezodireCarol"},
      {"both sides", 3, L"dezodire", L"CAROL", kPassword, S_OK, {L"im.biz.login.vzloginok", L"im.biz.login.loginok", L"ims.biz.cm.initok"},
       L"dezodireCarol"},
      {"the other site's account", 1, L"dodavero", L"carol", L"other", S_OK, {L"im.biz.login.vzloginok"},
       L"dodaverocarol"},
      {"wrong password", 3, L"", L"carol", L"Correct horse", S_OK, {L"im.biz.login.vzautherror"}, L""},
      {"password of the other site", 1, L"dezodire", L"carol", L"other", S_OK, {L"im.biz.login.vzautherror"}, L""},
      {"unknown account", 1, L"", L"mallory", kPassword, S_OK, {L"im.biz.login.vzautherror"}, L""},
      {"empty password", 1, L"", L"carol", L"", S_OK, {L"im.biz.login.vzautherror"}, L""},
      {"empty user: refused", 1, L"", L"", kPassword, E_INVALIDARG, {}, L""},
      {"unknown mode: refused", 4, L"", L"carol", kPassword, E_INVALIDARG, {}, L""},
      {"IM side alone without the workbench: refused", 2, L"", L"carol", kPassword,
       static_cast<HRESULT>(0x800704DD), {}, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a service with nobody signed in, since a workbench start during a session is
    // answered with an error. The accounts file is set again after the reset.
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    spy_->Clear();
    EXPECT_EQ(Start(c.mode, c.site, c.user, c.password), c.hr);
    EXPECT_EQ(Posts(), c.posts);
    EXPECT_EQ(qx::services::GetLoginSession().SiteUserId(), c.siteUserId);
    EXPECT_EQ(qx::services::GetConfigUser(), c.siteUserId) << "the user's configuration follows the sign-in";
    for (const auto& r : spy_->Records()) EXPECT_EQ(r.flag, 1);
    for (const auto& call : qx::services::GetLoginServiceCalls())
      for (const auto& arg : call.args) EXPECT_EQ(arg.find(kPassword), std::wstring::npos) << "no password kept";
  }
  // The answer tells nothing of which part was wrong.
  spy_->Clear();
  qx::services::ResetLoginServiceForTesting();
  qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  ASSERT_EQ(Start(1, L"", L"mallory", L"x"), S_OK);
  ASSERT_EQ(Start(1, L"", L"carol", L"x"), S_OK);
  auto records = spy_->Records();
  // One answer for each failed start. The first failure leaves nobody signed in, so the second
  // start is checked against the file too.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(TextValue(records[0].param, L"errmsg"), TextValue(records[1].param, L"errmsg"));
  EXPECT_EQ(IntValue(records[1].param, L"code"), 1);
}

TEST_F(LoginTest, SessionCallsAndTheNetworkSide) {
  ASSERT_EQ(Start(1, L"", L"carol", kPassword), S_OK);
  EXPECT_TRUE(VZCU_IsVZLogined());
  EXPECT_FALSE(VZCU_IsQXLogined());
  EXPECT_EQ(VZCU_GetCurrentUserNick(), L"Carol") << "the account when no nick is given";
  EXPECT_EQ(VZCU_GetCurrentUserSite(), L"dezodire");
  EXPECT_EQ(VZCU_GetCurSiteUserID(), L"dezodireCarol");

  // A second workbench start while signed in; then the IM side alone.
  spy_->Clear();
  // The start itself returns S_OK; that somebody is already signed in is told only by the posted
  // -107.
  ASSERT_EQ(Start(1, L"", L"carol", kPassword), S_OK);
  EXPECT_EQ(IntValue(LastPost(L"im.biz.login.vzloginerror").param, L"errcode"), -107);
  // The IM side joins the existing session, so user and password may be empty. Without a workbench
  // session the same mode is refused, as the table in the test above shows.
  ASSERT_EQ(Start(2, L"", L"", L""), S_OK);
  EXPECT_TRUE(VZCU_IsQXLogined());
  // The IM side's success, then the contact manager's readiness.
  auto posts = Posts();
  // The spy was not cleared after the -107 answer, so only the last two posts are compared.
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[posts.size() - 2], L"im.biz.login.loginok");
  EXPECT_EQ(posts.back(), L"ims.biz.cm.initok");

  // The server ends the session.
  spy_->Clear();
  EXPECT_TRUE(qx::services::SimulateKick());
  EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzkicked"});
  EXPECT_FALSE(TextValue(LastPost(L"im.biz.login.vzkicked").param, L"errmsg").empty());
  EXPECT_FALSE(VZCU_IsVZLogined());
  EXPECT_FALSE(VZCU_IsQXLogined());
  EXPECT_EQ(VZCU_GetCurrentUserNick(), L"");
  EXPECT_EQ(qx::services::GetConfigUser(), L"");
  EXPECT_FALSE(qx::services::SimulateKick()) << "nobody left to kick";
  EXPECT_FALSE(qx::services::SimulateExpiry());
  // Still the one message from the real kick: the kick and expiry that found nobody posted
  // nothing.
  EXPECT_EQ(Posts().size(), 1u);

  // The driver's way: the bus messages of the simulated network, once the service object exists.
  ASSERT_EQ(Start(3, L"", L"carol", kPassword), S_OK);
  spy_->Clear();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  // Only queued here; the session ends when the loop runs below. The spy also records this
  // request, so it stands before the service's answer in the list.
  PostBusMessage(bus, L"sim.net.expire", nullptr, nullptr, true);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Posts(), (std::vector<std::wstring>{L"sim.net.expire", L"im.biz.login.vzExpired"}));
  EXPECT_FALSE(VZCU_IsVZLogined());

  // Logout always answers, and leaves nobody signed in.
  ASSERT_EQ(Start(1, L"", L"carol", kPassword), S_OK);
  spy_->Clear();
  EXPECT_EQ(Service()->Logout(1), S_OK);
  EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzlogoutok"});
  EXPECT_EQ(qx::services::GetConfigUser(), L"");
  // Accepted although the logout above has already left nobody signed in.
  EXPECT_EQ(Service()->NotifyLogoutRequest(), S_OK);
}

TEST_F(LoginTest, UnreadableAccountsFileIsAnInnerError) {
  // No file, an empty file, an object where an array is expected, and an array cut off before its
  // end. These spoil the whole file, unlike the single bad entries in SetUp's file. The list type
  // is written out because nullptr and string literals have no common type to deduce.
  for (const char* content : std::initializer_list<const char*>{nullptr, "", "{\"account\": \"carol\"}", "[{\"account\": \"carol\""}) {
    SCOPED_TRACE(content ? content : "(missing)");
    // Clears away the previous content. It is no error when the file does not exist, as on the
    // first pass.
    fs::remove(root_ / "broken.json");
    if (content) std::ofstream(root_ / "broken.json") << content;
    qx::services::SetLoginAccountsFile((root_ / "broken.json").wstring());
    spy_->Clear();
    ASSERT_EQ(Start(1, L"", L"carol", kPassword), S_OK);
    auto r = LastPost(L"im.biz.login.vzloginerror");
    // The start returned S_OK, so the unreadable file shows only in this posted code, with the
    // details in suberrmsg.
    EXPECT_EQ(IntValue(r.param, L"errcode"), -100);
    EXPECT_FALSE(TextValue(r.param, L"suberrmsg").empty());
    EXPECT_FALSE(VZCU_IsVZLogined());
  }
}

// ---- the controller and its window -----------------------------------------------------------------

TEST_F(LoginTest, LoginButtonPostsTheTypedAccountAndTheControllerStartsTheService) {
  MakeController();
  ASSERT_TRUE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
  for (bool alsoIm : {false, true}) {
    SCOPED_TRACE(alsoIm);
    // Also drops the calls recorded in the previous pass; the check for exactly one call below
    // depends on that.
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    spy_->Clear();
    // The blanks around the name are typed on purpose. The page must trim them before it builds
    // the request, because the name also goes into the cipher: the text expected below is made
    // with plain carol.
    ASSERT_TRUE(driver_.Execute(L"type ID_LOGIN_USERID_INPUT  carol ").ok);
    ASSERT_TRUE(driver_.Execute(L"type ID_LOGIN_PASSWORD_INPUT wrong").ok);
    ASSERT_TRUE(driver_.Execute(std::wstring(L"check ID_LOGIN_QXLOGIN_CHECKBOX ") + (alsoIm ? L"1" : L"0")).ok);
    ASSERT_TRUE(driver_.Execute(L"click ID_BUTTON_LOGIN").ok);
    // The request as posted.
    auto posted = LastPost(L"im.ui.vzlogin.startlogin");
    LoginRequest request;
    ASSERT_EQ(ZqXParamToClass(QueryXParam(posted.param).GetInterfacePtr(), request), S_OK);
    EXPECT_EQ(std::wstring(request.strUserName), L"carol");
    EXPECT_EQ(std::wstring(request.strPassword), std::wstring(EncryptPasswordForAccount(L"wrong", L"carol")))
        << "the page's cipher text, never the typed password";
    EXPECT_EQ(request.bLoginQX, alsoIm);
    EXPECT_EQ(request.nPassType, 0);
    // Until now the request was only posted. Running the loop delivers it to the controller, which
    // calls the service, and then delivers the service's posted answer, which sets the label.
    qx::gui::RunUntilIdle();
    // The service call it became.
    auto calls = qx::services::GetLoginServiceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "StartLogin");
    // The checkbox chooses the mode: 1 for the workbench alone, 3 with the IM side added.
    EXPECT_EQ(calls[0].numbers[0], alsoIm ? 3 : 1);
    EXPECT_EQ(calls[0].args[1], L"carol");
    EXPECT_EQ(std::wstring(biz_->GetLoginRequest().strPassword), L"") << "the password stays only for the call";
    EXPECT_EQ(std::wstring(biz_->GetUid()), L"carol");
    // The wrong password came back as the service's text under the account box.
    EXPECT_EQ(Label(), L"Wrong account or password.");
    EXPECT_TRUE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
  }
  // The right one ends the login window.
  ASSERT_TRUE(driver_.Execute(L"type ID_LOGIN_PASSWORD_INPUT " + std::wstring(kPassword)).ok);
  ASSERT_TRUE(driver_.Execute(L"click ID_BUTTON_LOGIN").ok);
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
  EXPECT_TRUE(VZCU_IsVZLogined());
  EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), 0u) << "a window the controller ends asks for no exit";
}

TEST_F(LoginTest, MissingAccountOrPasswordIsNotSent) {
  MakeController();
  struct Case {
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* text;
  } cases[] = {
      {L"", L"x", L"Please enter your account name and password."},
      {L"   ", L"x", L"Please enter your account name and password."},
      {L"carol", L"", L"Please enter your account name and password."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    driver_.Execute(std::wstring(L"type ID_LOGIN_USERID_INPUT ") + c.user);
    driver_.Execute(std::wstring(L"type ID_LOGIN_PASSWORD_INPUT ") + c.password);
    ASSERT_TRUE(driver_.Execute(L"click ID_BUTTON_LOGIN").ok);
    // The page itself stops the click: no request is posted, and the label is already set without
    // running the loop. The second row shows that a name of blanks counts as empty.
    EXPECT_EQ(spy_->Count(L"im.ui.vzlogin.startlogin"), 0u);
    EXPECT_EQ(Label(), c.text);
  }
}

TEST_F(LoginTest, RefusedStartPostsOneInnerErrorAndShowsItsText) {
  MakeController();
  LoginRequest request;  // no user name: the service refuses the start
  request.strPassword = _bstr_t(L"secret");
  Send(L"im.ui.vzlogin.startlogin", MakeXParamFrom(request));
  // For an empty user the service returns E_INVALIDARG and posts nothing, so this single message
  // comes from the controller, which turns the refusal into code -109.
  EXPECT_EQ(spy_->Count(L"im.biz.login.vzloginerror"), 1u);
  EXPECT_EQ(IntValue(LastPost(L"im.biz.login.vzloginerror").param, L"errcode"), -109);
  EXPECT_EQ(std::wstring(biz_->GetLoginRequest().strPassword), L"");
  // The error was posted, so its text reaches the window only after the loop has run.
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Label(), L"An internal error stopped the sign-in. Please try again.");
}

TEST_F(LoginTest, RequestTreeWithoutAFieldKeepsTheEarlierValue) {
  MakeController();
  LoginRequest first;
  first.strUserName = _bstr_t(L"carol");
  first.bLoginQX = true;
  first.strPassword = _bstr_t(kPassword);
  // Fills the controller's stored request with the name and bLoginQX, the values the partial
  // request must leave alone.
  Send(L"im.ui.vzlogin.startlogin", MakeXParamFrom(first));
  qx::gui::RunUntilIdle();
  Service()->Logout(1);
  qx::gui::RunUntilIdle();
  // Drops the first start and the logout from the record, so the count below covers only the
  // partial request.
  qx::services::ClearLoginServiceCalls();
  IXParamPtr partial = NewXParamPtr();
  IXParamNodePtr root;
  ASSERT_EQ(partial->GetRoot(&root), S_OK);
  IXParamNodePtr field;
  ASSERT_TRUE(root->CreateNode(&field));
  // The password is the one field sent again, because the controller empties its stored copy after
  // each start.
  field->SetName(L"strPassword", -1);
  field->SetText(kPassword, -1);
  root->AppendChild(field);
  Send(L"im.ui.vzlogin.startlogin", partial);
  auto calls = qx::services::GetLoginServiceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].numbers[0], 3) << "bLoginQX kept";
  EXPECT_EQ(calls[0].args[1], L"carol");
}

TEST_F(LoginTest, LogoutAndExitRequests) {
  MakeController();
  // Exit while nobody is signed in: no logout.
  Send(L"im.ui.reqexit");
  EXPECT_TRUE(qx::services::GetLoginServiceCalls().empty());
  // Signed in: the exit logs out; so does a logout request.
  for (const wchar_t* request : {L"im.ui.reqexit", L"im.ui.reqlogout"}) {
    SCOPED_TRACE(request);
    ASSERT_EQ(Start(1, L"", L"carol", kPassword), S_OK);
    qx::gui::RunUntilIdle();
    // Start went straight to the service, so the test itself tells the controller that the login
    // is finished before asking for its state.
    biz_->OnLoginFinished();
    EXPECT_TRUE(biz_->IsLogined());
    EXPECT_EQ(std::wstring(biz_->GetNick()), L"Carol");
    // Removes the recorded StartLogin, leaving Logout as the only call the check can find.
    qx::services::ClearLoginServiceCalls();
    Send(request);
    auto calls = qx::services::GetLoginServiceCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].op, "Logout");
    EXPECT_EQ(calls[0].numbers, std::vector<LONG>{1});
    EXPECT_FALSE(biz_->IsLogined());
  }
  // A degraded login also logs out at exit.
  qx::services::LoginSession degraded;
  degraded.degraded = true;
  degraded.site = L"dodavero";
  degraded.account = L"x";
  // Puts the session in place directly, without a start or OnLoginFinished. The controller must
  // find it in the service's session when the exit request comes.
  qx::services::SetLoginSessionForTesting(degraded);
  qx::services::ClearLoginServiceCalls();
  Send(L"im.ui.reqexit");
  EXPECT_EQ(qx::services::GetLoginServiceCalls().size(), 1u);
}

TEST_F(LoginTest, WindowClosedByTheUserAsksToExitAndIsMadeAgainWhenNeeded) {
  MakeController();
  ASSERT_TRUE(driver_.Execute(L"close ID_VZLOGIN_FRAME").ok);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), 1u);
  // The controller gives up its pointer when the user closes the window, so later calls do not
  // reach a destroyed frame.
  EXPECT_EQ(biz_->GetLoginWindow(), nullptr);
  biz_->ShowLoginFrame();  // nothing to bring forward
  EXPECT_FALSE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
  // Unlike ShowLoginFrame, this makes a new window when there is none and passes its argument on
  // as the start mode.
  biz_->ShowLoginPage(L"logout");
  ASSERT_NE(biz_->GetLoginWindow(), nullptr);
  EXPECT_EQ(biz_->GetLoginWindow()->GetStartMode(), L"logout");
  EXPECT_TRUE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
  // An open window is reused as it is.
  CVZLoginFrame* open = biz_->GetLoginWindow();
  biz_->ShowLoginPage(L"login");
  EXPECT_EQ(biz_->GetLoginWindow(), open);
  // The second page request does not change the open window: its mode stays logout although login
  // was asked for.
  EXPECT_EQ(open->GetStartMode(), L"logout");
  biz_->DestroyVZLoginFrame();
  qx::gui::RunUntilIdle();
  // Still the one request from the user's close. A window ended by the controller adds none, so
  // finishing a sign-in does not end the program.
  EXPECT_EQ(spy_->Count(L"im.ui.reqexit"), 1u);
  EXPECT_FALSE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
}

TEST_F(LoginTest, SessionEndsShowTheLoginWindowWithTheirText) {
  // An empty errmsg must give the window's own text for that message, while a filled one is shown
  // word for word.
  struct Case {
    const wchar_t* message;
    const wchar_t* errmsg;
    const wchar_t* text;
  } cases[] = {
      {L"im.biz.login.vzkicked", L"", L"This account was signed in on another computer, so you were signed out here."},
      {L"im.biz.login.vzExpired", L"", L"Your session has expired. Please sign in again."},
      {L"im.biz.login.topIncredible", L"Notice from the server", L"Notice from the server"},
      {L"im.biz.login.vzautherror", L"Account frozen", L"Account frozen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Gives each row a fresh fixture inside one test. gtest has already called SetUp and will call
    // TearDown at the end, so this order keeps the calls paired.
    TearDown();
    SetUp();
    MakeController();
    // Brings the controller to the state after a sign-in, with no window open. The window found
    // below must therefore have been made by the message.
    biz_->DestroyVZLoginFrame();
    biz_->OnLoginFinished();
    IXParamPtr param = NewXParamPtr();
    param->SetStringByName(L"errmsg", c.errmsg);
    Send(c.message, param);
    EXPECT_TRUE(driver_.FindWindow(L"ID_VZLOGIN_FRAME"));
    EXPECT_EQ(Label(), c.text);
  }
}

}  // namespace

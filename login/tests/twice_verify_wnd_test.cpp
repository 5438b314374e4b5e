// The second verification window on its own (loaded as a plain window; the modal run is the
// frame's test): the product list and its types, the panes of each state, time-outs and retries,
// code requests with the countdown, the code answers, the verification and how it ends. The test
// plays the IM side by sending its answers on the bus.
#include <gtest/gtest.h>

#include <boost/smart_ptr/intrusive_ptr.hpp>

#include "core/UiText.h"
#include "login/LoginTimeoutBiz.h"
#include "login/TwiceVerifyWnd.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/services/qxsession.h"
#include "platform/services/uitext.h"
#include "core/BrowserHelpers.h"
#include "core/BusMessages.h"
#include "core/CoreAccess.h"
#include "core/UIPropertyHelpers.h"
#include "platform/win/process.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/qxsession.h"

namespace {

using qx::services::ServiceCall;

// Expected texts are read from the same text table as the window's, so a changed wording does not
// break the tests.
std::wstring Ui(const wchar_t* key) { return std::wstring(static_cast<const wchar_t*>(LoadUiTextOrEmpty(key))); }

// The whole text must be a decimal number with at most one sign. Spaces, trailing characters, hex
// and values outside the int range are refused, and the caller's default is then stored.
TEST(TwiceVerifyParsing, TryParseInt) {
  const struct {
    const wchar_t* text;
    bool ok;
    int value;  // the default 7 when not ok
  } cases[] = {
      {L"0", true, 0},          {L"42", true, 42},           {L"+5", true, 5},
      {L"-12", true, -12},      {L"2147483647", true, INT_MAX}, {L"-2147483648", true, INT_MIN},
      {L"2147483648", false, 7}, {L"-2147483649", false, 7},  {L"99999999999999999999", false, 7},
      {L"", false, 7},          {L"-", false, 7},            {L"+", false, 7},
      {L"1a", false, 7},        {L" 1", false, 7},           {L"1 ", false, 7},
      {L"--1", false, 7},       {L"0x10", false, 7},
  };
  for (const auto& c : cases) {
    // Neither the default 7 nor an expected value, so a failed parse that left the output
    // untouched would be noticed.
    int out = -99;
    EXPECT_EQ(TryParseInt(c.text, out, 7), c.ok) << c.text;
    EXPECT_EQ(out, c.value) << c.text;
  }
}

// Each element is split at its first dot. The part before it is a zero-based number and is shown
// plus one, and four spaces follow each entry: "9.x.y" becomes "10.x.y    ". One bad element makes
// the whole text fail.
TEST(TwiceVerifyParsing, MatrixPositionText) {
  const struct {
    const wchar_t* json;
    bool ok;
    const wchar_t* shown;
  } cases[] = {
      {L"[\"0.A\",\"2.B\"]", true, L"1.A    3.B    "},
      {L"[\"9.x.y\"]", true, L"10.x.y    "},
      {L"[\"-1.Z\"]", true, L"0.Z    "},
      {L"[\"4.\"]", true, L"5.    "},
      {L"[]", true, L""},
      {L"{\"a\":\"0.A\"}", false, L""},
      {L"\"0.A\"", false, L""},
      {L"[\"0A\"]", false, L""},
      {L"[\"x.A\"]", false, L""},
      {L"[\".A\"]", false, L""},
      {L"[0]", false, L""},
      {L"[\"0.A\",1]", false, L""},
      {L"[\"2147483647.A\"]", false, L""},  // one more would not fit
      {L"not json", false, L""},
      {L"", false, L""},
  };
  for (const auto& c : cases) {
    // A failure must empty the output, even when good elements came before the bad one, as in
    // ["0.A",1].
    std::wstring out = L"stale";
    EXPECT_EQ(ParseMatrixPosition(c.json, out), c.ok) << c.json;
    EXPECT_EQ(out, c.shown) << c.json;
  }
}

// Both flags give 2, dcode alone 0, pendra alone 1. With neither flag the last type is kept, so 5
// stays 5.
TEST(TwiceVerifyParsing, DcodeType) {
  const struct {
    bool dcode, pendra;
    int last, expected;
  } cases[] = {{true, true, 5, 2}, {true, false, 5, 0}, {false, true, 5, 1}, {false, false, 5, 5}, {false, false, 0, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(DcodeTypeFor(c.dcode, c.pendra, c.last), c.expected) << c.dcode << c.pendra << c.last;
}

// The window is driven from two sides: the UI driver clicks and types as the user, and the Send
// helpers answer as the IM. What the window asked for is read back from the session's recorded
// calls.
class TwiceVerifyWndTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    // The recorded calls start from zero, since many tests compare exact counts.
    qx::services::ResetQXLoginSessionForTesting();
  }
  // The window goes first, while the session and the base fixture it works with are still up. A
  // test that has already closed its window leaves wnd_ empty or destroys it a second time here,
  // so both have to work.
  void TearDown() override {
    if (wnd_) {
      wnd_->DestroyUIComponent();
      wnd_.reset();
    }
    qx::services::ResetQXLoginSessionForTesting();
    qx::SetProcessStartRecorder(nullptr);
    LoginPagesTest::TearDown();
  }

  // The user id is set before loading because opening already asks for the products and starts a
  // wait that is kept per account. A test that opens several windows destroys the old one before
  // it calls this again.
  void Open() {
    wnd_.reset(new CTwiceVerifyWnd);
    wnd_->SetUserId(L"grace");
    ASSERT_EQ(wnd_->LoadUIComponent(nullptr), S_OK);
    wnd_->ShowUIComponent(SW_SHOW);
    qx::gui::RunUntilIdle();
  }
  // The tree may be null for messages without data. The loop is run to idle afterwards, so callers
  // can check the window on the next line.
  static void Send(const wchar_t* name, IXParam* tree) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, name, tree, nullptr);
    qx::gui::RunUntilIdle();
  }
  // Turns a record into the tree form that the bus carries. A failed ASSERT leaves only this
  // helper, not the test that called it.
  template <class T>
  static void SendRecord(const wchar_t* name, const T& record) {
    IXParamPtr tree;
    ASSERT_EQ(ZqXParamFromClass(&tree, record), S_OK);
    Send(name, tree);
  }
  // A successful product list. A failure has a message of its own, which tests send directly. The
  // spelling "secrityproducesuccess" is part of the message name and has to stay as the window
  // expects it.
  static void Products(std::vector<CString> list, const wchar_t* phoneNo = L"", bool dcode = false, bool pendra = false) {
    SecurityProductResult r;
    r.isSuccess = true;
    r.supprotProductList = std::move(list);
    r.phoneNo = phoneNo;
    r.dcode = dcode;
    r.pendra = pendra;
    SendRecord(L"im.biz.login.secrityproducesuccess", r);
  }
  // The answer to a code request. checkType says which type it is for; the window compares it with
  // the chosen type in some states only.
  static void GenCode(const wchar_t* type, bool success, const wchar_t* message = L"", const wchar_t* matrixPos = L"",
                      bool dorsk = false) {
    GenCodeResult r;
    r.checkType = type;
    r.isSuccess = success;
    r.message = message;
    r.matrixPos = matrixPos;
    r.isDorsk = dorsk;
    SendRecord(L"im.biz.login.secritygencode", r);
  }
  // A refused verification. An empty type is taken as meant for the current one, which the test of
  // foreign code answers uses to set a known line.
  static void VerifyFail(const wchar_t* type, int code, const wchar_t* message) {
    VerifyCodeFailInfo f;
    f.checkType = type;
    f.resultCode = code;
    f.err_message = message;
    SendRecord(L"im.biz.login.verifycodefail", f);
  }
  IUIComponentPtr Control(const wchar_t* id) const { return driver_.FindControl(std::wstring(L"ID_VerifyWnd/") + id); }
  std::wstring Caption(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c ? std::wstring(static_cast<const wchar_t*>(CUICallHelper(c).get_Caption())) : L"<none>";
  }
  bool Visible(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c && CUICallHelper(c).get_Visible() != FALSE;
  }
  // A missing control counts as not enabled, so EXPECT_FALSE on this does not by itself show that
  // the control exists.
  bool Enabled(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c && GetUIPropertyValueById(c, L"Enable", 1) != 0;
  }
  // The server text is spread over two labels; joined, they can be compared with the whole
  // message.
  std::wstring ServerLine() const { return Caption(L"ID_SERVER_ERROR_LABEL") + Caption(L"ID_SERVER_ERROR_LABEL_2"); }
  // Without arg it counts the operation's calls; with it, only those whose first argument is
  // equal, such as the type of a code request.
  static size_t Count(const char* op, const wchar_t* arg = nullptr) {
    size_t n = 0;
    for (const ServiceCall& c : qx::services::GetQXLoginSessionCalls())
      if (c.op == op && (!arg || (!c.args.empty() && c.args[0] == arg))) ++n;
    return n;
  }
  // Both numbers must match exactly. In these tests (0, 1) is a submitted code and (1, 2) the
  // reported cancel.
  static size_t Submits(LONG action, LONG kind) {
    size_t n = 0;
    for (const ServiceCall& c : qx::services::GetQXLoginSessionCalls())
      if (c.op == "SubmitSecurityAuth" && c.numbers == std::vector<LONG>{action, kind}) ++n;
    return n;
  }
  // Moves the simulated clock and runs what falls due, so waits of 15 or 60 seconds cost no real
  // time.
  void Advance(uint64_t ms) { qx::gui::AdvanceClockAndRun(ms); }
  // The two addresses differ in form: the child address has a "%s" to fill in, the install address
  // has none. The link test compares only the part before the "%s".
  void UseConfigFile() {
    qx::services::SetUrlConfigFile(WriteFile("urlconfig.ini",
                                             "[default]\ninstall_digital_link=https://cert.example/install\n"
                                             "EChildUnsupportCertLoginUrl=https://cert.example/child?uid=%s\n"));
    RecordProcessStarts();
  }
  // A workbench login as user (a sub-account with ":") through the login stand-in.
  void SignInAs(const wchar_t* user) {
    // The hash must be made with the same salt as the one written in the accounts file, or the
    // login below fails.
    const std::string hash = qx::services::LoginPasswordHash(L"0011223344556677", L"pw");
    qx::services::SetLoginAccountsFile(WriteFile(
        "accounts.json",
        "[{\"account\": \"alice\", \"site\": \"dodavero\", \"salt\": \"0011223344556677\", \"sha256\": \"" + hash +
            "\"}]"));
    // Removes the login of a previous round, so that the check at the end can only be met by this
    // one.
    qx::services::SetLoginSessionForTesting({});
    ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
    ASSERT_TRUE(service);
    // The file lists only "alice", so "alice:sub" has to log in through the main account's entry.
    // The cipher text is made for the full user name that is passed to StartLogin.
    ASSERT_EQ(service->StartLogin(1, _bstr_t(L"dodavero"), _bstr_t(user), _bstr_t(L""),
                                  _bstr_t(qx::services::MakeLoginCipherTextForTesting(L"pw", user).c_str()), 0, 0,
                                  _bstr_t(L"")),
              S_OK);
    qx::gui::RunUntilIdle();
    ASSERT_TRUE(qx::services::GetLoginSession().vzLogined);
  }
  // The window with the phone type chosen (products: phone only).
  void OpenOnPhone() {
    Open();
    Products({L"phone"});
    ASSERT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kPhone);
  }

  boost::intrusive_ptr<CTwiceVerifyWnd> wnd_;
};

// Before the first answer only the loading pane is up, and exactly one product request has gone
// out without any user action.
TEST_F(TwiceVerifyWndTest, CreationAsksForTheProductsAndShowsTheLoadingPane) {
  Open();
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kWaitProducts);
  EXPECT_EQ(Count("RequestSecurityProducts"), 1u);
  EXPECT_TRUE(Visible(L"ID_LOADING_WINDOW"));
  EXPECT_FALSE(Visible(L"ID_CLIENT_AUTH_WINDOW"));
  EXPECT_FALSE(Visible(L"ID_ERROR_TEXT1"));
  // The certificate label became a link with its text.
  EXPECT_EQ(Caption(L"ID_INSTALL_DIGITAL_LABEL"), Ui(L"SecurityLogin.InstallDigitalBtnText"));
}

// The types are phone 1, dcode 2, matrix 3 and otp 4. "dcode" and "pendra" share type 2, which
// stands where the first of them came: pendra, matrix, dcode gives {2, 3}. Unusable names such as
// "cert" are skipped, and a phone number is added to its entry in brackets.
TEST_F(TwiceVerifyWndTest, ProductListGivesTheTypesInOrderAndPreselectsTheFirst) {
  const std::wstring phone = Ui(L"SecurityLogin.AuthTypePhone");
  const std::wstring dcode = Ui(L"SecurityLogin.AuthTypeDcode");
  const std::wstring matrix = Ui(L"SecurityLogin.AuthTypeMatrix");
  const std::wstring otp = Ui(L"SecurityLogin.AuthTypeOTP");
  const struct {
    std::vector<CString> products;
    const wchar_t* phoneNo;
    std::wstring entries;
    std::vector<int> types;
    int state;
  } cases[] = {
      {{L"otp", L"phone", L"dcode", L"pendra"}, L"138", otp + L"|" + phone + L"(138)|" + dcode, {4, 1, 2}, 4},
      {{L"pendra", L"matrix", L"dcode"}, L"", dcode + L"|" + matrix, {2, 3}, 2},
      {{L"cert", L"phone"}, L"", phone, {1}, 1},
      {{L"Phone", L"email", L"matrix"}, L"", matrix, {3}, 3},  // names are case-sensitive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.entries));
    Open();
    Products(c.products, c.phoneNo);
    EXPECT_EQ(wnd_->GetAuthTypes(), c.types);
    EXPECT_EQ(wnd_->GetAuthState(), c.state);
    IUIComponentPtr box = Control(L"ID_AUTHTYPE_GROUPBOX");
    ASSERT_TRUE(box);
    IXParamPtr sel = CreateIXParam();
    box->DoCommand(830, sel);
    EXPECT_EQ(GetXParamResult(sel), 0);
    const auto dump = driver_.Dump();
    // The entries' texts are looked up in the driver's dump, joined by "|", which also checks
    // their order.
    EXPECT_NE(dump.find(L"entries=\"" + c.entries + L"\""), std::wstring::npos) << qx::WideToUtf8Std(dump);
    EXPECT_FALSE(Visible(L"ID_LOADING_WINDOW"));
    EXPECT_TRUE(Visible(L"ID_CLIENT_AUTH_WINDOW"));
    wnd_->DestroyUIComponent();
    wnd_.reset();
    qx::services::ResetQXLoginSessionForTesting();
  }
}

// A list that arrives but holds no usable type ends in the same state as repeated product
// failures, with the second error line visible as well.
TEST_F(TwiceVerifyWndTest, NothingUsableShowsTheNoSupportTextWithTheCertificateLine) {
  Open();
  Products({L"cert", L"email"});
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kNoSupportedType);
  EXPECT_TRUE(Visible(L"ID_ERROR_TEXT1"));
  EXPECT_EQ(Caption(L"ID_ERROR_TEXT1"), Ui(L"SecurityLogin.NoSupportType"));
  EXPECT_TRUE(Visible(L"ID_ERROR_TEXT2"));
  EXPECT_FALSE(Visible(L"ID_CLIENT_AUTH_WINDOW"));
  EXPECT_FALSE(Visible(L"ID_LOADING_WINDOW"));
}

// Visibility of the panes per state, and the first input's width (twice the second's outside the
// matrix state).
TEST_F(TwiceVerifyWndTest, EachTypeShowsItsPane) {
  Open();
  // In this order the entry at index n has type n + 1.
  Products({L"phone", L"dcode", L"matrix", L"otp"});
  // The second input keeps its width in all states, so reading it once is enough to measure the
  // first input against.
  const LONG width2 = CUICallHelper(Control(L"ID_AUTH_USER_INPUT2")).get_Width();
  const struct {
    int index;  // in the group box
    int state;
    bool phonePane, getCode, matrixPane, input2;
  } cases[] = {
      {2, 3, false, false, true, true},
      {0, 1, true, true, false, false},
      {1, 2, true, false, false, false},
      {3, 4, true, false, false, false},
  };
  // The rows begin with matrix because phone is already chosen after the list arrives, and
  // choosing the current type again would not empty the typed text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT1", L"typed"));
    ASSERT_TRUE(driver_.Select(L"ID_VerifyWnd/ID_AUTHTYPE_GROUPBOX", c.index));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(wnd_->GetAuthState(), c.state);
    // The request's type name follows the state at once, before anything is submitted.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(wnd_->GetCheckRequest().checkType)), g_strAuthTypeNames[c.state]);
    EXPECT_EQ(Visible(L"ID_CLIENT_PHONE_AUTH_WINDOW"), c.phonePane);
    // The button counts only together with the phone pane, so its own visible flag does not matter
    // in the matrix state.
    EXPECT_EQ(Visible(L"ID_GET_SERVER_DATA_BTN") && c.phonePane, c.getCode);
    EXPECT_EQ(Visible(L"ID_CLIENT_MATRIX_AUTH_WINDOW"), c.matrixPane);
    EXPECT_EQ(Visible(L"ID_AUTH_USER_INPUT2"), c.input2);
    // Outside the matrix state the first input also takes the room of the hidden second one.
    EXPECT_EQ(CUICallHelper(Control(L"ID_AUTH_USER_INPUT1")).get_Width(), c.input2 ? width2 : 2 * width2);
    EXPECT_EQ(Caption(L"ID_AUTH_USER_INPUT1"), L"") << "a new type empties the inputs";
  }
  // The matrix position is asked for once, on entering the matrix state.
  EXPECT_EQ(Count("RequestSecurityCode", L"matrix"), 1u);
}

// Selecting the entry already chosen must not start the type afresh: the typed code stays and only
// the server's words go.
TEST_F(TwiceVerifyWndTest, ChoosingTheCurrentTypeOnlyEmptiesTheServerLine) {
  OpenOnPhone();
  VerifyFail(L"phone", 500, L"server words");
  ASSERT_EQ(ServerLine(), L"server words");
  ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT1", L"1234"));
  ASSERT_TRUE(driver_.Select(L"ID_VerifyWnd/ID_AUTHTYPE_GROUPBOX", 0));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(ServerLine(), L"");
  EXPECT_EQ(Caption(L"ID_AUTH_USER_INPUT1"), L"1234");
}

// The request made on opening plus two retries make three. The first failure brings the count to
// 2, the second to 3, and the third sends nothing more and gives up.
TEST_F(TwiceVerifyWndTest, ProductFailuresRetryTwiceThenGiveUp) {
  Open();
  for (size_t failures = 1; failures <= 3; ++failures) {
    SCOPED_TRACE(failures);
    Send(L"im.biz.login.secrityproduceerror", nullptr);
    EXPECT_EQ(Count("RequestSecurityProducts"), failures < 3 ? failures + 1 : 3u);
    EXPECT_EQ(wnd_->GetAuthState(), failures < 3 ? CTwiceVerifyWnd::kWaitProducts : CTwiceVerifyWnd::kNoSupportedType);
  }
  EXPECT_EQ(Caption(L"ID_ERROR_TEXT1"), Ui(L"SecurityLogin.NoSupportType"));
}

TEST_F(TwiceVerifyWndTest, TimeOutWhileTheListIsAwaitedIsFinal) {
  Open();
  // The first wait is 15000 ms; one millisecond before its end nothing may have changed.
  Advance(14999);
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kWaitProducts);
  Advance(1);
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kFinalError);
  EXPECT_TRUE(Visible(L"ID_ERROR_TEXT1"));
  EXPECT_EQ(Caption(L"ID_ERROR_TEXT1"), Ui(L"SecurityLogin.ServerTimeoutFinal"));
  // The account's next wait is the long one.
  EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(L"dodaverograce", 2), 30000);
}

// Once a type is chosen, a time-out is not final: the state stays, a notice is shown, and the
// controls locked during the request are usable again.
TEST_F(TwiceVerifyWndTest, TimeOutOfACodeRequestKeepsTheType) {
  OpenOnPhone();
  ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_GET_SERVER_DATA_BTN"));
  EXPECT_FALSE(Enabled(L"ID_AUTHTYPE_GROUPBOX"));
  EXPECT_FALSE(Enabled(L"ID_BEGIN_SECURITY_AUTH_BTN"));
  Advance(15000);
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kPhone);
  EXPECT_EQ(ServerLine(), Ui(L"SecurityLogin.ServerTimeout"));
  EXPECT_TRUE(Enabled(L"ID_AUTHTYPE_GROUPBOX"));
  EXPECT_TRUE(Enabled(L"ID_BEGIN_SECURITY_AUTH_BTN"));
  EXPECT_FALSE(Visible(L"ID_ERROR_TEXT1"));
}

TEST_F(TwiceVerifyWndTest, AnAnswerStopsTheTimeOut) {
  Open();
  Products({L"phone"});
  // Longer than the 15-second wait, so a timer still running after the answer would have changed
  // the state or the server line.
  Advance(20000);
  EXPECT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kPhone);
  EXPECT_EQ(ServerLine(), L"");
}

// The first label takes 20 characters and the second the rest: the 25 letters split into 20 and 5,
// while exactly 20 leave the second label empty.
TEST_F(TwiceVerifyWndTest, ServerLineSplitsAfterTwentyCharacters) {
  OpenOnPhone();
  const struct {
    const wchar_t* text;
    const wchar_t* first;
    const wchar_t* second;
  } cases[] = {
      {L"abcdefghijklmnopqrstuvwxy", L"abcdefghijklmnopqrst", L"uvwxy"},
      {L"", L"", L""},
      {L"abcdefghijklmnopqrst", L"abcdefghijklmnopqrst", L""},
      {L"short", L"short", L""},
  };
  for (const auto& c : cases) {
    VerifyFail(L"phone", 0, c.text);
    if (!*c.text) continue;  // an empty message shows the default text
    EXPECT_EQ(Caption(L"ID_SERVER_ERROR_LABEL"), c.first) << c.text;
    EXPECT_EQ(Caption(L"ID_SERVER_ERROR_LABEL_2"), c.second) << c.text;
  }
  // An empty text empties both.
  ASSERT_TRUE(driver_.Select(L"ID_VerifyWnd/ID_AUTHTYPE_GROUPBOX", 0));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Caption(L"ID_SERVER_ERROR_LABEL"), L"");
  EXPECT_EQ(Caption(L"ID_SERVER_ERROR_LABEL_2"), L"");
}

// The count is 60 at the click, and the first tick shows 59. The loop covers 59 ticks down to 1,
// and the 60th ends the countdown and makes the button usable with its resend text.
TEST_F(TwiceVerifyWndTest, CountdownAfterACodeRequest) {
  OpenOnPhone();
  ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_GET_SERVER_DATA_BTN"));
  EXPECT_EQ(Count("RequestSecurityCode", L"phone"), 1u);
  // The answer unlocks the begin button but does not touch the countdown, which goes on from the
  // click.
  GenCode(L"phone", true);
  EXPECT_EQ(ServerLine(), Ui(L"SecurityLogin.PhoneCodeSended"));
  EXPECT_TRUE(Enabled(L"ID_BEGIN_SECURITY_AUTH_BTN"));
  const std::wstring wait = Ui(L"SecurityLogin.PhoneCodeReSendWaitTip");
  // The expected captions are built by replacing "%d", so the loaded text must contain it.
  const size_t at = wait.find(L"%d");
  ASSERT_NE(at, std::wstring::npos);
  for (int left = 59; left >= 1; --left) {
    Advance(1000);
    std::wstring expected = wait;
    expected.replace(at, 2, std::to_wstring(left));
    ASSERT_EQ(Caption(L"ID_GET_SERVER_DATA_BTN"), expected);
    ASSERT_FALSE(Enabled(L"ID_GET_SERVER_DATA_BTN"));
  }
  Advance(1000);
  EXPECT_EQ(Caption(L"ID_GET_SERVER_DATA_BTN"), Ui(L"SecurityLogin.PhoneCodeReSend"));
  EXPECT_TRUE(Enabled(L"ID_GET_SERVER_DATA_BTN"));
  EXPECT_EQ(wnd_->GetCountdown(), 0);
  Advance(5000);
  EXPECT_EQ(Caption(L"ID_GET_SERVER_DATA_BTN"), Ui(L"SecurityLogin.PhoneCodeReSend")) << "the countdown stopped";
}

// The wait text is an installation's text used as a format: its first "%d" takes the seconds,
// anything else in it stays as written.
TEST_F(TwiceVerifyWndTest, WaitTextTakesOnlyItsOnePlaceholder) {
  const struct {
    const wchar_t* text;
    const wchar_t* shown;  // at 59 seconds
  } cases[] = {
      {L"Again in %d s", L"Again in 59 s"},
      {L"%s %n %d %d", L"%s %n 59 %d"},
      {L"No number", L"No number"},
  };
  // In "%s %n %d %d" only the first "%d" becomes 59. If the text went to a printf-style function,
  // the other placeholders would read arguments that were never passed.
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.text));
    // Set before the window opens, and cleared at the end of the round so that the next one and
    // later tests start from the normal texts.
    qx::services::SetUiTextOverride(L"", L"SecurityLogin.PhoneCodeReSendWaitTip", std::wstring(c.text));
    OpenOnPhone();
    ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_GET_SERVER_DATA_BTN"));
    Advance(1000);
    EXPECT_EQ(Caption(L"ID_GET_SERVER_DATA_BTN"), c.shown);
    wnd_->DestroyUIComponent();
    wnd_.reset();
    qx::services::ClearUiTextOverrides();
  }
}

// The server's message is shown only with result code 500 or 0 and only if it is not empty;
// otherwise the default text appears. The second half checks when a failure may unlock the
// get-code button.
TEST_F(TwiceVerifyWndTest, VerificationFailureTextAndTheGetCodeButton) {
  const std::wstring fallback = Ui(L"SecurityLogin.VerifyCodeFailedDefault");
  const struct {
    int resultCode;
    const wchar_t* message;
    std::wstring shown;
  } texts[] = {{500, L"Code expired", L"Code expired"}, {0, L"Try later", L"Try later"},
               {1, L"Server words", fallback},          {0, L"", fallback},
               {500, L"", fallback},                    {2, L"x", fallback}};
  OpenOnPhone();
  for (const auto& c : texts) {
    VerifyFail(L"phone", c.resultCode, c.message);
    EXPECT_EQ(ServerLine(), c.shown) << c.resultCode << " " << qx::WideToUtf8Std(c.message);
  }
  // Before any code request the get-code button is usable after a failure ...
  EXPECT_TRUE(Enabled(L"ID_GET_SERVER_DATA_BTN"));
  // ... 30 seconds into a countdown it stays disabled ...
  ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_GET_SERVER_DATA_BTN"));
  GenCode(L"phone", true);
  // Half of the countdown, so the failure that follows must leave the button locked while the
  // other controls are unlocked.
  Advance(30000);
  VerifyFail(L"phone", 1, L"");
  EXPECT_FALSE(Enabled(L"ID_GET_SERVER_DATA_BTN"));
  EXPECT_TRUE(Enabled(L"ID_AUTHTYPE_GROUPBOX"));
  EXPECT_TRUE(Enabled(L"ID_BEGIN_SECURITY_AUTH_BTN"));
  // ... and within the first second after a request (still exactly 60) it is usable.
  Advance(30000);
  // The two advances of 30 seconds have used up the 60, so the button can be clicked again and a
  // new countdown starts.
  ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_GET_SERVER_DATA_BTN"));
  VerifyFail(L"phone", 1, L"");
  EXPECT_TRUE(Enabled(L"ID_GET_SERVER_DATA_BTN"));
  // A failure for another type changes nothing.
  ASSERT_TRUE(driver_.Select(L"ID_VerifyWnd/ID_AUTHTYPE_GROUPBOX", 0));
  qx::gui::RunUntilIdle();
  // The line was emptied just before, so any words from the other type's failure would show.
  VerifyFail(L"matrix", 500, L"not mine");
  EXPECT_EQ(ServerLine(), L"");
}

// In the phone state an answer for another type is dropped unless it is marked isDorsk, which
// gives the unexpected-error text whatever its type. An empty type counts as the current one. In
// the dcode and otp states either answer just empties the line.
TEST_F(TwiceVerifyWndTest, CodeAnswersForAnotherTypeAreIgnoredExceptInDcodeAndOtp) {
  const struct {
    const wchar_t* product;
    const wchar_t* answerType;
    bool dorsk;
    std::wstring line;  // the server line afterwards ("=" : unchanged)
  } cases[] = {
      {L"phone", L"matrix", false, L"="},
      {L"phone", L"", false, Ui(L"SecurityLogin.PhoneCodeSended")},
      {L"phone", L"phone", true, Ui(L"SecurityLogin.UnExpectedError")},
      {L"phone", L"matrix", true, Ui(L"SecurityLogin.UnExpectedError")},
      {L"dcode", L"matrix", true, L""},
      {L"otp", L"phone", false, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(std::wstring(c.product) + L"/" + c.answerType));
    Open();
    Products({c.product});
    VerifyFail(L"", 0, L"before");  // a known line to compare with
    GenCode(c.answerType, true, L"", L"", c.dorsk);
    EXPECT_EQ(ServerLine(), c.line == L"=" ? L"before" : c.line);
    wnd_->DestroyUIComponent();
    wnd_.reset();
  }
}

TEST_F(TwiceVerifyWndTest, MatrixPositionIsShownAndTheRequestCarriesTheJsonAndBothValues) {
  Open();
  Products({L"matrix"});
  EXPECT_EQ(Caption(L"ID_AUTH_MATRIX_LOCATE_DATA"), Ui(L"SecurityLogin.WaittingSeverData"));
  // Being the only product, matrix is chosen at once, and entering it sends the code request
  // without a click.
  EXPECT_EQ(Count("RequestSecurityCode", L"matrix"), 1u);
  GenCode(L"matrix", true, L"", L"[\"0.A\",\"2.B\"]");
  EXPECT_EQ(Caption(L"ID_AUTH_MATRIX_LOCATE_DATA"), L"1.A    3.B    ");
  ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT1", L"47"));
  ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT2", L"93"));
  ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_BEGIN_SECURITY_AUTH_BTN"));
  EXPECT_EQ(Submits(0, 1), 1u);
  const SecurityCheckRequest& r = wnd_->GetCheckRequest();
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.checkType)), L"matrix");
  // The two inputs are joined without a separator, "47" and "93" to "4793". The position goes back
  // as the received JSON, not as the one-based text shown to the user.
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.checkCode)), L"4793");
  EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(r.matrixPos)), L"[\"0.A\",\"2.B\"]");
  EXPECT_EQ(ServerLine(), Ui(L"SecurityLogin.Verifying"));
  EXPECT_FALSE(Enabled(L"ID_BEGIN_SECURITY_AUTH_BTN"));
  EXPECT_FALSE(Enabled(L"ID_AUTHTYPE_GROUPBOX"));
}

// Both kinds of unusable answer show the data error in place of the position, but only a failed
// one puts its message on the server line. The last row's JSON is well formed, so there the
// success flag alone decides.
TEST_F(TwiceVerifyWndTest, MatrixAnswersThatCannotBeUsed) {
  const struct {
    bool success;
    const wchar_t* json;
    const wchar_t* message;
    std::wstring line;
  } cases[] = {
      {true, L"{\"0\":\"A\"}", L"", L""},
      {true, L"[\"0A\"]", L"", L""},
      {true, L"[\"x.A\"]", L"", L""},
      {false, L"[\"0.A\"]", L"No card", L"No card"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.json));
    Open();
    Products({L"matrix"});
    GenCode(L"matrix", c.success, c.message, c.json);
    EXPECT_EQ(Caption(L"ID_AUTH_MATRIX_LOCATE_DATA"), Ui(L"SecurityLogin.MatrixDataError"));
    EXPECT_EQ(ServerLine(), c.line);
    // A failed answer leaves the request's position as it was; a malformed one is kept as received.
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(wnd_->GetCheckRequest().matrixPos)), c.success ? c.json : L"");
    wnd_->DestroyUIComponent();
    wnd_.reset();
  }
}

// The product answer's flags travel through to the submitted request. A new window is opened per
// row, so with neither flag set the type is the starting 0 and not one left by an earlier row.
TEST_F(TwiceVerifyWndTest, DynamicCodeRequestCarriesTheDcodeType) {
  const struct {
    bool dcode, pendra;
    int type;
  } cases[] = {{true, true, 2}, {true, false, 0}, {false, true, 1}, {false, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Open();
    Products({L"dcode"}, L"", c.dcode, c.pendra);
    ASSERT_EQ(wnd_->GetAuthState(), CTwiceVerifyWnd::kDcode);
    ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT1", L"135790"));
    ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_BEGIN_SECURITY_AUTH_BTN"));
    EXPECT_EQ(wnd_->GetCheckRequest().dcode_type, c.type);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(wnd_->GetCheckRequest().checkCode)), L"135790");
    wnd_->DestroyUIComponent();
    wnd_.reset();
  }
}

// Enter (IDOK) submits only in a state with an input and while the begin button is usable; an
// empty code is never sent.
TEST_F(TwiceVerifyWndTest, EnterSubmitsOnlyWhenItMay) {
  // Sends the command straight to the window's event handler, as Enter would, without a click on a
  // button. The record lives on the stack, which is enough because it is only needed during the
  // call.
  auto enter = [this] {
    UICommandRecord rec{0, nullptr, L"IDOK"};
    LONG result = 0;
    BOOL handled = FALSE;
    wnd_->DispatchEvent(wnd_->GetRootComponent(), qx::ui::kEventCommand, nullptr, reinterpret_cast<WPARAM>(&rec), 0,
                        &result, &handled);
    qx::gui::RunUntilIdle();
    // Enter is reported as handled even when nothing is submitted.
    EXPECT_TRUE(handled);
  };
  Open();
  // The product list is still awaited, so there is no input to submit.
  enter();  // state 0
  EXPECT_EQ(Submits(0, 1), 0u);
  Products({L"otp"});
  enter();  // empty input
  EXPECT_EQ(Submits(0, 1), 0u);
  ASSERT_TRUE(driver_.Type(L"ID_VerifyWnd/ID_AUTH_USER_INPUT1", L"864200"));
  enter();
  EXPECT_EQ(Submits(0, 1), 1u);
  enter();  // the begin button is disabled while the check runs
  EXPECT_EQ(Submits(0, 1), 1u);
  // The failure unlocks the begin button and keeps the typed code, so the next Enter sends a
  // second request without typing again.
  VerifyFail(L"otp", 1, L"");
  enter();
  EXPECT_EQ(Submits(0, 1), 2u);
}

// Two messages end the window as a success and two as a stop. All four close it without reporting
// a cancel; only a success changes the account's wait.
TEST_F(TwiceVerifyWndTest, EndsOfTheVerification) {
  const struct {
    const wchar_t* message;
    bool success;  // the account's time-out back to the short one
  } cases[] = {{L"twice_verify.success.token", true},
               {L"im.biz.login.loginok", true},
               {L"im.net.stoplogin", false},
               {L"im.biz.login.securityexit", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.message));
    // Puts the account on the long wait first. A success then shows as a return to 15000, and the
    // other ends as an unchanged 30000. The status outlives the window, so it is set anew for each
    // row.
    CLoginTimeoutBiz::GetInstance()->SetStatus(L"dodaverograce", 2, 0);
    qx::services::ResetQXLoginSessionForTesting();
    Open();
    Send(c.message, nullptr);
    EXPECT_TRUE(wnd_->IsFinished());
    EXPECT_FALSE(driver_.FindWindow(L"ID_VerifyWnd")) << "closed";
    EXPECT_EQ(Submits(1, 2), 0u) << "no cancel reported";
    EXPECT_EQ(CLoginTimeoutBiz::GetInstance()->GetTime(L"dodaverograce", 2), c.success ? 15000 : 30000);
    // The window has already closed itself, so only the test's reference is dropped here.
    wnd_.reset();
  }
}

// Closing by the user counts as a cancel, (1, 2), unlike the ends that come over the bus.
TEST_F(TwiceVerifyWndTest, UserCloseReportsTheCancelOnce) {
  Open();
  Products({L"phone"});
  ASSERT_TRUE(driver_.Close(L"ID_VerifyWnd"));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Submits(1, 2), 1u);
  EXPECT_TRUE(wnd_->IsFinished());
  EXPECT_FALSE(driver_.FindWindow(L"ID_VerifyWnd"));
  // Gone with its subscriptions: a late answer reaches nothing.
  Send(L"im.biz.login.loginok", nullptr);
  // Still one: the late message neither repeats the cancel nor reaches the closed window.
  EXPECT_EQ(Submits(1, 2), 1u);
}

// 516 and 518 are the right button's down and double-click messages, 517 its release. The release
// and the left button pass through.
TEST_F(TwiceVerifyWndTest, RightButtonDownAndDoubleClickAreEaten) {
  Open();
  const struct {
    UINT message;
    BOOL handled;
  } cases[] = {{516, TRUE}, {518, TRUE}, {517, FALSE}, {WM_LBUTTONDOWN, FALSE}};
  for (const auto& c : cases) {
    MSG msg{};
    msg.message = c.message;
    // 7 is neither TRUE nor FALSE, so the check also shows that the filter writes the flag when it
    // lets a message pass.
    BOOL handled = 7;
    EXPECT_EQ(wnd_->FilterMessage(&msg, &handled), S_OK);
    EXPECT_EQ(handled, c.handled) << c.message;
  }
  wnd_->DestroyUIComponent();
  MSG msg{};
  msg.message = 516;
  BOOL handled = 7;
  // After destruction the filter fails but still writes the flag, so the caller does not act on
  // the old 7.
  EXPECT_EQ(wnd_->FilterMessage(&msg, &handled), E_FAIL);
  EXPECT_FALSE(handled);
}

// The window's own user stays "grace" in both rows, so the address must be chosen by the signed-in
// account: a name with ":" gets the child address, a plain one the install address.
TEST_F(TwiceVerifyWndTest, CertificateLinkOpensTheAddressForTheAccount) {
  UseConfigFile();
  const struct {
    const wchar_t* user;
    const wchar_t* address;  // a part of what is opened
  } cases[] = {
      {L"alice", L"https://cert.example/install"},
      {L"alice:sub", L"https://cert.example/child?uid="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.user));
    SignInAs(c.user);
    // Addresses opened in the previous round would otherwise satisfy the search below.
    opened_.clear();
    Open();
    // "cert" alone is no usable type, which brings up the error pane with the link that is clicked
    // next.
    Products({L"cert"});
    ASSERT_TRUE(driver_.Click(L"ID_VerifyWnd/ID_ERROR_TEXT2"));
    bool found = false;
    // A part is enough for a match, because the child address goes on with the filled-in user id.
    for (const auto& o : opened_) found = found || o.find(c.address) != std::wstring::npos;
    EXPECT_TRUE(found) << (opened_.empty() ? std::string("nothing opened") : qx::WideToUtf8Std(opened_[0]));
    wnd_->DestroyUIComponent();
    wnd_.reset();
  }
}

}  // namespace

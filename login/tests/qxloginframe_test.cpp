// The classic login frame with its login page, step page and second verification dialog: which
// page replaces which, the account-binding calls, cancel and stop, and the page's error tables.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "login/LoginFailWarning.h"
#include "login/LoginRecords.h"
#include "login/QXLoginFrame.h"
#include "login/QXLoginPage.h"
#include "login/QXLoginStepPage.h"
#include "login/TwiceVerifyWnd.h"
#include "platform/base/clock.h"
#include "core/UiText.h"
#include "platform/services/extcmd.h"
#include "platform/services/imcu.h"
#include "platform/services/loginservice.h"
#include "platform/services/qxsession.h"
#include "platform/ui/driver.h"
#include "platform/ui/testing.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/shell.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/loginservice.h"
#include "platform/services/sim/qxsession.h"

namespace {

namespace fs = std::filesystem;
using qx::services::ServiceCall;

// Runs a CQXLoginFrame with its child windows and reads the outcome from the driver, the page
// getters, the service logs and the bus spy. ShowLoginResult puts up the login page, ShowStepPage
// swaps it for the step page, and ShowAuthCode and ShowSecondVerification take it away. The second
// verification and the frozen-account warning are modal, so their tests queue a gui task first; it
// runs inside the dialog's loop, inspects the dialog and ends it. The tests without the fixture
// cover plain functions and tables that need no window.
class QXLoginFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("qxlogin");
    qx::SetMachineRoot(root_.wstring());
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::ResetQXLoginSessionForTesting();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
    // The frame comes last, after the bus and the services are reset and the spy is listening.
    frame_.reset(new CQXLoginFrame);
  }
  void TearDown() override {
    // The frame goes first, while the UI and the bus it uses are still there.
    frame_.reset();
    spy_.reset();
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::ResetQXLoginSessionForTesting();
    qx::UseRealClock();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    // The overload with an error code does not throw, so a file that cannot be removed does not
    // fail the test.
    fs::remove_all(root_, ec);
  }
  bool Shown(const wchar_t* id) const { return static_cast<bool>(driver_.FindWindow(id)); }
  std::vector<std::wstring> Names(qx::zqcore::BusRecord::Kind kind) const {
    std::vector<std::wstring> names;
    // Order and repeats are kept, so callers can count a name as well as look for it.
    for (const auto& r : spy_->Records())
      if (r.kind == kind) names.push_back(r.name);
    return names;
  }
  static std::vector<std::string> Ops(const std::vector<ServiceCall>& calls) {
    std::vector<std::string> ops;
    for (const auto& c : calls) ops.push_back(c.op);
    return ops;
  }
  // Values become named string children of the tree. A numeric child such as errcode is added by
  // the caller with its own variant type.
  static IXParamPtr Tree(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> values) {
    IXParamPtr tree = CreateIXParam();
    for (const auto& [name, value] : values) PutXParamValue(tree, name, _variant_t(value));
    return tree;
  }
  // An int as the senders write it: the tree's root value.
  static IXParamPtr CodeTree(int code) { return MakeIntXParam(code); }

  fs::path root_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CQXLoginFrame> frame_;
  qx::ui::Driver driver_;
};

// The prefix is removed in place, only at the start and only in its exact case: "dodavero" leaves
// "", while "dodaver", "DODAVEROx" and "xdodavero" stay as they are.
TEST(QXLoginFrameStatic, StripSitePrefix) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"dodaveroalice", L"alice"}, {L"dodavero", L""},      {L"alice", L"alice"},
      {L"dodaver", L"dodaver"},     {L"DODAVEROx", L"DODAVEROx"}, {L"", L""},
      {L"xdodavero", L"xdodavero"},
  };
  for (const auto& c : cases) {
    std::wstring account = c.in;
    CQXLoginFrame::StripSitePrefix(account);
    EXPECT_EQ(account, c.out) << c.in;
  }
}

TEST_F(QXLoginFrameTest, LoginAndStepPagesReplaceEachOther) {
  // No login page yet: the step page is not shown.
  frame_->ShowStepPage();
  // A step page takes the place of a login page, so without one the call must leave nothing
  // behind, neither object nor window.
  EXPECT_EQ(frame_->GetStepPage(), nullptr);
  EXPECT_FALSE(Shown(L"ID_LOGINSETP_PAGE"));

  // The second argument tells how the tree is read: 0 is a network error with its code as the root
  // value, 1 an answer with errcode and remark.
  frame_->ShowLoginResult(CodeTree(4), 0);
  ASSERT_NE(frame_->GetLoginPage(), nullptr);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));

  frame_->ShowStepPage();
  ASSERT_NE(frame_->GetStepPage(), nullptr);
  EXPECT_EQ(frame_->GetStepPage()->GetStep(), 0);
  EXPECT_EQ(frame_->GetLoginPage(), nullptr);
  EXPECT_TRUE(Shown(L"ID_LOGINSETP_PAGE"));
  EXPECT_FALSE(Shown(L"ID_LOGIN_PAGE"));

  // A null tree brings up the login page without an error. The tests below use this call as their
  // plain way to open it.
  frame_->ShowLoginResult(nullptr, 1);
  EXPECT_NE(frame_->GetLoginPage(), nullptr);
  EXPECT_EQ(frame_->GetStepPage(), nullptr);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_FALSE(Shown(L"ID_LOGINSETP_PAGE"));

  frame_->Close();
  EXPECT_EQ(frame_->GetLoginPage(), nullptr);
  EXPECT_FALSE(Shown(L"ID_LOGIN_PAGE"));
}

TEST_F(QXLoginFrameTest, AuthCodeHandsTheRequestToTheBindingComponentInOrder) {
  // A null request is dropped before the binding component is touched, unlike the empty tree
  // further down, which goes through all three calls.
  frame_->ShowAuthCode(nullptr);
  EXPECT_TRUE(qx::services::GetBindAccountCalls().empty());

  frame_->ShowLoginResult(nullptr, 1);
  IXParamPtr request = Tree({{L"bindid", L"dodaveroalice"}});
  // Any object can play the packet here, as the test checks only that it is handed on. The smart
  // pointer is a temporary, but _variant_t takes a reference of its own.
  PutXParamValue(request, L"NetBufferRecv", _variant_t(static_cast<IUnknown*>(CreateIXParam().GetInterfacePtr())));
  frame_->ShowAuthCode(request);
  EXPECT_EQ(frame_->GetLoginPage(), nullptr);
  const auto calls = qx::services::GetBindAccountCalls();
  // The id and the packet have to reach the component before Begin, so the order is compared and
  // not just the set of calls.
  ASSERT_EQ(Ops(calls), (std::vector<std::string>{"SetBindId", "SetNetBuffer", "Begin"}));
  EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L"dodaveroalice"});
  EXPECT_EQ(calls[2].numbers, std::vector<LONG>{0});

  // Empties the log, so the second request is checked without the first one's three calls.
  qx::services::ResetQXLoginSessionForTesting();
  frame_->ShowAuthCode(CreateIXParam());  // neither id nor packet: empty id, null packet
  const auto bare = qx::services::GetBindAccountCalls();
  ASSERT_EQ(Ops(bare), (std::vector<std::string>{"SetBindId", "SetNetBuffer", "Begin"}));
  EXPECT_EQ(bare[0].args, std::vector<std::wstring>{L""});
  // The recorded number is 0 when no packet was passed.
  EXPECT_EQ(bare[1].numbers, std::vector<LONG>{0});
}

TEST_F(QXLoginFrameTest, UserCancelShowsTheLoginPageAndCancelsTheSession) {
  // Without a binding component nothing destroys its window; the session is still cancelled.
  frame_->OnUserCancel();
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_EQ(Ops(qx::services::GetQXLoginSessionCalls()), std::vector<std::string>{"CancelLogin"});
  EXPECT_TRUE(qx::services::GetBindAccountCalls().empty());

  // Once the component exists its window goes too.
  frame_->ShowAuthCode(Tree({{L"bindid", L"a"}}));
  // ShowAuthCode has just logged its own calls. Without this reset the single DestroyUIComponent
  // expected below would not stand alone.
  qx::services::ResetQXLoginSessionForTesting();
  frame_->OnUserCancel();
  EXPECT_EQ(Ops(qx::services::GetBindAccountCalls()), std::vector<std::string>{"DestroyUIComponent"});
  EXPECT_EQ(Ops(qx::services::GetQXLoginSessionCalls()), std::vector<std::string>{"CancelLogin"});
}

TEST_F(QXLoginFrameTest, StepPageCancelButtonCancelsTheSessionLogin) {
  // ShowStepPage does nothing without a login page, so one is opened first.
  frame_->ShowLoginResult(nullptr, 1);
  frame_->ShowStepPage();
  ASSERT_TRUE(driver_.Click(L"ID_LOGINSETP_PAGE/ID_LOGIN_LOGIN_CANCEL_BUTTON"));
  EXPECT_EQ(Ops(qx::services::GetQXLoginSessionCalls()), std::vector<std::string>{"CancelLogin"});
}

// How the modal second verification ends: a stop of the login, the frame's Close and the user's
// close; only the user's close reports the cancel to the session.
TEST_F(QXLoginFrameTest, SecondVerificationEndsOnStopCloseOrUser) {
  enum How { kStop, kClose, kUser, kLoginOk, kSecurityExit };
  const struct {
    How how;
    bool reportsCancel;
  } cases[] = {{kStop, false}, {kClose, false}, {kUser, true}, {kLoginOk, false}, {kSecurityExit, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.how));
    qx::services::ResetQXLoginSessionForTesting();
    frame_->ShowLoginResult(nullptr, 1);
    bool sawDialog = false;
    bool nestedIgnored = false;
    // Queued before the dialog opens, because ShowSecondVerification returns only when the dialog
    // has ended. For the same reason the task may capture these locals by reference. It must end
    // the dialog on each path, or the call below would not return.
    qx::gui::QueueTask([&] {
      sawDialog = Shown(L"ID_VerifyWnd");
      CTwiceVerifyWnd* first = frame_->GetVerifyWnd();
      // A further request while the dialog runs opens no second one.
      frame_->ShowSecondVerification(Tree({{L"bindid", L"dodaverobob"}}));
      nestedIgnored = frame_->GetVerifyWnd() == first;
      if (c.how == kStop) frame_->StopLogin();
      if (c.how == kClose) frame_->Close();
      if (c.how == kUser) driver_.Close(L"ID_VerifyWnd");  // its close button
      if (c.how == kLoginOk || c.how == kSecurityExit) {
        IMessageBusPtr bus;
        GetMessageBus(bus, _bstr_t(L""));
        // These two rows end the dialog by a bus message and not by a call on the frame, so the
        // dialog or its frame has to be listening while it is modal.
        PostBusMessage(bus, c.how == kLoginOk ? L"im.biz.login.loginok" : L"im.biz.login.securityexit", nullptr,
                       nullptr, true);
      }
    });
    // Blocks until the queued task has ended the dialog, so the checks below see the finished
    // state.
    frame_->ShowSecondVerification(Tree({{L"bindid", L"dodaveroalice"}}));
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(nestedIgnored);
    // The frame keeps the finished dialog object, which is why its user id and state can still be
    // read although the window is gone. The id has lost its site prefix: "dodaveroalice" gives
    // "alice".
    ASSERT_NE(frame_->GetVerifyWnd(), nullptr);
    EXPECT_EQ(frame_->GetVerifyWnd()->GetUserId(), L"alice");
    EXPECT_TRUE(frame_->GetVerifyWnd()->IsFinished());
    EXPECT_EQ(frame_->GetLoginPage(), nullptr);
    EXPECT_FALSE(Shown(L"ID_VerifyWnd"));
    const auto sends = Names(qx::zqcore::BusRecord::kSend);
    EXPECT_NE(std::find(sends.begin(), sends.end(), L"im.biz.cmddisp.hotkey.mainwindow"), sends.end());
    // The report of a user's cancel is a SubmitSecurityAuth call with exactly the numbers 1 and 2;
    // other calls in the session log do not count.
    bool reported = false;
    for (const auto& call : qx::services::GetQXLoginSessionCalls())
      if (call.op == "SubmitSecurityAuth" && call.numbers == std::vector<LONG>{1, 2}) reported = true;
    EXPECT_EQ(reported, c.reportsCancel);
  }
}

TEST_F(QXLoginFrameTest, DroppedFrameOutlivesItsOpenDialog) {
  qx::gui::QueueTask([&] { frame_.reset(); });
  // This second reference keeps the frame alive when the first task drops the fixture's one in the
  // middle of the dialog. The second task then still has a frame to stop, and the finished dialog
  // can be read afterwards.
  boost::intrusive_ptr<CQXLoginFrame> frame(frame_);
  qx::gui::QueueTask([&] { frame->StopLogin(); });
  frame->ShowSecondVerification(Tree({{L"bindid", L"x"}}));
  EXPECT_TRUE(frame->GetVerifyWnd()->IsFinished());
}

// Codes with a text of their own map to it, and the rest fall back to neterror: 3 and 11 lie next
// to listed codes, -1 is negative and 258 does not fit in a byte.
TEST(QXLoginPageTables, NetErrorKeys) {
  const struct {
    int code;
    const wchar_t* key;
  } cases[] = {{4, L"LoginError.conntimeout"},  {5, L"LoginError.proxyunknown"}, {6, L"LoginError.proxyauthfail"},
               {7, L"LoginError.recvtimeout"},  {8, L"LoginError.dataerror"},    {9, L"LoginError.incompatiproto"},
               {10, L"LoginError.localerror"},  {14, L"LoginError.uncompativer"}, {15, L"LoginError.unknownver"},
               {16, L"LoginError.netbroken"},   {11, L"LoginError.neterror"},    {3, L"LoginError.neterror"},
               {-1, L"LoginError.neterror"},    {258, L"LoginError.neterror"}};
  for (const auto& c : cases) EXPECT_EQ(QXNetErrorKey(c.code), c.key) << c.code;
}

TEST(QXLoginPageTables, AuthErrorActions) {
  using A = QXAuthErrorAction;
  // For 3, 7 and 8 the warning shows what stands between <p> and </p>, so "x<p>Frozen.</p>y" gives
  // "Frozen."; without the closing tag the remark is kept whole. The row for 258 guards against
  // cutting the code to a byte: 258 & 0xFF is 2, which would put the focus on the current control
  // and drop the remark.
  const struct {
    int code;
    const wchar_t* remark;
    A::Display display;
    A::Focus focus;
    const wchar_t* text;  // null: not checked (a UI text)
  } cases[] = {
      {8, L"x<p>Frozen.</p>y", A::kWarningDialog, A::kNone, L"Frozen."},
      {3, L"<p>only open", A::kWarningDialog, A::kNone, L"<p>only open"},
      {7, L"", A::kWarningDialog, A::kNone, L""},
      {24, L"the remark", A::kTip, A::kNone, L"the remark"},
      {167, L"r", A::kNoTip, A::kNone, L""},
      {2, L"r", A::kTip, A::kCurrentControl, nullptr},
      {6, L"r", A::kTip, A::kPlainInput, nullptr},
      {161, L"r", A::kTip, A::kPlainInput, nullptr},
      {168, L"r", A::kTip, A::kPlainInput, nullptr},
      {99, L"server says", A::kTip, A::kPlainInput, L"server says"},
      {258, L"big code", A::kTip, A::kPlainInput, L"big code"},
      {1, L"server says", A::kTip, A::kPlainInput, L"server says"},
  };
  // Code 1 without a remark: its text, and in the trader mode the trader text with the site and
  // the nick put in.
  EXPECT_EQ(QXAuthErrorFor(1, L"", L"nick", L"site", L"normal").text, LoadUiTextOrEmpty(L"AuthError.1"));
  // Builds the expected text in the same way: the stored one carries YYY for the site and XXX for
  // the nick. In the normal mode the stored text is used as it stands.
  CString trader = LoadUiTextOrEmpty(L"AuthError.1.trader");
  trader.Replace(L"YYY", L"site");
  trader.Replace(L"XXX", L"nick");
  EXPECT_EQ(QXAuthErrorFor(1, L"", L"nick", L"site", L"trader").text, trader);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const A a = QXAuthErrorFor(c.code, c.remark, L"nick", L"site", L"normal");
    EXPECT_EQ(a.display, c.display);
    EXPECT_EQ(a.focus, c.focus);
    // Rows with a null text take theirs from the UI texts, which this table does not pin down.
    if (c.text) {
      EXPECT_EQ(a.text, c.text);
    }
  }
}

TEST_F(QXLoginFrameTest, LoginPageEmptyPasswordWarnsAndTypedOnePosts) {
  frame_->ShowLoginResult(nullptr, 1);
  CQXLoginPage* page = frame_->GetLoginPage();
  ASSERT_NE(page, nullptr);
  // The typing below goes into the plain password input, so the page must not be using the secure
  // one.
  EXPECT_FALSE(page->IsSecureEdit());
  ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
  auto posts = Names(qx::zqcore::BusRecord::kPost);
  // The empty password has to stop at the warning, before a login request reaches the bus.
  EXPECT_EQ(std::count(posts.begin(), posts.end(), L"im.ui.login.startlogin"), 0);
  EXPECT_FALSE(page->GetTipText().IsEmpty());

  ASSERT_TRUE(driver_.Type(L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_INPUT", L"secret"));
  ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
  // An accepted click also clears the warning left by the first one.
  EXPECT_TRUE(page->GetTipText().IsEmpty());
  IUnknownPtr param;
  for (const auto& r : spy_->Records())
    if (r.kind == qx::zqcore::BusRecord::kPost && r.name == L"im.ui.login.startlogin") param = r.param;
  ASSERT_TRUE(param);
  IXParamPtr tree = QueryXParam(param);
  ASSERT_TRUE(tree);
  QXLoginStartParam start;
  // Set to a value the page does not send, so the -1 expected below must have come from the tree
  // and not from a default.
  start.loginState = 7;
  ASSERT_EQ(ZqXParamToClass(tree, start), S_OK);
  EXPECT_TRUE(start.showStep);
  EXPECT_EQ(start.loginState, -1);
  EXPECT_GT(start.strPassword.length(), 0u);
  // The password must travel in some form other than the typed text. Its exact form is not checked
  // here.
  EXPECT_NE(std::wstring(start.strPassword), L"secret");
}

// Only the page's own read of the plain input gets its text; any other reader gets nothing, before
// and after a login.
TEST_F(QXLoginFrameTest, PlainPasswordInputRefusesReadsOtherThanThePagesOwn) {
  frame_->ShowLoginResult(nullptr, 1);
  ASSERT_TRUE(driver_.Type(L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_INPUT", L"secret"));
  auto input = driver_.FindControl(L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_INPUT");
  ASSERT_TRUE(input);
  // The second round repeats the outside reads after a login, to show that the page's own read on
  // the click did not leave the input open.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(CUICallHelper(input).get_Caption(), L"");
    EXPECT_EQ(CUICallHelper(input).get_Caption(), L"") << "a refused read does not open the next one";
    // Without this the second round could find the first round's request and pass without a new
    // one.
    spy_->Clear();
    ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
    IUnknownPtr param;
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kPost && r.name == L"im.ui.login.startlogin") param = r.param;
    ASSERT_TRUE(param) << "the page's own read got the text";
    QXLoginStartParam start;
    ASSERT_EQ(ZqXParamToClass(QueryXParam(param).GetInterfacePtr(), start), S_OK);
    // A refused read would give the page an empty text, so a non-empty password shows its own read
    // went through.
    EXPECT_GT(start.strPassword.length(), 0u);
  }
}

// The Caps Lock warning uses the page's tip, which a first warning or error makes.
TEST_F(QXLoginFrameTest, CapsLockTipInThePasswordInputOnceTheTipExists) {
  frame_->ShowLoginResult(nullptr, 1);
  CQXLoginPage* page = frame_->GetLoginPage();
  ASSERT_NE(page, nullptr);
  const CString warn = LoadUiTextOrEmpty(L"PasswordForLogin_Warn");
  ASSERT_FALSE(warn.IsEmpty());
  const wchar_t* input = L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_INPUT";
  // Each press flips Caps Lock. This first pair shows that the warning does not create a tip by
  // itself and leaves the key off again.
  ASSERT_TRUE(driver_.PressKey(input, VK_CAPITAL));  // on
  EXPECT_TRUE(page->GetTipText().IsEmpty()) << "no tip made yet";
  ASSERT_TRUE(driver_.PressKey(input, VK_CAPITAL));  // off
  // An error makes the tip and leaves its text there, so the first press below must replace that
  // text and not merely fill an empty tip.
  page->ShowLoginError(CodeTree(4), 0);
  ASSERT_FALSE(page->GetTipText().IsEmpty());
  const struct {
    bool on;
    bool shown;
  } presses[] = {{true, true}, {false, false}, {true, true}};
  for (const auto& p : presses) {
    ASSERT_TRUE(driver_.PressKey(input, VK_CAPITAL));
    // The low bit of GetKeyState is the toggle state, the high bit tells whether the key is down.
    // Checking it proves that the driver and the row agree before the tip is judged.
    EXPECT_EQ((GetKeyState(VK_CAPITAL) & 1) != 0, p.on);
    EXPECT_EQ(page->GetTipText(), p.shown ? warn : CString()) << p.on;
  }
  // An odd number of presses came before, so one more is needed to turn the key off.
  ASSERT_TRUE(driver_.PressKey(input, VK_CAPITAL));  // leave Caps Lock off
  EXPECT_TRUE(page->GetTipText().IsEmpty());
}

TEST_F(QXLoginFrameTest, StepPageFollowsTheLoginSteps) {
  frame_->ShowLoginResult(nullptr, 1);
  // Done before the page is made, so the portrait count below covers this page alone.
  qx::services::ResetClientUtilsForTesting();
  frame_->ShowStepPage();
  CQXLoginStepPage* page = frame_->GetStepPage();
  ASSERT_NE(page, nullptr);
  const struct {
    int step;
    bool cancelShown;
  } cases[] = {{1, true}, {-1, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    // Sent and not posted: the page has handled the step when the call returns, so no loop run is
    // needed before the checks.
    SendBusMessage(bus, L"im.biz.login.loginstep", CodeTree(c.step), nullptr);
    EXPECT_EQ(page->GetStep(), c.step);
    auto cancel = driver_.FindControl(L"ID_LOGINSETP_PAGE/ID_LOGIN_LOGIN_CANCEL_BUTTON");
    ASSERT_TRUE(cancel);
    EXPECT_EQ(CUICallHelper(cancel).get_Visible() != FALSE, c.cancelShown);
    auto label = driver_.FindControl(L"ID_LOGINSETP_PAGE/ID_LOGIN_STEP_LABEL");
    ASSERT_TRUE(label);
    CString key;
    // The number goes into the key as it is, so step -1 looks for "LoginStep.-1".
    key.Format(L"LoginStep.%d", c.step);
    EXPECT_EQ(CUICallHelper(label).get_Caption(), LoadUiTextOrEmpty(_bstr_t(key.GetString())));
  }
  // The portrait is asked for once per page.
  int portraits = 0;
  for (const auto& call : qx::services::GetClientUtilCalls())
    if (call.op == "GetPortrait") ++portraits;
  EXPECT_EQ(portraits, 1);

  // The network side's cancel resets the step and leaves the dispatcher without a user.
  qx::services::ClearExternalCmdCalls();
  IMessageBusPtr bus;
  GetMessageBus(bus, _bstr_t(L""));
  SendBusMessage(bus, L"im.biz.login.logincancel", nullptr, nullptr);
  const auto sends = Names(qx::zqcore::BusRecord::kSend);
  EXPECT_NE(std::find(sends.begin(), sends.end(), L"im.ui.loginstep.reset"), sends.end());
  const auto calls = qx::services::GetExternalCmdCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "SetCurrentUserId");
  EXPECT_EQ(calls[0].args, std::vector<std::wstring>{L""});
}

// Stricter than the registration page's encoding: the hyphen, underscore, dot and tilde are
// escaped too, and the hex digits are upper case. In "a-b_c.d~" the hyphen is byte 0x2D and gives
// %2D, the underscore 0x5F and gives %5F.
TEST(QXLoginPageTables, LinkEscapingKeepsOnlyLettersAndDigits) {
  const struct {
    const wchar_t* in;
    const wchar_t* out;
  } cases[] = {
      {L"abcXYZ019", L"abcXYZ019"},
      {L"account frozen", L"account%20frozen"},
      {L"a-b_c.d~", L"a%2Db%5Fc%2Ed%7E"},
      {L"\u4e2d", L"%D6%D0"},  // code page 936 bytes, upper-case hex
      {L"", L""},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeAllButAlnum(c.in, 936), c.out) << c.in;
}

TEST_F(QXLoginFrameTest, FrozenAccountOpensTheWarningWithItsLink) {
  // What the link opens, with the installation's URL configuration.
  std::vector<std::wstring> opened;
  // The link could be opened through the shell or by starting a process. Both recorders write to
  // one list, so a size of 1 later proves exactly one opening by either way.
  qx::SetShellExecuteRecorder([&](const qx::ShellExecuteRecord& r) {
    opened.push_back(r.file);
    return true;
  });
  qx::SetProcessStartRecorder([&](const std::wstring& cmd, const std::wstring&) {
    opened.push_back(cmd);
    return true;
  });
  frame_->ShowLoginResult(nullptr, 1);
  qx::services::ClearExternalCmdCalls();
  CString info, link;
  bool linkShown = false;
  // Runs inside the modal warning. The texts are read before the clicks, because IDOK ends the
  // dialog and its controls go with it.
  qx::gui::QueueTask([&] {
    auto i = driver_.FindControl(L"ID_DLG_LOGIN_FAIL_WARN/ID_LABEL_WARNINFO");
    auto l = driver_.FindControl(L"ID_DLG_LOGIN_FAIL_WARN/ID_LABEL_LINK");
    if (i) info = CUICallHelper(i).get_Caption();
    if (l) {
      link = CUICallHelper(l).get_Caption();
      linkShown = CUICallHelper(l).get_Visible() != FALSE;
    }
    driver_.Click(L"ID_DLG_LOGIN_FAIL_WARN/ID_LABEL_LINK");
    driver_.Click(L"ID_DLG_LOGIN_FAIL_WARN/IDOK");
  });
  IXParamPtr auth = Tree({{L"remark", L"<b>x</b><p>Your account is frozen.</p>"}});
  // The errcode must be a number, which Tree() cannot write. Code 7 leads to the warning dialog,
  // and of the remark only the part inside <p> is shown, so the <b> part is left out.
  PutXParamValue(auth, L"errcode", _variant_t(7L));
  // Returns once the queued task has closed the dialog, so the captured texts are filled in below.
  frame_->GetLoginPage()->ShowLoginError(auth, 1);
  // Both recorders hold a reference to the local list, and TearDown does not remove them, so they
  // have to go before the test returns.
  qx::SetShellExecuteRecorder(nullptr);
  qx::SetProcessStartRecorder(nullptr);
  EXPECT_EQ(info, L"Your account is frozen.");
  EXPECT_EQ(link, LoadUiTextOrEmpty(L"LoginWarn.Failed.Freeze.Info"));
  EXPECT_TRUE(linkShown);
  // The demo site's help search, asked for the question's words.
  ASSERT_EQ(opened.size(), 1u);
  // The space in the search words arrives as %20.
  EXPECT_EQ(opened[0], L"https://help.dodavero.example/search?q=account%20frozen");
  EXPECT_FALSE(Shown(L"ID_DLG_LOGIN_FAIL_WARN"));
  // No tip on the page for a frozen account; the dispatcher loses its user after the dialog.
  EXPECT_TRUE(frame_->GetLoginPage()->GetTipText().IsEmpty());
  const auto calls = qx::services::GetExternalCmdCalls();
  ASSERT_FALSE(calls.empty());
  // Only the last call is checked: the user is cleared after the dialog has closed.
  EXPECT_EQ(calls.back().op, "SetCurrentUserId");
}

TEST_F(QXLoginFrameTest, AuthAndNetErrorsShowTheirTextInTheTip) {
  frame_->ShowLoginResult(nullptr, 1);
  CQXLoginPage* page = frame_->GetLoginPage();
  page->ShowLoginError(CodeTree(4), 0);
  // Find and not equality, so the tip may carry more than the message.
  EXPECT_NE(page->GetTipText().Find(LoadUiTextOrEmpty(L"LoginError.conntimeout")), -1);
  IXParamPtr auth = Tree({{L"remark", L"ignored for code 2"}});
  // Code 2 has a text of its own, so the remark in this tree must not reach the tip.
  PutXParamValue(auth, L"errcode", _variant_t(2L));
  page->ShowLoginError(auth, 1);
  EXPECT_NE(page->GetTipText().Find(LoadUiTextOrEmpty(L"AuthError.2")), -1);
  // Kind 2 and a null parameter change nothing.
  const CString before = page->GetTipText();
  // Code 5 has its own network text, so reading kind 2 as a network error would change the tip and
  // show here.
  page->ShowLoginError(CodeTree(5), 2);
  page->ShowLoginError(nullptr, 0);
  EXPECT_EQ(page->GetTipText(), before);
}

// The tip goes when the page's window moves; the system close of the page is swallowed, other
// system commands pass.
TEST_F(QXLoginFrameTest, LoginPageTipGoesWhenThePageMoves) {
  frame_->ShowLoginResult(CodeTree(4), 0);
  CQXLoginPage* page = frame_->GetLoginPage();
  ASSERT_NE(page, nullptr);
  ASSERT_FALSE(page->GetTipText().IsEmpty());
  const HWND window = page->GetHwnd();
  ASSERT_TRUE(window);
  // SendMessageW returns after the page has handled the command, so a close that was not swallowed
  // would already have taken the window away.
  SendMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(Shown(L"ID_LOGIN_PAGE"));
  EXPECT_FALSE(page->GetTipText().IsEmpty()) << "the swallowed close leaves the tip";
  RECT r{};
  GetWindowRect(window, &r);
  // The offset makes it a real move. SWP_NOSIZE lets the two zero sizes be ignored, so nothing but
  // the position changes.
  SetWindowPos(window, nullptr, r.left + 30, r.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_TRUE(page->GetTipText().IsEmpty());
}

}  // namespace

// The security-verification window on its own: the mode the server's products choose, the code
// request with its resend countdown, the failures that go to the login frame's error line, the
// one-click results, the menu of further ways and what its items ask of the QR-login service.
#include <boost/intrusive_ptr.hpp>
#include <functional>

#include "core/BusMessages.h"
#include "login/VZSecurityVerifyWnd.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/services/phoneverify.h"
#include "platform/services/qrlogin.h"
#include "platform/services/sim/simbus.h"
#include "platform/ui/layout.h"
#include "platform/win/process.h"
#include "platform/services/sim/phoneverify.h"
#include "platform/services/sim/qrlogin.h"

namespace {

using qx::services::ServiceCall;

// Prefix for controls inside the window. The popup menu's items are clicked without it, as they do
// not belong to this window's tree.
constexpr wchar_t kRoot[] = L"ID_LOGIN_VERIFY_WND/";
constexpr wchar_t kErrorPage[] = L"UI.VZLoginFrame.ShowErrorPage";

// The window talks to its surroundings through simulated services and the message bus. The tests
// drive it with driver commands or bus messages, then read its controls, the recorded service
// calls and the messages the spy saw.
class SecurityVerifyWndTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    // The simulated services keep their state outside the fixture, so they are reset before and
    // after each test; recorded calls or a waiting login would otherwise carry over.
    qx::services::ResetPhoneVerifyForTesting();
    qx::services::ResetQrLoginForTesting();
    RecordProcessStarts();
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    // The window goes first, while the spy, the recorder and the services it may still use are in
    // place. The recorder is then removed so that it is not called once the fixture is gone.
    if (wnd_) wnd_->DestroyUIComponent();
    wnd_.reset();
    spy_.reset();
    qx::SetProcessStartRecorder(nullptr);
    qx::services::ResetPhoneVerifyForTesting();
    qx::services::ResetQrLoginForTesting();
    LoginPagesTest::TearDown();
  }

  // Kept out of SetUp() so that a test can install a layout override first or build a second
  // window. The ASSERT inside leaves only this helper, not the calling test.
  void Make() {
    wnd_.reset(new CVZSecurityVerifyWnd);
    ASSERT_EQ(wnd_->LoadUIComponent(nullptr), S_OK);
    wnd_->ShowUIComponent(SW_SHOW);
  }
  // Builds a flat tree with one child of the root per pair. A field left out is absent from the
  // tree, which differs from a field given as an empty string: the window keeps the old value for
  // the first and takes over the second.
  static IXParamPtr Products(std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> fields) {
    IXParamPtr tree = NewXParamPtr();
    IXParamNodePtr root;
    tree->GetRoot(&root);
    for (const auto& [name, value] : fields) {
      IXParamNodePtr child;
      root->CreateNode(&child);
      child->SetName(name, -1);
      child->SetText(value, -1);
      root->AppendChild(child);
    }
    return tree;
  }
  // Runs a driver command that is expected to work and reports the command with the driver's error
  // if it does not. A failure ends this helper, while the calling test carries on.
  void Ok(const std::wstring& line) {
    const qx::ui::DriverResult r = Do(line);
    ASSERT_TRUE(r.ok) << qx::WideToUtf8Std(line) << ": " << qx::WideToUtf8Std(r.error);
  }
  IUIComponentPtr Control(const wchar_t* id) const { return driver_.FindControl(std::wstring(kRoot) + id); }
  // A control that does not exist counts as hidden, so a false result alone does not prove that
  // the control is there.
  bool Visible(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c && CUICallHelper(c).get_Visible();
  }
  // Reads the enabled state from the control's own window handle. A missing control, or one
  // without a handle, counts as disabled.
  bool Enabled(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c && GetUIComponentHwnd(c) && IsWindowEnabled(GetUIComponentHwnd(c));
  }
  // The marker keeps a missing control apart from one whose caption is empty.
  std::wstring Caption(const wchar_t* id) const {
    IUIComponentPtr c = Control(id);
    return c ? std::wstring(CUICallHelper(c).get_Caption()) : L"<none>";
  }
  // Phone, one-click and error panes and the more-ways button as "1" shown / "0" hidden.
  std::string Panes() const {
    std::string s;
    for (const wchar_t* id : {L"ID_VZPHONEVERIFY_WND", L"ID_VZONECLICKVERIFY_WND", L"ID_VZONECLICKVERIFY_ERROR_WND",
                              L"ID_BUTTON_MOREAUTHTYPE"})
      s += Visible(id) ? '1' : '0';
    return s;
  }
  // The texts posted to the frame's error line, in order.
  std::vector<std::wstring> ErrorTexts() const {
    // Keeps just the frame's error messages from everything the spy recorded. A post with an empty
    // text still adds an entry, so "posted nothing" and "posted an empty line" can be told apart.
    std::vector<std::wstring> out;
    for (const auto& r : spy_->Records()) {
      if (r.name != kErrorPage) continue;
      out.push_back(qx::services::SimRootText(r.param));
    }
    return out;
  }
  // Sends as the login code would and then drains the loop, so whatever the handlers posted has
  // also arrived when this returns.
  void Send(const wchar_t* name, IUnknown* param = nullptr) {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    SendBusMessage(bus, name, param, nullptr);
    qx::gui::RunUntilIdle();
  }
  static std::vector<ServiceCall> Calls(const std::vector<ServiceCall>& all, const char* op) {
    std::vector<ServiceCall> out;
    for (const auto& c : all)
      if (c.op == op) out.push_back(c);
    return out;
  }

  boost::intrusive_ptr<CVZSecurityVerifyWnd> wnd_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
};

// The steps run on one window and build on each other, so a field that a tree does not name must
// still have the value from an earlier step.
TEST_F(SecurityVerifyWndTest, TheProductsChooseTheModeAndAMissingFieldKeepsItsValue) {
  Make();
  EXPECT_EQ(Panes(), "1000") << "no products yet: the phone mode";
  struct Step {
    const char* name;
    IXParamPtr products;  // null: SetProductInfo(null)
    std::string panes;
    std::wstring label;
  } steps[] = {
      {"phone", Products({{L"phone", L"1"}, {L"qxpendra", L"0"}, {L"phoneNo", L"138****0042"}}), "1000",
       L"138****0042"},
      {"one click", Products({{L"qxpendra", L"1"}, {L"kelvorparam", L"k 1"}}), "0101", L"138****0042"},
      {"null changes nothing", nullptr, "0101", L"138****0042"},
      {"back to phone, the number kept", Products({{L"qxpendra", L"0"}}), "1000", L"138****0042"},
      {"a new number", Products({{L"phoneNo", L"139****7777"}}), "1000", L"139****7777"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    // Puts the window into a state that entering the phone mode has to undo: text in the code box
    // and a disabled confirm button. If both survive the call, the phone mode was not entered.
    CUICallHelper(Control(L"ID_LOGIN_SECURITYCODE_INPUT")).put_Caption(L"4711");
    EnableWindow(GetUIComponentHwnd(Control(L"ID_BUTTON_VERIFY_OK")), FALSE);
    wnd_->SetProductInfo(IUnknownPtr(s.products));
    EXPECT_EQ(Panes(), s.panes);
    EXPECT_EQ(Caption(L"ID_LOGIN_PHONE_LABEL"), s.label);
    // The last step names only a number, yet it enters the phone mode again, because the kept mode
    // is still phone. The null step leaves the text and the disabled button alone.
    const bool phoneShown = s.products && s.panes[0] == '1';
    // Entering the phone mode empties the code box and gives the buttons back.
    EXPECT_EQ(Caption(L"ID_LOGIN_SECURITYCODE_INPUT"), phoneShown ? L"" : L"4711");
    EXPECT_EQ(Enabled(L"ID_BUTTON_VERIFY_OK"), phoneShown);
  }
  // Given by the second tree and named by neither of the two after it, so it must have been kept.
  EXPECT_EQ(std::wstring(wnd_->GetProductInfo().kelvorparam), L"k 1");
  EXPECT_TRUE(wnd_->GetProductInfo().phone) << "set by the first tree, named by no later one";
}

// The clock is moved by hand, so the full minute is checked to the millisecond without waiting.
TEST_F(SecurityVerifyWndTest, TheCodeButtonCountsDownFromEachSendAndComesBackAfterSixtySeconds) {
  Make();
  qx::services::BeginSimPhoneVerify(L"ivy", nullptr);
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_REQ_VERIFY");
  const auto sends = Calls(qx::services::GetPhoneVerifyCalls(), "SendCode");
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].args, std::vector<std::wstring>{L"phone"});
  EXPECT_FALSE(Enabled(L"ID_BUTTON_REQ_VERIFY")) << "no second request while one is under way";
  // The driver refuses to click a disabled button, so the failing command is the expected result.
  EXPECT_FALSE(Do(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_REQ_VERIFY").ok);
  struct Tick {
    // Steps add up: 999 ms shows no change, 1000 ms shows 59, 2000 ms shows 58, 59000 ms shows 1,
    // and 60000 ms brings the button back. The last 5000 ms show that the count has stopped rather
    // than run below zero.
    uint64_t ms;  // advanced before the check
    const wchar_t* caption;
    bool enabled;
  } ticks[] = {
      {999, L"Send code", false},      {1, L"Send again (59 s)", false}, {1000, L"Send again (58 s)", false},
      {57000, L"Send again (1 s)", false}, {1000, L"Send code", true},   {5000, L"Send code", true},
  };
  for (const Tick& t : ticks) {
    qx::gui::AdvanceClockAndRun(t.ms);
    SCOPED_TRACE(qx::WideToUtf8Std(t.caption));
    EXPECT_EQ(Caption(L"ID_BUTTON_REQ_VERIFY"), t.caption);
    EXPECT_EQ(Enabled(L"ID_BUTTON_REQ_VERIFY"), t.enabled);
  }
  // When the count ends the counter is set back to its full value, ready for the next send, and
  // does not rest at zero.
  EXPECT_EQ(wnd_->GetResendCountdown(), 60);
  // A second send 20 seconds into a countdown waits its own full minute.
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_REQ_VERIFY");
  qx::gui::AdvanceClockAndRun(20000);
  EXPECT_EQ(Caption(L"ID_BUTTON_REQ_VERIFY"), L"Send again (40 s)");
  // A success message in the middle of a countdown starts it over. One second later the caption
  // must say 59; a count that simply went on would say 39.
  Send(L"im.biz.login.vzsendcheckcodeok");
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Caption(L"ID_BUTTON_REQ_VERIFY"), L"Send again (59 s)");
}

TEST_F(SecurityVerifyWndTest, ANewWindowCountsFromTheFullMinuteWhateverAClosedOneLeft) {
  Make();
  // The success message alone starts the countdown, so no phone service call is needed here.
  Send(L"im.biz.login.vzsendcheckcodeok");
  qx::gui::AdvanceClockAndRun(30000);
  EXPECT_EQ(wnd_->GetResendCountdown(), 30);
  wnd_->DestroyUIComponent();
  wnd_.reset();
  // Time passes while no window exists. A timer left behind by the closed window would fire here,
  // and a shared counter would still stand near 30 when the next window starts.
  qx::gui::AdvanceClockAndRun(5000);
  Make();
  Send(L"im.biz.login.vzsendcheckcodeok");
  qx::gui::AdvanceClockAndRun(1000);
  EXPECT_EQ(Caption(L"ID_BUTTON_REQ_VERIFY"), L"Send again (59 s)");
}

// Each row sends one failure message and expects exactly one text on the error line and one named
// button usable again.
TEST_F(SecurityVerifyWndTest, FailuresGoToTheErrorLineAndGiveTheirButtonsBack) {
  Make();
  auto ints = [](std::initializer_list<std::pair<const wchar_t*, int>> v) {
    IXParamPtr t = NewXParamPtr();
    for (const auto& [k, n] : v) t->SetIntByName(k, n);
    return t;
  };
  // Puts a code and a server text into one tree. The rows with -103 and -101 pass "ignored" to
  // show that these codes have fixed texts which win over the server's.
  auto withMessage = [&](int code, const wchar_t* msg) {
    IXParamPtr t = ints({{L"errcode", code}});
    t->SetStringByName(L"errmsg", msg);
    return t;
  };
  // A tree without any errcode, which must fall through to the server's text just as the unlisted
  // code 5 does.
  IXParamPtr onlyMessage = NewXParamPtr();
  onlyMessage->SetStringByName(L"errmsg", L"As the server said it.");
  struct Case {
    const char* name;
    const wchar_t* message;
    IXParamPtr param;
    const wchar_t* text;
    // Only this button is checked. After a network error that is the cancel button, while the
    // other security errors are checked on the confirm button.
    const wchar_t* button;  // the control that comes back
  } cases[] = {
      {"send failed", L"im.biz.login.vzsendcheckcodeerror", MakeIntXParam(7),
       L"The code could not be sent. Please try again later.", L"ID_BUTTON_REQ_VERIFY"},
      {"send without a session", L"im.biz.login.vzsendcheckcodeerror", MakeIntXParam(129),
       L"The verification session has expired. Please sign in again.", L"ID_BUTTON_REQ_VERIFY"},
      {"send failed, no parameter", L"im.biz.login.vzsendcheckcodeerror", nullptr,
       L"The code could not be sent. Please try again later.", L"ID_BUTTON_REQ_VERIFY"},
      {"wrong code", L"im.biz.login.vzsendcheckcodeinvalid", nullptr,
       L"The verification code is wrong. Please try again.", L"ID_BUTTON_VERIFY_OK"},
      {"server error", L"im.biz.login.securityloginerror", withMessage(-103, L"ignored"),
       L"The server could not complete the security check. Please try again later.", L"ID_BUTTON_VERIFY_OK"},
      {"network error", L"im.biz.login.securityloginerror", withMessage(-101, L"ignored"),
       L"A network error stopped the security check.", L"ID_BUTTON_VERIFY_CANCEL"},
      {"other code: the server's text", L"im.biz.login.securityloginerror", withMessage(5, L"Try later."),
       L"Try later.", L"ID_BUTTON_VERIFY_OK"},
      {"no code: the server's text", L"im.biz.login.securityloginerror", onlyMessage, L"As the server said it.",
       L"ID_BUTTON_VERIFY_OK"},
      {"-100 with an empty text", L"im.biz.login.securityloginerror", withMessage(-100, L""), L"",
       L"ID_BUTTON_VERIFY_OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three are disabled before each row, so an enabled button afterwards can only come from
    // the handler and not from the row before.
    for (const wchar_t* id : {L"ID_BUTTON_REQ_VERIFY", L"ID_BUTTON_VERIFY_OK", L"ID_BUTTON_VERIFY_CANCEL"})
      EnableWindow(GetUIComponentHwnd(Control(id)), FALSE);
    spy_->Clear();
    Send(c.message, c.param);
    // The spy was cleared just before, so this also fails if a text is posted twice. The -100 row
    // expects one post with an empty text, not silence.
    EXPECT_EQ(ErrorTexts(), std::vector<std::wstring>{c.text});
    EXPECT_TRUE(Enabled(c.button));
  }
  // A security error without its tree shows nothing, but the user may try again.
  EnableWindow(GetUIComponentHwnd(Control(L"ID_BUTTON_VERIFY_OK")), FALSE);
  spy_->Clear();
  // No parameter at all is treated differently from a tree without a code: nothing is posted, yet
  // the confirm button is given back.
  Send(L"im.biz.login.securityloginerror");
  EXPECT_TRUE(ErrorTexts().empty());
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_OK"));
}

TEST_F(SecurityVerifyWndTest, ConfirmSendsTheTypedCodeOnceAndAnEmptyBoxOnlyWarns) {
  Make();
  bool passed = false;
  // The callback marks the point where the waiting login may continue, so passed stays false until
  // the service accepts a code.
  qx::services::BeginSimPhoneVerify(L"ivy", [&] { passed = true; });
  // Nothing typed: a warning, no request.
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_VERIFY_OK");
  EXPECT_EQ(ErrorTexts(), std::vector<std::wstring>{L"Please enter the verification code."});
  EXPECT_TRUE(Calls(qx::services::GetPhoneVerifyCalls(), "VerifyCode").empty());
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_OK"));
  // A wrong code: the buttons wait for the answer, which gives them back.
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_REQ_VERIFY");
  // The simulated service makes up the code when it is requested, so it can be read only after the
  // request button has been clicked.
  const std::wstring code = qx::services::GetSimPhoneVerifyCode();
  ASSERT_EQ(code.size(), 6u);
  spy_->Clear();
  Ok(L"type ID_LOGIN_VERIFY_WND/ID_LOGIN_SECURITYCODE_INPUT 000000");
  // Called directly instead of clicked, so the test can look at the window between the request and
  // its answer. The answer arrives in RunUntilIdle() below, and until then both buttons have to
  // stay disabled to prevent a second request.
  wnd_->OnVerifyOk();
  EXPECT_FALSE(Enabled(L"ID_BUTTON_VERIFY_OK"));
  EXPECT_FALSE(Enabled(L"ID_BUTTON_VERIFY_CANCEL"));
  qx::gui::RunUntilIdle();
  EXPECT_EQ(ErrorTexts(), std::vector<std::wstring>{L"The verification code is wrong. Please try again."});
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_OK"));
  EXPECT_FALSE(passed);
  // The code from the phone lets the login go on.
  Ok(L"type ID_LOGIN_VERIFY_WND/ID_LOGIN_SECURITYCODE_INPUT " + code);
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_VERIFY_OK");
  EXPECT_TRUE(passed);
  const auto checks = Calls(qx::services::GetPhoneVerifyCalls(), "VerifyCode");
  // The wrong code and the right one make two calls. The click on the empty box must not have
  // added a third.
  ASSERT_EQ(checks.size(), 2u);
  for (const auto& c : checks) {
    EXPECT_EQ(c.numbers, std::vector<LONG>{2});
    EXPECT_EQ(c.args, std::vector<std::wstring>{L"phone"}) << "the check type, never the code";
  }
}

// No simulated login is begun here, so the check has nothing to continue. The text is the one the
// -103 row expects, and both buttons must return although the code was never judged.
TEST_F(SecurityVerifyWndTest, ACodeCheckedWithNoLoginWaitingShowsTheServersErrorAndGivesTheButtonsBack) {
  Make();
  Ok(L"type ID_LOGIN_VERIFY_WND/ID_LOGIN_SECURITYCODE_INPUT 123456");
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_VERIFY_OK");
  EXPECT_EQ(ErrorTexts(),
            std::vector<std::wstring>{L"The server could not complete the security check. Please try again later."});
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_OK"));
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_CANCEL"));
}

// This layout leaves out the one-click error pane. A mode change needs all its panes, so with one
// missing it must change nothing instead of leaving the window half switched.
TEST_F(SecurityVerifyWndTest, ALayoutWithoutItsPanesStaysAsItWasMade) {
  qx::ui::SetLayoutOverride(L"mainframe\\VZSecurityVerify.xml", R"(<layout>
  <panel id="ID_LOGIN_VERIFY_WND" Width="380" Height="190">
    <panel id="ID_VZPHONEVERIFY_WND">
      <label id="ID_LOGIN_PHONE_LABEL" Caption="as made"/>
      <edit id="ID_LOGIN_SECURITYCODE_INPUT"/>
      <button id="ID_BUTTON_REQ_VERIFY"/>
    </panel>
    <panel id="ID_VZONECLICKVERIFY_WND" Visible="0"/>
    <button id="ID_BUTTON_MOREAUTHTYPE"/>
    <button id="ID_BUTTON_VERIFY_OK"/>
    <button id="ID_BUTTON_VERIFY_CANCEL"/>
  </panel>
</layout>)");
  Make();
  // Asks for the one-click mode and brings a number, so both the visible pane and the label would
  // change if the switch were carried out in part.
  wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}, {L"phoneNo", L"138****0042"}})));
  EXPECT_EQ(Caption(L"ID_LOGIN_PHONE_LABEL"), L"as made");
  EXPECT_TRUE(Visible(L"ID_VZPHONEVERIFY_WND"));
  EXPECT_FALSE(Visible(L"ID_VZONECLICKVERIFY_WND"));
  // The other switches skip the pane that is not there.
  Send(L"im.biz.vzSecurity.oneclickauth.result", MakeIntXParam(3));
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_MOREAUTHTYPE");
  Ok(L"click ID_OneclickMenuItem");
  EXPECT_EQ(Caption(L"ID_LOGIN_PHONE_LABEL"), L"as made");
}

TEST_F(SecurityVerifyWndTest, WithoutThePhoneServiceTheButtonsStayUsable) {
  Make();
  // Makes creating the phone service fail until the end of this test. The window was made
  // beforehand, so only its later requests meet the failure.
  qx::zqcore::ScopedClassOverride none(CLSID_PhoneVerifyService, [](REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  });
  Ok(L"type ID_LOGIN_VERIFY_WND/ID_LOGIN_SECURITYCODE_INPUT 123456");
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_VERIFY_OK");
  // Without a service no answer will ever come to enable the buttons, so the window must not leave
  // them disabled after a failed start. The request button below follows the same rule.
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_OK"));
  EXPECT_TRUE(Enabled(L"ID_BUTTON_VERIFY_CANCEL"));
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_REQ_VERIFY");
  EXPECT_TRUE(Enabled(L"ID_BUTTON_REQ_VERIFY"));
}

// One-click results are shown inside the window. The value picks both the text and whether the
// more-ways button is offered: 1 and 4 hide it, the others show it.
TEST_F(SecurityVerifyWndTest, OneClickResultsShowTheirTextAndTheMoreWaysButton) {
  Make();
  wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}})));
  ASSERT_EQ(Panes(), "0101");
  struct Case {
    // 9 and -1 are not among the values with a text of their own and must end up with the same
    // text and panes as 3.
    int value;
    std::string panes;  // phone, one click, error, more ways
    const wchar_t* text;
  } cases[] = {
      {1, "0010", L"The sign-in was refused on your phone."},
      {2, "0011", L"The phone confirmation timed out. Please try again or choose another way."},
      {3, "0011", L"The phone confirmation failed. Please choose another way."},
      {4, "0010", L"A network error stopped the phone confirmation."},
      {9, "0011", L"The phone confirmation failed. Please choose another way."},
      {-1, "0011", L"The phone confirmation failed. Please choose another way."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // Returns to the one-click pane first, because the previous row left the error pane showing
    // and possibly the more-ways button hidden.
    wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}})));
    Send(L"im.biz.vzSecurity.oneclickauth.result", MakeIntXParam(c.value));
    EXPECT_EQ(Panes(), c.panes);
    EXPECT_EQ(Caption(L"ID_ONECLICKVERIFY_ERROR_MSG"), c.text);
  }
  // 0, and a result without its tree, change nothing.
  wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}})));
  // Runs from the one-click pane again, so an unchanged "0101" shows that neither message reached
  // the error pane.
  Send(L"im.biz.vzSecurity.oneclickauth.result", MakeIntXParam(0));
  Send(L"im.biz.vzSecurity.oneclickauth.result");
  EXPECT_EQ(Panes(), "0101");
  EXPECT_TRUE(ErrorTexts().empty()) << "one-click errors stay in the window";
}

TEST_F(SecurityVerifyWndTest, TheMoreWaysMenuOpensAboveTheButtonWithThePhoneItemOnlyForANumber) {
  Make();
  RECT button{};
  // Read once and used for every row, which works because the window does not move during the
  // test.
  ASSERT_EQ(Control(L"ID_BUTTON_MOREAUTHTYPE")->GetScreenRect(&button), S_OK);
  struct Case {
    const wchar_t* phoneNo;
    // The distance from the menu's top to the button's top, 30 for each item: 30 with one item, 60
    // with two. It has to follow the item count, or the menu would cover the button or float above
    // it.
    LONG offset;
    // The third row repeats the first after a number was set. The phone item must disappear again,
    // so the menu has to be rebuilt at each opening and an empty phoneNo must replace the old
    // number.
    std::vector<std::wstring> items;
  } cases[] = {
      {L"", 30, {L"ID_OneclickMenuItem"}},
      {L"138****0042", 60, {L"ID_OneclickMenuItem", L"ID_MOREAUTHTYPE_MENU_ITEM_PHONE"}},
      {L"", 30, {L"ID_OneclickMenuItem"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.phoneNo));
    wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}, {L"phoneNo", c.phoneNo}})));
    Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_MOREAUTHTYPE");
    CPopupMenuHelper* menu = wnd_->GetMoreAuthTypeMenu();
    ASSERT_TRUE(menu && menu->GetMenu());
    RECT at{};
    menu->GetMenu()->GetScreenRect(&at);
    EXPECT_EQ(at.left, button.left - 3);
    EXPECT_EQ(at.top, button.top - c.offset);
    // Collected in the order of this list, so the comparison tells which items exist but not how
    // the menu arranges them.
    std::vector<std::wstring> items;
    for (const wchar_t* id : {L"ID_OneclickMenuItem", L"ID_MOREAUTHTYPE_MENU_ITEM_PHONE"})
      if (menu->GetMenuItem(id)) items.push_back(id);
    EXPECT_EQ(items, c.items);
    if (IUIComponentPtr phone = menu->GetMenuItem(L"ID_MOREAUTHTYPE_MENU_ITEM_PHONE")) {
      EXPECT_EQ(std::wstring(CUICallHelper(phone).get_Caption()), L"Verify by phone 138****0042");
    }
  }
  CPopupMenuHelper unloaded;
  // A helper with no menu loaded must refuse the item with this exact code, which is not
  // E_INVALIDARG (0x80070057). The cast is needed because the hex literal is unsigned while
  // HRESULT is signed.
  EXPECT_EQ(unloaded.AppendItem(L"ID_X", L"x", L"", -1, L"coolmainmenuitem", FALSE, 0, 0, -1),
            static_cast<HRESULT>(0x80030057));
}

TEST_F(SecurityVerifyWndTest, TheMenuItemsSwitchWaysAndHandTheParameterEscapedToTheQrService) {
  Make();
  struct Case {
    const wchar_t* kelvorparam;
    // Letters, digits, '-', '_' and '.' stay as they are; other bytes become '%' and two lowercase
    // hex digits. In "k=ivy 01" the '=' turns into %3d and the space into %20, so the following 01
    // is plain text. A '%' is escaped as well, which keeps the result unambiguous.
    const wchar_t* sent;
  } cases[] = {
      {L"k=ivy 01", L"k%3divy%2001"},
      {L"a+b&c/d?e#f%", L"a%2bb%26c%2fd%3fe%23f%25"},
      {L"plain-Text_1.2", L"plain-Text_1.2"},
      {L"\u4e2d", L"%d6%d0"},  // two bytes in code page 936
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.kelvorparam));
    // Forgets the calls of the previous row, so the counts of one below hold for each row by
    // itself.
    qx::services::ClearQrLoginCalls();
    wnd_->SetProductInfo(IUnknownPtr(Products({{L"qxpendra", L"1"}, {L"phoneNo", L"138****0042"},
                                                {L"kelvorparam", c.kelvorparam}})));
    ASSERT_EQ(Panes(), "0101");
    // Blanks the label so that the number seen after the switch must have been written by the
    // switch and not left over from SetProductInfo().
    CUICallHelper(Control(L"ID_LOGIN_PHONE_LABEL")).put_Caption(L"");
    Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_MOREAUTHTYPE");
    Ok(L"click ID_MOREAUTHTYPE_MENU_ITEM_PHONE");
    EXPECT_EQ(Panes(), "1001") << "the more-ways button stays as it was";
    EXPECT_EQ(Caption(L"ID_LOGIN_PHONE_LABEL"), L"138****0042");
    // Changing to the phone way cancels the one-click request and starts no new watch. Changing
    // back starts exactly one, and that is the call which carries the escaped parameter.
    const auto cancels = Calls(qx::services::GetQrLoginCalls(), "CancelQr");
    ASSERT_EQ(cancels.size(), 1u);
    EXPECT_EQ(cancels[0].numbers, std::vector<LONG>{2});
    EXPECT_TRUE(Calls(qx::services::GetQrLoginCalls(), "WatchQrCode").empty());
    Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_MOREAUTHTYPE");
    Ok(L"click ID_OneclickMenuItem");
    EXPECT_EQ(Panes(), "0101");
    const auto watches = Calls(qx::services::GetQrLoginCalls(), "WatchQrCode");
    ASSERT_EQ(watches.size(), 1u);
    EXPECT_EQ(watches[0].numbers, std::vector<LONG>{2});
    EXPECT_EQ(watches[0].args[0], c.sent);
    // From the error pane the menu leads back to the one-click pane.
    Send(L"im.biz.vzSecurity.oneclickauth.result", MakeIntXParam(2));
    ASSERT_EQ(Panes(), "0011");
    Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_MOREAUTHTYPE");
    Ok(L"click ID_OneclickMenuItem");
    EXPECT_EQ(Panes(), "0101");
  }
}

TEST_F(SecurityVerifyWndTest, ReloginCancelsTheLoginFirstAndHelpOpensTheConfiguredPage) {
  Make();
  Ok(L"click ID_LOGIN_VERIFY_WND/ID_BUTTON_RELOGIN");
  const auto login = qx::services::GetLoginServiceCalls();
  ASSERT_FALSE(login.empty());
  // Looks at the last login call, so earlier ones do not matter. The start message must then have
  // been sent exactly once.
  EXPECT_EQ(login.back().op, "CancelLogin");
  EXPECT_EQ(spy_->Count(L"im.ui.vzrelogin.startlogin"), 1u);
  for (const wchar_t* link : {L"ID_LOGIN_OPERATEHELPER_LINK", L"ID_BTN_LOGIN_HELP"}) {
    // Cleared for each link so that exactly one opened page can be tied to the click. The address
    // is searched for as a part, since the recorded text may hold more than the address.
    opened_.clear();
    Ok(std::wstring(L"click ID_LOGIN_VERIFY_WND/") + link);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_NE(opened_[0].find(L"https://help.dodavero.example/oneclick"), std::wstring::npos)
        << qx::WideToUtf8Std(opened_[0]);
  }
}

}  // namespace

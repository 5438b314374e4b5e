// The account page inside its frame, on the road the client takes: the saved accounts the login
// service hands over at the first timer, the automatic login, the start request built from what
// the user typed, the page modes, the status menu, the Enter key, the Caps Lock tip and the
// account box's banner.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>

#include "core/BusMessages.h"
#include "core/XParamHelpers.h"
#include "login/LoginPassword.h"
#include "login/VZLoginFrame.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/contactlistview.h"
#include "platform/services/imcu.h"
#include "platform/services/loginservice.h"
#include "platform/services/uac.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/win/files.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/base/codepage.h"
#include "platform/services/qrlogin.h"
#include "platform/services/urlconfig.h"
#include "platform/win/shell.h"
#include "core/Directories.h"
#include "core/Logging.h"
#include "platform/services/appevent.h"
#include "platform/zqcore/taskpool.h"
#include "TaskPool/TaskPoolMgr.h"
#include "platform/zqcore/zqcore.h"
#include "platform/ui/uicore.h"
#include "platform/services/sim/imcu.h"
#include "platform/services/sim/qrlogin.h"

namespace {

namespace fs = std::filesystem;

// Builds one saved account as the login service would hold it. The site is fixed to "dodavero",
// and that is why drop-list rows and contact ids in the tests below read "dodavero" followed by
// the login id, as in "dodaverobob". bAutoLoginQX isn't a parameter and keeps the struct's own
// default; a test that needs another value sets it afterwards.
SavedLoginUser Account(const wchar_t* id, const wchar_t* nick, BOOL save, BOOL autoLogin, const wchar_t* token,
                       int status = 1) {
  SavedLoginUser u;
  u.loginid = id;
  u.site = L"dodavero";
  u.nick = nick;
  u.bSavePass = save;
  u.bAutoLogin = autoLogin;
  u.strQXToken = token;
  u.nQXLoginState = status;
  return u;
}

// Adds reading helpers to the shared frame fixture, which supplies frame_, page_, driver_, root_
// and the recorded start requests. Table tests here call TearDown and SetUp by hand after a row,
// so both must stay repeatable within one test object and leave nothing behind that the next row
// would count.
class LoginPageTest : public qxtest::WorkbenchFrameTest {
 protected:
  // The base must come first; the two resets then drop recorded utility calls and usage records,
  // so that counts such as UsageEvents(1) cover just the page opened afterwards.
  void SetUp() override {
    WorkbenchFrameTest::SetUp();
    qx::services::ResetClientUtilsForTesting();
    qx::services::ClearUacRecords();
  }

  // Must run before MakeFrame: the page takes its accounts at its first timer, which MakeFrame
  // already lets run, so accounts saved later would not be in the page's list.
  static void SaveAccounts(const std::vector<SavedLoginUser>& users) { qxtest::SaveLoginAccounts(users); }

  // The frame as the login controller makes it, with the account page's first timer run.
  void MakeFrame(const wchar_t* preset = L"", const wchar_t* startMode = L"login") {
    OpenFrame(preset, startMode, true);
    ASSERT_TRUE(page_);
  }

  std::wstring Caption(const wchar_t* id) const {
    auto c = driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id);
    return c ? std::wstring(CUICallHelper(c).get_Caption()) : L"<none>";
  }
  std::wstring Property(const wchar_t* id, const wchar_t* name) const {
    auto c = driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id);
    auto* property = c ? dynamic_cast<IUIProperty*>(c.GetInterfacePtr()) : nullptr;
    _variant_t v;
    if (!property || FAILED(property->GetProperty(name, &v))) return L"<none>";
    return v.vt == VT_BSTR && v.bstrVal ? std::wstring(v.bstrVal) : L"";
  }
  // False covers both a hidden control and one that doesn't exist, so a check for false doesn't
  // prove that the control is in the layout.
  bool Visible(const wchar_t* id) const {
    auto c = driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id);
    return c && CUICallHelper(c).get_Visible();
  }
  // The fallback of -1 keeps a check box that can't be read apart from an unticked one (0) and a
  // ticked one (1).
  int Check(const wchar_t* id) const { return GetChildUIPropertyInt(page_->GetUIComponent(), id, L"Check", -1); }
  // Gives the names of the usage records of one kind in the order they were made, so a comparison
  // with a list checks order and count too. Records of the "Init" call are left out because they
  // count nothing the user did. The tests read kind 1 for start-up and kind 7 for the change
  // between login kinds.
  std::vector<std::wstring> UsageEvents(LONG kind) const {
    std::vector<std::wstring> out;
    for (const auto& r : qx::services::GetUacRecords())
      if (r.op != "Init" && r.kind == kind) out.push_back(r.name);
    return out;
  }
  std::wstring ErrorLine() const { return std::wstring(frame_->GetErrorText()); }
};

// The automatic login needs four things together: the start mode spelled exactly "login", and a
// first account with its password saved, automatic login on and a stored token. After the rows
// that log in, the others take away one of these at a time. A second account that meets all the
// conditions doesn't count, as the row with bob first shows.
TEST_F(LoginPageTest, FirstTimerLogsInByItselfOnlyForAFirstAccountThatAsksForItAtStartUp) {
  struct Case {
    const char* name;
    const wchar_t* startMode;
    std::vector<SavedLoginUser> accounts;
    const wchar_t* commandLine;
    bool logsIn;
    // The login id expected as the current user and also as the banner's account text. It is empty
    // for the row without accounts, which is the one row where the banner must show.
    const wchar_t* selected;
    // Names of the kind 1 usage records expected. With "/run:auto" on the command line the name
    // depends on the account's automatic login flag: EnableAutoRunAndLogin with it, EnableAutoRun
    // without it.
    std::vector<std::wstring> usage;
  } cases[] = {
      {"all three flags", L"login", {Account(L"alice", L"Alice", 1, 1, L"tok"), Account(L"bob", L"Bob", 1, 1, L"t")},
       L"dedudiderivo.exe", true, L"alice", {}},
      {"all three flags, auto start", L"login", {Account(L"alice", L"Alice", 1, 1, L"tok")},
       L"dedudiderivo.exe /run:auto", true, L"alice", {L"EnableAutoRunAndLogin"}},
      {"auto start without automatic login", L"login", {Account(L"alice", L"Alice", 1, 0, L"tok")},
       L"dedudiderivo.exe /run:auto", false, L"alice", {L"EnableAutoRun"}},
      {"no stored credential", L"login", {Account(L"alice", L"Alice", 1, 1, L"")}, L"x", false, L"alice", {}},
      {"password not saved", L"login", {Account(L"alice", L"Alice", 0, 1, L"tok")}, L"x", false, L"alice", {}},
      {"only the second asks", L"login", {Account(L"bob", L"Bob", 1, 0, L"t"), Account(L"alice", L"Alice", 1, 1, L"t")},
       L"x", false, L"bob", {}},
      {"after a logout", L"logout", {Account(L"alice", L"Alice", 1, 1, L"tok")}, L"x", false, L"alice", {}},
      {"start mode of another case", L"Login", {Account(L"alice", L"Alice", 1, 1, L"tok")}, L"x", false, L"alice", {}},
      {"no saved account", L"login", {}, L"x", false, L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveAccounts(c.accounts);
    // The command line has to be in place before the frame opens, because the usage record that
    // depends on it is made while the page starts.
    qx::SetCommandLine(c.commandLine);
    MakeFrame(L"", c.startMode);
    EXPECT_EQ(Requests(), c.logsIn ? 1u : 0u);
    EXPECT_EQ(std::wstring(page_->GetCurrentUser().loginid), c.selected);
    EXPECT_EQ(page_->GetBanner().GetText(), CString(c.selected));
    EXPECT_EQ(page_->GetBanner().IsBannerShown(), c.accounts.empty());
    if (c.logsIn) {
      const LoginRequest r = LastRequest();
      EXPECT_EQ(Text(r.strUserName), L"alice");
      EXPECT_EQ(Text(r.strUserNick), L"Alice");
      EXPECT_EQ(Text(r.strPassword), L"") << "the service uses the password it keeps";
      // Pass type 1 goes with a remembered password and an empty password field; requests with a
      // typed password carry 0, as the tests further down check.
      EXPECT_EQ(r.nPassType, 1);
      EXPECT_EQ(Text(r.strCheckCode), L"");
      EXPECT_EQ(page_->GetPageMode(), CVZLoginPage::kModeLoggingIn);
    }
    EXPECT_EQ(UsageEvents(1), c.usage);
    // Ends this row's frame and starts a fresh one, so that Requests() and the usage records begin
    // at nothing again. The order matters: gtest runs its own TearDown after the last row, and
    // that one needs the state made by the last SetUp here.
    TearDown();
    SetUp();
  }
}

// The preset is compared without regard to case, but the box shows the saved spelling: "BOB"
// selects and shows "bob". A preset that matches no saved account ("carol") and an empty one both
// fall back to alice, the first in the list.
TEST_F(LoginPageTest, AfterALogoutThePresetAccountIsSelectedInAnyCaseElseTheFirst) {
  struct Case {
    const wchar_t* preset;
    const wchar_t* selected;
  } cases[] = {{L"BOB", L"bob"}, {L"carol", L"alice"}, {L"", L"alice"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset);
    SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t"), Account(L"bob", L"Bob", 0, 0, L"", 2)});
    MakeFrame(c.preset, L"logout");
    EXPECT_EQ(std::wstring(page_->GetCurrentUser().loginid), c.selected);
    EXPECT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), c.selected);
    TearDown();
    SetUp();
  }
}

// Follows one saved account into the controls and then into the request. The rows show that the
// flags aren't copied one by one: automatic login saved without a saved password (second row)
// shows both boxes unticked. The status image falls back to the online one for an unknown status,
// 42, while the request still carries 42.
TEST_F(LoginPageTest, ASelectedAccountSetsTheOptionsStatusAndPasswordBox) {
  struct Case {
    SavedLoginUser account;
    int savePass, autoLogin, qxLogin;
    bool statusShown;
    const wchar_t* statusImage;
    // True when the remembered password can be used, which takes both the save flag and a token:
    // the second row lacks the flag, the third the token. With it a click sends a request though
    // nothing was typed; without it the same click ends in the error line.
    bool placeholder;
  } cases[] = {
      {Account(L"alice", L"Alice", 1, 1, L"t", 2), 1, 1, 1, true, L"loginpage\\workbrenchbusy.png", true},
      {Account(L"alice", L"Alice", 0, 1, L"t", 3), 0, 0, 1, true, L"loginpage\\workbrenchleave.png", false},
      {Account(L"alice", L"Alice", 1, 0, L"", 7), 1, 0, 1, true, L"loginpage\\workbrenchhide.png", false},
      {Account(L"alice", L"Alice", 1, 0, L"t", 42), 1, 0, 1, true, L"loginpage\\workbrenchonline.png", true},
  };
  // The third row is changed here because Account has no parameter for bAutoLoginQX. With the flag
  // off the QX box is unticked and the status button hidden, yet the button still gets the image
  // for status 7, so the image is set whether or not the button shows.
  cases[2].account.bAutoLoginQX = 0;
  cases[2].qxLogin = 0;
  cases[2].statusShown = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusImage);
    SaveAccounts({c.account});
    // "logout" keeps the first row, whose account has both flags and a token, from logging in by
    // itself; the request counted below can then come only from the click.
    MakeFrame(L"", L"logout");
    EXPECT_EQ(Check(L"ID_LOGIN_SAVEPASS_CHECKBOX"), c.savePass);
    EXPECT_EQ(Check(L"ID_LOGIN_AUTOLOGIN_CHECKBOX"), c.autoLogin);
    EXPECT_EQ(Check(L"ID_LOGIN_QXLOGIN_CHECKBOX"), c.qxLogin);
    EXPECT_EQ(Visible(L"ID_BUTTON_STATUS"), c.statusShown);
    EXPECT_EQ(Property(L"ID_BUTTON_STATUS", L"ButtonImage"), c.statusImage);
    EXPECT_EQ(page_->GetLoginState(), c.account.nQXLoginState) << "an unknown status is sent unchanged";
    EXPECT_EQ(Caption(L"ID_LOGIN_PASSWORD_INPUT"), L"") << "only the page itself reads the password box";
    EXPECT_EQ(Property(L"ID_PORTRAIT_IMAGE", L"Image"), L"loginpage\\defportrait.png");
    Do(L"click ID_BUTTON_LOGIN");
    ASSERT_EQ(Requests(), c.placeholder ? 1u : 0u);
    if (c.placeholder) {
      EXPECT_EQ(LastRequest().nPassType, 1);
      EXPECT_EQ(LastRequest().nLoginState, c.account.nQXLoginState);
    } else {
      EXPECT_EQ(ErrorLine(), L"Please enter your account name and password.");
    }
    TearDown();
    SetUp();
  }
}

// The typed name is normalised before it is used: the full-width colon U+FF1A becomes ":", outer
// spaces go and capitals become small letters. The result is then looked up among the saved
// accounts, so "BOB" finds bob and takes his nick "Bob" and his site. A name that isn't saved is
// sent as its own nick with an empty site.
TEST_F(LoginPageTest, TheRequestCarriesTheTypedAccountLowerCasedAndTheSavedNickOnlyForAnExactMatch) {
  struct Case {
    const wchar_t* typed;
    const wchar_t* password;
    const wchar_t* user;
    const wchar_t* nick;
    const wchar_t* site;
  } cases[] = {
      {L"Carol\xFF1Ashop", L"pw", L"carol:shop", L"carol:shop", L""},
      {L"  Dave  ", L"pw", L"dave", L"dave", L""},
      {L"BOB", L"pw", L"bob", L"Bob", L"dodavero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SaveAccounts({Account(L"alice", L"Alice", 0, 0, L""), Account(L"bob", L"Bob", 0, 0, L"")});
    MakeFrame(L"", L"logout");
    // The typed text goes in quotes because one row starts and ends with spaces, which have to
    // reach the box for the trimming to be tested.
    Do(std::wstring(L"type ID_LOGIN_USERID_INPUT \"") + c.typed + L"\"");
    Do(std::wstring(L"type ID_LOGIN_PASSWORD_INPUT ") + c.password);
    Do(L"click ID_BUTTON_LOGIN");
    ASSERT_EQ(Requests(), 1u);
    const LoginRequest r = LastRequest();
    EXPECT_EQ(Text(r.strUserName), c.user);
    EXPECT_EQ(Text(r.strUserNick), c.nick);
    EXPECT_EQ(Text(r.strSiteId), c.site);
    EXPECT_EQ(r.nPassType, 0);
    // The expected value is computed from the account as the request carries it, not as it was
    // typed: for "BOB" the second argument is "bob". The name must therefore be normalised before
    // the password is encrypted.
    EXPECT_EQ(Text(r.strPassword), Text(EncryptPasswordForAccount(CString(c.password), CString(c.user))));
    TearDown();
    SetUp();
  }
}

// A remembered password belongs to the selected account. The page compares the box with that
// account at the time of the click, so the same box goes from refused to accepted when its text
// goes from "mallory" back to "alice", with nothing else changed in between.
TEST_F(LoginPageTest, TheSavedPasswordGoesOnlyWithItsOwnAccountAndTwoPressesSendOneRequest) {
  SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t")});
  MakeFrame(L"", L"logout");
  // Another account typed over the selected one keeps nothing of its saved password.
  page_->ReturnToLogin(L"alice", false);
  auto user = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT");
  // Writes the box through its property instead of typing with the driver, so the page has to look
  // at the box's present text when the button is pressed.
  SetUIPropertyStringById(user, 78, L"mallory");
  Do(L"click ID_BUTTON_LOGIN");
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(ErrorLine(), L"Please enter your account name and password.");
  SetUIPropertyStringById(user, 78, L"alice");
  Do(L"click ID_BUTTON_LOGIN");
  // The second press has to be held back by the page's state: the logging-in mode records itself
  // but hides no control, so the button is still there to be clicked. Without that check the
  // service would get two start requests.
  Do(L"click ID_BUTTON_LOGIN");
  ASSERT_EQ(Requests(), 1u);
  EXPECT_EQ(LastRequest().nPassType, 1);
  // The frame's entry makes the button work again.
  frame_->ReturnToLoginPage(L"alice", 0, L"", L"", 0, false);
  Do(L"click ID_BUTTON_LOGIN");
  EXPECT_EQ(Requests(), 2u);
}

// A contact id is the site followed by the login id, so "dodaveroalice" stands for alice. The id
// is matched without regard to case, and one with nothing after the site matches no account. The
// box is emptied only if the deleted account is the one in it: alice is in the box at the start,
// so deleting bob leaves it alone.
TEST_F(LoginPageTest, TheDeleteIconDropsOnlyAnAccountOfTheListAndEmptiesTheBoxForIt) {
  struct Case {
    const wchar_t* contact;
    // The number of the icon that was clicked. 2 is the delete icon; the row with 1 checks that
    // another icon neither deletes the account nor closes the list.
    LONG icon;
    std::vector<std::wstring> left;
    const wchar_t* box;
    // True unless a row says otherwise. The last row turns it off to check that a delete which
    // arrives while no list shows changes nothing.
    bool listShown = true;
  } cases[] = {
      {L"dodaveroalice", 2, {L"bob"}, L""},
      {L"dodaveroALICE", 2, {L"bob"}, L""},
      {L"dodaverobob", 2, {L"alice"}, L"alice"},
      {L"dodaveroalice", 1, {L"alice", L"bob"}, L"alice"},  // not the delete icon
      {L"dodavero", 2, {L"alice", L"bob"}, L"alice"},       // no account in it
      {L"dodaverocarol", 2, {L"alice", L"bob"}, L"alice"},  // not one of the page's
      {L"dodaveroalice", 2, {L"alice", L"bob"}, L"alice", false},  // no drop list showing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contact);
    SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t"), Account(L"bob", L"Bob", 0, 0, L"")});
    MakeFrame(L"", L"logout");
    ASSERT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"alice");
    if (c.listShown) {
      Do(L"click ID_LOGIN_USERID_BUTTON");
      ASSERT_TRUE(Visible(L"ID_WND_COMMON_SEARCH_LOGINUSER_LIST_VIEW"));
    }
    // The page's handler is called directly with the two values it reads, because some rows need
    // contacts that no row of the list could send, such as carol or a bare site.
    IXParamPtr param = CreateIXParam();
    PutXParamValue(param, L"bszContactID", _variant_t(c.contact));
    PutXParamValue(param, L"bszIconName", _variant_t(c.icon));
    page_->OnIconClicked(L"ims.ui.icon.clicked", param);
    std::vector<std::wstring> left;
    for (const SavedLoginUser& u : page_->GetSavedUsers()) left.emplace_back(u.loginid.GetString());
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(std::wstring(page_->GetBanner().GetText()), c.box);
    // An icon 2 closes the list even if it deleted nothing, as with carol; the list stays open
    // just in the row with icon 1.
    EXPECT_EQ(Visible(L"ID_WND_COMMON_SEARCH_LOGINUSER_LIST_VIEW"), c.listShown && c.icon != 2)
        << "the delete icon closes the list";
    TearDown();
    SetUp();
  }
}

TEST_F(LoginPageTest, EnterLogsInFromThePageOnlyWhileItShows) {
  SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t")});
  MakeFrame(L"", L"logout");
  Do(L"key ID_LOGIN_USERID_INPUT RETURN");
  EXPECT_EQ(Requests(), 1u);
  // Without this return the page would still be logging in, and the second Enter would be held
  // back for that reason instead of for the hidden page.
  frame_->ReturnToLoginPage(L"alice", 0, L"", L"", 0, false);
  page_->ShowUIComponent(SW_HIDE);
  // The key goes straight to the box's window and not through the driver's key command, so that it
  // arrives although the page is hidden.
  qx::ui::DeliverInputMessage(GetUIComponentHwnd(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT")),
                              WM_KEYDOWN, VK_RETURN, 0);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(Requests(), 1u) << "a hidden page sends nothing";
}

// The rows run on one page and build on each other, so their order is part of the test. In the
// verify row, for example, the login button is hidden because the check-code row hid it two steps
// earlier; the verify mode itself leaves that button as it finds it. The mode table test further
// down checks the modes independently.
TEST_F(LoginPageTest, PageModesShowTheirControls) {
  MakeFrame();
  struct Case {
    int mode;
    bool panel, login, qr, update;
  } cases[] = {
      {CVZLoginPage::kModeAccount, true, true, true, false},
      {CVZLoginPage::kModeUpdate, false, false, false, false},
      {CVZLoginPage::kModeAccount, true, true, true, false},
      {CVZLoginPage::kModeCheckCode, true, false, false, false},
      {CVZLoginPage::kModeLoggingIn, true, false, false, false},  // only records the mode
      {CVZLoginPage::kModeVerify, false, false, false, false},
      {CVZLoginPage::kModeQrLogin, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    page_->SetPageMode(c.mode);
    EXPECT_EQ(page_->GetPageMode(), c.mode);
    EXPECT_EQ(Visible(L"ID_LOGIN_USER_WND"), c.panel);
    EXPECT_EQ(Visible(L"ID_BUTTON_LOGIN"), c.login);
    EXPECT_EQ(Visible(L"ID_BUTTON_QRLOGIN"), c.qr);
    EXPECT_EQ(Visible(L"ID_BUTTON_UPDATE"), c.update);
  }
  page_->SetPageMode(CVZLoginPage::kModeAccount);
  // Error 914 alone swaps the login buttons for the update button. The codes on either side of it
  // return false and must leave the account view untouched, which the next check confirms on the
  // login button.
  for (int code : {913, 915}) EXPECT_FALSE(page_->ShowUpdateButtonForError(code));
  EXPECT_TRUE(Visible(L"ID_BUTTON_LOGIN"));
  EXPECT_TRUE(page_->ShowUpdateButtonForError(914));
  EXPECT_FALSE(Visible(L"ID_BUTTON_LOGIN"));
  EXPECT_FALSE(Visible(L"ID_BUTTON_QRLOGIN"));
  EXPECT_TRUE(Visible(L"ID_BUTTON_UPDATE"));
}

// The menu items are told apart by their names, and a choice changes two things: the status that
// the next request carries and the image on the button. The password box stays empty until the
// end, so no choice from the menu can send a request.
TEST_F(LoginPageTest, StatusMenuItemsSetTheStatusAndItsImage) {
  SaveAccounts({Account(L"alice", L"Alice", 0, 0, L"")});
  MakeFrame(L"", L"logout");
  struct Case {
    const wchar_t* item;
    int state;
    const wchar_t* image;
  } cases[] = {
      {L"ID_MITEM_STATUS_BUSY", 2, L"loginpage\\workbrenchbusy.png"},
      {L"ID_MITEM_STATUS_INVISIBLE", 7, L"loginpage\\workbrenchhide.png"},
      {L"ID_MITEM_STATUS_AWAY", 3, L"loginpage\\workbrenchleave.png"},
      {L"ID_MITEM_STATUS_ONLINE", 1, L"loginpage\\workbrenchonline.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    Do(L"click ID_BUTTON_STATUS");
    Do(std::wstring(L"click ") + c.item);
    EXPECT_EQ(page_->GetLoginState(), c.state);
    EXPECT_EQ(Property(L"ID_BUTTON_STATUS", L"ButtonImage"), c.image);
  }
  // A name of another case is no status: the state stays, the image is cleared.
  Do(L"click ID_BUTTON_STATUS");
  // Sets the status to 2 first, because the table ended on 1: the next step can then tell a status
  // that was kept from one that was reset.
  Do(L"click ID_MITEM_STATUS_BUSY");
  LONG result = 0;
  BOOL handled = FALSE;
  // The menu has no item of this name, so the command is built by hand and sent as the menu would
  // send it, with the record's address in WPARAM. The page reports it as handled although no
  // status matched.
  UICommandRecord record{0, nullptr, L"ID_MITEM_STATUS_busy"};
  page_->DispatchEvent(page_->GetUIComponent(), qx::ui::kEventCommand, page_->GetHwnd(),
                       reinterpret_cast<WPARAM>(&record), 0, &result, &handled);
  EXPECT_TRUE(handled);
  EXPECT_EQ(page_->GetLoginState(), 2);
  EXPECT_EQ(Property(L"ID_BUTTON_STATUS", L"ButtonImage"), L"");
  // The account was saved without its password, so one has to be typed before the page will send
  // the request whose status is checked here.
  Do(L"type ID_LOGIN_PASSWORD_INPUT pw");
  Do(L"click ID_BUTTON_LOGIN");
  EXPECT_EQ(LastRequest().nLoginState, 2);
}

// The key command toggles Caps Lock, so the presses alternate: on, off, then on again. The last
// one is made in the account box, and there the tip must stay away although Caps Lock is on again.
TEST_F(LoginPageTest, CapsLockTipFollowsTheKeyInThePasswordBoxAndGoesByItself) {
  MakeFrame();
  Do(L"key ID_LOGIN_PASSWORD_INPUT CAPITAL");
  CNewToolTip* tip = page_->GetCapsLockTip();
  ASSERT_TRUE(tip);
  EXPECT_TRUE(tip->IsShown());
  EXPECT_EQ(tip->GetText(), CString(L"Caps Lock is on"));
  RECT pageRect{};
  page_->GetUIComponent()->GetScreenRect(&pageRect);
  // The lock label (4, 74) inside the account panel (40, 100) of the page.
  EXPECT_EQ(tip->GetPosition().x, pageRect.left + 4 + 40 + 18);
  EXPECT_EQ(tip->GetPosition().y, pageRect.top + 74 + 100 - 13);
  EXPECT_NE(driver_.Dump().find(L"Caps Lock is on"), std::wstring::npos);
  // Stops one millisecond short of the 5000 and then adds it, so both a tip that goes too early
  // and one that goes too late are caught. The test clock is moved forward, and nothing really
  // waits.
  qx::gui::AdvanceClockAndRun(4999);
  EXPECT_TRUE(tip->IsShown());
  qx::gui::AdvanceClockAndRun(1);
  EXPECT_FALSE(tip->IsShown()) << "it goes by itself after 5 s";
  Do(L"type ID_LOGIN_PASSWORD_INPUT a");
  EXPECT_TRUE(tip->IsShown()) << "any key in the box while Caps Lock is on";
  Do(L"key ID_LOGIN_PASSWORD_INPUT CAPITAL");
  EXPECT_FALSE(tip->IsShown()) << "switched off";
  Do(L"key ID_LOGIN_USERID_INPUT CAPITAL");
  EXPECT_FALSE(tip->IsShown()) << "outside the password box";
}

// The banner is real text in the account box, so the page has to keep it apart from an account.
// Caption returns what the box holds, banner included, while GetText returns the user's text,
// which is empty as long as the banner shows. Code that needs the account must ask the banner
// object, not the box.
TEST_F(LoginPageTest, BannerShowsInGreyWhileTheAccountBoxIsEmpty) {
  MakeFrame();
  auto box = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT");
  const UserIdCueBanner& banner = page_->GetBanner();
  auto colour = [&] { return GetUIPropertyInt(box, 552, -1); };
  EXPECT_TRUE(banner.IsBannerShown());
  EXPECT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"Account name, mobile number or e-mail");
  EXPECT_EQ(colour(), static_cast<LONG>(UserIdCueBanner::kBannerColour));
  EXPECT_EQ(banner.GetText(), CString()) << "the banner is no account";
  // GetText trims the spaces but keeps the capital of "Carol"; the change to small letters happens
  // later, when the request is built.
  Do(L"type ID_LOGIN_USERID_INPUT \" Carol \"");
  EXPECT_FALSE(banner.IsBannerShown());
  EXPECT_EQ(banner.GetText(), CString(L"Carol"));
  EXPECT_EQ(colour(), static_cast<LONG>(UserIdCueBanner::kTextColour));
  Do(L"type ID_LOGIN_USERID_INPUT \"\"");
  Do(L"click ID_LOGIN_PASSWORD_INPUT");
  // Emptying the box isn't enough, since the banner comes back when the box loses the focus. The
  // focus is moved to the password box for that, and the queue is run so that the page sees the
  // change.
  SetFocus(GetUIComponentHwnd(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_PASSWORD_INPUT")));
  qx::gui::RunUntilIdle();
  EXPECT_TRUE(banner.IsBannerShown()) << "leaving it empty brings the banner back";
  EXPECT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"Account name, mobile number or e-mail");
}

// The page is made here without a frame, so that the time between its construction and its layout
// can be controlled. An entry made in that time is kept, then queued when the layout loads, and
// the queue may outlive the page; the two halves of the test cover the entry that runs and the one
// that must not.
TEST_F(LoginPageTest, AnEntryBeforeTheLayoutRunsOnceItExistsAndNotAfterTheLayoutIsGone) {
  boost::intrusive_ptr<CVZLoginPage> page(new CVZLoginPage(L"", L"login"));
  // Only one waiting entry is kept. If alice's 914 ran as well, the login button would be hidden,
  // so the visible button below shows that bob's 913 was the one that ran.
  page->ReturnToLoginOnError(L"alice", 914, false);
  page->ReturnToLoginOnError(L"bob", 913, false);  // replaces the first
  ASSERT_EQ(page->LoadUIComponent(nullptr), S_OK);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(page->GetPresetUserId(), _bstr_t(L"bob"));
  EXPECT_TRUE(CUICallHelper(FindChildComponent(page->GetUIComponent(), L"ID_BUTTON_LOGIN")).get_Visible());
  page->DestroyUIComponent();

  // The queued copy holds the page by plain pointer: once the page is gone it must not run (the
  // sanitizer run sees a use after free otherwise).
  boost::intrusive_ptr<CVZLoginPage> gone(new CVZLoginPage(L"", L"login"));
  gone->ReturnToLoginOnError(L"carol", 914, false);
  ASSERT_EQ(gone->LoadUIComponent(nullptr), S_OK);
  gone->DestroyUIComponent();
  gone.reset();
  // Makes sure that the last line tests something: with an empty queue it would pass without ever
  // reaching the dropped entry.
  EXPECT_GT(qx::gui::PendingCount(), 0u) << "the copy is still queued";
  qx::gui::RunUntilIdle();
}

// ---- saved-account drop list --------------------------------------------------------------------

// The drop list's rows (site and account) while it shows; empty while it is hidden.
std::vector<std::wstring> DropRows(const qx::ui::Driver& driver) {
  std::vector<std::wstring> out;
  auto view = driver.FindControl(L"ID_VZLOGIN_FRAME/ID_WND_COMMON_SEARCH_LOGINUSER_LIST_VIEW");
  // Asks the control and its window separately. IsWindowVisible is also false when a parent window
  // is hidden, which the control's own flag needn't show, so the list counts as showing only if
  // the user could see it.
  if (!view || !CUICallHelper(view).get_Visible() || !IsWindowVisible(GetUIComponentHwnd(view))) return out;
  CContactListViewPtr rows(driver.FindControl(L"ID_VZLOGIN_FRAME/ID_LISTVIEW_COMMON_SEARCH_LIST"));
  for (LONG i = 0; i < rows.GetItemCount(); ++i) {
    BSTR text = nullptr;
    rows.GetItem(i)->GetItemText(&text);
    // Takes over the string returned by GetItemText without copying it, so it is freed at the end
    // of the round. An empty _bstr_t converts to a null pointer, from which no std::wstring may be
    // built; hence the length test on the next line.
    _bstr_t held(text, false);
    out.emplace_back(held.length() ? static_cast<const wchar_t*>(held) : L"");
  }
  return out;
}

// The order comes from where the typed text stands in the login id, not from the saved order. For
// "n" it is at 0 in nan, at 1 in ann and at 3 in joanna, so nan comes first although it was saved
// last. Capitals are matched as small letters, and a text that no account contains shows no list
// at all.
TEST_F(LoginPageTest, TypingShowsTheSavedAccountsThatContainItFoundFirstFirst) {
  struct Case {
    const wchar_t* typed;
    std::vector<std::wstring> rows;
  } cases[] = {
      {L"an", {L"dodaveroann", L"dodaveronan", L"dodaverojoanna"}},  // found at 0, 1, 2
      {L"AN", {L"dodaveroann", L"dodaveronan", L"dodaverojoanna"}},  // typed in capitals
      {L"b", {L"dodaverobob"}},
      {L"n", {L"dodaveronan", L"dodaveroann", L"dodaverojoanna"}},  // at 0, 1, 3
      {L"zz", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.typed)));
    SaveAccounts({Account(L"ann", L"Ann", 0, 0, L""), Account(L"bob", L"Bob", 0, 0, L""),
                  Account(L"joanna", L"Jo", 0, 0, L""), Account(L"nan", L"Nan", 0, 0, L"")});
    MakeFrame(L"", L"logout");
    Do(std::wstring(L"type ID_LOGIN_USERID_INPUT ") + c.typed);
    EXPECT_EQ(DropRows(driver_), c.rows);
    if (!c.rows.empty()) {
      // Under the account box's border, as wide as it.
      RECT border{}, view{};
      driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_NORMAL_USE_ID_BORDER_IMAGE_RENDER")->GetScreenRect(&border);
      driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_WND_COMMON_SEARCH_LOGINUSER_LIST_VIEW")->GetScreenRect(&view);
      EXPECT_EQ(view.left, border.left);
      EXPECT_EQ(view.top, border.bottom);
      EXPECT_EQ(view.right - view.left, border.right - border.left);
    }
    // Emptying the box closes the list.
    Do(L"type ID_LOGIN_USERID_INPUT \"\"");
    EXPECT_TRUE(DropRows(driver_).empty());
    TearDown();
    SetUp();
  }
}

// Keeps three steps apart that are easy to mix up. An arrow changes just the text in the box;
// Enter with the list open makes that row the current account, with its options and status; Enter
// with the list closed logs in. If Enter did the last two at once, the user would be logged in
// while still choosing.
TEST_F(LoginPageTest, ArrowsPickASavedAccountAndEnterTakesItBeforeItLogsIn) {
  SaveAccounts({Account(L"bob", L"Bob", 0, 0, L""), Account(L"alice", L"Alice", 1, 1, L"tok", 2)});
  MakeFrame(L"bob", L"logout");
  ASSERT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"bob");
  Do(L"key ID_LOGIN_USERID_INPUT DOWN");
  EXPECT_TRUE(DropRows(driver_).empty()) << "no list before it is first needed";
  Do(L"click ID_LOGIN_USERID_BUTTON");
  EXPECT_EQ(DropRows(driver_), (std::vector<std::wstring>{L"dodaverobob", L"dodaveroalice"}));
  Do(L"key ID_LOGIN_USERID_INPUT DOWN");
  EXPECT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"alice");
  auto box = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT");
  // The raw pointer borrows the reference held by box, which therefore has to stay in scope while
  // the two properties are read.
  auto* props = dynamic_cast<IUIProperty*>(box.GetInterfacePtr());
  _variant_t start, end;
  props->GetProperty(L"SelStart", &start);
  props->GetProperty(L"SelEnd", &end);
  EXPECT_EQ(static_cast<int>(start), 0) << "the moved-to account is selected whole";
  // The end lies behind the last letter: "alice" has five, so 0 to 5 covers it whole and the next
  // typed letter would replace it.
  EXPECT_EQ(static_cast<int>(end), 5);
  EXPECT_EQ(std::wstring(page_->GetCurrentUser().loginid), L"bob") << "moving does not pick";

  Do(L"key ID_LOGIN_USERID_INPUT RETURN");
  EXPECT_EQ(Requests(), 0u) << "Enter confirms the row while the list shows";
  EXPECT_TRUE(DropRows(driver_).empty());
  EXPECT_EQ(std::wstring(page_->GetCurrentUser().loginid), L"alice");
  // The tick and the status 2 come from alice's saved record, which shows that Enter went through
  // the full selection and did not just close the list.
  EXPECT_EQ(Check(L"ID_LOGIN_AUTOLOGIN_CHECKBOX"), 1);
  EXPECT_EQ(page_->GetLoginState(), 2);

  // Closed, an arrow asks the page for the list again: it opens on the first row.
  Do(L"key ID_LOGIN_USERID_INPUT UP");
  EXPECT_EQ(DropRows(driver_), (std::vector<std::wstring>{L"dodaverobob", L"dodaveroalice"}));
  EXPECT_EQ(Caption(L"ID_LOGIN_USERID_INPUT"), L"bob");
  Do(L"key ID_LOGIN_USERID_INPUT DOWN");
  Do(L"key ID_LOGIN_USERID_INPUT RETURN");
  EXPECT_EQ(Requests(), 0u);
  Do(L"key ID_LOGIN_USERID_INPUT RETURN");
  ASSERT_EQ(Requests(), 1u) << "with the list closed Enter logs in";
  EXPECT_EQ(Text(LastRequest().strUserName), L"alice");
  EXPECT_EQ(LastRequest().nPassType, 1) << "her remembered password";
}

// Leaving the account box normally closes the list, with two exceptions: the drop button, whose
// own press decides about the list, and the list itself, which takes the focus when the user
// clicks a row. Closing it in those cases would take the list away before the click was dealt
// with.
TEST_F(LoginPageTest, TheDropButtonTogglesTheListAndFocusLeavingForItKeepsItOpen) {
  SaveAccounts({Account(L"alice", L"Alice", 0, 0, L""), Account(L"bob", L"Bob", 0, 0, L"")});
  MakeFrame(L"", L"logout");
  Do(L"click ID_LOGIN_USERID_BUTTON");
  ASSERT_EQ(DropRows(driver_).size(), 2u);
  Do(L"click ID_LOGIN_USERID_BUTTON");
  EXPECT_TRUE(DropRows(driver_).empty()) << "a second press closes it";

  struct Case {
    const wchar_t* focusTo;
    bool stays;
  } cases[] = {
      {L"ID_LOGIN_USERID_BUTTON", true},
      {L"ID_LISTVIEW_COMMON_SEARCH_LIST", true},
      {L"ID_LOGIN_PASSWORD_INPUT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.focusTo)));
    Do(L"click ID_LOGIN_USERID_BUTTON");
    ASSERT_FALSE(DropRows(driver_).empty());
    // The account box needs the focus first, because the page reacts to that box losing it.
    SetFocus(GetUIComponentHwnd(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT")));
    SetFocus(GetUIComponentHwnd(driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + c.focusTo)));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(!DropRows(driver_).empty(), c.stays);
    // The button toggles, so a list left open by this row would be closed by the next row's click.
    // Hiding it here lets every row start from a closed list.
    page_->GetSearchList()->ShowUIComponent(SW_HIDE);
  }
}

// (The login service's side of the deletion runs on a pool: the demo road checks it.)
TEST_F(LoginPageTest, ARowsDeleteIconDropsItsAccountFromTheList) {
  SaveAccounts({Account(L"bob", L"Bob", 0, 0, L""), Account(L"alice", L"Alice", 1, 0, L"t")});
  MakeFrame(L"bob", L"logout");
  Do(L"click ID_LOGIN_USERID_BUTTON");
  ASSERT_EQ(DropRows(driver_).size(), 2u);
  // This goes through a click on the row's icon, where the earlier delete test calls the handler
  // directly. Row 0 is bob, who is also in the account box, so the click has to remove him from
  // the list, close it and empty the box.
  Do(L"list-click ID_LISTVIEW_COMMON_SEARCH_LIST 0 delete");
  EXPECT_TRUE(DropRows(driver_).empty());
  ASSERT_EQ(page_->GetSavedUsers().size(), 1u);
  EXPECT_EQ(std::wstring(page_->GetSavedUsers().front().loginid), L"alice");
  EXPECT_EQ(page_->GetBanner().GetText(), CString()) << "bob was in the box";
  // The next list has only alice.
  Do(L"click ID_LOGIN_USERID_BUTTON");
  EXPECT_EQ(DropRows(driver_), (std::vector<std::wstring>{L"dodaveroalice"}));
}

// The page keeps one code window for its whole life and shows or hides it with the modes. What
// Enter does depends on that window: while it shows, the login needs a code; while it is hidden,
// the code is left out, even if one was typed before.
TEST_F(LoginPageTest, TheCheckCodeWindowLivesInItsContainerAndFollowsThePageModes) {
  MakeFrame();
  ASSERT_TRUE(Do(L"type ID_LOGIN_USERID_INPUT alice"));
  ASSERT_TRUE(Do(L"type ID_LOGIN_PASSWORD_INPUT secret-1"));
  frame_->ShowNeedCheckCode(L"alice", L"https://checkcode.example/picture?session=s1", false);
  qx::gui::RunUntilIdle();
  CVZSecurityCodeWnd* wnd = page_->GetSecurityCodeWnd();
  ASSERT_TRUE(wnd);
  IUIComponentPtr container = FindChildComponent(page_->GetUIComponent(), L"ID_LOGIN_SECURITYCODE_CONTAINER_WND");
  ASSERT_TRUE(container);
  EXPECT_EQ(FindChildComponent(container, L"ID_LOGIN_SECURITYCODE_WND").GetInterfacePtr(), wnd->GetUIComponent());
  // A second request for a code refreshes the same window.
  frame_->ShowNeedCheckCode(L"alice", L"", true);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(page_->GetSecurityCodeWnd(), wnd);
  EXPECT_EQ(std::wstring(wnd->GetCodeImage()), L"https://checkcode.example/picture?session=s1");
  struct Case {
    int mode;
    bool shown;
  } cases[] = {
      {CVZLoginPage::kModeAccount, false}, {CVZLoginPage::kModeCheckCode, true}, {CVZLoginPage::kModeUpdate, true},
      {CVZLoginPage::kModeVerify, false},  {CVZLoginPage::kModeQrLogin, false}, {CVZLoginPage::kModeCheckCode, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    page_->SetPageMode(c.mode);
    EXPECT_EQ(CUICallHelper(wnd->GetUIComponent()).get_Visible() != FALSE, c.shown);
  }
  // Enter while the window shows: nothing typed asks for the code, a typed one goes with the start.
  ASSERT_TRUE(Do(L"key ID_LOGIN_SECURITYCODE_INPUT RETURN"));
  EXPECT_EQ(Requests(), 0u);
  EXPECT_EQ(ErrorLine(), L"Please enter the code shown in the picture.");
  ASSERT_TRUE(Do(L"type ID_LOGIN_SECURITYCODE_INPUT h9td"));
  ASSERT_TRUE(Do(L"key ID_LOGIN_PASSWORD_INPUT RETURN"));
  ASSERT_EQ(Requests(), 1u);
  EXPECT_EQ(Text(LastRequest().strCheckCode), L"h9td");
  // Back to the account view: the window hides and Enter logs in without a code.
  page_->ReturnToLogin(L"alice", false);
  EXPECT_FALSE(CUICallHelper(wnd->GetUIComponent()).get_Visible());
  ASSERT_TRUE(Do(L"key ID_LOGIN_PASSWORD_INPUT RETURN"));
  ASSERT_EQ(Requests(), 2u);
  EXPECT_EQ(Text(LastRequest().strCheckCode), L"");
}


// Without its container the code window has no place in the page. The object is still made and
// remembers the picture address, but its layout isn't loaded, since a layout without a parent
// would stand on the screen as a separate window. The check-code mode is set all the same, so code
// that uses the window must expect one without a component.
TEST_F(LoginPageTest, APageLayoutWithoutTheCodeContainerMakesNoCodeWindowOfItsOwn) {
  // Has to be set before MakeFrame, because the page reads its layout when it is created.
  qx::ui::SetLayoutOverride(L"mainframe\\VZLoginpage.xml",
                            "<?xml version=\"1.0\" encoding=\"utf-8\"?><layout><page id=\"ID_VZLOGIN_PAGE\">"
                            "<panel id=\"ID_LOGIN_USER_WND\"><edit id=\"ID_LOGIN_USERID_INPUT\"/>"
                            "<edit id=\"ID_LOGIN_PASSWORD_INPUT\" Password=\"1\"/></panel></page></layout>");
  MakeFrame();
  frame_->ShowNeedCheckCode(L"alice", L"https://checkcode.example/picture?session=s1", false);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(page_->GetPageMode(), CVZLoginPage::kModeCheckCode);
  ASSERT_TRUE(page_->GetSecurityCodeWnd());
  EXPECT_FALSE(page_->GetSecurityCodeWnd()->GetUIComponent()) << "not loaded anywhere";
  EXPECT_FALSE(driver_.FindWindow(L"ID_LOGIN_SECURITYCODE_WND")) << "and not a window of its own";
  EXPECT_EQ(std::wstring(page_->GetSecurityCodeWnd()->GetCodeImage()), L"https://checkcode.example/picture?session=s1");
  ASSERT_TRUE(Do(L"key ID_LOGIN_USERID_INPUT RETURN"));
  EXPECT_EQ(ErrorLine(), L"Please enter your account name and password.") << "Enter is the plain login: no code window shows";
}

}  // namespace

namespace {

// Adds what the page's links and its QR-code login need: recorders in place of real process and
// shell starts, an address file that a test can write, and a QR service that starts without
// recorded calls.
class LoginPageLinksTest : public LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    RecordProcessStarts();
    // The recorder keeps a pointer to this test object, so it has to be taken off in TearDown
    // before the object is gone.
    qx::SetShellExecuteRecorder([this](const qx::ShellExecuteRecord& r) {
      opened_.push_back(r.file);
      return true;
    });
    qx::services::ResetQrLoginForTesting();
  }
  // The base goes first, while the recorders are still set, so that anything started while the
  // frame closes reaches them and not the real shell.
  void TearDown() override {
    LoginPageTest::TearDown();
    qx::SetProcessStartRecorder(nullptr);
    qx::SetShellExecuteRecorder(nullptr);
    qx::services::SetUrlConfigFile(L"");
    qx::services::ResetQrLoginForTesting();
  }
  // Writes the text byte for byte in binary mode, without line-end conversion, and points the
  // address service at the file. A later call overwrites the same file, so the last configuration
  // is the one that counts.
  void UseConfig(const std::string& text) {
    const fs::path file = root_ / "urlconfig-test.ini";
    FILE* f = fopen(file.string().c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    qx::services::SetUrlConfigFile(file.wstring());
  }
  // Looks for the address inside the opened text and doesn't ask for equality, so extra text
  // around it, such as quotes or a command, doesn't matter.
  bool Opened(const std::wstring& url) const {
    for (const std::wstring& o : opened_)
      if (o.find(url) != std::wstring::npos) return true;
    return false;
  }
  // Gives the kind of each cancelled watch in call order. The tests compare the whole list, so {1}
  // means exactly one cancel, of kind 1, and a second cancel would fail the comparison.
  static std::vector<LONG> QrCancels() {
    std::vector<LONG> kinds;
    for (const auto& c : qx::services::GetQrLoginCalls())
      if (c.op == "CancelQr" && !c.numbers.empty()) kinds.push_back(c.numbers[0]);
    return kinds;
  }

  std::vector<std::wstring> opened_;
};

// One page serves all the rows while the address file changes under it, so the address has to be
// looked up at the click and not when the page opens. A missing entry and an empty one both open
// nothing, and a configured registration address isn't used in its place.
TEST_F(LoginPageLinksTest, ForgotPasswordOpensTheConfiguredAddressOnly) {
  struct Case {
    const char* config;
    const wchar_t* opened;  // null: nothing may open
  } cases[] = {
      {"[default]\nforgetpassurl=https://pass.example/forget?from=login\n", L"https://pass.example/forget?from=login"},
      {"[default]\nregisteruser_out=https://reg.example/\n", nullptr},
      {"[default]\nforgetpassurl=\n", nullptr},
  };
  MakeFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    opened_.clear();
    UseConfig(c.config);
    Do(L"click ID_LOGIN_PASSHELP_BUTTON");
    if (c.opened) {
      EXPECT_TRUE(Opened(c.opened)) << (opened_.empty() ? "nothing opened" : qx::WideToUtf8Std(opened_[0]));
    } else {
      // The text after << is evaluated only if the check fails, so opened_[0] isn't read while the
      // list is empty.
      EXPECT_TRUE(opened_.empty()) << qx::WideToUtf8Std(opened_[0]);
    }
    EXPECT_EQ(Requests(), 0u) << "the link logs nobody in";
  }
}

// Going to the QR login is counted once and ends no watch; coming back is counted as well and ends
// the watch once. The counts are compared as complete lists, so an event sent twice would show.
TEST_F(LoginPageLinksTest, SwitchingToQrCodeLoginAndBackIsCountedAndEndsTheCodesWatchOnce) {
  MakeFrame();
  Do(L"click ID_BUTTON_QRLOGIN");
  ASSERT_EQ(page_->GetPageMode(), CVZLoginPage::kModeQrLogin);
  EXPECT_EQ(UsageEvents(7), (std::vector<std::wstring>{L"Go2QrLogin"}));
  EXPECT_TRUE(QrCancels().empty());

  Do(L"click ID_QRLOGIN_RETURN");
  EXPECT_EQ(page_->GetPageMode(), CVZLoginPage::kModeAccount);
  EXPECT_TRUE(Visible(L"ID_LOGIN_USER_WND"));
  EXPECT_EQ(UsageEvents(7), (std::vector<std::wstring>{L"Go2QrLogin", L"Switch2NormalLogin"}));
  EXPECT_EQ(QrCancels(), (std::vector<LONG>{1})) << "one cancel of kind 1";

  // Outside the QR-code mode the return still ends a watch, once.
  qx::services::ClearQrLoginCalls();
  // Calling the switch directly cancels even though the page is already in its account mode.
  // SetPageMode behaves differently: it cancels only when it leaves the QR mode, as the mode tests
  // below check.
  page_->Switch2NormalLogin();
  EXPECT_EQ(QrCancels(), (std::vector<LONG>{1}));
}

// Every row of the page-mode table, with the QR-code page made or not: what each mode shows, hides
// and leaves as it was (each row runs once from everything shown and once from everything hidden),
// and what it asks of the QR-code service.
TEST_F(LoginPageLinksTest, EachPageModeShowsHidesAndLeavesItsRowAndAsksTheQrServiceAsItsRowSays) {
  // kKeep says that the mode must not touch the part. The check compares such a part with the
  // state it was put in before the mode change, so it has no fixed expected value.
  enum Look { kShow, kHide, kKeep };
  struct Case {
    int mode;
    Look panel, login, update, codeWnd, verifyWnd, updateWnd, qrPage;
    // The QR page is made when it is first needed. The row without it shows that SetPageMode
    // doesn't make one and so asks for no code either.
    bool qrPageMade;
    size_t requests;  // new QR codes asked for
  } cases[] = {
      {CVZLoginPage::kModeAccount, kShow, kShow, kKeep, kHide, kHide, kHide, kHide, true, 0},
      {CVZLoginPage::kModeVerify, kHide, kKeep, kKeep, kHide, kKeep, kHide, kHide, true, 0},
      {CVZLoginPage::kModeUpdate, kHide, kHide, kHide, kKeep, kKeep, kKeep, kHide, true, 0},
      {CVZLoginPage::kModeCheckCode, kShow, kHide, kKeep, kShow, kHide, kHide, kHide, true, 0},
      {CVZLoginPage::kModeQrLogin, kHide, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true, 1},
      {CVZLoginPage::kModeQrLogin, kHide, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, false, 0},
      {CVZLoginPage::kModeLoggingIn, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true, 0},
      {CVZLoginPage::kModeNone, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true, 0},
      {9, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, kKeep, true, 0},
  };
  for (const Case& c : cases) {
    for (const bool shownBefore : {true, false}) {
      SCOPED_TRACE(testing::Message() << "mode " << c.mode << (c.qrPageMade ? "" : " without QR page")
                                      << (shownBefore ? ", all shown before" : ", all hidden before"));
      MakeFrame();
      // This and the next calls are here to make the windows, which exist only once they have been
      // used. The QR page, the code window, the verification window and, through the update
      // command, the update window then all exist, and the mode change has something to act on.
      if (c.qrPageMade) page_->Go2QrLogin();
      page_->ShowSecurityCodeArea(L"", L"https://checkcode.example/p", false);
      page_->ShowSecurityVerify(L"alice", nullptr, false);
      UICommandRecord update{};
      update.id = L"ID_BUTTON_UPDATE";
      LONG result = 0;
      BOOL handled = FALSE;
      page_->DispatchEvent(page_->GetUIComponent(), qx::ui::kEventCommand, nullptr, reinterpret_cast<WPARAM>(&update),
                           0, &result, &handled);
      ASSERT_TRUE(page_->GetSecurityCodeWnd() && page_->GetSecurityVerifyWnd() && page_->GetUpdateWnd());
      ASSERT_EQ(page_->GetQrLoginPage() != nullptr, c.qrPageMade);
      // Takes the page out of whatever mode the set-up left it in. This mode changes no control,
      // and starting from it means that the change under test doesn't leave the QR mode, so no
      // cancel is expected further down.
      page_->SetPageMode(CVZLoginPage::kModeNone);

      // One thing the table speaks about, with a way to set it and a way to read it. Controls of
      // the page and separate windows need different calls for both, and the closures hide that
      // from the loops below.
      struct Part {
        const char* name;
        Look look;
        std::function<void(bool)> set;
        std::function<bool()> shown;
      };
      auto control = [this](const wchar_t* id) { return driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id); };
      auto controlPart = [&](const char* name, Look look, std::vector<const wchar_t*> ids) {
        // The inner lambdas capture by copy because ids is a parameter and is gone once
        // controlPart returns; a reference to it would dangle when the loops call them later.
        return Part{name, look,
                    [=](bool show) {
                      for (const wchar_t* id : ids) control(id)->Show(show ? SW_SHOW : SW_HIDE);
                    },
                    [=] {
                      // A part with several controls counts as shown only if all of them are
                      // visible, so a mode that shows the login button must show the QR button
                      // with it.
                      bool all = true;
                      for (const wchar_t* id : ids) all = all && CUICallHelper(control(id)).get_Visible();
                      return all;
                    }};
      };
      // A null window is accepted: setting it does nothing and it reads as not shown. The
      // visibility comes back as a SHORT that is -1 for true, which is why it is compared with 0
      // and not with 1.
      auto windowPart = [](const char* name, Look look, CUIEventBase* w) {
        return Part{name, look, [=](bool show) { if (w) w->ShowUIComponent(show ? SW_SHOW : SW_HIDE); },
                    [=] {
                      SHORT v = 0;
                      return w && SUCCEEDED(w->IsUIComponentVisible(&v)) && v != 0;
                    }};
      };
      std::vector<Part> parts = {
          controlPart("panel", c.panel, {L"ID_LOGIN_USER_WND"}),
          controlPart("login and QR buttons", c.login, {L"ID_BUTTON_LOGIN", L"ID_BUTTON_QRLOGIN"}),
          controlPart("update button", c.update, {L"ID_BUTTON_UPDATE"}),
          windowPart("security-code window", c.codeWnd, page_->GetSecurityCodeWnd()),
          windowPart("verification window", c.verifyWnd, page_->GetSecurityVerifyWnd()),
          windowPart("update window", c.updateWnd, page_->GetUpdateWnd()),
      };
      if (c.qrPageMade) parts.push_back(windowPart("QR page", c.qrPage, page_->GetQrLoginPage()));
      for (const Part& part : parts) part.set(shownBefore);
      // Cleared after the set-up, because making and showing the QR page may already have asked
      // for a code; just the calls of the mode change are to be counted.
      qx::services::ClearQrLoginCalls();

      page_->SetPageMode(c.mode);
      qx::gui::RunUntilIdle();

      EXPECT_EQ(page_->GetPageMode(), c.mode);
      for (const Part& part : parts) {
        // A mode that shows a part it should leave alone would pass if the part was shown before,
        // and one that hides it would pass if it was hidden. Running both starting states catches
        // either mistake.
        const bool expected = part.look == kKeep ? shownBefore : part.look == kShow;
        EXPECT_EQ(part.shown(), expected) << part.name;
      }
      size_t requests = 0;
      for (const auto& call : qx::services::GetQrLoginCalls())
        if (call.op == "RequestQrCode" && call.numbers == std::vector<LONG>{1}) ++requests;
      EXPECT_EQ(requests, c.requests);
      EXPECT_TRUE(QrCancels().empty()) << "it was in no QR-code mode";
      TearDown();
      SetUp();
    }
  }
}

// Leaving the QR-code mode for a mode that hides the QR page ends the code's watch (kind 1) once;
// staying in it asks for a fresh code instead, so that after a failed QR login a new code shows.
TEST_F(LoginPageLinksTest, LeavingTheQrCodeModeEndsTheWatchAndComingBackToItAsksForAFreshCode) {
  // Compares what the six modes do to a code that is being watched. Logging in does neither: it
  // records the mode, leaves the QR page as it was and so lets the watch go on.
  struct Case {
    int mode;
    std::vector<LONG> cancels;
    size_t requests;
  } cases[] = {
      {CVZLoginPage::kModeAccount, {1}, 0}, {CVZLoginPage::kModeVerify, {1}, 0},
      {CVZLoginPage::kModeUpdate, {1}, 0},  {CVZLoginPage::kModeCheckCode, {1}, 0},
      {CVZLoginPage::kModeQrLogin, {}, 1},  {CVZLoginPage::kModeLoggingIn, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    MakeFrame();
    Do(L"click ID_BUTTON_QRLOGIN");
    ASSERT_EQ(page_->GetPageMode(), CVZLoginPage::kModeQrLogin);
    // The click has already asked for the first code; without clearing, the row that expects one
    // fresh request would count two.
    qx::services::ClearQrLoginCalls();
    page_->SetPageMode(c.mode);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(QrCancels(), c.cancels);
    size_t requests = 0;
    for (const auto& call : qx::services::GetQrLoginCalls())
      if (call.op == "RequestQrCode" && call.numbers == std::vector<LONG>{1}) ++requests;
    EXPECT_EQ(requests, c.requests);
    TearDown();
    SetUp();
  }
}

// The road of a QR login that the server refuses: the frame brings the page back in QR-code mode
// and the old code (already scanned) gives way to a fresh one that is watched again.
TEST_F(LoginPageLinksTest, AFailedQrLoginShowsAFreshCodeThatIsWatchedAgain) {
  MakeFrame();
  Do(L"click ID_BUTTON_QRLOGIN");
  // The code arrives later than the click, so the queue is run until there is one; a scan posted
  // earlier would have no code to refer to.
  ASSERT_TRUE(qx::gui::RunUntil([] { return !qx::services::GetSimQrCode(1).empty(); }));
  Do(L"post sim.qr.scan");
  ASSERT_TRUE(Visible(L"ID_QRCODE_SCANSUCCESS_WND"));
  // Remembered before the failure, since the service keeps just the current code and the check
  // below needs the old one for comparison.
  const std::wstring scanned = qx::services::GetSimQrCode(1);
  qx::services::ClearQrLoginCalls();

  // The page is in the QR mode when the error arrives, and it has to stay there although the call
  // names an account; the old code is spent and a new one must be asked for.
  frame_->ReturnToLoginPageOnError(L"alice", 17, L"", L"The code login failed.", 0, false);
  qx::gui::RunUntilIdle();
  EXPECT_EQ(page_->GetPageMode(), CVZLoginPage::kModeQrLogin);
  EXPECT_TRUE(Visible(L"ID_QRCODE_WND"));
  EXPECT_FALSE(Visible(L"ID_QRCODE_SCANSUCCESS_WND"));
  EXPECT_NE(qx::services::GetSimQrCode(1), scanned) << "a fresh code replaces the scanned one";
  size_t watches = 0;
  for (const auto& call : qx::services::GetQrLoginCalls())
    if (call.op == "WatchQrCode" && call.numbers == std::vector<LONG>{1}) ++watches;
  EXPECT_EQ(watches, 1u);
  EXPECT_TRUE(QrCancels().empty());
}

}  // namespace

namespace {

// The plain password box: nobody reads it but the page itself, once per attempt; its look follows
// the focus; the frame's move takes the Caps Lock tip away.
using LoginPagePlainBoxTest = LoginPageTest;

// A read of the password box gives nothing unless the page has just allowed it, and that
// permission is used up by the one read. Both ways in are tried before and after each login: the
// caption property and the WM_GETTEXT message. The second round shows that the permission can be
// given again for a new attempt.
TEST_F(LoginPagePlainBoxTest, OnlyThePagesOwnReadGetsThePasswordAndOnlyOnce) {
  MakeFrame();
  IUIComponentPtr box = driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_PASSWORD_INPUT");
  ASSERT_TRUE(box);
  Do(L"type ID_LOGIN_USERID_INPUT alice");
  Do(L"type ID_LOGIN_PASSWORD_INPUT Secret-1");
  wchar_t buf[64] = {};
  const HWND wnd = GetUIComponentHwnd(box);
  struct Read {
    const char* who;
    std::function<CString()> read;
  } reads[] = {
      {"caption", [&] { return CUICallHelper(box).get_Caption(); }},
      {"WM_GETTEXT", [&] {
         // Emptied before each message, so that text left from an earlier read can't be taken for
         // an answer.
         buf[0] = 0;
         SendMessageW(wnd, WM_GETTEXT, 64, reinterpret_cast<LPARAM>(buf));
         return CString(buf);
       }},
  };
  for (int attempt = 0; attempt < 2; ++attempt) {
    for (const Read& r : reads) {
      SCOPED_TRACE(r.who);
      EXPECT_EQ(r.read(), CString()) << "attempt " << attempt << ": a read by anyone else gives nothing";
    }
    // After the first round the page is logging in and would ignore the button. Going back to the
    // account mode makes it work again; the password is not typed a second time, so it must still
    // be in the box.
    page_->SetPageMode(CVZLoginPage::kModeAccount);
    Do(L"click ID_BUTTON_LOGIN");
    ASSERT_EQ(Requests(), static_cast<size_t>(attempt + 1));
    const LoginRequest sent = LastRequest();
    EXPECT_GT(sent.strPassword.length(), 0u) << "the page's own read got the password";
    EXPECT_EQ(sent.nPassType, 0);
    // The permission went with that read.
    for (const Read& r : reads) EXPECT_EQ(r.read(), CString()) << r.who;
  }
}

// Goes from the password box to the account box and back, so that both directions are seen on one
// page; a look that was set once and never taken back would fail in the second row. The picture
// and the border have to change together.
TEST_F(LoginPagePlainBoxTest, ThePasswordBoxLooksFocusedOnlyWhileItHasTheFocus) {
  MakeFrame();
  const HWND user = GetUIComponentHwnd(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_USERID_INPUT"));
  const HWND password = GetUIComponentHwnd(driver_.FindControl(L"ID_VZLOGIN_FRAME/ID_LOGIN_PASSWORD_INPUT"));
  struct Case {
    HWND focus;
    const wchar_t* tavo;
    const wchar_t* border;
  } cases[] = {
      {password, L"loginpage\\login_tavo02.png", L"loginpage\\login_input_focus.png"},
      {user, L"loginpage\\login_tavo01.png", L"loginpage\\login_input_nor.png"},
      {password, L"loginpage\\login_tavo02.png", L"loginpage\\login_input_focus.png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus == password ? "password box" : "account box");
    SetFocus(c.focus);
    qx::gui::RunUntilIdle();
    EXPECT_EQ(Property(L"ID_TAVO_IMAGE", L"Image"), c.tavo);
    EXPECT_EQ(Property(L"ID_NORMAL_PASSWORD_BORDER_IMAGE_RENDER", L"CenterImage"), c.border);
  }
}

TEST_F(LoginPagePlainBoxTest, MovingTheFrameTakesTheCapsLockTipAway) {
  MakeFrame();
  Do(L"key ID_LOGIN_PASSWORD_INPUT CAPITAL");
  CNewToolTip* tip = page_->GetCapsLockTip();
  ASSERT_TRUE(tip);
  ASSERT_TRUE(tip->IsShown());
  RECT rc{};
  GetWindowRect(frame_->GetHwnd(), &rc);
  // Moves the frame by 30 and 20; SWP_NOSIZE makes the two zeros for the size count for nothing.
  // The tip has its own screen position, worked out when it was shown, so it doesn't move along
  // with the frame.
  SetWindowPos(frame_->GetHwnd(), nullptr, rc.left + 30, rc.top + 20, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  qx::gui::RunUntilIdle();
  EXPECT_FALSE(tip->IsShown()) << "the tip would stay where the frame was";
  Do(L"type ID_LOGIN_PASSWORD_INPUT a");
  EXPECT_TRUE(tip->IsShown()) << "the next key in the box while Caps Lock is on shows it again";
}

}  // namespace

namespace {

using LoginPageRunTest = LoginPageTest;

// The flags that mark the first page belong to the process and not to the test, so TearDown and
// SetUp don't reset them. They are reset once at the start, whatever tests ran before, and the
// later rows depend on the first one having loaded the plug-ins.
TEST_F(LoginPageRunTest, TheUiPlugInsAreLoadedByTheFirstPageOfTheProcessOnly) {
  CVZLoginPage::ResetRunFlagsForTesting();
  const std::wstring dir = static_cast<const wchar_t*>(GetVersionDir());
  auto loads = [] {
    std::vector<std::wstring> out;
    // rfind with position 0 tests whether the call starts with the prefix and doesn't search any
    // further. The prefix is 19 characters long with its space, so substr(19) leaves the path
    // alone.
    for (const std::wstring& c : qx::ui::UICoreCalls())
      if (c.rfind(L"PluginManager.Load ", 0) == 0) out.push_back(c.substr(19));
    return out;
  };
  struct Case {
    const wchar_t* startMode;
    std::vector<std::wstring> loaded;
  } cases[] = {
      {L"login", {dir + L"ZURAVovod.dll", dir + L"UiBrowser.dll"}},
      {L"logout", {}},  // the next page of the same run
      {L"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.startMode));
    qx::ui::ClearUICoreCalls();
    MakeFrame(L"", c.startMode);
    EXPECT_EQ(loads(), c.loaded);
    TearDown();
    SetUp();
  }
}

}  // namespace

namespace {

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

// What a run of the page leaves behind it: the start-up chores of the first page of a process
// (the delayed start-up event on a pool thread, the check for stray libraries), the
// customer-service command of every page, the performance-trace records and the log.
class LoginPageStartUpTest : public LoginPageTest {
 protected:
  void SetUp() override {
    LoginPageTest::SetUp();
    qx::services::ClearAppEventCalls();
    // The layer's pool manager, as the host's object map provides it.
    pools_ = std::make_unique<qx::zqcore::ScopedClassOverride>(
        CLSID_TaskPoolMgr, [](REFIID iid, void** ppv) { return CreateTaskPoolMgrObject(nullptr, iid, ppv); });
  }
  // The frame goes first, then the pool threads get up to ten seconds to end, and the class
  // override goes last, since a running thread may still need the manager. The wait uses EXPECT,
  // so the override is removed even if the wait fails.
  void TearDown() override {
    LoginPageTest::TearDown();
    EXPECT_TRUE(task_pool::wait_pool_threads_for_testing(10000)) << "a pool thread did not end";
    pools_.reset();
  }
  // Every task the page posted has run: the pools end once the core lets their manager go, after
  // the work they hold.
  void RunPoolTasksToTheEnd() {
    // The order is what makes this work: the closed frame posts nothing more, the reset core lets
    // go of the manager, and the wait then sees the threads end. The frame is gone afterwards, so
    // tests call this once they are done with the page and read recorded calls after it.
    CloseFrame();
    qx::zqcore::ResetForTesting();
    ASSERT_TRUE(task_pool::wait_pool_threads_for_testing(10000));
  }
  static std::vector<qx::services::ServiceCall> Calls(const char* op) {
    std::vector<qx::services::ServiceCall> out;
    for (const auto& c : qx::services::GetClientUtilCalls())
      if (c.op == op) out.push_back(c);
    return out;
  }

  // One line of the trace module's record file.
  struct TraceRecord {
    std::string thread, kind, name, phase, words, values;
  };
  // Reads the trace file back in writing order. The module's files are flushed first, or the
  // latest records could still be missing. A line is cut at its tabs and empty columns are kept,
  // so the column numbers stay right; the part after the last tab is added behind the loop. Lines
  // with fewer than nine columns are skipped, and a missing file gives an empty list.
  std::vector<TraceRecord> Trace() const {
    std::vector<TraceRecord> out;
    qxtest::FlushModuleFiles();
    std::ifstream in(root_ / "PerfTrace" / "perftrace.log");
    for (std::string line; std::getline(in, line);) {
      std::vector<std::string> f;
      size_t start = 0;
      for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
        f.push_back(line.substr(start, tab - start));
      f.push_back(line.substr(start));
      if (f.size() >= 9) out.push_back({f[1], f[3], f[4], f[5], f[7], f[8]});
    }
    return out;
  }

  std::unique_ptr<qx::zqcore::ScopedClassOverride> pools_;
};

// Separates what happens once per process from what happens for each page. The first and third
// rows reset the run flags and so count as a new process; the second depends on the first having
// used them up. The customer-service command is expected once in all three.
TEST_F(LoginPageStartUpTest, TheFirstPageOfAProcessReportsTheDelayedStartUpOnAPoolThreadAndChecksTheLibraries) {
  struct Case {
    const char* name;
    bool firstOfProcess;
    const char* layout;  // null: the installed one
    size_t redundantDllChecks, startUpEvents;
  } cases[] = {
      {"first page of the process", true, nullptr, 1, 1},
      {"the next page of the same run", false, nullptr, 0, 0},
      // A control the set-up cannot find: the page still sends the command and arms its timer.
      {"first page, a control missing", true,
       "<?xml version=\"1.0\" encoding=\"utf-8\"?><layout><page id=\"ID_VZLOGIN_PAGE\">"
       "<panel id=\"ID_LOGIN_USER_WND\"><edit id=\"ID_LOGIN_USERID_INPUT\"/>"
       "<edit id=\"ID_LOGIN_PASSWORD_INPUT\" Password=\"1\"/></panel></page></layout>",
       1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.firstOfProcess) CVZLoginPage::ResetRunFlagsForTesting();
    if (c.layout) qx::ui::SetLayoutOverride(L"mainframe\\VZLoginpage.xml", c.layout);
    SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t")});
    MakeFrame(L"", L"logout");
    const std::vector<qx::services::ServiceCall> corvix = Calls("SendCorvixCmd");
    ASSERT_EQ(corvix.size(), 1u) << "one customer-service command per page";
    EXPECT_EQ(corvix[0].numbers, std::vector<LONG>{0});
    EXPECT_EQ(corvix[0].args, std::vector<std::wstring>{L""});
    EXPECT_EQ(Calls("CheckRedundantDlls").size(), c.redundantDllChecks);
    // The start-up event is sent from a pool thread, so it can't be counted reliably before the
    // pool has ended. The number of library checks was read above, while the page was still there.
    RunPoolTasksToTheEnd();
    const auto events = qx::services::GetAppEventCalls();
    ASSERT_EQ(events.size(), c.startUpEvents);
    for (const auto& e : events) {
      EXPECT_EQ(e.numbers, (std::vector<LONG>{2, 0}));
      EXPECT_EQ(e.args, std::vector<std::wstring>{L""});
    }
    // The event goes out inside its scope, on a thread other than the page's.
    std::vector<std::string> delayed, guiThreads;
    for (const TraceRecord& r : Trace()) {
      if (r.name == "DispatchEvent_DelayStartup") delayed.push_back(r.phase + " " + r.thread);
      if (r.name == "CVZLoginPage_OnCreateFinished") guiThreads.push_back(r.thread);
    }
    // Each event leaves two records, a begin and an end, so one event gives 2 and none gives 0.
    ASSERT_EQ(delayed.size(), 2 * c.startUpEvents);
    ASSERT_FALSE(guiThreads.empty());
    if (c.startUpEvents) {
      // The entries read "begin " or "end " followed by the thread, so cutting off the first six
      // characters leaves the thread for the comparison with the page's own.
      EXPECT_EQ(delayed[0].substr(0, 6), "begin ");
      EXPECT_EQ(delayed[1].substr(0, 4), "end ");
      EXPECT_NE(delayed[0].substr(6), guiThreads[0]);
    }
    qx::ui::SetLayoutOverride(L"mainframe\\VZLoginpage.xml", std::string());
    TearDown();
    SetUp();
  }
}

// The page's scopes as the trace module records them, in the order they run: the creation with the
// password box set-up and the bringing to the front inside it; the account list read on the first
// timer, the selection of the account that logs in by itself with its portrait and focus inside
// it, the two login scenarios begun, the start scenario ended and marked, the UI plug-ins; then
// the drop list.
TEST_F(LoginPageStartUpTest, TheScopesOfThePageAreRecordedNestedAsTheyRun) {
  // Without the reset a page opened by an earlier test would already have used up the start-up
  // steps, and the start scenario and plug-in records would be missing from the sequence.
  CVZLoginPage::ResetRunFlagsForTesting();
  SaveAccounts({Account(L"alice", L"Alice", 1, 1, L"tok"), Account(L"bob", L"Bob", 0, 0, L"")});
  MakeFrame();
  ASSERT_EQ(Requests(), 1u);
  Do(L"click ID_LOGIN_USERID_BUTTON");
  // A filter, because the file also holds records of other parts. A name that isn't in this set is
  // ignored, so a new scope of the page has to be added both here and to the expected sequence.
  const std::set<std::string> pageScopes = {
      "CVZLoginPage_OnCreateFinished", "CVZLoginPage_InitZorEditCtrl", "CVZLoginPage_BringToTop",
      "UI_Create_LoginPage", "OnVZLoginGetUserList", "zorvz_start", "zorvz_start_full", "PreUIDelayLoad",
      "zorvz_login", "zorvz_vzload", "CVZLoginPage_InitUIUserInfo", "CVZLoginPage_InitPortrait", "CreateSearchList",
      "LoadUsers", "CVZLoginPage_ChangeAppropriateFocusAndSel"};
  std::vector<std::string> seen;
  std::string startWords;
  std::string guiThread;
  for (const TraceRecord& r : Trace()) {
    if (!pageScopes.count(r.name)) continue;
    if (guiThread.empty()) guiThread = r.thread;
    EXPECT_EQ(r.thread, guiThread) << r.name << " runs on the GUI thread";
    seen.push_back(r.kind + " " + r.name + " " + r.phase);
    if (r.name == "zorvz_start_full") startWords = r.words;
    if (r.name == "CVZLoginPage_InitZorEditCtrl" && r.phase == "begin") {
      EXPECT_NE(r.values.find("|VZLoginPage|CVZLoginPage::OnCreateFinish|"), std::string::npos) << r.values;
    }
  }
  // Some scopes appear with one half alone. UI_Create_LoginPage and zorvz_start have an end
  // without a begin here, zorvz_login and zorvz_vzload a begin without an end. The lists are
  // compared whole, so a record added, lost or moved by a change to the page fails the test.
  const std::vector<std::string> expected = {
      "time CVZLoginPage_OnCreateFinished begin",
      "time CVZLoginPage_InitZorEditCtrl begin",
      "time CVZLoginPage_InitZorEditCtrl end",
      "time CVZLoginPage_BringToTop begin",
      "time CVZLoginPage_BringToTop end",
      "time CVZLoginPage_OnCreateFinished end",
      "time UI_Create_LoginPage end",
      // the first timer
      "time OnVZLoginGetUserList begin",
      "time OnVZLoginGetUserList end",
      "time CVZLoginPage_InitUIUserInfo begin",
      "time CVZLoginPage_InitPortrait begin",
      "time CVZLoginPage_InitPortrait end",
      "time CVZLoginPage_ChangeAppropriateFocusAndSel begin",
      "time CVZLoginPage_ChangeAppropriateFocusAndSel end",
      "time CVZLoginPage_InitUIUserInfo end",
      "scenario zorvz_login begin",
      "scenario zorvz_vzload begin",
      "scenario zorvz_start end",
      "scenario zorvz_start_full mark",
      "time PreUIDelayLoad begin",
      "time PreUIDelayLoad end",
      // the drop button
      "time CreateSearchList begin",
      "time UI_Create_LoginPage end",  // the drop list's layout is created inside the page
      "time CreateSearchList end",
      "time LoadUsers begin",
      "time LoadUsers end",
  };
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(startWords, std::to_string(GetProcessStartupTime()) + ",0,1")
      << "the start mark carries the process start time, 0 and the flag";
}

// The delete icon of a drop-list row: one pool task asks the login service to forget exactly that
// account, so that the next start no longer lists it; a row of no account of the page asks nothing.
TEST_F(LoginPageStartUpTest, TheDeleteIconAsksTheServiceOnceFromAPoolTaskToForgetThatAccount) {
  // Compares two lists that must agree afterwards: what was asked of the service and what the
  // service still holds. For "dodaveroALICE" the request carries "ALICE", and the saved list loses
  // alice all the same, so the service doesn't mind the case either.
  struct Case {
    const wchar_t* contact;
    std::vector<std::wstring> asked;  // site, login id; empty: no request
    std::vector<std::wstring> savedAfter;
  } cases[] = {
      {L"dodaverobob", {L"dodavero", L"bob"}, {L"alice"}},
      // The row's id goes as it stands; the page's own list matched it without regard to case.
      {L"dodaveroALICE", {L"dodavero", L"ALICE"}, {L"bob"}},
      {L"dodaverocarol", {}, {L"alice", L"bob"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(qx::WideToUtf8Std(c.contact));
    SaveAccounts({Account(L"alice", L"Alice", 1, 0, L"t"), Account(L"bob", L"Bob", 0, 0, L"")});
    MakeFrame(L"", L"logout");
    Do(L"click ID_LOGIN_USERID_BUTTON");
    IXParamPtr param = CreateIXParam();
    PutXParamValue(param, L"bszContactID", _variant_t(c.contact));
    PutXParamValue(param, L"bszIconName", _variant_t(2));
    page_->OnIconClicked(L"ims.ui.icon.clicked", param);
    // The request is made in a pool task, so the calls and the saved list can be read only after
    // that task has run.
    RunPoolTasksToTheEnd();
    std::vector<std::vector<std::wstring>> asked;
    for (const auto& call : qx::services::GetLoginServiceCalls())
      if (call.op == "DeleteSavedUser") asked.push_back(call.args);
    if (c.asked.empty()) {
      EXPECT_TRUE(asked.empty());
    } else {
      // The expected value is a list with one request in it, so a second request for the same
      // account would fail as well.
      EXPECT_EQ(asked, std::vector<std::vector<std::wstring>>{c.asked});
    }
    // The service's own list, as the next start reads it.
    ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
    ASSERT_TRUE(service);
    IXParam* raw = nullptr;
    service->GetSavedUsers(&raw);
    IXParamPtr tree;
    // Takes over the reference that GetSavedUsers handed out without adding another, so the tree
    // is released exactly once. If no tree came back, the map stays empty and the comparison
    // reports it.
    tree.Attach(raw);
    SavedLoginUserMap map;
    if (tree) ZqXParamToClass(tree.GetInterfacePtr(), map);
    std::vector<std::wstring> saved;
    for (const SavedLoginUser& u : map.users) saved.emplace_back(u.loginid.GetString());
    EXPECT_EQ(saved, c.savedAfter);
    TearDown();
    SetUp();
  }
}

// A start request that cannot be posted leaves the page as it was, logged, and the next press
// posts it: the button does not stay dead.
TEST_F(LoginPageStartUpTest, ARequestThatCannotBePostedRestoresTheModeAndIsLogged) {
  // The message under test goes to a log module that may not be installed beside the test; the
  // test is then skipped, not failed.
  zorlog::ILogModule* log = GetLogModuleInterface();
  if (!log) GTEST_SKIP() << "no log module beside the test";
  // The three rows reach the login by three routes: the button, Enter in the password box and the
  // code window's own button. arrange brings the page into the mode that must be there both before
  // the press and after the failed post, so the restored mode has to be the previous one and not a
  // fixed one.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int mode;
    const wchar_t* press;
  } cases[] = {
      {"fresh page", [] {}, CVZLoginPage::kModeNone, L"click ID_BUTTON_LOGIN"},
      {"account view", [this] { page_->SetPageMode(CVZLoginPage::kModeAccount); }, CVZLoginPage::kModeAccount,
       L"key ID_LOGIN_PASSWORD_INPUT RETURN"},
      {"check code typed",
       [this] {
         frame_->ShowNeedCheckCode(L"alice", L"https://checkcode.example/picture?session=s1", false);
         qx::gui::RunUntilIdle();
         Do(L"type ID_LOGIN_SECURITYCODE_INPUT h9td");
       },
       CVZLoginPage::kModeCheckCode, L"click ID_BUTTON_SECURITYCODE_OK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path logDir = root_ / "log";
    fs::create_directories(logDir);
    log->SetLogDirectory(qx::WidePath(logDir.string()).c_str());
    MakeFrame();
    Do(L"type ID_LOGIN_USERID_INPUT alice");
    Do(L"type ID_LOGIN_PASSWORD_INPUT Secret-1");
    c.arrange();
    ASSERT_EQ(page_->GetPageMode(), c.mode);
    {
      // The refusal lasts as long as this object, and the inner block ends it before the second
      // press. The attempt is still counted, which shows that the page did try to post and did not
      // stop earlier.
      qx::zqcore::BusSpy refusing;
      refusing.RefusePost(L"im.ui.vzlogin.startlogin", E_OUTOFMEMORY);
      Do(c.press);
      EXPECT_EQ(refusing.Count(L"im.ui.vzlogin.startlogin"), 1u) << "it was tried";
    }
    EXPECT_EQ(page_->GetPageMode(), c.mode);
    std::string text;
    qxtest::FlushModuleFiles();
    // Reads all files of the row's own log directory, so the test needn't know which name the
    // module gives its file.
    for (const auto& f : fs::directory_iterator(logDir)) {
      std::ifstream in(f.path(), std::ios::binary);
      text.append(std::istreambuf_iterator<char>(in), {});
    }
    // The number in the message is the refused post's result in hexadecimal: E_OUTOFMEMORY is
    // 8007000E.
    EXPECT_NE(text.find("CVZLoginPage::ExecuteLogin request failed(8007000e)"), std::string::npos) << text;
    // Nothing is typed again before this press, so the account, the password and, in the third
    // row, the code must have survived the failure.
    Do(c.press);
    EXPECT_EQ(page_->GetPageMode(), CVZLoginPage::kModeLoggingIn) << "the next press posts";
    // The log module outlives the row, so it is pointed away from the row's directory before
    // TearDown runs.
    log->SetLogDirectory(GetSystemDataDir());
    TearDown();
    SetUp();
  }
}

}  // namespace

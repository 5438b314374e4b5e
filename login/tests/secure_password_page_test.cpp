// The classic login page with the secure-input library loaded (its stand-in copied in as
// "Private.so"): the layout then holds the secure edit, the page reads the password from it, and its
// focus hook lets the Caps Lock tip follow the secure edit's focus. Each page keeps its own hook.
#include <gtest/gtest.h>

#include <boost/smart_ptr/intrusive_ptr.hpp>
#include <vector>

#include "core/UIPropertyHelpers.h"
#include "core/UiText.h"
#include "core/tests/module_test_env.h"
#include "platform/ui/layout.h"
#include "login/LoginPassword.h"
#include "login/QXLoginPage.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/services/loginservice.h"
#include "platform/services/uitext.h"
#include "platform/services/sim/loginservice.h"

namespace {

class SecurePasswordPageTest : public qxtest::LoginPagesTest {
 protected:
  void SetUp() override {
    LoginPagesTest::SetUp();
    SignIn(L"dodavero", L"alice", L"Alice");
    InstallLoginSecretForms();  // as the login controller does at start
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    pages_.clear();
    spy_.reset();
    LoginPagesTest::TearDown();
    library_.Unload();
  }
  void LoadLibrary() { library_.Load(root_); }
  void UnloadLibrary() { library_.Unload(); }
  CQXLoginPage* OpenPage() {
    boost::intrusive_ptr<CQXLoginPage> page(new CQXLoginPage);
    EXPECT_EQ(page->LoadUIComponent(nullptr), S_OK);
    page->ShowUIComponent(SW_SHOW);
    pages_.push_back(page);
    return page.get();
  }
  IUIComponentPtr Control(CQXLoginPage* page, const wchar_t* id) const {
    return FindChildComponent(page->GetUIComponent(), id);
  }
  HWND Window(CQXLoginPage* page, const wchar_t* id) const { return GetUIComponentHwnd(Control(page, id)); }
  void Focus(HWND hwnd) {
    SetFocus(hwnd);
    qx::gui::RunUntilIdle();
  }
  size_t Posted(const wchar_t* name) const { return qxtest::CountPosts(*spy_, name); }
  // Caps Lock as asked, toggled on a control that has nothing to do with the password.
  void SetCapsLock(CQXLoginPage* page, bool on) {
    if (((GetKeyState(VK_CAPITAL) & 1) != 0) == on) return;
    ASSERT_TRUE(driver_.PressKey(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON", VK_CAPITAL));
    qx::gui::RunUntilIdle();
    (void)page;
  }

  qxtest::SecureInputLibrary library_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  std::vector<boost::intrusive_ptr<CQXLoginPage>> pages_;
};

// The mode follows the library; in secure mode the plain input is out of the way and the password
// comes from the secure edit.
TEST_F(SecurePasswordPageTest, SecureModeOnlyWithTheLibraryAndThePasswordComesFromTheSecureEdit) {
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "library loaded" : "no library");
    if (loaded) LoadLibrary();
    CQXLoginPage* page = OpenPage();
    EXPECT_EQ(page->IsSecureEdit(), loaded ? TRUE : FALSE);
    EXPECT_EQ(static_cast<bool>(Control(page, L"ID_LOGIN_PASSWORD_ZOREDIT")), loaded);
    IUIComponentPtr plain = Control(page, L"ID_LOGIN_PASSWORD_INPUT");
    ASSERT_TRUE(plain);
    EXPECT_EQ(CUICallHelper(plain).get_Visible() != FALSE, !loaded);
    if (loaded) {
      EXPECT_EQ(CUICallHelper(plain).get_Width(), 0);
      EXPECT_EQ(CUICallHelper(plain).get_Height(), 0);
    }
    const wchar_t* box = loaded ? L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_ZOREDIT" : L"ID_LOGIN_PAGE/ID_LOGIN_PASSWORD_INPUT";
    // Empty: the warning, nothing posted.
    spy_->Clear();
    ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
    qx::gui::RunUntilIdle();
    EXPECT_EQ(Posted(L"im.ui.login.startlogin"), 0u);
    EXPECT_EQ(page->GetTipText(), LoadUiTextOrEmpty(L"LoginWarn.Title3") + L" " + LoadUiTextOrEmpty(L"LoginWarn.Nopass"));
    // Typed: posted, encrypted with the nick.
    ASSERT_TRUE(driver_.Type(box, L"Sunflower-42"));
    ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
    qx::gui::RunUntilIdle();
    qx::zqcore::BusRecord r;
    ASSERT_TRUE(spy_->Last(L"im.ui.login.startlogin", &r));
    QXLoginStartParam start;
    ASSERT_EQ(ZqXParamToClass(QueryXParam(r.param).GetInterfacePtr(), start), S_OK);
    EXPECT_EQ(std::wstring(start.strPassword), qx::services::MakeLoginCipherTextForTesting(L"Sunflower-42", L"Alice"));
    pages_.clear();
    qx::gui::RunUntilIdle();
  }
}

// With Caps Lock on, the tip shows while the secure edit has the focus and goes when it loses it;
// nothing shows before a first warning has made the tip, or with Caps Lock off.
TEST_F(SecurePasswordPageTest, CapsLockTipFollowsTheSecureEditsFocus) {
  LoadLibrary();
  CQXLoginPage* page = OpenPage();
  ASSERT_TRUE(page->IsSecureEdit());
  const HWND edit = Window(page, L"ID_LOGIN_PASSWORD_ZOREDIT");
  const HWND button = Window(page, L"ID_LOGIN_LOGIN_BUTTON");
  ASSERT_TRUE(edit && button);
  const CString warn = LoadUiTextOrEmpty(L"PasswordForLogin_Warn");
  ASSERT_FALSE(warn.IsEmpty());

  SetCapsLock(page, true);
  Focus(edit);
  EXPECT_TRUE(page->GetTipText().IsEmpty()) << "no tip made yet";
  Focus(button);
  page->ShowLoginError(MakeIntXParam(4), 0);  // makes the tip
  ASSERT_FALSE(page->GetTipText().IsEmpty());

  const struct {
    const char* name;
    bool capsOn;
    bool focusEdit;  // else the login button
    bool tip;
  } steps[] = {
      {"edit focused, Caps Lock on", true, true, true},
      {"focus leaves", true, false, false},
      {"focused again", true, true, true},
      {"Caps Lock off, focus leaves and comes back", false, true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (((GetKeyState(VK_CAPITAL) & 1) != 0) != s.capsOn) {
      Focus(button);
      SetCapsLock(page, s.capsOn);
    }
    spy_->Clear();
    Focus(s.focusEdit ? edit : button);
    EXPECT_EQ(page->GetTipText(), s.tip ? warn : CString());
    EXPECT_EQ(Posted(L"im.biz.loginpage.setfocus"), 1u);
    EXPECT_EQ(Posted(L"im.biz.loginpage.killfocus"), 1u);
  }
  SetCapsLock(page, false);
}

// Each page removes only its own hook: while another page lives the focus is still reported (once
// per change), after the last one nothing is.
TEST_F(SecurePasswordPageTest, EachPageRemovesOnlyItsOwnHook) {
  LoadLibrary();
  qx::ui::SetLayoutOverride(L"test\\Other.xml",
                            "<layout><window id='ID_OTHER_WND'><edit id='ID_ONE'/><edit id='ID_TWO'/></window></layout>");
  IUIComponentPtr other;
  ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Other.xml", L"ID_OTHER_WND", nullptr, nullptr, &other), S_OK);
  const HWND one = GetUIComponentHwnd(FindChildComponent(other, L"ID_ONE"));
  const HWND two = GetUIComponentHwnd(FindChildComponent(other, L"ID_TWO"));
  ASSERT_TRUE(one && two);
  CQXLoginPage* first = OpenPage();
  CQXLoginPage* second = OpenPage();
  const struct {
    const char* name;
    CQXLoginPage* destroy;  // before the focus moves
    size_t posts;
  } steps[] = {{"both pages", nullptr, 1}, {"the first gone", first, 1}, {"both gone", second, 0}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    if (s.destroy) {
      s.destroy->DestroyUIComponent();
      qx::gui::RunUntilIdle();
    }
    Focus(one);
    spy_->Clear();
    Focus(two);
    EXPECT_EQ(Posted(L"im.biz.loginpage.setfocus"), s.posts);
    EXPECT_EQ(Posted(L"im.biz.loginpage.killfocus"), s.posts);
  }
  other->Destroy();
}

// An empty password box never posts a start, in either mode, and also when the warning has no
// text to show.
TEST_F(SecurePasswordPageTest, EmptyPasswordNeverPosts) {
  for (const bool secure : {false, true}) {
    for (const bool warningText : {true, false}) {
      SCOPED_TRACE(std::string(secure ? "secure" : "plain") + (warningText ? ", warning text" : ", no warning text"));
      if (secure && !library_) LoadLibrary();
      if (!warningText) qx::services::SetUiTextOverride(L"", L"LoginWarn.Nopass", std::nullopt);
      ASSERT_EQ(LoadUiTextOrEmpty(L"LoginWarn.Nopass").IsEmpty(), !warningText);
      CQXLoginPage* page = OpenPage();
      ASSERT_EQ(page->IsSecureEdit(), secure ? TRUE : FALSE);
      spy_->Clear();
      ASSERT_TRUE(driver_.Click(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON"));
      ASSERT_TRUE(driver_.PressKey(L"ID_LOGIN_PAGE/ID_LOGIN_LOGIN_BUTTON", VK_RETURN));
      qx::gui::RunUntilIdle();
      EXPECT_EQ(Posted(L"im.ui.login.startlogin"), 0u);
      qx::services::ClearUiTextOverrides();
      pages_.clear();
      qx::gui::RunUntilIdle();
    }
  }
}

// Authentication errors: the code is read whole (258 is not 2), and the focus goes to the password
// control in use, the secure edit in secure mode.
TEST_F(SecurePasswordPageTest, AuthErrorsFocusThePasswordControlInUse) {
  const struct {
    int code;
    const wchar_t* remark;
    bool focus;
    const char* tipKey;  // null: the remark
  } cases[] = {
      {1, L"", true, "AuthError.1"}, {6, L"", true, "AuthError.6"}, {161, L"", true, "AuthError.161"},
      {258, L"big code", true, nullptr}, {24, L"server words", false, nullptr},
  };
  for (const bool secure : {false, true}) {
    if (secure) LoadLibrary();
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(secure ? "secure " : "plain ") + std::to_string(c.code));
      CQXLoginPage* page = OpenPage();
      const HWND box = Window(page, secure ? L"ID_LOGIN_PASSWORD_ZOREDIT" : L"ID_LOGIN_PASSWORD_INPUT");
      const HWND button = Window(page, L"ID_LOGIN_LOGIN_BUTTON");
      ASSERT_TRUE(box && button);
      Focus(button);
      IXParamPtr auth = CreateIXParam();
      PutXParamValue(auth, L"errcode", _variant_t(static_cast<long>(c.code)));
      PutXParamValue(auth, L"remark", _variant_t(c.remark));
      page->ShowLoginError(auth, 1);
      qx::gui::RunUntilIdle();
      EXPECT_EQ(GetFocus() == box, c.focus);
      const CString shown = c.tipKey ? LoadUiTextOrEmpty(_bstr_t(c.tipKey)) : CString(c.remark);
      ASSERT_FALSE(shown.IsEmpty());
      EXPECT_EQ(page->GetTipText(), LoadUiTextOrEmpty(L"LoginWarn.Title3") + L" " + shown);
      pages_.clear();
      qx::gui::RunUntilIdle();
    }
  }
}

}  // namespace

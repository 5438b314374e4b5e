// The workbench account page with the secure-input library loaded (its stand-in copied in as
// "Private.so"): the page picks its password box once when it is made, hands the secure edit its
// input mode, clears the configured zone-map domains, reads the password (or the saved-password
// placeholder) from the secure edit, and its own focus hook lets the Caps Lock tip and the box's
// look follow the secure edit's focus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/BusMessages.h"
#include "core/UIPropertyHelpers.h"
#include "core/XParamHelpers.h"
#include "core/tests/module_test_env.h"
#include "login/LoginPassword.h"
#include "login/VZLoginFrame.h"
#include "login/ZoneMapCleanup.h"
#include "login/tests/login_pages_fixture.h"
#include "platform/base/clock.h"
#include "platform/services/loginservice.h"
#include "platform/services/versioninfo.h"
#include "platform/ui/driver.h"
#include "platform/ui/layout.h"
#include "platform/ui/testing.h"
#include "platform/ui/tooltip.h"
#include "platform/win/paths.h"
#include "platform/win/process.h"
#include "platform/win/registry.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;

const wchar_t kZoneMap[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";

class VZSecureEditTest : public qxtest::WorkbenchFrameTest {
 protected:
  void SetUp() override {
    WorkbenchFrameTest::SetUp();
    qx::ReloadRegistry();
    InstallLoginSecretForms();  // as the login controller does at start
  }
  // The library goes, and the registry is read again, while the test's root is still there.
  void BeforeRootGoes() override {
    library_.Unload();
    qx::ReloadRegistry();
  }

  void LoadLibrary() { library_.Load(root_); }
  static void SaveAccounts(const std::vector<SavedLoginUser>& users) { qxtest::SaveLoginAccounts(users); }
  static SavedLoginUser Saved(const wchar_t* id, const wchar_t* nick) {
    SavedLoginUser u;
    u.loginid = id;
    u.site = L"dodavero";
    u.nick = nick;
    u.bSavePass = 1;
    u.strQXToken = L"tok";
    return u;
  }

  void MakeFrame() {
    OpenFrame(L"", L"logout", true);
    ASSERT_TRUE(page_);
  }

  IUIComponentPtr Control(const wchar_t* id) const { return driver_.FindControl(std::wstring(L"ID_VZLOGIN_FRAME/") + id); }
  HWND Window(const wchar_t* id) const { return GetUIComponentHwnd(Control(id)); }
  std::wstring Property(const wchar_t* id, const wchar_t* name) const {
    return std::wstring(GetChildUIPropertyString(page_->GetUIComponent(), id, name, CString(L"<none>")));
  }
  void Focus(HWND hwnd) {
    SetFocus(hwnd);
    qx::gui::RunUntilIdle();
  }
  static void MakeZoneKey(HKEY tree, const CString& domain) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(tree, (CString(kZoneMap) + domain).GetString(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }
  static bool ZoneKeyExists(HKEY tree, const CString& domain) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(tree, (CString(kZoneMap) + domain).GetString(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  qxtest::SecureInputLibrary library_;
};

// The library decides the box when the page is made: the secure edit with its input mode, the
// border shown, the plain input out of the way, the zone-map domains cleared and a focus hook of
// the page's own that goes with the page; without it the plain input, nothing cleared, no hook.
TEST_F(VZSecureEditTest, TheLibraryAtCreationChoosesTheBoxItsSetUpAndTheHook) {
  const std::vector<CString> domains = GetZoneMapDomains();
  ASSERT_FALSE(domains.empty()) << "the installation's ini names the client's sites";
  for (const bool loaded : {false, true}) {
    SCOPED_TRACE(loaded ? "library loaded" : "no library");
    for (const CString& d : domains) {
      MakeZoneKey(HKEY_CURRENT_USER, d);
      MakeZoneKey(HKEY_LOCAL_MACHINE, d + L"\\www");
    }
    MakeZoneKey(HKEY_CURRENT_USER, L"example.org");
    if (loaded) LoadLibrary();
    MakeFrame();
    EXPECT_EQ(page_->IsSecureEdit(), loaded);
    IUIComponentPtr secure = Control(L"ID_LOGIN_PASSWORD_ZOREDIT");
    ASSERT_EQ(static_cast<bool>(secure), loaded);
    IUIComponentPtr plain = Control(L"ID_LOGIN_PASSWORD_INPUT");
    ASSERT_TRUE(plain);
    EXPECT_EQ(CUICallHelper(plain).get_Visible() != FALSE, !loaded);
    EXPECT_EQ(CUICallHelper(plain).get_Width() == 0 && CUICallHelper(plain).get_Height() == 0, loaded);
    EXPECT_EQ(CUICallHelper(Control(L"ID_NORMAL_PASSWORD_BORDER_IMAGE_RENDER")).get_Visible() != FALSE, loaded);
    const std::wstring dump = driver_.Dump();
    EXPECT_EQ(dump.find(L"secureedit ID_LOGIN_PASSWORD_ZOREDIT value=\"<empty>\" mode=\"3\"") != std::wstring::npos,
              loaded)
        << dump;
    for (const CString& d : domains) {
      EXPECT_EQ(ZoneKeyExists(HKEY_CURRENT_USER, d), !loaded) << d.GetString();
      EXPECT_EQ(ZoneKeyExists(HKEY_LOCAL_MACHINE, d), !loaded) << d.GetString();
    }
    EXPECT_TRUE(ZoneKeyExists(HKEY_CURRENT_USER, L"example.org")) << "only the configured domains go";

    // Focus changes anywhere on the thread are reported only through the secure mode's hook.
    Focus(Window(L"ID_LOGIN_USERID_INPUT"));
    spy_->Clear();
    Focus(Window(L"ID_BUTTON_LOGIN"));
    EXPECT_EQ(Posted(L"im.biz.loginpage.setfocus"), loaded ? 1u : 0u);
    EXPECT_EQ(Posted(L"im.biz.loginpage.killfocus"), loaded ? 1u : 0u);
    CloseFrame();
    spy_->Clear();
    IUIComponentPtr other;
    qx::ui::SetLayoutOverride(L"test\\Other.xml", "<layout><window id='ID_OTHER_WND'><edit id='ID_ONE'/></window></layout>");
    ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\Other.xml", L"ID_OTHER_WND", nullptr, nullptr, &other), S_OK);
    Focus(GetUIComponentHwnd(FindChildComponent(other, L"ID_ONE")));
    EXPECT_EQ(Posted(L"im.biz.loginpage.setfocus"), 0u) << "the hook went with the page";
    other->Destroy();
    qx::gui::RunUntilIdle();
  }
}

// The box is chosen once: a library that comes after the page was made changes nothing, and the
// password still comes from the plain input.
TEST_F(VZSecureEditTest, ALibraryLoadedAfterThePageWasMadeLeavesItPlain) {
  MakeFrame();
  LoadLibrary();
  ASSERT_FALSE(page_->IsSecureEdit());
  Do(L"type ID_LOGIN_USERID_INPUT carol");
  Do(L"type ID_LOGIN_PASSWORD_INPUT pw-1");
  Do(L"click ID_BUTTON_LOGIN");
  ASSERT_EQ(Requests(), 1u);
  EXPECT_FALSE(page_->IsSecureEdit());
  EXPECT_EQ(Text(LastRequest().strPassword), Text(EncryptPasswordForAccount(L"pw-1", L"carol")));
}

// In secure mode the request's password is what the secure edit holds: a typed password encrypted
// for the account, the placeholder of a saved password only under its own account.
TEST_F(VZSecureEditTest, TheRequestTakesThePasswordFromTheSecureEdit) {
  struct Case {
    const char* name;
    bool savedAlice;
    const wchar_t* account;   // typed over the selection; null: the saved account stays
    const wchar_t* password;  // typed into the secure edit; null: nothing typed
    bool request;
    int passType;
    const wchar_t* sentPassword;  // the plain text encrypted for the account; null: empty
  } cases[] = {
      {"typed password", false, L"bob", L"Sunflower-42", true, 0, L"Sunflower-42"},
      {"nothing typed", false, L"bob", nullptr, false, 0, nullptr},
      {"saved password under its own account", true, nullptr, nullptr, true, 1, nullptr},
      {"saved password under another account", true, L"mallory", nullptr, false, 0, nullptr},
      {"new password over the saved one", true, nullptr, L"Tulip-7", true, 0, L"Tulip-7"},
  };
  LoadLibrary();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveAccounts(c.savedAlice ? std::vector<SavedLoginUser>{Saved(L"alice", L"Alice")} : std::vector<SavedLoginUser>{});
    MakeFrame();
    ASSERT_TRUE(page_->IsSecureEdit());
    EXPECT_EQ(driver_.Dump().find(L"value=\"<set>\"") != std::wstring::npos, c.savedAlice)
        << "the placeholder stands in the secure edit";
    if (c.account) Do(std::wstring(L"type ID_LOGIN_USERID_INPUT ") + c.account);
    if (c.password) Do(std::wstring(L"type ID_LOGIN_PASSWORD_ZOREDIT ") + c.password);
    spy_->Clear();
    Do(L"click ID_BUTTON_LOGIN");
    ASSERT_EQ(Requests(), c.request ? 1u : 0u);
    if (c.request) {
      const LoginRequest r = LastRequest();
      const CString account = c.account ? CString(c.account) : CString(L"alice");
      EXPECT_EQ(Text(r.strUserName), account.GetString());
      EXPECT_EQ(r.nPassType, c.passType);
      EXPECT_EQ(Text(r.strPassword),
                c.sentPassword ? Text(EncryptPasswordForAccount(CString(c.sentPassword), account)) : L"");
    } else {
      EXPECT_EQ(std::wstring(frame_->GetErrorText()), L"Please enter your account name and password.");
    }
    EXPECT_EQ(CUICallHelper(Control(L"ID_LOGIN_PASSWORD_INPUT")).get_Caption(), CString())
        << "nothing went into the plain input";
    CloseFrame();
    std::error_code ec;
    fs::remove(qx::services::SavedUsersFilePath(), ec);
    qx::services::ResetLoginServiceForTesting();
  }
}

// With Caps Lock on the tip shows while the secure edit has the focus and goes when the focus
// leaves it; the box looks focused meanwhile. With Caps Lock off nothing shows.
TEST_F(VZSecureEditTest, CapsLockTipAndLookFollowTheSecureEditsFocus) {
  LoadLibrary();
  MakeFrame();
  ASSERT_TRUE(page_->IsSecureEdit());
  const HWND edit = Window(L"ID_LOGIN_PASSWORD_ZOREDIT");
  const HWND button = Window(L"ID_BUTTON_LOGIN");
  ASSERT_TRUE(edit && button);
  Focus(button);
  const struct {
    const char* name;
    bool capsOn;
    bool focusEdit;  // else the login button
    bool tip;
  } steps[] = {
      {"Caps Lock on, edit focused", true, true, true},
      {"focus leaves", true, false, false},
      {"focused again", true, true, true},
      {"Caps Lock off, focus leaves", false, false, false},
      {"Caps Lock off, edit focused", false, true, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    qx::ui::wm::SetKeyState(VK_CAPITAL, false, s.capsOn);
    Focus(s.focusEdit ? edit : button);
    CNewToolTip* tip = page_->GetCapsLockTip();
    EXPECT_EQ(tip && tip->IsShown(), s.tip);
    if (s.tip) {
      EXPECT_EQ(tip->GetText(), CString(L"Caps Lock is on"));
    }
    EXPECT_EQ(Property(L"ID_TAVO_IMAGE", L"Image"),
              s.focusEdit ? L"loginpage\\login_tavo02.png" : L"loginpage\\login_tavo01.png");
    EXPECT_EQ(Property(L"ID_NORMAL_PASSWORD_BORDER_IMAGE_RENDER", L"CenterImage"),
              s.focusEdit ? L"loginpage\\login_input_focus.png" : L"loginpage\\login_input_nor.png");
  }
  // A key released in the secure edit with Caps Lock on warns again.
  qx::ui::wm::SetKeyState(VK_CAPITAL, false, true);
  Do(L"key ID_LOGIN_PASSWORD_ZOREDIT A");
  EXPECT_TRUE(page_->GetCapsLockTip()->IsShown());
}

}  // namespace

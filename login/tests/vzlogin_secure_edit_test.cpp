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

namespace {

namespace fs = std::filesystem;

const wchar_t kZoneMap[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\ZoneMap\\Domains\\";

class VZSecureEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = qxtest::MakeTempDir("vzsecure");
    qx::SetMachineRoot(root_.wstring());
    qx::ReloadRegistry();
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", L"0");
    qx::UseVirtualClock(1700000000000LL);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::SetCommandLine(L"dedudiderivo.exe");
    InstallLoginSecretForms();  // as the login controller does at start
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    CloseFrame();
    spy_.reset();
    qx::SetCommandLine(L"");
    qx::ui::wm::SetKeyState(VK_CAPITAL, false, false);
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::UseRealClock();
    qx::services::SetVersionInfoValueForTesting(L"NewIntroduce", std::nullopt);
    if (library_) FreeLibrary(library_);
    library_ = nullptr;
    qx::ReloadRegistry();
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  void LoadLibrary() {
    if (library_) return;
    const fs::path copy = root_ / "Private.so";
    fs::copy_file(qxtest::TestModule("private_module"), copy, fs::copy_options::overwrite_existing);
    library_ = LoadLibraryW(qxtest::W(copy).c_str());
    ASSERT_NE(library_, nullptr);
    ASSERT_NE(GetModuleHandleW(L"Private.dll"), nullptr);
  }

  static void SaveAccounts(const std::vector<SavedLoginUser>& users) {
    SavedLoginUserMap map;
    map.users.assign(users.begin(), users.end());
    IXParamPtr tree;
    ASSERT_EQ(ZqXParamFromClass(&tree, map), S_OK);
    const std::wstring path = qx::services::SavedUsersFilePath();
    SHCreateDirectoryExW(nullptr, path.substr(0, path.find_last_of(L"\\/")).c_str(), nullptr);
    ASSERT_EQ(tree->SaveToFile(path.c_str(), L"\t", L"\r\n", L"utf-8"), S_OK);
  }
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
    frame_.reset(new CVZLoginFrame(_bstr_t(L""), CString(L"logout")));
    ASSERT_EQ(frame_->LoadUIComponent(nullptr), S_OK);
    qx::gui::RunUntilIdle();
    qx::gui::AdvanceClockAndRun(1);
    qx::gui::RunUntilIdle();
    page_ = frame_->GetLoginPage();
    ASSERT_TRUE(page_);
  }
  void CloseFrame() {
    if (!frame_) return;
    frame_->SetExitOnClose(false);
    frame_->DestroyUIComponent();
    frame_.reset();
    page_ = nullptr;
    qx::gui::RunUntilIdle();
  }

  bool Do(const std::wstring& line) {
    qx::ui::DriverResult r = driver_.Execute(line);
    qx::gui::RunUntilIdle();
    EXPECT_TRUE(r.ok) << std::wstring(r.error);
    return r.ok;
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
  size_t Posted(const wchar_t* name) const {
    size_t n = 0;
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kPost && r.name == name) ++n;
    return n;
  }
  size_t Requests() const { return spy_->Count(L"im.ui.vzlogin.startlogin"); }
  LoginRequest LastRequest() const {
    LoginRequest r;
    qx::zqcore::BusRecord rec;
    if (spy_->Last(L"im.ui.vzlogin.startlogin", &rec))
      if (IXParamPtr tree = QueryXParam(rec.param)) ZqXParamToClass(tree.GetInterfacePtr(), r);
    return r;
  }
  static std::wstring Text(const _bstr_t& t) { return t.length() ? std::wstring(static_cast<const wchar_t*>(t)) : L""; }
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

  fs::path root_;
  HMODULE library_ = nullptr;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
  boost::intrusive_ptr<CVZLoginFrame> frame_;
  CVZLoginPage* page_ = nullptr;
  qx::ui::Driver driver_;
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

// The password of the account pages: the box's text into the request's cipher text and back, the
// login service's reading of that cipher text, the saved-account file it keeps, and the small
// saved-account operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "core/Crypto.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "login/LoginPassword.h"
#include "platform/base/codepage.h"
#include "platform/crypt/atlenc.h"
#include "platform/crypt/desencrypt.h"
#include "platform/services/comobject.h"
#include "platform/services/configdb.h"
#include "platform/services/loginservice.h"
#include "platform/ui/testing.h"
#include "platform/ui/ui.h"
#include "platform/win/paths.h"
#include "platform/win/tests/test_root.h"
#include "platform/zqcore/guiloop.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/zqcore.h"
#include "platform/services/sim/loginservice.h"

namespace {

namespace fs = std::filesystem;
// Declares ILoginServicePtr, the reference-counting pointer that Service() returns.
_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

// A window with one plain and one secure edit, so a single box object can be switched between both
// inputs. The fixture looks the controls up by these ids.
const char kBoxLayout[] = R"(<?xml version="1.0" encoding="utf-8"?>
<layout>
  <window id="ID_BOX_WND" Width="300" Height="100">
    <edit id="ID_LOGIN_PASSWORD_INPUT" Password="1"/>
    <secureedit id="ID_LOGIN_PASSWORD_ZOREDIT"/>
  </window>
</layout>
)";

// A codec that answers the same short text for every input.
class ShortCodec final : public qx::services::ComObject<ICoreCodec> {
 public:
  // Three characters are fewer than the eight a key needs, so key making fails and the fallback
  // key is used. The string is newly allocated and passes to the caller.
  HRESULT Encode(BSTR, BSTR* text) override {
    *text = SysAllocString(L"abc");
    return S_OK;
  }
};

class LoginPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The machine root is set before anything else, so the settings, the saved accounts and the
    // accounts file of each test stay in its own folder.
    root_ = qxtest::MakeTempDir("loginpass");
    qx::SetMachineRoot(root_.wstring());
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::services::ResetLoginServiceForTesting();
    InstallLoginSecretForms();
    // The login service's stored form, as the host installs it from the application object.
    qx::services::SetStoredSecretCodec(&EncryptStoredString, &DecryptStoredString);
    // The override must be registered before the load below, which asks for the layout by the same
    // name.
    qx::ui::SetLayoutOverride(L"test\\PasswordBox.xml", kBoxLayout);
    ASSERT_EQ(CUIHelper::LoadUIComponent2(0, L"test\\PasswordBox.xml", L"ID_BOX_WND", nullptr, nullptr, &window_), S_OK);
    window_->FindChild(L"ID_LOGIN_PASSWORD_INPUT", &box_.m_pPasswordInput);
    window_->FindChild(L"ID_LOGIN_PASSWORD_ZOREDIT", &box_.m_pSecurePasswordEdit);
    ASSERT_TRUE(box_.m_pPasswordInput && box_.m_pSecurePasswordEdit);
    // Two accounts with salted hashes instead of passwords: zhang can sign in with a non-ASCII
    // password, while dave is locked, so even his right password "pw" is refused.
    std::ofstream(root_ / "accounts.json")
        << "[{\"account\": \"zhang\", \"site\": \"dodavero\", \"salt\": \"s1\", \"sha256\": \""
        << qx::services::LoginPasswordHash(L"s1", L"\u5bc6\u7801Ab1") << "\"},"
        << " {\"account\": \"dave\", \"salt\": \"s2\", \"sha256\": \"" << qx::services::LoginPasswordHash(L"s2", L"pw")
        << "\", \"locked\": true}]";
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    spy_ = std::make_unique<qx::zqcore::BusSpy>();
  }
  void TearDown() override {
    spy_.reset();
    // The box and the window give up their control references before the UI is reset beneath them.
    box_ = CLoginPasswordBox();
    window_ = nullptr;
    qx::ui::testing::ResetUIForTesting();
    qx::zqcore::ResetForTesting();
    qx::zqcore::ResetDefaultBusForTesting();
    qx::gui::ResetForTesting();
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetStoredSecretCodec({}, {});
    qx::SetMachineRoot(L"");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // What the cipher text decrypts to under the account's key (or the fallback key).
  static std::wstring Decrypt(const _bstr_t& cipher, const CString& account) {
    // Follows the encryption backwards: the same key choice, then Base64, then DES, then code page
    // 936 to wide text. Failures come back as marker texts that match no expected password, so a
    // comparison shows which step failed.
    LoginSecuritySettings settings = GetLoginSecuritySettings();
    std::string key = MakeLoginPasswordKey(account, settings);
    // A DES key is exactly eight bytes; any other length, such as the empty key made from a short
    // codec output, means the fallback key was used.
    if (key.size() != 8) key = settings.fallbackKey;
    std::string b64 = qx::WideToMultiByte(CP_UTF8, static_cast<const wchar_t*>(cipher));
    // Base64 turns four characters into at most three bytes, so a buffer as long as the text is
    // large enough. n goes in as the capacity and comes out as the decoded length.
    std::string bytes(b64.size(), '\0');
    int n = static_cast<int>(bytes.size());
    if (!Base64Decode(b64.data(), static_cast<int>(b64.size()), reinterpret_cast<BYTE*>(bytes.data()), &n)) return L"<bad base64>";
    bytes.resize(static_cast<size_t>(n));
    CDesEncrypt des;
    std::string plain;
    if (!des.Decrypt(bytes, des.SetKey(key), &plain)) return L"<does not decrypt>";
    return qx::MultiByteToWide(936, plain);
  }
  ILoginServicePtr Service() {
    ILoginServicePtr s;
    EXPECT_EQ(ZqGetInstance(GetCorePtr(), CLSID_LoginService, _bstr_t(L""), __uuidof(ILoginService), &s), S_OK);
    return s;
  }
  // Names of the posted messages in the order the spy saw them; records of other kinds are left
  // out.
  std::vector<std::wstring> Posts() const {
    std::vector<std::wstring> names;
    for (const auto& r : spy_->Records())
      if (r.kind == qx::zqcore::BusRecord::kPost) names.push_back(r.name);
    return names;
  }
  // Signs in with the same text for both user arguments. passType 0 goes with a cipher text made
  // from a typed password, 1 with an empty password and the credentials the service holds.
  HRESULT Start(const wchar_t* user, const _bstr_t& password, LONG passType) {
    // GetBSTR is not a const method, so the password is copied first. The other temporaries live
    // until the end of the call expression.
    _bstr_t p = password;
    return Service()->StartLogin(1, _bstr_t(L"").GetBSTR(), _bstr_t(user).GetBSTR(), _bstr_t(user).GetBSTR(), p.GetBSTR(),
                                 passType, 1, _bstr_t(L"").GetBSTR());
  }
  // Saves an account as a page would. The two secret fields carry marker texts, so a test can
  // search the file for them and prove that the service does not store what it is handed here.
  void Save(const wchar_t* user, BOOL savePass) {
    SavedLoginUser u;
    u.loginid = user;
    u.site = L"dodavero";
    u.nick = user;
    u.bSavePass = savePass;
    u.strPass = L"the layer never sends this";
    u.strQXToken = L"nor this";
    ASSERT_EQ(Service()->SaveSavedUser(MakeXParamFrom(u)), S_OK);
  }

  fs::path root_;
  IUIComponentPtr window_;
  CLoginPasswordBox box_;
  std::unique_ptr<qx::zqcore::BusSpy> spy_;
};

TEST_F(LoginPasswordTest, BoxTextBecomesTheAccountsCipherText) {
  const CString placeholder = GetLoginSecuritySettings().placeholder;
  // Nothing in the test's root sets a placeholder, so this is the built-in default of 19
  // characters.
  ASSERT_EQ(placeholder.GetLength(), 19);
  struct Case {
    const char* name;
    BOOL secure;
    bool hasSecureEdit;
    std::wstring typed;
    std::wstring expect;  // what the result decrypts to; "=" prefix: the result itself
  } cases[] = {
      {"plain input", 0, true, L"Sunflower-42", L"Sunflower-42"},
      {"plain, non-ASCII", 0, true, L"\u5bc6\u7801Ab1", L"\u5bc6\u7801Ab1"},
      {"secure edit", 1, true, L"\u5bc6\u7801Ab1", L"\u5bc6\u7801Ab1"},
      {"placeholder passes unencrypted", 0, true, static_cast<const wchar_t*>(placeholder),
       L"=" + std::wstring(static_cast<const wchar_t*>(placeholder))},
      {"placeholder in the secure edit", 1, true, static_cast<const wchar_t*>(placeholder),
       L"=" + std::wstring(static_cast<const wchar_t*>(placeholder))},
      {"empty password", 0, true, L"", L"="},
      {"secure mode without the edit", 1, false, L"x", L"="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::ui::Driver driver;
    // Both boxes get the same text, and m_bSecureEdit decides which one is read. The driver may
    // refuse to type nothing, so a failure is accepted for the empty case.
    ASSERT_TRUE(driver.Execute(L"type ID_LOGIN_PASSWORD_INPUT " + c.typed).ok || c.typed.empty());
    // The boxes are shared by all cases, and the one before the empty case typed the placeholder.
    // The caption is cleared directly so that this text can't remain.
    if (c.typed.empty()) CUICallHelper(box_.m_pPasswordInput).put_Caption(L"");
    ASSERT_TRUE(driver.Execute(L"type ID_LOGIN_PASSWORD_ZOREDIT " + c.typed).ok || c.typed.empty());
    // A copy takes the case's mode and, where asked, loses its secure edit; the fixture's box
    // keeps both controls for the next case.
    CLoginPasswordBox box = box_;
    box.m_bSecureEdit = c.secure;
    if (!c.hasSecureEdit) box.m_pSecurePasswordEdit = nullptr;
    // Starts with a leftover value to show that the result is overwritten even when there is
    // nothing to encrypt: the empty password must give "", not "stale".
    _bstr_t result(L"stale");
    box.EncryptLoginPassword(result, L"zhang");
    // An empty _bstr_t may hold a null pointer, from which a std::wstring must not be built.
    const std::wstring got = result.length() ? static_cast<const wchar_t*>(result) : L"";
    // With "=" the rest is compared with the result itself, so "=" alone expects an empty result.
    // Otherwise the cipher text must hide the typed text and decrypt back to it.
    if (c.expect[0] == L'=') {
      EXPECT_EQ(got, c.expect.substr(1));
    } else {
      EXPECT_EQ(got.find(c.typed), std::wstring::npos);
      EXPECT_EQ(got.find_first_of(L"\r\n"), std::wstring::npos) << "Base64 without line breaks";
      EXPECT_EQ(Decrypt(result, L"zhang"), c.expect);
    }
  }
}

TEST_F(LoginPasswordTest, CodecOutputShorterThanTheKeyUsesTheFallbackKey) {
  qx::zqcore::ScopedClassOverride codec(CLSID_CoreCodec, [](REFIID iid, void** ppv) {
    return qx::services::HandOut(new ShortCodec, iid, ppv);
  });
  // The codec's "abc" is too short for a key, so the function answers with an empty string and
  // leaves the fallback to its caller.
  EXPECT_EQ(MakeLoginPasswordKey(L"zhang", GetLoginSecuritySettings()), "");
  const _bstr_t a = EncryptPasswordForAccount(L"pw", L"zhang");
  const _bstr_t b = EncryptPasswordForAccount(L"pw", L"someone else");
  EXPECT_EQ(std::wstring(a), std::wstring(b)) << "one fallback key for every account";
  CDesEncrypt des;
  // Builds the expected cipher text by hand from the fallback key. "pw" is plain ASCII, so its
  // bytes are the same in code page 936.
  std::string expected = des.Encrypt("pw", des.SetKey(GetLoginSecuritySettings().fallbackKey));
  EXPECT_EQ(std::wstring(a),
            qx::MultiByteToWide(CP_UTF8, Base64EncodeBytes(std::vector<unsigned char>(expected.begin(), expected.end()))));
}

// [Security] of the settings file, one read for the whole group: each empty or missing value
// takes its default, a value longer than the 255 characters a profile buffer holds is cut there,
// and a file rewritten between two reads is seen by the second.
TEST_F(LoginPasswordTest, SecuritySettingsComeFromOneReadOfTheSettingsFile) {
  const std::wstring ini = (root_ / "Security.ini").wstring();
  const std::string longKey(300, 'k');
  // The case with every key also covers the profile format: key names match in any letter case,
  // blanks around name and value are dropped, and quotes are removed, so "CCCCCCCC" in quotes
  // reads as the bare eight letters.
  const struct {
    const char* name;
    const char* file;  // nullptr: no file
    std::string prefix, suffix, fallback;
    std::wstring placeholder;
    std::string cert;
  } cases[] = {
      {"no file", nullptr, "Zq#5t", "Lg!n92wX", "Qx8vT2mK", L"#~Saved*Pass~Word#!", "Ce4tKz9q"},
      {"no section", "[Common]\r\nLoginPrefixSalt=x\r\n", "Zq#5t", "Lg!n92wX", "Qx8vT2mK", L"#~Saved*Pass~Word#!",
       "Ce4tKz9q"},
      {"every key",
       "[Security]\r\nLoginPrefixSalt=AAAAA\r\nloginsuffixsalt = BBBBBBBB \r\nLoginFallbackKey=\"CCCCCCCC\"\r\n"
       "SavedPasswordPlaceholder=**saved**\r\nCertLoginKey=DDDDDDDD\r\n",
       "AAAAA", "BBBBBBBB", "CCCCCCCC", L"**saved**", "DDDDDDDD"},
      {"some empty or missing", "[Security]\r\nLoginPrefixSalt=\r\nCertLoginKey=EEEEEEEE\r\n", "Zq#5t", "Lg!n92wX",
       "Qx8vT2mK", L"#~Saved*Pass~Word#!", "EEEEEEEE"},
      {"UTF-8 placeholder", "\xEF\xBB\xBF[Security]\r\nSavedPasswordPlaceholder=\xE5\xAF\x86\xE7\xA0\x81\r\n", "Zq#5t",
       "Lg!n92wX", "Qx8vT2mK", L"\u5bc6\u7801", "Ce4tKz9q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's file, so that the case with a null text really runs without one.
    fs::remove(root_ / "Security.ini");
    // Binary mode writes the line ends and the UTF-8 byte order mark exactly as the case gives
    // them.
    if (c.file) std::ofstream(root_ / "Security.ini", std::ios::binary) << c.file;
    const LoginSecuritySettings s = ReadLoginSecuritySettings(ini);
    EXPECT_EQ(s.prefixSalt, c.prefix);
    EXPECT_EQ(s.suffixSalt, c.suffix);
    EXPECT_EQ(s.fallbackKey, c.fallback);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(s.placeholder)), c.placeholder);
    EXPECT_EQ(s.certKey, c.cert);
  }
  std::ofstream(root_ / "Security.ini", std::ios::binary) << "[Security]\r\nCertLoginKey=" << longKey << "\r\n";
  // Of the 300 characters written, the first 255 come back.
  EXPECT_EQ(ReadLoginSecuritySettings(ini).certKey, longKey.substr(0, 255));
  std::ofstream(root_ / "Security.ini", std::ios::binary) << "[Security]\r\nCertLoginKey=FFFFFFFF\r\n";
  // The same path read again gives the new value, so no earlier read is kept.
  EXPECT_EQ(ReadLoginSecuritySettings(ini).certKey, "FFFFFFFF");
}

TEST_F(LoginPasswordTest, SetPasswordTextFillsEitherBox) {
  box_.SetPasswordText(L"abc");
  EXPECT_EQ(CUICallHelper(box_.m_pPasswordInput).get_Caption(), L"abc");
  box_.m_bSecureEdit = 1;
  // The empty text comes second on purpose: it must replace the text set just before it.
  for (const wchar_t* text : {L"\u5bc6\u7801", L""}) {
    SCOPED_TRACE(text);
    box_.SetPasswordText(text);
    // The edit hands its value out in the stored form, which reads back as the text.
    IXParamPtr value = CreateIXParam();
    // Command 31 makes the secure edit put its value into the tree under bstrValue.
    ASSERT_EQ(box_.m_pSecurePasswordEdit->DoCommand(31, value), S_OK);
    const std::string stored = qx::WideToMultiByte(936, static_cast<const wchar_t*>(GetXParamStringOrEmpty(value, L"bstrValue")));
    EXPECT_EQ(qx::MultiByteToWide(936, DecryptStoredString(stored)), text);
    // An empty text only has to read back as empty; the stored form's prefix is required just for
    // real text.
    if (*text) {
      EXPECT_EQ(stored.rfind("DES_1_", 0), 0u);
    }
  }
}

TEST_F(LoginPasswordTest, SavedAccountOperations) {
  // The first two ids differ only in letter case, which lets the next call test both the matching
  // and where it stops.
  std::list<SavedLoginUser> users(3);
  auto it = users.begin();
  it->loginid = L"Alice";
  it->strPass = L"p1";
  it->strQXToken = L"t1";
  (++it)->loginid = L"alice";
  it->strPass = L"p2";
  (++it)->loginid = L"bob";
  it->strPass = L"p3";
  // Letter case is ignored, so "ALICE" matches "Alice" first and clears its password and token.
  // The later "alice" keeps p2.
  ClearSavedPassword(users, L"ALICE");
  EXPECT_TRUE(users.front().strPass.IsEmpty());
  EXPECT_TRUE(users.front().strQXToken.IsEmpty());
  EXPECT_EQ(std::next(users.begin())->strPass, L"p2") << "only the first match";
  // An id that is not in the list changes nothing.
  ClearSavedPassword(users, L"carol");
  EXPECT_EQ(users.back().strPass, L"p3");

  // An id is a known site name followed by a login id: "dodaverox" splits into "dodavero" and "x",
  // while "dodavero" alone has no login id left and fails.
  struct Split {
    const wchar_t* id;
    bool ok;
    const wchar_t* site;
    const wchar_t* loginid;
  } splits[] = {{L"dodaverox", true, L"dodavero", L"x"}, {L"dodavero", false, L"-", L"-"},
                {L"dezodire\u5f20\u4e09", true, L"dezodire", L"\u5f20\u4e09"}, {L"", false, L"-", L"-"}};
  for (const Split& s : splits) {
    // Both outputs start as "-", so the failing cases also prove that a failed split leaves them
    // untouched.
    CString site = L"-", loginid = L"-";
    EXPECT_EQ(SplitContactId(s.id, loginid, site), s.ok) << s.id;
    EXPECT_EQ(site, s.site);
    EXPECT_EQ(loginid, s.loginid);
  }

  for (auto [site, id] : std::vector<std::pair<const wchar_t*, const wchar_t*>>{{L"", L"x"}, {L"dodavero", L""}}) {
    qx::services::ClearLoginServiceCalls();
    DeleteSavedUserTask(site, id);
    EXPECT_TRUE(qx::services::GetLoginServiceCalls().empty()) << "an empty part asks nothing";
  }
  DeleteSavedUserTask(L"dodavero", L"alice");
  // The loop is not run in between, so the request must already have been made when
  // DeleteSavedUserTask returns.
  auto calls = qx::services::GetLoginServiceCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].op, "DeleteSavedUser");
  EXPECT_EQ(calls[0].args, (std::vector<std::wstring>{L"dodavero", L"alice"}));
}

// ---- the login service's side ------------------------------------------------------------------------

TEST_F(LoginPasswordTest, ServiceReadsThePagesCipherTextAndRemembersItOnlyAsAsked) {
  // With the short codec both sides must arrive at the fallback key; the first case signs in only
  // if the service picks the same key as the page.
  qx::zqcore::ScopedClassOverride codec(CLSID_CoreCodec, [](REFIID iid, void** ppv) {
    return qx::services::HandOut(new ShortCodec, iid, ppv);
  });
  struct Case {
    const char* name;
    const wchar_t* user;
    std::wstring password;  // typed; "#raw:" sends the rest as it is
    LONG passType;
    const wchar_t* post;
    int code;
  } cases[] = {
      {"non-ASCII password, short codec output", L"zhang", L"\u5bc6\u7801Ab1", 0, L"im.biz.login.vzloginok", 0},
      {"wrong password", L"zhang", L"\u5bc6\u7801Ab2", 0, L"im.biz.login.vzautherror", 1},
      {"not a cipher text", L"zhang", L"#raw:\u5bc6\u7801Ab1", 0, L"im.biz.login.vzautherror", 1},
      {"unknown account", L"nobody", L"x", 0, L"im.biz.login.vzautherror", 1},
      {"locked account", L"dave", L"pw", 0, L"im.biz.login.vzautherror", 3},
      {"saved credential without any", L"zhang", L"", 1, L"im.biz.login.vzautherror", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the session and credentials of the previous case, so each one is judged alone. The
    // accounts file is then named again.
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    spy_->Clear();
    // The five characters of "#raw:" are cut off and the rest is sent unencrypted, which the
    // service must refuse as a wrong password.
    const _bstr_t sent = c.password.rfind(L"#raw:", 0) == 0 ? _bstr_t(c.password.substr(5).c_str())
                                                          : EncryptPasswordForAccount(c.password.c_str(), c.user);
    // StartLogin succeeds even for a refused login; the outcome arrives as a post on the bus.
    ASSERT_EQ(Start(c.user, sent, c.passType), S_OK);
    ASSERT_EQ(Posts().size() >= 1, true);
    EXPECT_EQ(Posts()[0], c.post);
    if (c.code) {
      int code = 0;
      // The code comes from the first record of any kind, so the refusal has to be the first thing
      // the spy sees. Code 1 stands for the refused credentials and 3 for the locked account.
      GetXParamIntValue(QueryXParam(spy_->Records()[0].param), L"code", &code);
      EXPECT_EQ(code, c.code);
    }
  }
}

TEST_F(LoginPasswordTest, SavedAccountFileKeepsNoClearSecret) {
  // The sign-in comes before the save because the service stores the credential of its own login,
  // not the one in the saved record. "other" never signs in and so gets none.
  ASSERT_EQ(Start(L"zhang", EncryptPasswordForAccount(L"\u5bc6\u7801Ab1", L"zhang"), 0), S_OK);
  Save(L"zhang", 1);
  Save(L"other", 1);
  const std::string file = qxtest::ReadAll(qx::NativePath(qx::services::SavedUsersFilePath()));
  EXPECT_NE(file.find("DES_1_"), std::string::npos) << file;
  // Two are the marker texts from Save, the third is the ASCII part of the real password, which
  // would show up in the file whatever its encoding of the other characters.
  for (const char* secret : {"the layer never sends this", "nor this", "Ab1"})
    EXPECT_EQ(file.find(secret), std::string::npos) << secret;

  // Newest first; the credential signs in again with pass type 1 after a restart of the run.
  IXParamPtr users;
  ASSERT_EQ(Service()->GetSavedUsers(&users), S_OK);
  SavedLoginUserMap map;
  ASSERT_EQ(ZqXParamToClass(users.GetInterfacePtr(), map), S_OK);
  ASSERT_EQ(map.users.size(), 2u);
  EXPECT_EQ(map.users.front().loginid, L"other");
  EXPECT_TRUE(map.users.front().strPass.IsEmpty()) << "no credential of its own";
  // The logout ends the session ticket and the reset clears the service's memory, so the next
  // sign-in can only succeed with the credential in the file.
  Service()->Logout(1);
  qx::services::ResetLoginServiceForTesting();
  qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
  spy_->Clear();
  ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
  EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzloginok"});

  // A save without the password, and a rejection, forget it.
  Save(L"zhang", 0);
  // zhang's was the only credential in the file, so after this save no stored form may be left
  // anywhere in it.
  EXPECT_EQ(qxtest::ReadAll(qx::NativePath(qx::services::SavedUsersFilePath())).find("DES_1_"), std::string::npos);
  Service()->Logout(1);
  spy_->Clear();
  ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
  EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzautherror"});

  ASSERT_EQ(Start(L"zhang", EncryptPasswordForAccount(L"\u5bc6\u7801Ab1", L"zhang"), 0), S_OK);
  Service()->Logout(1);
  // The rejection names the account by site and login id, and comes after the logout, when no
  // session is open.
  Service()->NotifyAccountRejected(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"zhang").GetBSTR());
  spy_->Clear();
  ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
  EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzautherror"});
}

// A lost session signs in again with the saved credentials (pass type 1) whether or not the
// password is remembered: the login's session ticket holds until the logout. After it only a
// remembered password signs in.
TEST_F(LoginPasswordTest, ReloginWithTheSavedCredentialsUsesTheSessionTicketUntilLogout) {
  const _bstr_t sent = EncryptPasswordForAccount(L"\u5bc6\u7801Ab1", L"zhang");
  struct Case {
    const char* name;
    BOOL remembered;
    const wchar_t* afterLogout;
  } cases[] = {
      {"password remembered", 1, L"im.biz.login.vzloginok"},
      {"password not remembered", 0, L"im.biz.login.vzautherror"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    ASSERT_EQ(Start(L"zhang", sent, 0), S_OK);
    Save(L"zhang", c.remembered);
    const std::string file = qxtest::ReadAll(qx::NativePath(qx::services::SavedUsersFilePath()));
    // The file holds a stored secret exactly when the password is to be remembered; the ticket
    // must not appear there in either case.
    EXPECT_EQ(file.find("DES_1_") != std::string::npos, c.remembered != 0);
    // The session is lost, twice: each re-login signs in with the ticket.
    for (int lost = 0; lost < 2; ++lost) {
      // An empty session stands for a lost one. Unlike Logout it leaves the ticket valid, so a
      // sign-in without a password must still work, and more than once.
      qx::services::SetLoginSessionForTesting({});
      spy_->Clear();
      ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
      EXPECT_EQ(Posts(), std::vector<std::wstring>{L"im.biz.login.vzloginok"}) << "lost " << lost;
    }
    // The whole file is compared with its text from before the re-logins, so any write that
    // changed it would show.
    EXPECT_EQ(qxtest::ReadAll(qx::NativePath(qx::services::SavedUsersFilePath())), file) << "the ticket is never saved";
    Service()->Logout(1);
    spy_->Clear();
    ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
    // The ticket is gone now, so the result depends on the file alone: a remembered password signs
    // in, otherwise the login is refused.
    EXPECT_EQ(Posts()[0], c.afterLogout) << "after the logout";
  }
}

// The server's end of the session and a rejection of the account void the ticket too.
TEST_F(LoginPasswordTest, TheSessionTicketEndsWithTheServersEndOfTheSessionAndARejection) {
  const _bstr_t sent = EncryptPasswordForAccount(L"\u5bc6\u7801Ab1", L"zhang");
  struct Case {
    const char* name;
    std::function<void()> end;
  } cases[] = {
      {"kick", [] { ASSERT_TRUE(qx::services::SimulateKick()); }},
      {"expiry", [] { ASSERT_TRUE(qx::services::SimulateExpiry()); }},
      {"rejection", [this] {
         // The session is dropped first, so the rejection meets an account that is no longer
         // signed in but still has its ticket.
         qx::services::SetLoginSessionForTesting({});
         Service()->NotifyAccountRejected(_bstr_t(L"dodavero").GetBSTR(), _bstr_t(L"zhang").GetBSTR());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::services::ResetLoginServiceForTesting();
    qx::services::SetLoginAccountsFile((root_ / "accounts.json").wstring());
    ASSERT_EQ(Start(L"zhang", sent, 0), S_OK);
    // Without a remembered password the ticket is the only thing that could sign in again, so a
    // refusal below proves that it has ended.
    Save(L"zhang", 0);
    c.end();
    // Ending the session may post messages of its own; they are cleared so that only the answer to
    // the next sign-in is judged.
    spy_->Clear();
    ASSERT_EQ(Start(L"zhang", L"", 1), S_OK);
    ASSERT_FALSE(Posts().empty());
    EXPECT_EQ(Posts().back(), L"im.biz.login.vzautherror");
  }
}

TEST_F(LoginPasswordTest, DamagedSavedAccountFileIsSetAsideAndReadsAsEmpty) {
  const std::wstring path = qx::services::SavedUsersFilePath();
  // An output stream does not create folders, so the file's folder is made first.
  fs::create_directories(fs::path(qx::NativePath(path)).parent_path());
  // The XML breaks off inside an element. The temporary stream closes at the end of this
  // statement, so the text is on disk before the service reads it.
  std::ofstream(qx::NativePath(path)) << "<savedusers><time2uinfos><loginid>x";
  IXParamPtr users;
  // A file that can't be parsed is no error for the caller: the call succeeds with an empty list,
  // and the damaged file is kept under the added ending.
  ASSERT_EQ(Service()->GetSavedUsers(&users), S_OK);
  SavedLoginUserMap map;
  ZqXParamToClass(users.GetInterfacePtr(), map);
  EXPECT_TRUE(map.users.empty());
  EXPECT_TRUE(fs::exists(qx::NativePath(path + L".damaged")));
  // Saving must work again after the damaged file was set aside.
  Save(L"zhang", 0);
  IXParamPtr one;
  // An empty site matches an account of any site and the id is compared without letter case, so
  // "ZHANG" finds the zhang saved under dodavero.
  ASSERT_EQ(Service()->GetSavedUser(_bstr_t(L"").GetBSTR(), _bstr_t(L"ZHANG").GetBSTR(), &one), S_OK);
  SavedLoginUser user;
  ASSERT_EQ(ZqXParamToClass(one.GetInterfacePtr(), user), S_OK);
  EXPECT_EQ(user.loginid, L"zhang");
  EXPECT_EQ(user.bSavePass, 0);
}

}  // namespace

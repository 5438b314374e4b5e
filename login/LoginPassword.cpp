/*
 * Turns the content of a password box into the text a login request carries, and puts text back
 * into the box. EncryptLoginPassword reads the box, passes a placeholder on unchanged and hands
 * other text to EncryptPasswordForAccount, which derives its key from the account and the
 * configured salts. The secure edit exchanges its text in a second, local cipher form, so it is
 * decrypted after reading and encrypted before writing. The remaining functions are small
 * operations on saved accounts.
 */
#include "login/LoginPassword.h"

#include <vector>

#include "core/ComErr.h"
#include "core/CoreAccess.h"
#include "core/Crypto.h"
#include "core/Logging.h"
#include "core/Options.h"
#include "core/XParamHelpers.h"
#include "platform/base/codepage.h"
#include "platform/crypt/desencrypt.h"
#include "platform/crypt/primitives.h"
#include "platform/services/loginservice.h"
#include "platform/ui/uibase.h"
#include "platform/ui/uicore.h"
#include "platform/win/paths.h"
#include "platform/win/profile.h"

QX_DEFINE_LOGGER(g_log, L"ZEDav.VZLoginPage");

_COM_SMARTPTR_TYPEDEF(ILoginService, __uuidof(ILoginService));

namespace {

constexpr UINT kThreadCodePage = 3;  // CP_THREAD_ACP: 936 here

// A value as a 256-character profile buffer holds it, UTF-8; the fallback when empty.
std::string SecurityValue(std::wstring& value, const char* fallback) {
  // A buffer of 256 holds 255 characters and the terminator, so a value of 300 characters loses
  // its last 45. They are wiped before the resize, which shortens the string but does not clear
  // the memory behind its new end.
  if (value.size() > 255) {
    qx::crypt::Cleanse(value.data() + 255, (value.size() - 255) * sizeof(wchar_t));
    value.resize(255);
  }
  std::string text = qx::WideToMultiByte(CP_UTF8, value);
  qx::crypt::Cleanse(value.data(), value.size() * sizeof(wchar_t));
  return text.empty() ? std::string(fallback) : text;
}

}  // namespace

LoginSecuritySettings ReadLoginSecuritySettings(const std::wstring& iniPath) {
  // The order of these names fixes the indexes v[0] to v[4] used below; change both together.
  std::vector<std::wstring> v = qx::GetPrivateProfileStrings(
      L"Security", {L"LoginPrefixSalt", L"LoginSuffixSalt", L"LoginFallbackKey", L"SavedPasswordPlaceholder", L"CertLoginKey"},
      iniPath.c_str());
  LoginSecuritySettings s;
  s.prefixSalt = SecurityValue(v[0], "Zq#5t");
  s.suffixSalt = SecurityValue(v[1], "Lg!n92wX");
  s.fallbackKey = SecurityValue(v[2], "Qx8vT2mK");
  s.placeholder = qx::Utf8ToWideStd(SecurityValue(v[3], "#~Saved*Pass~Word#!")).c_str();
  s.certKey = SecurityValue(v[4], "Ce4tKz9q");
  return s;
}

LoginSecuritySettings GetLoginSecuritySettings() {
  return ReadLoginSecuritySettings(qx::GetExecutableDir() + L"DedUdiderivo.ini");
}

// The salts are joined with the account as wide text and converted once to bytes for the codec.
// With the default salts the account "abc" gives 5 + 3 + 8 = 16 source bytes; an account character
// that takes two bytes in the code page counts twice.
std::string MakeLoginPasswordKey(const CString& account, const LoginSecuritySettings& settings) {
  const std::wstring wideSource =
      qx::MultiByteToWide(kThreadCodePage, settings.prefixSalt) + static_cast<const wchar_t*>(account) +
      qx::MultiByteToWide(kThreadCodePage, settings.suffixSalt);
  const std::string source = qx::WideToMultiByte(kThreadCodePage, wideSource);
  CString text(qx::MultiByteToWide(kThreadCodePage, source).c_str());
  // A failing codec leaves the key source as it was.
  EncodeWithCoreCodec(reinterpret_cast<const BYTE*>(source.data()), static_cast<int>(source.size()), text);
  std::string narrow = qx::WideToMultiByte(kThreadCodePage, static_cast<const wchar_t*>(text));
  // Counted in bytes. The empty result is a signal: EncryptPasswordForAccount tests for exactly 8
  // bytes and otherwise takes the fallback key.
  return narrow.size() >= 8 ? narrow.substr(0, 8) : std::string();
}

_bstr_t EncryptPasswordForAccount(const CString& password, const CString& account) {
  if (password.IsEmpty()) return _bstr_t(L"");
  const LoginSecuritySettings settings = GetLoginSecuritySettings();
  Wiped key{MakeLoginPasswordKey(account, settings)};
  CDesEncrypt des;
  // Encrypt takes the prepared form that SetKey returns, not the key text, so this step must come
  // first.
  Wiped prepared{des.SetKey(key.s.size() == 8 ? key.s : settings.fallbackKey)};
  Wiped plain{qx::WideToMultiByte(kThreadCodePage, static_cast<const wchar_t*>(password))};
  Wiped cipher{des.Encrypt(plain.s, prepared.s)};
  // Cipher bytes can include zero, so the whole range is copied instead of being treated as a
  // terminated string.
  const std::string base64 = Base64EncodeBytes(std::vector<unsigned char>(cipher.s.begin(), cipher.s.end()));
  return _bstr_t(qx::MultiByteToWide(CP_UTF8, base64).c_str());
}

void CLoginPasswordBox::EncryptLoginPassword(_bstr_t& result, const CString& account) {
  // Cleared first, so the early returns for a missing control cannot leave a text from an earlier
  // call.
  result = _bstr_t(L"");
  try {
    // Must precede get_Caption, because the plain input gives out its text while this flag is set;
    // the flag is lowered right after that read.
    m_bAllowGetText = 1;
    CString text;
    if (!m_bSecureEdit) {
      if (!m_pPasswordInput) return;
      text = CUICallHelper(m_pPasswordInput).get_Caption();
      m_bAllowGetText = 0;
    } else {
      if (!m_pSecurePasswordEdit) return;
      IXParamPtr value = CreateIXParam();
      // Command 31 delivers the edit's stored form as "bstrValue", which still has to be decrypted
      // before it can be compared or encrypted for the service.
      ThrowIfFailed(m_pSecurePasswordEdit->DoCommand(31, value));
      Wiped stored{qx::WideToMultiByte(kThreadCodePage, static_cast<const wchar_t*>(GetXParamStringOrEmpty(value, L"bstrValue")))};
      Wiped plain{DecryptStoredString(stored.s)};
      text = CString(qx::MultiByteToWide(kThreadCodePage, plain.s).c_str());
    }
    // Tested before encryption, since afterwards a placeholder would look like any other Base64
    // password.
    if (text == GetLoginSecuritySettings().placeholder) {
      result = _bstr_t(static_cast<const wchar_t*>(text));
      return;
    }
    result = EncryptPasswordForAccount(text, account);
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"get pass fail: %x", e.Error());
    result = _bstr_t(L"");
  }
}

void CLoginPasswordBox::SetPasswordText(const _bstr_t& text) {
  // An empty _bstr_t may hold a null pointer, so an empty literal stands in for it.
  const wchar_t* wide = text.length() ? static_cast<const wchar_t*>(text) : L"";
  if (!m_bSecureEdit) {
    if (m_pPasswordInput) CUICallHelper(m_pPasswordInput).put_Caption(wide);
    return;
  }
  if (!m_pSecurePasswordEdit) return;
  try {
    Wiped plain{qx::WideToMultiByte(kThreadCodePage, wide)};
    const std::string stored = EncryptStoredString(plain.s);
    IXParamPtr value = CreateIXParam();
    value->SetStringByName(L"bstrValue", qx::MultiByteToWide(kThreadCodePage, stored).c_str());
    m_pSecurePasswordEdit->DoCommand(33, value);
    if (text.length() == 0) CUICallHelper(m_pSecurePasswordEdit).Update();
  } catch (const _com_error& e) {
    LogWrite(g_log, 4, L"set pass fail: %x", e.Error());
  }
}

void ClearSavedPassword(std::list<SavedLoginUser>& users, const CString& loginid) {
  for (SavedLoginUser& user : users) {
    // The site is not compared, so of two entries with the same loginid the earlier one is cleared
    // and the later one keeps its secrets.
    if (user.loginid.CompareNoCase(loginid) == 0) {
      user.strPass.Empty();
      user.strQXToken.Empty();
      return;
    }
  }
}

bool SplitContactId(const CString& id, CString& loginid, CString& site) {
  // Nine is the 8-character site plus at least one character of login id: "abcdefghbob" gives
  // "abcdefgh" and "bob". The id must not be the same object as site, because it is read again
  // after site is written.
  if (id.GetLength() < 9) return false;
  site = id.Left(8);
  loginid = id.Mid(8);
  return true;
}

void DeleteSavedUserTask(const CString& site, const CString& loginid) {
  if (site.IsEmpty() || loginid.IsEmpty()) return;
  ILoginServicePtr service = GetDefaultService<ILoginServicePtr>(CLSID_LoginService);
  if (!service) return;
  // The temporaries own both strings and live until the end of the full expression, so the
  // pointers stay valid during the call.
  service->DeleteSavedUser(_bstr_t(static_cast<const wchar_t*>(site)).GetBSTR(),
                           _bstr_t(static_cast<const wchar_t*>(loginid)).GetBSTR());
}

void InstallLoginSecretForms() {
  // The first function makes the stored form and the second undoes it. They must agree in cipher
  // and code page with SetPasswordText and EncryptLoginPassword, which exchange the same form with
  // the edit.
  qx::ui::SetSecureEditCodec(
      [](const std::wstring& text) {
        Wiped plain{qx::WideToMultiByte(kThreadCodePage, text)};
        return qx::MultiByteToWide(kThreadCodePage, EncryptStoredString(plain.s));
      },
      [](const std::wstring& stored) {
        Wiped plain{DecryptStoredString(qx::WideToMultiByte(kThreadCodePage, stored))};
        return qx::MultiByteToWide(kThreadCodePage, plain.s);
      });
}

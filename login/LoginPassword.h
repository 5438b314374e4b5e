// The password of the account pages: from the password box into the start request (encrypted for
// the login service with a key built from the account), and back into the box; the small
// operations on saved accounts that both account pages share.
#pragma once
#include <list>
#include <string>

#include "login/LoginRecords.h"
#include "platform/base/cstring.h"
#include "platform/com/comutil.h"
#include "platform/ui/uiinterfaces.h"

// The fixed texts of the password cipher and of the certificate-login address: [Security] of
// "DedUdiderivo.ini" in the executable directory, each defaulting to the value the login service
// and the certificate page share. Obfuscation that the peer's format needs, not protection; never
// logged.
struct LoginSecuritySettings {
  std::string prefixSalt;   // "LoginPrefixSalt", 5 characters
  std::string suffixSalt;   // "LoginSuffixSalt", 8 characters
  std::string fallbackKey;  // "LoginFallbackKey", 8 characters
  CString placeholder;      // "SavedPasswordPlaceholder", 19 characters shown for a saved password
  std::string certKey;      // "CertLoginKey", 8 characters
};
LoginSecuritySettings GetLoginSecuritySettings();
// The same from the given file, read once.
LoginSecuritySettings ReadLoginSecuritySettings(const std::wstring& iniPath);

// The per-account DES key: prefix salt + account + suffix salt in code page 936 through the core
// runtime's codec, its first 8 characters; empty when the codec gives fewer (the fallback key is
// then used).
std::string MakeLoginPasswordKey(const CString& account, const LoginSecuritySettings& settings);
// The request's form of a typed password: DES of its code page 936 bytes, standard Base64. An
// empty password gives an empty text.
_bstr_t EncryptPasswordForAccount(const CString& password, const CString& account);

// The password box of an account page: a plain input, or the secure edit (commands 31 and 33 in
// the local string-cipher form) when m_bSecureEdit is set.
class CLoginPasswordBox {
 public:
  IUIComponentPtr m_pPasswordInput;
  IUIComponentPtr m_pSecurePasswordEdit;
  BOOL m_bSecureEdit = 0;
  BOOL m_bAllowGetText = 0;  // the plain input hands out its text once while set

  // The text for the request's "strPassword": the placeholder itself when the box still shows it,
  // else the encrypted password; empty on any failure (never throws).
  void EncryptLoginPassword(_bstr_t& result, const CString& account);
  // The placeholder, a password or empty into the box.
  void SetPasswordText(const _bstr_t& text);
};

// The first account whose loginid equals the id (any letter case) forgets its saved password and
// IM token.
void ClearSavedPassword(std::list<SavedLoginUser>& users, const CString& loginid);
// A contact id is the 8-character site prefix followed by the login id; false (outputs untouched)
// for an id shorter than 9 characters.
bool SplitContactId(const CString& id, CString& loginid, CString& site);
// Pool task body: the login service forgets the saved account. An empty site or id asks nothing.
void DeleteSavedUserTask(const CString& site, const CString& loginid);

// Hands the local string cipher to the secure edit, which keeps secrets in its stored form; done
// once by the login controller. (The login service gets the same form from the host, through the
// application object's IStoredSecretCodec.)
void InstallLoginSecretForms();

// The login stand-in's "checkcode" challenge: the server shows a picture of characters that the
// person has to type before the password counts. A picture's characters are printed on the
// console ("sim: check code for ACCOUNT: CHARS"), as the person would read them off the picture;
// they follow a fixed sequence per run (K7PM, W3XR, H9TD, B4NQ, ...), so a demo script can type them.
#pragma once
#include <string>

namespace qx::services {

// True when code is the characters of the account's waiting picture (compared without regard to
// case); the check is over then. Otherwise the check is asked for, as bus posts: with no picture
// waiting, or an empty code, a new picture: "im.biz.login.vzneedcheckcode" {"strCheckCodeUrl",
// "strCheckCodeSessionId", "byCheckCodeFlag" 1}; a wrong code gets new characters on the same
// picture and "im.biz.login.vzautherror" {"code" 17, "errmsg"}.
bool PassSimCheckCode(const std::wstring& account, const std::wstring& code);
// The waiting picture is dropped (the login was cancelled).
void DropSimCheckCode();
void ResetSimCheckCodeForTesting();

}  // namespace qx::services

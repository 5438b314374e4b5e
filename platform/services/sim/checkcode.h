// The simulator's controls of platform/services/checkcode.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/checkcode.h"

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

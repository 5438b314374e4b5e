// The simulator's controls of platform/services/phoneverify.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/phoneverify.h"

namespace qx::services {
// The login service: the login of account waits for a phone code; passed lets it go on.
void BeginSimPhoneVerify(const std::wstring& account, std::function<void()> passed);
// The waiting login was dropped (CancelLogin); false when none waited.
bool DropSimPhoneVerify();
// Tests: the last code sent; empty before the first.
std::wstring GetSimPhoneVerifyCode();
void ResetPhoneVerifyForTesting();
}  // namespace qx::services

// The simulator's controls of platform/services/loginservice.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/loginservice.h"

namespace qx::services {
// Tests of the platform alone: the account page's cipher text of a password, made with this
// service's own code.
std::wstring MakeLoginCipherTextForTesting(const std::wstring& password, const std::wstring& account);
// False (nothing posted) when nobody is signed in.
bool SimulateKick();
bool SimulateExpiry();
// Tests: the session as given (the configuration user follows it), no records, the default
// accounts file, no remembered credential, no scripted answer, the network connected.
void SetLoginSessionForTesting(const LoginSession& session);
void ResetLoginServiceForTesting();
}  // namespace qx::services

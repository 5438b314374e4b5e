// The simulator's controls of platform/services/qrlogin.h (host, bench and tests only: the layer's
// build refuses a layer file that includes this header).
#pragma once
#include "platform/services/qrlogin.h"

namespace qx::services {
// The address of the kind's last code; empty before the first request.
std::wstring GetSimQrCode(LONG kind);
// The login service asks: the token was handed out for the account and is used up now.
bool TakeSimQrToken(const std::wstring& account, const std::wstring& token);
// A token handed out for the account, as "sim.qr.confirm" does.
void AddSimQrToken(const std::wstring& account, const std::wstring& token);
// The login service's QR check for the user: a fresh security code (kind 0) posted as
// "biz.login.vzsecurity.qrcodecheck" {"gen_login_qrcode_get_response" {"url", "uid"}}; a later
// RequestQrCode(0) posts the next one for the same user.
void PostSimQrSecurityCheck(const std::wstring& uid);
// What "sim.qr.confirm" of kinds 0 and 2 calls (the login service's waiting check); none: nothing.
void SetSimQrSecurityConfirmed(std::function<void()> confirmed);
// No codes, no watch, no tokens, no records.
void ResetQrLoginForTesting();
// The driver's commands; subscribed with the other simulated-side commands.
void SubscribeSimQr();
}  // namespace qx::services

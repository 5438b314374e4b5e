#include "login/QXLoginFrame.h"

#include "core/BusMessages.h"

void CQXLoginFrame::StopLogin() {
  try {
    IMessageBusPtr bus;
    GetMessageBus(bus, _bstr_t(L""));
    if (bus) SendBusMessage(bus, L"im.net.stoplogin", nullptr, nullptr);
  } catch (const _com_error&) {
    // No bus: nothing to stop.
  }
}

// The classic pages are not built yet: these reach nothing.
void CQXLoginFrame::ShowLoginResult(IUnknown*, int) {}
void CQXLoginFrame::ShowAuthCode(IUnknown*) {}
void CQXLoginFrame::ShowSecondVerification(IUnknown*) {}
void CQXLoginFrame::OnUserCancel() {}
void CQXLoginFrame::ShowStepPage() {}
void CQXLoginFrame::Close() {}
void CQXLoginFrame::BringToFront() {}

// The external-command dispatcher: protocol URLs and command lines that reach the client from
// outside. The stand-in records every call and answers whether it handled the request: a
// "zorim:" URL (scheme without regard to case) is handled, anything else is not, unless a test
// sets the verdict.
#pragma once
#include <optional>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/comip.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IExternalCmdDispatcher : IUnknown {
  // handled: set to VARIANT_TRUE when the dispatcher took the URL, VARIANT_FALSE otherwise.
  virtual HRESULT DispatchProtocolUrl(BSTR url, VARIANT_BOOL* handled) = 0;
  // A whole command line that carries the client's instance marker.
  virtual HRESULT DispatchCommandLine(BSTR commandLine, VARIANT_BOOL* handled) = 0;
  // The user whose commands it runs; empty: none (after a failed IM login).
  virtual HRESULT SetCurrentUserId(BSTR userId) = 0;
  // The UI has changed state (its windows were made, a session ended); the text names the change
  // (empty: none in particular).
  virtual HRESULT NotifyUICommand(BSTR command) = 0;
};
QX_DEFINE_IID(IExternalCmdDispatcher, "32D81EA8-E7B7-40C3-874A-C6C9932928BD");
_COM_SMARTPTR_TYPEDEF(IExternalCmdDispatcher, __uuidof(IExternalCmdDispatcher));

struct ExternalCmdDispatcher;
QX_DEFINE_IID(ExternalCmdDispatcher, "30F703CF-A630-4005-97A9-2CC2F47F989C");
#define CLSID_ExternalCmdDispatcher __uuidof(ExternalCmdDispatcher)

namespace qx::services {
// ops: "DispatchProtocolUrl", "DispatchCommandLine", "SetCurrentUserId", "NotifyUICommand"; args:
// the text.
std::vector<ServiceCall> GetExternalCmdCalls();
void ClearExternalCmdCalls();
// The answer to every later DispatchProtocolUrl and DispatchCommandLine; nullopt: the default rule.
void SetExternalCmdVerdict(std::optional<bool> handled);
}  // namespace qx::services

// The application event dispatcher: tells the client's other modules about moments of the run
// (1 the message loop has ended; 13 the workbench UI is logged in and 14 the IM side is, both with
// the site user id). The stand-in records every event.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IAppEventDispatcher : IUnknown {
  // reserved: 0 at every call site.
  virtual HRESULT DispatchEvent(LONG eventId, LPCOLESTR text, LONG reserved) = 0;
};
QX_DEFINE_IID(IAppEventDispatcher, "CBBFE683-984E-49D9-B456-3CFDC617058E");

struct AppEventDispatcher;
QX_DEFINE_IID(AppEventDispatcher, "4E4D8767-D0B3-4B98-A87B-8A37098CFAAA");
#define CLSID_AppEventDispatcher __uuidof(AppEventDispatcher)

namespace qx::services {
// op "DispatchEvent"; args: the text; numbers: the event id and the reserved value.
std::vector<ServiceCall> GetAppEventCalls();
void ClearAppEventCalls();
}  // namespace qx::services

// The browser service: turns an address into the one to open (the client's single sign-on and
// similar rewrites). The stand-in records the call and answers the address unchanged.
#pragma once
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IBrowserService : IUnknown {
  // *result is a new BSTR for the caller to free.
  virtual HRESULT PrepareUrl(BSTR url, BSTR* result, LONG flags) = 0;

  HRESULT TranslateUrl(BSTR url, BSTR* result, LONG flags) { return PrepareUrl(url, result, flags); }
};
QX_DEFINE_IID(IBrowserService, "EE13D091-2DBF-4DD3-9504-AD9F808BF559");

struct BrowserService;
QX_DEFINE_IID(BrowserService, "B17C512D-CE85-42BA-BA75-8B61E885AA6E");
#define CLSID_BrowserService __uuidof(BrowserService)

namespace qx::services {
// op "PrepareUrl"; args: the URL; numbers: the flags.
std::vector<ServiceCall> GetBrowserServiceCalls();
void ClearBrowserServiceCalls();
}  // namespace qx::services

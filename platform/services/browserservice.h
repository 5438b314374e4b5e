// The browser service: turns an address into the one to open (the client's single sign-on and
// similar rewrites). The stand-in answers the address unchanged.
#pragma once
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

struct IBrowserService : IUnknown {
  // *result is a new BSTR for the caller to free.
  virtual HRESULT PrepareUrl(BSTR url, BSTR* result, LONG flags) = 0;
};
QX_DEFINE_IID(IBrowserService, "EE13D091-2DBF-4DD3-9504-AD9F808BF559");

struct BrowserService;
QX_DEFINE_IID(BrowserService, "B17C512D-CE85-42BA-BA75-8B61E885AA6E");
#define CLSID_BrowserService __uuidof(BrowserService)

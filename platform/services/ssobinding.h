// The single-sign-on binding service: which partner-site account the current user's account is
// bound to. Its operations sit in the slots of the interface table the callers know (IUnknown takes
// slots 0 to 2); slots no caller of this client uses are placeholders answering E_NOTIMPL.
//
// The stand-in reads the sites from "ssobindings.json" in the "sim" folder next to the executable
// (SetSsoBindingsFile names another):
//   {"SITE": {"state": 0|1|other, "account": "...", "salt": "...", "sha256": "...",
//             "uid": "...", "token": "...", "webpasskey": "...", "usekey": N}, ...}
// state 0: the site needs no binding, 1: bound, other: to be bound. AddBinding takes the site id
// followed by the site account; the account and the salted hash of its password (as in the login
// service's accounts file) must match the site's entry. Its outcome is posted on the bus as
// "im.biz.sso.addbinding." + site with the keyed value "retcode": 0 bound (the site's state is 1
// from then on, for the run), 1 an unknown site, 3 a wrong account or password. Calls are
// recorded; no password is recorded.
//
// Also here: the outside modules that create the layer's single-sign-on and registration pages by
// class id. The driver's "post sim.open.ssobinding SITE" creates a new single-sign-on adapter
// ({32906944-3038-4830-ADA7-94FB9625DB3A}), registers it and asks "CreateBinding" for SITE (a
// dialog that shows nothing is destroyed); "post sim.open.regpage" gets the registration page
// ({79A86DDF-02D7-46C2-BC5F-C8D25A9C6EFB}, default instance) and registers it; "post
// sim.open.activation" posts the notice "ims.biz.cu.notactivated.new" (the site account is not
// activated); "post sim.open.lostplugins URL PLUGINS" registers the lost-plugin list
// ({46AD1678-DC57-495D-9B44-B74B6DC0AE60}, default instance) with "url" and "parameter". What they
// did is printed as "sim: ..." lines.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct ISSOBindingService : IUnknown {
  virtual HRESULT Reserved3() = 0;
  virtual HRESULT Reserved4() = 0;
  virtual HRESULT Reserved5() = 0;
  virtual HRESULT Reserved6() = 0;
  virtual HRESULT Reserved7() = 0;
  // slot 8: the destination address and the domain of a site address.
  virtual HRESULT TranslateUrl(VARIANT_BOOL post, LONG reserved, BSTR srcUrl, BSTR* domain, BSTR* dstUrl) = 0;
  virtual HRESULT Reserved9() = 0;
  // slot 10: starts a binding; the outcome comes on the bus.
  virtual HRESULT AddBinding(BSTR fullAccountId, BSTR password, VARIANT_BOOL keep) = 0;
  // slot 11: the site's binding state (0, 1 or another value).
  virtual LONG GetBindingState(BSTR siteId) = 0;
  // slot 12: the binding's data; E_FAIL for a site that is not bound.
  virtual HRESULT GetBinding(BSTR siteId, BSTR* uid, BSTR* token, BSTR* webPassKey, LONG* useKey) = 0;
};
QX_DEFINE_IID(ISSOBindingService, "AC3BFB09-A820-43C4-9ABA-2912A40F60CF");

struct SSOBindingService;
QX_DEFINE_IID(SSOBindingService, "561AAB39-1C3E-40DA-9913-C1B7834BD029");
#define CLSID_SSOBindingService __uuidof(SSOBindingService)

namespace qx::services {
// ops "TranslateUrl" {src} {post}, "AddBinding" {full id} {keep}, "GetBindingState" {site},
// "GetBinding" {site}.
std::vector<ServiceCall> GetSsoBindingCalls();
// Tests: another sites file (empty: the installation's); the run's bindings and calls dropped.
void SetSsoBindingsFile(const std::wstring& path);
}  // namespace qx::services

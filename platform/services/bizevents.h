// The client's login events: the sink interface it calls on the components that care, and the
// raising of an event on the default instance of every class id listed in the sinks file.
//
// The sinks file ("sim/bizevent_sinks.txt" next to the executable unless SetBizEventSinksFile names
// another): one class id per line as "{GUID} Name", "#" starts a comment, blank lines are ignored.
// Events go to the sinks in file order. A sink that cannot be had, fails or throws is written to
// standard error and recorded; the others still get the event.
//
// Where the login service stand-in raises them (the road of one login):
//   5  after "im.biz.login.vzloginok" has been delivered (the workbench account is in);
//   9, then 10 (with a parameter tree), before "im.biz.login.loginok" (the IM connection is in);
//   14, then 20 (with a parameter tree) on "im.biz.login.qxuilogined" (the IM user interface is up);
//   15 with "offlineReason" before the session ends by logout, kick or expiry.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/base/guid.h"
#include "platform/com/comip.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

struct IXParam;

struct IBizEventSink : IUnknown {
  // The client's only call: event id, the site user id, the event's parameter object (or null).
  virtual HRESULT OnBizEvent(LONG eventId, BSTR userId, IUnknown* params) = 0;
};
QX_DEFINE_IID(IBizEventSink, "F20C3FDD-74C7-4926-ACFD-5CFD5AFAFFFE");
#define IID_IBizEventSink __uuidof(IBizEventSink)
_COM_SMARTPTR_TYPEDEF(IBizEventSink, __uuidof(IBizEventSink));

namespace qx::services {

// The offline reasons the client gives with event 15.
enum BizOfflineReason : LONG {
  kOfflineByKick = 3,    // the account signed in elsewhere
  kOfflineByExpiry = 4,  // the session expired
  // A logout gives the reason its caller passed to ILoginService::Logout.
};

struct BizEventSinkEntry {
  CLSID clsid;
  std::wstring name;
};

// The sinks file's entries in order; a line that is no "{GUID} Name" is skipped with a message on
// *errors (one per line, "file:line: ..."). False when the file cannot be read.
bool ReadBizEventSinks(const std::wstring& path, std::vector<BizEventSinkEntry>* sinks,
                       std::vector<std::wstring>* errors);
// A native or layer path; empty: the default next to the executable.
void SetBizEventSinksFile(const std::wstring& path);
std::wstring BizEventSinksFile();

// Raises the event on every listed sink, in file order, on the GUI thread: at once when called
// there (or before any loop has run), else queued to it (params kept until then).
void RaiseBizEvent(LONG eventId, const std::wstring& userId, IXParam* params);

// A new parameter tree whose root has one child element per field (name, text); null when the
// core cannot make one. The caller releases it.
IXParam* NewFieldTree(const std::vector<std::pair<std::wstring, std::wstring>>& fields);

// One record per delivery: op "OnBizEvent", args {sink name, user id}, numbers {event id, result};
// a sink that could not be had is recorded with the failure of GetInstance, one that threw with
// E_UNEXPECTED.
std::vector<ServiceCall> GetBizEventCalls();
void ClearBizEventCalls();

}  // namespace qx::services

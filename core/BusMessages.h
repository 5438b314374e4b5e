// Fetching a bus, sending and posting on it, and reading message parameters in handlers.
#pragma once
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/zqcore/msgbus.h"
#include "platform/zqcore/xparam.h"

// The default bus for an empty name, else the named bus of the object table. The out pointer is
// released and cleared first. A failure (null core: E_POINTER) is raised as zq::ComErrEx.
void GetMessageBus(IMessageBusPtr& bus, const _bstr_t& busName);
void GetMessageBus(IMessageBus** bus, const _bstr_t& busName);

// The bus's Post (an empty name passes a null BSTR) with the flag as 0 or 1, and its Send. A null
// bus raises E_POINTER; a failed HRESULT is raised as zq::ComErrEx.
void PostBusMessage(IMessageBus* bus, const _bstr_t& name, IUnknown* param, IUnknown* sender, bool flag);
void SendBusMessage(IMessageBus* bus, const _bstr_t& name, IUnknown* param, IUnknown* sender);
// PostBusMessage on the default bus, no sender, flag 1; raises as GetMessageBus and PostBusMessage do.
void PostOnDefaultBus(const _bstr_t& name, IUnknown* param = nullptr);

// A new tree whose root value is the text; a failure is raised as zq::ComErrEx. (The form that
// returns the tree is in core/XParamHelpers.h.)
void MakeBstrXParam(IXParamPtr& tree, const _bstr_t& text);

// Posts "vz.ui.vztoolwndmgr.openbrowser" on the default bus with the URL as the parameter's root
// value, no sender, flag 1; raises as PostBusMessage does.
void PostOpenBrowser(const _bstr_t& url);

// A task that posts its message name on the default bus (no parameter, no sender, flag 1) when run.
// Meant for pools: a failure is logged, never thrown.
class PostNamedBusMessageTask {
 public:
  explicit PostNamedBusMessageTask(const CString& name) : name_(name) {}
  void operator()() const;
  const CString& Name() const { return name_; }

 private:
  CString name_;
};

// Parameter readers for handlers; they never throw. A null parameter gives E_POINTER, one that is
// no parameter tree gives the QueryInterface failure; otherwise the root value is read into out
// (ZqXParamToClass) and that HRESULT returned.
HRESULT GetStringFromParam(IUnknown* param, CString& out);
HRESULT GetBstrFromParam(IUnknown* param, _bstr_t& out);
HRESULT GetIntFromParam(IUnknown* param, int& out);
HRESULT GetULongFromParam(IUnknown* param, ULONG& out);

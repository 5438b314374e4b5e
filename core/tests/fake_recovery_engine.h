// A recovery engine for the frame manager's tests: it only answers whether its question is on
// screen (what the frame manager asks before a logout or exit) and takes the login events.
#pragma once
#include <atomic>

#include "core/BizEventSink.h"
#include "idl/IRecoveryEngine.h"
#include "platform/com/com.h"

namespace qxtest {

class CFakeRecoveryEngine : public CComObjectRootEx<CComMultiThreadModel>,
                            public IDispatchImpl<IRecoveryEngine>,
                            public CBizEventSinkImpl {
 public:
  BEGIN_COM_MAP(CFakeRecoveryEngine)
    COM_INTERFACE_ENTRY(IRecoveryEngine)
    COM_INTERFACE_ENTRY(IBizEventSink)
  END_COM_MAP()

  HRESULT AddContact(BSTR) override { return S_OK; }
  HRESULT DeleteContact(BSTR) override { return S_OK; }
  HRESULT AddMsgInfo(BSTR, VARIANT_BOOL, IUnknown*) override { return S_OK; }
  HRESULT GetLastReadMsgTime(BSTR, ULONGLONG* time) override {
    if (time) *time = 0;
    return S_FALSE;
  }
  HRESULT SnapShot(VARIANT_BOOL) override { return S_OK; }
  HRESULT UnSnapShot() override { return S_OK; }
  HRESULT Save() override { return S_OK; }
  HRESULT IsQueryRecovery(VARIANT_BOOL* query) override {
    if (!query) return E_POINTER;
    *query = Pending() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // What every fake engine answers (false at start).
  static std::atomic<bool>& Pending() {
    static std::atomic<bool> pending{false};
    return pending;
  }
  static HRESULT Create(REFIID iid, void** ppv) { return qx::com::CreateObject<CFakeRecoveryEngine>(nullptr, iid, ppv); }
};

inline void SetRecoveryQueryPending(bool pending) { CFakeRecoveryEngine::Pending() = pending; }
inline void ResetFakeRecoveryEngine() { CFakeRecoveryEngine::Pending() = false; }

}  // namespace qxtest

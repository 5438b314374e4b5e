// Login events: the sink interface the client raises on components, and the base that turns the
// one entry point into a handler per event with the event's parameter already read.
#pragma once
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/zqcore/xparam.h"

class XParamNodeWriter;
class XParamNodeReader;

// The ids whose meaning the layer names.
enum BizEventIdKnown : LONG {
  kBizEventVZLogined = 5,     // the workbench account has logged in
  kBizEventQXLogined = 10,    // the instant-messaging connection has logged in
  kBizEventQXUILogined = 14,  // the instant-messaging user interface has logged in
  kBizEventPrelogout = 15,    // the user is about to be logged out
  kBizEventLast = 20,
};

// The parameter records of the events that carry data (child names of the tree's root).
struct BizEventCmdLineParam {  // event 0
  CString cmd_line;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};
struct BizEventLoginParam {  // event 8
  int bDegradeLogin = 0;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};
struct BizEventOfflineParam {  // event 15
  int offlineReason = 2;
  void Serialize(XParamNodeWriter& w) const;
  void Serialize(const XParamNodeReader& r);
};

struct IBizEventSink : IUnknown {
  // The client's only call. Ids above 20 (as unsigned, so negative ones too) give E_FAIL.
  virtual HRESULT OnBizEvent(LONG eventId, BSTR userId, IUnknown* params) = 0;
  // One handler per id, in id order; userId is the BSTR as received.
  virtual HRESULT OnBizEventId0(BSTR userId, const CString& cmdLine) = 0;
  virtual HRESULT OnBizEventId1(BSTR userId) = 0;
  virtual HRESULT OnBizEventId2(BSTR userId) = 0;
  virtual HRESULT OnBizEventId3(BSTR userId) = 0;
  virtual HRESULT OnBizEventId4(BSTR userId) = 0;
  virtual HRESULT OnVZLogined(BSTR userId) = 0;  // 5
  virtual HRESULT OnBizEventId6(BSTR userId) = 0;
  virtual HRESULT OnBizEventId7(BSTR userId) = 0;
  virtual HRESULT OnBizEventId8(BSTR userId, int bDegradeLogin) = 0;
  virtual HRESULT OnBizEventId9(BSTR userId) = 0;
  // The parameter object as a tree; null when there is none or it is no tree.
  virtual HRESULT OnQXLogined(BSTR userId, IXParam* param) = 0;  // 10
  virtual HRESULT OnBizEventId11(BSTR userId) = 0;
  virtual HRESULT OnBizEventId12(BSTR userId) = 0;
  virtual HRESULT OnBizEventId13(BSTR userId) = 0;
  virtual HRESULT OnQXUILogined(BSTR userId) = 0;  // 14
  virtual HRESULT OnPrelogout(BSTR userId, int offlineReason) = 0;  // 15
  virtual HRESULT OnBizEventId16(BSTR userId) = 0;
  virtual HRESULT OnBizEventId17(BSTR userId) = 0;
  virtual HRESULT OnBizEventId18(BSTR userId) = 0;
  virtual HRESULT OnBizEventId19(BSTR userId) = 0;
  virtual HRESULT OnBizEventId20(BSTR userId, IXParam* param) = 0;
  // Where the defaults of ids 3, 15 and 16 go.
  virtual HRESULT OnBizEventDefault(BSTR userId) = 0;
};
QX_DEFINE_IID(IBizEventSink, "F20C3FDD-74C7-4926-ACFD-5CFD5AFAFFFE");
#define IID_IBizEventSink __uuidof(IBizEventSink)
_COM_SMARTPTR_TYPEDEF(IBizEventSink, __uuidof(IBizEventSink));

// Derive from it (and list IBizEventSink in the COM map) and override the events you handle; the
// rest answer their defaults: S_OK, except E_NOTIMPL for 8, 12, 17 and 18.
class CBizEventSinkImpl : public IBizEventSink {
 public:
  HRESULT OnBizEvent(LONG eventId, BSTR userId, IUnknown* params) override;

  HRESULT OnBizEventId0(BSTR userId, const CString& cmdLine) override { return S_OK; }
  HRESULT OnBizEventId1(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId2(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId3(BSTR userId) override { return OnBizEventDefault(userId); }
  HRESULT OnBizEventId4(BSTR userId) override { return S_OK; }
  HRESULT OnVZLogined(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId6(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId7(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId8(BSTR userId, int bDegradeLogin) override { return E_NOTIMPL; }
  HRESULT OnBizEventId9(BSTR userId) override { return S_OK; }
  HRESULT OnQXLogined(BSTR userId, IXParam* param) override { return S_OK; }
  HRESULT OnBizEventId11(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId12(BSTR userId) override { return E_NOTIMPL; }
  HRESULT OnBizEventId13(BSTR userId) override { return S_OK; }
  HRESULT OnQXUILogined(BSTR userId) override { return S_OK; }
  HRESULT OnPrelogout(BSTR userId, int offlineReason) override { return OnBizEventDefault(userId); }
  HRESULT OnBizEventId16(BSTR userId) override { return OnBizEventDefault(userId); }
  HRESULT OnBizEventId17(BSTR userId) override { return E_NOTIMPL; }
  HRESULT OnBizEventId18(BSTR userId) override { return E_NOTIMPL; }
  HRESULT OnBizEventId19(BSTR userId) override { return S_OK; }
  HRESULT OnBizEventId20(BSTR userId, IXParam* param) override { return S_OK; }
  HRESULT OnBizEventDefault(BSTR userId) override { return S_OK; }
};

// Login events: the base that turns the client's one entry point (IBizEventSink::OnBizEvent) into a
// handler per event with the event's parameter already read.
#pragma once
#include "platform/base/cstring.h"
#include "platform/com/com.h"
#include "platform/services/bizevents.h"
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

// Derive from it (and list IBizEventSink in the COM map) and override the events you handle; the
// rest answer their defaults: S_OK, except E_NOTIMPL for 8, 12, 17 and 18.
class CBizEventSinkImpl : public IBizEventSink {
 public:
  // Ids above 20 (as unsigned, so negative ones too) give E_FAIL.
  HRESULT OnBizEvent(LONG eventId, BSTR userId, IUnknown* params) override;

  // One handler per id, in id order; userId is the BSTR as received. Events 10 and 20 get the
  // parameter object as a tree, null when there is none or it is no tree.
  virtual HRESULT OnBizEventId0(BSTR /*userId*/, const CString& /*cmdLine*/) { return S_OK; }
  virtual HRESULT OnBizEventId1(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId2(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId3(BSTR userId) { return OnBizEventDefault(userId); }
  virtual HRESULT OnBizEventId4(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnVZLogined(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId6(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId7(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId8(BSTR /*userId*/, int /*bDegradeLogin*/) { return E_NOTIMPL; }
  virtual HRESULT OnBizEventId9(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnQXLogined(BSTR /*userId*/, IXParam* /*param*/) { return S_OK; }
  virtual HRESULT OnBizEventId11(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId12(BSTR /*userId*/) { return E_NOTIMPL; }
  virtual HRESULT OnBizEventId13(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnQXUILogined(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnPrelogout(BSTR userId, int /*offlineReason*/) { return OnBizEventDefault(userId); }
  virtual HRESULT OnBizEventId16(BSTR userId) { return OnBizEventDefault(userId); }
  virtual HRESULT OnBizEventId17(BSTR /*userId*/) { return E_NOTIMPL; }
  virtual HRESULT OnBizEventId18(BSTR /*userId*/) { return E_NOTIMPL; }
  virtual HRESULT OnBizEventId19(BSTR /*userId*/) { return S_OK; }
  virtual HRESULT OnBizEventId20(BSTR /*userId*/, IXParam* /*param*/) { return S_OK; }
  // Where the defaults of ids 3, 15 and 16 go.
  virtual HRESULT OnBizEventDefault(BSTR /*userId*/) { return S_OK; }
};

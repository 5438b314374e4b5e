/*
 * Routes a numbered login event to one virtual handler and returns that handler's HRESULT
 * unchanged. For ids 0, 8 and 15 a record on the stack is filled from the parameter tree through
 * its reading Serialize, and its single field is passed on; ids 10 and 20 hand over the tree
 * itself. Both Serialize overloads of a record must use the same child name, or a written record
 * does not read back.
 */
#include "core/BizEventSink.h"

#include "core/XParamHelpers.h"

void BizEventCmdLineParam::Serialize(XParamNodeWriter& w) const { WriteStringField(w, {L"cmd_line", &cmd_line}); }
void BizEventCmdLineParam::Serialize(const XParamNodeReader& r) { ReadStringField(r, {L"cmd_line", &cmd_line}); }
void BizEventLoginParam::Serialize(XParamNodeWriter& w) const { WriteIntField(w, {L"bDegradeLogin", &bDegradeLogin}); }
void BizEventLoginParam::Serialize(const XParamNodeReader& r) { ReadIntField(r, {L"bDegradeLogin", &bDegradeLogin}); }
void BizEventOfflineParam::Serialize(XParamNodeWriter& w) const { WriteIntField(w, {L"offlineReason", &offlineReason}); }
void BizEventOfflineParam::Serialize(const XParamNodeReader& r) { ReadInt32Field(r, {L"offlineReason", &offlineReason}); }

namespace {
// Fills the record from the parameter object when it is a tree; otherwise it keeps its defaults.
template <class T>
void ReadRecord(IUnknown* params, T& record) {
  // Without a tree the handler still runs, on defaults: event 15 then reaches OnPrelogout with
  // offlineReason 2.
  IXParamPtr tree = QueryXParam(params);
  if (!tree) return;
  try {
    ZqXParamToClass(tree.GetInterfacePtr(), record);
  } catch (const _com_error&) {
    // an unreadable tree leaves the defaults
  }
}
}  // namespace

HRESULT CBizEventSinkImpl::OnBizEvent(LONG eventId, BSTR userId, IUnknown* params) {
  if (static_cast<ULONG>(eventId) > static_cast<ULONG>(kBizEventLast)) return E_FAIL;
  switch (eventId) {
    case 0: {
      BizEventCmdLineParam p;
      ReadRecord(params, p);
      return OnBizEventId0(userId, p.cmd_line);
    }
    case 1: return OnBizEventId1(userId);
    case 2: return OnBizEventId2(userId);
    case 3: return OnBizEventId3(userId);
    case 4: return OnBizEventId4(userId);
    case 5: return OnVZLogined(userId);
    case 6: return OnBizEventId6(userId);
    case 7: return OnBizEventId7(userId);
    case 8: {
      BizEventLoginParam p;
      ReadRecord(params, p);
      return OnBizEventId8(userId, p.bDegradeLogin);
    }
    case 9: return OnBizEventId9(userId);
    // The handler gets a bare pointer; to keep the tree after returning it must take its own
    // reference.
    case 10: return OnQXLogined(userId, QueryXParam(params));
    case 11: return OnBizEventId11(userId);
    case 12: return OnBizEventId12(userId);
    case 13: return OnBizEventId13(userId);
    case 14: return OnQXUILogined(userId);
    case 15: {
      BizEventOfflineParam p;
      ReadRecord(params, p);
      return OnPrelogout(userId, p.offlineReason);
    }
    case 16: return OnBizEventId16(userId);
    case 17: return OnBizEventId17(userId);
    case 18: return OnBizEventId18(userId);
    case 19: return OnBizEventId19(userId);
    // The range check leaves only 20 for this branch; if kBizEventLast is raised, new ids land
    // here until they get a case.
    default: return OnBizEventId20(userId, QueryXParam(params));
  }
}

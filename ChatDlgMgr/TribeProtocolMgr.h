// The tribe protocol manager: turns tribe protocol results and notices from the bus into message
// boxes and calls on the tribe services. It keeps nothing between messages but its names.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>

#include "core/BusMsgHandler.h"
#include "idl/ITribeProtocolManager.h"
#include "platform/base/cstring.h"
#include "platform/com/atlcom.h"
#include "platform/com/com.h"
#include "core/XParamHelpers.h"
#include "platform/services/tribepackets.h"

// The bus name of a protocol message ("" when the naming service cannot give one).
CString MakeProtocolBusName(const CString& category, uint32_t commandId);
// The name a prefix subscription is registered under: one final ".", then the suffix (if any) as
// Base64 of its GBK bytes.
CString BuildSubscriptionName(const CString& name, const CString& suffix);
// The suffix back from the encoded text (characters outside the alphabet are skipped).
CString DecodeNameSuffix(const CString& encoded);
// Fills the texts of a UI-text format in order: each "%s" (or "%S") takes the next text, "%%" is
// "%", and every other conversion stays as it stands (a text from outside never reaches printf).
CString FillTextFormat(const CString& format, std::initializer_list<CString> texts);

struct TribeNotifyData {
  std::string data;  // the raw packet
};
struct TribeAddMemberRsp {
  BYTE m_rspCode = 0;
  CString m_userId, m_managerId, m_addDate, m_remark;
};
struct TribeChangeLevelRsp {
  BYTE retcode = 0;
  CString sMemberId;
  BYTE level = 0;
};

// Written in this order; read by the tribe protocol service.
struct TribeJoinReqParam {
  CString sTribeId, sManageId, sTribeName, sValidateCode, sMessage;
  LONGLONG nGroup = 0;
  void Serialize(XParamNodeWriter& w) const {
    WriteStringField(w, {L"sTribeId", &sTribeId});
    WriteStringField(w, {L"sManageId", &sManageId});
    WriteStringField(w, {L"sTribeName", &sTribeName});
    WriteStringField(w, {L"sValidateCode", &sValidateCode});
    WriteStringField(w, {L"sMessage", &sMessage});
    WriteInt64Field(w, {L"nGroup", &nGroup});
  }
  void Serialize(const XParamNodeReader& r) {
    ReadStringField(r, {L"sTribeId", &sTribeId});
    ReadStringField(r, {L"sManageId", &sManageId});
    ReadStringField(r, {L"sTribeName", &sTribeName});
    ReadStringField(r, {L"sValidateCode", &sValidateCode});
    ReadStringField(r, {L"sMessage", &sMessage});
    ReadInt64Field(r, {L"nGroup", &nGroup});
  }
};
// A new tree of the record; a failure raises the layer's COM error.
IXParamPtr MakeTribeJoinReqXParam(const TribeJoinReqParam& param);

HRESULT ReadTribeNotifyData(IUnknown* param, TribeNotifyData& record);
// A TribeNotifyData tree carrying the packet's bytes (the network side's form).
IXParamPtr MakeTribeNotifyData(const std::string& bytes);
template <class Packet>
HRESULT UnpackTribePacket(IUnknown* param, Packet& packet) {
  TribeNotifyData record;
  HRESULT hr = ReadTribeNotifyData(param, record);
  if (FAILED(hr)) return hr;
  const std::string data = record.data;
  return packet.UnpackData(data, std::string()) == PACK_RIGHT ? S_OK : E_FAIL;
}
HRESULT ReadTribeAddMemberRsp(IUnknown* param, TribeAddMemberRsp& record);
HRESULT ReadTribeChangeLevelRsp(IUnknown* param, TribeChangeLevelRsp& record);

class CTribeProtocolManager : public CBusMsgHandler<CTribeProtocolManager, 1>,
                              public ATL::CComCoClass<CTribeProtocolManager> {
 public:
  BEGIN_COM_MAP(CTribeProtocolManager)
    COM_INTERFACE_ENTRY(IMsgHandler)
  END_COM_MAP()

  CTribeProtocolManager();
  ~CTribeProtocolManager() override = default;
  static void RegisterBusMessages(BusBase& bus);

  void OnNtfAskJoinTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspExamAskJoinTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspVisitTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspQuitTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspCloseTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnNtfInviteTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspAddTribeBlack(const _bstr_t& msg, IUnknownPtr param);
  void OnRspChgLevelTribeMember(const _bstr_t& msg, IUnknownPtr param);
  void OnBindAccountNotice(const _bstr_t& msg, IUnknownPtr param);
  void OnShallowLoginTimeout(const _bstr_t& msg, IUnknownPtr param);
  void OnRspRecommendTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspAuthRecommend(const _bstr_t& msg, IUnknownPtr param);
  void OnNtfRecommendTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnRspAskJoinTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnNtfTribeMsg(const _bstr_t& msg, IUnknownPtr param);
  void OnRspInviteJoinTribe(const _bstr_t& msg, IUnknownPtr param);
  void OnNtfTribeSysMsg(const _bstr_t& msg, IUnknownPtr param);

  const CString& TribeMsgName() const { return m_strTribeMsgName; }
  const CString& TribeSysMsgName() const { return m_strTribeSysMsgName; }
  const CString& AskJoinRspName() const { return m_strAskJoinRspName; }
  const CString& InviteJoinRspName() const { return m_strInviteJoinRspName; }

 private:
  // A protocol name that came back empty is not registered: the bus refuses "", and "." would
  // subscribe to every message.
  template <class F>
  static void RegisterProtocolName(BusBase& bus, const CString& name, bool prefix, F handler);

  CString m_strTribeMsgName;
  CString m_strTribeSysMsgName;
  CString m_strAskJoinRspName;
  CString m_strInviteJoinRspName;
};

// The object table's creation function of CLSID_TribeProtocolManager.
HRESULT CreateTribeProtocolManagerObject(IUnknown* outer, REFIID riid, void** ppv);

namespace qxtest {
// Forgets the process's naming service, so the next name looks it up again.
void ResetProtocolNameService();
}  // namespace qxtest

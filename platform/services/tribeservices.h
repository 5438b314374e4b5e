// The tribe side of the client as the tribe protocol manager calls it: the protocol-name service,
// and the tribe protocol service (the account-binding
// service is in qxsession.h). Each stand-in records its calls
// (GetTribeServiceCalls). Slot numbers count the three IUnknown operations.
#pragma once
#include <string>
#include <vector>

#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"

#define QX_TRIBE_SLOT(n) \
  virtual HRESULT Reserved##n() { return E_NOTIMPL; }

struct IProtocolNameService : IUnknown {
  QX_TRIBE_SLOT(3) QX_TRIBE_SLOT(4) QX_TRIBE_SLOT(5) QX_TRIBE_SLOT(6) QX_TRIBE_SLOT(7)
  // The bus name of a protocol message: category and command id in hexadecimal.
  virtual HRESULT GetProtocolName(BSTR category, BSTR hexCommand, BSTR* name) = 0;  // 8
};
QX_DEFINE_IID(IProtocolNameService, "D276F2CD-7869-4C0C-A1AA-293D4F091E6C");
struct ProtocolNameService;
QX_DEFINE_IID(ProtocolNameService, "9FDAFA67-9FB6-4C3C-BEBE-8820F9CE29E6");

struct ITribeProtocolService : IUnknown {
  virtual HRESULT EnableTribe(BSTR /*tribeId*/, LONG /*flag*/) { return E_NOTIMPL; }  // 3
  QX_TRIBE_SLOT(4) QX_TRIBE_SLOT(5) QX_TRIBE_SLOT(6) QX_TRIBE_SLOT(7) QX_TRIBE_SLOT(8)
  QX_TRIBE_SLOT(9)
  virtual HRESULT OnAskJoinNeedsValidation(BSTR tribeId, BSTR text) = 0;          // 10
  virtual HRESULT OnAskJoinNeedsAnswer(BSTR tribeId, BSTR text) = 0;              // 11
  virtual HRESULT AnswerJoinRequest(BSTR tribeId, BSTR senderId, BSTR text, LONG accept) = 0;  // 12
  virtual HRESULT ShowSystemMessage(BSTR tribeId, BSTR tribeName, BSTR remark) = 0;  // 13
  virtual HRESULT OnInvitation(IUnknown* param) = 0;                              // 14
  QX_TRIBE_SLOT(15)
  virtual HRESULT ShowRecommendation(BSTR first, BSTR second, BSTR list, BSTR third, LONG a, LONG b) = 0;  // 16
  // The skin's colour (COLORREF).
  virtual HRESULT SetSkinColor(ULONG /*color*/) { return E_NOTIMPL; }  // 17
};
QX_DEFINE_IID(ITribeProtocolService, "F5F2F8E8-CD32-46E5-9752-886E0FDA85F3");
struct TribeProtocolService;
QX_DEFINE_IID(TribeProtocolService, "8AA5B611-92A0-4298-B1D3-9AD737B4B39C");

// The content of the element that the opening tag starts in the markup ("" when there is none).
// The position and flag arguments are accepted and do not change the result.
std::wstring IMTM_GetXMLItem(const std::wstring& text, const wchar_t* openTag, int position, bool flag);

namespace qx::services {
std::vector<ServiceCall> GetTribeServiceCalls();
void ClearTribeServiceCalls();
}  // namespace qx::services

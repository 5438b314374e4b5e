// The tribe side of the client and its message store, as this layer calls them: the tribe service
// with its tribe objects, the tribe message object, the message-box service (the store of
// unhandled messages and requests, not message-box windows), the advert service and the tribe
// information window, plus the utility functions of tribe members and the server clock.
//
// The stand-ins (tribestore.cpp) answer from install/sim/tribes.json:
//   {"USERID": {"TRIBEID": {"name": "...", "recvMode": 0, "state": 0,
//                           "members": {"MEMBERID": "display name", ...}}, ...}, ...}
// a tribe listed under the signed-in IM user is one he belongs to. The store keeps what it is
// given for the run, per user: what is filed while a user is signed in is his (add-friend
// requests, kind 2, under their sender), every query and change reaches the signed-in user's own
// messages only, and with nobody signed in nothing is filed (ERROR_NOT_LOGGED_ON as an HRESULT)
// and queries find nothing. It says so when chats are seen or requests dropped
// ("im.biz.ui.refreshtribemsg", "im.biz.ui.refreshaddfrdmsg"); the
// advert service names install/sim/billboard/<key>.xml. Every call is
// recorded (GetTribeStoreCalls). Slot numbers count the three IUnknown operations.
#pragma once
#include <string>
#include <vector>

#include "platform/base/cstring.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"
#include "platform/services/calllog.h"
#include "platform/services/qxparams_im.h"

#define QX_STORE_SLOT(n) \
  virtual HRESULT Reserved##n() { return E_NOTIMPL; }

// ---- the message-box service ----------------------------------------------------------------------

// Message kinds of the message-box service.
enum MessageKind : LONG {
  MessageKind_Person = 0,
  MessageKind_Tribe = 1,
  MessageKind_AddFriend = 2,
  MessageKind_AddTribe = 4,
};

// One entry of the message-box service per contact, tribe or request.
struct CMessagesInfo {
  CString id;
  ULONG unreadCount = 0;   // first counter
  ULONG pendingCount = 0;  // second counter
  LONGLONG lastTime = 0;   // the newest message (the unread lists sort by it)
  LONGLONG secondTime = 0;
  BYTE flags = 0;          // bit 0: waiting to be handled
  CString text1;           // two texts the service keeps with the entry (last sender, last content)
  CString text2;
  CString applicantId;     // add-tribe requests: one entry per tribe and applicant
  CString tribeId;
};

// The vector of infos the message-box service hands out, reference-counted like the message vector.
class CMessagesInfoVector : public IUnknownImpl {
 public:
  CMessagesInfoVector() = default;
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ~CMessagesInfoVector() override = default;
  std::vector<CMessagesInfo> infos;
};
QX_DEFINE_IID(CMessagesInfoVector, "ECA76530-F264-45CC-8E9A-8F5A77D4DF3E");

struct IMessageBoxService : IUnknown {
  // The pending friend requests: a CIMTextMessageVector, or null when there are none.
  virtual HRESULT GetPendingMessages(IUnknown** messages) = 0;
  // The entries of a kind: a CMessagesInfoVector, or null.
  virtual HRESULT GetMessageInfos(LONG kind, IUnknown** infos) = 0;
  QX_STORE_SLOT(5) QX_STORE_SLOT(6) QX_STORE_SLOT(7) QX_STORE_SLOT(8)
  // Files count messages of that kind (1: tribe messages, 4: tribe join requests) for the user to
  // read or act on later.
  virtual HRESULT AddMessages(LONG /*kind*/, const CIMTextMessage* /*messages*/, ULONG /*count*/) {
    return E_NOTIMPL;
  }  // 9
  // A chat of that kind and id was opened (its messages count as seen).
  virtual HRESULT NotifyChatOpened(LONG kind, BSTR id, BSTR secondId, LONG flag) = 0;  // 10
  QX_STORE_SLOT(11) QX_STORE_SLOT(12) QX_STORE_SLOT(13) QX_STORE_SLOT(14) QX_STORE_SLOT(15) QX_STORE_SLOT(16)
  QX_STORE_SLOT(17) QX_STORE_SLOT(18) QX_STORE_SLOT(19) QX_STORE_SLOT(20) QX_STORE_SLOT(21) QX_STORE_SLOT(22)
  // Drops the pending add-friend request of the contact.
  virtual HRESULT RemovePendingRequest(BSTR /*contactId*/) { return E_NOTIMPL; }  // 23
  QX_STORE_SLOT(24)
  // Drops every pending add-friend request.
  virtual HRESULT RemoveAllPendingRequests() { return E_NOTIMPL; }  // 25
  // Shows the contact's pending add-friend request to the user, who answers it there.
  virtual HRESULT OpenPendingRequest(BSTR /*contactId*/) { return E_NOTIMPL; }  // 26
};
QX_DEFINE_IID(IMessageBoxService, "F999B0A2-F957-43EE-8345-306C1BB74ACC");
struct MessageBoxService;
QX_DEFINE_IID(MessageBoxService, "D1DA6564-76C3-419C-AD6E-6309AAFB8F7B");
#define CLSID_MessageBoxService __uuidof(MessageBoxService)

// ---- the tribe service ----------------------------------------------------------------------------

// What a tribe object fills in about itself: the tribe id (GBK), its name (GBK), the state, a
// third text, seven flags.
struct TribeInfoRecord {
  std::string text1;
  std::string text2;
  BYTE state = 0;  // the tribe object sets it
  std::string text3;
  BYTE flags[7] = {};
};

struct ITribe : IUnknown {
  // 0: a normal tribe the user belongs to; other values: closed, left, being set up.
  virtual HRESULT GetState(LONG* state) = 0;  // 3
  // 0 notifies, 1 stores silently, 2 drops, others only store.
  virtual HRESULT GetMsgRecvMode(LONG* /*mode*/) { return E_NOTIMPL; }  // 4
  QX_STORE_SLOT(5) QX_STORE_SLOT(6) QX_STORE_SLOT(7)
  // Takes a typed pointer: a pointer carried in a number is not safe across the interface.
  virtual HRESULT FillTribeInfo(TribeInfoRecord* /*info*/) { return E_NOTIMPL; }  // 8
};
QX_DEFINE_IID(ITribe, "45501676-367C-4999-B99C-67D3484B54FB");

struct ITribeService : IUnknown {
  QX_STORE_SLOT(3) QX_STORE_SLOT(4) QX_STORE_SLOT(5) QX_STORE_SLOT(6) QX_STORE_SLOT(7) QX_STORE_SLOT(8)
  QX_STORE_SLOT(9) QX_STORE_SLOT(10) QX_STORE_SLOT(11)
  // The tribe object; fails (and gives null) for a tribe the user does not belong to.
  virtual HRESULT GetTribeInfo(BSTR tribeId, ITribe** tribe) = 0;  // 12
  // The tribe the service has at hand (the one last asked about); fails when there is none.
  virtual HRESULT QueryTribeObject(LONG /*a*/, LONG /*b*/, ITribe** tribe) {
    if (tribe) *tribe = nullptr;
    return E_NOTIMPL;
  }  // 13
  virtual HRESULT JoinTribe(BSTR /*tribeId*/, LONG /*flag*/, BSTR /*text*/) { return E_NOTIMPL; }  // 14
  virtual HRESULT VisitTribe(BSTR /*tribeId*/) { return E_NOTIMPL; }                               // 15
  virtual HRESULT OnLogout() { return E_NOTIMPL; }                                                  // 16
};
QX_DEFINE_IID(ITribeService, "9A2CEF63-BE33-4AD3-BDAC-5211A3F6731F");
struct TribeService;
QX_DEFINE_IID(TribeService, "4630DD1A-B526-409C-B332-D86211F2A365");
#define CLSID_TribeService __uuidof(TribeService)

// The tribe id in the form the tribe chat dialog manager takes (a new object on every creation).
// Valid when the id begins with a digit.
struct ITribeMsgObject : IUnknown {
  virtual HRESULT IsValid(VARIANT_BOOL* valid) = 0;
  virtual HRESULT SetTribeId(BSTR tribeId) = 0;
  virtual HRESULT GetTribeId(BSTR* tribeId) = 0;
};
QX_DEFINE_IID(ITribeMsgObject, "4F667F4E-FDCC-4567-8BBA-7127AD28E905");
struct TribeMsgObject;
QX_DEFINE_IID(TribeMsgObject, "F93531EC-17BB-4250-9E92-F9FA60F4F910");
#define CLSID_TribeMsgObject __uuidof(TribeMsgObject)

// ---- adverts and the tribe information window -------------------------------------------------------

struct ITribeAdService : IUnknown {
  // The path of the billboard's XML file (empty when the service has none).
  virtual HRESULT GetBillboardFile(BSTR key, LONG flag, BSTR* path) = 0;  // 3
  virtual HRESULT ReportPageView(BSTR category, BSTR ids, LONG count) = 0;  // 4
  // The signed-in user's session ended.
  virtual HRESULT EndSession() = 0;  // 5
};
QX_DEFINE_IID(ITribeAdService, "25CC002B-30CC-4D96-AD5B-A36BD0AE12A1");
struct TribeAdService;
QX_DEFINE_IID(TribeAdService, "A45953C4-6AF7-41D8-BD44-4884F56D09D7");
#define CLSID_TribeAdService __uuidof(TribeAdService)

struct ITribeSettingWnd : IUnknown {
  virtual HRESULT ShowTribeManagePage(BSTR tribeId, LONG page, BSTR text) = 0;        // 3
  virtual HRESULT ShowTribeInfo(BSTR tribeId, BSTR tribeName, BSTR extension) = 0;    // 4
  // The skin's colour (COLORREF).
  virtual HRESULT SetSkinColor(ULONG color) = 0;                                       // 5
};
QX_DEFINE_IID(ITribeSettingWnd, "48BEA610-B55D-403C-BDE9-BC952BDB6C5A");
struct TribeSettingWnd;
QX_DEFINE_IID(TribeSettingWnd, "B0EB03B8-DAB4-4DCD-82C7-A677013867CD");
#define CLSID_TribeSettingWnd __uuidof(TribeSettingWnd)

// ---- utility functions ----------------------------------------------------------------------------

// The member's display name in the tribe (from tribes.json); false when the tribe or the member
// is unknown. The flag is accepted and does not change the result.
bool IMTribeMember_GetDispName(const CString& tribeId, const CString& memberId, CString& name, bool flag);
// The server's time in seconds since 1970 (the argument is not used).
LONGLONG IMCM_GetLocalSvrTime(int kind);

namespace qx::services {
// ops: "Tribe.GetTribeInfo" {id} {found}, "Tribe.QueryTribeObject", "Tribe.JoinTribe" {id, text}
// {flag}, "Tribe.VisitTribe" {id}, "Tribe.OnLogout"; "Store.AddMessages" {kind text, then per
// message: conversation|sender|sender name|tag|text} {kind, count, then per message flags|byte};
// "Store.NotifyChatOpened" {id, second} {kind, flag}; "Store.RemovePendingRequest" {id},
// "Store.RemoveAllPendingRequests", "Store.OpenPendingRequest" {id}; "Ad.GetBillboardFile" {key} {flag};
// "Ad.ReportPageView" {category, ids} {count}; "TribeWnd.ShowTribeManagePage" {id, text} {page};
// "TribeWnd.ShowTribeInfo" {id, name, extension}.
std::vector<ServiceCall> GetTribeStoreCalls();
void ClearTribeStoreCalls();
// The messages the store holds of a kind for the signed-in user, in the order given.
std::vector<CIMTextMessage> GetStoredMessages(LONG kind);
// The same for any user (site user id), signed in or not.
std::vector<CIMTextMessage> GetStoredMessagesOf(const std::wstring& userId, LONG kind);
// One line per message stored for the signed-in user: "KIND CONVERSATION SENDER [TAG] TEXT", then
// one per tribe join request entry: "join request of APPLICANT to TRIBE: N pending "LAST TEXT"".
std::vector<std::wstring> DescribeStore();
// Tests: another tribes file (empty: the installed one); another billboard folder.
void SetTribesFile(const std::wstring& path);
void SetBillboardFolder(const std::wstring& path);
// Tests: ReportPageView fails.
void SetReportPageViewFails(bool fails);
}  // namespace qx::services
